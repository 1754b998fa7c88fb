// Tests of source discovery: the tree walk, the export scan and the name extraction.
#include "discover/discovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/file.h"
#include "test_util.h"

namespace quorlin {
namespace {

using testing::MakeDirs;
using testing::TempDir;
using testing::WriteFile;
using Paths = std::vector<std::string>;
using namespace std::string_literals;

// The walk's paths with the temp dir's own path taken off the front, for readable expectations.
Paths Walk(const TempDir& tmp, const std::string& dir, bool b_kernel) {
  auto [files, err] = GetAllFiles(dir, b_kernel);
  EXPECT_TRUE(err.ok()) << err.text;
  Paths out;
  for (const std::string& f : files) {
    EXPECT_EQ(f.rfind(tmp.path(), 0), 0u) << f;
    out.push_back(f.substr(tmp.path().size() + 1));
  }
  return out;
}

TEST(GetAllFilesTest, ListsOwnFilesBeforeEachSubdirectoryInByteOrder) {
  TempDir tmp;
  for (const char* f : {"src/a.h", "src/g.h", "src/b/c.h", "src/b/f.h", "src/b/d/e.h", "src/h/i.h",
                        "src/z.h", "src/B.h"}) {
    WriteFile(tmp / f, "");
  }
  EXPECT_EQ(Walk(tmp, tmp / "src", false),
            (Paths{"src/B.h", "src/a.h", "src/g.h", "src/z.h", "src/b/c.h", "src/b/f.h",
                   "src/b/d/e.h", "src/h/i.h"}));
}

TEST(GetAllFilesTest, SelectsBySuffixOfTheMode) {
  TempDir tmp;
  for (const char* f : {"a.c", "a.cc", "a.cpp", "a.h", "a.cxx", "a.C", "a.cpp.orig", "a.hpp",
                        "a.hh", "a.H", ".c", ".h", ".config.h", "c", "h"}) {
    WriteFile(tmp / ("t/" + std::string(f)), "");
  }
  EXPECT_EQ(Walk(tmp, tmp / "t", true), (Paths{"t/.c", "t/a.c", "t/a.cc", "t/a.cpp"}));
  EXPECT_EQ(Walk(tmp, tmp / "t", false), (Paths{"t/.config.h", "t/.h", "t/a.h"}));
}

TEST(GetAllFilesTest, SkipsDotDirectoriesAndNeverFollowsLinks) {
  TempDir tmp;
  WriteFile(tmp / "t/.git/x.h", "");
  WriteFile(tmp / "t/.pc/y.h", "");
  WriteFile(tmp / "t/real/r.h", "");
  WriteFile(tmp / "outside/o.h", "");
  ASSERT_EQ(symlink("real", (tmp / "t/dirlink").c_str()), 0);
  ASSERT_EQ(symlink("../outside", (tmp / "t/out").c_str()), 0);
  ASSERT_EQ(symlink("real", (tmp / "t/dirlink.h").c_str()), 0);  // selected by its own name
  ASSERT_EQ(symlink("real/r.h", (tmp / "t/filelink.h").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (tmp / "t/dangling.h").c_str()), 0);
  ASSERT_EQ(symlink(".", (tmp / "t/real/loop").c_str()), 0);
  EXPECT_EQ(Walk(tmp, tmp / "t", false),
            (Paths{"t/dangling.h", "t/dirlink.h", "t/filelink.h", "t/real/r.h"}));
}

TEST(GetAllFilesTest, WalksTheSourceDirectoryAsWritten) {
  TempDir tmp;
  WriteFile(tmp / ".src/a.h", "");
  WriteFile(tmp / ".src/b/c.h", "");
  ASSERT_EQ(symlink(".src", (tmp / "viaLink").c_str()), 0);
  EXPECT_EQ(Walk(tmp, tmp / ".src", false), (Paths{".src/a.h", ".src/b/c.h"}));
  EXPECT_EQ(Walk(tmp, tmp / ".src/", false), (Paths{".src//a.h", ".src//b/c.h"}));
  EXPECT_EQ(Walk(tmp, tmp / "viaLink", false), (Paths{"viaLink/a.h", "viaLink/b/c.h"}));
  EXPECT_EQ(Walk(tmp, tmp / ".src/./b/..", false), (Paths{".src/./b/../a.h", ".src/./b/../b/c.h"}));
}

TEST(GetAllFilesTest, ReportsOnlyTheTopDirectorysFailure) {
  TempDir tmp;
  WriteFile(tmp / "file", "");
  for (const std::string& dir : {tmp / "missing", tmp / "file"}) {
    auto [files, err] = GetAllFiles(dir, false);
    EXPECT_FALSE(err.ok()) << dir;
    EXPECT_TRUE(files.empty()) << dir;
  }
  MakeDirs(tmp / "empty");
  auto [files, err] = GetAllFiles(tmp / "empty", false);
  EXPECT_TRUE(err.ok());
  EXPECT_TRUE(files.empty());
}

TEST(GetAllFilesTest, DropsSubdirectoriesThatCannotBeListed) {
  if (geteuid() == 0)
    GTEST_SKIP() << "permissions do not bind root; the end-to-end tests cover this";
  TempDir tmp;
  WriteFile(tmp / "t/a/x.h", "");
  WriteFile(tmp / "t/b/y.h", "");
  WriteFile(tmp / "t/c/z.h", "");
  chmod((tmp / "t/a").c_str(), 0300);  // searchable, not readable
  chmod((tmp / "t/b").c_str(), 0600);  // readable, not searchable
  EXPECT_EQ(Walk(tmp, tmp / "t", false), (Paths{"t/c/z.h"}));
}

TEST(GetAllFilesTest, DropsDirectoriesWhoseEntriesPathsGrowTooLong) {
  TempDir tmp;
  // A chain deeper than PATH_MAX, built relative to each level's descriptor (the working
  // directory is the whole process's, and stays as it is). Each level holds f.h and the next
  // level, whose 200-byte name is the level's longest entry.
  const std::string name(200, 'd');
  const int kLevels = 25;
  WriteFile(tmp / "t/f.h", "");
  Fd level_dir(::open((tmp / "t").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(level_dir.valid());
  for (int i = 1; i <= kLevels; ++i) {
    ASSERT_EQ(::mkdirat(level_dir.get(), name.c_str(), 0755), 0);
    level_dir = Fd(::openat(level_dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(level_dir.valid());
    Fd file(::openat(level_dir.get(), "f.h", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(file.valid());
  }
  // A level is listed only if the path of each of its entries fits: the first level where the
  // subdirectory's path does not contributes nothing, not even its own f.h.
  Paths expected;
  std::string level = "t";
  for (int i = 0; i <= kLevels; ++i) {
    const size_t longest_entry = tmp.path().size() + 1 + level.size() + 1 + name.size();
    if (i < kLevels && longest_entry >= 4096) break;
    expected.push_back(level + "/f.h");
    level += "/" + name;
  }
  ASSERT_GT(expected.size(), 5u);
  ASSERT_LT(expected.size(), static_cast<size_t>(kLevels));
  EXPECT_EQ(Walk(tmp, tmp / "t", false), expected);
}

TEST(GetAllFilesTest, EntriesThatVanishDuringTheWalkAreLeftOut) {
  TempDir tmp;
  const std::string tree = tmp / "t";
  for (int i = 0; i < 20; ++i) WriteFile(tree + "/stable/s" + std::to_string(i) + ".h", "");
  std::atomic<bool> stop{false};
  // Another thread keeps creating and removing files and directories next to the stable ones.
  std::thread churn([&] {
    for (int round = 0; !stop; ++round) {
      const std::string name = tree + "/churn" + std::to_string(round % 7);
      MakeDirs(name + "/deeper");
      WriteFile(name + "/deeper/x.h", "");
      WriteFile(tree + "/f" + std::to_string(round % 5) + ".h", "");
      std::string cmd =
          "rm -rf '" + name + "' '" + tree + "/f" + std::to_string((round + 2) % 5) + ".h'";
      if (system(cmd.c_str()) != 0) break;
    }
  });
  const std::regex allowed(R"(t/(stable/s\d+|churn\d/deeper/x|f\d)\.h)");
  for (int i = 0; i < 200; ++i) {
    auto [files, err] = GetAllFiles(tree, false);
    ASSERT_TRUE(err.ok()) << err.text;
    size_t stable = 0;
    for (const std::string& f : files) {
      const std::string rel = f.substr(tmp.path().size() + 1);
      EXPECT_TRUE(std::regex_match(rel, allowed)) << rel;
      stable += rel.starts_with("t/stable/");
    }
    EXPECT_EQ(stable, 20u);
  }
  stop = true;
  churn.join();
}

// ---------------------------------------------------------------------------------------------

TEST(GetExportSymbolTest, TakesTheTextBetweenTheFirstParentheses) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"EXPORT_SYMBOL_GPL(foo);", "foo"},
      {"EXPORT_SYMBOL( foo ) ;", "foo"},
      {"EXPORT_SYMBOL_NS(foo, NS);", "foo, NS"},
      {"EXPORT_SYMBOL(foo); /* see bar(x) */", "foo"},
      {"EXPORT_SYMBOL(foo(bar));", ""},
      {"EXPORT_SYMBOL();", ""},
      {"EXPORT_SYMBOL", ""},
      {"EXPORT_SYMBOL(foo", ""},
      {"EXPORT_SYMBOL(foo\n", ""},
      {"", ""},
      {"EXPORT_SYMBOL(\xc2\xa0"
       "foo\t);\r\n",
       "foo"},
      {"EXPORT_SYMBOL(a)b)", "a"},
      {"x ) EXPORT_SYMBOL(y)", "y"},
  };
  for (const auto& [line, name] : cases) EXPECT_EQ(GetExportSymbol(line), name) << line;
}

TEST(IsExportLineTest, NeedsTheMarkerAfterWhiteSpaceOnly) {
  const std::pair<std::string_view, bool> cases[] = {
      {"EXPORT_SYMBOL(a);\n", true},
      {"\t  EXPORT_SYMBOL_GPL(a);", true},
      {"\xc2\xa0"
       "EXPORT_SYMBOL(a)",
       true},
      {"\xa0"
       "EXPORT_SYMBOL(a)",
       false},
      {"export_symbol(a);", false},
      {"// EXPORT_SYMBOL(a);", false},
      {"EXPORT_SYMBO(a);", false},
      {"EXPORT_SYMBOLS_ARE_FUN", true},
      {"x EXPORT_SYMBOL(a)", false},
      {"", false},
  };
  for (const auto& [line, is_export] : cases) EXPECT_EQ(IsExportLine(line), is_export) << line;
}

// ---------------------------------------------------------------------------------------------

struct ScanCase {
  const char* what;
  std::string content;
  std::vector<std::string> names;
};

TEST(ReadLineTest, FindsExportLinesAsTheLineRulesSay) {
  const std::string pad64k(70000, ' ');
  const std::string long_code(200000, 'x');
  const ScanCase cases[] = {
      {"plain", "int a;\nEXPORT_SYMBOL(a);\nEXPORT_SYMBOL_GPL(b);\n", {"a", "b"}},
      {"indented and CR LF",
       "\tEXPORT_SYMBOL(a);\r\n    EXPORT_SYMBOL_NS_GPL(b, NS);\r\n",
       {"a", "b, NS"}},
      {"last line without line feed", "x\nEXPORT_SYMBOL(last)", {"last"}},
      {"duplicates in line order",
       "EXPORT_SYMBOL(z);\nEXPORT_SYMBOL(a);\nEXPORT_SYMBOL(z);\n",
       {"z", "a", "z"}},
      {"not export lines",
       "export_symbol(a);\n// EXPORT_SYMBOL(b);\n#define X EXPORT_SYMBOL(c)\nEXPORT_SYMBOL\n"
       "EXPORT_SYMBOL(\nd);\nEXPORT_SYMBOL(e(f));\n",
       {}},
      {"empty file", "", {}},
      {"indentation beyond 4096 bytes",
       std::string(5000, ' ') + "EXPORT_SYMBOL(deep);\n",
       {"deep"}},
      {"indentation beyond the read buffer",
       pad64k + "EXPORT_SYMBOL(deeper);\nEXPORT_SYMBOL(n);",
       {"deeper", "n"}},
      {"export line longer than the read buffer",
       "EXPORT_SYMBOL(long);" + long_code + "\nEXPORT_SYMBOL(next);\n",
       {"long", "next"}},
      {"long line that is no export line",
       long_code + "EXPORT_SYMBOL(no);\nEXPORT_SYMBOL(yes);\n",
       {"yes"}},
      {"long white-space line that is no export line",
       pad64k + "x EXPORT_SYMBOL(no);\n" + pad64k +
           "\xe2\x80\x80"
           "EXPORT_SYMBOL(yes)\n",
       {"yes"}},
      {"marker across the read buffer's end",
       std::string(65536 - 5, '\n') + "EXPORT_SYMBOL(edge);\n",
       {"edge"}},
      {"line feed at the read buffer's end",
       std::string(65536 - 21, 'y') + "\nEXPORT_SYMBOL(after);",
       {"after"}},
      {"NUL bytes and binary",
       "\0\xff\xfe\n\0EXPORT_SYMBOL(a);\nEXPORT_SYMBOL(b\0c);\n"s,
       {"b\0c"s}},
      {"non-UTF-8 names", "EXPORT_SYMBOL(\xff\xfe);\n", {"\xff\xfe"}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    WriteFile(tmp / "f.c", c.content);
    auto [names, err] = ReadLine(tmp / "f.c");
    EXPECT_TRUE(err.ok()) << err.text;
    EXPECT_EQ(names, c.names);
  }
}

TEST(ReadLineTest, MatchesALineByLineReadingOnEveryBufferBoundary) {
  // Shift one export line across the 64 KiB read boundary, one byte at a time.
  for (size_t shift = 65536 - 30; shift < 65536 + 5; ++shift) {
    SCOPED_TRACE(shift);
    TempDir tmp;
    std::string content(shift, ';');
    content += "\n \xc2\xa0 EXPORT_SYMBOL_GPL( moved );\r\nEXPORT_SYMBOL(tail)";
    WriteFile(tmp / "f.c", content);
    EXPECT_EQ(ReadLine(tmp / "f.c").value, (std::vector<std::string>{"moved", "tail"}));
  }
}

TEST(ReadLineTest, FailsWithoutWaitingForWhatIsNoRegularFile) {
  TempDir tmp;
  ASSERT_EQ(mkfifo((tmp / "fifo.c").c_str(), 0644), 0);
  testing::MakeDirs(tmp / "dir.c");
  ASSERT_EQ(symlink("nowhere", (tmp / "dangling.c").c_str()), 0);
  for (const std::string& path :
       {tmp / "fifo.c", tmp / "dir.c", tmp / "dangling.c", tmp / "no.c"}) {
    auto [names, err] = ReadLine(path);
    EXPECT_FALSE(err.ok()) << path;
    EXPECT_TRUE(names.empty()) << path;
  }
  WriteFile(tmp / "real.c", "EXPORT_SYMBOL(x);\n");
  ASSERT_EQ(symlink("real.c", (tmp / "link.c").c_str()), 0);
  EXPECT_EQ(ReadLine(tmp / "link.c").value, std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace quorlin
