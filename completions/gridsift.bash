# bash completion for gridsift                                 -*- shell-script -*-
# Installed as share/bash-completion/completions/gridsift.

# One line per option: the option, then what follows it. Nothing: a flag.
# "=": a value of the user's own. "=VALUES": a value, one of VALUES.
# "[=VALUES]": a flag that may also take one of VALUES after "=".
_gridsift_options=(
  "--help"
  "--version"
  "--threads="
  "--sync"
  "--compress=gzip zstd xz"
  "--compress-level="
  "--decimals=0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17"
  "--check"
  "--stats[=json]"
  "--row-step="
  "--column-step="
  "--skip-lines="
  "--precision=round-trip 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17"
  "--decimals=0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17"
  "--row-step="
  "--column-step="
  "--skip-lines="
  "--keep-edges"
  "--check"
  "--stats[=json]"
)

_gridsift() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local option entry values word i positionals=0 options_end=
  COMPREPLY=()

  # bash splits "--name=value" at "=" into "--name", "=", "value": take the
  # value being typed after such an "=" as the option's value.
  if [[ $cur == = ]]; then
    option=$prev cur=
  elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
    option=${COMP_WORDS[COMP_CWORD-2]}
  fi
  # Or the value of an option given as "--name value".
  if [[ -z $option && $prev == --?* ]]; then
    for entry in "${_gridsift_options[@]}"; do
      [[ $entry == "$prev="* ]] && option=$prev
    done
  fi
  if [[ -n $option ]]; then
    for entry in "${_gridsift_options[@]}"; do
      case $entry in
        "$option="*) values=${entry#*=} ;;
        "$option[="*) values=${entry#*"[="} values=${values%"]"} ;;
        *) continue ;;
      esac
      [[ -n $values ]] && mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
      return 0
    done
  fi

  # Which positional argument is being typed: options and their values, and
  # a lone "--", do not count.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -z $options_end && $word == -- ]]; then
      options_end=1
    elif [[ -z $options_end && $word == --?* ]]; then
      for entry in "${_gridsift_options[@]}"; do
        [[ $entry == "$word=" || $entry == "$word="[!=]* ]] && [[ ${COMP_WORDS[i+1]} != = ]] && ((i++))
      done
    elif [[ $word == = ]]; then
      ((i++))
    else
      ((positionals++))
    fi
  done

  if [[ -z $options_end && $cur == -* ]]; then
    local names=()
    for entry in "${_gridsift_options[@]}"; do
      names+=("${entry%%[=[]*}")
    done
    mapfile -t COMPREPLY < <(compgen -W "${names[*]}" -- "$cur")
    return 0
  fi
  # input.gcp and output.gcp are files; the step is a number of the user's.
  if ((positionals != 1)); then
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
  fi
  return 0
}
complete -F _gridsift gridsift
