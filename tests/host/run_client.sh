#!/usr/bin/env bash
# Compiles the managed client with mcs and runs it with mono against the
# native library in LIBDIR.
# usage: run_client.sh MCS MONO LIBDIR OUTDIR
set -euo pipefail
mcs=$1 mono=$2 libdir=$3 outdir=$4
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$outdir"
"$mcs" -nologo -warnaserror -unsafe -out:"$outdir/QuendixClient.exe" "$here"/*.cs
LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$mono" --debug "$outdir/QuendixClient.exe"
