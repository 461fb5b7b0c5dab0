#!/usr/bin/env bash
# Builds and runs the whole test suite: the native build (unit tests, export
# and instruction-set checks, the managed client), the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer,
# the Windows DLL with its tests and a native client of it under wine64, and
# the fuzzers (a repeatable run from a fixed seed, then a short one from a
# fresh seed). QUENDIX_JOBS sets the parallelism (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/install_deps.sh
jobs=${QUENDIX_JOBS:-$(nproc)}
out=${QUENDIX_BUILD_ROOT:-$root/build}

configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" -j "$jobs"
}

# Runs the tests of a build folder (ctest arguments after it), then names
# every unit-test case that the run skipped.
run_tests() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" "$@"
  local skipped
  skipped=$(sed -n 's/^\[  SKIPPED \] \([A-Za-z_][^ ,]*\).*/\1/p' "$dir/Testing/Temporary/LastTest.log" | sort -u)
  if [ -n "$skipped" ]; then
    echo "cases not run in $(basename "$dir"):"
    echo "$skipped" | sed 's/^/  /'
  else
    echo "every unit-test case ran in $(basename "$dir")"
  fi
}

mkdir -p "$out"

echo "== native build"
configure_and_build "$out/native" -DCMAKE_BUILD_TYPE=Release
run_tests "$out/native"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure_and_build "$out/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENDIX_SANITIZE=address,undefined \
  -DQUENDIX_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests "$out/asan" -R '^unit$'

echo "== ThreadSanitizer"
configure_and_build "$out/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENDIX_SANITIZE=thread \
  -DQUENDIX_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1 run_tests "$out/tsan" -R '^unit$'

echo "== Windows DLL under wine64"
export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
configure_and_build "$out/mingw" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release
/usr/lib/wine/wine64 wineboot --init > /dev/null 2>&1 || true
run_tests "$out/mingw"

echo "== fuzzers under AddressSanitizer + UndefinedBehaviorSanitizer"
unset WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
CC=clang-14 CXX=clang++-14 configure_and_build "$out/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUENDIX_BUILD_FUZZ=ON -DQUENDIX_BUILD_TESTS=OFF -DQUENDIX_BUILD_BENCH=OFF \
  -DQUENDIX_SANITIZE=address,undefined
# First the repeatable run from a fixed seed, then a short one from a fresh
# seed (printed, so that a failure can be repeated) that explores further.
bash tools/run_fuzzers.sh "$out/fuzz" "${QUENDIX_FUZZ_SECONDS:-60}" "${QUENDIX_FUZZ_SEED:-1}"
bash tools/run_fuzzers.sh "$out/fuzz" "${QUENDIX_FUZZ_EXPLORE_SECONDS:-20}" random

echo "== all test builds passed"
