#!/usr/bin/env bash
# Fetches Debian's linux-source-6.1 package and unpacks the kernel tree outside the repository,
# for the full-tree runs described in docs/design.md. The tree is never committed.
#
# usage: tools/fetch-kernel-tree.sh [destination [version]]
#   destination  default /work/kernel/linux-source-6.1
#   version      a version of the package Debian's archive holds (6.1.176-1); default the newest
# Needs apt-get access to Debian's archive; as root it runs apt-get update first if needed.
set -euo pipefail

dest="${1:-/work/kernel/linux-source-6.1}"
package="linux-source-6.1"
wanted="$package${2:+=$2}"

if [[ -f "$dest/Makefile" && -d "$dest/include/linux" ]]; then
  echo "kernel tree already at $dest"
  exit 0
fi

work="$(mktemp -d)"
# apt-get download drops privileges to _apt, which must be able to write here.
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

# apt-get download fetches the .deb only (no install) into the current directory.
if ! apt-get download "$wanted"; then
  if [[ $EUID -eq 0 ]]; then
    apt-get update
    apt-get download "$wanted"
  else
    echo "apt-get download $wanted failed; run 'sudo apt-get update' and retry" >&2
    exit 1
  fi
fi

deb="$(ls ./${package}_*.deb | head -n1)"
dpkg-deb -x "$deb" extracted
tarball="$(ls extracted/usr/src/${package}.tar.* | head -n1)"

# Unpack next to the destination, then move into place, so an interrupted run never leaves
# a half-filled tree at the destination that the check above would accept.
parent="$(dirname "$dest")"
mkdir -p "$parent"
staging="$(mktemp -d "$parent/.fetch.XXXXXX")"
tar -xf "$tarball" -C "$staging"
top="$(ls "$staging" | head -n1)"
rm -rf "$dest"
mv "$staging/$top" "$dest"
rmdir "$staging"
echo "kernel tree of $wanted unpacked at $dest"
