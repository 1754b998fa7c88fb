#!/usr/bin/env bash
# Builds the .deb with cpack and checks it with lintian: any error or warning fails.
# usage: lintian_test.sh CPACK BUILD_DIR     exit 77: skipped (no lintian or dpkg-deb)
set -euo pipefail
cpack="$1" build="$2"

for program in lintian dpkg-deb; do
  if ! command -v "$program" >/dev/null; then
    echo "skipped: $program is not installed"
    exit 77
  fi
done

source "$(dirname "$0")/build_deb.sh"
build_deb "$cpack" "$build"

# Info tags are shown for the record but do not fail the test. --fail-on sets the exit status
# only; a crash of lintian itself fails too.
status=0
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" || status=$?
if ((status != 0)); then
  echo "FAIL: lintian reports errors or warnings (exit status $status)"
  exit 1
fi
echo "lintian: no errors, no warnings"
