// The key of a run, from its command line and its file's bytes.

#include "analyze/answer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "test_util.h"

namespace analyzer {
namespace {

using quorlin::testing::ScopedEnv;

// A parser's identity, as ProgramIdentity writes one.
constexpr char kProgram[] = "2049:77:1000:1700000000000000000";

TEST(CacheKeyTest, ChangesWithEverythingARunMeansAndNotWithTheJsonPath) {
  Options base;
  base.mode = Mode::kHeader;
  base.source_dir = "/tree";
  base.rel_path = "include/linux/a.h";
  base.file = "/staging/a_tmp.cpp";
  const std::string bytes = "int f(void);\n";
  const std::string key = CacheKey(kProgram, base, bytes);
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;

  struct Case {
    const char* change;
    std::function<void(Options&)> apply;
  };
  const Case kCases[] = {
      {"mode", [](Options& o) { o.mode = Mode::kKernel; }},
      {"filter", [](Options& o) { o.filter_funs = "f,"; }},
      {"source directory", [](Options& o) { o.source_dir = "/tree2"; }},
      {"relative path", [](Options& o) { o.rel_path = "include/linux/b.h"; }},
      {"file", [](Options& o) { o.file = "/staging/b_tmp.cpp"; }},
      {"a compiler flag", [](Options& o) { o.compiler_flags = {"-DX"}; }},
      // Fields run together alike must not make the same key.
      {"a field's end moved into the next",
       [](Options& o) {
         o.source_dir = "/tre";
         o.rel_path = "einclude/linux/a.h";
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.change);
    Options changed = base;
    c.apply(changed);
    EXPECT_NE(CacheKey(kProgram, changed, bytes), key);
  }
  EXPECT_NE(CacheKey("2049:77:1000:1700000000000000001", base, bytes), key);
  std::string last_changed = bytes;
  last_changed.back() = static_cast<char>(last_changed.back() ^ 1);
  EXPECT_NE(CacheKey(kProgram, base, last_changed), key);
  EXPECT_NE(CacheKey(kProgram, base, bytes + '\0'), key);

  Options elsewhere = base;
  elsewhere.json_path = "/out/other.json";
  EXPECT_EQ(CacheKey(kProgram, elsewhere, bytes), key);
}

TEST(CacheKeyTest, ChangesWithTheIncludePathsOfTheEnvironment) {
  Options options;
  options.mode = Mode::kKernel;
  options.filter_funs = "f,";
  options.source_dir = "/tree";
  options.file = "/tree/lib/f.c";
  const char* const kRead[] = {"CPATH",
                               "C_INCLUDE_PATH",
                               "CPLUS_INCLUDE_PATH",
                               "OBJC_INCLUDE_PATH",
                               "OBJCPLUS_INCLUDE_PATH",
                               "COMPILER_PATH"};
  // Whatever of them this machine sets is unset for the test.
  std::vector<std::string> names;
  const std::string found = DriverEnvironment();
  for (size_t at = 0; at < found.size(); at = found.find('\0', at) + 1) {
    names.push_back(found.substr(at, found.find('=', at) - at));
  }
  ScopedEnv env;
  for (const std::string& name : names) env.Set(name, nullptr);
  const std::string bare = CacheKey(kProgram, options, "int f(void);\n");
  EXPECT_EQ(DriverEnvironment(), "");
  EXPECT_FALSE(DependsOnDirectory(options, DriverEnvironment()));

  for (const char* name : kRead) {
    SCOPED_TRACE(name);
    env.Set(name, "/opt/a/include");
    const std::string with_a = CacheKey(kProgram, options, "int f(void);\n");
    // Its paths may be relative: the run then means what it means from here.
    EXPECT_TRUE(DependsOnDirectory(options, DriverEnvironment()));
    env.Set(name, "/opt/b/include");
    const std::string with_b = CacheKey(kProgram, options, "int f(void);\n");
    env.Set(name, nullptr);
    EXPECT_NE(with_a, bare);
    EXPECT_NE(with_b, bare);
    EXPECT_NE(with_a, with_b);
  }
  // Set and empty is not unset: an empty element of a path list is the current directory.
  env.Set("CPATH", "");
  EXPECT_NE(CacheKey(kProgram, options, "int f(void);\n"), bare);
  env.Set("CPATH", nullptr);
  // What the driver does not read leaves the key alone.
  env.Set("PATH", "/nowhere");
  env.Set("LIBRARY_PATH", "/opt/lib");
  env.Set("LANG", "C.UTF-8");
  EXPECT_EQ(CacheKey(kProgram, options, "int f(void);\n"), bare);
}

}  // namespace
}  // namespace analyzer
