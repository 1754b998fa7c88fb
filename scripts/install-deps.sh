#!/usr/bin/env bash
# Installs what building and testing quorlin-generate need on Debian 12, if anything is missing.
# Run as root (or through sudo).
set -euo pipefail

packages=(
  cmake g++ make
  googletest libgtest-dev libbenchmark-dev         # tests and benchmarks
  libclang-14-dev llvm-14-dev zlib1g-dev libtinfo-dev  # the reference analyzer, linked statically
  libsimdjson-dev                                  # it reads compile_commands.json with it
  libxxhash-dev liblz4-dev                         # content hashes and packing of its cache
  python3-lz4                                      # tools/cache_entries.py reads that cache
  lld                                              # links it in a second instead of five
  libclang-common-14-dev                           # Clang's headers, read by the analyzer at run time
  dpkg-dev lintian                                 # the Debian package (dpkg-shlibdeps) and its check
  clang libclang-rt-14-dev clang-format            # fuzz targets, formatting
  procps valgrind file                             # tools the tests and checks call
  curl ca-certificates                             # Debian's source of simdjson (below)
)

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "install-deps: every package is installed"
else
  echo "install-deps: installing ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}"
fi

# Debian ships simdjson as a shared library only, and loading it, with the shared C++ run-time
# it needs, costs each start of the analyzer's parser about 2 ms; the build makes an archive of
# simdjson.cpp instead, from Debian's own source of the installed version. The hash is the one
# in Debian's signed source description (simdjson_3.0.1-1.dsc).
simdjson_version="$(dpkg-query -W -f='${Version}' libsimdjson-dev | sed 's/-[^-]*$//')"
simdjson_sha256=156b1bc5eb0561b2bd166b46d191fd3d95a3e709cc63761477d3b7aec2b6e9ed
simdjson_dir="/usr/local/src/simdjson-$simdjson_version"

# Fetches Debian's source tarball, checks it, and installs simdjson.cpp and the licence; returns
# non-zero, having installed nothing, when any step fails.
fetch_simdjson() {
  local scratch tarball top
  scratch="$(mktemp -d)" || return 1
  tarball="simdjson_${simdjson_version}.orig.tar.gz"
  top="$scratch/simdjson-$simdjson_version"
  echo "install-deps: fetching $tarball from Debian"
  curl -fsS --retry 3 -o "$scratch/$tarball" \
    "http://deb.debian.org/debian/pool/main/s/simdjson/$tarball" &&
    echo "$simdjson_sha256  $scratch/$tarball" | sha256sum --check --quiet &&
    tar -xzf "$scratch/$tarball" -C "$scratch" "simdjson-$simdjson_version/LICENSE" \
      "simdjson-$simdjson_version/singleheader/simdjson.cpp" &&
    "${as_root[@]}" install -D -m 644 "$top/LICENSE" "$simdjson_dir/LICENSE" &&
    "${as_root[@]}" install -m 644 "$top/singleheader/simdjson.cpp" "$simdjson_dir/simdjson.cpp"
  local status=$?
  rm -rf "$scratch"
  return $status
}

if [ -f "$simdjson_dir/simdjson.cpp" ]; then
  echo "install-deps: $simdjson_dir/simdjson.cpp is in place"
elif [ "$simdjson_version" != 3.0.1 ]; then
  echo "install-deps: no known source for simdjson $simdjson_version: the build links the shared library" >&2
elif fetch_simdjson; then
  echo "install-deps: simdjson's source is in $simdjson_dir"
else
  echo "install-deps: could not fetch simdjson's source: the build links the shared library" >&2
fi
