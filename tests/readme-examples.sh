#!/usr/bin/env bash
# The README's C and Python examples, run exactly as the README gives them, from the
# repository root, against build/release: each must make a box. The example files must
# stand in the README verbatim, and the commands are taken from the README itself.
# Prints "readme examples: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
export XDG_RUNTIME_DIR
XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kq_readme.XXXXXX")
source tests/support/reap-clients.sh
trap 'reap_clients "$XDG_RUNTIME_DIR"; rm -rf "$XDG_RUNTIME_DIR"' EXIT
passed=0
failed=0

# The fenced block of the README that holds `needle`, without its fence lines.
block_with() {
    awk -v needle="$1" '
        /^```/ { if (inside) { if (found) { printf "%s", text; exit } inside = 0; text = "" }
                 else { inside = 1 } next }
        inside { text = text $0 "\n"; if (index($0, needle)) found = 1 }' README.md
}

check() {
    local name=$1 output=$2 rc=$3
    if [ "$rc" = 0 ] && grep -qE '^body [1-9][0-9]*$' <<<"$output"; then
        passed=$((passed + 1))
        echo "ok   $name"
    else
        failed=$((failed + 1))
        echo "FAIL $name (exit $rc): $output"
    fi
}

for example in examples/c/box.c examples/python/box.py; do
    first=$(head -1 "$example")
    if [ "$(block_with "$first")" == "$(cat "$example")" ]; then
        passed=$((passed + 1))
        echo "ok   README holds $example verbatim"
    else
        failed=$((failed + 1))
        echo "FAIL README does not hold $example verbatim"
    fi
done

commands=$(block_with "examples/c/box.c")
output=$(bash -euc "$commands" 2>&1)
check "C example: $(tr '\n' ';' <<<"$commands")" "$output" $?

command=$(grep -o '`python3 examples/python/box.py`' README.md | head -1 | tr -d '`')
output=$(bash -euc "${command:-false}" 2>&1)
check "Python example: $command" "$output" $?

echo "readme examples: $passed passed, $failed failed"
[ $failed = 0 ]
