#!/usr/bin/env bash
# Installs the Debian packages that building and testing quorvel need; installs nothing that is
# already there, and asks apt for its package lists only when something is missing.
# Usage: install-deps.sh [GROUP...]   (default: build python)
set -euo pipefail

declare -A groups=(
  # Header-only libraries of quorvel-info (CLI11, nlohmann-json, stb): every build compiles them in.
  # libtiff: quorvel-convert writes its TIFFs with it; Python's tifffile and libtiff's tools read
  # them back in the tests (tests/readers/check_tiff.py).
  [build]="cmake ninja-build g++ libgtest-dev libcli11-dev nlohmann-json3-dev libstb-dev libtiff-dev python3 python3-numpy python3-tifffile libtiff-tools"
  # The cross builds, one set that installs together (gcc-multilib would remove every cross
  # compiler): Linux i386, aarch64 and s390x (run under qemu user emulation; i386 on the machine's
  # own i386 libraries), Windows i686 and x86-64 (mingw-w64, run under wine); googletest is the
  # source package the cross builds compile GoogleTest from; dpkg-dev unpacks the sources of libtiff
  # and zlib, which they compile too (scripts/fetch-library-sources.sh).
  [cross]="cmake ninja-build g++ dpkg-dev googletest libcli11-dev nlohmann-json3-dev libstb-dev g++-i686-linux-gnu libstdc++6:i386 g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user-static g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine32-preloader:i386 wine64"
  # The Python module (src/python) and its tests, on Debian's interpreter, not a pyenv one on PATH;
  # python3-pip and python3-setuptools install it from a checkout (pyproject.toml) with no download;
  # dask, distributed and xarray for its lazy views (quorvel.to_dask) and their tests.
  [python]="python3 python3-dev pybind11-dev python3-numpy python3-pytest python3-tifffile python3-pip python3-setuptools python3-wheel python3-dask python3-distributed python3-xarray"
  [bench]="libbenchmark-dev hyperfine time"
  # The unpacking benchmark for Linux aarch64 (with the cross group).
  [bench-aarch64]="libbenchmark-dev:arm64"
  # scripts/imagej-check.sh: the converter's hyperstack and quorvel's raw images opened by ImageJ
  # in batch mode on a virtual display, compared with what tifffile reads.
  [readers]="python3 python3-numpy python3-tifffile libtiff-tools imagej xvfb xauth"
  [fuzz]="clang libclang-rt-14-dev"
  # scripts/lint.sh (with the build group): the formatter and the linter of one LLVM release, whose
  # findings are those the code is held to; the lint preset also compiles the benchmarks.
  [lint]="clang-format-14 clang-tidy-14 python3 libbenchmark-dev"
  # Building and checking the packages (with the cross group for the Windows zips):
  # dpkg-shlibdeps, file, the manual-page linter, and the Windows programs' import tables.
  [package]="dpkg-dev file mandoc binutils-mingw-w64-i686 binutils-mingw-w64-x86-64"
  # CI: the compiler cache that lets a preset reuse the objects of one built before with the same
  # flags (.ci/run).
  [ci]="ccache"
)

requested=("$@")
((${#requested[@]})) || requested=(build python)

missing=()
for group in "${requested[@]}"; do
  [ -n "${groups[$group]+set}" ] || { echo "install-deps: unknown group '$group'" >&2; exit 2; }
  for package in ${groups[$group]}; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
done
# Another apt or dpkg run (an unattended upgrade, a second install-deps) holds dpkg's lock: apt
# waits up to 10 minutes for it to end instead of failing at once.
wait_for_dpkg=(-o DPkg::Lock::Timeout=600)

# apt-get update waits for dpkg's lock but not for that of the package lists, which a concurrent
# update holds: it is tried again every 5 seconds for up to 10 minutes while that lock is taken.
update_package_lists() {
  local log tries=0 status
  log=$(mktemp)
  while true; do
    status=0
    "${sudo_cmd[@]}" env LC_ALL=C apt-get "${wait_for_dpkg[@]}" update 2>"$log" || status=$?
    cat "$log" >&2
    if [ "$status" -eq 0 ] || ! grep -q 'Could not get lock' "$log" || ((++tries >= 120)); then
      rm -f "$log"
      return "$status"
    fi
    echo "install-deps: another apt run holds the lock of the package lists; waiting" >&2
    sleep 5
  done
}

if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  # A package named for another architecture (libstdc++6:i386) needs that architecture known to
  # dpkg before apt reads its lists.
  for package in "${missing[@]}"; do
    if [[ $package == *:* ]] && ! dpkg --print-foreign-architectures | grep -qx "${package#*:}"; then
      "${sudo_cmd[@]}" dpkg --add-architecture "${package#*:}"
    fi
  done
  update_package_lists
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${wait_for_dpkg[@]}" install -y \
    --no-install-recommends "${missing[@]}"
fi
