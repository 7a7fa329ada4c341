#!/usr/bin/env bash
# Checks the exported surface of a built KQWebKernelServer library:
#   1. its KQWeb_ functions are exactly those the flat C header declares: one for each
#      operation of the operation table (KQOperations.def), and the library's extensions,
#      which are listed by name,
#   2. under their plain names (no decoration such as a leading '_' or an '@<bytes>' end),
#   3. and nothing else leaves the library but the members of the classes (and free
#      functions) that the public headers mark KQ_EXPORT;
#   4. for a Windows build also: the DLL and the programs beside it import no DLL beyond
#      those Windows ships (no libstdc++-6.dll, libgcc or libwinpthread DLL).
# On Linux the standard library's template code that the exported classes instantiate is
# exported as well (libstdc++ gives namespace std default visibility); those symbols are
# allowed, since they name nothing of the library's own.
#
# Usage: scripts/check-exports.sh <build dir>
# Looks for bin/KQWebKernelServer.dll (read with the mingw-w64 objdump) or
# bin/libKQWebKernelServer.so (read with nm -D). Exits 1 with a list of the differences.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 <build dir>" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
header="$root/include/KQWebKernelServer/KQWebKernelServer.h"
operation_table="$root/include/KQWebKernelServer/classes/KQOperations.def"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The exported names of the library, one per line.
if [ -f "$build/bin/KQWebKernelServer.dll" ]; then
    library="$build/bin/KQWebKernelServer.dll"
    objdump_tool=x86_64-w64-mingw32-objdump
    # The export table lists each name behind its index: "[   0] +base[   1] 0000 Name" in
    # newer binutils, "[   0] Name" in older ones; the name is the last field either way.
    "$objdump_tool" -p "$library" |
        awk '/^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
             table && /^[[:space:]]*$/ { table = 0 }
             table && /^[[:space:]]*\[/ { print $NF }' >"$work/exported"
elif [ -f "$build/bin/libKQWebKernelServer.so" ]; then
    library="$build/bin/libKQWebKernelServer.so"
    # The linker's own markers of the object's layout are no symbols of the library.
    nm -D --defined-only "$library" | awk '{ print $NF }' |
        grep -vxE '_init|_fini|_edata|_end|__bss_start' >"$work/exported" || true
else
    echo "check-exports: no KQWebKernelServer library in $build/bin" >&2
    exit 2
fi
sort -u -o "$work/exported" "$work/exported"

# Source text without its comments (which mention KQWeb_ names and classes as well).
strip_comments() {
    perl -0777 -pe 's{/\*.*?\*/}{ }gs; s{//[^\n]*}{}g' "$@"
}

# Declarations of the flat functions in the C header.
strip_comments "$header" |
    grep -oE '\bKQWeb_[A-Za-z0-9_]+[[:space:]]*\(' | sed -E 's/[[:space:]]*\($//' |
    sort -u >"$work/declared"

# The operations of the table, and the declared functions that are none: the extensions.
grep -oE '^KQ_OPERATION\([[:space:]]*[0-9]+[[:space:]]*,[[:space:]]*[A-Za-z0-9_]+' "$operation_table" |
    sed -E 's/.*[ ,]/KQWeb_/' | sort -u >"$work/operations"
comm -23 "$work/declared" "$work/operations" >"$work/extensions"

# Classes and free functions the public headers export (the C API's headers and the C++
# classes in classes/), and the namespaces they live in.
public_headers=("$root"/include/KQWebKernelServer/*.h "$root"/include/KQWebKernelServer/classes/*.h)
{
    strip_comments "${public_headers[@]}" |
        grep -oE '\b(class|struct)[[:space:]]+KQ_EXPORT[[:space:]]+[A-Za-z_][A-Za-z0-9_]*' |
        awk '{ print $NF }'
    strip_comments "${public_headers[@]}" |
        grep -vE '\b(class|struct)[[:space:]]+KQ_EXPORT' |
        grep -oE 'KQ_EXPORT[^;{(]*[^A-Za-z0-9_][A-Za-z_][A-Za-z0-9_]*[[:space:]]*\(' |
        sed -E 's/[[:space:]]*\($//; s/.*[^A-Za-z0-9_]//' | grep -v '^KQWeb_' || true
    strip_comments "${public_headers[@]}" |
        grep -oE '\bnamespace[[:space:]]+[A-Za-z_][A-Za-z0-9_]*' | awk '{ print $NF }' || true
} | sort -u >"$work/roots"

status=0

comm -13 "$work/declared" "$work/operations" >"$work/undeclared"
if [ -s "$work/undeclared" ]; then
    echo "check-exports: operations of the table that KQWebKernelServer.h does not declare:"
    sed 's/^/  /' "$work/undeclared"
    status=1
fi

# 1 and 2: the flat functions.
grep -E 'KQWeb_' "$work/exported" | grep -vxE 'KQWeb_[A-Za-z0-9_]+' >"$work/decorated" || true
if [ -s "$work/decorated" ]; then
    echo "check-exports: decorated KQWeb_ names:"
    sed 's/^/  /' "$work/decorated"
    status=1
fi
grep -xE 'KQWeb_[A-Za-z0-9_]+' "$work/exported" >"$work/flat" || true
comm -23 "$work/declared" "$work/flat" >"$work/missing"
comm -13 "$work/declared" "$work/flat" >"$work/extra"
if [ -s "$work/missing" ]; then
    echo "check-exports: declared in KQWebKernelServer.h but not exported:"
    sed 's/^/  /' "$work/missing"
    status=1
fi
if [ -s "$work/extra" ]; then
    echo "check-exports: exported but not declared in KQWebKernelServer.h:"
    sed 's/^/  /' "$work/extra"
    status=1
fi

# 3: everything else. A C++ symbol is judged by the first name of its qualified name, read
# from the mangled form (so that return types and templates do not get in the way).
grep -vE 'KQWeb_' "$work/exported" | awk -v roots="$work/roots" '
    BEGIN { while ((getline r < roots) > 0) allowed[r] = 1; allowed["std"] = 1; allowed["__gnu_cxx"] = 1 }
    function first_name(s,    n) {
        if (substr(s, 1, 2) != "_Z") return s          # not C++: the name itself
        s = substr(s, 3)
        if (s ~ /^(nw|na|dl|da)/) return "std"        # the standard operators new and delete
        for (;;) {
            if (s ~ /^(TV|TI|TS|TT|GV|GR)/) { s = substr(s, 3); continue }     # vtable, typeinfo, guards
            if (s ~ /^T[hv]n?[0-9]+_(n?[0-9]+_)?/) { sub(/^T[hv]n?[0-9]+_(n?[0-9]+_)?/, "", s); continue }
            if (s ~ /^Tc/) return "?"                   # covariant thunks: judged by hand
            if (s ~ /^[NZ]/) { s = substr(s, 2); continue }   # nested name, local entity
            if (s ~ /^[rVKRO]/) { s = substr(s, 2); continue } # qualifiers of a nested name
            break
        }
        if (s ~ /^S[tabsiod]/) return "std"     # std:: and its abbreviations
        if (match(s, /^[0-9]+/)) {
            n = substr(s, 1, RLENGTH) + 0
            return substr(s, RLENGTH + 1, n)
        }
        return "?"
    }
    { if (!(first_name($0) in allowed)) print }
' >"$work/internal"
if [ -s "$work/internal" ]; then
    echo "check-exports: exported symbols outside the exported classes:"
    if command -v c++filt >/dev/null; then
        c++filt <"$work/internal" | sed 's/^/  /'
    else
        sed 's/^/  /' "$work/internal"
    fi
    status=1
fi

# 4 (Windows): the library and the programs beside it need no DLL beyond Windows' own (and
# the library itself), so that they run where they are copied; the compiler's runtime is
# linked in statically.
if [ -n "${objdump_tool:-}" ]; then
    for binary in "$build"/bin/*.dll "$build"/bin/*.exe; do
        [ -f "$binary" ] || continue
        "$objdump_tool" -p "$binary" | awk '/DLL Name:/ { print $3 }' |
            grep -viE '^(kernel32|user32|gdi32|advapi32|msvcrt|ntdll|shell32|ole32|ws2_32|KQWebKernelServer)\.dll$|^api-ms-win-' \
                >"$work/imports" || true
        if [ -s "$work/imports" ]; then
            echo "check-exports: $(basename "$binary") needs DLLs that Windows does not ship:"
            sed 's/^/  /' "$work/imports"
            status=1
        fi
    done
fi

if [ "$status" = 0 ]; then
    echo "check-exports: $(basename "$library"): $(wc -l <"$work/flat") KQWeb_ functions as declared" \
        "($(wc -l <"$work/operations") operations, $(wc -l <"$work/extensions") extensions:" \
        "$(tr '\n' ' ' <"$work/extensions" | sed 's/ $//'))," \
        "$(grep -cvE 'KQWeb_' "$work/exported" || true) further symbols of exported classes"
fi
exit "$status"
