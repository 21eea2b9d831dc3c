#!/usr/bin/env bash
# Times quorvel-info on generated files in tmpfs (so they are cached) and prints, per case, the
# median wall time of ROUNDS runs and the peak RSS of one run:
#   summary: the summary of a 12-bit 64 x 64 file of 20 000 frames (120 MiB; headers only)
#   frames:  the same with --frames (every frame's line)
#   png12:   --png of a 12-bit 2048 x 2048 frame (make_sample's gradient)
#   png16:   --png of a 16-bit 2048 x 2048 frame (make_sample's gradient)
#   noise12, noise16: --png of 2048 x 2048 frames of random values, the hardest to compress
#   sheet:   --sheet of the 20 000-frame file (its first 100 frames)
#   statsA, statsB, statsC: --stats (the table and the summary) of bench/run.sh's files A (12-bit
#            2048 x 2048 x 100), B (16-bit 1024 x 1024 x 200) and C (12-bit 64 x 64 x 20 000),
#            every pixel read
#   csvA, csvB, csvC: --stats --csv of the same files
#   catA, catB, catC: `cat FILE`, the floor the stats cases are measured against
# The cases run one after the other in each round, the same order every round, so that slower
# spells of the machine fall on all alike.
# Needs hyperfine and GNU time (scripts/install-deps.sh build bench); builds the bench preset.
# Environment: BENCH_DIR (default /dev/shm/quorvel-bench), ROUNDS (default 15), CASES (default all).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

BENCH_DIR=${BENCH_DIR:-/dev/shm/quorvel-bench}
ROUNDS=${ROUNDS:-15}
CASES=${CASES:-summary frames png12 png16 noise12 noise16 sheet statsA csvA catA statsB csvB catB statsC csvC catC}

cmake --preset bench >/dev/null
cmake --build --preset bench --target quorvel-info make_sample >/dev/null
build=$root/build/bench
info=$build/quorvel-info

# file -> "bits partnum loopnum width height"
declare -A file_specs=(
  [many]="12 200 100 64 64"
  [big12]="12 1 1 2048 2048"
  [big16]="16 1 1 2048 2048"
  [A]="12 10 10 2048 2048"
  [B]="16 20 10 1024 1024"
  [C]="12 200 100 64 64"
)
# case -> "file arguments..."
declare -A case_args=(
  [summary]="many"
  [frames]="many --frames"
  [png12]="big12 --png $BENCH_DIR/info-out/frame.png"
  [png16]="big16 --png $BENCH_DIR/info-out/frame.png"
  [noise12]="noise12 --png $BENCH_DIR/info-out/frame.png"
  [noise16]="noise16 --png $BENCH_DIR/info-out/frame.png"
  [sheet]="many --sheet $BENCH_DIR/info-out/sheet.png"
  [statsA]="A --stats"
  [statsB]="B --stats"
  [statsC]="C --stats"
  [csvA]="A --stats --csv"
  [csvB]="B --stats --csv"
  [csvC]="C --stats --csv"
  [catA]="A"
  [catB]="B"
  [catC]="C"
)

mkdir -p "$BENCH_DIR/info-out"

source bench/sample_file.sh

# A single 2048 x 2048 frame of random pixel data, 12-bit (type 6) or 16-bit (type 2), generated
# once; prints its path.
noise_file() {
  local name=$1 type=$2 bytes=$3
  local file=$BENCH_DIR/info-$name.his
  if [ ! -s "$file" ]; then
    echo "generating $file" >&2
    # "IM", comment_length 0, width and height 2048, offsets 0, the type, image_count 1.
    { printf 'IM\x00\x00\x00\x08\x00\x08\x00\x00\x00\x00'
      printf "\\x$(printf %02x "$type")\\x00\\x01\\x00\\x00\\x00"
      head -c 46 /dev/zero
      head -c "$bytes" /dev/urandom; } >"$file.part"
    mv "$file.part" "$file"
  fi
  echo "$file"
}

# case -> the command, as one line
declare -A commands=()
for name in $CASES; do
  read -r file_name args <<<"${case_args[$name]}"
  case $file_name in
    noise12) file=$(noise_file noise12 6 6291456) ;;
    noise16) file=$(noise_file noise16 2 8388608) ;;
    *) file=$(sample_file "info-$file_name" "${file_specs[$file_name]}") ;;
  esac
  program=$info
  [ "${name#cat}" = "$name" ] || program=$(command -v cat)
  commands[$name]="$program $file $args"
done

# One run of a case; prints its wall time in seconds. Output goes to /dev/null: the time is
# quorvel-info's, not a terminal's. -i: --stats exits 1 when a frame stands out, as the samples'
# saturated ones do (hyperfine's warning about it is left out).
time_once() {
  local csv status=0
  csv=$(mktemp)
  hyperfine -N -i --style none --runs 1 --output null --export-csv "$csv" "${commands[$1]}" \
    >/dev/null 2>&1 || status=$?
  if ((status == 0)); then
    tail -n 1 "$csv" | cut -d, -f2
  else
    echo "could not time: ${commands[$1]}" >&2
  fi
  rm -f "$csv"
  return "$status"
}

# case -> the times of its runs, one a line; the first round warms every case up untimed.
declare -A times=()
for ((round = 0; round <= ROUNDS; round++)); do
  for name in $CASES; do
    run_time=$(time_once "$name") || exit 1
    if ((round > 0)); then
      times[$name]+="$run_time"$'\n'
    fi
  done
done

printf '%-8s %12s %14s\n' case median_ms peak_rss_MiB
for name in $CASES; do
  median_s=$(grep . <<<"${times[$name]}" | sort -g | awk '{ t[NR] = $1 }
    END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }')
  # --stats exits 1 here too; the status of the pipe is time's, which passes it on.
  read -r -a command <<<"${commands[$name]}"
  rss_kib=$({ /usr/bin/time -f %M "${command[@]}" || true; } 2>&1 >/dev/null | tail -n 1)
  awk -v n="$name" -v t="$median_s" -v r="$rss_kib" \
    'BEGIN { printf "%-8s %12.1f %14.1f\n", n, t * 1000, r / 1024 }'
done
