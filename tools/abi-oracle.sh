#!/usr/bin/env bash
# The ABI oracle's pair of kernel trees: two versions of Debian's linux-source-6.1, each unpacked
# and configured with a .config of its own (`make olddefconfig prepare`), the trees the analyzer
# runs over for tools/abi-score.py. With --build it also builds both with genksyms' symtypes and
# writes the table of what changed per export (docs/diff.md, Measuring against the ABI oracle),
# so that a machine with many cores can make the oracle of another pair.
#
# usage: tools/abi-oracle.sh [options] WORK-DIR
#   --old=VERSION, --new=VERSION   Debian versions of linux-source-6.1 (default 6.1.176-1 and
#                                  6.1.196-1); each tree lands in work-dir/<upstream version>
#   --config-old=FILE, --config-new=FILE   the .config of each (default config.old and
#                                  config.new of the oracle directory)
#   --oracle=DIR                   the oracle directory (default $QUORLIN_ABI_ORACLE), where
#                                  the .config files are looked for
#   --build                        make KBUILD_SYMTYPES=1 vmlinux modules in both trees, then
#                                  work-dir/oracle/exports.tsv and leafsets.tsv
#                                  (tools/abi-exports.py), compared with the oracle directory's
#                                  when it is of the same pair; needs MODVERSIONS in both .config
#   --abi                          with --build: abidw of each build and abidiff between them
#                                  (Debian's abigail-tools), whose changed exports join the table
#   --jobs=N                       make -jN (default: the cores this process may use)
# Each tree comes from tools/fetch-kernel-tree.sh. Without --build the trees stay as configured,
# unbuilt: they are what the analyzer reads, and the shipped oracle files are the answers. A tree
# already configured with its .config is left as it is. --build writes objects into the trees,
# so give it a work-dir of its own, never one whose trees others read. Needs apt-get access to
# Debian's archive (root runs apt-get update when the download fails); the packages --build and
# --abi need are scripts/install-deps.sh's optional list (`scripts/install-deps.sh --abi-oracle`).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
old=6.1.176-1 new=6.1.196-1
oracle="${QUORLIN_ABI_ORACLE:-}"
config_old="" config_new="" build=0 abi=0 jobs="$(nproc)" work=""
package=linux-source-6.1
for arg in "$@"; do
  case "$arg" in
    --old=*) old="${arg#*=}" ;;
    --new=*) new="${arg#*=}" ;;
    --config-old=*) config_old="${arg#*=}" ;;
    --config-new=*) config_new="${arg#*=}" ;;
    --oracle=*) oracle="${arg#*=}" ;;
    --build) build=1 ;;
    --abi) abi=1 ;;
    --jobs=*) jobs="${arg#*=}" ;;
    -*) echo "abi-oracle: unknown option $arg" >&2; exit 2 ;;
    *) work="$arg" ;;
  esac
done
if [[ -z $work ]]; then
  echo "usage: tools/abi-oracle.sh [options] WORK-DIR" >&2
  exit 2
fi
if [[ -z $oracle && ( -z $config_old || -z $config_new ) ]]; then
  echo "abi-oracle: no oracle directory for the .config files: --oracle=DIR or QUORLIN_ABI_ORACLE" >&2
  exit 2
fi
config_old="${config_old:-$oracle/config.old}"
config_new="${config_new:-$oracle/config.new}"
for f in "$config_old" "$config_new"; do
  [[ -f $f ]] || { echo "abi-oracle: no .config at $f" >&2; exit 2; }
done
if ((abi && !build)); then
  echo "abi-oracle: --abi needs --build" >&2
  exit 2
fi
mkdir -p "$work"
work="$(cd "$work" && pwd)"

sha() { sha256sum "$1" | cut -d' ' -f1; }

# configure TREE CONFIG: `cp CONFIG .config && make olddefconfig prepare`, once; the stamp sits
# beside the tree, not in it, so that a configured tree is exactly what kbuild left.
configure() {
  local tree="$1" config="$2" stamp="$1.configured"
  if [[ -f $stamp && $(cat "$stamp") == "$(sha "$config")" && -f $tree/.config ]] &&
     cmp -s "$tree/.config" "$config"; then
    echo "abi-oracle: $tree already configured"
    return
  fi
  cp "$config" "$tree/.config"
  make -s -C "$tree" -j"$jobs" olddefconfig prepare
  # olddefconfig rewrites .config: a setting it had to change means the .config was made for
  # another tree or compiler, and the trees would not be those the oracle describes.
  if ! cmp -s "$tree/.config" "$config"; then
    echo "abi-oracle: $tree/.config differs from $config after olddefconfig:" >&2
    diff "$config" "$tree/.config" | head -20 >&2
    exit 1
  fi
  sha "$config" >"$stamp"
  echo "abi-oracle: $tree configured, .config sha256 $(sha "$tree/.config")"
}

upstream() { echo "${1%-*}"; }
tree_old="$work/$(upstream "$old")" tree_new="$work/$(upstream "$new")"
if [[ $tree_old == "$tree_new" ]]; then
  echo "abi-oracle: both versions are $(upstream "$old")" >&2
  exit 2
fi
"$root/tools/fetch-kernel-tree.sh" "$tree_old" "$old"
"$root/tools/fetch-kernel-tree.sh" "$tree_new" "$new"
configure "$tree_old" "$config_old"
configure "$tree_new" "$config_new"
((build)) || exit 0

for tree in "$tree_old" "$tree_new"; do
  grep -qx 'CONFIG_MODVERSIONS=y' "$tree/.config" ||
    { echo "abi-oracle: $tree/.config has no MODVERSIONS: no CRCs to compare" >&2; exit 1; }
  echo "abi-oracle: building $tree ($jobs jobs)"
  start=$(date +%s)
  make -s -C "$tree" -j"$jobs" KBUILD_SYMTYPES=1 vmlinux modules >"$tree.build.log" 2>&1 ||
    { echo "abi-oracle: the build of $tree failed: $tree.build.log" >&2; exit 1; }
  echo "abi-oracle: built $tree in $(( ($(date +%s) - start) / 60 )) min"
done

out="$work/oracle"
mkdir -p "$out"
abidiff_args=()
if ((abi)); then
  for tree in "$tree_old" "$tree_new"; do
    abidw --linux-tree "$tree" --out-file "$tree.abi"
  done
  # abidiff's exit status is a bit field: 4 and 8 say the two differ, which is what it is for.
  status=0
  abidiff "$tree_old.abi" "$tree_new.abi" >"$out/abidiff.txt" || status=$?
  if ((status & 3)); then
    echo "abi-oracle: abidiff failed with status $status" >&2
    exit 1
  fi
  abidiff_args=(--abidiff="$out/abidiff.txt")
fi
install -m 644 "$config_old" "$out/config.old"
install -m 644 "$config_new" "$out/config.new"
python3 "$root/tools/abi-exports.py" "${abidiff_args[@]}" --leafsets="$out/leafsets.tsv" \
  "$tree_old" "$tree_new" >"$out/exports.tsv"
{
  echo "old_deb: $package=$old"
  echo "new_deb: $package=$new"
  echo "old_config_sha256: $(sha "$config_old")"
  echo "new_config_sha256: $(sha "$config_new")"
  awk -F'\t' '!/^#/ { n[$2]++; c += $5; a += $6; ch += $7 }
    END { printf "exports_both: %d\nexports_added: %d\nexports_removed: %d\n", n["both"], n["added"], n["removed"]
          printf "changed_crc: %d\nchanged_abidiff: %d\nchanged: %d\n", c, a, ch }' "$out/exports.tsv"
} >"$out/META"
cat "$out/META"
# Against the oracle directory when it is of the same pair: a check of the table and of the build.
if [[ -f $oracle/exports.tsv ]] && grep -qx "old_deb: $package=$old" "$oracle/META" &&
   grep -qx "new_deb: $package=$new" "$oracle/META"; then
  echo "abi-oracle: against $oracle:"
  python3 "$root/tools/abi-exports.py" --compare "$oracle" "$out"
fi
