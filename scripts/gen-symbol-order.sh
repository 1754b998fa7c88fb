#!/usr/bin/env bash
# Writes analyzer/symbol-order.txt: the functions analyze_tool executes on a few typical runs,
# most executed first, for the linker to lay out side by side. A run maps the program's code in
# 64 KiB at a time as it first touches it; with the code it needs packed together it takes a
# fraction of the page faults. The list only orders code: a function missing from it (another
# clang version) is laid out as before.
#
# usage: scripts/gen-symbol-order.sh ANALYZE_TOOL [kernel-tree]   (needs valgrind)
set -euo pipefail
tool="$(realpath "$1")"
tree="${2:-/work/kernel/linux-source-6.1}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

mkdir -p "$scratch/plain"
: >"$scratch/plain/empty.h"
cp "$scratch/plain/empty.h" "$scratch/empty_tmp.cpp"
runs=("-json_path=$scratch/o.json -source_dir=$scratch/plain -rel_path=empty.h $scratch/empty_tmp.cpp --")
if [[ -d $tree ]]; then
  cp "$tree/include/linux/kobject.h" "$scratch/kobject_tmp.cpp"
  runs+=("-json_path=$scratch/o.json -source_dir=$tree -rel_path=include/linux/kobject.h $scratch/kobject_tmp.cpp --")
  runs+=("-json_path=$scratch/o.json -filter_funs=kobject_add, -source_dir=$tree $tree/lib/kobject.c --")
fi
i=0
for args in "${runs[@]}"; do
  # shellcheck disable=SC2086
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$scratch/cg.$i" "$tool" $args >/dev/null 2>&1
  i=$((i + 1))
done
# Every function with its instruction count, mangled; the executable's own only.
for out in "$scratch"/cg.*; do
  callgrind_annotate --threshold=100 --auto=no "$out" 2>/dev/null |
    awk -v bin="[$tool]" 'index($0, bin) {
      count = $1; gsub(",", "", count); name = $0
      sub(/^.*%\) +/, "", name); sub(/ \[.*$/, "", name); sub(/^[^:]*:/, "", name)
      print count, name }'
done | awk '{ count[$2] += $1 } END { for (f in count) print count[f], f }' | sort -k1,1nr -k2 |
  awk '{ print $2 }' >"$root/analyzer/symbol-order.txt"
echo "$(wc -l <"$root/analyzer/symbol-order.txt") functions in analyzer/symbol-order.txt"
