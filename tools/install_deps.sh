#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, as root. Idempotent:
# packages already present are not fetched again.
set -euo pipefail
packages=(
  cmake ninja-build g++ make binutils
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  mingw-w64 g++-mingw-w64-x86-64-posix wine64
  mono-mcs mono-runtime
  clang-14 libclang-rt-14-dev
  libyuv-dev libjpeg62-turbo-dev libturbojpeg0-dev
)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
