#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and tests
#   1. the normal build (unit, end-to-end),
#   2. the same under AddressSanitizer + UndefinedBehaviorSanitizer,
#   3. the same under ThreadSanitizer,
#   4. short libFuzzer runs of every decoder (clang),
#   5. the Windows cross build with mingw-w64, its unit and end-to-end tests run under Wine,
#      and a command-line session against the Windows library (scripts/wine-smoke.sh).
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

echo "== normal build"
configure_and_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_ctest build/release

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
run_ctest build/mingw
if bash scripts/wine-smoke.sh build/mingw; then
    total_passed=$((total_passed + 1))
else
    echo "test: the Windows session under Wine failed"
    echo "tests: $total_passed passed, $((total_failed + 1)) failed"
    exit 1
fi
bash scripts/wine.sh stop "$wine_prefix"
trap - EXIT

echo "tests: $total_passed passed, $total_failed failed"
