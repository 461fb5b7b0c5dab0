#!/usr/bin/env bash
# Compares the exported symbols of the library with the expected list.
# usage: check_exports.sh elf|pe TOOL LIBRARY EXPECTED_LIST
set -euo pipefail
kind=$1 tool=$2 library=$3 expected=$4
case "$kind" in
  elf) actual=$("$tool" -D --defined-only "$library" | awk '{print $NF}' | grep -v '^$' | sort -u) ;;
  pe)
    actual=$("$tool" -p "$library" | awk '
      /\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
      table && /^[[:space:]]*$/ { table = 0 }
      table { print $NF }' | sort -u) ;;
  *) echo "unknown kind $kind"; exit 2 ;;
esac
wanted=$(grep -v '^#' "$expected" | grep -v '^$' | sort -u)
if [ "$actual" != "$wanted" ]; then
  echo "exported symbols differ from $expected:"
  diff <(echo "$wanted") <(echo "$actual") || true
  exit 1
fi
echo "exports match: $(echo "$actual" | wc -l) symbols"
