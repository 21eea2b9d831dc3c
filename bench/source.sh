#!/usr/bin/env bash
# Times the frame source's whole read of bench/run.sh's files A (12-bit 2048 x 2048 x 100),
# B (16-bit 1024 x 1024 x 200) and C (12-bit 64 x 64 x 20 000) into one array (bench/source_read:
# open, index, every frame's values) against `cat FILE` into /dev/null, in tmpfs, in interleaved
# rounds after one untimed round, and prints per case both medians and their ratio; and the read
# alone into an array whose pages are in memory already (source_read's `again`, timed inside it),
# and its ratio to cat.
# Needs hyperfine (scripts/install-deps.sh build bench); builds the bench preset's targets it runs.
# Environment: BENCH_DIR (default /dev/shm/quorvel-bench), ROUNDS (default 11), CASES (default
# A B C), THREADS (default: the usable cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

BENCH_DIR=${BENCH_DIR:-/dev/shm/quorvel-bench}
ROUNDS=${ROUNDS:-11}
CASES=${CASES:-A B C}
THREADS=${THREADS:-$(nproc)}

cmake --preset bench >/dev/null
cmake --build --preset bench --target source_read make_sample >/dev/null
build=$root/build/bench
mkdir -p "$BENCH_DIR"
source bench/sample_file.sh
source bench/timing.sh

# One run of the command, its output into /dev/null; prints its wall time in seconds.
time_quiet() {
  local csv
  csv=$(mktemp)
  hyperfine -N --style none --runs 1 --output null --export-csv "$csv" "$1" >/dev/null
  tail -n 1 "$csv" | cut -d, -f2
  rm -f "$csv"
}

declare -A files read_times cat_times again_times
for case in $CASES; do
  files[$case]=$(sample_file "$case" "${case_files[$case]}")
done
for ((round = 0; round <= ROUNDS; round++)); do
  for case in $CASES; do
    read_time=$(time_quiet "$build/bench/source_read ${files[$case]} $THREADS")
    cat_time=$(time_quiet "cat ${files[$case]}")
    again_ms=$("$build/bench/source_read" "${files[$case]}" "$THREADS" again |
      sed -n 's/.*, read \([0-9.]*\) ms.*/\1/p')
    if ((round > 0)); then
      read_times[$case]+="$read_time"$'\n'
      cat_times[$case]+="$cat_time"$'\n'
      again_times[$case]+="$again_ms"$'\n'
    fi
  done
done

printf '%-4s %10s %10s %6s %10s %6s\n' case whole_s cat_s ratio again_s ratio
for case in $CASES; do
  read_s=$(grep . <<<"${read_times[$case]}" | median)
  cat_s=$(grep . <<<"${cat_times[$case]}" | median)
  again_ms=$(grep . <<<"${again_times[$case]}" | median)
  awk -v c="$case" -v r="$read_s" -v f="$cat_s" -v a="$again_ms" \
    'BEGIN { printf "%-4s %10.4f %10.4f %6.2f %10.4f %6.2f\n", c, r, f, r / f, a / 1000, a / 1000 / f }'
done
