#!/usr/bin/env bash
# Installs the build into an empty folder and checks that the manual page and
# the completions there are, byte for byte, what gridsift_surfaces writes now
# from the option table and the templates, and lie where the shells look.
# Usage: installed_surfaces_test.sh SOURCE_DIR BUILD_DIR GRIDSIFT_SURFACES
set -euo pipefail
source_dir=$1 build_dir=$2 surfaces=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/root" >/dev/null
mkdir "$work/fresh"
"$surfaces" manual "$build_dir/gridsift.1.in" "$work/fresh/gridsift.1" \
  bash "$source_dir/completions/gridsift.bash.in" "$work/fresh/gridsift.bash" \
  zsh "$source_dir/completions/_gridsift.in" "$work/fresh/_gridsift" \
  fish "$source_dir/completions/gridsift.fish.in" "$work/fresh/gridsift.fish"

failures=0
while read -r fresh installed; do
  if ! cmp -s "$work/fresh/$fresh" "$work/root/$installed"; then
    echo "/$installed is not what the option table gives ($fresh)"
    failures=$((failures + 1))
  fi
done <<'FILES'
gridsift.1 share/man/man1/gridsift.1
gridsift.bash share/bash-completion/completions/gridsift
_gridsift share/zsh/vendor-completions/_gridsift
gridsift.fish share/fish/vendor_completions.d/gridsift.fish
FILES
exit $((failures > 0))
