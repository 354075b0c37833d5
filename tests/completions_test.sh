#!/usr/bin/env bash
# Loads one shell's completion for gridsift in that shell and checks what it
# offers for a table of command lines: the options (every one --help lists),
# their fixed values in both the "--name value" and the "--name=value" form,
# folders for the output folder (shown with or without the final slash),
# and file names for the input and output.
# Usage: completions_test.sh bash|zsh|fish COMPLETIONS_DIR GRIDSIFT
set -euo pipefail
shell=$1 completions=$(cd "$2" && pwd) gridsift=$(realpath "$3")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
cd "$work/files"
touch grid.gcp grid_2.gcp other.txt
mkdir folder

# The candidates the shell offers for each line of the file LINES (the word
# being typed is a line's last, possibly empty): into the file OUT.N for the
# N-th line (from 1), one candidate a line.
complete_bash() {
  local n=0 line
  while IFS= read -r line; do
    n=$((n + 1))
    timeout 60 bash --norc --noprofile -c '
      source "$1/gridsift.bash"
      line=$2
      # Split the line into words as bash does for completion, "=" its own word.
      read -ra COMP_WORDS <<<"${line//=/ = }"
      [[ $line == *" " || $line == *= ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$line COMP_POINT=${#line}
      _gridsift
      printf "%s\n" "${COMPREPLY[@]}"' bash "$completions" "$line" >"$2.$n"
  done <"$1"
}
complete_zsh() {
  # Completion runs in one interactive shell on a pseudo-terminal, where
  # compadd also writes every match it is given to the file named by $out.
  # Nothing is typed: when the next line starts, the line-init hook puts the
  # line in the editor, completes its last word and accepts an empty line.
  timeout 300 zsh -f -c '
    zmodload zsh/zpty
    zpty z zsh -f -i
    zpty -w z "fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
    zpty -w z "compadd() { if (( ! \${@[(I)-[OAD]*]} )); then local -a m; builtin compadd -O m \"\$@\"; print -rl -- \"\${m[@]}\" >>\$out; fi; builtin compadd \"\$@\"; }"
    zpty -w z "zle-line-init() { if [[ -n \$line ]]; then BUFFER=\$line CURSOR=\${#line} line=; zle complete-word; BUFFER=; zle accept-line; fi; }; zle -N zle-line-init"
    n=0
    while IFS= read -r typed; do
      n=$((n + 1))
      : >$3.$n
      zpty -w z "out=${(q)3}.$n line=${(q)typed}"
      # What the terminal echoes, $((N)), is not what print writes.
      zpty -w z "print DONE_\$(($n))_"
      zpty -r -m z junk "*DONE_${n}_*"
    done <$2
    zpty -d z' zsh "$completions" "$1" "$2"
}
complete_fish() {
  local n=0 line
  while IFS= read -r line; do
    n=$((n + 1))
    timeout 60 fish --no-config -c 'source $argv[1]/gridsift.fish; complete -C"$argv[2]"' \
      "$completions" "$line" | cut -f1 >"$2.$n"
  done <"$1"
}

# The options --help lists, as the completion must offer them.
options=$("$gridsift" --help | sed -n 's/^  \(--[a-z][a-z-]*\).*/\1/p' | sort | tr '\n' ' ')

# The cases of this shell: shells | line | the candidates expected, in any order.
cases=$(grep -E "(^| )$shell( |\|)" <<'CASES' | cut -d'|' -f2-
bash zsh fish|gridsift --pr|--precision
bash zsh fish|gridsift --th|--threads
bash zsh fish|gridsift --|OPTIONS
bash zsh fish|gridsift --precision r|round-trip
bash zsh fish|gridsift --format g|gcp geojson gdal
bash zsh fish|gridsift --format=c|csv
bash zsh fish|gridsift --precision=r|round-trip
bash zsh fish|gridsift --precision=1|1 10 11 12 13 14 15 16 17
bash zsh fish|gridsift --decimals 1|1 10 11 12 13 14 15 16 17
bash zsh fish|gridsift gr|grid.gcp grid_2.gcp
bash zsh fish|gridsift --threads 2 gr|grid.gcp grid_2.gcp
bash zsh fish|gridsift grid.gcp 2 gr|grid.gcp grid_2.gcp
bash zsh|gridsift grid.gcp gr|
bash zsh fish|gridsift --stats gr|grid.gcp grid_2.gcp
bash zsh fish|gridsift --row-step 3 --keep-edges gr|grid.gcp grid_2.gcp
bash zsh|gridsift --column-step=3 grid.gcp gr|
bash zsh|gridsift --check gr|grid.gcp grid_2.gcp
bash zsh fish|gridsift --decimals=1|1 10 11 12 13 14 15 16 17
bash zsh fish|gridsift --stats=|json
bash zsh fish|gridsift --compress z|zstd
bash zsh fish|gridsift --compress=|gzip zstd xz
bash zsh fish|gridsift --ke|--keep-edges
bash zsh fish|gridsift --step 4 grid.gcp gr|grid.gcp grid_2.gcp
bash zsh fish|gridsift --step=4 -o folder gr|grid.gcp grid_2.gcp
bash zsh fish|gridsift --step 4 --output-dir fo|folder
bash zsh fish|gridsift --step 4 -o fo|folder
CASES
)
cut -d'|' -f1 <<<"$cases" >"$work/lines"
"complete_$shell" "$work/lines" "$work/out"

failures=0
n=0
while IFS='|' read -r line expected; do
  n=$((n + 1))
  [[ $expected == OPTIONS ]] && expected=$options
  got=$(
    # fish gives "--name=value" for a word typed with "=": keep the value.
    if [[ ${line##* } == --*=* ]]; then sed 's/^--[a-z-]*=//' "$work/out.$n"; else cat "$work/out.$n"; fi |
      sed 's/=$//; s|/$||; /^$/d' | sort -u | tr '\n' ' '
  )
  want=$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort -u | tr '\n' ' ')
  if [[ $got != "$want" ]]; then
    echo "$shell: '$line': expected [$want], got [$got]"
    failures=$((failures + 1))
  fi
done <<<"$cases"
exit $((failures > 0))
