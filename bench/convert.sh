#!/usr/bin/env bash
# Times quorvel-convert on bench/run.sh's three files in a folder (default a tmpfs, so that they
# are cached) and prints per case the median of the per-round ratios and times and the peak RSS:
#   stack:   FILE OUT.tif, one uncompressed stack, against stream_floor, which reads the file and
#            writes as many bytes as the stack holds from one thread
#   each:    FILE --each PARTNUM LOOPNUM, a TIFF per frame, against quorvel's split of the same
#            file into the same folders (both into emptied loop folders)
#   deflate: FILE OUT.tif --compress deflate, against the uncompressed stack; with its size
#   libtiff: tiff_floor, libtiff alone writing the stack's pages (no I/O, nothing read or widened),
#            against stream_floor: the part of a stack's time that libtiff itself takes
#   libtiff-each: tiff_floor each, libtiff alone writing a TIFF per page, against quorvel's split
#   A: 12-bit 2048 x 2048, 100 frames    B: 16-bit 1024 x 1024, 200 frames
#   C: 12-bit 64 x 64, 20 000 frames
# Each round runs the programs of a row once each, the order turning from round to round; outputs
# are removed (untimed) before every run, and dirty pages written back.
# Needs the bench preset (built here), hyperfine and GNU time (scripts/install-deps.sh build bench).
# Environment: BENCH_DIR (default /dev/shm/quorvel-bench), ROUNDS (default 7), CASES (default
# "A B C"), ROWS (default "stack each deflate libtiff libtiff-each").
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

BENCH_DIR=${BENCH_DIR:-/dev/shm/quorvel-bench}
ROUNDS=${ROUNDS:-7}
CASES=${CASES:-A B C}
ROWS=${ROWS:-stack each deflate libtiff libtiff-each}

cmake --preset bench >/dev/null
cmake --build --preset bench --target quorvel quorvel-convert make_sample stream_floor \
  tiff_floor >/dev/null
build=$root/build/bench
convert=$build/quorvel-convert

source bench/sample_file.sh
source bench/timing.sh

# An empty output folder with the loop folders of the file.
fresh_folder() {
  local folder=$1 loopnum=$2
  rm -rf "$folder"
  mkdir -p "$folder"
  for ((loop = 1; loop <= loopnum; loop++)); do
    mkdir -p "$folder/$(printf %03d "$loop")/raw"
  done
  sync -f "$folder"
}

printf '%-12s %-4s %10s %12s %12s %10s %12s\n' row case ratio time_s against_s rss_MiB size_MiB
for name in $CASES; do
  file=$(sample_file "$name" "${case_files[$name]}")
  read -r _ partnum loopnum width height <<<"${case_files[$name]}"
  pages=$((partnum * loopnum))
  out=$BENCH_DIR/convert-$name
  fresh_folder "$out" "$loopnum"
  "$convert" "$file" "$out/stack.tif" >/dev/null
  stack_bytes=$(stat -c %s "$out/stack.tif")
  for row in $ROWS; do
    case $row in
      stack)
        tool="$convert $file $out/stack.tif"
        against="$build/bench/stream_floor $file $out/floor.bin $stack_bytes" ;;
      each)
        tool="$convert $file --each $partnum $loopnum"
        against="$build/quorvel $file $partnum $loopnum" ;;
      deflate)
        tool="$convert $file $out/deflate.tif --compress deflate"
        against="$convert $file $out/stack.tif" ;;
      libtiff)
        tool="$build/bench/tiff_floor $pages $width $height"
        against="$build/bench/stream_floor $file $out/floor.bin $stack_bytes" ;;
      libtiff-each)
        tool="$build/bench/tiff_floor $pages $width $height each"
        against="$build/quorvel $file $partnum $loopnum" ;;
    esac
    tool_times=()
    against_times=()
    for ((round = 0; round < ROUNDS; round++)); do
      for turn in 0 1; do
        fresh_folder "$out" "$loopnum"
        if (((round + turn) % 2 == 0)); then
          tool_times+=("$(cd "$out" && time_once $tool)")
        else
          against_times+=("$(cd "$out" && time_once $against)")
        fi
      done
    done
    ratio=$(paste <(printf '%s\n' "${tool_times[@]}") <(printf '%s\n' "${against_times[@]}") |
      awk '{ print $1 / $2 }' | median)
    fresh_folder "$out" "$loopnum"
    rss=$(peak_rss "$out" $tool)
    size=$(du -sm --apparent-size "$out" | cut -f1)
    printf '%-12s %-4s %10.3f %12.3f %12.3f %10s %12s\n' "$row" "$name" "$ratio" \
      "$(printf '%s\n' "${tool_times[@]}" | median)" "$(printf '%s\n' "${against_times[@]}" | median)" \
      "$rss" "$size"
  done
  rm -rf "$out"
done
