#!/usr/bin/env bash
# Makes the README's pictures, docs/plot.png and docs/contact-sheet.png, from the demo's 16-bit
# sample (scripts/demo.sh: make_sample 16 12 2 --odd-frames, --saturated-share 20), with the
# release build (built here if quorvel-info or make_sample is missing).
#   bash scripts/docs-pictures.sh          writes them into docs/
#   bash scripts/docs-pictures.sh --check  makes them in a scratch folder and fails, naming the
#                                          file, where one differs by a byte from docs/
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/release"
pictures=(plot.png contact-sheet.png)

check=false
case "${1-}" in
  "") ;;
  --check) check=true ;;
  *)
    echo "usage: bash scripts/docs-pictures.sh [--check]" >&2
    exit 2
    ;;
esac

if [ ! -x "$bin/quorvel-info" ] || [ ! -x "$bin/tools/make_sample" ]; then
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target quorvel-info make_sample)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-docs.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The same sample and threshold as the demo's, so that the pictures are the ones the demo makes:
# a dark frame 9 and a saturated frame 17 among 24 of 8 x 6 pixels. The file is named sample.his
# in the current folder, as in the demo, because the plot carries the name as its title.
cd "$work"
"$bin/tools/make_sample" sample.his 16 12 2 --odd-frames
"$bin/quorvel-info" sample.his --sheet contact-sheet.png >/dev/null
# Status 1 is the expected result: frames 9 and 17 stand out.
status=0
"$bin/quorvel-info" sample.his --plot plot.png --saturated-share 20 >/dev/null || status=$?
if [ "$status" -ne 1 ]; then
  echo "docs-pictures: quorvel-info --plot ended with status $status, not 1" >&2
  exit 1
fi

if ! $check; then
  mkdir -p "$root/docs"
  for picture in "${pictures[@]}"; do
    cp "$picture" "$root/docs/$picture"
    echo "wrote docs/$picture"
  done
  exit 0
fi

failed=0
for picture in "${pictures[@]}"; do
  if [ ! -f "$root/docs/$picture" ]; then
    echo "docs-pictures: docs/$picture is missing; run bash scripts/docs-pictures.sh" >&2
    failed=1
  elif ! cmp -s "$picture" "$root/docs/$picture"; then
    echo "docs-pictures: docs/$picture differs from the one the build makes now;" \
      "run bash scripts/docs-pictures.sh and commit it" >&2
    failed=1
  fi
done
if [ "$failed" -eq 0 ]; then
  echo "docs-pictures: docs/plot.png and docs/contact-sheet.png are up to date"
fi
exit "$failed"
