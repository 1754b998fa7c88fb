#!/usr/bin/env bash
# Builds the release configuration and runs every test. Pass a preset name (release, debug, asan,
# clang) to use another configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
cmake --preset "$preset"
cmake --build --preset "$preset" -j"$(nproc)"
ctest --preset "$preset"
