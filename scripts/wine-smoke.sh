#!/usr/bin/env bash
# Runs the Windows cross build for real under Wine. First kq_win32_seam_test.exe checks the
# Windows platform seams on their own; then the command-line host kqweb.exe loads
# KQWebKernelServer.dll and runs one user's short session (start the modeler, make a box,
# stop the modeler) against KQWebKernelClient.exe. This exercises the Windows platform
# layer end to end: the dialog resource, the hidden dispatch windows on their own thread,
# WM_COPYDATA in both directions, the window search by title, the launch of the client
# process and its shutdown.
#
# Usage: scripts/wine-smoke.sh [<mingw build dir>]   (default build/mingw)
# Needs the Debian package wine64 (scripts/setup.sh installs it); without it the script
# fails. Wine runs headless in the build tree's own prefix (scripts/wine.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/mingw}

for file in kq_win32_seam_test.exe kqweb.exe KQWebKernelServer.dll KQWebKernelClient.exe; do
    if [ ! -f "$build/bin/$file" ]; then
        echo "wine-smoke: $build/bin/$file is missing; build the mingw tree first" >&2
        exit 2
    fi
done
prefix="$PWD/$build/wine-prefix"
wine=(bash "$PWD/scripts/wine.sh" run "$prefix")

# A fresh folder per run, so that the logs beside the library are this run's only.
run="$build/wine-smoke"
rm -rf "$run"
mkdir -p "$run"
cp "$build/bin/kq_win32_seam_test.exe" "$build/bin/kqweb.exe" "$build/bin/KQWebKernelServer.dll" \
    "$build/bin/KQWebKernelClient.exe" "$run/"

status=0
(cd "$run" && timeout 300 "${wine[@]}" ./kq_win32_seam_test.exe) || status=$?
(cd "$run" && timeout 300 "${wine[@]}" ./kqweb.exe session --user 5) || status=$?
log="$run/logs/L-KQWebKernelServer.log"
for line in "Client 5 ( PID = " "Step out: API_CreateSolidBox, C-5, U-5, result-"; do
    if ! grep -qF "$line" "$log" 2>/dev/null; then
        echo "wine-smoke: the library log lacks \"$line\"" >&2
        status=1
    fi
done
if [ "$status" != 0 ]; then
    echo "wine-smoke: FAILED (status $status); logs in $run/logs" >&2
    exit 1
fi
echo "wine-smoke: passed"
