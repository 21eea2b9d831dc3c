# Sourced by the benchmark scripts, which set BENCH_DIR and build (the bench build's folder).
# sample_file NAME "BITS PARTNUM LOOPNUM WIDTH HEIGHT": generates BENCH_DIR/NAME.his with
# make_sample once (a later run finds it) and prints its path.
sample_file() {
  local file=$BENCH_DIR/$1.his bits partnum loopnum width height
  read -r bits partnum loopnum width height <<<"$2"
  if [ ! -s "$file" ]; then
    echo "generating $file" >&2
    "$build/tools/make_sample" "$file.part" "$bits" "$partnum" "$loopnum" "$width" "$height"
    mv "$file.part" "$file"
  fi
  echo "$file"
}

# The files the whole-run benchmarks time, case -> "bits partnum loopnum width height":
#   A: 12-bit 2048 x 2048, 100 frames    B: 16-bit 1024 x 1024, 200 frames
#   C: 12-bit 64 x 64, 20 000 frames
declare -A case_files=(
  [A]="12 10 10 2048 2048"
  [B]="16 20 10 1024 1024"
  [C]="12 200 100 64 64"
)
