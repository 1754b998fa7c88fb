// The key of a run, from its command line and its file's bytes.

#include "analyze/answer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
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

// Sets a variable of this process's environment for a scope, and puts it back as it was.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CacheKeyTest, ChangesWithTheIncludePathsOfTheEnvironment) {
  Options options;
  options.mode = Mode::kKernel;
  options.filter_funs = "f,";
  options.source_dir = "/tree";
  options.file = "/tree/lib/f.c";
  constexpr char kProgram[] = "2049:77:1000:1700000000000000000";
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
  std::vector<std::unique_ptr<ScopedVariable>> cleared;
  for (const std::string& name : names) {
    cleared.push_back(std::make_unique<ScopedVariable>(name.c_str(), nullptr));
  }
  const std::string bare = CacheKey(kProgram, options, "int f(void);\n");
  EXPECT_EQ(DriverEnvironment(), "");
  EXPECT_FALSE(DependsOnDirectory(options, DriverEnvironment()));

  for (const char* name : kRead) {
    SCOPED_TRACE(name);
    std::string with_a;
    {
      const ScopedVariable set(name, "/opt/a/include");
      with_a = CacheKey(kProgram, options, "int f(void);\n");
      // Its paths may be relative: the run then means what it means from here.
      EXPECT_TRUE(DependsOnDirectory(options, DriverEnvironment()));
    }
    const ScopedVariable set(name, "/opt/b/include");
    const std::string with_b = CacheKey(kProgram, options, "int f(void);\n");
    EXPECT_NE(with_a, bare);
    EXPECT_NE(with_b, bare);
    EXPECT_NE(with_a, with_b);
  }
  // Set and empty is not unset: an empty element of a path list is the current directory.
  {
    const ScopedVariable set("CPATH", "");
    EXPECT_NE(CacheKey(kProgram, options, "int f(void);\n"), bare);
  }
  // What the driver does not read leaves the key alone.
  const ScopedVariable path("PATH", "/nowhere");
  const ScopedVariable library_path("LIBRARY_PATH", "/opt/lib");
  const ScopedVariable lang("LANG", "C.UTF-8");
  EXPECT_EQ(CacheKey(kProgram, options, "int f(void);\n"), bare);
}

}  // namespace
}  // namespace analyzer
