#!/usr/bin/env bash
# Compiles the managed client with mcs and runs it with mono against the
# native library in LIBDIR.
# usage: run_client.sh MCS MONO LIBDIR OUTDIR
set -euo pipefail
mcs=$1 mono=$2 libdir=$3 outdir=$4
for tool in "$mcs" "$mono"; do
  if [ ! -x "$tool" ]; then
    echo "the managed client needs mcs and mono (install mono-mcs and mono-runtime): '$tool' is missing"
    exit 1
  fi
done
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$outdir"
"$mcs" -nologo -warnaserror -unsafe -out:"$outdir/QuendixClient.exe" "$here"/*.cs
LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$mono" --debug "$outdir/QuendixClient.exe"
