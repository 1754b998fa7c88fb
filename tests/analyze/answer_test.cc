// The key of a run, from its command line and its file's bytes.

#include "analyze/answer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace analyzer {
namespace {

TEST(CacheKeyTest, ChangesWithEverythingARunMeansAndNotWithTheJsonPath) {
  Options base;
  base.mode = Mode::kHeader;
  base.source_dir = "/tree";
  base.rel_path = "include/linux/a.h";
  base.file = "/staging/a_tmp.cpp";
  constexpr char kProgram[] = "2049:77:1000:1700000000000000000";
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

}  // namespace
}  // namespace analyzer
