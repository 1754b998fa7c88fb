#!/usr/bin/env bash
# From a fresh Debian 12 machine to JSON out of a real tree: installs what is missing, builds the
# release preset, installs quorlin-generate, analyze_tool and quorlin-diff with their man pages
# under /usr (the tool runs /usr/bin/analyze_tool, a path compiled into it), and runs the tool
# over examples/kernel-mini in both modes. Safe to run again: it installs only what is missing,
# rebuilds incrementally and writes its JSON afresh.
#
# usage: scripts/quickstart.sh       as root, or as a user who may use sudo
# The packages and the installation under /usr are done as root (through sudo when the script is
# not run as root); the build and the runs as the user who runs it, so that the build tree is
# theirs. Run through sudo by a user who owns the checkout, it builds as that user too.
# QUICKSTART_OUT=dir puts the JSON files elsewhere (default: out/quickstart in the checkout);
# QUICKSTART_BUILD=dir builds there instead of the preset's build/release.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

as_root=()
as_user=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "quickstart: installing packages and /usr/bin programs needs root: run it as root" \
         "or install sudo" >&2
    exit 1
  fi
  as_root=(sudo)
elif [[ -n ${SUDO_USER:-} && $SUDO_USER != root && $(stat -c %U "$repo") == "$SUDO_USER" ]]; then
  as_user=(sudo -u "$SUDO_USER" --)
fi

# 1. Packages. install-deps.sh lists what the build and the tests need and installs only what
# is missing, through sudo when not root; dpkg-deb (package test) and man come with dpkg and
# man-db.
bash scripts/install-deps.sh
missing=()
for p in man-db; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} > 0)); then
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

# 2. Build.
build="${QUICKSTART_BUILD:-$repo/build/release}"
"${as_user[@]}" cmake --preset release -B "$build"
"${as_user[@]}" cmake --build "$build" -j"$(nproc)"

# 3. Install the three programs and their man pages under /usr: /usr/bin/quorlin-generate,
# /usr/bin/analyze_tool and its parser /usr/libexec/quorlin/analyze_tool-parse,
# /usr/bin/quorlin-diff, /usr/share/man/man1/{quorlin-generate,analyze_tool,quorlin-diff}.1.gz.
for component in tool analyzer diff; do
  "${as_root[@]}" cmake --install "$build" --prefix /usr --component "$component"
done
# cmake --install leaves its lists of what it installed in the build tree: the builder's too.
"${as_root[@]}" chown --reference="$build" -- "$build"/install_manifest_*.txt

# 4. Run over the example tree. The JSON file is appended to by every analyzer run, so each
# run starts from a removed file.
out="${QUICKSTART_OUT:-$repo/out/quickstart}"
"${as_user[@]}" mkdir -p "$out"
rm -f "$out/headers.json" "$out/exports.json"

echo
echo "== quorlin-generate -d examples/kernel-mini -o $out/headers.json"
"${as_user[@]}" quorlin-generate -d examples/kernel-mini -o "$out/headers.json"
echo
echo "== quorlin-generate -k -d examples/kernel-mini -o $out/exports.json"
"${as_user[@]}" quorlin-generate -k -d examples/kernel-mini -o "$out/exports.json"

for json in "$out/headers.json" "$out/exports.json"; do
  echo
  echo "== $json ($(wc -l <"$json") records)"
  cat "$json"
done
