#!/usr/bin/env python3
"""Checks that the pages which name the number of operations name the one of the table.

    python3 check_operation_count.py <source root>

The operation table (include/KQWebKernelServer/classes/KQOperations.def) is the one place
where the operations are written; the code counts its rows, and the pages speak of "the
operations of the table" without a figure, so that a new row changes no page. A page that
names the number in prose ("N flat C functions", "the N operations", "the N exports") in
README.md or docs/*.md must name the number of rows. Exits 1 with the places that differ.
"""
import glob
import os
import re
import sys

ROW = re.compile(r"^KQ_OPERATION\(", re.M)
FIGURE = re.compile(r"\b(\d+) (?:flat C functions|operations\b|exports\b)")


def main(root):
    with open(os.path.join(root, "include", "KQWebKernelServer", "classes", "KQOperations.def"),
              encoding="utf-8") as f:
        count = len(ROW.findall(f.read()))
    pages = [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    wrong, seen = [], 0
    for page in pages:
        with open(page, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                for m in FIGURE.finditer(line):
                    seen += 1
                    if int(m.group(1)) != count:
                        wrong.append(f"{os.path.relpath(page, root)}:{number}: "
                                     f"'{m.group(0)}', the table has {count} operations")
    for w in wrong:
        print(w)
    print(f"operation count: the table has {count} rows; {seen} figures on the pages, "
          f"{len(wrong)} differ")
    return 1 if wrong else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
