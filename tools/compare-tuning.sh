#!/usr/bin/env bash
# Whether a build option of the parser pays for itself: first runs over a whole kernel tree
# (cache off) of a build with the option and one without it, in both modes, all four runs side by
# side, each on a core of its own, so that they share the machine's conditions. Prints each run's
# wall time and what the option saves.
#
# usage: tools/compare-tuning.sh OPTION TREE [out-dir] [first-core]
#   OPTION      a CMake option that is ON by default, e.g. QUORLIN_PARSER_HEAP
#   TREE        a kernel tree (tools/fetch-kernel-tree.sh)
#   out-dir     default build/compare-tuning: the builds, the records and tools/kernel-run.sh's
#               summaries, one directory per build and mode
#   first-core  the runs use this core and the three after it (default 0)
# The records of the two builds must be the same; the script says so when they are not.
set -euo pipefail

if [[ $# -lt 2 ]]; then
  sed -n '2,13p' "$0" >&2
  exit 2
fi
option="$1"
tree="$(cd "$2" && pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${3:-$root/build/compare-tuning}"
core="${4:-0}"
mkdir -p "$out"

# One build directory per build and mode: tools/kernel-run.sh keeps a run's staging file and
# timing log in its build directory. Built one after another, before any run starts.
runs=()
for setting in ON OFF; do
  for mode in header kernel; do
    name="$setting-$mode"
    QUORLIN_BENCH_BUILD_DIR="$out/build-$name" QUORLIN_KERNEL_RUN_CMAKE_ARGS="-D$option=$setting" \
      QUORLIN_KERNEL_RUN_BUILD_ONLY=1 "$root/tools/kernel-run.sh" "$mode" "$tree"
    runs+=("$name")
  done
done

pids=()
for name in "${runs[@]}"; do
  setting="${name%-*}" mode="${name#*-}"
  QUORLIN_BENCH_BUILD_DIR="$out/build-$name" QUORLIN_KERNEL_RUN_CMAKE_ARGS="-D$option=$setting" \
    taskset -c "$core" "$root/tools/kernel-run.sh" "$mode" "$tree" "$out/run-$name" \
    >"$out/run-$name.log" 2>&1 &
  pids+=($!)
  core=$((core + 1))
done
for pid in "${pids[@]}"; do wait "$pid"; done

minutes() { sed -n 's/^wall time: \([0-9.]*\) min$/\1/p' "$out/run-$1/${1#*-}.summary"; }
for mode in header kernel; do
  with="$(minutes "ON-$mode")" without="$(minutes "OFF-$mode")"
  if ! cmp -s <(sed "s|$out/build-ON-$mode|STAGING|g" "$out/run-ON-$mode/$mode.json") \
    <(sed "s|$out/build-OFF-$mode|STAGING|g" "$out/run-OFF-$mode/$mode.json"); then
    echo "$mode: the records differ between the two builds" >&2
  fi
  awk -v m="$mode" -v a="$with" -v b="$without" -v o="$option" 'BEGIN {
    printf "%s mode: %s=ON %.1f min, OFF %.1f min: ON saves %.1f%%\n", m, o, a, b, (b - a) / a * 100 }'
done
