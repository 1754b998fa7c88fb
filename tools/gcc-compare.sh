#!/usr/bin/env bash
# Judges an analyze_tool build against GCC on the kernel files listed in
# tools/samples/gcc-sample.txt: for each exporting source, the exported functions GCC sees defined
# in it (gcc -aux-info with the kernel's own flags for its object); for each header, the
# functions GCC sees declared in it. The analyzer runs on the same files as quorlin-generate runs
# it, in the configured tree and in the bare one; found rate and signature agreement go to
# OUT_DIR/summary.txt, every miss and mismatch with both spellings to OUT_DIR/misses.txt and
# OUT_DIR/mismatches.txt (docs/design.md, Validation against GCC).
#
# usage: tools/gcc-compare.sh ANALYZE_TOOL [OUT_DIR]
#        (OUT_DIR default out/gcc-compare; trees: GCC_COMPARE_CONFIGURED, default
#        /work/kernel/linux-configured, a copy of linux-6.1 after `make defconfig prepare`;
#        GCC_COMPARE_BARE, default /work/kernel/linux-source-6.1. Nothing is built or left in
#        either: an object's compile command comes from its .cmd file, else from `make -n`)
# The kernel-mode filters come from the tool's own export scan: QUORLIN_SCAN names a built
# quorlin-scan, else it is built in build/bench-analyzer.
# Refresh the sample itself with:
#   tools/gcc_compare.py select --configured TREE --bare TREE --scan QUORLIN_SCAN \
#     > tools/samples/gcc-sample.txt
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
  sed -n '2,19p' "$0" >&2
  exit 2
fi
analyzer="$(realpath "$1")"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${2:-$repo/out/gcc-compare}"
configured="${GCC_COMPARE_CONFIGURED:-/work/kernel/linux-configured}"
bare="${GCC_COMPARE_BARE:-/work/kernel/linux-source-6.1}"

for tree in "$configured" "$bare"; do
  if [[ ! -f $tree/Makefile || ! -d $tree/include/linux ]]; then
    echo "gcc-compare: no kernel tree at $tree" >&2
    exit 2
  fi
done
if [[ ! -f $configured/.config || ! -d $configured/include/generated ]]; then
  echo "gcc-compare: $configured is not configured (make defconfig prepare)" >&2
  exit 2
fi

scan="${QUORLIN_SCAN:-}"
if [[ -z $scan ]]; then
  build="$repo/build/bench-analyzer"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORLIN_BUILD_BENCH=ON \
    -DQUORLIN_BUILD_TESTS=OFF -DQUORLIN_BUILD_FUZZ=OFF >/dev/null
  cmake --build "$build" --target quorlin-scan >/dev/null
  scan="$build/bench/quorlin-scan"
fi

mkdir -p "$out"
exec python3 "$repo/tools/gcc_compare.py" run --analyzer "$analyzer" --scan "$scan" \
  --sample "$repo/tools/samples/gcc-sample.txt" --configured "$configured" --bare "$bare" \
  --out "$out"
