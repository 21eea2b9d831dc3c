#!/usr/bin/env bash
# Generates two small HIS files (12-bit and 16-bit); for each, quorvel-info summarises it and makes
# the LLL/raw folders quorvel needs, quorvel splits it in a scratch folder, and the images written
# are listed. The 16-bit sample has a dark frame and a saturated one (make_sample --odd-frames);
# quorvel-convert makes it a TIFF hyperstack, and the demo says how to open that. Ends with a
# contact sheet of the 16-bit sample, its statistics and a plot of them, which find those two
# frames. Uses the release build.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/release"
demo=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-demo.XXXXXX")

split_sample() {
  local bits=$1 partnum=$2 loopnum=$3
  shift 3
  local work="$demo/${bits}bit"
  mkdir -p "$work"
  "$bin/tools/make_sample" "$work/sample.his" "$bits" "$partnum" "$loopnum" "$@"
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
# scripts/docs-pictures.sh makes docs/plot.png and docs/contact-sheet.png from this same sample.
split_sample 16 12 2 --odd-frames

echo "== TIFF of the 16-bit sample: quorvel-convert sample.his sample.tif --shape 12 2"
(cd "$demo/16bit" && "$bin/quorvel-convert" sample.his sample.tif --shape 12 2)
echo "The TIFF is $demo/16bit/sample.tif, an ImageJ hyperstack of the 24 frames of 8 x 6 pixels:"
echo "open it in ImageJ or Fiji with File > Open (a slider z for the loop, t for the part), or in"
echo "Python (python3-tifffile):"
echo "  import tifffile"
echo "  stack = tifffile.imread('$demo/16bit/sample.tif')  # shape (12, 2, 6, 8): part, loop, y, x"

echo "== contact sheet of the 16-bit sample: quorvel-info sample.his --sheet contact-sheet.png"
(cd "$demo/16bit" && "$bin/quorvel-info" sample.his --sheet contact-sheet.png)
echo "The contact sheet is $demo/16bit/contact-sheet.png: each frame shows a gradient and a mark"
echo "that moves from left to right with the frame number; frames 9 (all 0) and 17 (all saturated)"
echo "are flat and show at their value: 9 black, 17 white."

# Runs a quorvel-info command that finds frames that stand out: its status is then 1, which is the
# expected result here; any other non-zero status stops the demo.
expect_odd_frames() {
  local status=0
  "$@" || status=$?
  if [ "$status" -ne 1 ]; then
    echo "demo: expected status 1 (frames stand out), got $status" >&2
    return 1
  fi
}

# 20 %: every frame's right column (the gradient's end) and, in the left half of the sequence, the
# mark are saturated by design, up to 15 % of a frame's pixels; the saturated frame alone has more.
echo "== statistics of the 16-bit sample: quorvel-info sample.his --stats --saturated-share 20"
(cd "$demo/16bit" && expect_odd_frames "$bin/quorvel-info" sample.his --stats --saturated-share 20)
echo "== plot of the 16-bit sample: quorvel-info sample.his --plot plot.png --saturated-share 20"
(cd "$demo/16bit" &&
  expect_odd_frames "$bin/quorvel-info" sample.his --plot plot.png --saturated-share 20)
echo "The plot is $demo/16bit/plot.png: each frame's mean and its min-to-max band, a step per frame,"
echo "with the dark frame 9 and the saturated frame 17 marked by red triangles."
