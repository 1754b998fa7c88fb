// Side-by-side measurement of contenders that do the same work: run back to back in each
// iteration, so that a change in the machine's load hits all of them alike.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace quorlin::bench {

/// What one contender's run reports; the wall time is filled in by the comparison.
struct Measured {
  double wall_seconds = 0;
  double cpu_seconds = 0;
  long max_rss_kib = 0;
  bool ok = false;
};

struct Contender {
  std::string name;
  std::function<Measured()> work;
};

/// Runs every contender once per iteration, one right after the other; the order rotates from
/// one iteration to the next. Reports each one's wall and CPU time and the ratio of the first to
/// each other one. The benchmark's own (manual) time is the first contender's.
void BM_Compare(benchmark::State& state, std::vector<Contender> contenders);

}  // namespace quorlin::bench
