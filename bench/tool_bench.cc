// Benchmarks of the whole tool over a source tree, each beside the bare cost of the same work:
//   tool_vs_bare/kernel, tool_vs_bare/header
//       "tool": the tool variant whose analyzer is noop_analyzer, as a process, under
//       /usr/bin/time for its peak resident set; "bare": a posix_spawn loop over the same files
//       with the same arguments, /dev/null as input and both output pipes drained, plus the same
//       staging copy in header mode: what any implementation has to pay. Run back to back.
//   walk/kernel, walk/header   the tree walk alone (GetAllFiles), in process
//   export_scan                the export scan alone (ReadLine over every C/C++ source), in process
//   search   the walk and the export scan as a process ("scan": quorlin-scan) back to back with
//            grep -rl and single-threaded ripgrep -l over the same sources
// usage: quorlin_bench --tree=DIR [benchmark flags]. tools/bench.sh runs it with repetitions,
// interleaved, and prints the medians and their ratios.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.h"
#include "compare.h"
#include "discover/runs.h"
#include "generate/runner.h"

namespace quorlin::bench {
namespace {

std::string tree;

// One analyzer run: its argument strings and the argv that points into them.
struct Run {
  std::string source;  // header mode: the header copied to the staging file first
  std::vector<std::string> arguments;
  std::vector<char*> argv;
};

struct Workload {
  std::vector<std::string> sources;  // every C/C++ source, in walk order
  std::vector<Run> runs;
  uint64_t bytes = 0;  // of the files the runs copy (header mode)
};

void Seal(Run& run) {
  run.argv.clear();
  run.argv.push_back(const_cast<char*>(NOOP_ANALYZER_PATH));
  for (std::string& argument : run.arguments) run.argv.push_back(argument.data());
  run.argv.push_back(nullptr);
}

// Computed once, before any timing: the files and the exact argument lists the tool passes.
const Workload& GetWorkload(bool kernel) {
  static Workload workloads[2];
  static bool ready[2];
  Workload& w = workloads[kernel];
  if (ready[kernel]) return w;
  ready[kernel] = true;
  // The files and the argument lists the tool passes, by the tool's own code.
  if (auto [files, err] = GetAllFiles(tree, kernel); !err.ok()) {
    fprintf(stderr, "%s\n", err.text.c_str());
    exit(1);
  } else if (kernel) {
    w.sources = std::move(files);
  }
  ForEachRun(tree, kernel,
             [&](const std::string& file, std::string_view filter, const std::string& rel_path) {
               Run run;
               if (kernel) {
                 run.arguments =
                     AnalyzerArguments(file, BENCH_JSON_PATH, filter, tree, rel_path, true);
               } else {
                 struct stat st;
                 if (::stat(file.c_str(), &st) == 0) w.bytes += static_cast<uint64_t>(st.st_size);
                 run.source = file;
                 run.arguments = AnalyzerArguments(BARE_STAGING_PATH, BENCH_JSON_PATH, "", tree,
                                                   rel_path, false);
               }
               w.runs.push_back(std::move(run));
             });
  for (Run& run : w.runs) Seal(run);
  return w;
}

// The staging copy at its least cost: the destination stays open, is rewritten from offset 0 and
// cut only when the new contents are shorter.
bool CopyInto(const char* source, int destination, off_t& destination_size) {
  const int in = ::open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  static char buffer[32768];
  off_t offset = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (::pwrite(destination, buffer, static_cast<size_t>(n), offset) != n) {
      ok = false;
      break;
    }
    offset += n;
  }
  ::close(in);
  if (destination_size > offset && ::ftruncate(destination, offset) != 0) ok = false;
  destination_size = offset;
  return ok;
}

void SetCpu(benchmark::State& state, double cpu_seconds) {
  state.counters["cpu_s"] = benchmark::Counter(cpu_seconds, benchmark::Counter::kAvgIterations);
}

Measured RunTool(bool kernel) {
  std::vector<std::string> argv = {TOOL_PATH};
  if (kernel) argv.push_back("-k");
  argv.insert(argv.end(), {"-d", tree, "-o", BENCH_JSON_PATH});
  ProgramRun run = RunProgramCounted(argv);
  // Header mode writes one progress line per run: a check that the tool did all the work.
  const bool complete = kernel || run.stdout_lines == GetWorkload(false).runs.size();
  return {0, run.cpu_seconds, run.max_rss_kib, run.ok && complete};
}

Measured RunBare(bool kernel) {
  const Workload& w = GetWorkload(kernel);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int staging = ::open(BARE_STAGING_PATH, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Measured m;
  m.ok = null_fd >= 0 && staging >= 0;
  off_t staging_size = 0;
  const double cpu_before = CpuSecondsSelfAndChildren();
  for (const Run& run : w.runs) {
    if (!m.ok) break;
    if (!kernel) m.ok = CopyInto(run.source.c_str(), staging, staging_size);
    m.ok = m.ok && SpawnDrained(run.argv.data(), null_fd);
  }
  m.cpu_seconds = CpuSecondsSelfAndChildren() - cpu_before;
  ::close(staging);
  ::close(null_fd);
  return m;
}

Measured RunSearch(const std::vector<std::string>& argv, size_t* files) {
  ProgramRun run = RunProgramCounted(argv);
  *files = run.stdout_lines;
  return {0, run.cpu_seconds, run.max_rss_kib, run.ok};
}

void BM_Walk(benchmark::State& state, bool kernel) {
  size_t files = 0;
  const double cpu_before = CpuSecondsSelfAndChildren();
  for (auto _ : state) {
    auto [list, err] = GetAllFiles(tree, kernel);
    if (!err.ok()) state.SkipWithError(err.text.c_str());
    files = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  SetCpu(state, CpuSecondsSelfAndChildren() - cpu_before);
  state.counters["files"] = static_cast<double>(files);
}

void BM_ExportScan(benchmark::State& state) {
  const Workload& w = GetWorkload(true);
  size_t exporting = 0;
  const double cpu_before = CpuSecondsSelfAndChildren();
  for (auto _ : state) {
    exporting = 0;
    for (const std::string& source : w.sources) {
      auto [names, err] = ReadLine(source);
      exporting += !names.empty();
      benchmark::DoNotOptimize(names.data());
    }
  }
  SetCpu(state, CpuSecondsSelfAndChildren() - cpu_before);
  state.counters["files"] = static_cast<double>(exporting);
}

void Register() {
  const auto once = [](benchmark::internal::Benchmark* b, bool manual) {
    b->Iterations(1)->Unit(benchmark::kMillisecond);
    if (manual) {
      b->UseManualTime();
    } else {
      b->UseRealTime();
    }
  };
  for (bool kernel : {true, false}) {
    const std::string mode = kernel ? "kernel" : "header";
    GetWorkload(kernel);  // before any timing
    once(benchmark::RegisterBenchmark(
             ("tool_vs_bare/" + mode).c_str(), BM_Compare,
             std::vector<Contender>{{"tool", [kernel] { return RunTool(kernel); }},
                                    {"bare", [kernel] { return RunBare(kernel); }}}),
         true);
    once(benchmark::RegisterBenchmark(("walk/" + mode).c_str(), BM_Walk, kernel), false);
  }
  once(benchmark::RegisterBenchmark("export_scan", BM_ExportScan), false);
  static size_t files[3];
  const std::vector<std::string> scan = {SCAN_TOOL_PATH, tree};
  const std::vector<std::string> grep = {
      "/usr/bin/grep",   "-rl", "EXPORT_SYMBOL", "--include=*.c", "--include=*.cc",
      "--include=*.cpp", tree};
  const std::vector<std::string> rg = {"/usr/bin/rg",   "-j1", "-l",   "--no-ignore", "-g",
                                       "*.c",           "-g",  "*.cc", "-g",          "*.cpp",
                                       "EXPORT_SYMBOL", tree};
  once(benchmark::RegisterBenchmark(
           "search", BM_Compare,
           std::vector<Contender>{{"scan", [=] { return RunSearch(scan, &files[0]); }},
                                  {"grep", [=] { return RunSearch(grep, &files[1]); }},
                                  {"rg", [=] { return RunSearch(rg, &files[2]); }}}),
       true);
}

}  // namespace
}  // namespace quorlin::bench

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--tree=")) {
      quorlin::bench::tree = std::string(arg.substr(7));
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (quorlin::bench::tree.empty()) {
    fprintf(stderr, "usage: %s --tree=DIR [benchmark flags]\n", argv[0]);
    return 2;
  }
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 2;
  quorlin::bench::Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
