#!/usr/bin/env bash
# Runs one libFuzzer target of the fuzz preset for a bounded time.
# Usage: fuzz/run.sh TARGET SECONDS [LIBFUZZER-OPTION...]
#   (TARGET: fuzz_frame, fuzz_unpack, fuzz_run, fuzz_convert, fuzz_source)
# New inputs go to build/fuzz/corpus-work/TARGET, seeded from the checked-in fuzz/corpus/TARGET
# (fuzz_convert and fuzz_source, whose inputs are HIS files as fuzz_frame's are, from
# fuzz/corpus/fuzz_frame);
# a crash is saved as build/fuzz/crash-TARGET-*. Build first: cmake --build --preset fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?usage: fuzz/run.sh TARGET SECONDS [LIBFUZZER-OPTION...]}
seconds=${2:?usage: fuzz/run.sh TARGET SECONDS [LIBFUZZER-OPTION...]}
shift 2
binary=build/fuzz/fuzz/$target
[ -x "$binary" ] || { echo "run.sh: $binary not built (cmake --build --preset fuzz)" >&2; exit 2; }

seeds=fuzz/corpus/$target
case $target in fuzz_convert | fuzz_source) seeds=fuzz/corpus/fuzz_frame ;; esac
work=build/fuzz/corpus-work/$target
mkdir -p "$work"
# Memory: no input may make the tool allocate what the file does not hold. A declared 32767 x 32767
# frame would ask for 1.5 to 2 GiB at once; inputs are at most 8 KiB, so one allocation of more
# than 64 MiB is a fault. 2 GiB in all leaves room for the sanitizers' own bookkeeping.
# The tool's own console lines are dropped (-close_fd_mask=3); libFuzzer still reports.
exec "$binary" "$work" "$seeds" \
  -max_total_time="$seconds" -max_len=8192 -timeout=10 \
  -malloc_limit_mb=64 -rss_limit_mb=2048 -close_fd_mask=3 \
  -artifact_prefix="build/fuzz/crash-$target-" -print_final_stats=1 "$@"
