#!/usr/bin/env bash
# ImageJ opens what the build's programs write, as a user would: quorvel-convert's --shape stack as
# a hyperstack (z = LOOPNUM, t = PARTNUM) with the frames' comments as slice labels, plain stacks
# uncompressed, deflated and LZW-compressed, a TIFF of --each, and one of quorvel's images through
# File > Import > Raw with the README's settings; the pixels ImageJ reports must be those tifffile
# reads. A stack with the horizontal predictor (--predictor) is opened too, and what ImageJ makes of
# it is reported, not failed: ImageJ 1.x decodes 16-bit predictor pages wrongly without a word (a
# defect of ImageJ's, and why the predictor is not the default). Last, a --shape stack just past
# 4 GiB, in ImageJ's own layout of such stacks, must open with its dimensions, pixels and labels in
# ImageJ and in tifffile; it is skipped, saying so, where memory is short.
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
big=
trap 'rm -rf "$work" ${big:+"$big"}' EXIT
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
# 16-bit frames, tall enough for a predictor's errors to show (they did from row 100 on).
"$build/tools/make_sample" pages.his 16 2 3 160 120
for compress in none deflate lzw; do
  "$build/quorvel-convert" pages.his "pages-$compress.tif" --compress "$compress" >/dev/null
done
"$build/quorvel-convert" pages.his pages-predictor.tif --compress deflate --predictor >/dev/null
"$build/quorvel-convert" pages.his --each 2 3 --make-folders >/dev/null

# ImageJ's heap is Java's default (a quarter of the memory) but for the large stack.
heap=()
imagej() {
  timeout 900 xvfb-run -a java "${heap[@]}" -jar "$ij_jar" -batch "$macro" "$1"
}

# Positions t:z:x:y across parts and loops, on the gradient and the moving mark; the raw image is
# loop 2 of part 3, frame 3 x 4 + 2 = 10 of the file (z 2, t 3 in the stack).
stack_points=1:1:0:0,1:2:16:8,2:3:16:8,3:4:32:16,2:1:20:8,3:2:7:8,3:2:32:0
raw_points=0:0,7:8,16:8,32:16,32:0
imagej "stack|$work/stack.tif|$stack_points" >stack.out
imagej "raw|$work/002/raw/a3.img|$width|$height|$raw_points" >raw.out
for kind in none deflate lzw predictor; do
  imagej "pages|$work/pages-$kind.tif" >"pages-$kind.out"
done
imagej "pages|$work/002/raw/a2.tif" >each.out

"$python" - "$parts" "$loops" "$width" "$height" "$stack_points" "$raw_points" <<'EOF'
import sys

import numpy
import tifffile

parts, loops, width, height = (int(a) for a in sys.argv[1:5])
stack_points = sys.argv[5].split(",")
raw_points = sys.argv[6].split(",")
with tifffile.TiffFile("stack.tif") as tif:
    stack = tif.series[0].asarray()
    labels = tif.imagej_metadata["Labels"]
assert stack.shape == (parts, loops, height, width), stack.shape
failures = []


def facts(name):
    with open(name) as lines:
        return [line.strip() for line in lines if line.strip()]


def check(name, dims, hyperstack, expected):
    got = facts(name)
    want = ["dims %d %d 1 %s" % (width, height, dims), "bits 16 hyperstack %s" % hyperstack]
    want += ["pixel %s %s" % (point, value) for point, value in expected]
    if got != want:
        failures.append("%s: ImageJ reports\n  %s\nnot\n  %s" % (name, got, want))


stack_expected = []
for point in stack_points:
    t, z, x, y = (int(v) for v in point.split(":"))
    label = labels[(t - 1) * loops + z - 1]
    stack_expected.append((point, ("%d %s" % (stack[t - 1, z - 1, y, x], label)).strip()))
# Values that all agree would not tell frames or positions apart.
assert len({value.split()[0] for _, value in stack_expected}) > 2, stack_expected
check("stack.out", "%d %d" % (loops, parts), "1", stack_expected)

raw_expected = []
for point in raw_points:
    x, y = (int(v) for v in point.split(":"))
    raw_expected.append((point, str(stack[2, 1, y, x])))
check("raw.out", "1 1", "0", raw_expected)


def slices(name):
    """ImageJ's weighted sum and slice label of each slice."""
    found = []
    for fact in facts(name):
        words = fact.split(" ", 3)
        if words[0] == "slice":
            found.append((int(words[2]), words[3] if len(words) > 3 else ""))
    return found


def weighted_sums(pages):
    y, x = numpy.mgrid[0:pages.shape[1], 0:pages.shape[2]]
    weights = (x * 7 + y * 3) % 11 + 1
    return [int((page.astype(numpy.int64) * weights).sum()) for page in pages]


with tifffile.TiffFile("pages-none.tif") as tif:
    frames = tif.asarray()
    names = [page.tags["PageName"].value for page in tif.pages]
sums = weighted_sums(frames)
for kind in ("none", "deflate", "lzw", "predictor"):
    got = slices("pages-%s.out" % kind)
    wrong = [k + 1 for k, (value, _) in enumerate(got) if value != sums[k]]
    if len(got) != len(sums):
        failures.append("pages-%s.tif: ImageJ shows %d slices, not %d" % (kind, len(got), len(sums)))
    elif kind == "predictor":
        print("imagej-check: --predictor: ImageJ reads %s" %
              ("every slice right" if not wrong else "slices %s wrongly (ImageJ 1.x decodes 16-bit "
               "pages with the horizontal predictor wrongly)" % wrong))
    elif wrong:
        failures.append("pages-%s.tif: ImageJ's pixels differ from tifffile's in slices %s"
                        % (kind, wrong))
    # ImageJ 1.x takes slice labels only of a stack it reads as one block of pixels, as it reads
    # every uncompressed stack of ours; where it shows them, they must be the comments.
    shown = [label for _, label in got]
    if (kind == "none" or any(shown)) and shown != names:
        failures.append("pages-%s.tif: ImageJ's labels %s, not %s" % (kind, shown, names))
# --each 2 3: part 2 of loop 2 is frame 5 of the file.
if slices("each.out") != [(sums[4], names[4])]:
    failures.append("002/raw/a2.tif: ImageJ shows %s, not %s" % (slices("each.out"),
                                                                  [(sums[4], names[4])]))

for failure in failures:
    print("imagej-check: " + failure, file=sys.stderr)
if failures:
    sys.exit(1)
print("imagej-check: ImageJ shows the hyperstack (z %d, t %d) with its slice labels, the plain "
      "stacks uncompressed, deflated and LZW-compressed, a TIFF of --each and quorvel's raw image "
      "as tifffile reads them" % (loops, parts))
EOF

# A --shape stack of 3 x 3 frames of 16000 x 15000, 4.02 GiB of pixels in ImageJ's own layout,
# made from 12-bit frames (less to generate) in /dev/shm. Its HIS file goes before ImageJ opens it,
# as ImageJ's heap holds all of it.
available_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
shm_kib=$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')
if [ "${available_kib:-0}" -lt $((15 * 1024 * 1024)) ] ||
  [ "${shm_kib:-0}" -lt $((8 * 1024 * 1024)) ]; then
  echo "imagej-check: the stack past 4 GiB is skipped: it needs 15 GiB of memory available" \
    "(${available_kib:-?} KiB are) and 8 GiB free in /dev/shm (${shm_kib:-?} KiB are)"
  exit 0
fi
big=$(mktemp -d /dev/shm/quorvel-imagej-XXXXXX)
start=$SECONDS
"$build/tools/make_sample" "$big/big.his" 12 3 3 16000 15000
made=$SECONDS
"$build/quorvel-convert" "$big/big.his" "$big/big.tif" --shape 3 3 >/dev/null
converted=$SECONDS
rm "$big/big.his"
big_points=1:1:0:0,2:3:200:100,3:3:15999:14999,3:2:8000:7500
heap=(-Xmx10g)
imagej "stack|$big/big.tif|$big_points" >big.out
opened=$SECONDS
"$python" - "$big/big.tif" "$big_points" <<'EOF'
import sys

import tifffile

name = sys.argv[1]
with tifffile.TiffFile(name) as tif:
    if len(tif.pages) != 1 or tif.is_bigtiff:
        sys.exit("imagej-check: the stack past 4 GiB is not in ImageJ's layout")
    labels = tif.imagej_metadata["Labels"]
stack = tifffile.memmap(name)
if stack.shape != (3, 3, 15000, 16000):
    sys.exit("imagej-check: tifffile reads the stack past 4 GiB as %s" % (stack.shape,))
want = ["dims 16000 15000 1 3 3", "bits 16 hyperstack 1"]
for point in sys.argv[2].split(","):
    t, z, x, y = (int(v) for v in point.split(":"))
    want.append("pixel %s %d %s" % (point, stack[t - 1, z - 1, y, x], labels[(t - 1) * 3 + z - 1]))
with open("big.out") as lines:
    got = [line.strip() for line in lines if line.strip()]
if got != want:
    sys.exit("imagej-check: the stack past 4 GiB: ImageJ reports\n  %s\nnot\n  %s" % (got, want))
EOF
echo "imagej-check: a --shape stack of $(stat -c %s "$big/big.tif") bytes in ImageJ's layout opens" \
  "in ImageJ and tifffile with its dimensions and pixels (made in $((made - start)) s, converted" \
  "in $((converted - made)) s, opened by ImageJ in $((opened - converted)) s)"
