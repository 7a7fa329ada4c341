#!/usr/bin/env bash
# Makes build/venv, a virtual environment of Debian's python3 that also sees Debian's
# FastAPI and uvicorn, and installs the Python package kqweb (python/) into it with pip.
# Nothing is fetched: pip builds with the setuptools already installed.
set -euo pipefail
cd "$(dirname "$0")/.."
venv=build/venv
if [ ! -x "$venv/bin/python" ]; then
    /usr/bin/python3 -m venv --system-site-packages "$venv"
fi
"$venv/bin/pip" install -q --no-build-isolation --no-index --force-reinstall ./python
rm -rf python/build python/kqweb.egg-info
