#!/usr/bin/env bash
# Times quorvel against the single-thread copy-only floor (bench/copy_floor.cpp) on three generated
# files, on each file system given, in two scenarios, and prints per row the median of the
# per-round wall-time ratios, the median times and quorvel's peak RSS.
#   A: 12-bit 2048 x 2048, 100 frames    B: 16-bit 1024 x 1024, 200 frames
#   C: 12-bit 64 x 64, 20 000 frames
# Scenarios: "first" splits into empty loop folders (every image of the previous run is deleted,
# untimed, before each run), as a user splitting a new acquisition does; "rerun" splits again over
# the images of the previous run, which every file system makes replace by truncation.
# Each BENCH_DIRS folder gets the files (generated once and kept) and the output trees; the default
# is a tmpfs and a folder on the machine's disk (/var/tmp, on the root file system). Before every
# timed run the file system's dirty pages are written back (untimed, `sync`), so that no run pays
# for the writes of the one before it. Each round runs both programs once, in alternating order,
# so load from other processes falls on both alike.
# Needs the bench preset (built here), hyperfine and GNU time (scripts/install-deps.sh build bench)
# and about 2.5 GiB free in each folder.
# Environment: BENCH_DIRS, SCENARIOS (default "first rerun"), ROUNDS (default 9), CASES (default
# "A B C"), QUORVEL (the binary to time, default the bench build's).
set -euo pipefail
# A QUORVEL given relative to where the script was started.
if [ -n "${QUORVEL:-}" ]; then QUORVEL=$(realpath "$QUORVEL"); fi
cd "$(dirname "$0")/.."
root=$PWD

BENCH_DIRS=${BENCH_DIRS:-/dev/shm/quorvel-bench /var/tmp/quorvel-bench}
SCENARIOS=${SCENARIOS:-first rerun}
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

source bench/sample_file.sh

# Generates the case's HIS file into the folder once.
prepare() {
  local dir=$1 name=$2
  BENCH_DIR=$dir sample_file "$name" "${case_files[$name]}" >/dev/null
}

# Makes the loop folders of the output tree; for the first split, empties them.
reset_output() {
  local out=$1 loopnum=$2 scenario=$3
  if [ "$scenario" = first ]; then
    rm -rf "$out"
  fi
  for ((loop = 1; loop <= loopnum; loop++)); do
    mkdir -p "$out/$(printf %03d "$loop")/raw"
  done
  sync -f "$out"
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

printf '%-8s %-5s %-4s %8s %10s %10s %12s\n' fs split case ratio quorvel_s floor_s peak_rss_MiB
for dir in $BENCH_DIRS; do
  mkdir -p "$dir"
  fs=$(findmnt -n -o FSTYPE -T "$dir" | head -n 1)
  for name in $CASES; do
    prepare "$dir" "$name"
    read -r _ partnum loopnum _ _ <<<"${case_files[$name]}"
    file=$dir/$name.his
    out=$dir/out-$name
    tool=("$QUORVEL" "$file" "$partnum" "$loopnum")
    copy=("$floor" "$file" "$partnum" "$loopnum")
    for scenario in $SCENARIOS; do
      # A first round warms the page cache and leaves the images a rerun replaces; not counted.
      reset_output "$out" "$loopnum" first
      (cd "$out" && "${tool[@]}" >/dev/null && "${copy[@]}")
      ratios=() tool_times=() floor_times=()
      for ((round = 0; round < ROUNDS; round++)); do
        order=(tool copy)
        ((round % 2 == 0)) || order=(copy tool)
        for program in "${order[@]}"; do
          reset_output "$out" "$loopnum" "$scenario"
          if [ "$program" = tool ]; then
            t=$(cd "$out" && time_once "${tool[@]}")
          else
            f=$(cd "$out" && time_once "${copy[@]}")
          fi
        done
        tool_times+=("$t") floor_times+=("$f")
        ratios+=("$(awk -v t="$t" -v f="$f" 'BEGIN { print t / f }')")
      done
      reset_output "$out" "$loopnum" "$scenario"
      rss_kib=$( { cd "$out" && /usr/bin/time -f %M "${tool[@]}" >/dev/null; } 2>&1 | tail -n 1)
      printf '%-8s %-5s %-4s %8.3f %10.3f %10.3f %12.1f\n' "$fs" "$scenario" "$name" \
        "$(printf '%s\n' "${ratios[@]}" | median)" \
        "$(printf '%s\n' "${tool_times[@]}" | median)" \
        "$(printf '%s\n' "${floor_times[@]}" | median)" \
        "$(awk -v k="$rss_kib" 'BEGIN { print k / 1024 }')"
    done
    rm -rf "$out"
  done
done
