#!/usr/bin/env bash
# Writes the list by which lld lays out the parser, from a few typical runs:
# src/parse/symbol-order.txt, the functions analyze_tool-parse executes on those runs, most
# executed first (callgrind). Its code is 25 MB, mapped in 64 KiB at a time as a run first
# touches it.
#
# The list only orders: a name missing from it (another clang, another C library) is laid out as
# before, and a stale list costs page faults, never correctness.
#
# usage: tools/gen-symbol-order.sh BUILD_DIR/analyzer [kernel-tree]   (needs valgrind)
set -euo pipefail
programs="$(realpath "$1")"
tree="${2:-/work/kernel/linux-source-6.1}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
parser="$programs/analyze_tool-parse"

mkdir -p "$scratch/plain"
: >"$scratch/plain/empty.h"
cp "$scratch/plain/empty.h" "$scratch/empty_tmp.cpp"
runs=("-json_path=$scratch/o.json -source_dir=$scratch/plain -rel_path=empty.h $scratch/empty_tmp.cpp --")
if [[ -d $tree ]]; then
  for header in include/linux/kobject.h include/linux/list.h arch/x86/include/asm/io.h; do
    name="$(basename "$header" .h)"
    cp "$tree/$header" "$scratch/${name}_tmp.cpp"
    runs+=("-json_path=$scratch/o.json -source_dir=$tree -rel_path=$header $scratch/${name}_tmp.cpp --")
  done
  runs+=("-json_path=$scratch/o.json -filter_funs=kobject_add, -source_dir=$tree $tree/lib/kobject.c --")
fi

# The parser, on its own: with the cache off every run parses.
i=0
for args in "${runs[@]}"; do
  # shellcheck disable=SC2086
  ANALYZE_TOOL_CACHE=off valgrind --tool=callgrind --demangle=no \
    --callgrind-out-file="$scratch/cg.$i" "$parser" $args >/dev/null 2>&1
  i=$((i + 1))
done
# Every function with its instruction count, mangled; the executable's own only.
for out in "$scratch"/cg.*; do
  callgrind_annotate --threshold=100 --auto=no "$out" 2>/dev/null |
    awk -v bin="[$parser]" 'index($0, bin) {
      count = $1; gsub(",", "", count); name = $0
      sub(/^.*%\) +/, "", name); sub(/ \[.*$/, "", name); sub(/^[^:]*:/, "", name)
      print count, name }'
done | awk '{ count[$2] += $1 } END { for (f in count) print count[f], f }' | sort -k1,1nr -k2 |
  awk '{ print $2 }' >"$root/src/parse/symbol-order.txt"
echo "$(wc -l <"$root/src/parse/symbol-order.txt") functions in src/parse/symbol-order.txt"

