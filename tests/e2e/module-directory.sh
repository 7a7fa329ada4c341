#!/usr/bin/env bash
# The library finds its own folder however it was loaded: it starts the kernel client from
# there and writes its logs there, never into the host's folder or its current directory.
#   module-directory.sh <folder of the built library and client> <kq_dlopen_host> <kq_linked_host>
# Every case runs a real host process against a fresh copy of the library (with its SONAME
# links) and the kernel client in <case>/lib; the host itself lies in <case>/bin.
set -uo pipefail
bin=$1
dlopen_host=$2
linked_host=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/kq_moddir.XXXXXX")
export XDG_RUNTIME_DIR=$work/windows
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
source "$(dirname "$0")/../support/reap-clients.sh"
source "$(dirname "$0")/../support/check-results.sh"
trap 'reap_clients "$XDG_RUNTIME_DIR"; rm -rf "$work"' EXIT
real=$(readlink -f "$bin/libKQWebKernelServer.so")

# case name | host | current directory (under the case) | LD_LIBRARY_PATH | name given to
# dlopen (@ is the case's folder) | folder to change into after the load
cases=(
    "absolute path|dlopen|.||@/lib/libKQWebKernelServer.so|"
    "relative path|dlopen|.||lib/libKQWebKernelServer.so|"
    "relative path with dot segments|dlopen|bin||../bin/../lib/./libKQWebKernelServer.so|"
    "bare name through a relative LD_LIBRARY_PATH|dlopen|.|lib|libKQWebKernelServer.so.1|"
    "linked, found through a relative LD_LIBRARY_PATH|linked|other|../lib||"
    "linked, found through the run path|linked|.||-|"
    "symbolic link in another folder|dlopen|elsewhere||@/elsewhere/link/libKQ.so|"
    "current directory changed after the load|dlopen|.||lib/libKQWebKernelServer.so|other"
)
# Without /proc the library falls back on the dynamic loader's record. The cases run a
# second time with /proc hidden in a mount namespace of their own, where the system allows
# one (root, unshare) and the hosts carry no sanitizer runtime (which needs /proc itself).
passes=("")
if ! readelf -d "$dlopen_host" "$linked_host" 2>/dev/null | grep -qE 'lib(a|t|ub)san' &&
    unshare -m --propagation private sh -c 'mount -t tmpfs none /proc' 2>/dev/null; then
    passes+=("without /proc")
else
    echo "skip the cases without /proc: no mount namespace here, or a sanitized host"
fi
hide_proc='mount -t tmpfs none /proc && exec "$0" "$@"'
for pass in "${passes[@]}"; do
for row in "${cases[@]}"; do
    IFS='|' read -r name kind cwd ldpath library after <<<"$row"
    # The dynamic loader itself reads /proc to expand a run path's $ORIGIN.
    if [ -n "$pass" ] && [ "$kind" = linked ] && [ -z "$ldpath" ]; then continue; fi
    name="$name${pass:+ ($pass)}"
    runner=()
    if [ -n "$pass" ]; then runner=(unshare -m --propagation private sh -c "$hide_proc"); fi
    host=$dlopen_host
    if [ "$kind" = linked ]; then host=$linked_host; fi
    dir=$work/case$((passed + failed))
    mkdir -p "$dir/lib" "$dir/bin" "$dir/other" "$dir/elsewhere/link"
    cp "$real" "$dir/lib/libKQWebKernelServer.so.1.0.0"
    ln -s libKQWebKernelServer.so.1.0.0 "$dir/lib/libKQWebKernelServer.so.1"
    ln -s libKQWebKernelServer.so.1 "$dir/lib/libKQWebKernelServer.so"
    cp "$bin/KQWebKernelClient.exe" "$dir/lib/"
    ln -s ../../lib/libKQWebKernelServer.so "$dir/elsewhere/link/libKQ.so"
    cp "$host" "$dir/bin/"
    library=${library/#@/$dir}
    out=$(cd "$dir/$cwd" && LD_LIBRARY_PATH=$ldpath "${runner[@]}" "$dir/bin/$(basename "$host")" \
        "${library:--}" ${after:+"$dir/$after"} 2>&1)
    rc=$?
    problem=""
    if [ $rc != 0 ] || ! grep -qE '^body [1-9]' <<<"$out"; then
        problem="no box (exit $rc): $out"
    elif [ ! -s "$dir/lib/logs/L-KQWebKernelServer.log" ]; then
        problem="no library log in lib/logs"
    else
        for stray in "$dir/logs" "$dir/bin/logs" "$dir/other/logs" "$dir/elsewhere/logs" \
            "$dir/elsewhere/link/logs"; do
            if [ -e "$stray" ]; then problem="a log folder outside the library's: $stray"; fi
        done
    fi
    result "$name" "$problem"
done
done
results_summary "module directory"
