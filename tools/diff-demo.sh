#!/usr/bin/env bash
# The example of docs/diff.md: edits a handful of exported prototypes of a linux-6.1 tree
# (tools/edit-prototypes.py), runs quorlin-generate in kernel mode over the edited tree, puts
# the tree back exactly, and compares the records with those of the unedited tree.
#
# usage: tools/diff-demo.sh QUORLIN_DIFF [out-dir]
#   QUORLIN_DIFF  a built quorlin-diff (build/release/bin/quorlin-diff)
#   out-dir       default /work/diff-demo: new.json, report.txt, report.jsonl, run.log
# Settings, with their defaults:
#   DEMO_TREE=/work/kernel/linux-source-6.1      the tree, edited in place and put back
#   DEMO_LOCK=/work/kernel-tree.lock             held while the tree is edited and analyzed
#   DEMO_GENERATE=/work/frozen-analyzer/quorlin-generate   with its analyze_tool beside it
#   DEMO_CACHE=/work/cache-run                   the analyzer's cache of the unedited tree
#   DEMO_OLD=/work/kernel-run-cache1/kernel.json the records of the unedited tree, same analyzer
# With the cache of a run over the unedited tree, only the edited files and the exporting
# sources that include the edited headers are parsed again: about a minute.
set -euo pipefail

diff_tool="$(realpath "${1:?usage: $0 QUORLIN_DIFF [out-dir]}")"
out="${2:-/work/diff-demo}"
tree="${DEMO_TREE:-/work/kernel/linux-source-6.1}"
lock="${DEMO_LOCK:-/work/kernel-tree.lock}"
generate="${DEMO_GENERATE:-/work/frozen-analyzer/quorlin-generate}"
cache="${DEMO_CACHE:-/work/cache-run}"
old="${DEMO_OLD:-/work/kernel-run-cache1/kernel.json}"
edit="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/edit-prototypes.py"

# The lock is held from the first edit until the tree is back.
if [[ ${DIFF_DEMO_LOCKED:-} != 1 ]]; then
  exec env DIFF_DEMO_LOCKED=1 flock "$lock" "$0" "$@"
fi

mkdir -p "$out"
backup="$out/backup"  # on the tree's file system: the originals are renamed back from there
new="$out/new.json"
rm -f "$new"
python3 "$edit" restore "$tree" "$backup"  # a run that was killed before its trap
trap 'python3 "$edit" restore "$tree" "$backup"' EXIT
trap 'exit 130' INT TERM HUP
python3 "$edit" apply "$tree" "$backup"
echo "load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$out/run.log"
start=$(date +%s.%N)
ANALYZE_TOOL_CACHE="$cache" "$generate" -k -d "$tree" -o "$new" 2>>"$out/run.log"
end=$(date +%s.%N)
echo "kernel-mode run over the edited tree: $(awk "BEGIN { printf \"%.1f\", $end - $start }") s" | tee -a "$out/run.log"
python3 "$edit" restore "$tree" "$backup"
trap - EXIT

status=0
"$diff_tool" "$old" "$new" >"$out/report.txt" || status=$?
"$diff_tool" --json "$old" "$new" >"$out/report.jsonl" || true
cat "$out/report.txt"
echo "quorlin-diff exit status: $status"
