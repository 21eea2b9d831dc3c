# Sourced by bench/run.sh and bench/convert.sh: one timed run, medians and peak RSS.

# Wall time in seconds of one run of the command, from hyperfine.
time_once() {
  local csv
  csv=$(mktemp)
  hyperfine -N --style none --runs 1 --export-csv "$csv" "$*" >/dev/null
  tail -n 1 "$csv" | cut -d, -f2
  rm -f "$csv"
}

# The median of the numbers on standard input, one a line.
median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Peak RSS in MiB of one run of the command in the folder.
peak_rss() {
  local out=$1
  shift
  { cd "$out" && /usr/bin/time -f %M "$@" >/dev/null; } 2>&1 | tail -n 1 |
    awk '{ printf "%.1f", $1 / 1024 }'
}
