#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and tests
#   1. the normal build (unit, end-to-end), clang-tidy over the library's code, the README's
#      examples run as written, the install with its consumers and the Debian package, the
#      C# sample, the Python package kqweb against it and the web host (API tests and a
#      real-browser test),
#   2. the same under AddressSanitizer + UndefinedBehaviorSanitizer,
#   3. the same under ThreadSanitizer,
#   4. short libFuzzer runs of every decoder (clang),
#   5. the Windows cross build with mingw-w64, its unit and end-to-end tests run under Wine,
#      a command-line session against the Windows library (scripts/wine-smoke.sh), and
#      its install.
# Build trees go under build/ in the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# KQ_JOBS caps the build and test parallelism on a machine shared with other work.
jobs=${KQ_JOBS:-$(nproc)}
total_passed=0
total_failed=0

configure_and_build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

run_ctest() {
    local dir=$1
    shift
    local log="$dir/ctest-summary.txt"
    set +e
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" | tee "$log"
    local rc=${PIPESTATUS[0]}
    set -e
    local line
    line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
    if [ -n "$line" ]; then
        local failed all
        failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
        all=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
        total_failed=$((total_failed + failed))
        total_passed=$((total_passed + all - failed))
    fi
    if [ "$rc" != 0 ]; then
        echo "test: ctest failed in $dir"
        echo "tests: $total_passed passed, $((total_failed > 0 ? total_failed : 1)) failed"
        exit 1
    fi
}

# Runs the Python unittest tests under a folder and counts them into the totals.
run_unittest() {
    local python=$1 dir=$2 log=$3
    set +e
    KQWEB_LIBRARY="$PWD/build/release/bin/libKQWebKernelServer.so" \
        "$python" -m unittest discover -s "$dir" -t "$dir" -v 2>&1 | tee "$log"
    local rc=${PIPESTATUS[0]}
    set -e
    local ran failed
    ran=$(sed -nE 's/^Ran ([0-9]+) tests? in .*/\1/p' "$log" | tail -1)
    ran=${ran:-0}
    failed=$(grep -cE '^(FAIL|ERROR): ' "$log" || true)
    total_passed=$((total_passed + ran - failed))
    total_failed=$((total_failed + failed))
    if [ "$rc" != 0 ]; then
        echo "test: Python tests failed in $dir"
        echo "tests: $total_passed passed, $((total_failed > 0 ? total_failed : 1)) failed"
        exit 1
    fi
}

# Runs a test script that ends with the line "<what>: N passed, N failed" and counts
# those into the totals.
run_counted() {
    local name=$1
    shift
    local log rc line
    set +e
    log=$("$@" 2>&1)
    rc=$?
    set -e
    echo "$log"
    line=$(tail -1 <<<"$log")
    if [[ $line =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
        total_passed=$((total_passed + BASH_REMATCH[1]))
        total_failed=$((total_failed + BASH_REMATCH[2]))
    fi
    if [ "$rc" != 0 ]; then
        echo "test: $name failed"
        echo "tests: $total_passed passed, $((total_failed > 0 ? total_failed : 1)) failed"
        exit 1
    fi
}

# The web page in a real browser: one test program, counted as one test.
run_browser_test() {
    set +e
    KQWEB_LIBRARY="$PWD/build/release/bin/libKQWebKernelServer.so" KQWEB_PYTHON=build/venv/bin/python \
        timeout 600 node web/tests/browser-test.mjs build/web-browser 2>&1 | tee build/web-browser.txt
    local rc=${PIPESTATUS[0]}
    set -e
    if [ "$rc" != 0 ]; then
        total_failed=$((total_failed + 1))
        echo "test: the browser test failed"
        echo "tests: $total_passed passed, $total_failed failed"
        exit 1
    fi
    total_passed=$((total_passed + 1))
}

echo "== normal build"
configure_and_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_ctest build/release

# clang-tidy over the library's code with the normal build's compile database; the checks
# and the reason for each one turned off are in .clang-tidy. One case a source file.
echo "== clang-tidy (the library's code)"
run_counted "clang-tidy" bash scripts/tidy.sh build/release

echo "== README examples (C and Python, as written, against build/release)"
run_counted "the README examples" bash tests/readme-examples.sh

echo "== Install, consumers of the installed library, Debian package"
run_counted "the install" bash tests/install-test.sh build/release

echo "== C# sample (Mono) against build/release"
run_counted "the C# sample" bash tests/csharp-sample.sh

# The Python package: installed with pip into a virtual environment of Debian's python3
# (which also sees Debian's FastAPI and uvicorn), then its tests against the library just
# built and the real kernel client.
echo "== Python package (kqweb)"
bash scripts/venv.sh
run_unittest build/venv/bin/python python/tests build/python-tests.txt

# The web host (web/): its API against the real host process, library and kernel client,
# then the page in a real browser (Debian's chromium, headless, driven by puppeteer-core).
echo "== Web host"
run_unittest build/venv/bin/python web/tests build/web-tests.txt
run_browser_test

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug -DKQ_SANITIZE=address -DKQ_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest build/asan

echo "== ThreadSanitizer"
configure_and_build build/tsan -DCMAKE_BUILD_TYPE=Debug -DKQ_SANITIZE=thread -DKQ_BUILD_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest build/tsan

echo "== libFuzzer"
configure_and_build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_BUILD_FUZZ=ON \
    -DKQ_BUILD_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
run_ctest build/fuzz

echo "== Windows cross build (mingw-w64), its tests under Wine"
configure_and_build build/mingw -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The same unit and end-to-end tests as on Linux, the export check among them, then the
# command-line host's session. Wine's server and services run from before CTest to the end
# of the stage, with their output elsewhere.
wine_prefix=build/mingw/wine-prefix
bash scripts/wine.sh start "$wine_prefix"
trap 'bash scripts/wine.sh stop "$wine_prefix"' EXIT
# All Windows processes of the prefix are served by one single-threaded Wine server, so more
# than a few tests at once only queue behind it: a client that takes over a second to open
# its window is then taken for one that failed to start. Wine itself now and then fails to
# start a test program at all (it ends at once, with no output); a test that fails is run
# once more, and its first failure stays in the output above its second run.
wine_jobs=$((jobs < 4 ? jobs : 4))
run_ctest build/mingw -j "$wine_jobs" --repeat until-pass:2
# No test leaves a Windows process behind: after CTest only Wine's own processes run.
listing=$(bash scripts/wine.sh run "$wine_prefix" build/mingw/bin/kq_process_list.exe | tr -d '\r')
wine_own='(services|winedevice|plugplay|svchost|start|notepad|explorer|rpcss|conhost|kq_process_list)\.exe'
left=$(grep -v -x -E "$wine_own" <<<"$listing" || true)
if ! grep -q -x 'kq_process_list.exe' <<<"$listing" || [ -n "$left" ]; then
    echo "test: Windows processes left behind by the tests (or none listed):" $left
    echo "tests: $total_passed passed, $((total_failed + 1)) failed"
    exit 1
fi
total_passed=$((total_passed + 1))
if bash scripts/wine-smoke.sh build/mingw; then
    total_passed=$((total_passed + 1))
else
    echo "test: the Windows session under Wine failed"
    echo "tests: $total_passed passed, $((total_failed + 1)) failed"
    exit 1
fi
bash scripts/wine.sh stop "$wine_prefix"
trap - EXIT
run_counted "the Windows install" bash tests/install-test.sh --windows build/mingw

echo "tests: $total_passed passed, $total_failed failed"
