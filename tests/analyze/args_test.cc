#include "analyze/args.h"

#include <gtest/gtest.h>

#include <vector>

namespace analyzer {
namespace {

Result<Options> Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "/usr/bin/analyze_tool");
  return ParseArgs(static_cast<int>(args.size()), args.data());
}

TEST(ParseArgsTest, AcceptsTheToolsTwoVectorsInAnyOrder) {
  struct Case {
    std::vector<const char*> args;
    Mode mode;
  };
  const Case kCases[] = {
      {{"-json_path=/o/a.json", "-filter_funs=a,b,", "-source_dir=/src", "/src/x.c", "--"},
       Mode::kKernel},
      {{"/src/x.c", "-json_path=a", "-source_dir=/src", "--", "-json_path=for the compiler"},
       Mode::kPlain},
      {{"-json_path=/o/a.json", "-source_dir=/src", "-rel_path=include/x.h", "/tmp/s.cpp", "--"},
       Mode::kHeader},
      {{"-rel_path=include/x.h", "/tmp/s.cpp", "-source_dir=/src", "-json_path=/o/a.json"},
       Mode::kHeader},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    auto [options, error] = Parse(c.args);
    ASSERT_TRUE(error.ok()) << error.text;
    EXPECT_EQ(options.mode, c.mode);
  }
  auto [options, error] =
      Parse({"-json_path=/o/a.json", "-filter_funs=a,b,", "-source_dir=/src", "/src/x.c", "--"});
  ASSERT_TRUE(error.ok());
  EXPECT_EQ(options.json_path, "/o/a.json");
  EXPECT_EQ(options.filter_funs, "a,b,");
  EXPECT_EQ(options.source_dir, "/src");
  EXPECT_EQ(options.file, "/src/x.c");
  EXPECT_TRUE(options.compiler_flags.empty());
}

TEST(ParseArgsTest, ValuesAreTheExactTextAfterTheFirstEquals) {
  auto [options, error] =
      Parse({"-json_path=out dir/a=b.json", "-filter_funs=", "-source_dir=", "file with space.c",
             "--", "-x", "c++", "-DA=1"});
  ASSERT_TRUE(error.ok()) << error.text;
  EXPECT_EQ(options.json_path, "out dir/a=b.json");
  EXPECT_EQ(options.filter_funs, "");
  EXPECT_EQ(options.mode, Mode::kKernel);  // present, though empty
  EXPECT_EQ(options.source_dir, "");
  EXPECT_EQ(options.file, "file with space.c");
  EXPECT_EQ(options.compiler_flags, (std::vector<std::string>{"-x", "c++", "-DA=1"}));
}

TEST(ParseArgsTest, RejectsBadCommandLinesWithOneLine) {
  struct Case {
    std::vector<const char*> args;
    const char* error;
  };
  const Case kCases[] = {
      {{"-json_path=a", "-verbose", "x.c"}, "unknown option -verbose"},
      {{"-json_path=a", "--json_path=b", "x.c"}, "unknown option --json_path=b"},
      {{"-json_path=a", "-source_dir=/s", "--"}, "missing file to analyze"},
      {{"-json_path=a", "x.c", "y.c"}, "more than one file: x.c and y.c"},
      {{"x.c"}, "missing -json_path=<json>"},
      {{"-json_path=", "x.c"}, "missing -json_path=<json>"},
      {{"-json_path=a", "-json_path=b", "x.c"}, "option -json_path= given twice"},
      {{"-json_path=a", "-filter_funs=f,", "-rel_path=r.h", "x.c"},
       "-filter_funs= and -rel_path= select different modes; give one of them"},
      {{"-json_path=a", "-rel_path=", "x.c"}, "empty -rel_path="},
      {{"-json_path=a", "--staged-from=h.h", "x.c"},
       "--staged-from= takes a header, in header mode"},
      {{"-json_path=a", "-rel_path=r.h", "--staged-from=", "x.c"},
       "--staged-from= takes a header, in header mode"},
      {{"--fill-entry", "--fill-entry", "-json_path=", "x.c"}, "option --fill-entry given twice"},
      {{"--last-failures=0"}, "--last-failures= takes a number of runs"},
      {{"--last-failures=many"}, "--last-failures= takes a number of runs"},
      {{"--cache-merge"}, "--cache-merge takes the cache directories to merge"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    auto [options, error] = Parse(c.args);
    EXPECT_EQ(error.text, c.error);
  }
}

TEST(ParseArgsTest, TakesTheCacheCommands) {
  struct Case {
    std::vector<const char*> args;
    bool stats, clear, inspect;
    const char* inspect_target;
  };
  const Case kCases[] = {
      {{"--cache-stats", "-bogus"},
       true,
       false,
       false,
       ""},  // it stands alone: the rest is not read
      {{"--cache-clear"}, false, true, false, ""},
      {{"--cache-inspect"}, false, false, true, ""},
      {{"--cache-inspect=include/linux/a b.h"}, false, false, true, "include/linux/a b.h"},
      {{"--cache-inspect=0123456789abcdef0123456789abcdef"},
       false,
       false,
       true,
       "0123456789abcdef0123456789abcdef"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    auto [options, error] = Parse(c.args);
    ASSERT_TRUE(error.ok()) << error.text;
    EXPECT_EQ(options.cache_stats, c.stats);
    EXPECT_EQ(options.cache_clear, c.clear);
    EXPECT_EQ(options.cache_inspect, c.inspect);
    EXPECT_EQ(options.cache_inspect_target, c.inspect_target);
    EXPECT_FALSE(options.cache_explain);
  }
}

// The fill's own runs and the commands beside it.
TEST(ParseArgsTest, TakesTheFillsRunsAndItsCommands) {
  auto [entry, error] = Parse({"--fill-entry", "-json_path=", "-source_dir=/src", "-rel_path=a.h",
                               "--staged-from=/src/a.h", "/tmp/q.cpp", "--"});
  ASSERT_TRUE(error.ok()) << error.text;
  EXPECT_TRUE(entry.fill_entry);
  EXPECT_EQ(entry.mode, Mode::kHeader);
  EXPECT_EQ(entry.staged_from, "/src/a.h");
  EXPECT_EQ(entry.file, "/tmp/q.cpp");

  EXPECT_EQ(Parse({"--last-failures"}).value.last_failures, 20u);
  EXPECT_EQ(Parse({"--last-failures=3"}).value.last_failures, 3u);
  EXPECT_EQ(Parse({"--cache-merge", "/a", "/b c"}).value.cache_merge,
            (std::vector<std::string>{"/a", "/b c"}));
  // The fill reads its own command line: anything may follow.
  EXPECT_TRUE(Parse({"--fill=both", "-j", "4", "-whatever"}).value.fill);
  EXPECT_EQ(Parse({"-json_path=a", "--fill=both", "x.c"}).error.text, "unknown option --fill=both");
}

TEST(ParseArgsTest, ExplainTakesARunsWholeCommandLine) {
  auto [options, error] = Parse({"-json_path=/o/a.json", "--cache-explain", "-filter_funs=f,",
                                 "-source_dir=/src", "/src/x.c", "--", "--cache-stats"});
  ASSERT_TRUE(error.ok()) << error.text;
  EXPECT_TRUE(options.cache_explain);
  EXPECT_FALSE(options.cache_stats);  // after "--": the compiler's
  EXPECT_EQ(options.mode, Mode::kKernel);
  EXPECT_EQ(options.json_path, "/o/a.json");
  EXPECT_EQ(options.filter_funs, "f,");
  EXPECT_EQ(options.file, "/src/x.c");
  EXPECT_EQ(options.compiler_flags, (std::vector<std::string>{"--cache-stats"}));

  struct Case {
    std::vector<const char*> args;
    const char* error;
  };
  const Case kCases[] = {
      {{"--cache-explain"}, "missing file to analyze"},
      {{"--cache-explain", "x.c"}, "missing -json_path=<json>"},
      {{"--cache-explain", "--cache-explain", "-json_path=a", "x.c"},
       "option --cache-explain given twice"},
      {{"--cache-explain", "-json_path=a", "--cache-inspect", "x.c"},
       "--cache-explain takes a run's command line, not --cache-inspect"},
      {{"--cache-explain", "--cache-clear"},
       "--cache-explain takes a run's command line, not --cache-clear"},
      {{"--cache-inspect="}, "empty --cache-inspect="},
      {{"--cache-inspector"}, "unknown option --cache-inspector"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(Parse(c.args).error.text, c.error);
  }
}

TEST(ParseArgsTest, HelpWinsOverWhatFollowsButNotOverAnErrorBeforeIt) {
  for (const char* help : {"-h", "--help"}) {
    SCOPED_TRACE(help);
    auto [options, error] = Parse({"-bogus=1", help});
    // An unknown option before -h is still reported: the line is read left to right.
    EXPECT_EQ(error.text, "unknown option -bogus=1");
    auto [help_options, help_error] = Parse({help, "-bogus"});
    EXPECT_TRUE(help_error.ok());
    EXPECT_TRUE(help_options.help);
  }
  for (const char* option : {"-filter_funs=<names>", "--cache-inspect=<path>",
                             "--cache-inspect=<key>", "--cache-explain"}) {
    EXPECT_NE(Usage().find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace analyzer
