#!/usr/bin/env bash
# The DLL may import only from system DLLs, never from the compiler runtime.
set -euo pipefail
tool=$1 dll=$2
deps=$("$tool" -p "$dll" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
bad=$(echo "$deps" | grep -E 'libstdc|libgcc|libwinpthread|mingw' || true)
echo "imports: $(echo $deps)"
if [ -n "$bad" ]; then
  echo "the DLL needs a compiler runtime DLL: $bad"
  exit 1
fi
