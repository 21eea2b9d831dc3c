#!/usr/bin/env bash
# Checks the packages that the package workflows leave in build/packages:
#   cmake --workflow --preset package-deb            quorvel_VERSION_amd64.deb
#   cmake --workflow --preset package-linux          quorvel-VERSION-linux-x86_64.tar.gz
#   cmake --workflow --preset package-windows-x64    quorvel-VERSION-windows-x64.zip
#   cmake --workflow --preset package-windows-i686   quorvel-VERSION-windows-i686.zip
# Each must hold exactly its programs and documents. The .deb is installed with apt-get (Depends
# naming libtiff), its quorvel and quorvel-info split a generated sample and quorvel-convert
# converts it, and it is removed again; its manual pages must be lint-clean and name quorvel's
# usage line, every option of quorvel-info --help and quorvel-convert --help, and the version. The Linux archive's programs must be static, the Windows programs console programs that
# import nothing but KERNEL32.dll and msvcrt.dll, which every Windows has. python3-quorvel (from the
# same build) is installed with it, and its module reads the split sample as quorvel split it.
# Needs root (or sudo) for apt-get, and make_sample from the release build (built if missing).
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(quorvel VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
packages=$PWD/build/packages
deb=$packages/quorvel_${version}_amd64.deb
python_deb=$packages/python3-quorvel_${version}_amd64.deb
tarball=$packages/quorvel-$version-linux-x86_64.tar.gz
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-packages.XXXXXX")
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
installed=no

cleanup() {
  if [ $installed = yes ]; then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get remove -y quorvel python3-quorvel \
      >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "check-packages: $*" >&2
  exit 1
}

need_package() {
  [ -f "$1" ] || fail "$1 is missing: run cmake --workflow --preset $2"
}

# Fails unless the list on standard input (one file a line) is exactly the names given.
expect_files() {
  local what=$1
  shift
  local actual expected
  actual=$(sort)
  expected=$(printf '%s\n' "$@" | sort)
  [ "$actual" = "$expected" ] ||
    fail "$what holds"$'\n'"$actual"$'\n'"instead of"$'\n'"$expected"
}

# Fails unless `file` says what is expected of each file given.
expect_kind() {
  local kind=$1
  shift
  local path
  for path in "$@"; do
    file -b "$path" | grep -q "$kind" || fail "$path is not $kind: $(file -b "$path")"
  done
}

check_deb_contents() {
  local field
  for field in "Package: quorvel" "Version: $version" "Section: science" "Architecture: amd64"; do
    dpkg-deb -f "$deb" "${field%%: *}" | grep -qx "${field#*: }" || fail "$deb: no '$field'"
  done
  # dpkg-shlibdeps found the C and C++ libraries the programs are linked with.
  dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>= .*libstdc++6' ||
    fail "$deb: Depends is '$(dpkg-deb -f "$deb" Depends)'"
  dpkg-deb -f "$deb" Depends | grep -q 'libtiff6' ||
    fail "$deb: Depends has no libtiff6: '$(dpkg-deb -f "$deb" Depends)'"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | expect_files "$deb" \
    ./usr/bin/quorvel ./usr/bin/quorvel-info ./usr/bin/quorvel-convert \
    ./usr/share/man/man1/quorvel.1 ./usr/share/man/man1/quorvel-info.1 \
    ./usr/share/man/man1/quorvel-convert.1 \
    ./usr/share/doc/quorvel/README.md ./usr/share/doc/quorvel/LICENSE \
    ./usr/share/doc/quorvel/THIRD-PARTY-NOTICES
}

# The Python module's package: the package quorvel (compiled part, Python part, stubs) where
# Debian's Python looks, Depends on that Python and numpy, Recommends dask for the lazy views.
check_python_deb_contents() {
  local field depends needed
  for field in "Package: python3-quorvel" "Version: $version" "Architecture: amd64"; do
    dpkg-deb -f "$python_deb" "${field%%: *}" | grep -qx "${field#*: }" ||
      fail "$python_deb: no '$field'"
  done
  depends=$(dpkg-deb -f "$python_deb" Depends)
  for needed in 'python3 (>= 3\.' 'python3-numpy' 'libc6 (>= '; do
    grep -q "$needed" <<<"$depends" || fail "$python_deb: Depends is '$depends'"
  done
  dpkg-deb -f "$python_deb" Recommends | grep -qx 'python3-dask' ||
    fail "$python_deb: Recommends is '$(dpkg-deb -f "$python_deb" Recommends)'"
  dpkg-deb -c "$python_deb" | awk '$1 !~ /^d/ {print $6}' | sed 's/cpython-[^.]*\.so$/cpython-X.so/' |
    expect_files "$python_deb" ./usr/lib/python3/dist-packages/quorvel/_quorvel.cpython-X.so \
    ./usr/lib/python3/dist-packages/quorvel/__init__.py \
    ./usr/lib/python3/dist-packages/quorvel/_dask.py \
    ./usr/lib/python3/dist-packages/quorvel/__init__.pyi \
    ./usr/lib/python3/dist-packages/quorvel/py.typed
}

# The installed module reads the sample that the installed quorvel split, image for image.
check_installed_module() {
  (
    cd "$work/split"
    /usr/bin/python3 -c '
import numpy, quorvel
with quorvel.open("sample.his") as f:
    stack = f.hyperstack(2, 3)
    image = numpy.fromfile("003/raw/a2.img", dtype="<u2", offset=64).reshape(f.shape[1:])
    assert (stack[1, 2] == image).all(), "the module and quorvel differ"
    lazy = f.to_dask(2, 3)
    assert (lazy[1, 2].compute(scheduler="sync") == image).all(), "the dask view differs"
'
  ) || fail "the installed module does not read the sample as quorvel split it"
}

check_tarball() {
  local top=quorvel-$version-linux-x86_64
  tar tzf "$tarball" | grep -v '/$' | expect_files "$tarball" \
    "$top/bin/quorvel" "$top/bin/quorvel-info" "$top/bin/quorvel-convert" \
    "$top/share/man/man1/quorvel.1" "$top/share/man/man1/quorvel-info.1" \
    "$top/share/man/man1/quorvel-convert.1" \
    "$top/share/doc/quorvel/README.md" "$top/share/doc/quorvel/LICENSE" \
    "$top/share/doc/quorvel/THIRD-PARTY-NOTICES"
  tar xzf "$tarball" -C "$work"
  expect_kind "statically linked" "$work/$top/bin/quorvel" "$work/$top/bin/quorvel-info" \
    "$work/$top/bin/quorvel-convert"
  [ "$("$work/$top/bin/quorvel-info" --version)" = "quorvel-info $version" ] ||
    fail "$tarball: its quorvel-info does not say version $version"
}

check_zip() {
  local platform=$1 objdump=$2 kind=$3
  local top=quorvel-$version-$platform
  local zip=$packages/$top.zip
  need_package "$zip" "package-$platform"
  cmake -E tar tf "$zip" | expect_files "$zip" \
    "$top/quorvel.exe" "$top/quorvel-info.exe" "$top/quorvel-convert.exe" \
    "$top/README.txt" "$top/LICENSE.txt" "$top/THIRD-PARTY-NOTICES.txt"
  (cd "$work" && cmake -E tar xf "$zip")
  expect_kind "$kind" "$work/$top/quorvel.exe" "$work/$top/quorvel-info.exe" \
    "$work/$top/quorvel-convert.exe"
  expect_kind "UTF-8 (with BOM) text, with CRLF line terminators" "$work/$top/README.txt"
  local exe dll
  for exe in quorvel.exe quorvel-info.exe quorvel-convert.exe; do
    for dll in $("$objdump" -p "$work/$top/$exe" | sed -n 's/^\tDLL Name: //p'); do
      case $dll in
        KERNEL32.dll | msvcrt.dll) ;;
        *) fail "$zip: $exe imports $dll" ;;
      esac
    done
  done
}

install_deb() {
  if dpkg-query -W -f='${Status}' quorvel 2>/dev/null | grep -q 'install ok installed'; then
    fail "quorvel is installed on this machine already: remove it first (apt-get remove quorvel)"
  fi
  installed=yes
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y "$deb" "$python_deb"
}

# The pages as installed: lint-clean, and in step with what the programs say of themselves.
check_man_pages() {
  local pages=/usr/share/man/man1 page option
  mandoc -T lint "$pages/quorvel.1" "$pages/quorvel-info.1" "$pages/quorvel-convert.1"
  grep -qF "$(/usr/bin/quorvel | tr -d '\n')" "$pages/quorvel.1" ||
    fail "quorvel.1 does not give quorvel's usage line"
  # Each option of --help has an entry of its own under OPTIONS (\- is a hyphen in a page).
  local options_section program
  for program in quorvel-info quorvel-convert; do
    options_section=$(sed -n '/^\.SH OPTIONS$/,/^\.SH [A-Z]/p' "$pages/$program.1")
    for option in $(/usr/bin/$program --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
      grep -qE "^\.(B|BI|BR) (.*[ \"])?${option//-/\\\\-}([ \"]|$)" <<<"$options_section" ||
        fail "$program.1 has no entry for $option under OPTIONS"
    done
  done
  for page in quorvel.1 quorvel-info.1 quorvel-convert.1; do
    grep -qF "quorvel $version" "$pages/$page" || fail "$page does not carry version $version"
  done
}

# The installed programs make the folders for and split a generated 12-bit sample of 2 parts of 3
# loops, 64 x 48 pixels, then draw one of the images.
check_installed_programs() {
  local make_sample=build/release/tools/make_sample
  if [ ! -x $make_sample ]; then
    cmake --preset release >/dev/null && cmake --build --preset release --target make_sample
  fi
  local split=$work/split
  mkdir "$split"
  $make_sample "$split/sample.his" 12 2 3 64 48
  [ "$(/usr/bin/quorvel-info --version)" = "quorvel-info $version" ] ||
    fail "the installed quorvel-info does not say version $version"
  (
    cd "$split"
    /usr/bin/quorvel-info sample.his
    /usr/bin/quorvel-info sample.his --plan 2 3 --make-folders
    /usr/bin/quorvel sample.his 2 3 >quorvel.out
    grep -q '^done\.$' quorvel.out || fail "the installed quorvel did not say done"
    local images
    images=$(find . -name '*.img' -size $((64 + 2 * 64 * 48))c | wc -l)
    [ "$images" -eq 6 ] || fail "the installed quorvel wrote $images whole images, not 6"
    /usr/bin/quorvel-info 003/raw/a2.img --png a2.png
    expect_kind "PNG image data, 64 x 48, 8-bit grayscale" a2.png
    /usr/bin/quorvel-convert sample.his sample.tif --shape 2 3
    expect_kind "TIFF image data, little-endian" sample.tif
  )
}

need_package "$deb" package-deb
need_package "$python_deb" package-deb
need_package "$tarball" package-linux
check_deb_contents
check_python_deb_contents
check_tarball
check_zip windows-x64 x86_64-w64-mingw32-objdump "PE32+ executable (console) x86-64"
check_zip windows-i686 i686-w64-mingw32-objdump "PE32 executable (console) Intel 80386"
install_deb
check_man_pages
check_installed_programs
check_installed_module
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get remove -y quorvel python3-quorvel
installed=no
[ ! -e /usr/bin/quorvel ] || fail "apt-get remove left /usr/bin/quorvel"
[ ! -e /usr/lib/python3/dist-packages/quorvel ] ||
  fail "apt-get remove left the Python module"
echo "check-packages: all packages of quorvel $version are as they should be"
