#!/usr/bin/env bash
# The C# sample (examples/csharp/KQWebSample.cs) compiled with Mono's mcs and run under
# mono against build/release, with the commands its first comment gives, from the
# repository root: its P/Invoke declarations must carry a session that makes a document
# (the 256-byte wide name buffer) and a box. Prints "csharp sample: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
export XDG_RUNTIME_DIR
XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kq_csharp.XXXXXX")
source tests/support/reap-clients.sh
source tests/support/check-results.sh
trap 'reap_clients "$XDG_RUNTIME_DIR"; rm -rf "$XDG_RUNTIME_DIR"' EXIT
sample=examples/csharp/KQWebSample.cs
# The two command lines of the sample's first comment.
mapfile -t commands < <(sed -nE 's#^//   ((mcs|LD_LIBRARY_PATH=).*)$#\1#p' "$sample")
if [ ${#commands[@]} != 2 ]; then
    result "the sample's build and run commands" "its comment gives none"
    results_summary "csharp sample"
    exit 1
fi
if out=$(bash -euc "${commands[0]}" 2>&1); then
    result "${commands[0]}" ""
    out=$(bash -euc "${commands[1]}" 2>&1)
    rc=$?
    if [ $rc = 0 ] && grep -qE '^document [1-9][0-9]* "C# sample"$' <<<"$out" &&
        grep -qE '^body [1-9]' <<<"$out"; then
        result "${commands[1]}" ""
    else
        result "${commands[1]}" "exit $rc: $out"
    fi
else
    result "${commands[0]}" "$out"
fi
results_summary "csharp sample"
