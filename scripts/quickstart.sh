#!/usr/bin/env bash
# From a fresh Debian 12 machine to JSON out of a real tree: installs what is missing, builds the
# release preset, installs quorlin-generate and analyze_tool under /usr (the tool runs
# /usr/bin/analyze_tool, a path compiled into it), and runs the tool over examples/kernel-mini
# in both modes. Safe to run again: it installs only what is missing, rebuilds incrementally and
# writes its JSON afresh.
#
# usage: sudo scripts/quickstart.sh        (or as root)
# QUICKSTART_OUT=dir puts the JSON files elsewhere (default: out/quickstart in the checkout).
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
  echo "quickstart: run as root, e.g. sudo $0 (it installs packages and /usr/bin programs)" >&2
  exit 1
fi

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

# 1. Packages. install-deps.sh lists what the build and the tests need and installs only
# what is missing; dpkg-deb (package test) and man come with dpkg and man-db.
bash scripts/install-deps.sh
missing=()
for p in man-db; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} > 0)); then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

# 2. Build.
cmake --preset release
cmake --build --preset release -j"$(nproc)"

# 3. Install both programs and their man pages under /usr: /usr/bin/quorlin-generate,
# /usr/bin/analyze_tool and its parser /usr/libexec/quorlin/analyze_tool-parse,
# /usr/share/man/man1/{quorlin-generate,analyze_tool}.1.
for component in tool analyzer; do
  cmake --install build/release --prefix /usr --component "$component"
done

# 4. Run over the example tree. The JSON file is appended to by every analyzer run, so each
# run starts from a removed file.
out="${QUICKSTART_OUT:-$repo/out/quickstart}"
mkdir -p "$out"
rm -f "$out/headers.json" "$out/exports.json"

echo
echo "== quorlin-generate -d examples/kernel-mini -o $out/headers.json"
quorlin-generate -d examples/kernel-mini -o "$out/headers.json"
echo
echo "== quorlin-generate -k -d examples/kernel-mini -o $out/exports.json"
quorlin-generate -k -d examples/kernel-mini -o "$out/exports.json"

for json in "$out/headers.json" "$out/exports.json"; do
  echo
  echo "== $json ($(wc -l <"$json") records)"
  cat "$json"
done
