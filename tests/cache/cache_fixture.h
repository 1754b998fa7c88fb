// analyze_tool run end to end with a cache directory of its own: shared by the tests of the
// store and of the inspector. Needs ANALYZE_TOOL_FRONT, the path of the built analyze_tool.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "test_util.h"

namespace analyzer {

inline quorlin::testing::Outcome Exec(const std::vector<std::string>& args,
                                      const std::vector<std::string>& env,
                                      const std::string& scratch, const std::string& cwd = "") {
  return quorlin::testing::RunProgram(args, scratch, &env, cwd);
}

inline long Count(const std::string& stats, const std::string& label) {
  return quorlin::testing::NumberAfter(stats, label);
}

// A tree of one source and two include directories, and a cache directory, both fresh.
class CacheFixture {
 public:
  using Outcome = quorlin::testing::Outcome;

  CacheFixture() {
    tree_.Write("src/a.c", "#include \"h.h\"\nT a_fn(T x);\nint b_fn(void);\n");
    tree_.Write("second/h.h", "typedef int T;\n");
    quorlin::testing::MakeDirs(tree_ / "first");
  }

  std::vector<std::string> Env(const std::string& cache) const {
    std::vector<std::string> env = {"ANALYZE_TOOL_CACHE=" + cache, "PATH=/usr/bin:/bin",
                                    "HOME=" + scratch_.path()};
    env.insert(env.end(), extra_env_.begin(), extra_env_.end());
    return env;
  }

  // The command line of a kernel-mode run over src/a.c into `json`, after the program.
  std::vector<std::string> RunArgs(const std::string& json) const {
    std::vector<std::string> args = {"-json_path=" + json,
                                     "-filter_funs=" + filter_,
                                     "-source_dir=" + tree_.path(),
                                     tree_ / "src/a.c",
                                     "--",
                                     "-I" + (tree_ / "first"),
                                     "-I" + (tree_ / "second")};
    args.insert(args.end(), extra_flags_.begin(), extra_flags_.end());
    return args;
  }

  // Runs analyze_tool in kernel mode over src/a.c into `json`, with the cache `cache`.
  Outcome Analyze(const std::string& json, const std::string& cache = "") const {
    std::vector<std::string> args = RunArgs(json);
    args.insert(args.begin(), ANALYZE_TOOL_FRONT);
    return Exec(args, Env(cache.empty() ? cache_dir() : cache), scratch_.path());
  }

  // The records a parse writes, with no cache at all.
  std::string Fresh() const {
    const std::string json = scratch_ / ("fresh" + std::to_string(++runs_) + ".json");
    const Outcome run = Analyze(json, "off");
    EXPECT_EQ(run.status, 0) << run.err;
    return quorlin::testing::ReadFile(json);
  }

  // Runs once more into a new JSON file; returns its records.
  std::string Again(Outcome* outcome = nullptr) const {
    const std::string json = scratch_ / ("run" + std::to_string(++runs_) + ".json");
    const Outcome run = Analyze(json);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    if (outcome != nullptr) *outcome = run;
    return quorlin::testing::ReadFile(json);
  }

  std::string Stats() const {
    const Outcome run =
        Exec({ANALYZE_TOOL_FRONT, "--cache-stats"}, Env(cache_dir()), scratch_.path());
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  }

  std::string cache_dir() const { return scratch_ / "cache"; }

  // Every entry file of the cache.
  std::vector<std::string> Entries() const {
    std::vector<std::string> entries;
    std::error_code ec;
    for (const auto& file : std::filesystem::recursive_directory_iterator(cache_dir(), ec)) {
      const std::string name = file.path().filename().string();
      if (name.size() == 32) entries.push_back(file.path().string());
    }
    return entries;
  }

  quorlin::testing::TempDir tree_;
  quorlin::testing::TempDir scratch_;
  std::string filter_ = "a_fn,";
  std::vector<std::string> extra_flags_;
  std::vector<std::string> extra_env_;  // more of every run's environment
  mutable int runs_ = 0;
};

}  // namespace analyzer
