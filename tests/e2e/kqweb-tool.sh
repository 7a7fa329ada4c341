#!/usr/bin/env bash
# The host tool kqweb as a user meets it, with the real library and kernel client:
#   kqweb-tool.sh <folder of the built kqweb, library and client>
# Usage errors: one line on the standard error, exit 2, nothing on the standard output and
# no kernel client started. Calls: results on the standard output, exit 1 when the export
# reports failure, one JSON object with --json, a progress line for long scripts on a
# terminal only.
set -uo pipefail
bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kq_tool.XXXXXX")
export XDG_RUNTIME_DIR=$work/windows
mkdir -p "$XDG_RUNTIME_DIR" "$work/app" "$work/cwd"
chmod 700 "$XDG_RUNTIME_DIR"
source "$(dirname "$0")/../support/reap-clients.sh"
trap 'reap_clients "$XDG_RUNTIME_DIR"; rm -rf "$work"' EXIT
cp "$bin/kqweb" "$bin/KQWebKernelClient.exe" "$work/app/"
cp "$(readlink -f "$bin/libKQWebKernelServer.so")" "$work/app/libKQWebKernelServer.so.1"
kqweb=$work/app/kqweb
cd "$work/cwd"
source "$(dirname "$0")/../support/check-results.sh"

# Runs kqweb with the words of $1 (split at blanks) and the standard input $2; sets
# rc, out, err.
run() {
    local -a words
    read -r -a words <<<"$1"
    out=$(printf '%b' "$2" | "$kqweb" "${words[@]}" 2>"$work/err")
    rc=$?
    err=$(cat "$work/err")
}

# words | standard input | exit code | what the one line on the standard error says
usage_errors=(
    "||2|no command given"
    "frob||2|unknown command 'frob'"
    "--frob||2|unknown option '--frob'"
    "session --user||2|--user needs a number"
    "session --channel abc||2|--channel needs a 32-bit integer, not 'abc'"
    "session extra||2|unexpected word 'extra'"
    "call --json --wat CreateSolidBox||2|unknown option '--wat'"
    "call||2|call needs an operation"
    "call NoSuch 1||2|no operation named 'NoSuch'"
    "call CreateSolidBox 0,0,0 1,0,0||2|CreateSolidBox: missing point"
    "call CreateSolidBox 0,0,0 1,0,0 0,1,0 0,0,x||2|'x' is no number"
    "call CreateSolidBox 0,0,0 1,0,0 0,1,0 0,0,1 9||2|too many arguments"
    "call CreateMateConnector a,b c 0,0,0 t||2|the second list must have as many texts"
    "call Loft a,b 1,2,3 '' t||2|three per text of the first list"
    "list extra||2|list takes no words"
    "script --user 1 --json||2|unknown option '--json'"
)
for row in "${usage_errors[@]}"; do
    IFS='|' read -r words input code says <<<"$row"
    run "$words" "$input"
    problem=""
    if [ "$rc" != "$code" ]; then
        problem="exit $rc"
    elif [ -n "$out" ]; then
        problem="standard output not empty: $out"
    elif [ "$(wc -l <<<"$err")" != 1 ] || ! grep -qF -- "$says" <<<"$err"; then
        problem="standard error: $err"
    fi
    result "kqweb $words" "$problem"
done

# A script with a bad line is refused as a whole, naming every bad line.
run "script" "StartModeler 0\nCreateSolidBox 0,0,0 1,0,0 0,1,0 0,0,1\nCreateLine2d 1 x\n# comment\nNoSuch\n"
problem=""
if [ "$rc" != 2 ] || [ -n "$out" ] || [ "$(wc -l <<<"$err")" != 2 ] ||
    ! grep -q '^kqweb: line 3: CreateLine2d: ' <<<"$err" ||
    ! grep -q "^kqweb: line 5: no operation named 'NoSuch'" <<<"$err"; then
    problem="exit $rc, out '$out', err '$err'"
fi
result "script with bad lines is refused before any call" "$problem"

# None of the above made a call: no kernel client ran, the library started none.
problem=""
if ls "$work/app/logs"/L-KQWebKernelClient* >/dev/null 2>&1; then
    problem="a kernel client was started"
elif grep -q "Start Client" "$work/app/logs"/L-KQWebKernelServer*.log 2>/dev/null; then
    problem="the library was asked to start a client"
fi
result "usage errors start no kernel client" "$problem"

run "--version" ""
[[ $rc == 0 && $out =~ ^kqweb\ [0-9]+\.[0-9]+\.[0-9]+$ && -z $err ]]
result "kqweb --version" "$([ $? = 0 ] || echo "exit $rc, out '$out', err '$err'")"
run "--help" ""
[[ $rc == 0 && $out == usage:* && $(wc -l <<<"$out") -gt 10 && -z $err ]]
result "kqweb --help" "$([ $? = 0 ] || echo "exit $rc, err '$err'")"

# JSON: one object per call, read back by a JSON parser.
json_check() { # words, Python expression over the object d
    run "$1" ""
    local problem=""
    if [ "$rc" != 0 ] || [ -n "$err" ] || [ "$(wc -l <<<"$out")" != 1 ]; then
        problem="exit $rc, out '$out', err '$err'"
    elif ! python3 -c "import json, sys; d = json.loads(sys.argv[1]); sys.exit(0 if ($2) else 1)" \
        "$out"; then
        problem="object: $out"
    fi
    result "kqweb $1" "$problem"
}
json_check "call --json --user 3 CreateSolidBox 0,0,0 10,0,0 0,20,0 0,0,30" \
    'd["operation"] == "KQWeb_CreateSolidBox" and d["user"] == 3 and d["channel"] == 0 and d["result"] > 0 and d["outputs"] == {}'
json_check "call --json BeginSketch2dOnRefPlane XY" \
    'd["result"] == 1 and len(d["outputs"]["sketch"]) == 1 and d["outputs"]["sketch"][0] > 0'
json_check "call --json MakeNewDocument 0 h\"e\\llo" \
    'd["result"] > 0 and d["outputs"]["documentName"] == "h\"e\\llo"'
json_check "call --json TestGetDoubleValues 3" 'd["result"] == 1 and d["outputs"]["values"] == [1, 2, 3]'

# A call whose export reports failure: exit 1, the result on the standard output, one line
# on the standard error.
run "call BeginSketch2dOnRefPlane NotAPlane" ""
[[ $rc == 1 && $out == *"result: 0"* && $(wc -l <<<"$err") == 1 && $err == *"reported failure"* ]]
result "a failing call exits 1" "$([ $? = 0 ] || echo "exit $rc, out '$out', err '$err'")"

# Scripts: a long one shows its progress on a terminal, never into a pipe; one failed call
# makes the exit code 1.
long=$(for i in $(seq 1 12); do echo "CreateSolidSphere 0,0,$i 1"; done)
run "script" "$long\n"
[[ $rc == 0 && $(grep -c "result: [1-9]" <<<"$out") == 12 && -z $err ]]
result "script of 12 calls into a pipe" "$([ $? = 0 ] || echo "exit $rc, err '$err'")"
printf '%s\n' "$long" >"$work/long.txt"
terminal=$(script -qec "'$kqweb' script < '$work/long.txt'" /dev/null)
rc=$?
[[ $rc == 0 && $terminal == *"12 of 12 calls made, 0 failed"* ]]
result "script of 12 calls on a terminal shows its progress" "$([ $? = 0 ] || echo "exit $rc: $terminal")"
run "script" "CreateSolidSphere 0,0,0 1\nBeginSketch2dOnRefPlane NotAPlane\nCreateSolidSphere 0,0,5 1\n"
[[ $rc == 1 && $(grep -c "result: [1-9]" <<<"$out") == 2 && $(wc -l <<<"$err") == 1 ]]
result "script with a failing call exits 1 after every line" "$([ $? = 0 ] || echo "exit $rc, out '$out', err '$err'")"

results_summary "kqweb tool"
