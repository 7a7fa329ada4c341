#!/usr/bin/env python3
"""Writes the bodies of the KQWeb_ exports that the operation table fully describes.

    python3 generate_exports.py <source root> <output .cpp>

An operation whose result is one of the shared kinds (FlagResult, ValueResult,
CountResult) and whose export has no output parameter is forwarded in one way only: every
parameter after userId and channel goes, in order, into the next field of its request
structure, the pointers are checked (an array of fixed size must be given, a counted array
or text list must have a count of 0 or more and, when the count is above 0, its array), and
the result's flag, value or count is returned. This script writes those bodies from three
sources that are already written once each:

  * the operation table (include/KQWebKernelServer/classes/KQOperations.def): which
    operations there are, their groups and result kinds;
  * the flat C header (include/KQWebKernelServer/KQWebKernelServer.h): each export's return
    type, parameter types and names;
  * the group headers (include/KQWebKernelServer/classes/KQDataProcessor<Group>.h): the
    fields or items of each request structure, in order.

The exports of the other operations (outputs, caller buffers, results of their own layout,
or work of the library's own after the answer) are written by hand in
src/web/KQWeb<Group>.cpp, and an export defined there is not generated; so are the
library's extensions, which are no operation of the table. The output is plain C++ that a debugger steps through like any
other source; the build writes it into the build tree and rewrites it only when it changes.

The script stops with a message when the three sources do not agree: a row without a
declaration, a declaration whose parameters do not fit the request's fields, or a return
type that is not the one of the result kind.
"""
import os
import re
import sys

SHARED_RESULTS = {
    "FlagResult": ("bool", "kqweb::TakeFlag"),
    "ValueResult": ("int64_t", "kqweb::TakeValue"),
    "CountResult": ("int32_t", "kqweb::TakeCount"),
}

ROW = re.compile(r"^KQ_OPERATION\((?P<code>\d+),\s*(?P<name>\w+),\s*(?P<group>\w+),\s*"
                 r"(?P<request>\w+),\s*(?P<result>\w+),\s*\"(?P<args>[^\"]*)\"\)", re.M)
DECLARATION = re.compile(
    r"KQ_EXPORT\s+(?P<ret>[\w\s\*]+?)\s+KQ_CALL\s+KQWeb_(?P<name>\w+)\s*\((?P<params>[^)]*)\)\s*;")
DEFINE = re.compile(r"^#define\s+(?P<name>KQ_\w+)\((?P<arg>[IF])\)(?P<body>(?:.*\\\n)*.*)$", re.M)
STRUCTURE = re.compile(r"\b(?:WRITER\((?P<wname>\w+),\s*params,\s*(?P<witems>\w+)\)|"
                       r"FIXED\((?P<fname>\w+),\s*params,\s*\d+,\s*(?P<ffields>\w+)\))")
HAND_DEFINITION = re.compile(r"KQ_EXPORT[^;{]*?\bKQWeb_(\w+)\s*\([^)]*\)\s*\{")
ENTRY = re.compile(r"\b([IF])\(([^()]*)\)")
ARRAY = re.compile(r"^[\w\s]+\[\d+\]$")


class TableError(Exception):
    pass


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def parse_declarations(header):
    declarations = {}
    for m in DECLARATION.finditer(strip_comments(header)):
        params = []
        for p in m.group("params").split(","):
            p = " ".join(p.split())
            name = re.search(r"(\w+)$", p).group(1)
            params.append((p[:-len(name)].strip(), name))
        declarations[m.group("name")] = (" ".join(m.group("ret").split()), params)
    return declarations


def parse_field_lists(classes):
    """The field or item lists of every request structure: {operation: [entry, ...]}, where an
    entry is ("F", type, field) or ("I", kind, args...)."""
    macros = {}
    groups = []
    for name in sorted(os.listdir(classes)):
        if not name.startswith("KQDataProcessor") or not name.endswith(".h"):
            continue
        text = strip_comments(read(os.path.join(classes, name)))
        for m in DEFINE.finditer(text):
            body = m.group("body").replace("\\\n", " ")
            macros[m.group("name")] = [
                (kind, [a.strip() for a in args.split(",")]) for kind, args in ENTRY.findall(body)
            ]
        groups.append(text)
    requests = {}
    for text in groups:
        for m in STRUCTURE.finditer(text):
            operation = m.group("wname") or m.group("fname")
            macro = m.group("witems") or m.group("ffields")
            if macro not in macros:
                raise TableError(f"{operation}_params: no field list {macro}")
            requests[operation] = macros[macro]
    return requests


def is_array(type_name):
    return ARRAY.match(type_name) is not None


def body_of(name, params, entries):
    """The fill of the request and the check of the arguments, from the request's entries."""
    args = list(params)
    given = {}  # the parameter that gives each count field
    fills, checks, pointers = [], [], []

    def take(what):
        if not args:
            raise TableError(f"KQWeb_{name}: no parameter for {what}")
        return args.pop(0)[1]

    for kind, e in entries:
        if kind == "F":
            type_name, field = e[0], e[1]
            item = "Value"
            e = [type_name, field]
        else:
            item, e = e[0], e[1:]
        if item == "Value":
            type_name, field = e
            p = take(field)
            if is_array(type_name):
                pointers.append(p)
                fills.append(f"kqweb::CopyIn(request.{field}, {p});")
            else:
                given[field] = p
                fills.append(f"request.{field} = {p};")
        elif item in ("Text", "WideText"):
            p = take(e[0])
            fills.append(f"request.{e[0]} = {p};")
        elif item in ("TextList", "Array"):
            count, field = e[-2], e[-1]
            pc, pf = take(count), take(field)
            given[count] = pc
            fills.append(f"request.{count} = {pc};")
            fills.append(f"request.{field} = {pf};")
            checks.append(f"kqweb::CountGiven({pc}, {pf})")
        elif item == "TextPair":
            p = take(e[0])
            pointers.append(p)
            fills.append(f"request.{e[0]} = {p};")
        elif item in ("TextListOfCount", "ArrayOfCount", "ArrayAfterCount"):
            count, field = e[-2], e[-1]
            if count not in given:
                raise TableError(f"KQWeb_{name}: {field} counts by {count}, given by no parameter")
            pf = take(field)
            fills.append(f"request.{field} = {pf};")
            checks.append(f"kqweb::CountGiven({given[count]}, {pf})")
        else:
            raise TableError(f"KQWeb_{name}: an item of kind {item} has no generated fill")
    if args:
        raise TableError(f"KQWeb_{name}: parameter {args[0][1]} fits no field of the request")
    if len(pointers) == 1:
        checks.append(f"{pointers[0]} != nullptr")
    elif pointers:
        checks.append(f"kqweb::AllGiven({', '.join(pointers)})")
    return fills, checks


def hand_written(web):
    """The exports that src/web defines by hand."""
    names = set()
    for name in sorted(os.listdir(web)):
        if name.endswith(".cpp"):
            names.update(HAND_DEFINITION.findall(strip_comments(read(os.path.join(web, name)))))
    return names


def wrap(head, items, tail, width=100):
    """head + items joined by ", " + tail, broken after a comma where a line would pass the
    width, the next line lined up under the first item."""
    lines, line = [], head
    for i, item in enumerate(items):
        piece = item + (", " if i + 1 < len(items) else tail)
        if len(line) + len(piece.rstrip()) > width and line.strip() != head.strip():
            lines.append(line.rstrip())
            line = " " * len(head) + piece
        else:
            line += piece
    lines.append(line)
    return "\n".join(lines)


def generate(root):
    include = os.path.join(root, "include", "KQWebKernelServer")
    by_hand = hand_written(os.path.join(root, "src", "web"))
    table = read(os.path.join(include, "classes", "KQOperations.def"))
    declarations = parse_declarations(read(os.path.join(include, "KQWebKernelServer.h")))
    requests = parse_field_lists(os.path.join(include, "classes"))

    rows = [m.groupdict() for m in ROW.finditer(table)]
    missing = [r["name"] for r in rows if r["name"] not in declarations]
    if missing:
        raise TableError("operations without a declaration in KQWebKernelServer.h: " +
                         ", ".join(missing))

    groups, bodies = [], []
    for row in rows:
        name = row["name"]
        if name in by_hand:
            continue
        if row["result"] not in SHARED_RESULTS or ">" in row["args"] or row["request"] == "None":
            raise TableError(f"KQWeb_{name} has outputs or a result of its own layout: write its "
                             "export in src/web/KQWeb" + row["group"] + ".cpp")
        ret, params = declarations[name]
        want, take = SHARED_RESULTS[row["result"]]
        if ret != want:
            raise TableError(f"KQWeb_{name} returns {ret}; a {row['result']} gives {want}")
        if [p[1] for p in params[:2]] != ["userId", "channel"]:
            raise TableError(f"KQWeb_{name}: the first parameters are not userId, channel")
        if name not in requests:
            raise TableError(f"{name}_params is listed in no group header")
        fills, checks = body_of(name, params[2:], requests[name])
        if row["group"] not in groups:
            groups.append(row["group"])
        signature = wrap(f"KQ_EXPORT {ret} KQ_CALL KQWeb_{name}(", [f"{t} {n}" for t, n in params],
                         ") {")
        call = wrap("    return kqweb::Call<", [f"KQDataProcessor::{name}_params",
                                                f"KQDataProcessor::{name}_results"], ">(")
        check = " && ".join(checks) if checks else "true"
        arguments = f"        __func__, userId, channel, {check},"
        if len(arguments) > 100:
            arguments = "        __func__, userId, channel,\n        " + " &&\n            ".join(
                checks) + ","
        fill = ("[&](auto& request) {\n" + "".join(f"            {f}\n" for f in fills) +
                "        }") if fills else "[](auto&) {}"
        bodies.append(
            f"// {row['code']}: {name} ({row['request']} request, {row['result']})\n"
            f"{signature}\n"
            f"{call}\n"
            f"{arguments}\n"
            f"        {fill},\n"
            f"        {take});\n"
            f"}}\n")

    out = ["// Written by scripts/generate_exports.py from the operation table, the flat C header",
           "// and the request structures; edit those, not this file.",
           '#include "KQWebKernelServer/KQWebKernelServer.h"']
    out += [f'#include "KQWebKernelServer/classes/KQDataProcessor{g}.h"' for g in sorted(groups)]
    out += ['#include "web/KQWebExport.h"', "", 'extern "C" {', ""]
    out.append("\n".join(bodies))
    out += ['} // extern "C"', ""]
    return "\n".join(out)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        text = generate(argv[1])
    except TableError as e:
        print(f"generate_exports: {e}", file=sys.stderr)
        return 1
    if os.path.exists(argv[2]) and read(argv[2]) == text:
        return 0
    os.makedirs(os.path.dirname(argv[2]) or ".", exist_ok=True)
    with open(argv[2], "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
