#!/usr/bin/env python3
"""Writes kqweb/_signatures.py, the table of the library's exports, from the C header.

    python3 generate_signatures.py            rewrite the table from the header
    python3 generate_signatures.py --check    exit 1 when the table and the header differ

The table holds, for each KQWeb_ function in the order of the header, its name without the
prefix, its return type, its parameters (C type, name) and the comment above it; and the
names of the extensions: the functions of the header that are no operation of the library's
operation table (KQOperations.def), answered by the library itself.
"""
import os
import pprint
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = os.path.join(HERE, "..", "include", "KQWebKernelServer", "KQWebKernelServer.h")
OPERATION_TABLE = os.path.join(HERE, "..", "include", "KQWebKernelServer", "classes",
                               "KQOperations.def")
TABLE = os.path.join(HERE, "kqweb", "_signatures.py")
OPERATION_ROW = re.compile(r"^KQ_OPERATION\(\s*\d+\s*,\s*(?P<name>\w+)\s*,", re.M)

DECLARATION = re.compile(
    r"KQ_EXPORT\s+(?P<ret>[\w\s\*]+?)\s+KQ_CALL\s+KQWeb_(?P<name>\w+)\s*\((?P<params>[^)]*)\)\s*;")
COMMENT_BEFORE = re.compile(r"/\*(?P<body>(?:(?!\*/).)*?)\*/(?P<gap>\s*)$", re.S)


def _clean_comment(body):
    lines = []
    for line in body.strip().splitlines():
        line = line.strip()
        if line.startswith("*"):
            line = line[1:]
            if line.startswith(" "):
                line = line[1:]
        lines.append(line.rstrip())
    return "\n".join(lines).strip()


def _parameter(text):
    text = " ".join(text.replace("*", " * ").split())
    match = re.fullmatch(r"(?P<type>.+?)\s*(?P<name>\w+)", text)
    if match is None:
        raise ValueError("unreadable parameter: %r" % text)
    ctype = match.group("type").replace(" *", "*").strip()
    return (ctype, match.group("name"))


def parse(header_text):
    """Every export of the header as (name, return type, parameters, comment)."""
    functions = []
    for match in DECLARATION.finditer(header_text):
        before = header_text[:match.start()]
        comment = ""
        found = COMMENT_BEFORE.search(before[-4000:])
        # Only a comment that ends on the line just above the declaration belongs to it.
        if found is not None and found.group("gap").count("\n") <= 1:
            comment = _clean_comment(found.group("body"))
        params = match.group("params").strip()
        parameters = () if params in ("", "void") else tuple(
            _parameter(p) for p in params.split(","))
        ret = " ".join(match.group("ret").split())
        functions.append((match.group("name"), ret, parameters, comment))
    return tuple(functions)


def extensions(functions, table_text):
    """The names of the functions that are no row of the operation table."""
    operations = set(OPERATION_ROW.findall(table_text))
    return tuple(name for name, _, _, _ in functions if name not in operations)


def render(functions, extension_names):
    return ('"""The exports of the library: written by generate_signatures.py from the C header; '
            'do not edit."""\n\n'
            "# (name without KQWeb_, return type, ((C type, parameter name), ...), comment)\n"
            "FUNCTIONS = " + pprint.pformat(functions, width=100, sort_dicts=False) + "\n\n"
            "# The functions that are no operation: the library answers them itself.\n"
            "EXTENSIONS = " + pprint.pformat(extension_names, width=100) + "\n")


def main(argv):
    with open(HEADER, encoding="utf-8") as f:
        functions = parse(f.read())
    with open(OPERATION_TABLE, encoding="utf-8") as f:
        text = render(functions, extensions(functions, f.read()))
    if "--check" in argv:
        with open(TABLE, encoding="utf-8") as f:
            if f.read() != text:
                print("kqweb/_signatures.py differs from the C header; run generate_signatures.py")
                return 1
        return 0
    with open(TABLE, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
