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
