#!/usr/bin/env bash
# The main job: installs what is missing, builds the library, the kernel client program
# and the host tool, and runs a short modeling session through the library.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"
if [ -x build/release/bin/kqweb ]; then
    exec build/release/bin/kqweb session "$@"
fi
echo "The host tool is not built yet; the library exports:"
nm -D --defined-only build/release/bin/libKQWebKernelServer.so | awk '{print $3}' | sort
