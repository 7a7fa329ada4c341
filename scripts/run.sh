#!/usr/bin/env bash
# The main job: installs what is missing, builds the library, the kernel client program
# and the host tool, and starts the web host on http://127.0.0.1:8080 (the modeling page).
#   bash scripts/run.sh                 the web host (KQWEB_PORT chooses another port)
#   bash scripts/run.sh session [...]   a short modeling session on the command line
#   bash scripts/run.sh cluster         three web hosts behind nginx on http://127.0.0.1:8080,
#                                       sharing a throwaway PostgreSQL under build/ (Ctrl-C
#                                       stops them all; docs/deploy.md)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"
if [ "${1:-}" = session ]; then
    shift
    exec build/release/bin/kqweb session "$@"
fi
bash scripts/venv.sh
export KQWEB_LIBRARY="$PWD/build/release/bin/libKQWebKernelServer.so"
cd web
if [ "${1:-}" = cluster ]; then
    shift
    exec ../build/venv/bin/python tests/localcluster.py --port "${KQWEB_PORT:-8080}" "$@"
fi
exec ../build/venv/bin/python -m kqwebhost --port "${KQWEB_PORT:-8080}" --data ../build/web-data
