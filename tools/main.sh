#!/usr/bin/env bash
# The library's main job: builds the native shared library (with the
# benchmarks) and the Windows DLL in release mode, then runs the full-HD ICT
# and LBE decode benchmarks through the exported perform functions,
# single-threaded and with 2, 4 and 8 workers (ICT beside libjpeg-turbo
# decoding the same picture), and the pooled decodes against one thread in
# interleaved runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/install_deps.sh
out=${QUENDIX_BUILD_ROOT:-$root/build}
cmake -S . -B "$out/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDIX_BUILD_TESTS=OFF
cmake --build "$out/release" -j "$(nproc)"
cmake -S . -B "$out/release-windows" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDIX_BUILD_TESTS=OFF \
  -DQUENDIX_BUILD_BENCH=OFF -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
cmake --build "$out/release-windows" -j "$(nproc)"
ls -l "$out/release/csharp_binding/libquendix_csharp_x64.so" "$out/release-windows/csharp_binding/quendix_csharp_x64.dll"
"$out/release/bench/quendix_bench" --benchmark_filter='^(TurboJpegDecode|IctDecode|LbeDecode)1920x1088' \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
"$out/release/bench/quendix_bench" --benchmark_filter='^Pooled(Lbe|Ict)/' \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
