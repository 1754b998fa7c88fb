#!/usr/bin/env bash
# Builds the release benchmarks with the analyzer in build/bench-analyzer and measures
# analyze_tool beside `clang -fsyntax-only` given the same flags (bench/analyzer_bench.cc):
#  1. start-up: an empty header in a directory that is not a kernel tree, 30 runs each;
#  2. the first 40 headers of include/linux of a configured kernel tree, 5 rounds.
# Prints the medians and the ratios analyzer/clang (below 1: the analyzer is faster).
#
# usage: tools/bench-analyzer.sh [configured-tree] [startup-runs] [header-rounds]
#   configured-tree  default /work/kernel/linux-configured: a kernel tree after
#                    `make defconfig prepare` (needs flex, bison, bc, libelf-dev, libssl-dev)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORLIN_BENCH_BUILD_DIR:-$root/build/bench-analyzer}"
tree="${1:-/work/kernel/linux-configured}"
startup_runs="${2:-30}"
header_rounds="${3:-5}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORLIN_BUILD_BENCH=ON \
  -DQUORLIN_BUILD_TESTS=OFF -DQUORLIN_BUILD_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target analyzer_bench analyze_tool >/dev/null
bench="$build/bench/analyzer_bench"

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(uname -r)"
echo "analyze_tool: $(stat -c %s "$build/bin/analyze_tool") bytes; clang: $(clang-14 --version | head -1)"
common=(--benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true)
"$bench" --benchmark_filter='^startup' --benchmark_repetitions="$startup_runs" "${common[@]}" |
  grep -E '_median|^Benchmark|^---' || true
if [[ -f "$tree/include/generated/autoconf.h" ]]; then
  # The headers and everything they include come from the page cache in every round.
  cat "$tree"/include/linux/*.h >/dev/null
  "$bench" --configured-tree="$tree" --benchmark_filter='^headers' \
    --benchmark_repetitions="$header_rounds" "${common[@]}" | grep -E '_median|^Benchmark|^---' || true
else
  echo "no configured kernel tree at $tree: the header comparison is left out" >&2
fi
