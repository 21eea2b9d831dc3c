#!/usr/bin/env bash
# Times quorvel against the copy-only floor (bench/copy_floor.cpp) on three generated files and
# prints, per case, the median of the per-round wall-time ratios and quorvel's peak RSS.
#   A: 12-bit 2048 x 2048, 100 frames    B: 16-bit 1024 x 1024, 200 frames
#   C: 12-bit 64 x 64, 20 000 frames
# The files are generated once into BENCH_DIR (default /dev/shm/quorvel-bench, a tmpfs) and kept.
# Each round runs both programs once, in alternating order, so load from other processes falls on
# both alike. Needs the bench preset built (run.sh builds it) and hyperfine and GNU time
# (scripts/install-deps.sh build bench).
# Environment: BENCH_DIR, ROUNDS (default 9), CASES (default "A B C"), QUORVEL (the binary to time,
# default the bench build's).
set -euo pipefail
# A QUORVEL given relative to where the script was started.
if [ -n "${QUORVEL:-}" ]; then QUORVEL=$(realpath "$QUORVEL"); fi
cd "$(dirname "$0")/.."
root=$PWD

BENCH_DIR=${BENCH_DIR:-/dev/shm/quorvel-bench}
ROUNDS=${ROUNDS:-9}
CASES=${CASES:-A B C}

cmake --preset bench >/dev/null
cmake --build --preset bench --target quorvel make_sample copy_floor >/dev/null
build=$root/build/bench
QUORVEL=${QUORVEL:-$build/quorvel}
floor=$build/bench/copy_floor

# case -> "bits partnum loopnum width height"
declare -A case_files=(
  [A]="12 10 10 2048 2048"
  [B]="16 20 10 1024 1024"
  [C]="12 200 100 64 64"
)

mkdir -p "$BENCH_DIR"

source bench/sample_file.sh

# Generates the case's HIS file once, and the output tree its loops need.
prepare() {
  local name=$1 loopnum
  sample_file "$name" "${case_files[$name]}" >/dev/null
  read -r _ _ loopnum _ _ <<<"${case_files[$name]}"
  local out=$BENCH_DIR/out-$name
  for ((loop = 1; loop <= loopnum; loop++)); do
    mkdir -p "$out/$(printf %03d "$loop")/raw"
  done
}

# Wall time in seconds of one run of the command, from hyperfine.
time_once() {
  local csv
  csv=$(mktemp)
  hyperfine -N --style none --runs 1 --export-csv "$csv" "$*" >/dev/null
  tail -n 1 "$csv" | cut -d, -f2
  rm -f "$csv"
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

printf '%-4s %-30s %8s %10s %10s %12s\n' case file ratio quorvel_s floor_s peak_rss_MiB
for name in $CASES; do
  prepare "$name"
  read -r _ partnum loopnum _ _ <<<"${case_files[$name]}"
  file=$BENCH_DIR/$name.his
  cd "$BENCH_DIR/out-$name"
  tool=("$QUORVEL" "$file" "$partnum" "$loopnum")
  copy=("$floor" "$file" "$partnum" "$loopnum")
  # A first round warms the page cache and the output files; it is not counted.
  "${tool[@]}" >/dev/null
  "${copy[@]}"
  ratios=() tool_times=() floor_times=()
  for ((round = 0; round < ROUNDS; round++)); do
    if ((round % 2 == 0)); then
      t=$(time_once "${tool[@]}")
      f=$(time_once "${copy[@]}")
    else
      f=$(time_once "${copy[@]}")
      t=$(time_once "${tool[@]}")
    fi
    tool_times+=("$t") floor_times+=("$f")
    ratios+=("$(awk -v t="$t" -v f="$f" 'BEGIN { print t / f }')")
  done
  rss_kib=$( { /usr/bin/time -f %M "${tool[@]}" >/dev/null; } 2>&1 | tail -n 1)
  printf '%-4s %-30s %8.3f %10.3f %10.3f %12.1f\n' "$name" "$(basename "$file")" \
    "$(printf '%s\n' "${ratios[@]}" | median)" \
    "$(printf '%s\n' "${tool_times[@]}" | median)" \
    "$(printf '%s\n' "${floor_times[@]}" | median)" \
    "$(awk -v k="$rss_kib" 'BEGIN { print k / 1024 }')"
  cd "$root"
done
