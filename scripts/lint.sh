#!/usr/bin/env bash
# Lint: clang-format and clang-tidy, with the repository's .clang-format and .clang-tidy, over every
# C++ source; any finding of either fails.
#
# clang-format: every C++ source and header that git tracks. The header-only libraries are not
# among them: the build copies them into its own tree (build/*/third_party), which git ignores.
#
# clang-tidy: every translation unit of the compile database of the `lint` preset, a configure of
# its own in build/lint (nothing is built): the programs and their libraries (src/), the tests and
# their support (tests/), tools/, the benchmarks (bench/; the preset turns them on) and the fuzz
# targets (fuzz/), compiled as the corpus replay that builds with gcc too; the libFuzzer build
# compiles the very same files with clang. A file that several targets compile (fuzz's replay
# main) is checked once. Headers are checked where these files include them, those of the
# repository's own folders only: the libraries (CLI11, nlohmann json, stb, GoogleTest, Google
# Benchmark) are included as system headers, where clang-tidy reports nothing, and the build trees
# are outside the filter. A tracked .cpp that no target of the preset compiles fails the stage, as
# it would go unchecked.
#
# Files are found by git and by the compile database, never by a list kept here: new folders need
# no change to this script.
# Usage: lint.sh [format|tidy]   (default: both; scripts/install-deps.sh build lint installs the tools)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
clang_format=${CLANG_FORMAT:-clang-format-14}
clang_tidy=${CLANG_TIDY:-clang-tidy-14}
jobs=${LINT_JOBS:-$(nproc)}

logs=
trap '[ -z "$logs" ] || rm -rf "$logs"' EXIT

parts=("$@")
((${#parts[@]})) || parts=(format tidy)

# The C++ files git tracks, vendored code (any third_party folder) left out.
tracked_cpp() {
  git ls-files -z -- "$@" ':(exclude,glob)**/third_party/**'
}

# Seconds since $1 (a date +%s.%N), to a tenth.
elapsed() {
  awk -v start="$1" -v now="$(date +%s.%N)" 'BEGIN { printf "%.1f", now - start }'
}

lint_format() {
  local start files=()
  start=$(date +%s.%N)
  mapfile -d '' files < <(tracked_cpp '*.cpp' '*.hpp' '*.h')
  ((${#files[@]})) || { echo "lint: no C++ files found" >&2; return 1; }
  if ! "$clang_format" --dry-run --Werror -- "${files[@]}"; then
    echo "lint: clang-format: the files above differ from .clang-format;" \
      "$clang_format -i FILE rewrites one" >&2
    return 1
  fi
  echo "lint: clang-format: ${#files[@]} files clean in $(elapsed "$start") s"
}

lint_tidy() {
  local start
  start=$(date +%s.%N)
  cmake --preset lint || return 1
  local database=build/lint
  local tidy_database=$database/tidy
  mkdir -p "$tidy_database" || return 1

  # One compile command per project file (the first), files under the source tree only and
  # outside any build tree; the largest first, so that the last ones to start are short.
  local units=()
  mapfile -t units < <(python3 - "$root" "$database/compile_commands.json" \
    "$tidy_database/compile_commands.json" <<'EOF'
import json, os, sys
root, source, target = sys.argv[1:]
build = os.path.join(root, "build")
kept = {}
for entry in json.load(open(source)):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    inside = os.path.commonpath([root, path]) == root
    generated = os.path.commonpath([build, path]) == build
    if inside and not generated and path not in kept:
        kept[path] = dict(entry, file=path)
json.dump(list(kept.values()), open(target, "w"), indent=1)
for path in sorted(kept, key=lambda p: -os.path.getsize(p)):
    print(path)
EOF
  )
  ((${#units[@]})) || { echo "lint: the compile database of build/lint is empty" >&2; return 1; }

  # Every tracked translation unit must be among them.
  local file missing=()
  declare -A in_database=()
  for file in "${units[@]}"; do in_database[$file]=1; done
  while IFS= read -r -d '' file; do
    [ -n "${in_database[$root/$file]+set}" ] || missing+=("$file")
  done < <(tracked_cpp '*.cpp')

  # Diagnostics from the headers of the project's own folders (those that hold tracked C++ files),
  # under this source tree, by its path with or without symbolic links resolved.
  local folders roots
  folders=$(tracked_cpp '*.cpp' '*.hpp' '*.h' | tr '\0' '\n' | awk -F/ 'NF > 1 { print $1 }' |
    sort -u | paste -sd '|')
  roots=$(printf '%s\n' "$root" "$PWD" | sort -u | sed 's/[][\\.*^$+?(){}|]/\\&/g' |
    paste -sd '|')
  local header_filter="^($roots)/($folders)/"

  # cert-* names that clang-tidy 14 gives to checks enabled under their own names (bugprone-*,
  # misc-*, performance-*, readability-*, cert-msc5*-cpp) with the same options or weaker ones:
  # each would run the same check again and report its findings twice, and the three names of
  # bugprone-reserved-identifier alone cost a tenth of the time. cert-oop54-cpp, broader than
  # bugprone-unhandled-self-assignment, stays, as do the aliases of checks not otherwise enabled.
  local aliases=(con36-c con54-cpp dcl03-c dcl16-c dcl37-c dcl51-cpp dcl54-cpp err09-cpp err61-cpp
    exp42-c fio38-c flp37-c msc30-c msc32-c oop11-cpp pos44-c sig30-c str34-c)
  local checks
  checks=$(printf -- '-cert-%s,' "${aliases[@]}")
  checks=${checks%,}

  echo "lint: clang-tidy: ${#units[@]} translation units, $jobs at a time, with the headers" \
    "matching $header_filter"
  logs=$(mktemp -d)
  local i
  # shellcheck disable=SC2016 # the worker's own arguments, expanded by its sh
  for i in "${!units[@]}"; do printf '%s\0%s\0' "$i" "${units[$i]}"; done |
    xargs -0 -n 2 -P "$jobs" sh -c '
      "$0" -p "$1" --quiet --warnings-as-errors="*" --header-filter="$2" --checks="$3" "$6" \
        >"$4/$5.log" 2>&1
      echo $? >"$4/$5.status"' "$clang_tidy" "$tidy_database" "$header_filter" "$checks" "$logs"

  local failed=0
  for i in "${!units[@]}"; do
    if [ "$(cat "$logs/$i.status" 2>/dev/null)" != 0 ]; then
      echo "lint: clang-tidy: ${units[$i]#"$root"/}:"
      grep -Ev '^[0-9]+ warnings? (generated|treated as errors)\.$' "$logs/$i.log" || true
      failed=$((failed + 1))
    fi
  done
  if ((${#missing[@]})); then
    printf 'lint: clang-tidy: not compiled by the lint preset, so not checked: %s\n' \
      "${missing[@]}" >&2
  fi
  if ((failed)); then
    echo "lint: clang-tidy: findings in $failed of ${#units[@]} translation units" >&2
  fi
  ((failed == 0 && ${#missing[@]} == 0)) || return 1
  echo "lint: clang-tidy: ${#units[@]} translation units clean in $(elapsed "$start") s"
}

status=0
for part in "${parts[@]}"; do
  case $part in
    format) lint_format || status=1 ;;
    tidy) lint_tidy || status=1 ;;
    *) echo "usage: lint.sh [format|tidy]" >&2; exit 2 ;;
  esac
done
exit "$status"
