#!/usr/bin/env python3
"""Adds the made-up operation Nudge to a copy of the source tree, by the steps of
docs/adding-an-operation.md and nothing else:

    add-operation.py <copy of the source tree>

Nudge (code 87, group Features) sends a body's name and a distance and answers a flag:
true when the body's name is not empty and the distance is above 0. Every edit names the
text it goes after, so that a change of the tree that the checklist no longer fits stops
this script with a message instead of building something else.
"""
import os
import sys


def edit(tree, path, anchor, text, before=False):
    full = os.path.join(tree, path)
    with open(full, encoding="utf-8") as f:
        source = f.read()
    if source.count(anchor) != 1:
        sys.exit(f"add-operation: {path}: the text to add to is not found once: {anchor!r}")
    at = source.index(anchor) + (0 if before else len(anchor))
    with open(full, "w", encoding="utf-8") as f:
        f.write(source[:at] + text + source[at:])


def main(tree):
    # 1. The table row, and the request and result structures of its group.
    edit(tree, "include/KQWebKernelServer/classes/KQOperations.def", "\n#undef KQ_OPERATION",
         '\nKQ_OPERATION(87, Nudge, Features, Writer, FlagResult, "text number")', before=True)
    features = "include/KQWebKernelServer/classes/KQDataProcessorFeatures.h"
    edit(tree, features, "\n#define KQ_FEATURES_STRUCTURES",
         "\n#define KQ_NUDGE_ITEMS(I) I(Text, text) I(Value, double, value)\n", before=True)
    edit(tree, features, "FIXED(Taper, results, 12, KQ_FLAG_RESULT_FIELDS)",
         " \\\n    WRITER(Nudge, params, KQ_NUDGE_ITEMS) \\\n"
         "    FIXED(Nudge, results, 12, KQ_FLAG_RESULT_FIELDS)")
    # 2. The declaration in the flat C header.
    edit(tree, "include/KQWebKernelServer/KQWebKernelServer.h", "\n#ifdef __cplusplus\n}",
         "\n/* Moves the named body by the distance (above 0). */\n"
         "KQ_EXPORT bool KQ_CALL KQWeb_Nudge(int32_t userId, int32_t channel, const char* text,\n"
         "                                   double value);\n", before=True)
    # 3. The kernel client's handler and the model's operation.
    edit(tree, "kernelclient/KQClientHandlersFeatures.cpp", "\n    });\n}",
         "\n            KQ_MODEL_HANDLER(Nudge, r.flag = Model().Nudge(Text(p.text), p.value)),",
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


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
