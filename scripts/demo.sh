#!/usr/bin/env bash
# Generates two small HIS files (12-bit and 16-bit); for each, quorvel-info summarises it and makes
# the LLL/raw folders quorvel needs, quorvel splits it in a scratch folder, and the images written
# are listed. Ends with a contact sheet of the 16-bit sample. Uses the release build.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/release"
demo=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-demo.XXXXXX")

split_sample() {
  local bits=$1 partnum=$2 loopnum=$3
  local work="$demo/${bits}bit"
  mkdir -p "$work"
  "$bin/tools/make_sample" "$work/sample.his" "$bits" "$partnum" "$loopnum"
  echo "== $bits-bit sample: quorvel-info sample.his"
  (cd "$work" && "$bin/quorvel-info" sample.his)
  # quorvel creates no directories: every loop needs LLL/raw beforehand.
  echo "== quorvel-info sample.his --plan $partnum $loopnum --make-folders"
  (cd "$work" && "$bin/quorvel-info" sample.his --plan "$partnum" "$loopnum" --make-folders)
  echo "== quorvel sample.his $partnum $loopnum"
  (cd "$work" && "$bin/quorvel" sample.his "$partnum" "$loopnum" | tr '\r' '\n')
  echo "== images written below $work"
  (cd "$work" && find . -name '*.img' | sort | xargs ls -l | awk '{print $5, $NF}')
}

split_sample 12 2 3
split_sample 16 12 2

echo "== contact sheet of the 16-bit sample: quorvel-info sample.his --sheet contact-sheet.png"
(cd "$demo/16bit" && "$bin/quorvel-info" sample.his --sheet contact-sheet.png)
echo "The contact sheet is $demo/16bit/contact-sheet.png: each frame shows a gradient and a mark"
echo "that moves from left to right with the frame number."
