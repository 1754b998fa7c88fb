#!/usr/bin/env bash
# Judges an analyze_tool build against GCC on a sample of kernel files: for each exporting
# source, the exported functions GCC sees defined in it (gcc -aux-info with the kernel's own
# flags for its object); for each header, the functions GCC sees declared in it. The analyzer
# runs on the same files as quorlin-generate runs it, in the configured tree and in the bare one
# of one kernel release. Found rate, signature agreement and the agreement of every field of
# the records found (file, line, definition, static, inline, each type, parameter names) go to
# OUT_DIR/summary.txt; every miss, signature mismatch and field disagreement with both sides to
# OUT_DIR/misses.txt, mismatches.txt and fields.txt (docs/gcc-compare.md).
#
# usage: tools/gcc-compare.sh ANALYZE_TOOL [OUT_DIR [CONFIGURED_TREE BARE_TREE]]
#        OUT_DIR default out/gcc-compare. The trees, both of one release: CONFIGURED_TREE after
#        `make defconfig prepare`, BARE_TREE never configured; without them GCC_COMPARE_CONFIGURED
#        (default /work/kernel/linux-configured) and GCC_COMPARE_BARE (default
#        /work/kernel/linux-source-6.1). Nothing is built or left in either: an object's compile
#        command comes from its .cmd file, else from `make -n`.
# The sample: GCC_COMPARE_SAMPLE, else the one of the trees' release in tools/samples/
# (gcc-sample.txt for linux 6.1, gcc-sample-6.12.txt for 6.12). The kernel-mode filters come
# from the tool's own export scan: QUORLIN_SCAN names a built quorlin-scan, else it is built in
# build/bench-analyzer. The analyzer runs with ANALYZE_TOOL_CACHE=off unless that is set.
# A sample for another release (name it gcc-sample-VERSION.PATCHLEVEL.txt):
#   tools/gcc_compare.py select --configured TREE --bare TREE --scan QUORLIN_SCAN > SAMPLE
set -euo pipefail

if [[ $# -lt 1 || $# -gt 4 || $# -eq 3 ]]; then
  sed -n '2,22p' "$0" >&2
  exit 2
fi
analyzer="$(realpath "$1")"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${2:-$repo/out/gcc-compare}"
configured="${3:-${GCC_COMPARE_CONFIGURED:-/work/kernel/linux-configured}}"
bare="${4:-${GCC_COMPARE_BARE:-/work/kernel/linux-source-6.1}}"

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
if [[ -e $bare/.config || -d $bare/include/generated ]]; then
  echo "gcc-compare: $bare is configured; the bare tree is one never configured" >&2
  exit 2
fi

# VERSION.PATCHLEVEL of a tree, from its top Makefile.
release_of() {
  awk '$1 == "VERSION" && $2 == "=" { v = $3 } $1 == "PATCHLEVEL" && $2 == "=" { p = $3 }
       END { if (v != "" && p != "") print v "." p }' "$1/Makefile"
}
release="$(release_of "$configured")"
if [[ $release != "$(release_of "$bare")" ]]; then
  echo "gcc-compare: $configured is linux $release, $bare linux $(release_of "$bare")" >&2
  exit 2
fi
sample="${GCC_COMPARE_SAMPLE:-}"
if [[ -z $sample ]]; then
  sample="$repo/tools/samples/gcc-sample-$release.txt"
  [[ $release == 6.1 ]] && sample="$repo/tools/samples/gcc-sample.txt"
fi
if [[ ! -f $sample ]]; then
  echo "gcc-compare: no sample for linux $release at $sample (see tools/gcc_compare.py select)" >&2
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

export ANALYZE_TOOL_CACHE="${ANALYZE_TOOL_CACHE:-off}"
mkdir -p "$out"
exec python3 "$repo/tools/gcc_compare.py" run --analyzer "$analyzer" --scan "$scan" \
  --sample "$sample" --configured "$configured" --bare "$bare" --out "$out"
