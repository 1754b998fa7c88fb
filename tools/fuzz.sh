#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) in
# build/fuzz and runs each for a fixed time. A target that finds a failing input stops the script
# with status 1; the input is kept under build/fuzz/artifacts/<target>/.
#
# usage: tools/fuzz.sh [seconds-per-target] [target...]
#   seconds-per-target  default 60
#   target              flags_fuzzer, export_scan_fuzzer, text_fuzzer, path_fuzzer (default: all)
# QUORLIN_FUZZ_BUILD_DIR overrides the build directory. The corpus grows across runs in
# <build>/corpus/<target>; fuzz/seeds/<name>/ holds the committed seed inputs.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORLIN_FUZZ_BUILD_DIR:-$root/build/fuzz}"
seconds="${1:-60}"
shift || true
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(flags_fuzzer export_scan_fuzzer text_fuzzer path_fuzzer)
fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [[ "$seconds" -eq 0 ]]; then
  echo "fuzz.sh: seconds must be a positive whole number, not '$seconds'" >&2
  exit 2
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUORLIN_BUILD_FUZZ=ON -DQUORLIN_BUILD_TESTS=OFF -DQUORLIN_BUILD_BENCH=OFF \
  -DQUORLIN_BUILD_ANALYZER=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

# Per target: the dictionary and the largest input worth mutating. The export scan's inputs are
# instructions that expand up to 1 MiB, so short inputs already reach long lines.
declare -A dict=([flags_fuzzer]=flags.dict [export_scan_fuzzer]=scan.dict [path_fuzzer]=path.dict)
declare -A max_len=([flags_fuzzer]=1024 [export_scan_fuzzer]=4096 [text_fuzzer]=4096
  [path_fuzzer]=4096)

status=0
for target in "${targets[@]}"; do
  name="${target%_fuzzer}"
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  log="$build/logs/$target.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1
    -max_len="${max_len[$target]:-4096}" -artifact_prefix="$artifacts/")
  if [[ -n "${dict[$target]:-}" ]]; then args+=(-dict="$root/fuzz/${dict[$target]}"); fi
  seeds=()
  if [[ -d "$root/fuzz/seeds/$name" ]]; then seeds=("$root/fuzz/seeds/$name"); fi
  if "$build/fuzz/$target" "${args[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    summary="$(grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' \
      "$log" | sed 's/^stat:://' | tr -s ' \n' ' ')"
    echo "$target: clean for ${seconds}s: $summary"
  else
    echo "$target: FAILED, see $log and $artifacts/" >&2
    grep -E 'property failed|ERROR: |SUMMARY: ' "$log" | head -n 5 >&2 || true
    status=1
  fi
done
exit "$status"
