#!/usr/bin/env bash
# Builds the small tree for the output-flood measurement: the first N headers and the first N C
# sources with an EXPORT_SYMBOL line (in sorted path order) of a source tree, copied with their
# relative paths. A flood run writes 200 MiB per analyzer run, so the whole tree would take hours.
#
# usage: tools/prepare-bench-tree.sh source-tree destination [N]   (N defaults to 50)
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: $0 source-tree destination [N]" >&2
  exit 2
fi
src="$(cd "$1" && pwd)"
dest="$2"
count="${3:-50}"

rm -rf "$dest"
mkdir -p "$dest"
# Whole sorted lists first: cutting a pipeline short would fail it under pipefail.
mapfile -d '' headers < <(cd "$src" && find . -name '*.h' -type f -print0 | LC_ALL=C sort -z)
mapfile -d '' sources < <(cd "$src" &&
  grep -rlZ --include='*.c' -E '^[[:space:]]*EXPORT_SYMBOL' . | LC_ALL=C sort -z)
for rel in "${headers[@]:0:count}" "${sources[@]:0:count}"; do
  mkdir -p "$dest/$(dirname "$rel")"
  cp "$src/$rel" "$dest/$rel"
done
echo "$(find "$dest" -name '*.h' | wc -l) headers and $(find "$dest" -name '*.c' | wc -l) sources in $dest"
