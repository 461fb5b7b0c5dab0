#!/usr/bin/env bash
# Windows x64 gives no 32-byte stack alignment, and GCC still spills ymm
# registers to the stack with aligned moves, which fault at run time on an
# odd frame. Fails when the library holds such a move.
# usage: check_no_aligned_ymm_spills.sh OBJDUMP LIBRARY...
set -euo pipefail
objdump=$1
shift
disassembly=$("$objdump" -d --no-show-raw-insn "$@")
# The check proves that it sees the code: the AVX2 kernels must show ymm
# instructions.
ymm=$(grep -c '%ymm' <<< "$disassembly" || true)
if [ "$ymm" = "0" ]; then
  echo "the disassembly shows no ymm instruction: the check does not see the code"
  exit 1
fi
hits=$(grep -E \
  'vmov(aps|apd|dqa|dqa32|dqa64)[[:space:]]+(%ymm[0-9]+,.*\(%r(sp|bp)\)|.*\(%r(sp|bp)\),%ymm[0-9]+)' \
  <<< "$disassembly" || true)
if [ -n "$hits" ]; then
  echo "aligned ymm moves to or from the stack:"
  echo "$hits" | head -20
  exit 1
fi
echo "no aligned ymm stack moves among $ymm ymm instructions"
