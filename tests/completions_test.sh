#!/usr/bin/env bash
# Loads one shell's completion for gridsift in that shell and checks what it
# offers for a table of command lines: the options (every one --help lists),
# their fixed values in both the "--name value" and the "--name=value" form,
# and file names for the input and output.
# Usage: completions_test.sh bash|zsh|fish COMPLETIONS_DIR GRIDSIFT
set -euo pipefail
shell=$1 completions=$(cd "$2" && pwd) gridsift=$(realpath "$3")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
cd "$work/files"
touch grid.gcp grid_2.gcp other.txt

# The candidates the shell offers for LINE (the word being typed is its last,
# possibly empty), one a line.
complete_bash() {
  timeout 20 bash --norc --noprofile -c '
    source "$1/gridsift.bash"
    line=$2
    # Split the line into words as bash does for completion, "=" its own word.
    read -ra COMP_WORDS <<<"${line//=/ = }"
    [[ $line == *" " || $line == *= ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$line COMP_POINT=${#line}
    _gridsift
    printf "%s\n" "${COMPREPLY[@]}"' bash "$completions" "$1"
}
complete_zsh() {
  local out="$work/zsh.out"
  : >"$out"
  # Completion runs in an interactive shell on a pseudo-terminal; compadd
  # also writes every match it is given to the file.
  timeout 20 zsh -f -c '
    zmodload zsh/zpty
    zpty z zsh -f -i
    zpty -w z "fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
    zpty -w z "compadd() { if (( ! \${@[(I)-[OAD]*]} )); then local -a m; builtin compadd -O m \"\$@\"; print -rl -- \"\${m[@]}\" >>${(q)3}; fi; builtin compadd \"\$@\"; }"
    zpty -w z "print START''ED"
    zpty -r -m z junk "*STARTED*"
    zpty -w -n z "$2"$'"'"'\t\C-u'"'"'
    zpty -w z "print DO''NE"
    zpty -r -m z junk "*DONE*"
    zpty -d z' zsh "$completions" "$1" "$out"
  cat "$out"
}
complete_fish() {
  timeout 20 fish --no-config -c 'source $argv[1]/gridsift.fish; complete -C"$argv[2]"' "$completions" "$1" | cut -f1
}

# The options --help lists, as the completion must offer them.
options=$("$gridsift" --help | sed -n 's/^  \(--[a-z][a-z-]*\).*/\1/p' | sort | tr '\n' ' ')

failures=0
# shells | line | the candidates expected, in any order
while IFS='|' read -r shells line expected; do
  [[ " $shells " == *" $shell "* ]] || continue
  [[ $expected == OPTIONS ]] && expected=$options
  got=$("complete_$shell" "$line" |
    # fish gives "--name=value" for a word typed with "=": keep the value.
    { if [[ ${line##* } == --*=* ]]; then sed 's/^--[a-z-]*=//'; else cat; fi; } |
    sed 's/=$//; /^$/d' | sort -u | tr '\n' ' ')
  want=$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort -u | tr '\n' ' ')
  if [[ $got != "$want" ]]; then
    echo "$shell: '$line': expected [$want], got [$got]"
    failures=$((failures + 1))
  fi
done <<'CASES'
bash zsh fish|gridsift --pr|--precision
bash zsh fish|gridsift --th|--threads
bash zsh fish|gridsift --|OPTIONS
bash zsh fish|gridsift --precision r|round-trip
bash zsh fish|gridsift --precision=r|round-trip
bash zsh fish|gridsift --precision=1|1 10 11 12 13 14 15 16 17
bash zsh fish|gridsift gr|grid.gcp grid_2.gcp
bash zsh fish|gridsift --threads 2 gr|grid.gcp grid_2.gcp
bash zsh fish|gridsift grid.gcp 2 gr|grid.gcp grid_2.gcp
bash zsh|gridsift grid.gcp gr|
CASES
exit $((failures > 0))
