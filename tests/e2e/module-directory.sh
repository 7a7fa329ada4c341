#!/usr/bin/env bash
# The library finds its own folder however it was loaded: it starts the kernel client from
# there and writes its logs there, never into the host's folder or its current directory.
#   module-directory.sh <folder of the built library and client> <the kq_dlopen_host program>
# Every case runs a real host process against a fresh copy of the library (with its SONAME
# links) and the kernel client in <case>/lib; the host itself lies in <case>/bin.
set -uo pipefail
bin=$1
host=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/kq_moddir.XXXXXX")
export XDG_RUNTIME_DIR=$work/windows
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
trap 'rm -rf "$work"' EXIT
real=$(readlink -f "$bin/libKQWebKernelServer.so")
passed=0
failed=0

# case name | current directory (under the case) | LD_LIBRARY_PATH | name given to dlopen |
# folder to change into after the load
cases=(
    "absolute path|.||@/lib/libKQWebKernelServer.so|"
    "relative path|.||lib/libKQWebKernelServer.so|"
    "relative path with dot segments|bin||../bin/../lib/./libKQWebKernelServer.so|"
    "bare name through a relative LD_LIBRARY_PATH|.|lib|libKQWebKernelServer.so.1|"
    "bare name through the run path|.||libKQWebKernelServer.so.1|"
    "symbolic link in another folder|elsewhere||@/elsewhere/link/libKQ.so|"
    "current directory changed after the load|.||lib/libKQWebKernelServer.so|other"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name cwd ldpath library after <<<"$row"
    dir=$work/case$((passed + failed))
    mkdir -p "$dir/lib" "$dir/bin" "$dir/other" "$dir/elsewhere/link"
    cp "$real" "$dir/lib/libKQWebKernelServer.so.1.0.0"
    ln -s libKQWebKernelServer.so.1.0.0 "$dir/lib/libKQWebKernelServer.so.1"
    ln -s libKQWebKernelServer.so.1 "$dir/lib/libKQWebKernelServer.so"
    cp "$bin/KQWebKernelClient.exe" "$dir/lib/"
    ln -s ../../lib/libKQWebKernelServer.so "$dir/elsewhere/link/libKQ.so"
    cp "$host" "$dir/bin/"
    library=${library/#@/$dir}
    out=$(cd "$dir/$cwd" && LD_LIBRARY_PATH=$ldpath "$dir/bin/$(basename "$host")" "$library" \
        ${after:+"$dir/$after"} 2>&1)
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
    if [ -z "$problem" ]; then
        passed=$((passed + 1))
        echo "ok   $name"
    else
        failed=$((failed + 1))
        echo "FAIL $name: $problem"
    fi
done
echo "module directory: $passed passed, $failed failed"
[ $failed = 0 ]
