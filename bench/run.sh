#!/usr/bin/env bash
# Whole-process benchmark of gridsift against three baselines on the same
# 10-million-point grid: `wc -l` (the cost of reading the file once), a
# two-pass awk script (mawk) and a straightforward standard-library build.
#
#   bench/run.sh [ROUNDS]
#
# Builds everything in Release (preset "bench"), generates the input once into
# bench/data/, checks that all three programs write the same bytes, then times
# every command with hyperfine in ROUNDS rounds (default 5), the commands
# taking turns within each round, and prints medians over all runs, the ratios
# gridsift / baseline, peak memory, page faults and the cost per point on a
# 1-million-point grid against the 10-million-point one.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds="${1:-5}"
runs_per_round=2

scripts/install-deps.sh hyperfine mawk time libbenchmark-dev python3

cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" >/dev/null

bin=build/bench
data=bench/data
out="$bin/out"
mkdir -p "$data" "$out"
big="$data/grid_10m.gcp"   # 4000 points per row x 2500 rows
small="$data/grid_1m.gcp"  # 4000 points per row x 250 rows
[ -s "$big" ] || "$bin/bench/generate_grid" 2500 4000 "$big"
[ -s "$small" ] || "$bin/bench/generate_grid" 250 4000 "$small"
# Into the page cache as a read from disk puts them there, in readahead's
# large pieces, whatever pieces the generator's writes left: the kernel's
# cost per read differs between the two, and both inputs must be alike.
sync "$big" "$small"
python3 -c 'import os, sys
for path in sys.argv[1:]:
    fd = os.open(path, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)' "$big" "$small"
cat "$big" "$small" >/dev/null

gridsift() { echo "$bin/gridsift $1 $2 $out/gridsift_$3_$2.gcp"; }
stdlib() { echo "$bin/bench/baseline_stdlib $1 $2 $out/stdlib_$3_$2.gcp"; }
awkscript() { echo "mawk -v step=$2 -f bench/thin.awk $1 $1 > $out/awk_$3_$2.gcp"; }

echo "== checking that the outputs are identical"
for step in 2 1000; do
  eval "$(gridsift "$big" $step big)"
  eval "$(stdlib "$big" $step big)"
  eval "$(awkscript "$big" $step big)"
  for other in stdlib awk; do
    if ! cmp -s "$out/gridsift_big_$step.gcp" "$out/${other}_big_$step.gcp"; then
      echo "gridsift and $other differ at step $step" >&2
      exit 1
    fi
  done
  echo "step $step: $(wc -l <"$out/gridsift_big_$step.gcp") lines, identical"
done

commands=(
  "wc -l $big"
  "$(gridsift "$big" 2 big)"
  "$(gridsift "$big" 1000 big)"
  "$(awkscript "$big" 2 big)"
  "$(awkscript "$big" 1000 big)"
  "$(stdlib "$big" 2 big)"
  "$(stdlib "$big" 1000 big)"
  "$(gridsift "$small" 2 small)"
)
echo "== timing: $rounds rounds of $runs_per_round runs per command"
for round in $(seq 1 "$rounds"); do
  hyperfine --style none --warmup 1 --runs "$runs_per_round" \
    --export-json "$out/round_$round.json" "${commands[@]}" >/dev/null
  echo "round $round done"
done

echo "== peak memory and page faults"
measure() {  # prints "max_rss_kib minor_faults major_faults"
  /usr/bin/time -f "%M %R %F" -o "$out/time.txt" sh -c "$1" >/dev/null
  cat "$out/time.txt"
}
{
  echo "gridsift_2 $(measure "$(gridsift "$big" 2 big)")"
  echo "gridsift_1000 $(measure "$(gridsift "$big" 1000 big)")"
  echo "stdlib_2 $(measure "$(stdlib "$big" 2 big)")"
  echo "awk_2 $(measure "$(awkscript "$big" 2 big)")"
} >"$out/memory.txt"

python3 - "$out" "$rounds" "$big" "$small" <<'PY'
import json, statistics, sys, os
out, rounds, big, small = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
times = {}
for r in range(1, rounds + 1):
    for result in json.load(open(f"{out}/round_{r}.json"))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
def median(prefix, needle=""):
    for command, values in times.items():
        if command.startswith(prefix) and needle in command:
            return statistics.median(values)
    raise KeyError(prefix + needle)
def count_lines(path):
    with open(path, "rb") as f:
        return sum(block.count(b"\n") for block in iter(lambda: f.read(1 << 20), b""))
n_big, n_small = count_lines(big), count_lines(small)
wc = median("wc -l")
print()
print(f"Input: {big}, {n_big} points, {os.path.getsize(big) / 1e6:.0f} MB; medians of {rounds} rounds")
print()
print("| step | gridsift | wc -l | awk (mawk) | stdlib baseline | gridsift / wc -l | gridsift / awk | gridsift / stdlib |")
print("|---|---|---|---|---|---|---|---|")
for step in (2, 1000):
    g = median(f"build/bench/gridsift {big} {step} ")
    a = median("mawk", f"step={step} ")
    s = median("build/bench/bench/baseline_stdlib", f"{big} {step} ")
    print(f"| {step} | {g*1000:.0f} ms | {wc*1000:.0f} ms | {a*1000:.0f} ms | {s*1000:.0f} ms "
          f"| {g/wc:.2f} (target <= 8) | {g/a:.3f} (target <= 0.25) | {g/s:.3f} (target <= 0.15) |")
print()
memory = {line.split()[0]: line.split()[1:] for line in open(f"{out}/memory.txt")}
limit_kib = (24 * n_big + 16 * 1024 * 1024) / 1024
print("| program | peak memory | minor page faults | major page faults |")
print("|---|---|---|---|")
for name, values in memory.items():
    rss, minor, major = (int(v) for v in values)
    print(f"| {name} | {rss / 1024:.1f} MiB | {minor} | {major} |")
print(f"\nMemory limit for gridsift, 24 bytes x N + 16 MiB: {limit_kib / 1024:.1f} MiB")
per_big = median(f"build/bench/gridsift {big} 2 ") / n_big
per_small = median(f"build/bench/gridsift {small} 2 ") / n_small
print(f"Cost per point at step 2: {per_small*1e9:.1f} ns on {n_small} points, "
      f"{per_big*1e9:.1f} ns on {n_big} points, difference {abs(per_big/per_small-1)*100:.1f} % (target < 25 %)")
PY
