#!/usr/bin/env bash
# Builds the .deb with cpack, unpacks it into a scratch root and runs both programs from there.
# Checks its contents and dependencies against what the binaries need.
# usage: analyzer_package_test.sh CPACK BUILD_DIR SOURCE_DIR     exit 77: skipped (no dpkg-deb)
set -euo pipefail
cpack="$1" build="$2" source="$3"

if ! command -v dpkg-deb >/dev/null; then
  echo "skipped: dpkg-deb is not installed"
  exit 77
fi

source "$source/packaging/build_deb.sh"
build_deb "$cpack" "$build"

fail() { echo "FAIL: $*"; exit 1; }

dpkg-deb --field "$deb" Package | grep -qx quorlin-generate || fail "package name"
version="$(dpkg-deb --field "$deb" Version)"
depends="$(dpkg-deb --field "$deb" Depends)"
echo "depends: $depends"
contents="$(dpkg-deb --contents "$deb")"
doc=./usr/share/doc/quorlin-generate
for path in ./usr/bin/quorlin-generate ./usr/bin/analyze_tool ./usr/libexec/quorlin/analyze_tool-parse \
            ./usr/share/man/man1/quorlin-generate.1.gz ./usr/share/man/man1/analyze_tool.1.gz \
            "$doc/copyright" "$doc/changelog.gz"; do
  grep -q " $path\$" <<<"$contents" || fail "$path missing from the package"
done
! grep -q '/man1/[^ ]*\.1$' <<<"$contents" || fail "an uncompressed man page is in the package"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"

# The changelog's latest entry is this version's.
head -n1 < <(gzip -dc "$root/$doc/changelog.gz") | grep -q "^quorlin-generate ($version) " ||
  fail "changelog does not begin with version $version"

# Every library that a binary needs at run time comes with a dependency on the package that
# ships it, as dpkg-shlibdeps computes them (a hand-written list misses what a link adds).
# The names in Depends, one a line, without versions or architecture qualifiers.
depends_names="$(tr -s ',|' '\n' <<<"$depends" | sed 's/^ *//; s/[ :(].*//' | sed '/^$/d')"
has_dependency() { grep -Fqx "$1" <<<"$depends_names"; }
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
# The analyzer's two programs are linked statically on purpose (packaging/lintian-overrides says
# why): analyze_tool except in a sanitizer build, which cannot link statically, and the parser
# where the build says so (ANALYZER_PARSER_LINK). The others need libraries like the tool.
binaries=(usr/bin/quorlin-generate)
static=(usr/bin/analyze_tool)
if readelf -d "$root/usr/bin/analyze_tool" | grep -q "(NEEDED).*libasan"; then
  binaries+=(usr/bin/analyze_tool)
  static=()
fi
if [[ ${ANALYZER_PARSER_LINK:?set by ctest} == static ]]; then
  static+=(usr/libexec/quorlin/analyze_tool-parse)
else
  binaries+=(usr/libexec/quorlin/analyze_tool-parse)
fi
for program in "${static[@]}"; do
  readelf -d "$root/$program" | grep -q "(NEEDED)" && fail "$program is not static"
done
for binary in "${binaries[@]}"; do
  needed="$(readelf -d "$root/$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
  [[ -n $needed ]] || fail "$binary needs no shared library at all?"
  while read -r soname; do
    [[ $soname == libclang* ]] && fail "$binary needs $soname: libclang must be linked statically"
    owners="$(dpkg -S "*/$multiarch/$soname" 2>/dev/null | sed -n 's/: \/.*//p' | tr ',' '\n' |
              sed 's/^ *//; s/:.*//' | sort -u)"
    [[ -n $owners ]] || fail "no installed package ships $soname, needed by $binary"
    covered=""
    for owner in $owners; do has_dependency "$owner" && covered=yes; done
    [[ -n $covered ]] || fail "$binary needs $soname from $owners, which Depends does not name"
  done <<<"$needed"
done
grep -Eqx 'libclang1(-[0-9]+)?' <<<"$depends_names" && fail "depends on libclang1, which analyze_tool no longer needs"
# The parser starts once a file: even in a sanitizer build, the C++ run-time is inside it, or
# the loader would map and bind it at every start; and it reads compile_commands.json itself,
# without the shared simdjson that quorlin-diff takes (which would bring that run-time back).
parser_needed="$(readelf -d "$root/usr/libexec/quorlin/analyze_tool-parse")"
for soname in libstdc++ libgcc_s libsimdjson; do
  grep -q "(NEEDED).*\[$soname" <<<"$parser_needed" &&
    fail "analyze_tool-parse needs a shared $soname"
done

# The one dependency that no binary shows: the package with Clang's own headers (stddef.h,
# stdarg.h), which the parser reads at run time.
common="$(grep -Ex 'libclang-common-[0-9]+-dev' <<<"$depends_names" | head -n1)" ||
  fail "no dependency on libclang-common-N-dev"
if dpkg-query -W -f='${Status}' "$common" 2>/dev/null | grep -q "install ok installed"; then
  for header in stddef.h stdarg.h; do
    dpkg -L "$common" | grep -Eq "/lib/clang/[^/]+/include/$header\$" ||
      fail "$common does not ship $header"
  done
fi

# The tool: its help on stderr (exit 0), and a refused command line (exit 2).
"$root/usr/bin/quorlin-generate" -h 2>"$scratch/help" || fail "quorlin-generate -h"
grep -q "kernel need to filter export symbol" "$scratch/help" || fail "tool help text"
status=0
"$root/usr/bin/quorlin-generate" -no-such-option 2>/dev/null || status=$?
[[ $status -eq 2 ]] || fail "quorlin-generate with a bad option exited $status"

# The analyzer: a real run over the example tree from the unpacked root, which finds its parser
# there too; then the same run answered by a cache of its own.
export ANALYZE_TOOL_CACHE="$scratch/cache"
"$root/usr/bin/analyze_tool" -h | grep -q "usage: analyze_tool" || fail "analyze_tool -h"
tree="$source/examples/kernel-mini"
"$root/usr/bin/analyze_tool" -json_path="$scratch/out.json" -filter_funs="widget_add,widget_find, WIDGET," \
  -source_dir="$tree" "$tree/lib/widget.c" -- || fail "analyze_tool run"
grep -q '"signature":"int widget_add(struct widget \*w, struct widget \*parent, const char \*fmt, ...)"' \
  "$scratch/out.json" || fail "widget_add record: $(cat "$scratch/out.json")"
# Two records, after the type records they reach.
[[ $(grep -c '^{"kind":"function"' "$scratch/out.json") -eq 2 ]] ||
  fail "expected 2 records: $(cat "$scratch/out.json")"
grep -q '^{"kind":"struct","name":"widget",' "$scratch/out.json" ||
  fail "no type record of struct widget: $(cat "$scratch/out.json")"
"$root/usr/bin/analyze_tool" -json_path="$scratch/again.json" -filter_funs="widget_add,widget_find, WIDGET," \
  -source_dir="$tree" "$tree/lib/widget.c" -- || fail "analyze_tool second run"
cmp -s "$scratch/out.json" "$scratch/again.json" || fail "the cached answer differs"
"$root/usr/bin/analyze_tool" --cache-stats | grep -qx "hits: 1" || fail "the second run was no hit"

# With the host's /usr/include left out, size_t and va_list can only come from Clang's own
# headers: a declaration that uses them is written with its types only if they were found.
printf '#include <stddef.h>\n#include <stdarg.h>\nsize_t span(const char *fmt, va_list ap);\n' \
  >"$scratch/span.c"
"$root/usr/bin/analyze_tool" -json_path="$scratch/span.json" -source_dir="$scratch" \
  "$scratch/span.c" -- -nostdlibinc || fail "analyze_tool run over span.c"
grep -q '"signature":"size_t span(const char \*fmt, va_list ap)"' "$scratch/span.json" ||
  fail "Clang's headers were not found: $(cat "$scratch/span.json")"

# The man pages are readable roff.
if command -v man >/dev/null; then
  for page in quorlin-generate analyze_tool; do
    man -l "$root/usr/share/man/man1/$page.1.gz" >/dev/null 2>&1 || fail "$page.1.gz"
  done
fi
echo "package test passed"
