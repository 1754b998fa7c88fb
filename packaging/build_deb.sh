# Sourced by the package tests: builds the .deb of a build tree into a scratch directory that is
# removed when the test exits. Sets `scratch` and `deb`.
# usage: build_deb CPACK BUILD_DIR
build_deb() {
  local cpack="$1" build="$2"
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT
  # -B keeps the package out of the build tree; --config names the tree's own CPack settings.
  "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; exit 1; }
  deb="$(ls "$scratch"/out/*.deb)"
  echo "package: $(basename "$deb")"
}
