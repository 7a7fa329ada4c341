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
source tests/support/check-results.sh
trap 'reap_clients "$XDG_RUNTIME_DIR"; rm -rf "$XDG_RUNTIME_DIR"' EXIT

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
        result "$name" ""
    else
        result "$name" "exit $rc: $output"
    fi
}

for example in examples/c/box.c examples/python/box.py; do
    first=$(head -1 "$example")
    problem=""
    if [ "$(block_with "$first")" != "$(cat "$example")" ]; then
        problem="the README does not hold it verbatim"
    fi
    result "README holds $example verbatim" "$problem"
done

commands=$(block_with "examples/c/box.c")
output=$(bash -euc "$commands" 2>&1)
check "C example: $(tr '\n' ';' <<<"$commands")" "$output" $?

command=$(grep -o '`python3 examples/python/box.py`' README.md | head -1 | tr -d '`')
output=$(bash -euc "${command:-false}" 2>&1)
check "Python example: $command" "$output" $?

results_summary "readme examples"
