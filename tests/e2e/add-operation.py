#!/usr/bin/env python3
"""Adds the made-up operation Nudge to a copy of the source tree, by the steps of
docs/adding-an-operation.md and nothing else:

    add-operation.py <copy of the source tree>

Nudge (code 87, group Features) sends a body's name and a distance and answers a flag:
true when the body's name is not empty and the distance is above 0. Every edit names the
text it goes after, so that a change of the tree that the checklist no longer fits stops
this script with a message instead of building something else. At the end it tells how
many files it wrote by hand and how many the checklist's script wrote.
"""
import os
import subprocess
import sys

by_hand = set()


def edit(tree, path, anchor, text, before=False):
    full = os.path.join(tree, path)
    with open(full, encoding="utf-8") as f:
        source = f.read()
    if source.count(anchor) != 1:
        sys.exit(f"add-operation: {path}: the text to add to is not found once: {anchor!r}")
    at = source.index(anchor) + (0 if before else len(anchor))
    with open(full, "w", encoding="utf-8") as f:
        f.write(source[:at] + text + source[at:])
    by_hand.add(path)


def main(tree):
    # 1. The table row, with the comment its declaration gets for hosts.
    edit(tree, "include/KQWebKernelServer/classes/KQOperations.def", "\n\n#undef KQ_OPERATION",
         "\n/* Moves the named body by the distance (above 0). Returns the success flag. */\n"
         'KQ_OPERATION(87, Nudge, Features, Writer, FlagResult, "text number", '
         "bool(const char* body, double distance))", before=True)
    # 2. What the row gives: the declaration, the structures, the Python signatures.
    written = subprocess.run(
        [sys.executable, os.path.join(tree, "scripts", "generate_exports.py"), "--update", tree],
        check=True, capture_output=True, text=True).stdout.split()
    # 3. The kernel client's handler and the model's operation.
    edit(tree, "kernelclient/KQClientHandlersFeatures.cpp", "\n    });\n}",
         "\n            KQ_MODEL_HANDLER(Nudge, r.flag = Model().Nudge(Text(p.body), p.distance)),",
         before=True)
    edit(tree, "kernelclient/model/KQKernelModel.h",
         "    bool Taper(std::string_view body, std::string_view neutralPlane, "
         "std::string_view reserved,",
         "    bool Nudge(std::string_view body, double distance) const;\n", before=True)
    edit(tree, "kernelclient/model/KQKernelModelFeatures.cpp", "\n} // namespace kqmodel",
         "\nbool KQKernelModel::Nudge(std::string_view body, double distance) const {\n"
         "    return !body.empty() && distance > 0;\n}\n", before=True)
    # 4. Its documentation.
    edit(tree, "docs/kernel-client-operations.md", "\n| Taper | first text: body;",
         "\n| Nudge | text: body; value: distance, above 0 | flag |", before=True)
    scripted = sorted(w for w in written if "/" in w)
    print(f"add-operation: {len(by_hand)} files written by hand: {', '.join(sorted(by_hand))}")
    print(f"add-operation: {len(scripted)} files written by generate_exports.py --update: "
          f"{', '.join(scripted)}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
