#!/usr/bin/env bash
# Fails when code that may run on a processor without AVX2 contains an
# instruction on a ymm register. Arguments: archives or shared objects.
# - In an archive, a member that is not an AVX2 kernel (a file named
#   *_avx2.cpp) must hold no ymm instruction at all. An AVX2 kernel's member
#   may use ymm only in functions whose name contains "Avx2"/"avx2" (its own
#   class or namespace): a ymm instruction in any other function (an inline
#   function of a shared header, say) could be picked by the linker for plain
#   code.
# - In a linked library, only functions named after an AVX2 kernel may use ymm.
# The check proves that it sees instructions: an archive with AVX2 kernels
# must show ymm instructions inside them.
set -euo pipefail
command -v objdump > /dev/null || { echo "objdump not found"; exit 1; }
status=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Prints the number of ymm instructions outside functions named Avx2/avx2.
ymm_outside_avx2_functions() {
  objdump -d --no-show-raw-insn -C "$1" | awk '
    /^[0-9a-f]+ <.*>:$/ { avx2 = ($0 ~ /[Aa]vx2/) }
    /%ymm/ && !avx2 { n++ }
    END { print n + 0 }'
}

for file in "$@"; do
  case "$file" in
    *.a)
      members=0
      kernel_ymm=0
      while read -r member; do
        members=$((members + 1))
        object="$scratch/member.o"
        ar p "$file" "$member" > "$object"
        disassembly=$(objdump -d --no-show-raw-insn "$object")
        all=$(grep -c '%ymm' <<< "$disassembly" || true)
        case "$member" in
          *_avx2.cpp.o | *_avx2.cpp.obj)
            kernel_ymm=$((kernel_ymm + all))
            hits=$(ymm_outside_avx2_functions "$object")
            if [ "$hits" != "0" ]; then
              echo "$file($member): $hits ymm instructions outside functions named Avx2"
              status=1
            fi ;;
          *)
            if [ "$all" != "0" ]; then
              echo "$file($member): $all instructions on ymm registers"
              status=1
            fi ;;
        esac
      done < <(ar t "$file")
      if [ "$members" = "0" ]; then
        echo "$file: no members inspected"
        status=1
      fi
      if ar t "$file" | grep -q '_avx2\.cpp\.o'; then
        if [ "$kernel_ymm" = "0" ]; then
          echo "$file: the AVX2 kernels show no ymm instruction: the disassembly is not seen"
          status=1
        fi
      fi ;;
    *)
      hits=$(ymm_outside_avx2_functions "$file")
      if [ "$hits" != "0" ]; then
        echo "$file: $hits ymm instructions outside AVX2 functions"
        status=1
      fi ;;
  esac
done
[ $status -eq 0 ] && echo "no ymm instructions outside the AVX2 kernels"
exit $status
