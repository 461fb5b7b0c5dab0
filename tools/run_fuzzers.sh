#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time, all at once,
# each on its own corpus folder (seeded from fuzz/seeds/<target>/ when that
# exists). A crash, a sanitizer report or a leak fails the run.
# usage: run_fuzzers.sh BUILD_DIR [SECONDS [SEED]]
# A fixed SEED makes a run repeat the same mutations (the test suite uses 1).
# SEED "random" draws a fresh one and prints it, so that the run explores
# anew and can still be repeated; without a SEED libFuzzer picks its own.
# The run fails when it finds no fuzz target or a target runs no input.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-60}
seed=${3:-}
if [ "$seed" = random ]; then
  seed=$(( $(od -An -N4 -tu4 /dev/urandom) % 2147483647 + 1 ))
fi
seed_option=()
if [ -n "$seed" ]; then
  seed_option=(-seed="$seed")
  echo "fuzzing ${seconds}s from seed $seed"
fi
status=0
pids=()
names=()
for fuzzer in "$build"/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$root/fuzz/seeds/$name" ] && seeds=("$root/fuzz/seeds/$name")
  [ -d "$build/seeds/$name" ] && seeds+=("$build/seeds/$name")
  (cd "$build" && "$fuzzer" "${seed_option[@]}" -max_total_time="$seconds" -print_final_stats=1 -timeout=25 \
      -rss_limit_mb=4096 "$corpus" "${seeds[@]}" > "$build/$name.log" 2>&1) &
  pids+=($!)
  names+=("$name")
done
if [ ${#pids[@]} -eq 0 ]; then
  echo "no fuzz target found in $build/fuzz"
  exit 1
fi
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -E '^stat::number_of_executed_units' "$build/$name.log" | awk '{print $2}')
    rate=$(grep -E '^stat::average_exec_per_sec' "$build/$name.log" | awk '{print $2}')
    if [ "${runs:-0}" -gt 0 ]; then
      echo "$name: $runs runs, ${rate:-?} exec/s in ${seconds}s"
    else
      echo "$name ran no input:"
      tail -20 "$build/$name.log"
      status=1
    fi
  else
    echo "$name FAILED:"
    tail -60 "$build/$name.log"
    status=1
  fi
done
exit $status
