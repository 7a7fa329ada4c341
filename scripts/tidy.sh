#!/usr/bin/env bash
# clang-tidy over the library's own code, with the checks of .clang-tidy and every warning
# an error. Uses the compile database of a build (default build/release, which the test
# command has just built) and checks each of the library's source files, with the headers
# of src/ and include/ they include, in parallel (KQ_JOBS at a time).
#   usage: scripts/tidy.sh [build-dir]
# Ends with "clang-tidy: N passed, N failed", one case a source file.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
jobs=${KQ_JOBS:-$(nproc)}
out=build/tidy
mkdir -p "$out/logs"
rm -f "$out"/logs/*.txt

if [ ! -f "$build/compile_commands.json" ]; then
    echo "tidy: no compile database in $build"
    echo "clang-tidy: 0 passed, 1 failed"
    exit 1
fi

# The library's entries of the database (its sources and the sources the build generates
# from the operation table), without the options that only GCC knows (the database is
# GCC's; clang-tidy parses with clang).
python3 - "$build/compile_commands.json" "$out/compile_commands.json" "$PWD/src/" \
    "$(realpath "$build")/generated/" <<'EOF'
import json, sys
source, target, library, generated = sys.argv[1:5]
gcc_only = {"-fno-gnu-unique"}
entries = []
for entry in json.load(open(source)):
    if not entry["file"].startswith((library, generated)):
        continue
    entry = dict(entry)
    if "arguments" in entry:
        entry["arguments"] = [a for a in entry["arguments"] if a not in gcc_only]
    else:
        entry["command"] = " ".join(a for a in entry["command"].split(" ") if a not in gcc_only)
    entries.append(entry)
json.dump(entries, open(target, "w"), indent=1)
EOF
mapfile -t files < <(python3 -c 'import json,sys; print("\n".join(e["file"] for e in json.load(open(sys.argv[1]))))' \
    "$out/compile_commands.json")

# One log a file, named after its path in the checkout.
check_one() {
    local file=$1 out=$2
    local log="$out/logs/$(realpath --relative-to=. "$file" | tr '/' '_').txt"
    if clang-tidy -p "$out" --quiet "$file" >"$log" 2>&1; then
        echo "ok $file" >>"$log"
    fi
}
export -f check_one
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} bash -c 'check_one "$@"' _ {} "$out"

source tests/support/check-results.sh
for file in "${files[@]}"; do
    log="$out/logs/$(realpath --relative-to=. "$file" | tr '/' '_').txt"
    if grep -q '^ok ' "$log"; then
        result "$(realpath --relative-to=. "$file")" ""
    else
        grep -E '(warning|error): ' "$log" | sed "s|$PWD/||" || true
        result "$(realpath --relative-to=. "$file")" "clang-tidy findings (full output: $log)"
    fi
done
results_summary clang-tidy
