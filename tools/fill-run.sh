#!/usr/bin/env bash
# The fill against the tool's serial first run over a whole tree (docs/design.md, The fill): one
# measurement per call, so that several run side by side, each on cores of its own (taskset).
#
# usage: tools/fill-run.sh build                            the tool and analyzer, built first
#        tools/fill-run.sh serial kernel|header TREE OUT   the tool's first run into an empty
#                                                          cache, then its second run
#        tools/fill-run.sh fill kernel|header N TREE OUT   a fill with N parsers into an empty
#                                                          cache, then the tool's run
#        tools/fill-run.sh report OUT                      the table, and the records compared
# Each call runs in a mount namespace of its own with an empty /tmp, where the tool stages its
# headers at /tmp/quorlin_tmp.cpp as it is shipped to: two header-mode runs at once each have
# their own staging file (needs root). OUT/<name>.{json,times,stats} hold what each wrote.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORLIN_BENCH_BUILD_DIR:-$root/build/bench-analyzer}"
tool="$build/bench/quorlin-generate-staged"
analyzer="$build/bin/analyze_tool"

if [[ ${1:-} == build ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORLIN_BUILD_BENCH=ON \
    -DQUORLIN_BUILD_TESTS=OFF -DQUORLIN_BUILD_FUZZ=OFF >/dev/null
  exec cmake --build "$build" -j "$(nproc)" --target quorlin-generate-staged >/dev/null
fi
if [[ ${1:-} =~ ^(serial|fill)$ && -z ${QUORLIN_FILL_RUN_PRIVATE:-} ]]; then
  exec unshare -m -- env QUORLIN_FILL_RUN_PRIVATE=1 bash -c \
    'mount -t tmpfs -o mode=1777 tmpfs /tmp && exec "$0" "$@"' "$0" "$@"
fi

now() { date +%s.%N; }
flag() { [[ $1 == kernel ]] && echo -k || true; }

case "${1:-}" in
  serial)
    mode="$2" tree="$3" out="$4"
    mkdir -p "$out"
    name="$out/serial-$mode"
    export ANALYZE_TOOL_CACHE="$name.cache"
    rm -rf "$ANALYZE_TOOL_CACHE" "$name.json" "$name-second.json"
    start=$(now)
    # shellcheck disable=SC2046
    "$tool" $(flag "$mode") -d "$tree" -o "$name.json" >/dev/null 2>"$name.stderr"
    middle=$(now)
    # shellcheck disable=SC2046
    "$tool" $(flag "$mode") -d "$tree" -o "$name-second.json" >/dev/null 2>>"$name.stderr"
    end=$(now)
    echo "first $(echo "$middle - $start" | bc) second $(echo "$end - $middle" | bc)" >"$name.times"
    "$analyzer" --cache-stats >"$name.stats"
    ;;
  fill)
    mode="$2" jobs="$3" tree="$4" out="$5"
    mkdir -p "$out"
    name="$out/fill-$jobs-$mode"
    export ANALYZE_TOOL_CACHE="$name.cache"
    rm -rf "$ANALYZE_TOOL_CACHE" "$name.json"
    start=$(now)
    "$analyzer" --fill="$mode" -j "$jobs" -source_dir="$tree" 2>"$name.stderr" || true
    middle=$(now)
    "$analyzer" --cache-stats >"$name.stats"
    # shellcheck disable=SC2046
    "$tool" $(flag "$mode") -d "$tree" -o "$name.json" >/dev/null 2>>"$name.stderr"
    end=$(now)
    echo "fill $(echo "$middle - $start" | bc) tool $(echo "$end - $middle" | bc)" >"$name.times"
    "$analyzer" --cache-stats >>"$name.stats"
    ;;
  report)
    out="$2"
    for mode in kernel header; do
      serial="$out/serial-$mode"
      [[ -f $serial.times ]] || continue
      read -r _ first _ second <"$serial.times"
      cmp -s "$serial.json" "$serial-second.json" && same=same || same=DIFFERENT
      printf '%s mode: serial first run %.1f s, second run %.1f s (records %s)\n' \
        "$mode" "$first" "$second" "$same"
      for times in $(printf '%s\n' "$out"/fill-*-"$mode".times | sort -V); do
        [[ -f $times ]] || continue
        jobs="${times#"$out"/fill-}" jobs="${jobs%%-*}"
        read -r _ fill _ run <"$times"
        cmp -s "$serial.json" "${times%.times}.json" && same=same || same=DIFFERENT
        # Every run of the tool after the fill a hit: the misses the fill counted, and no more.
        misses=$(grep '^misses:' "${times%.times}.stats" | awk '{print $2}' | uniq | wc -l)
        [[ $misses == 1 ]] && hits="every run a hit" || hits="NOT every run a hit"
        awk -v m="$mode" -v n="$jobs" -v f="$fill" -v t="$run" -v s="$first" -v r="$second" \
          -v same="$same" -v hits="$hits" 'BEGIN {
          bound = 1.25 * s / n + 2 * r
          printf "  N=%s: fill %.1f s + tool %.1f s = %.1f s, bound 1.25 x %.1f / %s + 2 x %.1f = %.1f s (%.2f of it); %.1fx the serial first run; records %s, %s\n",
            n, f, t, f + t, s, n, r, bound, (f + t) / bound, s / (f + t), same, hits }'
      done
    done
    ;;
  *)
    sed -n '2,15p' "$0" >&2
    exit 2
    ;;
esac
