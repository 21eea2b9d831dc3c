#!/usr/bin/env bash
# Times quorvel against the single-thread copy-only floor (bench/copy_floor.cpp) on three generated
# files, on each file system given, in two scenarios, and prints per row the median of the
# per-round wall-time ratios, the median times and the peak RSS.
#   A: 12-bit 2048 x 2048, 100 frames    B: 16-bit 1024 x 1024, 200 frames
#   C: 12-bit 64 x 64, 20 000 frames
# Scenarios: "first" splits into empty loop folders (every image of the previous run is deleted,
# untimed, before each run), as a user splitting a new acquisition does; "rerun" splits again over
# the images of the previous run, which every file system makes replace by truncation.
# Each BENCH_DIRS folder gets the files (generated once and kept) and the output trees; the default
# is a tmpfs and a folder on the machine's disk (/var/tmp, on the root file system). Before every
# timed run the file system's dirty pages are written back (untimed, `sync`), so that no run pays
# for the writes of the one before it. Each round runs every program once, the order turning from
# round to round, so that load from other processes and slower spells of the machine fall on all
# alike. Nothing is pinned to a core: quorvel uses the cores its affinity gives it, and the floor
# runs wherever the system puts it.
# BEFORE, when set, is a second quorvel (a build of an earlier commit) timed in the same rounds, so
# that before and after are measured side by side; its ratio and peak RSS get columns of their own.
# Needs the bench preset (built here), hyperfine and GNU time (scripts/install-deps.sh build bench)
# and about 2.5 GiB free in each folder.
# Environment: BENCH_DIRS, SCENARIOS (default "first rerun"), ROUNDS (default 9), CASES (default
# "A B C"), QUORVEL (the binary to time, default the bench build's), BEFORE.
set -euo pipefail
# Binaries given relative to where the script was started.
if [ -n "${QUORVEL:-}" ]; then QUORVEL=$(realpath "$QUORVEL"); fi
if [ -n "${BEFORE:-}" ]; then BEFORE=$(realpath "$BEFORE"); fi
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

source bench/sample_file.sh
source bench/timing.sh

# Makes the loop folders of the output tree; for the first split, empties them first. Then writes
# the file system's dirty pages back.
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

# The times of a program in the rounds of a row (in `times`), one a line.
times_of() {
  tr ' ' '\n' <<<"${times[$1]}" | grep .
}

# The median of a program's per-round ratios to another's (the floor's unless given) of the same
# round.
ratio_median() {
  paste <(times_of "$1") <(times_of "${2:-floor}") | awk '{ print $1 / $2 }' | median
}

programs=(tool floor)
header="fs split case ratio quorvel_s floor_s rss_MiB"
if [ -n "${BEFORE:-}" ]; then
  programs+=(before)
  header="fs split case ratio ratio_before new/before quorvel_s floor_s before_s rss_MiB rss_before_MiB"
fi
echo "$header" | awk '{ printf "%-6s %-5s %-4s", $1, $2, $3; for (i = 4; i <= NF; i++) printf " %14s", $i; print "" }'
for dir in $BENCH_DIRS; do
  mkdir -p "$dir"
  fs=$(findmnt -n -o FSTYPE -T "$dir" | head -n 1)
  for name in $CASES; do
    file=$(BENCH_DIR=$dir sample_file "$name" "${case_files[$name]}")
    read -r _ partnum loopnum _ _ <<<"${case_files[$name]}"
    out=$dir/out-$name
    declare -A command=(
      [tool]="$QUORVEL $file $partnum $loopnum"
      [floor]="$floor $file $partnum $loopnum"
      [before]="${BEFORE:-} $file $partnum $loopnum"
    )
    for scenario in $SCENARIOS; do
      # A first round warms the page cache and leaves the images a rerun replaces; not counted.
      reset_output "$out" "$loopnum" first
      (cd "$out" && ${command[tool]} >/dev/null && ${command[floor]})
      declare -A times=([tool]="" [floor]="" [before]="")
      for ((round = 0; round < ROUNDS; round++)); do
        for ((i = 0; i < ${#programs[@]}; i++)); do
          program=${programs[$(((round + i) % ${#programs[@]}))]}
          reset_output "$out" "$loopnum" "$scenario"
          times[$program]+="$(cd "$out" && time_once ${command[$program]}) "
        done
      done
      row=("$fs" "$scenario" "$name" "$(ratio_median tool)")
      [ -z "${BEFORE:-}" ] || row+=("$(ratio_median before)" "$(ratio_median tool before)")
      row+=("$(times_of tool | median)" "$(times_of floor | median)")
      [ -z "${BEFORE:-}" ] || row+=("$(times_of before | median)")
      reset_output "$out" "$loopnum" "$scenario"
      row+=("$(peak_rss "$out" ${command[tool]})")
      if [ -n "${BEFORE:-}" ]; then
        reset_output "$out" "$loopnum" "$scenario"
        row+=("$(peak_rss "$out" ${command[before]})")
      fi
      printf '%s\n' "${row[*]}" |
        awk '{ printf "%-6s %-5s %-4s", $1, $2, $3; for (i = 4; i <= NF; i++) printf " %14.3f", $i; print "" }'
    done
    rm -rf "$out"
  done
done
