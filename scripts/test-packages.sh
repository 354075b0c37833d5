#!/usr/bin/env bash
# Builds the Linux packages (`cpack --preset release`) and checks them as a
# user would meet them: the tarball unpacks into one folder with the stripped
# binary and the documents; the Debian package passes lintian without an
# error, installs with dpkg into an empty root and its gridsift thins the
# example grid as the build does. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh dpkg-dev lintian file

# A build of its own: a Debian package needs the maintainer a distributor
# sets (GRIDSIFT_CONTACT), here one for the test. A package links the
# system's shared libraries, as Debian's policy asks (lintian counts a copy
# of zlib linked in as an error), not the static executable a build makes.
build=build/package-test
cmake --preset release -B "$build" -DGRIDSIFT_BUILD_TESTS=OFF -DGRIDSIFT_STATIC_EXECUTABLE=OFF \
  -DGRIDSIFT_CONTACT="gridsift package test <package-test@example.org>"
cmake --build "$build"
(cd "$build" && cpack)

version=$("$build/gridsift" --version | cut -d' ' -f2)
packages=$build/packages
work=$build/check
rm -rf "$work" && mkdir -p "$work"
expected="$work/expected.gcp"
"$build/gridsift" examples/grid_7x7.gcp 2 "$expected"

fail() {
  echo "$*" >&2
  exit 1
}

# The tarball: one top folder, named as the file.
top="gridsift-$version-linux-x86_64"
tar -xzf "$packages/$top.tar.gz" -C "$work"
[ "$(tar -tzf "$packages/$top.tar.gz" | cut -d/ -f1 | sort -u)" = "$top" ] ||
  fail "$top.tar.gz does not unpack into $top/ alone"
for file in bin/gridsift share/man/man1/gridsift.1 share/doc/gridsift/README.md \
  share/doc/gridsift/LICENSE share/doc/gridsift/CHANGELOG.md \
  share/bash-completion/completions/gridsift share/zsh/vendor-completions/_gridsift \
  share/fish/vendor_completions.d/gridsift.fish; do
  [ -f "$work/$top/$file" ] || fail "$top.tar.gz lacks $file"
done
file "$work/$top/bin/gridsift" | grep -q ", stripped" || fail "the packed gridsift is not stripped"
# The manual page and completions packed are those the build generated.
for pair in gridsift.1:share/man/man1/gridsift.1 completions/gridsift.bash:share/bash-completion/completions/gridsift \
  completions/_gridsift:share/zsh/vendor-completions/_gridsift \
  completions/gridsift.fish:share/fish/vendor_completions.d/gridsift.fish; do
  cmp -s "$build/${pair%%:*}" "$work/$top/${pair#*:}" ||
    fail "$top.tar.gz: ${pair#*:} is not the generated ${pair%%:*}"
done
"$work/$top/bin/gridsift" examples/grid_7x7.gcp 2 "$work/tarball.gcp"
cmp "$expected" "$work/tarball.gcp" || fail "the packed gridsift thins the example grid differently"

# The Debian package: lintian, then dpkg into an empty root of its own.
deb="$packages/gridsift_${version//-/\~}_amd64.deb"
report=$(lintian --fail-on error "$deb" 2>&1) || fail "$report"$'\n'"lintian finds errors in $deb"
grep -v "running with root privileges" <<<"$report" || true
dpkg-deb --field "$deb" Depends | grep -q "libc6" || fail "$deb has no computed dependencies"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# Its dependencies are the system's, outside that root.
report=$(dpkg --root="$root" --log=/dev/null --force-depends --force-not-root -i "$deb" 2>&1) ||
  fail "$report"$'\n'"dpkg does not install $deb"
for file in usr/bin/gridsift usr/share/man/man1/gridsift.1.gz usr/share/doc/gridsift/copyright \
  usr/share/doc/gridsift/changelog.gz usr/share/doc/gridsift/README.md.gz \
  usr/share/bash-completion/completions/gridsift \
  usr/share/zsh/vendor-completions/_gridsift usr/share/fish/vendor_completions.d/gridsift.fish; do
  [ -f "$root/$file" ] || fail "$deb does not install /$file"
done
"$root/usr/bin/gridsift" examples/grid_7x7.gcp 2 "$work/deb.gcp"
cmp "$expected" "$work/deb.gcp" || fail "the installed gridsift thins the example grid differently"
dpkg --root="$root" --log=/dev/null --force-not-root -r gridsift >/dev/null
[ ! -e "$root/usr/bin/gridsift" ] || fail "removing the package leaves /usr/bin/gridsift"
echo "$top.tar.gz and $(basename "$deb"): installed, and their gridsift thins the example grid"
