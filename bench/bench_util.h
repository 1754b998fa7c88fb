// Process helpers shared by the benchmarks: the bare launcher that the tool is measured against,
// and a runner for whole programs that reports their time, memory and output.
#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

namespace quorlin::bench {

/// Starts `argv[0]` the way the tool starts its analyzer, at the least cost known: standard input
/// from `null_fd` (kept open by the caller), standard output and error into two fresh pipes that
/// are drained into one buffer until both reach end of file, then waited for. `argv` ends in
/// nullptr. Returns false if the program could not be started or did not exit with status 0.
bool SpawnDrained(char* const* argv, int null_fd);

struct ProgramRun {
  bool ok = false;         // started, and exited with status 0
  double cpu_seconds = 0;  // user and system time of the program and of the children it waited for
  long max_rss_kib = 0;    // peak resident set, as /usr/bin/time reports it (0 if unavailable)
  size_t stdout_lines = 0;
};

/// Runs `argv` (argv[0] an absolute path) to its end with standard input and standard error on the
/// null device and standard output into a scratch file whose lines are counted afterwards. A file,
/// because on the null device a searcher may stop at its first match, and a pipe read while the
/// program runs would add a wake-up of the benchmark per line written. The program runs under
/// /usr/bin/time for its peak resident set: Linux charges a child with the resident set of the
/// process that started it (the old address space's peak is kept at exec), so the benchmark itself,
/// tens of MiB, cannot be the parent whose rusage is read.
ProgramRun RunProgramCounted(const std::vector<std::string>& argv);

/// User plus system time of this process and of its waited-for children, in seconds.
double CpuSecondsSelfAndChildren();

}  // namespace quorlin::bench
