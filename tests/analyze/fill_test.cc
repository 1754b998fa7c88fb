// The fill: its command line, its list of runs against the runs the tool makes, and the tool run
// after a fill, over temporary trees and the example tree: every run answered with the records a
// serial first run writes; a file changed during the fill, an interrupted fill, a full cache,
// shards filled apart and merged, failed runs and what the analyzer said of them.

#include "analyze/fill.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace analyzer {
namespace {

using quorlin::testing::Lines;
using quorlin::testing::MakeDirs;
using quorlin::testing::NumberAfter;
using quorlin::testing::Outcome;
using quorlin::testing::ReadFile;
using quorlin::testing::TempDir;
using quorlin::testing::WriteFile;
using Strings = std::vector<std::string>;

// `head`, `n` and `tail` joined, as a name.
std::string Numbered(std::string head, int n, std::string_view tail) {
  head += std::to_string(n);
  head += tail;
  return head;
}

Result<FillOptions> Parse(const Strings& args) {
  std::vector<const char*> argv = {"analyze_tool"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseFillArgs(static_cast<int>(argv.size()), argv.data(), "/stage/q.cpp");
}

TEST(ParseFillArgsTest, ReadsTheFillsCommandLineAndRefusesWhatItCannotDo) {
  struct Case {
    Strings args;
    std::string error;  // empty: accepted
  };
  const Case kCases[] = {
      {{"--fill=kernel", "-source_dir=d"}, ""},
      {{"--fill=both", "-source_dir=d", "-j", "3", "--shard=2/5", "--files=l", "--list"}, ""},
      {{"--fill=header", "-source_dir=d", "-j7", "--staging-path=/s.cpp", "-json_path=o.json"}, ""},
      {{"--fill=all", "-source_dir=d"}, "--fill= takes kernel, header or both, not \"all\""},
      {{"--fill=kernel"}, "the fill takes -source_dir=, the directory the tool is given with -d"},
      {{"--fill=kernel", "-source_dir="},
       "the fill takes -source_dir=, the directory the tool is given with -d"},
      {{"--fill=kernel", "-source_dir=d", "-j"}, "-j takes a number of parsers"},
      {{"--fill=kernel", "-source_dir=d", "-j", "0"}, "-j takes a number of parsers, not \"0\""},
      {{"--fill=kernel", "-source_dir=d", "-jx"}, "-j takes a number of parsers, not \"x\""},
      {{"--fill=kernel", "-source_dir=d", "--shard=0/2"},
       "--shard= takes K/N with 1 <= K <= N, not \"0/2\""},
      {{"--fill=kernel", "-source_dir=d", "--shard=3/2"},
       "--shard= takes K/N with 1 <= K <= N, not \"3/2\""},
      {{"--fill=kernel", "-source_dir=d", "--shard=2"},
       "--shard= takes K/N with 1 <= K <= N, not \"2\""},
      {{"--fill=kernel", "-source_dir=d", "--staging-path="}, "empty --staging-path="},
      {{"--fill=kernel", "-source_dir=d", "x.c"}, "unknown fill option x.c"},
  };
  for (const Case& c : kCases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    auto [options, error] = Parse(c.args);
    EXPECT_EQ(error.text, c.error);
  }
  auto [options, error] = Parse({"--fill=both", "-source_dir=d", "-j", "3", "--shard=2/5"});
  ASSERT_TRUE(error.ok());
  EXPECT_TRUE(options.kernel && options.header);
  EXPECT_EQ(options.source_dir, "d");
  EXPECT_EQ(options.staging_path, "/stage/q.cpp");
  EXPECT_EQ(options.jobs, 3u);
  EXPECT_EQ(options.shard, 1u);
  EXPECT_EQ(options.shards, 5u);
}

// "mode file", one for each run of FillRuns.
Strings RunNames(const FillOptions& options) {
  auto [runs, error] = FillRuns(options);
  EXPECT_TRUE(error.ok()) << error.text;
  Strings names;
  for (const ToolRun& run : runs) names.push_back((run.kernel ? "k " : "h ") + run.file);
  return names;
}

TEST(FillRunsTest, ShardsAndListsOfFilesTakeTheirPartOfTheRunsInTheirOrder) {
  TempDir tree;
  for (int i = 0; i < 7; ++i) {
    tree.Write(Numbered("h", i, ".h"), "int h(void);\n");
    tree.Write(Numbered("s", i, ".c"), "EXPORT_SYMBOL(s);\n");
  }
  FillOptions options;
  options.kernel = options.header = true;
  options.source_dir = tree.path();
  const Strings all = RunNames(options);
  ASSERT_EQ(all.size(), 14u);
  EXPECT_EQ(all.front(), "k " + tree / "s0.c");  // kernel mode's runs first
  EXPECT_EQ(all.back(), "h " + tree / "h6.h");

  // Three shards: each run in exactly one, in the order of all.
  Strings merged;
  for (unsigned shard = 0; shard < 3; ++shard) {
    options.shard = shard;
    options.shards = 3;
    const Strings part = RunNames(options);
    EXPECT_TRUE(std::is_sorted(part.begin(), part.end(), [&](const auto& a, const auto& b) {
      return std::find(all.begin(), all.end(), a) < std::find(all.begin(), all.end(), b);
    }));
    merged.insert(merged.end(), part.begin(), part.end());
  }
  std::sort(merged.begin(), merged.end());
  Strings sorted = all;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(merged, sorted);

  options.shards = 1;
  options.shard = 0;
  options.files = tree.Write("list", tree / "s3.c\n" + tree / "h1.h\nnot/a/file.c\n");
  EXPECT_EQ(RunNames(options), (Strings{"k " + tree / "s3.c", "h " + tree / "h1.h"}));
  options.files = tree / "no-list";
  EXPECT_FALSE(FillRuns(options).error.ok());
}

// The environment of every program run here: a cache of the test's own, or none.
Strings Env(const std::string& cache, const Strings& more = {}) {
  Strings env = {"PATH=/usr/bin:/bin", "ANALYZE_TOOL_CACHE=" + cache, "TZ=UTC0"};
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

class FillTest : public ::testing::Test {
 protected:
  Outcome Exec(const Strings& args, const Strings& env, const std::string& cwd = "") const {
    return quorlin::testing::RunProgram(args, scratch_.path(), &env, cwd);
  }
  // The fill of `mode` over `dir`, with the staging file of the tool built with this analyzer.
  Outcome Fill(const std::string& mode, const std::string& dir, const std::string& cache,
               const Strings& more = {}, const Strings& env = {},
               const std::string& cwd = "") const {
    Strings args = {ANALYZE_TOOL_PROGRAM, "--fill=" + mode, "-source_dir=" + dir,
                    "--staging-path=" ANALYZER_E2E_STAGING};
    args.insert(args.end(), more.begin(), more.end());
    return Exec(args, Env(cache, env), cwd);
  }
  // The JSON the tool built with this analyzer writes over `dir` in one mode, every run of it
  // answered. The tool goes on past a failed run and ends with exit status 0, so a failure shows
  // only in what it logs, with the analyzer's own words in the cache's log of failures: it is
  // told as such, not as a record missing from the JSON.
  std::string Tool(bool kernel, const std::string& dir, const std::string& cache,
                   const std::string& cwd = "", const Strings& env = {}) const {
    const std::string json = scratch_ / ("tool" + std::to_string(++runs_) + ".json");
    Strings args = {TOOL_WITH_ANALYZER, "-d", dir, "-o", json};
    if (kernel) args.insert(args.begin() + 1, "-k");
    const Outcome run = Exec(args, Env(cache, env), cwd);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "")
        << (cache == "off" ? std::string()
                           : Exec({ANALYZE_TOOL_PROGRAM, "--last-failures"}, Env(cache, env)).out);
    return ReadFile(json);
  }
  std::string Stats(const std::string& cache) const {
    return Exec({ANALYZE_TOOL_PROGRAM, "--cache-stats"}, Env(cache)).out;
  }
  // Both modes of the tool over `dir`, once with `cache`, once without any: the same records,
  // every run answered from the cache when `all_hits`.
  void ExpectTheToolAnswered(const std::string& dir, const std::string& cache, bool all_hits,
                             const std::string& cwd = "", const Strings& env = {}) const {
    for (const bool kernel : {true, false}) {
      SCOPED_TRACE(kernel ? "kernel mode" : "header mode");
      const long hits = NumberAfter(Stats(cache), "hits");
      const long misses = NumberAfter(Stats(cache), "misses");
      const std::string answered = Tool(kernel, dir, cache, cwd, env);
      EXPECT_EQ(answered, Tool(kernel, dir, "off", cwd, env));
      EXPECT_FALSE(answered.empty());
      if (all_hits) {
        EXPECT_EQ(NumberAfter(Stats(cache), "misses"), misses) << Stats(cache);
        EXPECT_GT(NumberAfter(Stats(cache), "hits"), hits) << Stats(cache);
      }
    }
  }

  TempDir scratch_;
  mutable int runs_ = 0;
};

// A tree with what the walk and the scan make choices about: names with spaces and quotes,
// sources that export nothing, a namespaced export, C++ sources, a dot-directory, a link to a
// directory.
void OddTree(const TempDir& tree) {
  tree.Write("include/linux/a.h", "int a_fn(int x);\n");
  tree.Write("include/linux/with space's.h", "long spaced(void);\n");
  tree.Write("include/z.h", "");
  tree.Write("lib/b.c", "int b_fn(int x) { return x; }\nEXPORT_SYMBOL(b_fn);\n");
  tree.Write("lib/quiet.c", "static int quiet;\n");
  tree.Write("lib/ns.cc",
             "int c_fn(int);\nint c_fn(int x) { return x; }\n"
             "  EXPORT_SYMBOL_NS_GPL(c_fn, NS);\n");
  tree.Write("lib/x \"q\".cpp", "int q_fn();\nEXPORT_SYMBOL(q_fn);\n");
  tree.Write(".git/hidden.c", "EXPORT_SYMBOL(hidden);\n");
  tree.Write(".git/hidden.h", "int hidden;\n");
  MakeDirs(tree / "sub");
  ASSERT_EQ(::symlink((tree / "lib").c_str(), (tree / "sub/linked").c_str()), 0);
}

// The argument vectors the tool passes, as the fake analyzer recorded them, one run after the
// other.
std::vector<Strings> RecordedRuns(const std::string& records) {
  std::vector<std::string> dirs;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(records, ec)) {
    dirs.push_back(entry.path());
  }
  std::sort(dirs.begin(), dirs.end());
  std::vector<Strings> runs;
  for (const std::string& dir : dirs) {
    const std::string args = ReadFile(dir + "/args");
    Strings split;
    for (size_t at = 0; at < args.size();) {
      const size_t end = args.find('\0', at);
      split.push_back(args.substr(at, end - at));
      at = end + 1;
    }
    split.erase(split.begin());  // the analyzer's own path
    runs.push_back(split);
  }
  return runs;
}

// The runs `analyze_tool --fill --list` prints, read back by the shell as the user's would.
std::vector<Strings> ListedRuns(const std::string& listing, const TempDir& scratch) {
  const std::string list = scratch.Write("listing", listing);
  const Outcome read = quorlin::testing::RunProgram(
      {"/bin/sh", "-c",
       "while read -r mode rest; do eval \"set -- $rest\"; printf '%s\\0' \"$@\"; echo; done < " +
           list},
      scratch.path());
  EXPECT_EQ(read.status, 0) << read.err;
  std::vector<Strings> runs;
  for (const std::string& line : Lines(read.out)) {
    Strings split;
    for (size_t at = 0; at < line.size();) {
      const size_t end = line.find('\0', at);
      split.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    runs.push_back(split);
  }
  return runs;
}

TEST_F(FillTest, ListsTheRunsTheToolMakesInItsOrderWithItsArguments) {
  TempDir tree;
  OddTree(tree);
  const std::string records = scratch_ / "records";
  struct Case {
    const char* what;
    std::string dir;
    std::string cwd;
  };
  const std::string parent = std::filesystem::path(tree.path()).parent_path();
  const std::string name = std::filesystem::path(tree.path()).filename();
  const Case kCases[] = {
      {"an absolute directory", tree.path(), ""},
      {"spelt with a trailing slash", tree.path() + "//", ""},
      {"relative to the directory both run in", "./" + name, parent},
  };
  for (const Case& c : kCases) {
    for (const bool kernel : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (kernel ? ", kernel mode" : ", header mode"));
      std::filesystem::remove_all(records);
      MakeDirs(records);
      Strings tool = {TOOL_WITH_FAKE, "-d", c.dir, "-o", "out.json"};
      if (kernel) tool.insert(tool.begin() + 1, "-k");
      const Outcome ran = Exec(tool, {"PATH=/usr/bin:/bin", "FAKE_RECORD_DIR=" + records}, c.cwd);
      ASSERT_EQ(ran.status, 0) << ran.err;
      const std::vector<Strings> made = RecordedRuns(records);
      ASSERT_EQ(made.size(), 3u);

      const Outcome listed = Exec(
          {ANALYZE_TOOL_PROGRAM, kernel ? "--fill=kernel" : "--fill=header", "-source_dir=" + c.dir,
           "--list", "-json_path=out.json", "--staging-path=" FAKE_STAGING},
          Env("off"), c.cwd);
      ASSERT_EQ(listed.status, 0) << listed.err;
      EXPECT_EQ(ListedRuns(listed.out, scratch_), made) << listed.out;
    }
  }
}

TEST_F(FillTest, AfterAFillEveryRunOfTheToolIsAnsweredWithTheRecordsOfASerialRun) {
  const std::string cache = scratch_ / "cache";
  TempDir tree;
  OddTree(tree);
  const std::string parent = std::filesystem::path(ANALYZER_EXAMPLE_TREE).parent_path();
  struct Case {
    const char* what;
    std::string dir;
    std::string cwd;
  };
  const Case kCases[] = {
      {"the example tree", ANALYZER_EXAMPLE_TREE, ""},
      {"the example tree, relative", "kernel-mini/", parent},
      {"odd names", tree.path(), ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Outcome filled = Fill("both", c.dir, cache, {"-j", "3"}, {}, c.cwd);
    ASSERT_EQ(filled.status, 0) << filled.err;
    EXPECT_EQ(filled.err, "");  // not a terminal: no progress, no summary
    ExpectTheToolAnswered(c.dir, cache, true, c.cwd);
  }
  // A fill of what is filled parses nothing.
  const long misses = NumberAfter(Stats(cache), "misses");
  ASSERT_EQ(Fill("both", ANALYZER_EXAMPLE_TREE, cache).status, 0);
  EXPECT_EQ(NumberAfter(Stats(cache), "misses"), misses);
}

// Two contents of a header that others include and of each source, swapped back and forth while
// the fill runs: what it stores for either is that content's answer, or nothing. A source's two
// contents export the same name, so that both give the same filter and only the bytes tell them
// apart.
TEST_F(FillTest, AFileChangedDuringTheFillEndsAsACorrectEntryOrNone) {
  TempDir tree;
  constexpr int kFiles = 24;
  const auto source = [](int i, int content) {
    const std::string name = Numbered("s", i, "_fn");
    return (content == 0 ? "int " + name + "(int x) { return x; }\n"
                         : "long " + name + "(char *p, long n) { return n; }\nint other;\n") +
           "EXPORT_SYMBOL(" + name + ");\n";
  };
  const std::string flip[2] = {"typedef int flip_t;\nflip_t flip_fn(flip_t x);\n",
                               "typedef long flip_t;\nlong flop_fn(char *p, flip_t n);\n"};
  for (int i = 0; i < kFiles; ++i) {
    tree.Write(Numbered("include/h", i, ".h"), "#include \"flip.h\"\nflip_t h_fn(void);\n");
  }
  const auto write = [&](int content) {
    tree.Write("include/flip.h", flip[content]);
    for (int i = 0; i < kFiles; ++i) tree.Write(Numbered("lib/s", i, ".c"), source(i, content));
  };
  write(0);
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (int n = 1; !stop; ++n) write(n % 2);
  });
  const std::string cache = scratch_ / "cache";
  const Outcome filled = Fill("both", tree.path(), cache, {"-j", "4"});
  stop = true;
  flipper.join();
  ASSERT_EQ(filled.status, 0) << filled.err;
  for (const int content : {0, 1}) {
    SCOPED_TRACE(content);
    write(content);
    ExpectTheToolAnswered(tree.path(), cache, false);
  }
}

// A header whose parse takes a while: a macro expanded 2^n times in an #if.
std::string SlowHeader(int n) {
  std::string text = "int slow_fn(int x);\n#define A0 1+\n";
  for (int i = 1; i <= n; ++i) {
    text += Numbered(Numbered(Numbered("#define A", i, " A"), i - 1, " A"), i - 1, "\n");
  }
  return text + Numbered("#if A", n, " 1\n#endif\n");
}

size_t EntryCount(const std::string& cache) {
  size_t count = 0;
  std::error_code ec;
  for (const auto& file : std::filesystem::recursive_directory_iterator(cache, ec)) {
    if (file.path().filename().string().size() == 32) ++count;
  }
  return count;
}

TEST_F(FillTest, AnInterruptedFillLeavesAValidCacheAndTheNextGoesOnWhereItStopped) {
  TempDir tree;
  constexpr int kHeaders = 16;
  for (int i = 0; i < kHeaders; ++i) tree.Write(Numbered("h", i, ".h"), SlowHeader(19));
  const std::string cache = scratch_ / "cache";
  const Strings env = Env(cache);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string err = scratch_ / "fill.err";
  const std::string dir_arg = "-source_dir=" + tree.path();
  const char* argv[] = {ANALYZE_TOOL_PROGRAM,
                        "--fill=header",
                        dir_arg.c_str(),
                        "-j",
                        "2",
                        "--staging-path=" ANALYZER_E2E_STAGING,
                        nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), envp.data()),
            0);
  posix_spawn_file_actions_destroy(&actions);
  // Interrupted once the first entries are in.
  for (int waited = 0; EntryCount(cache) < 2 && waited < 600; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::string said = ReadFile(err);
  EXPECT_NE(said.find("; interrupted: the same command goes on where this one stopped"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("failed:"), std::string::npos) << said;
  const size_t stored = EntryCount(cache);
  ASSERT_GE(stored, 2u);
  ASSERT_LT(stored, static_cast<size_t>(kHeaders)) << "the fill ended before the interrupt";
  // Every entry is whole: none damaged.
  const Outcome inspected = Exec({ANALYZE_TOOL_PROGRAM, "--cache-inspect"}, env);
  EXPECT_EQ(inspected.out.find("damaged"), std::string::npos) << inspected.out;

  // The same command parses only what is missing.
  const long misses = NumberAfter(Stats(cache), "misses");
  const Outcome resumed = Fill("header", tree.path(), cache, {"-j", "2"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(NumberAfter(Stats(cache), "misses") - misses,
            static_cast<long>(kHeaders - static_cast<int>(stored)));
  const std::string json = Tool(false, tree.path(), cache);
  EXPECT_EQ(Lines(json).size(), static_cast<size_t>(kHeaders));
  EXPECT_EQ(NumberAfter(Stats(cache), "misses") - misses,
            static_cast<long>(kHeaders - static_cast<int>(stored)));
}

TEST_F(FillTest, ACacheTooSmallIsWarnedOfFirstAndNeverAnswersWrong) {
  TempDir tree;
  for (int i = 0; i < 40; ++i) {
    std::string text;
    for (int k = 0; k < 40; ++k) text += Numbered(Numbered("int f", i, "_"), k, "(int);\n");
    tree.Write(Numbered("h", i, ".h"), text);
  }
  const std::string cache = scratch_ / "cache";
  const Strings small = {"ANALYZE_TOOL_CACHE_SIZE=32K"};
  const Outcome filled = Fill("header", tree.path(), cache, {"-j", "3"}, small);
  ASSERT_EQ(filled.status, 0) << filled.err;
  EXPECT_TRUE(filled.err.starts_with("analyze_tool: warning: the fill's 40 runs take up to about "))
      << filled.err;
  EXPECT_NE(filled.err.find("past its limit of 32.0 KiB (ANALYZE_TOOL_CACHE_SIZE)"),
            std::string::npos)
      << filled.err;
  const std::string stats = Exec({ANALYZE_TOOL_PROGRAM, "--cache-stats"}, Env(cache, small)).out;
  EXPECT_LT(EntryCount(cache), 40u) << stats;
  const std::string answered = Tool(false, tree.path(), cache, "", small);
  EXPECT_EQ(answered, Tool(false, tree.path(), "off"));

  // With room for it all, no warning.
  const Outcome roomy = Fill("header", tree.path(), scratch_ / "roomy");
  ASSERT_EQ(roomy.status, 0) << roomy.err;
  EXPECT_EQ(roomy.err, "");
}

TEST_F(FillTest, ShardsFilledApartAndMergedAnswerEveryRun) {
  const std::string tree = ANALYZER_EXAMPLE_TREE;
  Strings shards;
  for (int k = 1; k <= 3; ++k) {
    shards.push_back(scratch_ / Numbered("shard", k, ""));
    const Outcome filled =
        Fill("both", tree, shards.back(), {Numbered("--shard=", k, "/3"), "-j", "2"});
    ASSERT_EQ(filled.status, 0) << filled.err;
  }
  size_t entries = 0;
  for (const std::string& shard : shards) entries += EntryCount(shard);
  const Outcome listed = Fill("both", tree, "off", {"--list"});
  EXPECT_EQ(entries, Lines(listed.out).size());

  // One entry of the second shard damaged: left out of the merge, and its run parses.
  std::string damaged;
  for (const auto& file : std::filesystem::recursive_directory_iterator(shards[1])) {
    if (file.path().filename().string().size() == 32) damaged = file.path();
  }
  ASSERT_FALSE(damaged.empty());
  std::string bytes = ReadFile(damaged);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x40);
  WriteFile(damaged, bytes);

  const std::string merged = scratch_ / "merged";
  Strings merge = {ANALYZE_TOOL_PROGRAM, "--cache-merge"};
  merge.insert(merge.end(), shards.begin(), shards.end());
  const Outcome ran = Exec(merge, Env(merged));
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("(0 here already, 1 damaged and left out)"), std::string::npos) << ran.out;
  EXPECT_EQ(EntryCount(merged), entries - 1);
  // Merged again: everything is there already.
  const Outcome again = Exec(merge, Env(merged));
  EXPECT_NE(again.out.find("merged 0 entries from " + shards[0]), std::string::npos) << again.out;

  ExpectTheToolAnswered(tree, merged, false);
  EXPECT_EQ(NumberAfter(Stats(merged), "misses"), 1) << Stats(merged);

  // A directory others can write is no cache to take entries from.
  ASSERT_EQ(::chmod(shards[0].c_str(), 0777), 0);
  const Outcome refused = Exec({ANALYZE_TOOL_PROGRAM, "--cache-merge", shards[0]}, Env(merged));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("can be written by others"), std::string::npos) << refused.err;
}

TEST_F(FillTest, FailedRunsAreListedInTheAnalyzersWordsAndKeptForLastFailures) {
  TempDir tree;
  tree.Write("lib/fine.c", "int fine_fn(int x) { return x; }\nEXPORT_SYMBOL(fine_fn);\n");
  tree.Write("lib/slow.c", SlowHeader(40) +
                               "int slow_fn(int x) { return x; }\n"
                               "EXPORT_SYMBOL(slow_fn);\n");
  tree.Write("include/fine.h", "int fine_fn(int x);\n");
  ASSERT_EQ(::mkfifo((tree / "include/pipe.h").c_str(), 0600), 0);
  const std::string cache = scratch_ / "cache";
  // One run at a time: the failures come in the order of the runs.
  const Outcome filled =
      Fill("both", tree.path(), cache, {"-j", "1"}, {"ANALYZE_TOOL_TIME_LIMIT=1"});
  EXPECT_EQ(filled.status, 1);
  const std::string slow = tree / "lib/slow.c";
  const std::string pipe = tree / "include/pipe.h";
  EXPECT_EQ(filled.err, "analyze_tool: fill: " + slow + ": parse " + slow +
                            ": stopped after 1 s (ANALYZE_TOOL_TIME_LIMIT)\n" +
                            "analyze_tool: fill: " + pipe + ": read " + pipe +
                            ": not a regular file\n");
  const Outcome last = Exec({ANALYZE_TOOL_PROGRAM, "--last-failures"}, Env(cache));
  const Strings lines = Lines(last.out);
  ASSERT_EQ(lines.size(), 2u) << last.out;
  EXPECT_TRUE(lines[0].ends_with(" kernel " + slow + ": parse " + slow +
                                 ": stopped after 1 s (ANALYZE_TOOL_TIME_LIMIT)"))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" header " + pipe + ": read " + pipe + ": not a regular file"))
      << lines[1];
  const Outcome one = Exec({ANALYZE_TOOL_PROGRAM, "--last-failures=1"}, Env(cache));
  EXPECT_EQ(one.out, lines[1] + "\n");
}

TEST_F(FillTest, WithTheCacheOffOrWhileDebuggingThereIsNothingToFill) {
  const Outcome off = Fill("both", ANALYZER_EXAMPLE_TREE, "off");
  EXPECT_EQ(off.status, 2);
  EXPECT_EQ(off.err, "analyze_tool: the cache is off, so there is nothing to fill\n");
  const Outcome debugging =
      Fill("both", ANALYZER_EXAMPLE_TREE, scratch_ / "cache", {}, {"ANALYZE_TOOL_DEBUG=1"});
  EXPECT_EQ(debugging.status, 2);
  EXPECT_EQ(debugging.err,
            "analyze_tool: ANALYZE_TOOL_DEBUG is set, so there is nothing to fill\n");
  EXPECT_EQ(EntryCount(scratch_ / "cache"), 0u);
}

}  // namespace
}  // namespace analyzer
