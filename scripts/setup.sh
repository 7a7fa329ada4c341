#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
# Safe to run again: it installs nothing that is already there.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine64 googletest # the Windows build's tests: Wine runs them (scripts/wine.sh), GoogleTest's sources build for them
    python3 python3-venv python3-setuptools # the Python package kqweb and its tests
    python3-fastapi python3-uvicorn chromium # the web host, and its real-browser test
    python3-uvloop python3-httptools # uvicorn's faster event loop and HTTP parser, taken when present
    python3-sqlalchemy python3-psycopg2 postgresql # the web host's store: SQLite by default, PostgreSQL by URL (its tests start a cluster)
    python3-argon2 nginx openssl # the web host's password hashes (Argon2id), and nginx in front of it (its test makes a self-signed certificate)
    python3-prometheus-client # the web host's metrics, served on a loopback port for Prometheus
    python3 # the README's Python example, run by the test command
    dpkg-dev # dpkg-shlibdeps: the dependencies of the Debian package that CPack builds
    mono-mcs mono-runtime # the C# sample, compiled and run by the test command
    clang-tidy # the test command's clang-tidy stage (scripts/tidy.sh, checks in .clang-tidy)
    # Open CASCADE for the geometry kernel client (kernelclient/geometry); its CMake package wants TBB.
    libocct-foundation-dev libocct-modeling-data-dev libocct-modeling-algorithms-dev libocct-data-exchange-dev libtbb-dev
)
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    SUDO=""
    if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
    $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm (Debian's, unless a Node.js with npm is already installed) and the web page's npm
# packages: three.js, served by the web host, and puppeteer-core for the browser test.
if ! command -v npm >/dev/null 2>&1; then
    echo "setup: installing npm"
    SUDO=""
    if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
    $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends npm
fi
web="$(dirname "$0")/../web"
if [ ! -f "$web/node_modules/three/package.json" ] || [ ! -f "$web/node_modules/puppeteer-core/package.json" ] ||
    [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
    echo "setup: installing the web page's npm packages"
    (cd "$web" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
