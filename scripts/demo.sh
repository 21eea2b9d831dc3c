#!/usr/bin/env bash
# Generates two small HIS files (12-bit and 16-bit), splits each with the release build of quorvel
# in a scratch folder and lists the images it wrote.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/release"
demo=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-demo.XXXXXX")

split_sample() {
  local bits=$1 partnum=$2 loopnum=$3
  local work="$demo/${bits}bit"
  mkdir -p "$work"
  "$bin/tools/make_sample" "$work/sample.his" "$bits" "$partnum" "$loopnum"
  # quorvel creates no directories: every loop needs LLL/raw beforehand.
  for ((loop = 1; loop <= loopnum; loop++)); do mkdir -p "$work/$(printf %03d "$loop")/raw"; done
  echo "== $bits-bit sample, $partnum parts x $loopnum loops: quorvel sample.his $partnum $loopnum"
  (cd "$work" && "$bin/quorvel" sample.his "$partnum" "$loopnum" | tr '\r' '\n')
  echo "== images written below $work"
  (cd "$work" && find . -name '*.img' | sort | xargs ls -l | awk '{print $5, $NF}')
}

split_sample 12 2 3
split_sample 16 12 2
