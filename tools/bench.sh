#!/usr/bin/env bash
# Builds the release benchmarks in build/bench and measures the tool over a source tree:
#  1. quorlin_bench (Google Benchmark): the tool in kernel and header mode with a no-op analyzer,
#     each beside the bare posix_spawn loop over the same files, and the walk plus export scan
#     beside grep -rl and single-threaded ripgrep, all interleaved and repeated; then the medians
#     and their ratios.
#  2. Peak resident memory of the tool (/usr/bin/time): the whole tree in both modes with the
#     no-op analyzer, and a 50 + 50 file subset with an analyzer that writes 200 MiB per run.
#  3. With --hyperfine, the search comparison once more under hyperfine.
#
# usage: tools/bench.sh [--hyperfine] [tree] [repetitions]
#   tree         default $QUORLIN_BENCH_TREE, else /work/kernel/linux-source-6.1
#                (tools/fetch-kernel-tree.sh fetches one)
#   repetitions  default 5
# QUORLIN_BENCH_BUILD_DIR overrides the build directory.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORLIN_BENCH_BUILD_DIR:-$root/build/bench}"
use_hyperfine=0
if [[ "${1:-}" == "--hyperfine" ]]; then
  use_hyperfine=1
  shift
fi
tree="${1:-${QUORLIN_BENCH_TREE:-/work/kernel/linux-source-6.1}}"
repetitions="${2:-5}"
if [[ ! -d "$tree" ]]; then
  echo "bench.sh: no source tree at $tree (tools/fetch-kernel-tree.sh fetches one)" >&2
  exit 2
fi
tree="$(cd "$tree" && pwd)"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORLIN_BUILD_BENCH=ON \
  -DQUORLIN_BUILD_TESTS=OFF -DQUORLIN_BUILD_ANALYZER=OFF -DQUORLIN_BUILD_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
bin="$build/bench"

load() { echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"; }
echo "machine: $(nproc) cores, $(load), $(uname -r)"
echo "tree: $tree ($(find "$tree" -name '*.h' | wc -l) headers," \
  "$(find "$tree" \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) | wc -l) C/C++ sources)"

# Every measurement below reads the tree from the page cache.
find "$tree" -type f \( -name '*.[ch]' -o -name '*.cc' -o -name '*.cpp' \) -print0 |
  xargs -0 cat >/dev/null

json="$build/bench-results.json"
"$bin/quorlin_bench" --tree="$tree" --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json | grep -E '_median|^Benchmark|^---' || true

echo "after the benchmarks: $(load)"
python3 - "$json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
med = {b["run_name"].split("/iterations")[0]: b for b in runs if b.get("aggregate_name") == "median"}
reps = int(med["search"].get("repetitions", 0))
print(f"\nmedians of {reps} repetitions; each compares back-to-back runs;"
      " cpu: user + system time of the process and its children")
def line(label, bench, a, b, goal):
    m = med[bench]
    for kind, prefix in (("wall", ""), ("cpu", "cpu_")):
        ta, tb = m[f"{a}_{prefix}ms"], m[f"{b}_{prefix}ms"]
        ratio = m[f"{prefix}ratio_{b}"]
        verdict = "met" if ratio <= goal else "MISSED"
        print(f"{label:<24} {kind:<4} {ta:8.0f} ms / {tb:8.0f} ms, ratio {ratio:5.3f}"
              f"  (goal <= {goal}: {verdict})")
line("tool / bare, kernel", "tool_vs_bare/kernel", "tool", "bare", 1.05)
line("tool / bare, header", "tool_vs_bare/header", "tool", "bare", 1.05)
line("quorlin-scan / grep -rl", "search", "scan", "grep", 0.9)
line("quorlin-scan / rg -j1 -l", "search", "scan", "rg", 1.1)
for mode in ("kernel", "header"):
    m = med[f"tool_vs_bare/{mode}"]
    print(f"tool, {mode} mode: peak RSS {m['tool_maxrss_MiB']:.2f} MiB")
for name in ("walk/kernel", "walk/header", "export_scan"):
    print(f"{name:<24} {med[name]['real_time']:8.0f} ms  ({med[name]['files']:.0f} files)")
PY

echo
echo "peak resident memory (/usr/bin/time -v, maximum of 3 runs):"
peak() {
  local label="$1"
  shift
  local max=0 kib
  for _ in 1 2 3; do
    kib="$(/usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}')"
    ((kib > max)) && max="$kib"
  done
  printf '  %-44s %6d KiB (%.2f MiB)\n' "$label" "$max" "$(echo "$max / 1024" | bc -l)"
}
out="$build/bench/staging/out.json"
peak "no-op analyzer, kernel mode, whole tree" "$bin/quorlin-generate-bench" -k -d "$tree" -o "$out"
peak "no-op analyzer, header mode, whole tree" "$bin/quorlin-generate-bench" -d "$tree" -o "$out"
flood_tree="$build/flood-tree"
"$root/tools/prepare-bench-tree.sh" "$tree" "$flood_tree" 50 >/dev/null
peak "200 MiB per run, kernel mode, 50 sources" "$bin/quorlin-generate-flood" -k -d "$flood_tree" -o "$out"
peak "200 MiB per run, header mode, 50 headers" "$bin/quorlin-generate-flood" -d "$flood_tree" -o "$out"

if ((use_hyperfine)); then
  echo
  hyperfine -N --warmup 2 --runs 10 --output=pipe \
    -n quorlin-scan "$bin/quorlin-scan $tree" \
    -n grep "grep -rl EXPORT_SYMBOL --include=*.c --include=*.cc --include=*.cpp $tree" \
    -n rg-j1 "rg -j1 -l --no-ignore -g *.c -g *.cc -g *.cpp EXPORT_SYMBOL $tree"
fi
