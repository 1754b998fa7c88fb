// The reference analyzer beside the compiler it is built on: each run of analyze_tool in header
// mode, back to back with `clang -fsyntax-only` given the same compiler flags (the ones the
// analyzer builds for that header, plus the one it adds itself) on the same staged file.
//   startup              an empty header in a directory that is not a kernel tree: what every
//                        one of the tens of thousands of runs over a tree pays before its file
//   headers/<N>          the first N headers of include/linux of a configured kernel tree
//                        (--configured-tree, after `make defconfig prepare`), one run each
// and each of them again with a third contender: the analyzer answering from its cache, filled
// by a run before the measurement ("cached/startup", "cached/headers/<N>"). The analyzer that
// parses runs with its cache off.
// Both write their diagnostics to /dev/null; a run counts when the program ended by itself,
// whatever its status (a header alone often has errors).
// usage: analyzer_bench [--analyzer=PATH] [--clang=PATH] [--configured-tree=DIR] [--headers=N]
//                       [benchmark flags]; tools/bench-analyzer.sh runs it with repetitions.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "analyze/args.h"
#include "bench_util.h"
#include "compare.h"
#include "parse/compile_flags.h"

extern char** environ;

namespace quorlin::bench {
namespace {

std::string analyzer_path = ANALYZE_TOOL_PATH;
std::string clang_path = "/usr/bin/clang-14";
std::string configured_tree;
size_t header_count = 40;
std::string scratch;  // staged copies and the analyzer's JSON file

// One file's two command lines.
struct Job {
  std::vector<std::string> analyzer_argv;
  std::vector<std::string> clang_argv;
};

void Fail(const std::string& why) {
  std::fprintf(stderr, "analyzer_bench: %s\n", why.c_str());
  std::exit(1);
}

void Copy(const std::string& from, const std::string& to) {
  FILE* in = std::fopen(from.c_str(), "rb");
  FILE* out = std::fopen(to.c_str(), "wb");
  if (in == nullptr || out == nullptr) Fail("cannot copy " + from + " to " + to);
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) std::fwrite(buffer, 1, n, out);
  std::fclose(in);
  if (std::fclose(out) != 0) Fail("cannot write " + to);
}

// The header-mode runs of `rel_path` below `source_dir`, staged as `staged`.
Job MakeJob(const std::string& source_dir, const std::string& rel_path, const std::string& staged) {
  analyzer::Options options;
  options.mode = analyzer::Mode::kHeader;
  options.json_path = scratch + "/out.json";
  options.source_dir = source_dir;
  options.rel_path = rel_path;
  options.file = staged;
  const analyzer::CompileFlags flags = analyzer::BuildCompileFlags(
      options, analyzer::ArchForFile(rel_path, source_dir, analyzer::HostKernelArch()));
  if (!flags.virtual_files.empty()) {
    Fail(source_dir + " needs files the build generates: run `make defconfig prepare` in it");
  }
  Job job;
  job.analyzer_argv = {analyzer_path,
                       "-json_path=" + options.json_path,
                       "-source_dir=" + source_dir,
                       "-rel_path=" + rel_path,
                       staged,
                       "--"};
  job.clang_argv = {clang_path, "-fsyntax-only"};
  job.clang_argv.insert(job.clang_argv.end(), flags.args.begin(), flags.args.end());
  job.clang_argv.insert(job.clang_argv.end(), {staged, "-fallow-editor-placeholders"});
  return job;
}

// Runs `argv` with all three standard streams on /dev/null; true when it ended by itself.
bool RunQuiet(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid;
  const int error = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  int status;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status);
}

enum class Contestant {
  kAnalyzer,         // parses, its cache off
  kFillingAnalyzer,  // parses and stores into an empty cache: what a first run pays
  kCachedAnalyzer,   // answers from a cache that holds every run
  kClang,
};

Measured RunAll(const std::vector<Job>& jobs, Contestant who) {
  ::unlink((scratch + "/out.json").c_str());
  static int fills = 0;
  const std::string cache = who == Contestant::kCachedAnalyzer ? scratch + "/cache"
                            : who == Contestant::kFillingAnalyzer
                                ? scratch + "/fill" + std::to_string(++fills)
                                : std::string("off");
  ::setenv("ANALYZE_TOOL_CACHE", cache.c_str(), 1);
  const bool use_analyzer = who != Contestant::kClang;
  Measured m;
  m.ok = true;
  const double cpu_before = CpuSecondsSelfAndChildren();
  for (const Job& job : jobs)
    m.ok = RunQuiet(use_analyzer ? job.analyzer_argv : job.clang_argv) && m.ok;
  m.cpu_seconds = CpuSecondsSelfAndChildren() - cpu_before;
  return m;
}

std::vector<Job> StartupJobs() {
  const std::string dir = scratch + "/plain";
  ::mkdir(dir.c_str(), 0755);
  const std::string header = dir + "/empty.h";
  Copy("/dev/null", header);
  const std::string staged = scratch + "/startup_tmp.cpp";
  Copy(header, staged);
  return {MakeJob(dir, "empty.h", staged)};
}

std::vector<Job> HeaderJobs() {
  const std::string dir = configured_tree + "/include/linux";
  std::vector<std::string> names;
  if (DIR* stream = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(stream)) {
      const std::string_view name = entry->d_name;
      if (name.size() > 2 && name.ends_with(".h") && entry->d_type == DT_REG) {
        names.emplace_back(name);
      }
    }
    ::closedir(stream);
  }
  std::sort(names.begin(), names.end());
  if (names.size() < header_count)
    Fail("fewer than " + std::to_string(header_count) + " headers in " + dir);
  names.resize(header_count);
  std::vector<Job> jobs;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string rel_path = "include/linux/" + names[i];
    const std::string staged = scratch + "/header" + std::to_string(i) + "_tmp.cpp";
    Copy(configured_tree + "/" + rel_path, staged);
    jobs.push_back(MakeJob(configured_tree, rel_path, staged));
  }
  return jobs;
}

void Register() {
  const auto add = [](const std::string& name, std::vector<Job> jobs) {
    const auto contender = [jobs](const char* label, Contestant who) {
      return Contender{label, [jobs, who] { return RunAll(jobs, who); }};
    };
    const auto record = [](benchmark::internal::Benchmark* benchmark) {
      benchmark->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
    };
    record(benchmark::RegisterBenchmark(
        name.c_str(), BM_Compare,
        std::vector<Contender>{contender("analyzer", Contestant::kAnalyzer),
                               contender("clang", Contestant::kClang)}));
    // The cache is filled before anything is measured.
    if (!RunAll(jobs, Contestant::kCachedAnalyzer).ok) Fail("cannot fill the cache for " + name);
    record(benchmark::RegisterBenchmark(
        ("cached/" + name).c_str(), BM_Compare,
        std::vector<Contender>{
            contender("analyzer from its cache", Contestant::kCachedAnalyzer),
            contender("analyzer", Contestant::kAnalyzer),
            contender("analyzer filling its cache", Contestant::kFillingAnalyzer),
            contender("clang", Contestant::kClang)}));
  };
  add("startup", StartupJobs());
  if (!configured_tree.empty()) add("headers/" + std::to_string(header_count), HeaderJobs());
}

}  // namespace
}  // namespace quorlin::bench

int main(int argc, char** argv) {
  using namespace quorlin::bench;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--analyzer=")) {
      analyzer_path = arg.substr(11);
    } else if (arg.starts_with("--clang=")) {
      clang_path = arg.substr(8);
    } else if (arg.starts_with("--configured-tree=")) {
      configured_tree = arg.substr(18);
    } else if (arg.starts_with("--headers=")) {
      header_count = std::strtoul(std::string(arg.substr(10)).c_str(), nullptr, 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  char scratch_template[] = "/tmp/analyzer_bench.XXXXXX";
  if (::mkdtemp(scratch_template) == nullptr) Fail("cannot make a scratch directory");
  scratch = scratch_template;
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 2;
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return 0;
}
