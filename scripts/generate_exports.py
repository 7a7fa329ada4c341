#!/usr/bin/env python3
"""Writes the bodies of the KQWeb_ exports that the operation table fully describes, and
keeps the flat C header and the request structures in step with the table.

    python3 generate_exports.py <source root> <output .cpp>    (the build)
    python3 generate_exports.py --update [<source root>]        (after adding a row)

The operation table (include/KQWebKernelServer/classes/KQOperations.def) gives each
operation's code, group, request and result kinds, the words of the command-line tool and
the export's signature with its parameter names. Everything else that repeats those facts
is written from the row or checked against it:

  * the declaration in the flat C header (include/KQWebKernelServer/KQWebKernelServer.h):
    checked against the row's signature, type by type and name by name. --update writes
    the declaration of a row that has none, after the last declaration of its group, with
    the comment block that stands right above the row in the table;
  * the request and result structures in the group header
    (include/KQWebKernelServer/classes/KQDataProcessor<Group>.h): --update writes them for
    a row whose structures are listed nowhere: the request's field list, one field for
    each parameter (a text list gives its count and its texts, a fixed-size request lays
    its fields out with natural alignment after the header), and the shared result of a
    flag, value or count;
  * the export body: an operation whose result is one of the shared kinds (FlagResult,
    ValueResult, CountResult) and whose export has no output parameter is forwarded in
    one way only: every parameter after userId and channel goes, in order, into the next
    field of its request structure, the pointers are checked (an array of fixed size must
    be given, a counted array or text list must have a count of 0 or more and, when the
    count is above 0, its array), and the result's flag, value or count is returned.

The exports of the other operations (outputs, caller buffers, results of their own layout,
or work of the library's own after the answer) are written by hand in
src/web/KQWeb<Group>.cpp, and an export defined there is not generated; so are the
library's extensions, which are no operation of the table. The output is plain C++ that a
debugger steps through like any other source; the build writes it into the build tree and
rewrites it only when it changes.

The build stops with a message when the sources do not agree: a row without a declaration
or without structures (run --update), a declaration that is not the row's signature, a
signature whose parameters do not fit the request's fields, or a return type that is not
the one of the result kind. --update changes only what is missing and formats the files it
changed with clang-format when that is installed.
"""
import difflib
import os
import re
import shutil
import subprocess
import sys

SHARED_RESULTS = {
    "FlagResult": ("bool", "kqweb::TakeFlag", 12, "KQ_FLAG_RESULT_FIELDS"),
    "ValueResult": ("int64_t", "kqweb::TakeValue", 16, "KQ_VALUE_RESULT_FIELDS"),
    "CountResult": ("int32_t", "kqweb::TakeCount", 12, "KQ_COUNT_RESULT_FIELDS"),
}

ROW = re.compile(r"^(?P<comment>/\*(?:(?!\*/).)*\*/\n)?"
                 r"KQ_OPERATION\((?P<code>\d+),\s*(?P<name>\w+),\s*(?P<group>\w+),\s*"
                 r"(?P<request>\w+),\s*(?P<result>\w+),\s*\"(?P<args>[^\"]*)\",\s*"
                 r"(?P<ret>[\w\s\*]+?)\s*\((?P<params>[^)]*)\)\)", re.M | re.S)
DECLARATION = re.compile(
    r"KQ_EXPORT\s+(?P<ret>[\w\s\*]+?)\s+KQ_CALL\s+KQWeb_(?P<name>\w+)\s*\((?P<params>[^)]*)\)\s*;")
DEFINE = re.compile(r"^#define\s+(?P<name>KQ_\w+)\((?P<arg>[IF])\)(?P<body>(?:.*\\\n)*.*)$", re.M)
STRUCTURE = re.compile(r"\b(?:WRITER\((?P<wname>\w+),\s*params,\s*(?P<witems>\w+)\)|"
                       r"FIXED\((?P<fname>\w+),\s*params,\s*(?P<fsize>\d+),\s*(?P<ffields>\w+)\))")
HAND_DEFINITION = re.compile(r"KQ_EXPORT[^;{]*?\bKQWeb_(\w+)\s*\([^)]*\)\s*\{")
ENTRY = re.compile(r"\b([IF])\(([^()]*)\)")
ARRAY = re.compile(r"^[\w\s]+\[\d+\]$")
WORD = re.compile(r"[^\s(]+(?:\([^)]*\))?")
PER_TEXT = re.compile(r"^numbers\((\d+) per text of the list\)$")

# The size and alignment of the numbers a fixed-size request holds.
SIZES = {"bool": 1, "int32_t": 4, "int64_t": 8, "double": 8}
# The field types of the words of fixed size.
VALUE_WORDS = {"int": "int32_t", "int64": "int64_t", "number": "double", "bool": "bool",
               "point": "double[3]", "six": "double[6]", "matrix": "double[16]",
               "pair(int)": "int32_t[2]", "pair(number)": "double[2]", "pair(bool)": "bool[2]"}
UPDATE = "run python3 scripts/generate_exports.py --update"


class TableError(Exception):
    pass


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def rewrite(root, path, text):
    """Writes text over the file and formats the lines that changed (only those) by the
    tree's .clang-format when clang-format is installed."""
    before = read(path).splitlines()
    write(path, text)
    tool, style = shutil.which("clang-format"), os.path.join(root, ".clang-format")
    matcher = difflib.SequenceMatcher(a=before, b=text.splitlines(), autojunk=False)
    lines = [f"--lines={j1 + 1}:{max(j1 + 1, j2)}"
             for tag, _, _, j1, j2 in matcher.get_opcodes() if tag != "equal"]
    if tool and os.path.exists(style) and lines:
        subprocess.run([tool, f"--style=file:{style}", "-i"] + lines + [path], check=True)


def c_type(text):
    """A C type written one way: single spaces, none before a '*'."""
    return re.sub(r"\s*\*", "*", " ".join(text.split()))


def parse_parameters(text):
    params = []
    for p in text.split(","):
        p = " ".join(p.split())
        if p in ("", "void"):
            continue
        name = re.search(r"(\w+)$", p).group(1)
        params.append((c_type(p[:-len(name)]), name))
    return params


def parse_rows(table):
    """The rows of the operation table, each with its full parameter list ("params")."""
    rows = []
    for m in ROW.finditer(table):
        row = m.groupdict()
        row["ret"] = c_type(row["ret"])
        row["params"] = parse_parameters(row["params"])
        if row["request"] != "None":
            row["params"] = [("int32_t", "userId"), ("int32_t", "channel")] + row["params"]
        rows.append(row)
    return rows


def parse_declarations(header):
    declarations = {}
    for m in DECLARATION.finditer(strip_comments(header)):
        declarations[m.group("name")] = (c_type(m.group("ret")),
                                         parse_parameters(m.group("params")))
    return declarations


def parse_field_lists(classes):
    """The field or item lists of every request structure, {operation: [entry, ...]}, where an
    entry is ("F", [type, field, offset]) or ("I", [kind, args...]); and the sizes of the
    fixed-size ones, {operation: size}."""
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
    requests, sizes = {}, {}
    for text in groups:
        for m in STRUCTURE.finditer(text):
            operation = m.group("wname") or m.group("fname")
            macro = m.group("witems") or m.group("ffields")
            if macro not in macros:
                raise TableError(f"{operation}_params: no field list {macro}")
            requests[operation] = macros[macro]
            if m.group("fsize"):
                sizes[operation] = int(m.group("fsize"))
    return requests, sizes


def is_array(type_name):
    return ARRAY.match(type_name) is not None


def forwarded(row):
    """Whether the row's export can be generated: a shared result and no output."""
    return (row["result"] in SHARED_RESULTS and ">" not in row["args"] and
            row["request"] != "None")


def derive_request(row):
    """The request's entries, as parse_field_lists gives them, made from the row's words and
    signature; and, for a fixed-size request, its size."""
    name, fixed = row["name"], row["request"] == "Fixed"
    params = list(row["params"][2:])
    entries, list_count = [], None

    def take(word, count):
        if len(params) < count:
            raise TableError(f"KQWeb_{name}: the word {word} has no parameter in the signature")
        return [params.pop(0) for _ in range(count)]

    for word in WORD.findall(row["args"]):
        if word in VALUE_WORDS:
            (_, field), = take(word, 1)
            entries.append(["Value", VALUE_WORDS[word], field])
        elif fixed:
            raise TableError(f"KQWeb_{name}: a fixed-size request holds numbers only, not {word}")
        elif word == "text":
            entries.append(["Text", take(word, 1)[0][1]])
        elif word == "pair(text)":
            entries.append(["TextPair", take(word, 1)[0][1]])
        elif word == "list":
            (_, list_count), (_, field) = take(word, 2)
            entries.append(["TextList", list_count, field])
        elif word.startswith("list(") and list_count:
            entries.append(["TextListOfCount", list_count, take(word, 1)[0][1]])
        elif word == "numbers":
            (_, count), (pointer, field) = take(word, 2)
            entries.append(["Array", "8", pointer, count, field])
        elif word == "numbers(points)":
            (_, count), (pointer, field) = take(word, 2)
            entries.append(["Value", "int32_t", count])
            entries.append(["ArrayAfterCount", "24", pointer, count, field])
        elif PER_TEXT.match(word) and list_count:
            (pointer, field), = take(word, 1)
            size = str(8 * int(PER_TEXT.match(word).group(1)))
            entries.append(["ArrayOfCount", size, pointer, list_count, field])
        else:
            raise TableError(f"KQWeb_{name}: no request field is made for the word {word}; "
                             f"write its structures in KQDataProcessor{row['group']}.h")
    if params:
        raise TableError(f"KQWeb_{name}: parameter {params[0][1]} has no word in the table")
    if not fixed:
        return [("I", e) for e in entries], None
    fields, offset, widest = [], 12, 4
    for _, type_name, field in entries:
        element = SIZES[type_name.split("[")[0]]
        length = element * int(type_name.split("[")[1][:-1]) if "[" in type_name else element
        offset = -(-offset // element) * element
        fields.append(("F", [type_name, field, str(offset)]))
        offset += length
        widest = max(widest, element)
    return fields, -(-offset // widest) * widest


# Where the field names stand in each kind of entry; the rest is the layout.
NAMES = {"F": (1,), "Value": (2,), "Text": (1,), "WideText": (1,), "TextPair": (1,),
         "TextList": (1, 2), "TextListOfCount": (1, 2), "Array": (3, 4), "ArrayOfCount": (3, 4),
         "ArrayAfterCount": (3, 4)}


def layout(entries):
    """The entries without their field names: kinds, types, sizes and offsets."""
    return [(kind, [a for i, a in enumerate(e) if i not in NAMES[kind if kind == "F" else e[0]]])
            for kind, e in entries]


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


def declaration_of(row):
    params = [f"{t} {n}" for t, n in row["params"]] or ["void"]
    return wrap(f"KQ_EXPORT {row['ret']} KQ_CALL KQWeb_{row['name']}(", params, ");")


def shown(ret, params):
    return f"{ret}({', '.join(f'{t} {n}' for t, n in params)})"


class Sources:
    """The table, the C header and the group headers of one source tree."""

    def __init__(self, root):
        self.root = root
        self.include = os.path.join(root, "include", "KQWebKernelServer")
        self.header_path = os.path.join(self.include, "KQWebKernelServer.h")
        self.classes = os.path.join(self.include, "classes")
        self.rows = parse_rows(read(os.path.join(self.classes, "KQOperations.def")))
        self.declarations = parse_declarations(read(self.header_path))
        self.requests, self.sizes = parse_field_lists(self.classes)

    def check(self):
        """Every row has its declaration, as its signature says, and its structures."""
        missing = [r["name"] for r in self.rows if r["name"] not in self.declarations]
        if missing:
            raise TableError("operations without a declaration in KQWebKernelServer.h: " +
                             ", ".join(missing) + f" ({UPDATE})")
        for row in self.rows:
            ret, params = self.declarations[row["name"]]
            if (ret, params) != (row["ret"], row["params"]):
                raise TableError(f"KQWeb_{row['name']} is declared {shown(ret, params)} in "
                                 "KQWebKernelServer.h; its row in the table says "
                                 f"{shown(row['ret'], row['params'])}")
            if row["request"] != "None" and row["name"] not in self.requests:
                raise TableError(f"{row['name']}_params is listed in no group header ({UPDATE})")
            if forwarded(row):
                # The request written in the group header is the one the row describes (its
                # field names may differ where several operations share one list).
                made, size = derive_request(row)
                if layout(made) != layout(self.requests[row["name"]]) or (
                        size is not None and size != self.sizes[row["name"]]):
                    raise TableError(f"{row['name']}_params in KQDataProcessor{row['group']}.h "
                                     "is not the request its row in the table describes")


def generate(root):
    sources = Sources(root)
    sources.check()
    by_hand = hand_written(os.path.join(root, "src", "web"))
    groups, bodies = [], []
    for row in sources.rows:
        name = row["name"]
        if name in by_hand:
            continue
        if not forwarded(row):
            raise TableError(f"KQWeb_{name} has outputs or a result of its own layout: write its "
                             "export in src/web/KQWeb" + row["group"] + ".cpp")
        ret, params = row["ret"], row["params"]
        want, take = SHARED_RESULTS[row["result"]][:2]
        if ret != want:
            raise TableError(f"KQWeb_{name} returns {ret}; a {row['result']} gives {want}")
        fills, checks = body_of(name, params[2:], sources.requests[name])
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


def add_declarations(sources, rows):
    """Writes the declarations of rows that have none into the C header, each after the last
    declaration of an earlier row of its group (or at the end)."""
    header = read(sources.header_path)
    for row in rows:
        at = header.index("\n\n#ifdef __cplusplus\n}")
        for earlier in sources.rows[:sources.rows.index(row)]:
            if earlier["group"] == row["group"]:
                m = re.search(r"KQ_EXPORT[^;]*\bKQWeb_" + earlier["name"] + r"\s*\([^)]*\)\s*;",
                              header)
                at = m.end() if m else at
        header = (header[:at] + "\n\n" + (row["comment"] or "") + declaration_of(row) +
                  header[at:])
    rewrite(sources.root, sources.header_path, header)
    return [sources.header_path]


def add_structures(sources, rows):
    """Writes the request's field list and the two structure entries of rows whose
    structures are listed nowhere into their group headers."""
    touched = []
    for row in rows:
        if row["result"] not in SHARED_RESULTS:
            raise TableError(f"{row['name']}: a {row['result']} has no shared layout; write "
                             f"its structures in KQDataProcessor{row['group']}.h")
        entries, size = derive_request(row)
        path = os.path.join(sources.classes, f"KQDataProcessor{row['group']}.h")
        text = read(path)
        fixed = size is not None
        macro = f"KQ_{row['name'].upper()}_{'FIELDS' if fixed else 'ITEMS'}"
        letter = "F" if fixed else "I"
        items = " ".join(f"{k}({', '.join(e)})" for k, e in entries)
        list_head = f"\n#define KQ_{row['group'].upper()}_STRUCTURES("
        if list_head not in text:
            raise TableError(f"KQDataProcessor{row['group']}.h has no list "
                             f"KQ_{row['group'].upper()}_STRUCTURES")
        at = text.index(list_head)
        text = text[:at] + f"\n#define {macro}({letter}) {items}\n" + text[at:]
        start = text.index(list_head)
        end = text.index("\n", start + 1)
        while text[end - 1] == "\\":
            end = text.index("\n", end + 1)
        _, _, result_size, result_fields = SHARED_RESULTS[row["result"]]
        request = (f"FIXED({row['name']}, params, {size}, {macro})" if fixed else
                   f"WRITER({row['name']}, params, {macro})")
        text = (text[:end] + " \\\n    " + request + " \\\n    " +
                f"FIXED({row['name']}, results, {result_size}, {result_fields})" + text[end:])
        rewrite(sources.root, path, text)
        touched.append(path)
    return touched


def update(root):
    """Writes what the table's new rows lack; answers the files it changed."""
    sources = Sources(root)
    touched = []
    undeclared = [r for r in sources.rows if r["name"] not in sources.declarations]
    if undeclared:
        touched += add_declarations(sources, undeclared)
    unlisted = [r for r in sources.rows
                if r["request"] != "None" and r["name"] not in sources.requests]
    if unlisted:
        touched += add_structures(sources, unlisted)
    Sources(root).check()
    signatures = os.path.join(root, "python", "generate_signatures.py")
    table = os.path.join(root, "python", "kqweb", "_signatures.py")
    if os.path.exists(signatures):
        before = read(table) if os.path.exists(table) else None
        subprocess.run([sys.executable, signatures], check=True)
        if read(table) != before:
            touched.append(table)
    return sorted(set(touched))


def main(argv):
    try:
        if len(argv) in (2, 3) and argv[1] == "--update":
            root = argv[2] if len(argv) == 3 else os.path.join(os.path.dirname(__file__), "..")
            for path in update(root):
                print(f"generate_exports: wrote {os.path.relpath(path, root)}")
            return 0
        if len(argv) != 3:
            print(__doc__, file=sys.stderr)
            return 2
        text = generate(argv[1])
    except TableError as e:
        print(f"generate_exports: {e}", file=sys.stderr)
        return 1
    if os.path.exists(argv[2]) and read(argv[2]) == text:
        return 0
    os.makedirs(os.path.dirname(argv[2]) or ".", exist_ok=True)
    write(argv[2], text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
