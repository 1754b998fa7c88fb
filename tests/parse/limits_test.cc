// The bounds of a parser run: the limits as the environment sets them; the parser program run
// past each of them, over brackets nested deeper than clang's default and deeper than its stack;
// and the tool going on after a run that a limit stopped.

#include "parse/limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "test_util.h"

namespace analyzer {
namespace {

using quorlin::testing::Lines;
using quorlin::testing::NumberAfter;
using quorlin::testing::Outcome;
using quorlin::testing::ReadFile;
using quorlin::testing::RunProgram;
using quorlin::testing::ScopedEnv;
using quorlin::testing::TempDir;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

TEST(LimitsFromEnvironmentTest, SecondsSizesAndWordsForOffAndAWarningForAnythingElse) {
  const std::string time_warning =
      "analyze_tool: warning: ANALYZE_TOOL_TIME_LIMIT: not a number of seconds: ";
  const std::string memory_warning =
      "analyze_tool: warning: ANALYZE_TOOL_MEMORY_LIMIT: not a size: ";
  struct Case {
    const char* time;
    const char* memory;
    uint64_t seconds;
    uint64_t bytes;
    std::string warnings;
  };
  const Case kCases[] = {
      {nullptr, nullptr, 120, 4 * kGiB, ""},
      {"", "", 120, 4 * kGiB, ""},
      {"30", "256M", 30, 256 * kMiB, ""},
      {"1", "64KiB", 1, 64 << 10, ""},
      {"7200", "16G", 7200, 16 * kGiB, ""},
      {"off", "OFF", 0, 0, ""},
      {"No", "0", 0, 0, ""},
      {"soon", "lots", 120, 4 * kGiB,
       time_warning + "soon; the default of 120 s applies\n" + memory_warning +
           "lots; the default of 4 GiB applies\n"},
      {"1.5", "256X", 120, 4 * kGiB,
       time_warning + "1.5; the default of 120 s applies\n" + memory_warning +
           "256X; the default of 4 GiB applies\n"},
      {"10s", "-1M", 120, 4 * kGiB,
       time_warning + "10s; the default of 120 s applies\n" + memory_warning +
           "-1M; the default of 4 GiB applies\n"},
      // Past what a timer takes, and past 64 bits.
      {"2147483648", "16777216T", 120, 4 * kGiB,
       time_warning + "2147483648; the default of 120 s applies\n" + memory_warning +
           "16777216T; the default of 4 GiB applies\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.time ? c.time : "(unset)") + " " +
                 (c.memory ? c.memory : "(unset)"));
    ScopedEnv env;
    env.Set("ANALYZE_TOOL_TIME_LIMIT", c.time);
    env.Set("ANALYZE_TOOL_MEMORY_LIMIT", c.memory);
    std::string warnings;
    const Limits limits = LimitsFromEnvironment(warnings);
    EXPECT_EQ(limits.seconds, c.seconds);
    EXPECT_EQ(limits.bytes, c.bytes);
    EXPECT_EQ(warnings, c.warnings);
  }
}

// Each level doubles the one below: A40 stands for 2^40 tokens. An #if that reads it never
// ends, and its memory grows as it goes.
std::string Exponential() {
  std::string text = "int before_fn(int x);\n#define A0 1+\n";
  for (int i = 1; i <= 40; ++i) {
    text += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" +
            std::to_string(i - 1) + "\n";
  }
  return text + "#if A40 1\n#endif\nint after_fn(int x);\n";
}

// `open` and `close` around "1", `depth` times, as the initializer of "int a", between two
// declarations.
std::string Nested(const std::string& open, const std::string& close, unsigned depth) {
  std::string text = "int before_fn(int x);\nint a = ";
  for (unsigned i = 0; i < depth; ++i) text += open;
  text += "1";
  for (unsigned i = 0; i < depth; ++i) text += close;
  return text + ";\nint after_fn(int x);\n";
}

// The parser program over one file of a scratch directory, with the environment `env` and
// nothing else.
class ParserProgramTest : public ::testing::Test {
 protected:
  Outcome Parse(const std::string& name, const std::string& source,
                std::vector<std::string> env) const {
    const std::string file = dir_.Write(name, source);
    env.push_back("PATH=/usr/bin:/bin");
    return RunProgram({ANALYZE_TOOL_PARSER, "-json_path=" + json(), file, "--"}, dir_.path(), &env);
  }
  std::string json() const { return dir_ / "o.json"; }
  // The names of the records written.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const std::string& line : Lines(ReadFile(json()))) {
      const size_t at = line.find("\"name\":\"");
      if (at == std::string::npos) continue;
      names.push_back(line.substr(at + 8, line.find('"', at + 8) - at - 8));
    }
    return names;
  }
  bool Recorded(const std::string& name) const {
    const std::vector<std::string> names = Names();
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  TempDir dir_;
};

TEST_F(ParserProgramTest, ARunPastALimitEndsWithOneLineAndLeavesTheRecordsAndTheCacheAlone) {
  struct Case {
    const char* limit;
    std::vector<std::string> env;
    std::string reason;
  };
  // The other limit high enough never to be the one reached first.
  const Case kCases[] = {
      {"time",
       {"ANALYZE_TOOL_TIME_LIMIT=1", "ANALYZE_TOOL_MEMORY_LIMIT=off"},
       "stopped after 1 s (ANALYZE_TOOL_TIME_LIMIT)"},
      {"memory",
       {"ANALYZE_TOOL_TIME_LIMIT=60", "ANALYZE_TOOL_MEMORY_LIMIT=256M"},
       "stopped at the memory limit of 256 MiB (ANALYZE_TOOL_MEMORY_LIMIT)"},
  };
  const std::string earlier = "{\"kind\":\"function\",\"name\":\"earlier\"}\n";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.limit);
#if defined(__SANITIZE_ADDRESS__)
    if (std::string(c.limit) == "memory") continue;  // no memory limit under the sanitizer
#endif
    const std::string cache = "ANALYZE_TOOL_CACHE=" + dir_ / (std::string("cache-") + c.limit);
    quorlin::testing::WriteFile(json(), earlier);
    std::vector<std::string> env = c.env;
    env.push_back(cache);
    const Outcome run = Parse("exponential.c", Exponential(), env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "analyze_tool: parse " + dir_ / "exponential.c" + ": " + c.reason + "\n");
    EXPECT_EQ(ReadFile(json()), earlier);
    // The cache's failure log keeps the line the tool throws away.
    const std::vector<std::string> stats_env = {cache};
    const std::string failures =
        RunProgram({ANALYZE_TOOL_PARSER, "--last-failures"}, dir_.path(), &stats_env).out;
    EXPECT_TRUE(failures.ends_with(" plain " + dir_ / "exponential.c" + ": parse " +
                                   dir_ / "exponential.c" + ": " + c.reason + "\n"))
        << failures;
    EXPECT_EQ(Lines(failures).size(), 1u) << failures;
    EXPECT_EQ(
        NumberAfter(RunProgram({ANALYZE_TOOL_PARSER, "--cache-stats"}, dir_.path(), &stats_env).out,
                    "entries"),
        0);
    // The same cache takes the entry of a run that ends.
    ASSERT_EQ(Parse("plain.c", "int plain_fn(int x);\n", env).status, 0);
    EXPECT_EQ(
        NumberAfter(RunProgram({ANALYZE_TOOL_PARSER, "--cache-stats"}, dir_.path(), &stats_env).out,
                    "entries"),
        1);
  }
}

TEST_F(ParserProgramTest, ALimitThatDoesNotParseIsWarnedAboutAndTheRunGoesOn) {
  const Outcome run = Parse(
      "plain.c", "int plain_fn(int x);\n",
      {"ANALYZE_TOOL_CACHE=off", "ANALYZE_TOOL_TIME_LIMIT=soon", "ANALYZE_TOOL_MEMORY_LIMIT=lots"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "analyze_tool: warning: ANALYZE_TOOL_TIME_LIMIT: not a number of seconds: soon; the "
            "default of 120 s applies\n"
            "analyze_tool: warning: ANALYZE_TOOL_MEMORY_LIMIT: not a size: lots; the default of 4 "
            "GiB applies\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"plain_fn"});
}

TEST_F(ParserProgramTest, DeclarationsAfterDeepBracketsAreRecorded) {
  // Nested macro calls: the preprocessor expands them first, the parser then sees the brackets.
  std::string macros = "#define P(x) (x)\nint before_fn(int x);\nint a = ";
  for (int i = 0; i < 300; ++i) macros += "P(";
  macros += "1";
  for (int i = 0; i < 300; ++i) macros += ")";
  macros += ";\nint after_fn(int x);\n";
  struct Case {
    const char* what;
    std::string source;
  };
  const Case kCases[] = {
      {"parentheses", Nested("(", ")", 300)},
      {"braces", Nested("{", "}", 300)},
      {"calls", "int f(int);\n" + Nested("f(", ")", 300)},
      {"nested macro calls", macros},
      {"parentheses as deep as the limit", Nested("(", ")", kBracketDepth)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::remove(json().c_str());
    const Outcome run = Parse("deep.c", c.source, {"ANALYZE_TOOL_CACHE=off"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(Recorded("before_fn"));
    EXPECT_TRUE(Recorded("after_fn")) << ReadFile(json());
  }
}

TEST_F(ParserProgramTest, PastTheBracketLimitTheRestOfTheFileIsLostAndPastTheStackTheRun) {
  // Past the limit clang stops parsing the file: what came before is recorded.
  const Outcome deeper =
      Parse("deeper.c", Nested("(", ")", kBracketDepth + 1), {"ANALYZE_TOOL_CACHE=off"});
  EXPECT_EQ(deeper.status, 0) << deeper.err;
  EXPECT_TRUE(Recorded("before_fn"));
  EXPECT_FALSE(Recorded("after_fn"));
  // clang recurses on each of a run of unary operators, with no bracket to count: deep enough,
  // the stack runs out, and the run ends as a limit ends it.
  std::remove(json().c_str());
  const Outcome spent =
      Parse("unary.c", "int before_fn(int x);\nint a = " + std::string(300000, '!') + "1;\n",
            {"ANALYZE_TOOL_CACHE=off"});
  EXPECT_EQ(spent.status, 1);
  const std::string line = "analyze_tool: parse " + dir_ / "unary.c" +
                           ": stopped: nested too deeply for the parser's stack\n";
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's runtime warns first that it leaves a stack this large poisoned.
  EXPECT_TRUE(spent.err.ends_with(line)) << spent.err;
#else
  EXPECT_EQ(spent.err, line);
#endif
  EXPECT_EQ(ReadFile(json()), "");
}

// The tool, built with this analyzer, over a tree where a limit stops one run: the failure is
// logged, and the next file is analyzed as ever.
TEST(ToolWithLimitsTest, TheToolGoesOnWithTheNextFileAfterARunPastALimit) {
  TempDir tree;
  TempDir out;
  tree.Write("lib/a_exponential.c",
             Exponential() + "int a_fn(int x) { return x; }\nEXPORT_SYMBOL(a_fn);\n");
  tree.Write("lib/b_plain.c", "int b_fn(int x) { return x; }\nEXPORT_SYMBOL(b_fn);\n");
  const std::string json = out / "exports.json";
  const std::vector<std::string> env = {"ANALYZE_TOOL_CACHE=off", "ANALYZE_TOOL_TIME_LIMIT=1",
                                        "PATH=/usr/bin:/bin"};
  const Outcome run =
      RunProgram({TOOL_WITH_ANALYZER, "-k", "-d", tree.path(), "-o", json}, out.path(), &env);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> failures = Lines(run.err);
  ASSERT_EQ(failures.size(), 1u) << run.err;
  EXPECT_TRUE(failures[0].ends_with(" failed with error:exit status 1")) << failures[0];
  const std::vector<std::string> records = Lines(ReadFile(json));
  ASSERT_EQ(records.size(), 1u) << ReadFile(json);
  EXPECT_NE(records[0].find("\"signature\":\"int b_fn(int x)\""), std::string::npos) << records[0];
}

}  // namespace
}  // namespace analyzer
