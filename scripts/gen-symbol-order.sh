#!/usr/bin/env bash
# Writes the two lists by which lld lays out the analyzer's programs, from a few typical runs:
#
#   analyzer/symbol-order.txt  the functions analyze_tool-parse executes on those runs, most
#                              executed first (callgrind). Its code is 25 MB, mapped in 64 KiB
#                              at a time as a run first touches it.
#   analyzer/front-order.txt   the functions and data analyze_tool touches answering the same
#                              runs from its cache, first touched first (lackey's trace of every
#                              access). In a virtual machine each page a process touches costs
#                              some microseconds, and a hit is a few hundred of them.
#
# A list only orders: a name missing from it (another clang, another C library) is laid out as
# before, and a stale list costs page faults, never correctness.
#
# usage: scripts/gen-symbol-order.sh BUILD_DIR/analyzer [kernel-tree]   (needs valgrind)
set -euo pipefail
programs="$(realpath "$1")"
tree="${2:-/work/kernel/linux-source-6.1}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
front="$programs/analyze_tool"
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
  awk '{ print $2 }' >"$root/analyzer/symbol-order.txt"
echo "$(wc -l <"$root/analyzer/symbol-order.txt") functions in analyzer/symbol-order.txt"

# The front, answering each run from a cache that a first run filled.
export ANALYZE_TOOL_CACHE="$scratch/cache"
i=0
for args in "${runs[@]}"; do
  # shellcheck disable=SC2086
  "$front" $args >/dev/null 2>&1
  # shellcheck disable=SC2086
  valgrind --tool=lackey --trace-mem=yes --log-file="$scratch/trace.$i" "$front" $args \
    >/dev/null 2>&1
  i=$((i + 1))
done
nm -nS --defined-only "$front" >"$scratch/symbols"
python3 - "$scratch/symbols" "$scratch"/trace.* >"$root/analyzer/front-order.txt" <<'EOF'
import bisect, re, sys

symbols = []  # (address, size, name), by address
for line in open(sys.argv[1]):
    fields = line.split()
    if len(fields) == 4:
        symbols.append((int(fields[0], 16), int(fields[1], 16), fields[3]))
starts = [s[0] for s in symbols]
first_touch = {}
for trace in sys.argv[2:]:
    for line in open(trace):
        fields = line.split()  # "I  401000,4", " L 7ff0001c8,8": the kind, then address,size
        if len(fields) != 2 or fields[0] not in ("I", "L", "S", "M"):
            continue
        address = int(fields[1].split(",")[0], 16)
        at = bisect.bisect_right(starts, address) - 1
        if at >= 0 and address < symbols[at][0] + max(symbols[at][1], 1):
            first_touch.setdefault(symbols[at][2], len(first_touch))
# valgrind's CPU has no AVX-512, so the C library picked other variants of its string functions
# than it picks on such a machine: list those beside the ones seen.
names = set(s[2] for s in symbols)
order = []
for name in sorted(first_touch, key=first_touch.get):
    order.append(name)
    family = re.match(r"^(__\w+?)_(sse2|sse42|ssse3|avx2|avx|evex)", name)
    if family:
        order += sorted(n for n in names if n.startswith(family.group(1) + "_") and
                        ("_evex" in n or "_avx512_unaligned_erms" in n) and
                        not n.endswith("_rtm") and n not in first_touch)
seen = set()
print("\n".join(n for n in order if not (n in seen or seen.add(n))))
EOF
echo "$(wc -l <"$root/analyzer/front-order.txt") functions and data in analyzer/front-order.txt"
