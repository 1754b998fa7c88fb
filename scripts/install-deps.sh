#!/usr/bin/env bash
# Installs what building and testing quorlin-generate need on Debian 12, if anything is missing:
# Debian's packages, through apt-get, and nothing else. Run as root, or as a user who may use
# sudo.
#
# usage: scripts/install-deps.sh [--abi-oracle]
#   --abi-oracle  also what tools/abi-oracle.sh --build and --abi need to build two kernels and
#                 compare their ABI (not needed by the build, the tests or CI)
set -euo pipefail

packages=(
  cmake g++ make
  googletest libgtest-dev libbenchmark-dev         # tests and benchmarks
  libclang-14-dev llvm-14-dev zlib1g-dev libtinfo-dev  # the reference analyzer, linked statically
  libsimdjson-dev                                  # quorlin-diff reads the analyzer's records with it
  libxxhash-dev liblz4-dev                         # content hashes and packing of its cache
  lld                                              # links it in a second instead of five
  libclang-common-14-dev                           # Clang's headers, read by the analyzer at run time
  dpkg-dev lintian                                 # the Debian package (dpkg-shlibdeps) and its check
  clang libclang-rt-14-dev clang-format            # fuzz targets, formatting
  procps valgrind file python3                     # tools the tests and checks call
  linux-source-6.1 linux-source-6.12               # kernels the analyzer's headers test parses
)
# tools/abi-oracle.sh --build: a kernel build with modules and symbol CRCs; --abi: abidw, abidiff.
abi_oracle_packages=(flex bison bc libelf-dev libssl-dev abigail-tools)
case "${1:-}" in
  "") ;;
  --abi-oracle) packages+=("${abi_oracle_packages[@]}") ;;
  *) echo "usage: $0 [--abi-oracle]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "install-deps: every package is installed"
  exit 0
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: missing ${missing[*]}; installing them needs root: run it as root" \
         "or install sudo" >&2
    exit 1
  fi
  as_root=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
"${as_root[@]}" apt-get update -qq
# Through env: sudo passes no variables of the caller's on.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
