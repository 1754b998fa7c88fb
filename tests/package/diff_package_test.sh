#!/usr/bin/env bash
# Builds the .deb with cpack, unpacks it into a scratch root and runs quorlin-diff from there.
# usage: diff_package_test.sh CPACK BUILD_DIR SOURCE_DIR     exit 77: skipped (no dpkg-deb)
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
command -v dpkg-deb >/dev/null || { echo "skipped: dpkg-deb is not installed"; exit 77; }
source_dir="$3"
fixtures="$source_dir/tests/diff/fixtures"
# Sets `scratch` (removed at exit) and `deb`.
source "$source_dir/packaging/build_deb.sh"
build_deb "$1" "$2"

contents="$(dpkg-deb --contents "$deb")"
for path in ./usr/bin/quorlin-diff ./usr/share/man/man1/quorlin-diff.1.gz; do
  grep -q " $path\$" <<<"$contents" || fail "$path missing from the package"
done
# The records are read with simdjson, linked as the build found it (QUORLIN_SIMDJSON_LINK):
# Debian's shared library, and then the package depends on the package that ships it, as
# dpkg-shlibdeps found from the binary; a static one would be inside, and no dependency.
depends="$(dpkg-deb --field "$deb" Depends)"
echo "depends: $depends (simdjson: ${QUORLIN_SIMDJSON_LINK:?set by ctest})"
dpkg-deb --field "$deb" Description | grep -q "quorlin-diff compares" || fail "description"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
needed="$(readelf -d "$root/usr/bin/quorlin-diff" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
simdjson_soname="$(grep '^libsimdjson\.so' <<<"$needed" || true)"
# The names in Depends, one a line, without versions or architecture qualifiers.
depends_names="$(tr -s ',|' '\n' <<<"$depends" | sed 's/^ *//; s/[ :(].*//' | sed '/^$/d')"
case "$QUORLIN_SIMDJSON_LINK" in
  shared)
    [[ -n $simdjson_soname ]] || fail "quorlin-diff needs no shared simdjson: $needed"
    multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
    owner="$(dpkg -S "*/$multiarch/$simdjson_soname" 2>/dev/null | sed -n 's/: \/.*//p' |
             sed 's/:.*//' | sort -u | head -n1)"
    [[ -n $owner ]] || fail "no installed package ships $simdjson_soname"
    grep -Fqx "$owner" <<<"$depends_names" ||
      fail "quorlin-diff needs $simdjson_soname from $owner, which Depends does not name" ;;
  static)
    [[ -z $simdjson_soname ]] || fail "quorlin-diff needs $simdjson_soname"
    if grep -q '^libsimdjson' <<<"$depends_names"; then
      fail "Depends names libsimdjson, which nothing needs"
    fi ;;
  *) fail "QUORLIN_SIMDJSON_LINK=$QUORLIN_SIMDJSON_LINK" ;;
esac
gzip -dc "$root/usr/share/man/man1/quorlin-diff.1.gz" | grep -q '^\.TH QUORLIN-DIFF 1' ||
  fail "man page"
status=0
"$root/usr/bin/quorlin-diff" "$fixtures/kernel-old.json" "$fixtures/kernel-new.json" \
  >"$scratch/report" || status=$?
((status == 1)) || fail "quorlin-diff exit status $status, not 1"
cmp "$scratch/report" "$fixtures/kernel.txt" || fail "the installed quorlin-diff reports otherwise"
"$root/usr/bin/quorlin-diff" -h | grep -q '^Usage: quorlin-diff' || fail "help"
echo "quorlin-diff: packaged and runs"
