#!/usr/bin/env bash
# Runs the Windows build's programs under Wine, headless, in a Wine prefix of their own.
#
#   scripts/wine.sh start <prefix>              make the prefix if needed, start its Wine
#                                               server and services
#   scripts/wine.sh run <prefix> <program> ...  run one Windows program (CTest's emulator)
#   scripts/wine.sh stop <prefix>               end every process of the prefix and its server
#
# The prefix uses Wine's null graphics driver (no display needed) and Wine's own messages
# are off (WINEDEBUG=-all). The Wine server and its background services outlive the
# program that started them and keep its output open; CTest would then wait for them at
# every test. So `start` brings them up first with their output sent to /dev/null and keeps
# the server running until `stop`, and `run` starts them the same way when they are not up
# yet.
set -euo pipefail

usage() {
    echo "usage: scripts/wine.sh start|stop <prefix> | run <prefix> <program> [args...]" >&2
    exit 2
}
[ $# -ge 2 ] || usage
command=$1
prefix=$2
shift 2

find_program() {
    local candidate
    for candidate in "$@"; do
        if command -v "$candidate" >/dev/null 2>&1; then
            command -v "$candidate"
            return 0
        fi
    done
    return 1
}
if ! wine=$(find_program wine64 /usr/lib/wine/wine64) ||
    ! wineserver=$(find_program wineserver64 wineserver /usr/lib/wine/wineserver64); then
    echo "wine: wine64 is not installed (Debian package wine64; scripts/setup.sh installs it)" >&2
    exit 127
fi

mkdir -p "$prefix"
export WINEPREFIX
WINEPREFIX=$(cd "$prefix" && pwd)
export WINEDEBUG=-all
# No menu entries, file associations or mono/gecko installers in the prefix.
export WINEDLLOVERRIDES="winemenubuilder.exe,mscoree,mshtml=d"

# Makes the prefix once, with the null graphics driver, and starts the server and its
# services, all with their output elsewhere. Serialised so that parallel tests share one;
# nothing started here keeps the lock's descriptor.
start() {
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/.kq-ready" ]; then
        timeout 600 "$wine" wineboot -i </dev/null >/dev/null 2>&1 9>&-
        timeout 120 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
            </dev/null >/dev/null 2>&1 9>&-
        # The services that wineboot started still use the driver they found; only a new
        # Wine session takes the null driver.
        "$wineserver" -k </dev/null >/dev/null 2>&1 9>&- || true
        "$wineserver" -w </dev/null >/dev/null 2>&1 9>&- || true
        touch "$WINEPREFIX/.kq-ready"
    fi
    if ! server_runs; then
        # -p: the server stays when the last program ends, so the services start once.
        "$wineserver" -p </dev/null >/dev/null 2>&1 9>&- || true
        timeout 300 "$wine" wineboot </dev/null >/dev/null 2>&1 9>&-
        # The desktop process starts with the first window and ends some time after the
        # last one; started by a test it would hold that test's output. A window of Wine's
        # own (notepad's, never shown: the display driver is null) keeps it up until `stop`.
        setsid "$wine" notepad.exe </dev/null >/dev/null 2>&1 9>&- &
        sleep 2
    fi
    exec 9>&-
}

# True while the prefix's server listens: its socket lies in a folder named after the
# prefix's device and inode numbers, under Wine's folder of the user in the temporary folder.
server_runs() {
    local dev ino socket
    read -r dev ino < <(stat -L -c '%d %i' "$WINEPREFIX")
    for socket in /tmp/.wine-"$(id -u)"/server-"$(printf '%x-%x' "$dev" "$ino")"/socket \
        /tmp/wine-*/server-"$(printf '%x-%x' "$dev" "$ino")"/socket; do
        if [ -S "$socket" ]; then
            return 0
        fi
    done
    return 1
}

case "$command" in
start)
    start
    ;;
stop)
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    "$wineserver" -w </dev/null >/dev/null 2>&1 || true
    ;;
run)
    [ $# -ge 1 ] || usage
    if [ ! -f "$WINEPREFIX/.kq-ready" ] || ! server_runs; then
        start
    fi
    exec "$wine" "$@"
    ;;
*)
    usage
    ;;
esac
