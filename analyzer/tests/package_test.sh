#!/usr/bin/env bash
# Builds the .deb with cpack, unpacks it into a scratch root and runs both programs from there.
# usage: package_test.sh CPACK BUILD_DIR SOURCE_DIR     exit 77: skipped (no dpkg-deb)
set -euo pipefail
cpack="$1" build="$2" source="$3"

if ! command -v dpkg-deb >/dev/null; then
  echo "skipped: dpkg-deb is not installed"
  exit 77
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# -B keeps the package out of the build tree; --config names the tree's own CPack settings.
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
deb="$(ls "$scratch"/out/*.deb)"
echo "package: $(basename "$deb")"

fail() { echo "FAIL: $*"; exit 1; }

dpkg-deb --field "$deb" Package | grep -qx quorlin-generate || fail "package name"
dpkg-deb --field "$deb" Depends | grep -q libclang1 || fail "no libclang dependency"
contents="$(dpkg-deb --contents "$deb")"
for path in ./usr/bin/quorlin-generate ./usr/bin/analyze_tool \
            ./usr/share/man/man1/quorlin-generate.1 ./usr/share/man/man1/analyze_tool.1; do
  grep -q " $path\$" <<<"$contents" || fail "$path missing from the package"
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"

# The tool: its help on stderr (exit 0), and a refused command line (exit 2).
"$root/usr/bin/quorlin-generate" -h 2>"$scratch/help" || fail "quorlin-generate -h"
grep -q "kernel need to filter export symbol" "$scratch/help" || fail "tool help text"
status=0
"$root/usr/bin/quorlin-generate" -no-such-option 2>/dev/null || status=$?
[[ $status -eq 2 ]] || fail "quorlin-generate with a bad option exited $status"

# The analyzer: a real run over the example tree from the unpacked root.
"$root/usr/bin/analyze_tool" -h | grep -q "usage: analyze_tool" || fail "analyze_tool -h"
tree="$source/examples/kernel-mini"
"$root/usr/bin/analyze_tool" -json_path="$scratch/out.json" -filter_funs="widget_add,widget_find, WIDGET," \
  -source_dir="$tree" "$tree/lib/widget.c" -- || fail "analyze_tool run"
grep -q '"signature":"int widget_add(struct widget \*w, struct widget \*parent, const char \*fmt, ...)"' \
  "$scratch/out.json" || fail "widget_add record: $(cat "$scratch/out.json")"
[[ $(wc -l <"$scratch/out.json") -eq 2 ]] || fail "expected 2 records: $(cat "$scratch/out.json")"

# The man pages are readable roff.
if command -v man >/dev/null; then
  man -l "$root/usr/share/man/man1/analyze_tool.1" >/dev/null 2>&1 || fail "analyze_tool.1"
fi
echo "package test passed"
