#!/usr/bin/env bash
# Cross-builds gridsift and its tests as 64-bit Windows programs with
# MinGW-w64, runs every test under Wine, then packs the zip and runs the
# packed gridsift.exe on the example grid; the zip holds one folder with the
# exe, the documents and the manual page as HTML, and the exe needs no DLL
# beyond the system's. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh g++-mingw-w64-x86-64-posix wine wine64 unzip mandoc

export WINEPREFIX="${WINEPREFIX:-$PWD/build/wine}"
# Wine makes the prefix but not the folders above it (a fresh clone has no build/).
mkdir -p "$(dirname "$WINEPREFIX")"
export WINEDEBUG=-all
# Make the prefix once, before tests start Wine in parallel (a fresh prefix
# races), and keep one Wine server for the whole run: each start then costs
# a fraction of a second instead of seconds.
wineserver -k >/dev/null 2>&1 || true
wineboot --init >/dev/null 2>&1
wineserver -w  # until the server that made the prefix has gone
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Start Wine's own background services now, with nothing to inherit: started
# by the first test program instead, they would hold its output pipe open.
wine cmd /c exit >/dev/null 2>&1 </dev/null

cmake --workflow --preset windows
cpack --preset windows

package="$(ls build/windows/packages/gridsift-*-win64.zip)"
top="$(basename "$package" .zip)"
unpacked="build/windows/unpacked"
rm -rf "$unpacked" && mkdir -p "$unpacked"
unzip -q "$package" -d "$unpacked"
if [ "$(unzip -Z1 "$package" | cut -d/ -f1 | sort -u)" != "$top" ]; then
  echo "$package does not unpack into $top/ alone" >&2
  exit 1
fi
for file in gridsift.exe README.md LICENSE CHANGELOG.md gridsift.1.html; do
  if [ ! -f "$unpacked/$top/$file" ]; then
    echo "$package lacks $top/$file" >&2
    exit 1
  fi
done
# The exe runs from the zip alone: every DLL it imports is one Windows has.
for dll in $(x86_64-w64-mingw32-objdump -p "$unpacked/$top/gridsift.exe" | sed -n 's/^\tDLL Name: //p'); do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | shell32.dll | user32.dll | advapi32.dll | ntdll.dll) ;;
    *)
      echo "the packed gridsift.exe needs $dll, which Windows does not have" >&2
      exit 1
      ;;
  esac
done
wine "$unpacked/$top/gridsift.exe" examples/grid_7x7.gcp 2 "$unpacked/thin.gcp"
if [ "$(grep -c $'\r$' "$unpacked/thin.gcp")" != 16 ] || [ "$(wc -l <"$unpacked/thin.gcp")" != 16 ]; then
  echo "the packed gridsift.exe did not write 16 CR LF lines" >&2
  exit 1
fi
echo "$package: gridsift.exe thins the example grid into 16 CR LF lines"
