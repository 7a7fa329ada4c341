#!/usr/bin/env bash
# The install as a user of the library meets it, from a build tree (default build/release):
# cmake --install into a temporary prefix, a consumer built against it once through
# find_package and once through pkg-config and run, the installed kqweb, and the Debian
# package built by CPack with its file list and dependencies. With --windows <tree>, the
# install of the Windows cross build instead.
# Prints "install: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
work=$(mktemp -d "${TMPDIR:-/tmp}/kq_install.XXXXXX")
export XDG_RUNTIME_DIR=$work/windows
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
source tests/support/reap-clients.sh
trap 'reap_clients "$XDG_RUNTIME_DIR"; rm -rf "$work"' EXIT
prefix=$work/prefix
source tests/support/check-results.sh

makes_box() { # program → problem text, empty when it printed a body and exited 0
    local out rc
    out=$("$@" 2>&1)
    rc=$?
    if [ $rc != 0 ] || ! grep -qE '^body [1-9]' <<<"$out"; then
        echo "exit $rc: $out"
    fi
}

# --- the Windows build's install: tests/install-test.sh --windows <mingw build tree>
if [ "$build" = --windows ]; then
    mingw=${2:-build/mingw}
    problem=""
    if ! cmake --install "$mingw" --prefix "$prefix" >"$work/install.txt" 2>&1; then
        problem=$(tail -5 "$work/install.txt")
    fi
    for path in bin/KQWebKernelServer.dll bin/libKQWebKernelServer.dll.a \
        bin/KQWebKernelClient.exe bin/kqweb.exe include/KQWebKernelServer/KQWebKernelServer.h \
        lib/cmake/KQWebKernelServer/KQWebKernelServerConfig.cmake lib/pkgconfig/KQWebKernelServer.pc; do
        [ -f "$prefix/$path" ] || problem="$problem missing $path;"
    done
    result "Windows install: the DLL, its import library and the client side by side in bin/" "$problem"
    echo "install: $passed passed, $failed failed"
    [ $failed = 0 ]
    exit
fi

# --- cmake --install
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.txt" 2>&1; then
    result "cmake --install" "$(tail -5 "$work/install.txt")"
else
    problem=""
    for path in lib/kqweb/libKQWebKernelServer.so.1.0.0 lib/kqweb/KQWebKernelClient.exe \
        include/KQWebKernelServer/KQWebKernelServer.h include/KQWebKernelServer/KQExport.h \
        include/KQWebKernelServer/classes/KQData.h \
        lib/cmake/KQWebKernelServer/KQWebKernelServerConfig.cmake \
        lib/cmake/KQWebKernelServer/KQWebKernelServerConfigVersion.cmake \
        lib/pkgconfig/KQWebKernelServer.pc bin/kqweb share/doc/KQWebKernelServer/README.md \
        share/doc/KQWebKernelServer/LICENSE share/doc/KQWebKernelServer/CHANGELOG.md \
        share/doc/KQWebKernelServer/docs/window-layer.md; do
        [ -f "$prefix/$path" ] || problem="$problem missing $path;"
    done
    # name -> where the link must lead
    for link in "lib/kqweb/libKQWebKernelServer.so.1:libKQWebKernelServer.so.1.0.0" \
        "lib/kqweb/libKQWebKernelServer.so:libKQWebKernelServer.so.1" \
        "lib/libKQWebKernelServer.so.1:kqweb/libKQWebKernelServer.so.1" \
        "lib/libKQWebKernelServer.so:kqweb/libKQWebKernelServer.so"; do
        [ "$(readlink "$prefix/${link%%:*}")" = "${link#*:}" ] ||
            problem="$problem ${link%%:*} does not lead to ${link#*:};"
    done
    [ -x "$prefix/lib/kqweb/KQWebKernelClient.exe" ] || problem="$problem the client is not executable;"
    soname=$(readelf -d "$prefix/lib/kqweb/libKQWebKernelServer.so.1.0.0" | grep -o 'SONAME.*')
    [[ $soname == *"[libKQWebKernelServer.so.1]"* ]] || problem="$problem soname: $soname;"
    result "cmake --install: library with its SONAME links, client beside it, headers, package files, docs" "$problem"
fi

# --- a consumer through find_package
if cmake -S tests/install -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    >"$work/consumer.txt" 2>&1 && cmake --build "$work/consumer" >>"$work/consumer.txt" 2>&1; then
    problem=$(makes_box "$work/consumer/box")
    if [ -z "$problem" ] && ! grep -q "Kernel client of the package: $prefix/lib/kqweb/KQWebKernelClient.exe" "$work/consumer.txt"; then
        problem="the package does not name the installed client"
    fi
    result "consumer through find_package(KQWebKernelServer CONFIG) makes a box" "$problem"
else
    result "consumer through find_package(KQWebKernelServer CONFIG) builds" "$(tail -5 "$work/consumer.txt")"
fi

# --- a consumer through pkg-config
flags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs KQWebKernelServer 2>&1)
if cc examples/c/box.c $flags -o "$work/box-pc" >"$work/pc.txt" 2>&1; then
    result "consumer through pkg-config makes a box" "$(makes_box "$work/box-pc")"
else
    result "consumer through pkg-config builds" "$flags: $(tail -5 "$work/pc.txt")"
fi

# --- the installed C++ classes: each header of classes/ compiles on its own with the
# installed include folder and nothing else, so none of them leans on the library's
# sources.
problem=""
headers=("$prefix"/include/KQWebKernelServer/classes/*.h)
[ -f "${headers[0]}" ] || problem="no headers in include/KQWebKernelServer/classes;"
for header in "${headers[@]}"; do
    [ -f "$header" ] || continue
    name=${header#"$prefix/include/"}
    if ! echo "#include \"$name\"" | c++ -std=c++20 -fsyntax-only -x c++ -I "$prefix/include" - \
        >"$work/header.txt" 2>&1; then
        problem="$problem $name: $(head -3 "$work/header.txt");"
    fi
done
result "each installed C++ class header compiles on its own" "$problem"

# Both consumers' library wrote its log beside itself, in the installed folder.
[ -s "$prefix/lib/kqweb/logs/L-KQWebKernelServer.log" ]
result "the installed library logs into lib/kqweb/logs" "$([ $? = 0 ] || echo "no log")"

# --- the installed host tool
out=$("$prefix/bin/kqweb" call --json CreateSolidSphere 0,0,0 5 2>&1)
[[ $out == *'"result": '[1-9]* ]]
result "installed kqweb makes a call" "$([ $? = 0 ] || echo "$out")"

# --- the installed Python package, finding the library through the loader's search
out=$(cd "$work" && PYTHONPATH=$prefix/lib/python3/dist-packages LD_LIBRARY_PATH=$prefix/lib \
    python3 -c 'import kqweb
with kqweb.Modeler(5) as m:
    print("body", m.CreateSolidBox((0, 0, 0), (10, 0, 0), (0, 20, 0), (0, 0, 30)))' 2>&1)
[[ $out =~ ^body\ [1-9] ]]
result "installed Python package kqweb makes a box" "$([ $? = 0 ] || echo "$out")"

# --- the Debian package
if (cd "$build" && cpack -G DEB -B "$work/deb") >"$work/cpack.txt" 2>&1; then
    deb=$(ls "$work"/deb/*.deb 2>/dev/null | head -1)
    listing=$(dpkg-deb -c "$deb" | awk '{print $6 ($7 == "->" ? " -> " $8 : "")}')
    problem=""
    for entry in ./usr/lib/kqweb/libKQWebKernelServer.so.1.0.0 ./usr/lib/kqweb/KQWebKernelClient.exe \
        "./usr/lib/kqweb/libKQWebKernelServer.so.1 -> libKQWebKernelServer.so.1.0.0" \
        "./usr/lib/libKQWebKernelServer.so.1 -> kqweb/libKQWebKernelServer.so.1" \
        "./usr/lib/kqweb/logs -> /var/log/kqweb" ./var/log/kqweb/ \
        ./usr/bin/kqweb ./usr/include/KQWebKernelServer/KQWebKernelServer.h \
        ./usr/lib/cmake/KQWebKernelServer/KQWebKernelServerConfig.cmake \
        ./usr/lib/pkgconfig/KQWebKernelServer.pc ./usr/share/doc/KQWebKernelServer/LICENSE \
        ./usr/lib/python3/dist-packages/kqweb/__init__.py; do
        grep -qxF -- "$entry" <<<"$listing" || problem="$problem missing $entry;"
    done
    depends=$(dpkg-deb -f "$deb" Depends)
    for needed in libc6 libstdc++6; do
        [[ $depends == *"$needed"* ]] || problem="$problem Depends lacks $needed ($depends);"
    done
    result "cpack -G DEB: $(basename "$deb") with its files and Depends: $depends" "$problem"
else
    result "cpack -G DEB" "$(tail -5 "$work/cpack.txt")"
fi

results_summary "install"
