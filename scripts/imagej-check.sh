#!/usr/bin/env bash
# ImageJ opens what the build's programs write, as a user would: quorvel-convert's --shape stack as
# a hyperstack (z = LOOPNUM, t = PARTNUM), and one of quorvel's images through File > Import > Raw
# with the README's settings; the pixels ImageJ reports must be those tifffile reads in the stack.
# ImageJ runs in batch mode on a virtual display (tests/readers/imagej_check.ijm).
# Usage: imagej-check.sh BUILD_DIR   (scripts/install-deps.sh readers installs what it needs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)

build=$(cd "${1:?usage: imagej-check.sh BUILD_DIR}" && pwd -P)
python=${QUORVEL_READER_PYTHON:-/usr/bin/python3}
ij_jar=${IMAGEJ_JAR:-/usr/share/java/ij.jar}
macro=$root/tests/readers/imagej_check.ijm
for tool in "$build/tools/make_sample" "$build/quorvel-convert" "$build/quorvel" "$ij_jar"; do
  [ -e "$tool" ] || { echo "imagej-check: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-imagej-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

parts=3
loops=4
width=33
height=17
"$build/tools/make_sample" sample.his 12 "$parts" "$loops" "$width" "$height"
"$build/quorvel-convert" sample.his stack.tif --shape "$parts" "$loops"
for ((loop = 1; loop <= loops; loop++)); do
  mkdir -p "$(printf '%03d' "$loop")/raw"
done
"$build/quorvel" sample.his "$parts" "$loops" >quorvel.log

imagej() {
  xvfb-run -a java -jar "$ij_jar" -batch "$macro" "$1"
}

# Positions t:z:x:y across parts and loops, on the gradient and the moving mark; the raw image is
# loop 2 of part 3, frame 3 x 4 + 2 = 10 of the file (z 2, t 3 in the stack).
stack_points=1:1:0:0,1:2:16:8,2:3:16:8,3:4:32:16,2:1:20:8,3:2:7:8,3:2:32:0
raw_points=0:0,7:8,16:8,32:16,32:0
imagej "stack|$work/stack.tif|$stack_points" >stack.out
imagej "raw|$work/002/raw/a3.img|$width|$height|$raw_points" >raw.out

"$python" - "$parts" "$loops" "$width" "$height" "$stack_points" "$raw_points" <<'EOF'
import sys

import tifffile

parts, loops, width, height = (int(a) for a in sys.argv[1:5])
stack_points = sys.argv[5].split(",")
raw_points = sys.argv[6].split(",")
with tifffile.TiffFile("stack.tif") as tif:
    stack = tif.series[0].asarray()
assert stack.shape == (parts, loops, height, width), stack.shape
failures = []


def facts(name):
    with open(name) as lines:
        return [line.split() for line in lines if line.strip()]


def check(name, dims, hyperstack, expected):
    got = facts(name)
    want = [["dims", str(width), str(height), "1"] + dims, ["bits", "16", "hyperstack", hyperstack]]
    want += [["pixel", point, str(value)] for point, value in expected]
    if got != want:
        failures.append("%s: ImageJ reports\n  %s\nnot\n  %s" % (name, got, want))


stack_expected = []
for point in stack_points:
    t, z, x, y = (int(v) for v in point.split(":"))
    stack_expected.append((point, int(stack[t - 1, z - 1, y, x])))
# Values that all agree would not tell frames or positions apart.
assert len({value for _, value in stack_expected}) > 2, stack_expected
check("stack.out", [str(loops), str(parts)], "1", stack_expected)

raw_expected = []
for point in raw_points:
    x, y = (int(v) for v in point.split(":"))
    raw_expected.append((point, int(stack[2, 1, y, x])))
check("raw.out", ["1", "1"], "0", raw_expected)

for failure in failures:
    print("imagej-check: " + failure, file=sys.stderr)
if failures:
    sys.exit(1)
print("imagej-check: ImageJ shows the hyperstack (z %d, t %d) and quorvel's raw image as tifffile "
      "reads the stack" % (loops, parts))
EOF
