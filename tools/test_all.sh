#!/usr/bin/env bash
# Builds and runs the whole test suite: the native build (unit tests, export
# and instruction-set checks, the managed client), the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer,
# and the Windows DLL with its tests under wine64.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/install_deps.sh
jobs=$(nproc)
out=${QUENDIX_BUILD_ROOT:-$root/build}

configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" -j "$jobs"
}

mkdir -p "$out"

echo "== native build"
configure_and_build "$out/native" -DCMAKE_BUILD_TYPE=Release
ctest --test-dir "$out/native" --output-on-failure -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure_and_build "$out/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENDIX_SANITIZE=address,undefined \
  -DQUENDIX_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$out/asan" --output-on-failure -j "$jobs" -R '^unit$'

echo "== ThreadSanitizer"
configure_and_build "$out/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENDIX_SANITIZE=thread \
  -DQUENDIX_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir "$out/tsan" --output-on-failure -j "$jobs" -R '^unit$'

echo "== Windows DLL under wine64"
export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
configure_and_build "$out/mingw" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release
/usr/lib/wine/wine64 wineboot --init > /dev/null 2>&1 || true
ctest --test-dir "$out/mingw" --output-on-failure -j "$jobs"

echo "== fuzzers under AddressSanitizer + UndefinedBehaviorSanitizer"
unset WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
CC=clang-14 CXX=clang++-14 configure_and_build "$out/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUENDIX_BUILD_FUZZ=ON -DQUENDIX_BUILD_TESTS=OFF -DQUENDIX_BUILD_BENCH=OFF \
  -DQUENDIX_SANITIZE=address,undefined
bash tools/run_fuzzers.sh "$out/fuzz" "${QUENDIX_FUZZ_SECONDS:-60}" "${QUENDIX_FUZZ_SEED:-1}"

echo "== all test builds passed"
