#!/usr/bin/env bash
# Runs two builds of analyze_tool over the same files, as quorlin-generate would run them, and
# compares the records they write byte for byte: the check that a change to the analyzer's
# parsing leaves its output alone. Files are the example tree's and those listed in
# tools/samples/kernel-sample.txt (a .h runs in header mode, anything else in kernel mode).
#
# usage: tools/compare-records.sh OLD_ANALYZER NEW_ANALYZER [kernel-tree] [out-dir]
#        (kernel tree default /work/kernel/linux-source-6.1; out-dir default: a temporary one)
# The kernel-mode filters come from the tool's own export scan: QUORLIN_SCAN names a built
# quorlin-scan, else it is built in build/bench-analyzer.
# Exit status 0 when every record is the same, 1 otherwise (the differences are shown).
set -euo pipefail

if [[ $# -lt 2 ]]; then
  sed -n '2,11p' "$0" >&2
  exit 2
fi
old="$(realpath "$1")"
new="$(realpath "$2")"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tree="${3:-/work/kernel/linux-source-6.1}"
out="${4:-$(mktemp -d)}"
mkdir -p "$out"

# The filter the tool itself builds for a source, from its own export scan (quorlin-scan --filter).
scan="${QUORLIN_SCAN:-}"
if [[ -z $scan ]]; then
  build="$repo/build/bench-analyzer"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORLIN_BUILD_BENCH=ON \
    -DQUORLIN_BUILD_TESTS=OFF -DQUORLIN_BUILD_FUZZ=OFF >/dev/null
  cmake --build "$build" --target quorlin-scan >/dev/null
  scan="$build/bench/quorlin-scan"
fi
filter_of() { "$scan" --filter "$1"; }

# run_one ANALYZER JSON TREE REL: one run with the argument vector of the file's mode.
run_one() {
  local analyzer="$1" json="$2" dir="$3" rel="$4"
  # The sample is of linux-6.1: a file another tree does not have is left out for both builds.
  [[ -f $dir/$rel ]] || return 0
  if [[ $rel == *.h ]]; then
    local staging="$out/staging/quorlin_tmp.cpp"
    mkdir -p "$out/staging"
    cp "$dir/$rel" "$staging"
    "$analyzer" -json_path="$json" -source_dir="$dir" -rel_path="$rel" "$staging" -- ||
      echo "exit $? for $rel" >>"$json.status"
  else
    local filter
    filter="$(filter_of "$dir/$rel")"
    [[ -n $filter ]] || return 0 # the tool passes such a file over
    "$analyzer" -json_path="$json" -filter_funs="$filter" -source_dir="$dir" "$dir/$rel" -- ||
      echo "exit $? for $rel" >>"$json.status"
  fi
}

# run_all ANALYZER NAME: the example tree's files, then the kernel sample, one JSON file each.
run_all() {
  local analyzer="$1" name="$2"
  rm -rf "${out:?}/$name"
  mkdir -p "$out/$name"
  local example="$repo/examples/kernel-mini"
  while IFS= read -r rel; do
    run_one "$analyzer" "$out/$name/examples.json" "$example" "$rel"
  done < <(cd "$example" && find . -type f \( -name '*.h' -o -name '*.c' -o -name '*.cc' \) |
    sed 's|^\./||' | LC_ALL=C sort)
  if [[ -d $tree ]]; then
    while IFS= read -r rel; do
      [[ -z $rel || $rel == \#* ]] && continue
      run_one "$analyzer" "$out/$name/kernel.json" "$tree" "$rel"
    done <"$repo/tools/samples/kernel-sample.txt"
  else
    echo "compare-records: no kernel tree at $tree; comparing the example tree only" >&2
  fi
}

run_all "$old" old
run_all "$new" new
# Records are the functions' and variables' lines; type records are counted apart.
type_kinds='^\{"kind":"(struct|union|enum|typedef)",'
records_of() { cat "$out/$1"/*.json | grep -Evc "$type_kinds" || true; }
types_of() { cat "$out/$1"/*.json | grep -Ec "$type_kinds" || true; }
echo "records: $(records_of old) old, $(records_of new) new; type records: $(types_of old) old," \
  "$(types_of new) new ($out)"
if diff -r "$out/old" "$out/new"; then
  echo "compare-records: identical"
else
  echo "compare-records: the records differ" >&2
  exit 1
fi
