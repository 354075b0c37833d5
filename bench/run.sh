#!/usr/bin/env bash
# Whole-process benchmark of gridsift on 1, 2, 4 and all hardware threads
# against the build before the one-pass reader ("today's build", commit
# df67076: two passes, a table of 24 bytes per point, one thread) and three
# baselines: `wc -l` (the cost of reading the file once), a two-pass awk
# script (mawk) and a straightforward standard-library build; and against
# the machine's own limits, measured in the same rounds: the file read by 8
# threads with pread into 512 KB buffers, its bytes summed (read_probe), and
# a CPU-bound loop run once alone and as 8 copies at once (cpu_loop), which
# says what 8 threads can give on this machine at this load. The 10M grid
# compressed is timed against its decompressors' own speed (`zcat | wc -l`,
# `zstd -dc | wc -l`), and a compressed output against gridsift then gzip.
#
#   bench/run.sh [ROUNDS] [ROUNDS_100M]
#
# Builds everything in Release (preset "bench"), builds today's build from
# its commit into build/bench-baseline (once), generates the inputs once into
# bench/data/ (grids of 1, 10 and 100 million points; the last, 3.3 GB, only
# when the disk has room for it), checks that every program and every thread
# count writes the same bytes, then times the commands of each grid with
# hyperfine in rounds, the commands taking turns within each round: ROUNDS
# rounds (default 5) on the 1- and 10-million-point grids, ROUNDS_100M
# (default 3) on the 100-million-point one; every run writes a new output
# file, and one more entry times replacing an existing one. Prints the
# machine, medians over all runs, ratios against the baselines, peak memory
# and page faults, and the cost per point on the three grids. Then 100 grids
# of 100 thousand points at step 4, three ways in the same rounds: one call
# of the many-grids form (--step 4 -o DIR), a shell loop of single runs, and
# one run over the grids' concatenation; and the call's peak memory. Compare
# figures within one run only.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds="${1:-5}"
rounds_huge="${2:-3}"
runs_per_round=2
baseline_commit=df67076
huge_min_free_kib=$((8 * 1024 * 1024))  # the 100M-point grid plus its outputs

scripts/install-deps.sh hyperfine mawk time libbenchmark-dev python3 gzip zstd

cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" >/dev/null

bin=build/bench
data=bench/data
out="$bin/out"
mkdir -p "$data" "$out"
rm -f "$out"/*.gcp "$out"/*.json "$out"/*.txt

# Today's build, from its commit, into a build directory of its own; rebuilt
# only when missing or built from another commit.
old_src=build/bench-baseline-src
old_build=build/bench-baseline
old_bin="$old_build/gridsift"
old_commit="$(git rev-parse "$baseline_commit^{commit}")"
if [ ! -x "$old_bin" ] || [ "$(cat "$old_build/source-commit" 2>/dev/null)" != "$old_commit" ]; then
  echo "== building today's build ($baseline_commit)"
  rm -rf "$old_src" "$old_build"
  mkdir -p "$old_src"
  git archive "$old_commit" | tar -x -C "$old_src"
  cmake -S "$old_src" -B "$old_build" -DCMAKE_BUILD_TYPE=Release -DGRIDSIFT_BUILD_TESTS=OFF >/dev/null
  cmake --build "$old_build" --target gridsift -j "$(nproc)" >/dev/null
  echo "$old_commit" >"$old_build/source-commit"
fi

small="$data/grid_1m.gcp"   # 4000 points per row x 250 rows
big="$data/grid_10m.gcp"    # 4000 points per row x 2500 rows
huge="$data/grid_100m.gcp"  # 4000 points per row x 25000 rows
[ -s "$small" ] || "$bin/bench/generate_grid" 250 4000 "$small"
[ -s "$big" ] || "$bin/bench/generate_grid" 2500 4000 "$big"
if [ ! -s "$huge" ]; then
  free_kib="$(df -Pk "$data" | awk 'NR == 2 { print $4 }')"
  if [ "$free_kib" -ge "$huge_min_free_kib" ]; then
    echo "== generating $huge (3.3 GB)"
    "$bin/bench/generate_grid" 25000 4000 "$huge.part"
    mv "$huge.part" "$huge"
  else
    echo "NOTE: skipping the 100-million-point grid: $((free_kib / 1024 / 1024)) GiB free" \
      "in $data, $((huge_min_free_kib / 1024 / 1024)) GiB needed"
  fi
fi
# Shapes that memory must not grow with: rows of 2 million points, and one
# line of 100 MB (a point followed by 100 MB of spaces) among short ones.
wide="$data/grid_wide.gcp"      # 2000000 points per row x 5 rows
long_line="$data/long_line.gcp"  # 4 lines, the second 100 MB long
[ -s "$wide" ] || "$bin/bench/generate_grid" 5 2000000 "$wide"
if [ ! -s "$long_line" ]; then
  python3 -c 'import sys
with open(sys.argv[1], "wb") as f:
    f.write(b"0 0 1.5 2.5\n1 0 2.5 3.5" + b" " * (100 * 1000 * 1000) + b"\n0 1 3.5 4.5\n1 1 4.5 5.5\n")' "$long_line"
fi
# The 10M grid compressed: gzip at its default level 6, and zstd as
# independent frames of 4 MB each (as a parallel compressor writes them),
# which can be decompressed on several threads.
big_gz="$big.gz"
big_zst="$big.zst"
[ -s "$big_gz" ] || { gzip -6 -c "$big" >"$big_gz.part" && mv "$big_gz.part" "$big_gz"; }
[ -s "$big_zst" ] || { split -C 4M --filter='zstd -q -c' "$big" >"$big_zst.part" && mv "$big_zst.part" "$big_zst"; }
# 100 grids of 25 rows of 4000 points (100 thousand points, 3 MB each), and
# their concatenation for one run over all of them.
many="$data/many"
many_concat="$data/many_concat.gcp"
if [ ! -s "$many/grid_099.gcp" ] || [ ! -s "$many_concat" ]; then
  mkdir -p "$many"
  for i in $(seq -w 0 99); do "$bin/bench/generate_grid" 25 4000 "$many/grid_0$i.gcp"; done
  cat "$many"/grid_*.gcp >"$many_concat"
fi
many_grids=("$many"/grid_*.gcp)
inputs=("$small" "$big" "$wide" "$long_line" "${many_grids[@]}" "$many_concat" "$big_gz" "$big_zst")
if [ -s "$huge" ]; then inputs+=("$huge"); fi

# Into the page cache as a read from disk puts them there, in readahead's
# large pieces, whatever pieces the generator's writes left: the kernel's
# cost per read differs between the two, and all inputs must be alike.
sync "${inputs[@]}"
python3 -c 'import os, sys
for path in sys.argv[1:]:
    fd = os.open(path, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)' "${inputs[@]}"
cat "${inputs[@]}" >/dev/null

all_threads="$(nproc)"
mapfile -t thread_counts < <(printf '%s\n' 1 2 4 "$all_threads" | sort -nu)

echo "== machine"
compiler="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$bin/CMakeCache.txt")"
{
  cpuinfo() { sed -n "s/^$1[[:space:]]*: //p" /proc/cpuinfo | head -1; }
  # What decides the cost of the system's copy (FSRM and ERMS: fast string
  # moves, which the kernel's copy to user memory uses) and which tier of the
  # line readers runs (AVX2); AVX-512 for the record.
  flags=" $(cpuinfo flags) "
  present=""
  for flag in avx2 avx512f avx512bw fsrm erms hypervisor; do
    case "$flags" in *" $flag "*) present+="$flag " ;; *) present+="no-$flag " ;; esac
  done
  echo "cpu: $(cpuinfo vendor_id) $(cpuinfo 'model name')" \
    "(family $(cpuinfo 'cpu family'), model $(cpuinfo model), stepping $(cpuinfo stepping))"
  echo "cpu flags: ${present% }"
  echo "caches: L2 $(getconf LEVEL2_CACHE_SIZE 2>/dev/null || echo '?') bytes per core," \
    "L3 $(getconf LEVEL3_CACHE_SIZE 2>/dev/null || echo '?') bytes"
  echo "threads (nproc): $all_threads"
  echo "memory: $(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
  echo "os: $(sed -n 's/^PRETTY_NAME=//p' /etc/os-release 2>/dev/null | tr -d '"')"
  echo "kernel: $(uname -sr)"
  echo "compiler: $("${compiler:-c++}" --version | head -1)"
  echo "gridsift: $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':!bench' ':!README.md' ':!docs' || echo ' (modified)'), today's build: $baseline_commit"
  echo "date: $(date -u +%Y-%m-%d)"
  # Other work on the machine slows the runs with many threads the most.
  echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$out/machine.txt"

# Each prints "name<TAB>command". Every command writes a file of its own.
gridsift() { # input size step threads
  printf 'gridsift_%s_t%s_%s\t%s\n' "$2" "$4" "$3" "$bin/gridsift --threads $4 $1 $3 $out/gridsift_$2_t$4_$3.gcp"
}
oldbuild() { printf 'today_%s_%s\t%s\n' "$2" "$3" "$old_bin $1 $3 $out/today_$2_$3.gcp"; }
stdlib() { printf 'stdlib_%s_%s\t%s\n' "$2" "$3" "$bin/bench/baseline_stdlib $1 $3 $out/stdlib_$2_$3.gcp"; }
awkscript() { printf 'awk_%s_%s\t%s\n' "$2" "$3" "mawk -v step=$3 -f bench/thin.awk $1 $1 > $out/awk_$2_$3.gcp"; }
wcl() { printf 'wc_%s\t%s\n' "$2" "wc -l $1"; }
catnull() { printf 'cat_%s\t%s\n' "$2" "cat $1 >/dev/null"; }
probe() { printf 'probe_%s\t%s\n' "$2" "$bin/bench/read_probe $1 8 >/dev/null"; }
# Standard input from a pipe, against counting the lines of the same pipe.
piped() { # input size step threads
  printf 'piped_%s_t%s_%s\t%s\n' "$2" "$4" "$3" "cat $1 | $bin/gridsift --threads $4 - $3 $out/piped_$2_t$4_$3.gcp"
}
pipedwc() { printf 'pipedwc_%s\t%s\n' "$2" "cat $1 | wc -l"; }
# The kept lines copied as they are, where this build has --verbatim.
verbatim() { # input size step threads
  printf 'verbatim_%s_t%s_%s\t%s\n' "$2" "$4" "$3" "$bin/gridsift --verbatim --threads $4 $1 $3 $out/verbatim_$2_t$4_$3.gcp"
}
# The 100 MB line kept (every point of the kept rows) and copied as read,
# from the file or through a pipe: its memory must not grow with it either.
verbatimkept() { # threads via
  local input="$long_line"
  if [ "$2" = piped ]; then input=-; fi
  printf 'verbatim_longline_%s_t%s_kept\t%s%s\n' "$2" "$1" "$([ "$2" = piped ] && echo "cat $long_line | ")" \
    "$bin/gridsift --verbatim --column-step 1 --threads $1 $input 2 $out/verbatim_longline_$2_t$1.gcp"
}
# The rows that may be the last complete one, held until the input ends:
# every point of the wide grid's rows, formatted or as read.
edgeswide() { # threads form (formatted or verbatim)
  printf 'edges_wide_%s_t%s_2\t%s\n' "$2" "$1" \
    "$bin/gridsift --keep-edges --column-step 1 $([ "$2" = verbatim ] && echo --verbatim) --threads $1 $wide 2 $out/edges_wide_$2_t$1.gcp"
}
has_verbatim=0
if "$bin/gridsift" --help 2>&1 | grep -q -- --verbatim; then has_verbatim=1; fi
cpuloop() { # copies
  printf 'cpu_x%s\t%s\n' "$1" "for i in \$(seq $1); do $bin/bench/cpu_loop & done; wait"
}
# Compressed input and output (each writes name.gcp, decompressed or not).
gzin() { printf 'gzin_t%s_1000\t%s\n' "$1" "$bin/gridsift --threads $1 $big_gz 1000 $out/gzin_t$1_1000.gcp"; }
zstin() { printf 'zstin_t%s_1000\t%s\n' "$1" "$bin/gridsift --threads $1 $big_zst 1000 $out/zstin_t$1_1000.gcp"; }
zcatwc() { printf 'zcat_wc\t%s\n' "zcat $big_gz | wc -l"; }
zstdwc() { printf 'zstd_wc\t%s\n' "zstd -dc $big_zst | wc -l"; }
gzout() { printf 'gzout_t%s_2\t%s\n' "$1" "$bin/gridsift --threads $1 --compress gzip $big 2 $out/gzout_t$1_2.gcp"; }
# The other formats' outputs at their default levels, for their memory:
# every compressing thread holds its own encoder.
zstout() { printf 'zstout_t%s_2\t%s\n' "$1" "$bin/gridsift --threads $1 --compress zstd $big 2 $out/zstout_t$1_2.gcp"; }
xzout() { printf 'xzout_t%s_2\t%s\n' "$1" "$bin/gridsift --threads $1 --compress xz $big 2 $out/xzout_t$1_2.gcp"; }
thengzip() {
  printf 'then_gzip_t%s_2\t%s\n' "$1" "$bin/gridsift --threads $1 $big 2 $out/then_gzip_plain.gcp && gzip -c $out/then_gzip_plain.gcp >$out/then_gzip_t$1_2.gcp"
}
command_of() { cut -f2- <<<"$1"; }
name_of() { cut -f1 <<<"$1"; }
output_of() { echo "$out/$(name_of "$1").gcp"; }

# Runs every entry once and checks that all wrote the bytes of the first.
check_identical() { # size step entries...
  local size="$1" step="$2" first="$3"
  shift 2
  local entry
  for entry in "$@"; do
    eval "$(command_of "$entry")"
    if ! cmp -s "$(output_of "$first")" "$(output_of "$entry")"; then
      echo "OUTPUTS DIFFER: $(name_of "$first") and $(name_of "$entry") on the $size grid at step $step" >&2
      cmp "$(output_of "$first")" "$(output_of "$entry")" >&2 || true
      exit 1
    fi
  done
  echo "$size grid, step $step: $(wc -l <"$(output_of "$first")") lines, identical from $(($# - 1)) more" \
    "($(for entry in "${@:2}"; do printf '%s ' "$(name_of "$entry")"; done | sed 's/ $//'))"
}

echo "== checking that the outputs are identical"
for step in 2 1000; do
  entries=()
  for t in "${thread_counts[@]}"; do entries+=("$(gridsift "$big" 10m $step "$t")"); done
  entries+=("$(piped "$big" 10m $step "$all_threads")" "$(piped "$big" 10m $step 1)")
  entries+=("$(oldbuild "$big" 10m $step)" "$(stdlib "$big" 10m $step)" "$(awkscript "$big" 10m $step)")
  check_identical 10m $step "${entries[@]}"
  if [ -s "$huge" ]; then
    check_identical 100m $step "$(gridsift "$huge" 100m $step "$all_threads")" \
      "$(gridsift "$huge" 100m $step 1)" "$(oldbuild "$huge" 100m $step)"
  fi
done

for t in 1 "$all_threads"; do
  check_identical 10m.gz 1000 "$(gridsift "$big" 10m 1000 "$all_threads")" "$(gzin "$t")" "$(zstin "$t")"
  eval "$(command_of "$(gzout "$t")")"
  if ! gzip -dc "$(output_of "$(gzout "$t")")" | cmp -s - "$(output_of "$(gridsift "$big" 10m 2 "$all_threads")")"; then
    echo "OUTPUTS DIFFER: $(name_of "$(gzout "$t")") decompressed and the plain run at step 2" >&2
    exit 1
  fi
done
echo "10m step 2, --compress gzip: decompressed, identical to the plain run"

# Times the entries with hyperfine in $1 rounds into $out/$2_round_N.json.
time_rounds() { # rounds label entries...
  local rounds="$1" label="$2" entry round
  shift 2
  local args=() prepares=()
  for entry in "$@"; do
    args+=(--command-name "$(name_of "$entry")" "$(command_of "$entry")")
    # Each run writes a new output: replacing an existing one makes the
    # system free the old file's pages and blocks first (about half a
    # millisecond per megabyte here), a cost of the file system, not of the
    # program, which the "_replacing" entry measures on its own.
    case "$(name_of "$entry")" in
      *_replacing) prepares+=(--prepare true) ;;
      *) prepares+=(--prepare "rm -f $(output_of "$entry")") ;;
    esac
  done
  echo "== timing the $label grid: $rounds rounds of $runs_per_round runs per command, ${#@} commands"
  for round in $(seq 1 "$rounds"); do
    hyperfine --style none --warmup 1 --runs "$runs_per_round" \
      --export-json "$out/${label}_round_$round.json" "${prepares[@]}" "${args[@]}" >/dev/null
    echo "round $round done"
  done
}

entries=("$(wcl "$big" 10m)" "$(catnull "$big" 10m)" "$(probe "$big" 10m)" "$(cpuloop 1)" "$(cpuloop 8)")
for step in 2 1000; do
  for t in "${thread_counts[@]}"; do entries+=("$(gridsift "$big" 10m $step "$t")"); done
  entries+=("$(oldbuild "$big" 10m $step)" "$(awkscript "$big" 10m $step)" "$(stdlib "$big" 10m $step)")
  if [ "$has_verbatim" = 1 ]; then entries+=("$(verbatim "$big" 10m $step "$all_threads")"); fi
done
entries+=("$(gridsift "$small" 1m 2 "$all_threads")")
entries+=("$(piped "$big" 10m 1000 "$all_threads")" "$(piped "$big" 10m 1000 1)" "$(pipedwc "$big" 10m)")
replacing="$(gridsift "$big" 10m 2 "$all_threads")"
entries+=("$(name_of "$replacing")_replacing	$(command_of "$replacing" | sed 's/[.]gcp$/_replacing.gcp/')")
time_rounds "$rounds" 10m "${entries[@]}"

entries=("$(zcatwc)" "$(zstdwc)" "$(thengzip "$all_threads")")
for t in 1 "$all_threads"; do entries+=("$(gzin "$t")" "$(zstin "$t")" "$(gzout "$t")"); done
time_rounds "$rounds" compressed "${entries[@]}"

if [ -s "$huge" ]; then
  entries=("$(wcl "$huge" 100m)" "$(probe "$huge" 100m)")
  for step in 2 1000; do
    entries+=("$(gridsift "$huge" 100m $step "$all_threads")" "$(oldbuild "$huge" 100m $step)")
  done
  time_rounds "$rounds_huge" 100m "${entries[@]}"
fi

# Many grids: the call, a shell loop of single runs (each on all threads, as
# a user would run it), and one run over their concatenation. Each run
# writes into an empty folder of its own.
many_out="$out/many"
many_call="$bin/gridsift --step 4 -o $many_out/call ${many_grids[*]}"
many_loop="for f in ${many_grids[*]}; do $bin/gridsift \$f 4 $many_out/loop/\${f##*/}_4; done"
many_one="$bin/gridsift $many_concat 4 $many_out/concat.gcp"
echo "== checking that the many-grids call writes what single runs write"
rm -rf "$many_out" && mkdir -p "$many_out/loop"
eval "$many_call"
eval "$many_loop"
for f in "${many_grids[@]}"; do
  if ! cmp -s "$many_out/call/${f##*/}_4" "$many_out/loop/${f##*/}_4"; then
    echo "OUTPUTS DIFFER: the many-grids call and a single run on $f" >&2
    exit 1
  fi
done
echo "100 grids, step 4: the call's outputs are the single runs' outputs"
echo "== timing 100 grids of 100 thousand points: $rounds rounds of $runs_per_round runs per command"
for round in $(seq 1 "$rounds"); do
  hyperfine --style none --warmup 1 --runs "$runs_per_round" \
    --export-json "$out/many_round_$round.json" \
    --prepare "rm -rf $many_out && mkdir -p $many_out/loop" \
    --command-name many_call "$many_call" --command-name many_loop "$many_loop" \
    --command-name many_concat "$many_one" >/dev/null
  echo "round $round done"
done

echo "load average after timing: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/machine.txt"

# Where the time goes, where perf can sample the kernel: the share of the
# system's copy of the file's pages into user memory (the copy routine's
# name varies with the kernel and the CPU's string-move flags), in gridsift
# at step 1000 on all threads and in read_probe, sampled at the same rate on
# the same file. Their ratio says how much more the copy costs gridsift per
# byte than the fastest reader.
echo "== the system's copy (perf)"
copy_samples() { # entry: prints "name samples copy_samples"
  local data="$out/perf.data"
  perf record -q -F 4999 -o "$data" -- sh -c "for i in 1 2 3 4 5; do $(command_of "$1"); done" \
    >/dev/null 2>&1 || return 1
  perf report -i "$data" --stdio --sort sym -n 2>/dev/null | awk -v name="$(name_of "$1")" '
    /^#/ || NF < 4 { next }
    { total += $2 }
    $3 == "[k]" && $4 ~ /copy_to_iter|copy_user|rep_movs|copy_to_user|copyout/ { copy += $2 }
    END { if (total > 0) print name, total, copy + 0; else exit 1 }'
}
: >"$out/copy.txt"
if command -v perf >/dev/null 2>&1; then
  for entry in "$(gridsift "$big" 10m 1000 "$all_threads")" "$(probe "$big" 10m)" \
    "$(gridsift "$big" 10m 1000 1)" "$(wcl "$big" 10m)"; do
    copy_samples "$entry" >>"$out/copy.txt" || { echo "perf cannot sample here"; : >"$out/copy.txt"; break; }
  done
  rm -f "$out/perf.data"
else
  echo "perf is not installed: the copy's share is not measured"
fi

echo "== peak memory and page faults"
measure() { # entry repeats: prints "name max_rss_kib minor_faults major_faults", the run with the largest peak
  local best="" line _
  for _ in $(seq 1 "$2"); do
    /usr/bin/time -f "%M %R %F" -o "$out/time.txt" sh -c "$(command_of "$1")" >/dev/null
    line="$(tail -1 "$out/time.txt")"
    if [ -z "$best" ] || [ "${line%% *}" -gt "${best%% *}" ]; then best="$line"; fi
  done
  echo "$(name_of "$1") $best"
}
{
  for step in 2 1000; do
    measure "$(gridsift "$big" 10m $step "$all_threads")" 3
    if [ -s "$huge" ]; then measure "$(gridsift "$huge" 100m $step "$all_threads")" 3; fi
    measure "$(gridsift "$big" 10m $step 1)" 3
    measure "$(gridsift "$wide" wide $step "$all_threads")" 3
    measure "$(gridsift "$long_line" longline $step "$all_threads")" 3
    measure "$(gridsift "$wide" wide $step 1)" 3
    measure "$(gridsift "$long_line" longline $step 1)" 3
    if [ "$has_verbatim" = 1 ] && [ "$step" = 2 ]; then
      for threads in "$all_threads" 1; do
        for via in file piped; do measure "$(verbatimkept "$threads" "$via")" 3; done
        for form in formatted verbatim; do measure "$(edgeswide "$threads" "$form")" 3; done
      done
    fi
    measure "$(oldbuild "$big" 10m $step)" 1
    if [ -s "$huge" ]; then measure "$(oldbuild "$huge" 100m $step)" 1; fi
  done
  measure "$(gzin "$all_threads")" 3
  measure "$(zstin "$all_threads")" 3
  measure "$(gzout "$all_threads")" 3
  measure "$(gzout 1)" 3
  for t in "$all_threads" 1; do
    measure "$(zstout "$t")" 3
    measure "$(xzout "$t")" 1
  done
  measure "$(stdlib "$big" 10m 2)" 1
  measure "$(awkscript "$big" 10m 2)" 1
  rm -rf "$many_out"
  measure "gridsift_many_call	$many_call; rm -rf $many_out" 3
} >"$out/memory.txt"

python3 - "$out" "$rounds" "$rounds_huge" "$all_threads" "${thread_counts[*]}" "$small" "$big" "$huge" <<'PY'
import json, os, statistics, sys
out, rounds, rounds_huge, n, thread_counts = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5].split()
paths = {"1m": sys.argv[6], "10m": sys.argv[7], "100m": sys.argv[8]}
have_huge = os.path.exists(paths["100m"]) and os.path.getsize(paths["100m"]) > 0
times = {}
cpu = {}  # per command, per round: mean user and system seconds
for label, count in (("10m", rounds), ("compressed", rounds), ("100m", rounds_huge if have_huge else 0), ("many", rounds)):
    for r in range(1, count + 1):
        for result in json.load(open(f"{out}/{label}_round_{r}.json"))["results"]:
            times.setdefault(result["command"], []).extend(result["times"])
            cpu.setdefault(result["command"], []).append((result["user"], result["system"]))
med = {name: statistics.median(values) for name, values in times.items()}
def count_lines(path):
    with open(path, "rb") as f:
        return sum(block.count(b"\n") for block in iter(lambda: f.read(1 << 24), b""))
points = {size: count_lines(path) for size, path in paths.items() if size != "100m" or have_huge}
verdicts = []
def target(text, value, limit):
    ok = value <= limit
    verdicts.append((text, ok))
    return f"target <= {limit:g}: {'PASS' if ok else 'FAIL'}"
def ms(seconds):
    return f"{seconds * 1000:.0f} ms"

print()
print(open(f"{out}/machine.txt").read().rstrip())
print()
print(f"Medians of {rounds} rounds x 2 runs on {paths['10m']} ({points['10m']} points, "
      f"{os.path.getsize(paths['10m']) / 1e6:.0f} MB), all threads = {n}:")
print()
wc = med["wc_10m"]
print("| step | gridsift, all threads | today's build | wc -l | cat > /dev/null | awk (mawk) | stdlib baseline "
      "| gridsift / wc -l | gridsift / awk | gridsift / stdlib |")
print("|---|---|---|---|---|---|---|---|---|---|")
for step, limit in ((2, 1.25), (1000, 0.5)):
    g = med[f"gridsift_10m_t{n}_{step}"]
    a, s = med[f"awk_10m_{step}"], med[f"stdlib_10m_{step}"]
    print(f"| {step} | {ms(g)} | {ms(med[f'today_10m_{step}'])} | {ms(wc)} | {ms(med['cat_10m'])} | {ms(a)} | {ms(s)} "
          f"| {g / wc:.2f} ({target(f'10M step {step}: gridsift / wc -l', g / wc, limit)}) | {g / a:.3f} | {g / s:.3f} |")
print()
probe = med["probe_10m"]
r = med[f"gridsift_10m_t{n}_1000"] / probe
print(f"The machine's limits: the 10M file read by 8 threads (pread, 512 KB, bytes summed) in {ms(probe)}; "
      f"gridsift at step 1000 takes {r:.2f} x that "
      f"({target('10M step 1000: gridsift / 8-thread read', r, 2.0)}), at step 2 "
      f"{med[f'gridsift_10m_t{n}_2'] / probe:.2f} x. A CPU-bound loop: 1 copy {ms(med['cpu_x1'])}, "
      f"8 copies at once {ms(med['cpu_x8'])}: 8 threads give {8 * med['cpu_x1'] / med['cpu_x8']:.1f} x one thread here.")
pw = med["pipedwc_10m"]
for t in (n, "1"):
    g = med[f"piped_10m_t{t}_1000"]
    print(f"Standard input from cat, step 1000, {t} thread(s): {ms(g)} against {ms(pw)} for cat | wc -l: "
          f"{g / pw:.2f}" + (f" ({target('10M from cat, step 1000: gridsift / wc -l', g / pw, 1.15)})" if t == n else ""))
if f"verbatim_10m_t{n}_2" in med:
    g = med[f"verbatim_10m_t{n}_2"]
    print(f"--verbatim, step 2: {ms(g)}, {g / wc:.2f} x wc -l ({target('10M --verbatim step 2 / wc -l', g / wc, 1.0)})")
g = med[f"gridsift_10m_t{n}_2"]
print(f"Step 2 over an existing output of the same run: {ms(med[f'gridsift_10m_t{n}_2_replacing'])} "
      f"against {ms(g)} for a new one: the file system frees the old file's pages and blocks "
      f"in the rename ({(med[f'gridsift_10m_t{n}_2_replacing'] - g) * 1000:+.0f} ms).")
for step in (2, 1000) if f"verbatim_10m_t{n}_2" in med else ():
    v, g = med[f"verbatim_10m_t{n}_{step}"], med[f"gridsift_10m_t{n}_{step}"]
    print(f"--verbatim, all threads, step {step}: {ms(v)}, {v / g:.2f} x the default's time, "
          f"{v / wc:.2f} x wc -l, {v / probe:.2f} x the 8-thread read")
r = med[f"gridsift_10m_t1_1000"] / med["wc_10m"]
print(f"--threads 1, step 1000 / wc -l: {r:.2f} ({target('10M step 1000, --threads 1 / wc -l', r, 1.8)})")
print()
print("Threads on the 10-million-point grid (median; speed-up against --threads 1; today's build for comparison):")
print()
print("| threads | step 2 | speed-up | step 1000 | speed-up |")
print("|---|---|---|---|---|")
for t in thread_counts:
    row = f"| {t} |"
    for step in (2, 1000):
        g = med[f"gridsift_10m_t{t}_{step}"]
        row += f" {ms(g)} | {med[f'gridsift_10m_t1_{step}'] / g:.2f} |"
    print(row)
print(f"| today's build | {ms(med['today_10m_2'])} | | {ms(med['today_10m_1000'])} | |")
print()
for step in (2, 1000):
    r = med[f"gridsift_10m_t1_{step}"] / med[f"today_10m_{step}"]
    print(f"--threads 1 / today's build, step {step}: {r:.2f} ({target(f'10M step {step}: --threads 1 / today', r, 1.0)})")
if have_huge:
    print()
    print(f"Medians of {rounds_huge} rounds x 2 runs on {paths['100m']} ({points['100m']} points, "
          f"{os.path.getsize(paths['100m']) / 1e6:.0f} MB), all threads = {n}:")
    print()
    wc = med["wc_100m"]
    print("| step | gridsift, all threads | today's build | wc -l | 8-thread read | gridsift / wc -l | gridsift / read | gridsift / today's build |")
    print("|---|---|---|---|---|---|---|---|")
    probe = med["probe_100m"]
    for step, limit in ((2, 1.25), (1000, 0.5)):
        g, o = med[f"gridsift_100m_t{n}_{step}"], med[f"today_100m_{step}"]
        versus_probe = f"{g / probe:.2f}"
        if step == 1000:
            versus_probe += f" ({target('100M step 1000: gridsift / 8-thread read', g / probe, 2.0)})"
        print(f"| {step} | {ms(g)} | {ms(o)} | {ms(wc)} | {ms(probe)} | {g / wc:.2f} "
              f"({target(f'100M step {step}: gridsift / wc -l', g / wc, limit)}) | {versus_probe} | {g / o:.2f} |")
print()
print("Processor time (means over the rounds; the system's includes its copy of the file):")
print()
print("| command | wall (median) | user | system |")
print("|---|---|---|---|")
for name in ("wc_10m", "probe_10m", f"gridsift_10m_t{n}_1000", f"gridsift_10m_t{n}_2", "gridsift_10m_t1_1000",
             "pipedwc_10m", f"piped_10m_t{n}_1000", "piped_10m_t1_1000", "wc_100m", "probe_100m",
             f"gridsift_100m_t{n}_1000", f"gridsift_100m_t{n}_2"):
    if name in cpu:
        user = statistics.mean(u for u, _ in cpu[name])
        system = statistics.mean(x for _, x in cpu[name])
        print(f"| {name} | {ms(med[name])} | {ms(user)} | {ms(system)} |")
print()
copy = {}
for line in open(f"{out}/copy.txt"):
    name, total, copied = line.split()
    copy[name] = (int(total), int(copied))
if copy:
    print("The system's copy of the file into user memory (perf, 5 runs each, same sampling rate, 10M grid):")
    print()
    print("| program | samples | of them the copy | share |")
    print("|---|---|---|---|")
    for name, (total, copied) in copy.items():
        print(f"| {name} | {total} | {copied} | {100 * copied / total:.0f} % |")
    g, p = copy.get(f"gridsift_10m_t{n}_1000"), copy.get("probe_10m")
    if g and p and p[1] > 0:
        print()
        print(f"gridsift's copy (step 1000, {n} threads) costs {g[1] / p[1]:.2f} x read_probe's for the same bytes.")
else:
    print("The system's copy: not measured (perf missing or not allowed to sample the kernel).")
print()
c, l, o = med["many_call"], med["many_loop"], med["many_concat"]
print(f"100 grids of 100 thousand points, step 4 (medians of {rounds} rounds x 2 runs): "
      f"one call {ms(c)}, a shell loop of single runs {ms(l)}, one run over their concatenation {ms(o)}")
print(f"  call / loop: {c / l:.2f} ({target('100 grids: call / shell loop', c / l, 0.5)}); "
      f"call / concatenation: {c / o:.2f} ({target('100 grids: call / concatenation', c / o, 1.2)})")
print()
print("Peak memory (GNU time %M; the largest of 3 runs for gridsift):")
print()
print("| program | peak memory | minor page faults | major page faults | |")
print("|---|---|---|---|---|")
for line in open(f"{out}/memory.txt"):
    name, rss, minor, major = line.split()
    mib = int(rss) / 1024
    note = ""
    if name.startswith(("gridsift_", "gzin_", "zstin_", "gzout_", "zstout_", "xzout_")) and (name.endswith(tuple(f"_t{n}_{s}" for s in (2, 1000)))
                                        or name == "gridsift_many_call"):
        note = target(f"memory {name}", mib, 32)
    elif name.startswith(("gridsift_", "gzout_", "zstout_", "xzout_")) and "_t1_" in name:
        note = target(f"memory {name}", mib, 8)
    elif name.startswith(("verbatim_longline_", "edges_wide_")):
        note = target(f"memory {name}", mib, 8 if "_t1_" in name else 32)
    print(f"| {name} | {mib:.1f} MiB | {minor} | {major} | {note} |")
print()
print(f"Compressed input and output on the 10M grid ({os.path.getsize(paths['10m'] + '.gz') / 1e6:.0f} MB as gzip -6, "
      f"{os.path.getsize(paths['10m'] + '.zst') / 1e6:.0f} MB as zstd frames of 4 MB), medians of {rounds} rounds x 2 runs:")
print()
print("| command | 1 thread | all threads | baseline | all threads / baseline |")
print("|---|---|---|---|---|")
for name, base, text, limit in (("gzin", "zcat_wc", "zcat | wc -l", 1.1), ("zstin", "zstd_wc", "zstd -dc | wc -l", 0.5),
                                ("gzout", "then_gzip", "gridsift, then gzip", 0.3)):
    step = 2 if name == "gzout" else 1000
    g1, gn = med[f"{name}_t1_{step}"], med[f"{name}_t{n}_{step}"]
    b = med[f"{base}_t{n}_2"] if base == "then_gzip" else med[base]
    print(f"| {name} step {step} | {ms(g1)} | {ms(gn)} | {text}: {ms(b)} | {gn / b:.2f} ({target(f'{name}: gridsift / {text}', gn / b, limit)}) |")
print()
per = {size: med[f"gridsift_{size}_t{n}_2"] / points[size] for size in points if f"gridsift_{size}_t{n}_2" in med}
print(f"Cost per point at step 2, all threads: {per['1m'] * 1e9:.2f} ns on {points['1m']} points, "
      f"{per['10m'] * 1e9:.2f} ns on {points['10m']} points"
      + (f", {per['100m'] * 1e9:.2f} ns on {points['100m']} points" if "100m" in per else ""))
print(f"  1M against 10M: {(per['1m'] / per['10m'] - 1) * 100:+.1f} %")
if "100m" in per:
    # The cost per point must not grow with the input; it may fall, since
    # a run's fixed costs weigh less on a larger one.
    d = (per["100m"] / per["10m"] - 1) * 100
    print(f"  100M against 10M: {d:+.1f} % (target at most +10 %: {'PASS' if d <= 10 else 'FAIL'})")
    verdicts.append(("cost per point 100M vs 10M", d <= 10))
print()
failed = [text for text, ok in verdicts if not ok]
print(f"Targets: {len(verdicts) - len(failed)} of {len(verdicts)} met" + (f"; missed: {', '.join(failed)}" if failed else ""))
PY
