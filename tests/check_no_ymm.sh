#!/usr/bin/env bash
# Fails when an object that is not an AVX2 kernel (a file named *_avx2.cpp)
# contains an instruction on a ymm register: such code could run on a
# processor without AVX2. Arguments: archives or shared objects to inspect.
set -euo pipefail
status=0
for file in "$@"; do
  case "$file" in
    *.a)
      # Archive members are checked one by one, by their own name.
      while read -r member; do
        case "$member" in *_avx2.cpp.o) continue ;; esac
        hits=$(ar p "$file" "$member" > /tmp/ymm_check_$$.o && objdump -d /tmp/ymm_check_$$.o | grep -c '%ymm' || true)
        if [ "$hits" != "0" ]; then
          echo "$file($member): $hits instructions on ymm registers"
          status=1
        fi
      done < <(ar t "$file")
      rm -f /tmp/ymm_check_$$.o ;;
    *)
      # A linked library holds the kernels too: only count functions that
      # do not belong to an AVX2 kernel's namespace or class.
      hits=$(objdump -d --no-show-raw-insn -C "$file" | awk '
        /^[0-9a-f]+ <.*>:$/ { avx2 = ($0 ~ /[Aa]vx2/) }
        /%ymm/ && !avx2 { n++ }
        END { print n + 0 }')
      if [ "$hits" != "0" ]; then
        echo "$file: $hits ymm instructions outside AVX2 functions"
        status=1
      fi ;;
  esac
done
[ $status -eq 0 ] && echo "no ymm instructions outside the AVX2 kernels"
exit $status
