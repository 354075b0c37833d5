#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz") and runs each for SECONDS
# (default 60), starting from the seed corpus in fuzz/corpus and the token
# dictionary fuzz/gcp.dict. New inputs go to build/fuzz/corpus/, never into
# the seed corpus. Any finding fails the script; libFuzzer leaves the input
# that caused it as crash-* in the current directory.
#   scripts/fuzz.sh [SECONDS] [WORKERS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
workers="${2:-1}"
scripts/install-deps.sh clang libclang-rt-14-dev

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null

for pair in line_parser:line whole_path:file against_reference:differential decoding:compressed; do
  target="${pair%%:*}"
  seeds="fuzz/corpus/${pair##*:}"
  work="build/fuzz/corpus/$target"
  mkdir -p "$work"
  flags=()
  if [ "$workers" -gt 1 ]; then flags=(-fork="$workers"); fi
  # The decoding target's memory limits are 16 MiB at most: an allocation
  # of more than 64 MiB is memory a forged header got beyond the limit.
  if [ "$target" = decoding ]; then flags+=(-malloc_limit_mb=64); fi
  echo "== fuzz_$target for ${seconds}s"
  log="build/fuzz/fuzz_$target.log"
  if ! "build/fuzz/fuzz/fuzz_$target" "${flags[@]}" -max_total_time="$seconds" \
      -dict=fuzz/gcp.dict -print_final_stats=1 "$work" "$seeds" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz_$target found a fault; see $log" >&2
    exit 1
  fi
  grep -E "^(Done|stat::number_of_executed_units)|exec/s" "$log" | tail -n 2
done
