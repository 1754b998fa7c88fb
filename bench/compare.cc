/*
 * Runs the contenders of a benchmark in turn, timing each through Timed, and turns the summed
 * results into per-iteration averages and ratios. The first contender is the baseline, so the list
 * must not be empty; its time is also the one handed to the benchmark library.
 */
#include "compare.h"

#include <algorithm>
#include <chrono>

namespace quorlin::bench {
namespace {

Measured Timed(const std::function<Measured()>& work) {
  const auto start = std::chrono::steady_clock::now();
  Measured m = work();
  m.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return m;
}

}  // namespace

void BM_Compare(benchmark::State& state, std::vector<Contender> contenders) {
  // Static, so that the rotation carries on across calls that run a single iteration each.
  static size_t rotation = 0;
  const size_t n = contenders.size();
  std::vector<Measured> total(n);
  for (auto _ : state) {
    std::vector<Measured> round(n);
    for (size_t k = 0; k < n; ++k) {
      // With three contenders and rotation 1 the order is 1, 2, 0.
      const size_t i = (k + rotation) % n;
      round[i] = Timed(contenders[i].work);
      if (!round[i].ok) state.SkipWithError((contenders[i].name + " failed").c_str());
    }
    ++rotation;
    state.SetIterationTime(round[0].wall_seconds);
    for (size_t i = 0; i < n; ++i) {
      total[i].wall_seconds += round[i].wall_seconds;
      total[i].cpu_seconds += round[i].cpu_seconds;
      total[i].max_rss_kib = std::max(total[i].max_rss_kib, round[i].max_rss_kib);
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  for (size_t i = 0; i < n; ++i) {
    const std::string& name = contenders[i].name;
    state.counters[name + "_ms"] = total[i].wall_seconds * 1000 / iterations;
    state.counters[name + "_cpu_ms"] = total[i].cpu_seconds * 1000 / iterations;
    if (total[i].max_rss_kib > 0) {
      state.counters[name + "_maxrss_MiB"] = static_cast<double>(total[i].max_rss_kib) / 1024;
    }
    if (i == 0) continue;
    // Above 1 the contender beats the first: 300 ms against 100 ms gives 3.
    state.counters["ratio_" + name] = total[0].wall_seconds / total[i].wall_seconds;
    state.counters["cpu_ratio_" + name] = total[0].cpu_seconds / total[i].cpu_seconds;
  }
}

}  // namespace quorlin::bench
