#!/usr/bin/env bash
# Tries the checklist of docs/adding-an-operation.md: copies the source tree, adds the
# made-up operation Nudge by the checklist's steps only (add-operation.py), builds the
# library and the reference kernel client of the copy, and checks that the new export is
# exported and answers a call end to end through a real kernel client.
#   add-operation.sh <source root> <work folder>
# The work folder is emptied first and kept afterwards for a look at a failure.
set -euo pipefail
root=$(cd "$1" && pwd)
work=$2
jobs=$(nproc)
((jobs > 4)) && jobs=4
rm -rf "$work"
mkdir -p "$work/tree" "$work/windows"
work=$(cd "$work" && pwd)
chmod 700 "$work/windows"
export XDG_RUNTIME_DIR=$work/windows
source "$root/tests/support/reap-clients.sh"
trap 'reap_clients "$XDG_RUNTIME_DIR"' EXIT

# The sources as they are checked out, without build trees or version control.
tar -C "$root" --exclude=./build --exclude=./.git --exclude='*/__pycache__' \
    --exclude=./web/node_modules -cf - . | tar -C "$work/tree" -xf -
python3 "$root/tests/e2e/add-operation.py" "$work/tree"

# Only what the call needs: the library and the reference kernel client, unoptimised.
cmake -S "$work/tree" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE= -DKQ_BUILD_TESTS=OFF \
    -DKQ_BUILD_BENCH=OFF -DKQ_KERNEL_CLIENT=reference \
    -DCMAKE_DISABLE_FIND_PACKAGE_OpenCASCADE=ON >"$work/configure.log"
ninja -C "$work/build" -j"$jobs" KQWebKernelServer KQWebKernelClient >"$work/build.log" || {
    tail -40 "$work/build.log"
    exit 1
}
bin=$work/build/bin
exported=$(nm -D --defined-only "$bin/libKQWebKernelServer.so")
if ! grep -qw KQWeb_Nudge <<<"$exported"; then
    echo "add-operation: KQWeb_Nudge is not exported"
    exit 1
fi
grep -q "KQWeb_Nudge" "$work/build/generated/web/KQWebOperations.cpp"
grep -q "'Nudge'" "$work/tree/python/kqweb/_signatures.py"
python3 "$work/tree/python/generate_signatures.py" --check

cc -std=c11 -Wall -Werror -I "$work/tree/include" "$root/tests/e2e/add-operation-host.c" \
    -L "$bin" -lKQWebKernelServer -Wl,-rpath,"$bin" -o "$work/host"
"$work/host"
grep -rqs "API_Nudge" "$bin" || {
    echo "add-operation: no log line names API_Nudge"
    exit 1
}
echo "add-operation: KQWeb_Nudge added by the checklist is exported and answers"
