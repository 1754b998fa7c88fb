// Tests of the tool's runs over a tree: the argument vectors, and which files are run, in which
// order, with which filter and relative path.
#include "discover/runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace quorlin {
namespace {

using testing::TempDir;
using Args = std::vector<std::string>;

TEST(AnalyzerArgumentsTest, BuildsTheVectorOfEachMode) {
  struct Case {
    const char* what;
    bool b_kernel;
    const char *filepath, *json_path, *filter_fun, *kernel_dir, *rel_path;
    Args expected;
  };
  const Case cases[] = {
      {"kernel",
       true,
       "src/a.c",
       "out.json",
       "a,b,",
       "src",
       "a.c",
       {"-json_path=out.json", "-filter_funs=a,b,", "-source_dir=src", "src/a.c", "--"}},
      {"header",
       false,
       "/tmp/quorlin_tmp.cpp",
       "out.json",
       "",
       "src",
       "b/c.h",
       {"-json_path=out.json", "-source_dir=src", "-rel_path=b/c.h", "/tmp/quorlin_tmp.cpp", "--"}},
      {"empty values give bare prefixes",
       false,
       "f",
       "",
       "",
       "",
       "",
       {"-json_path=", "-source_dir=", "-rel_path=", "f", "--"}},
      {"values are taken byte for byte",
       true,
       "my dir/x.c",
       "a=b \"q\".json",
       "foo, NS,",
       "my dir/",
       "ignored",
       {"-json_path=a=b \"q\".json", "-filter_funs=foo, NS,", "-source_dir=my dir/", "my dir/x.c",
        "--"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AnalyzerArguments(c.filepath, c.json_path, c.filter_fun, c.kernel_dir, c.rel_path,
                                c.b_kernel),
              c.expected);
  }
}

// What ForEachRun hands over, one run per line: file | filter | relative path.
std::vector<std::string> Runs(const std::string& dir, bool b_kernel) {
  std::vector<std::string> runs;
  ForEachRun(dir, b_kernel,
             [&](const std::string& file, std::string_view filter, const std::string& rel_path) {
               runs.push_back(file + " | " + std::string(filter) + " | " + rel_path);
             });
  return runs;
}

TEST(ForEachRunTest, GivesTheToolsRunsInItsOrderWithTheDirectoryAsSpelt) {
  TempDir tree;
  tree.Write("b.c", "EXPORT_SYMBOL(b1);\nint x;\n  EXPORT_SYMBOL_GPL( b2 );\n");
  tree.Write("a.c", "static int quiet;\n");  // exports nothing: no run
  tree.Write("z.h", "int z;\n");
  tree.Write("sub/c.cc", "EXPORT_SYMBOL_NS(c, NS);\n");
  tree.Write("sub/y.h", "");
  tree.Write(".hidden/d.c", "EXPORT_SYMBOL(d);\n");
  const std::string dir = tree.path() + "//";  // the spelling is the user's, and is kept
  EXPECT_EQ(Runs(dir, true), (std::vector<std::string>{
                                 dir + "/b.c | b1,b2, | b.c",
                                 dir + "/sub/c.cc | c, NS, | sub/c.cc",
                             }));
  EXPECT_EQ(Runs(dir, false), (std::vector<std::string>{
                                  dir + "/z.h |  | z.h",
                                  dir + "/sub/y.h |  | sub/y.h",
                              }));
  EXPECT_EQ(Runs(tree / "missing", false), std::vector<std::string>{});
}

// Kernel mode scans each source just before its run: what an earlier run changes is seen.
TEST(ForEachRunTest, ScansASourceAfterTheRunBeforeIt) {
  TempDir tree;
  tree.Write("a.c", "EXPORT_SYMBOL(a);\n");
  tree.Write("b.c", "int b;\n");
  std::vector<std::string> filters;
  ForEachRun(tree.path(), true,
             [&](const std::string&, std::string_view filter, const std::string&) {
               filters.emplace_back(filter);
               tree.Write("b.c", "EXPORT_SYMBOL(b);\n");
             });
  EXPECT_EQ(filters, (std::vector<std::string>{"a,", "b,"}));
}

TEST(FilterListTest, EndsEveryNameWithAComma) {
  EXPECT_EQ(FilterList({}), "");
  EXPECT_EQ(FilterList({"a", "b"}), "a,b,");
  EXPECT_EQ(FilterList({"foo, NS", "a"}), "foo, NS,a,");
}

}  // namespace
}  // namespace quorlin
