#!/usr/bin/env bash
# One mode of quorlin-generate over a whole kernel tree with the real analyzer, timed file by
# file, and a summary of what it wrote: the whole-tree figures of docs/design.md. Run one mode at a
# time on an otherwise quiet machine.
#
# usage: tools/kernel-run.sh kernel|header [tree] [out-dir]
#   tree     default /work/kernel/linux-source-6.1 (tools/fetch-kernel-tree.sh)
#   out-dir  default /work/kernel-run: <mode>.json (the records), <mode>.timing (one line per
#            analyzer run: wall ns, exit status, file) and <mode>.summary
# The analyzer's cache is off unless QUORLIN_KERNEL_RUN_CACHE names a cache directory: a run
# with an empty one fills it, a second run with the same one is answered from it.
set -euo pipefail

mode="${1:?usage: $0 kernel|header [tree] [out-dir]}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tree="${2:-/work/kernel/linux-source-6.1}"
out="${3:-/work/kernel-run}"
build="${QUORLIN_BENCH_BUILD_DIR:-$root/build/bench-analyzer}"
case "$mode" in
  kernel) flag=(-k) ;;
  header) flag=() ;;
  *) echo "mode must be kernel or header" >&2; exit 2 ;;
esac

# QUORLIN_KERNEL_RUN_CMAKE_ARGS: more options for the build (tools/compare-tuning.sh sets them).
read -r -a extra_args <<<"${QUORLIN_KERNEL_RUN_CMAKE_ARGS:-}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORLIN_BUILD_BENCH=ON \
  -DQUORLIN_BUILD_TESTS=OFF -DQUORLIN_BUILD_FUZZ=OFF "${extra_args[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target quorlin-generate-timed >/dev/null
# QUORLIN_KERNEL_RUN_BUILD_ONLY=1: build, and run nothing (so that runs side by side start
# together).
[[ ${QUORLIN_KERNEL_RUN_BUILD_ONLY:-} == 1 ]] && exit 0
mkdir -p "$out"
json="$out/$mode.json" timing="$out/$mode.timing" summary="$out/$mode.summary"
log="$build/bench/staging/timing.log"
rm -f "$json" "$log"

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start" | tee "$summary"
export ANALYZE_TOOL_CACHE="${QUORLIN_KERNEL_RUN_CACHE:-off}"
echo "analyzer cache: $ANALYZE_TOOL_CACHE" | tee -a "$summary"
start=$(date +%s.%N)
"$build/bench/quorlin-generate-timed" "${flag[@]}" -d "$tree" -o "$json" >/dev/null 2>"$out/$mode.stderr"
end=$(date +%s.%N)
mv "$log" "$timing"
{
  echo "tree: $tree, mode: $mode"
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  awk -v s="$start" -v e="$end" 'BEGIN { printf "wall time: %.1f min\n", (e - s) / 60 }'
  echo "tool failures logged: $(grep -c 'failed with error' "$out/$mode.stderr" || true)"
  awk '{ n++; if ($2 != 0) bad++ } END { printf "analyzer runs: %d, not ending with status 0: %d\n", n, bad }' "$timing"
  sort -n "$timing" | awk '{ t[NR] = $1 / 1e6; sum += t[NR] } END {
    printf "per file: median %.0f ms, mean %.0f ms, 90th percentile %.0f ms, max %.0f ms\n",
      t[int((NR + 1) / 2)], sum / NR, t[int(NR * 0.9 + 0.5)], t[NR] }'
  echo "records: $(wc -l <"$json")," \
    "functions $(grep -c '"kind":"function"' "$json" || true)," \
    "variables $(grep -c '"kind":"variable"' "$json" || true)," \
    "not found $(grep -c '"found":false' "$json" || true)," \
    "from $(grep -o '"file":"[^"]*"' "$json" | sort -u | wc -l) files"
  if [[ $ANALYZE_TOOL_CACHE != off ]]; then
    "$build/bin/analyze_tool" --cache-stats
    echo "cache on disk: $(du -sh "$ANALYZE_TOOL_CACHE" | cut -f1)"
  fi
} | tee -a "$summary"
