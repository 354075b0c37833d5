#!/usr/bin/env bash
# Installs what building and testing gridsift needs and this machine lacks:
# cmake, g++, Ninja, GoogleTest, pkg-config and the compression libraries
# (zlib, libzstd, liblzma, libbz2), from Debian's packages. Does nothing when all are
# present; needs root (or sudo) only when something is missing.
set -euo pipefail

missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v make >/dev/null 2>&1 || missing+=(make)
command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
command -v pkg-config >/dev/null 2>&1 || missing+=(pkg-config)
for extra in libgtest-dev zlib1g-dev libzstd-dev liblzma-dev libbz2-dev "$@"; do
  dpkg-query -W -f='${Status}' "$extra" 2>/dev/null | grep -q "ok installed" || missing+=("$extra")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "missing ${missing[*]}, and installing needs root or sudo" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
