#!/usr/bin/env bash
# Unpacks Debian's sources of libtiff and zlib into build/sources/tiff and build/sources/zlib, with
# Debian's patches applied as `apt-get source` leaves them. The cross builds and the static Linux
# archive compile both from there (cmake/tiff.cmake): Debian has no mingw build of either, and a
# static program wants libtiff without the optional codecs Debian's own build pulls in. The folder
# names carry no version, so the presets can name them.
# Does nothing once both are there. Otherwise needs dpkg-dev (scripts/install-deps.sh cross) and,
# the first time, root or sudo: apt needs a deb-src entry, a copy of the machine's Debian entry.
set -euo pipefail
cd "$(dirname "$0")/.."

sources=build/sources
downloads=$sources/downloads
packages=(tiff zlib)

missing=()
for package in "${packages[@]}"; do
  [ -d "$sources/$package" ] || missing+=("$package")
done
((${#missing[@]})) || exit 0

fail() {
  echo "fetch-library-sources: $*" >&2
  exit 1
}

command -v dpkg-source >/dev/null ||
  fail "dpkg-source is missing: run scripts/install-deps.sh cross"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# The entry is the machine's Debian entry (its first, the release's own suite) with deb-src, so the
# sources come from the same mirror and are checked with the same key as the packages.
add_source_entry() {
  local list=/etc/apt/sources.list.d/debian.sources
  local entry=/etc/apt/sources.list.d/debian-deb-src.sources
  [ -f "$list" ] ||
    fail "no $list to copy a deb-src entry from: add one for the release's main component"
  local copy
  copy=$(awk '
    /^$/ { if (uris != "") exit; next }
    /^URIs:/ { uris = $0 }
    /^Suites:/ { suite = $2 }
    /^Signed-By:/ { signed = $0 }
    END {
      if (uris == "" || suite == "") exit 1
      printf "Types: deb-src\n%s\nSuites: %s\nComponents: main\n", uris, suite
      if (signed != "") print signed
    }' "$list") || fail "$list has no entry to copy"
  printf '%s\n' "$copy" | "${sudo_cmd[@]}" tee "$entry" >/dev/null
  echo "fetch-library-sources: added $entry"
}

if ! grep -qsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/*; then
  add_source_entry
  "${sudo_cmd[@]}" apt-get update
elif ! apt-cache showsrc "${missing[@]}" >/dev/null 2>&1; then
  "${sudo_cmd[@]}" apt-get update
fi

mkdir -p "$downloads"
(cd "$downloads" && apt-get source --download-only "${missing[@]}")

for package in "${missing[@]}"; do
  dsc=$(find "$downloads" -maxdepth 1 -name "${package}_*.dsc" | sort -V | tail -n 1)
  [ -n "$dsc" ] || fail "apt-get source left no ${package}_*.dsc in $downloads"
  # Unpacked beside its final name and renamed, so an interrupted run leaves no half a tree there.
  rm -rf "$sources/$package.unpacking"
  dpkg-source -x --no-copy "$dsc" "$sources/$package.unpacking"
  mv "$sources/$package.unpacking" "$sources/$package"
  echo "fetch-library-sources: $sources/$package from $(basename "$dsc")"
done
