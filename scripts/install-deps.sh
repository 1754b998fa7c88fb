#!/usr/bin/env bash
# Installs what building and testing quorlin-generate need on Debian 12, if anything is missing.
# Run as root (or through sudo).
set -euo pipefail

packages=(
  cmake g++ make
  googletest libgtest-dev libbenchmark-dev         # tests and benchmarks
  libclang-14-dev llvm-14-dev zlib1g-dev libtinfo-dev  # the reference analyzer, linked statically
  libsimdjson-dev                                  # it reads compile_commands.json with it
  libxxhash-dev                                    # content hashes of its cache
  lld                                              # links it in a second instead of five
  libclang-common-14-dev                           # Clang's headers, read by the analyzer at run time
  dpkg-dev lintian                                 # the Debian package (dpkg-shlibdeps) and its check
  clang libclang-rt-14-dev clang-format            # fuzz targets, formatting
  procps valgrind file                             # tools the tests and checks call
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "install-deps: everything is installed"
  exit 0
fi

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "install-deps: installing ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}"
