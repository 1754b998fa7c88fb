#!/usr/bin/env bash
# The stand-in configuration of an unconfigured tree against the kernels Debian ships: for each of
# /usr/src/linux-source-6.1.tar.xz and linux-source-6.12.tar.xz (the linux-source-6.1 and -6.12
# packages), unpacks what the core headers need into a scratch directory and parses them with
# the analyzer, the headers in header mode and kernel/fork.c in kernel mode. Fails on any
# #error and on any use of an undeclared CONFIG_ name, as the parser's diagnostics of its first
# parse show them (ANALYZE_TOOL_DEBUG=1): the one with the stand-in configuration alone, before
# the condition search sets options of its own.
# usage: kernel_headers_test.sh ANALYZE_TOOL     exit 77: skipped (neither tarball installed)
set -euo pipefail
analyzer="$(realpath "$1")"

tarballs=()
for version in 6.1 6.12; do
  tarball="/usr/src/linux-source-$version.tar.xz"
  [[ -f $tarball ]] && tarballs+=("$tarball")
done
if ((${#tarballs[@]} == 0)); then
  echo "skipped: no /usr/src/linux-source-{6.1,6.12}.tar.xz (apt-get install linux-source-6.1 linux-source-6.12)"
  exit 77
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export ANALYZE_TOOL_CACHE=off ANALYZE_TOOL_DEBUG=1

headers=(include/linux/kernel.h include/linux/sched.h include/linux/mm.h include/linux/fs.h
         include/linux/srcu.h include/linux/rcupdate.h include/linux/slab.h include/linux/module.h)
failures=0

# check TREE WHAT STDERR: the #error directives and undeclared CONFIG_ names among the parser's
# diagnostics of the first parse of WHAT (up to the command line of the next one).
check() {
  local tree="$1" what="$2" found="" file line config
  local stderr="$scratch/first-parse"
  awk '/^analyze_tool: clang / && seen++ { exit } { print }' "$3" >"$stderr"
  # An #error shows as "FILE:LINE:COL: error: ..." at a line that is the directive.
  while IFS=: read -r file line _; do
    [[ -f $file && $line =~ ^[0-9]+$ ]] || continue
    if sed -n "${line}p" "$file" | grep -Eq '^[[:space:]]*#[[:space:]]*error'; then
      found+="  #error at ${file#"$tree"/}:$line: $(sed -n "${line}p" "$file" | tr -s ' \t' ' ')"$'\n'
    fi
  done < <(grep -E '^[^ ]+:[0-9]+:[0-9]+: error: ' "$stderr" | sort -u)
  while read -r config; do
    found+="  undeclared $config"$'\n'
  done < <(grep -o "use of undeclared identifier 'CONFIG_[A-Za-z0-9_]*'" "$stderr" |
           sed "s/.*'\(.*\)'/\1/" | sort -u)
  if [[ -n $found ]]; then
    echo "FAIL: $what"
    printf '%s' "$found"
    failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

for tarball in "${tarballs[@]}"; do
  name="$(basename "$tarball" .tar.xz)"
  # The headers, the architecture's, the core's Kconfig files and kernel/; nothing of drivers/.
  tar -xJf "$tarball" -C "$scratch" --wildcards \
    "$name/Makefile" "$name/Kconfig" "$name/include/*" "$name/arch/Kconfig" "$name/arch/x86/*" \
    "$name/init/*" "$name/kernel/*" "$name/mm/*"
  tree="$scratch/$name"
  [[ ! -e $tree/include/generated/autoconf.h ]] || { echo "FAIL: $name is configured"; exit 1; }

  for rel in "${headers[@]}"; do
    staged="$scratch/staging/quorlin_tmp.cpp"
    mkdir -p "$scratch/staging"
    cp "$tree/$rel" "$staged"
    if ! "$analyzer" -json_path="$scratch/$name.json" -source_dir="$tree" -rel_path="$rel" \
         "$staged" -- 2>"$scratch/stderr"; then
      echo "FAIL: $name $rel: the analyzer failed"; cat "$scratch/stderr"; failures=$((failures + 1))
      continue
    fi
    check "$tree" "$name $rel" "$scratch/stderr"
  done

  # kernel/fork.c in kernel mode, with its exports as the filter.
  fork="$tree/kernel/fork.c"
  filter="$(grep -oE '^EXPORT_SYMBOL(_GPL)?\([A-Za-z0-9_]+\)' "$fork" | sed 's/.*(\(.*\))/\1/' |
            paste -sd, -)"
  [[ -n $filter ]] || { echo "FAIL: $name kernel/fork.c exports nothing?"; exit 1; }
  if ! "$analyzer" -json_path="$scratch/$name.json" -filter_funs="$filter" -source_dir="$tree" \
       "$fork" -- 2>"$scratch/stderr"; then
    echo "FAIL: $name kernel/fork.c: the analyzer failed"; cat "$scratch/stderr"
    failures=$((failures + 1))
  else
    check "$tree" "$name kernel/fork.c" "$scratch/stderr"
    # The run parsed the file: its exports have records, not all of them "not found".
    grep -q "\"found\":true,\"file\":\"kernel/fork.c\"" "$scratch/$name.json" ||
      { echo "FAIL: $name kernel/fork.c: no record found"; failures=$((failures + 1)); }
  fi
  rm -rf "$tree"
done

if ((failures > 0)); then
  echo "$failures failed"
  exit 1
fi
echo "every core header parses without #error or undeclared CONFIG_ name"
