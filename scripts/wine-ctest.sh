#!/usr/bin/env bash
# Runs a Windows build's test suite under wine: ctest --preset PRESET [CTEST ARGS...].
# Wine's service processes inherit the pipes of the wine process that starts them, and ctest would
# wait on them; so one wine server and its services are started here, outside ctest, in a prefix
# of the build's own, and stopped again however the tests end.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:?usage: wine-ctest.sh PRESET [CTEST ARGS...]}
shift
build="$PWD/build/$preset"
[ -d "$build" ] || { echo "wine-ctest: no build in $build" >&2; exit 2; }

unset DISPLAY
export WINEPREFIX="$build/wineprefix"
# A 64-bit prefix for every build, whatever the caller's WINEARCH: the 64-bit build needs one, and
# in one a 32-bit program is the only thing emulated, wine's own services run natively.
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installers, no menu entries, no crash dialogs.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
mkdir -p "$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true' EXIT
wineserver -p
wineboot -i >"$build/wineboot.log" 2>&1
ctest --preset "$preset" "$@"
