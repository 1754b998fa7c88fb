#include "parse/compile_db.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "parse/json_reader.h"
#include "parse/run.h"
#include "test_util.h"

namespace analyzer {
namespace {

using quorlin::testing::Exists;
using quorlin::testing::Lines;
using quorlin::testing::Outcome;
using quorlin::testing::ReadFile;
using quorlin::testing::TempDir;
using Words = std::vector<std::string>;

// `text` as a JSON string, quotes included.
std::string Json(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string ArgumentsEntry(std::string_view directory, std::string_view file, const Words& args) {
  std::string list;
  for (const std::string& arg : args) list += (list.empty() ? "" : ", ") + Json(arg);
  return "{\"directory\": " + Json(directory) + ", \"file\": " + Json(file) + ", \"arguments\": [" +
         list + "]}";
}

// As the kernel's gen_compile_commands.py writes it: "command" first, "file" last.
std::string CommandEntry(std::string_view directory, std::string_view file,
                         std::string_view command) {
  return "{\n    \"command\": " + Json(command) + ",\n    \"directory\": " + Json(directory) +
         ",\n    \"file\": " + Json(file) + "\n  }";
}

std::string Db(const Words& entries) {
  std::string text = "[\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    text += "  " + entries[i] + (i + 1 < entries.size() ? ",\n" : "\n");
  }
  return text + "]\n";
}

TEST(SplitCommandTest, SplitsAndUnquotesAsTheShellDoes) {
  struct Case {
    const char* command;
    Words words;
  };
  const Case kCases[] = {
      {"gcc -c  a.c", {"gcc", "-c", "a.c"}},
      {" \tgcc\n-c\t\ta.c \n", {"gcc", "-c", "a.c"}},
      {R"(gcc -DKBUILD_MODFILE='"lib/string"' -c)",
       {"gcc", R"(-DKBUILD_MODFILE="lib/string")", "-c"}},
      {R"(cc "-DA=b c" -I'my dir'/x)", {"cc", "-DA=b c", "-Imy dir/x"}},
      {R"(cc -DX=\"y\" a\ b)", {"cc", R"(-DX="y")", "a b"}},
      {R"(cc "a\$b\"c\\d\e")", {"cc", R"(a$b"c\d\e)"}},
      {R"(cc 'a\"b')", {"cc", R"(a\"b)"}},
      {"cc '' \"\" x", {"cc", "", "", "x"}},
      {"cc -DA=1\\\n-DB", {"cc", "-DA=1-DB"}},
      {"cc trailing\\", {"cc", "trailing\\"}},
      {"", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    auto [words, error] = SplitCommand(c.command);
    EXPECT_TRUE(error.ok()) << error.text;
    EXPECT_EQ(words, c.words);
  }
  for (const char* unterminated : {"cc 'abc", "cc \"abc", "cc \"a\\\""}) {
    SCOPED_TRACE(unterminated);
    EXPECT_FALSE(SplitCommand(unterminated).error.ok());
  }
}

struct FindCase {
  const char* name;
  std::string db;
  const char* file;
  const char* directory;  // "": no entry expected
  Words arguments;
};

std::vector<FindCase> FindCases() {
  const Words cc = {"cc", "-DA", "-c", "lib/a.c"};
  return {
      {"absolute file", Db({ArgumentsEntry("/src", "/src/lib/a.c", cc)}), "/src/lib/a.c", "/src",
       cc},
      {"file relative to the directory", Db({ArgumentsEntry("/src", "lib/a.c", cc)}),
       "/src/lib/a.c", "/src", cc},
      {"directory relative to the database's", Db({ArgumentsEntry("build", "../lib/a.c", cc)}),
       "/db/lib/a.c", "/db/build", cc},
      {"compared lexically", Db({ArgumentsEntry("/src/./out", "..//lib/./a.c", cc)}),
       "/src/x/../lib/a.c", "/src/./out", cc},
      {"escaped slashes",
       R"([{"directory": "\/src", "file": "\/src\/lib\/a.c", "arguments": ["cc", "-DA"]}])",
       "/src/lib/a.c",
       "/src",
       {"cc", "-DA"}},
      {"members in any order, others skipped",
       R"([{"file": "/src/lib/a.c", "output": "a.o", "x": {"y": [1, -2.5e3, true, null, {}]},)"
       R"( "arguments": ["cc"], "directory": "/src"}])",
       "/src/lib/a.c",
       "/src",
       {"cc"}},
      {"the first of two entries",
       Db({ArgumentsEntry("/src", "/src/lib/a.c", {"cc", "-DFIRST"}),
           ArgumentsEntry("/src", "/src/lib/a.c", {"cc", "-DSECOND"})}),
       "/src/lib/a.c",
       "/src",
       {"cc", "-DFIRST"}},
      {"the same name elsewhere first",
       Db({CommandEntry("/src", "/src/other/a.c", "cc -DOTHER -c other/a.c"),
           ArgumentsEntry("/src", "/src/lib/a.c", cc)}),
       "/src/lib/a.c", "/src", cc},
      {"\"command\" split as the shell does",
       Db({CommandEntry("/src", "/src/lib/a.c", "cc -DA='1 2' -c lib/a.c")}),
       "/src/lib/a.c",
       "/src",
       {"cc", "-DA=1 2", "-c", "lib/a.c"}},
      {"the name ending another entry's command or arguments",
       Db({CommandEntry("/src", "/src/x.c", "cc -c /src/lib/a.c"),
           ArgumentsEntry("/src", "/src/y.c", {"cc", "/src/lib/a.c"})}),
       "/src/lib/a.c",
       "",
       {}},
      {"a longer name ending in the same bytes",
       Db({ArgumentsEntry("/src", "/src/lib/xa.c", cc)}),
       "/src/lib/a.c",
       "",
       {}},
      {"no entries", "[]", "/src/lib/a.c", "", {}},
      {"a non-ASCII name escaped by the writer",
       R"([{"directory": "/src", "file": "/src/caf\u00e9.c", "arguments": ["cc"]}])",
       "/src/caf\xc3\xa9.c",
       "/src",
       {"cc"}},
      {"a surrogate pair",
       R"([{"directory": "/", "file": "/caf\ud83d\ude00.c", "arguments": ["c"]}])",
       "/caf\xf0\x9f\x98\x80.c",
       "/",
       {"c"}},
  };
}

TEST(FindCompileCommandTest, FindsTheFirstEntryWhoseFileIsTheFile) {
  for (const FindCase& c : FindCases()) {
    SCOPED_TRACE(c.name);
    auto [command, error] = FindCompileCommand(c.db, "/db", c.file);
    ASSERT_TRUE(error.ok()) << error.text;
    if (*c.directory == '\0') {
      EXPECT_FALSE(command.has_value());
      continue;
    }
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->directory, c.directory);
    EXPECT_EQ(command->arguments, c.arguments);
  }
}

std::vector<std::pair<const char*, std::string>> BrokenDbs() {
  return {
      {"cut in the entry",
       R"([{"directory": "/src", "file": "/src/lib/a.c", "arguments": ["cc", "-D)"},
      {"cut before the entry ends", R"([{"file": "/src/lib/a.c", "directory": "/src")"},
      {"a bad escape", R"([{"directory": "/s\qrc", "file": "/src/lib/a.c", "arguments": ["cc"]}])"},
      {"a control character",
       "[{\"directory\": \"/s\trc\", \"file\": \"/src/lib/a.c\", "
       "\"arguments\": [\"cc\"]}]"},
      {"a lone surrogate",
       R"([{"directory": "/\ud800", "file": "/src/lib/a.c", "arguments": ["cc"]}])"},
      {"no directory", R"([{"file": "/src/lib/a.c", "arguments": ["cc"]}])"},
      {"no directory, relative file", R"([{"file": "lib/a.c", "arguments": ["cc"]}])"},
      {"no command", R"([{"directory": "/src", "file": "/src/lib/a.c"}])"},
      {"an empty command", R"([{"directory": "/src", "file": "/src/lib/a.c", "arguments": []}])"},
      {"an unterminated quote in the command",
       R"([{"directory": "/src", "file": "/src/lib/a.c", "command": "cc 'x"}])"},
      {"arguments that are not strings",
       R"([{"directory": "/src", "file": "/src/lib/a.c", "arguments": [1]}])"},
      {"\"file\" in an array", R"(["file": "/src/lib/a.c"])"},
      {"\"file\" outside anything", R"("file": "/src/lib/a.c")"},
      {"a lone quote", "lib/a.c\""},
      {"garbage after the array",
       R"([{"directory": "/src", "file": "/src/lib/a.c", "arguments": ["cc"]}]{garbage)"},
      // Python writes a file name byte that is not UTF-8 as a lone surrogate: not JSON.
      {"a byte that is not UTF-8, as Python writes it",
       R"([{"directory": "/src", "file": "/src/lib/a.c", "arguments": ["\udce9"]}])"},
  };
}

TEST(FindCompileCommandTest, BrokenTextAroundTheEntryIsAnError) {
  for (const auto& [name, db] : BrokenDbs()) {
    SCOPED_TRACE(name);
    auto [command, error] = FindCompileCommand(db, "/db", "/src/lib/a.c");
    EXPECT_FALSE(error.ok());
    EXPECT_FALSE(command.has_value());
  }
  // A name that a writer may escape is looked for by parsing, never by a search of the text:
  // anything broken up to its entry counts.
  for (const char* db : {"not json", "[{}", "[1]", R"([{"file": "x.c", "arguments": ["cc"]}])"}) {
    SCOPED_TRACE(db);
    EXPECT_FALSE(FindCompileCommand(db, "/db", "/src/caf\xc3\xa9.c").error.ok());
  }
}

// A database on disk: what a lookup finds must be what the text says.
class LookUpCompileCommandTest : public ::testing::Test {
 protected:
  Result<CompileDbLookup> LookUp(const std::string& text) {
    const std::string path = dir_.Write("compile_commands.json", text);
    return LookUpCompileCommand(path, "/db", "/src/lib/a.c");
  }

  TempDir dir_;
};

TEST_F(LookUpCompileCommandTest, ReadingTheFileAgreesWithTheText) {
  std::vector<std::pair<std::string, std::string>> texts;
  for (const FindCase& c : FindCases()) {
    if (std::string(c.file) == "/src/lib/a.c") texts.emplace_back(c.name, c.db);
  }
  for (const auto& [name, db] : BrokenDbs()) texts.emplace_back(name, db);
  // Many entries of the same name before the one, and a command longer than a page.
  Words entries;
  for (int i = 0; i < 40; ++i) {
    const std::string dir = "/src/d" + std::to_string(i);
    entries.push_back(
        CommandEntry(dir, dir + "/lib/a.c", "cc -DN=" + std::to_string(i) + " lib/a.c"));
  }
  entries.push_back(
      CommandEntry("/src", "/src/lib/a.c", "cc -DLONG=" + std::string(5000, 'x') + " -c lib/a.c"));
  entries.push_back(CommandEntry("/src", "/src/lib/b.c", "cc lib/a.c"));
  texts.emplace_back("many entries", Db(entries));
  texts.emplace_back("many entries, broken after the one", Db(entries) + ",{\"file\":");

  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    const auto whole = FindCompileCommand(text, "/db", "/src/lib/a.c");
    auto [lookup, error] = LookUp(text);
    EXPECT_TRUE(lookup.exists || !error.ok());
    EXPECT_EQ(error.ok(), whole.error.ok()) << error.text;
    ASSERT_EQ(lookup.command.has_value(), whole.value.has_value());
    if (lookup.command) {
      EXPECT_EQ(lookup.command->directory, whole.value->directory);
      EXPECT_EQ(lookup.command->arguments, whole.value->arguments);
    }
  }
}

TEST_F(LookUpCompileCommandTest, WhatIsNoRegularFileIsNoDatabase) {
  const std::string text = Db({ArgumentsEntry("/src", "/src/lib/a.c", {"cc"})});
  struct Case {
    const char* name;
    std::string path;
  };
  quorlin::testing::MakeDirs(dir_ / "dir/compile_commands.json");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);  // would block a plain open
  const Case kCases[] = {
      {"missing", dir_ / "none/compile_commands.json"},
      {"under a regular file", dir_.Write("file", text) + "/compile_commands.json"},
      {"a directory", dir_ / "dir/compile_commands.json"},
      {"a named pipe", dir_ / "fifo"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto [lookup, error] = LookUpCompileCommand(c.path, "/db", "/src/lib/a.c");
    EXPECT_TRUE(error.ok()) << error.text;
    EXPECT_FALSE(lookup.exists);
    EXPECT_FALSE(lookup.command.has_value());
  }
  auto [lookup, error] = LookUp(Db({ArgumentsEntry("/src", "/src/lib/b.c", {"cc"})}));
  EXPECT_TRUE(error.ok());
  EXPECT_TRUE(lookup.exists);
  EXPECT_FALSE(lookup.command.has_value());
}

TEST_F(LookUpCompileCommandTest, RelativePathsAreTakenFromTheCurrentDirectory) {
  dir_.Write("tree/compile_commands.json",
             Db({ArgumentsEntry("build", "../lib/a.c", {"cc", "-DA"})}));
  const int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(back, 0);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  auto [lookup, error] = LookUpCompileCommand("tree/compile_commands.json", "tree", "tree/lib/a.c");
  EXPECT_EQ(::fchdir(back), 0);
  ::close(back);
  ASSERT_TRUE(error.ok()) << error.text;
  ASSERT_TRUE(lookup.command.has_value());
  char real[PATH_MAX];
  ASSERT_NE(::realpath(dir_.path().c_str(), real), nullptr);
  EXPECT_EQ(lookup.command->directory, std::string(real) + "/tree/build");
}

// The JSON of a database is read exactly: every escape, every malformed text, any depth.

// The database with one entry for /src/lib/a.c whose second argument is the JSON string
// `quoted` (quotes included) and whose member "x", skipped, holds `skipped`.
std::string EntryWith(std::string_view quoted, std::string_view skipped = "null") {
  return R"([{"directory": "/src", "file": "/src/lib/a.c", "x": )" + std::string(skipped) +
         R"(, "arguments": ["cc", )" + std::string(quoted) + "]}]";
}

// The entry's second argument, or the error.
std::string SecondArgument(const std::string& db) {
  auto [command, error] = FindCompileCommand(db, "/db", "/src/lib/a.c");
  if (!error.ok()) return "error: " + error.text;
  if (!command || command->arguments.size() != 2) return "no second argument";
  return command->arguments[1];
}

TEST(CompileDbJsonTest, EveryEscapeIsDecoded) {
  struct Case {
    const char* quoted;
    std::string text;
  };
  const Case kCases[] = {
      {R"("\"")", "\""},
      {R"("\\")", "\\"},
      {R"("\/")", "/"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u007a")", "Az"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\u00e9\u00C9")", "\xc3\xa9\xc3\x89"},  // two bytes, either case of hex
      {R"("\u20ac")", "\xe2\x82\xac"},            // three bytes
      {R"("\uffff")", "\xef\xbf\xbf"},            // the last below the surrogates' plane
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},  // a surrogate pair: four bytes
      {R"("\uD800\uDC00\udbff\udfff")", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},  // their ends
      {"\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {R"("-DNAME=\"a b\" \\x")", R"(-DNAME="a b" \x)"},
      {R"("")", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(SecondArgument(EntryWith(c.quoted)), c.text);
  }
}

TEST(CompileDbJsonTest, WhatEndsAPlainRunIsFoundAtEveryOffset) {
  // Strings are taken many bytes at a time: an escape, a multi-byte character or a fault at
  // any offset of a long string, across the widths of those steps, must be seen where it is.
  for (size_t k = 0; k < 40; ++k) {
    SCOPED_TRACE(k);
    const std::string before(k, 'x');
    const std::string after(k + 3, 'y');
    EXPECT_EQ(SecondArgument(EntryWith("\"" + before + "\\n" + after + "\"")),
              before + "\n" + after);
    EXPECT_EQ(SecondArgument(EntryWith("\"" + before + "\xc3\xa9" + after + "\"")),
              before + "\xc3\xa9" + after);
    EXPECT_EQ(SecondArgument(EntryWith("\"" + before + "\"")), before);
    // A fault where the run ends, at the column of its first byte.
    const std::pair<const char*, const char*> kFaults[] = {
        {"\t", "a control character in a string"},
        {"\xc0\xaf", "bytes that are not UTF-8 in a string"},      // an overlong '/'
        {"\xed\xa0\x80", "bytes that are not UTF-8 in a string"},  // a surrogate
    };
    for (const auto& [fault, what] : kFaults) {
      const std::string db = EntryWith("\"" + before + fault + after + "\"");
      const size_t column = db.find(fault) + 1;
      EXPECT_EQ(SecondArgument(db), "error: " + std::string(what) + " at line 1, column " +
                                        std::to_string(column) + " (entry 0)");
    }
  }
}

// " at line 1, column <at + 1> ", as an error names the byte `at` of a text of one line.
std::string OnLineOne(size_t at) { return " at line 1, column " + std::to_string(at + 1) + " "; }

TEST(CompileDbJsonTest, MalformedStringsAreErrorsThatSayWhere) {
  // "`" marks where each fault is reported; it is taken out of the text.
  const char* const kCases[] = {
      // Escapes and surrogates.
      R"("`\q")",
      R"("ab`\x41")",
      R"("`\u00e")",
      R"("`\u00g0")",
      R"("a`\ud83d")",
      R"("a`\ud83dz")",
      R"("`\ud83d\u0041")",
      R"("`\ud83d\ud83d")",
      R"("`\ude00")",
      R"("\ud83d\ude00`\udc00")",
      "\"a`\\\x01\"",
      "\"a`\\\xc3\xa9\"",
      // Bytes that a string cannot hold as they are, and what is not UTF-8.
      "\"a`\tb\"",
      "\"a`\nb\"",
      "\"a`\x01\"",
      "\"a\x7f`\x80\"",
      "\"a`\xc0\xaf\"",
      "\"a`\xc1\xbf\"",
      "\"a`\xe0\x80\xaf\"",
      "\"a`\xed\xa0\x80\"",
      "\"a`\xf0\x8f\xbf\xbf\"",
      "\"a`\xf4\x90\x80\x80\"",
      "\"a`\xf5\x80\x80\x80\"",
      "\"a`\xe2\x82\"",
      "\"a`\xff\"",
  };
  for (const char* marked : kCases) {
    std::string quoted = marked;
    const size_t mark = quoted.find('`');
    quoted.erase(mark, 1);
    SCOPED_TRACE(quoted);
    const std::string db = EntryWith(quoted);
    const size_t at = db.size() - std::string_view("]}]").size() - quoted.size() + mark;
    const std::string result = SecondArgument(db);
    ASSERT_TRUE(result.starts_with("error: ")) << result;
    EXPECT_NE(result.find(OnLineOne(at)), std::string::npos) << result;
  }
}

TEST(CompileDbJsonTest, MalformedValuesAreErrorsWhereverTheyStand) {
  struct Case {
    const char* marked;  // "`" marks where the fault is reported
    bool ok;
  };
  const Case kCases[] = {
      // Numbers, true, false and null are skipped, but checked.
      {"[0, -0, 1, -12, 3.25, 1e9, 1E+9, 2.5e-3, -0.0e0]", true},
      {"`-", false},
      {"[`-x]", false},
      {"0`1", false},
      {"`.5", false},
      {"`1.", false},
      {"`1.e5", false},
      {"`1e", false},
      {"`1e+", false},
      {"`+1", false},
      {"0`x10", false},
      {"`NaN", false},
      {"`Infinity", false},
      {"[true, false, null]", true},
      {"`tru", false},
      {"`nul", false},
      {"`True", false},
      {"false`y", false},
      // Structure.
      {R"({"a": [], "b": {}, "": {"c": [[]]}})", true},
      {"[1, `]", false},
      {"[`,1]", false},
      {"[1 `2]", false},
      {"[1`}", false},
      {R"({"a": 1`])", false},
      {R"({"a": 1, `})", false},
      {R"({"a" `1})", false},
      {R"({`a: 1})", false},
      {R"({`'a': 1})", false},
      {R"({`1: 1})", false},
      {R"({"a": 1 `"b": 2})", false},
      {R"({"a":`})", false},
      {"`'x'", false},
  };
  // In a member skipped before the wanted entry's command, and after the wanted entry.
  const std::pair<std::string, std::string> kAround[] = {
      {R"([{"directory": "/src", "file": "/src/lib/a.c", "x": )",
       R"(, "arguments": ["cc", "-c"]}])"},
      {R"([{"directory": "/src", "file": "/src/lib/a.c", "arguments": ["cc", "-c"]}, )", "]"},
  };
  for (const Case& c : kCases) {
    std::string value = c.marked;
    const size_t mark = value.find('`');
    if (mark != std::string::npos) value.erase(mark, 1);
    SCOPED_TRACE(value);
    for (const auto& [before, after] : kAround) {
      const std::string result = SecondArgument(before + value + after);
      if (c.ok) {
        EXPECT_EQ(result, "-c");
        continue;
      }
      ASSERT_TRUE(result.starts_with("error: ")) << result;
      EXPECT_NE(result.find(OnLineOne(before.size() + mark)), std::string::npos) << result;
    }
  }
}

TEST(CompileDbJsonTest, NestingIsLimitedAndNeverOverflowsTheStack) {
  // The array of entries and an entry are two levels; the limit counts them.
  const auto nested = [](size_t depth, bool objects) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += objects ? R"({"a": )" : "[";
    text += "1";
    for (size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
    return text;
  };
  const size_t limit = JsonReader::kMaxDepth - 2;
  for (bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "objects" : "arrays");
    EXPECT_EQ(SecondArgument(EntryWith(R"("-c")", nested(limit, objects))), "-c");
    const std::string deeper = SecondArgument(EntryWith(R"("-c")", nested(limit + 1, objects)));
    EXPECT_TRUE(deeper.starts_with("error: arrays and objects nested deeper than 1024 at line 1"))
        << deeper;
  }
  // Far deeper than any stack would take, and never closed.
  const std::string endless = SecondArgument(EntryWith(R"("-c")", std::string(1 << 20, '[')));
  EXPECT_TRUE(endless.starts_with("error: arrays and objects nested deeper")) << endless;
}

TEST(CompileDbJsonTest, OnlyWhiteSpaceMayFollowTheArray) {
  const std::string entry = R"({"directory": "/src", "file": "/src/lib/a.c", "arguments": ["cc"]})";
  const std::pair<std::string, bool> kTails[] = {
      {"", true},     {" \t\r\n\n ", true}, {"]", false},        {",", false},
      {" {}", false}, {"[]", false},        {" \"x\"", false},   {"\n0", false},
      {"\f", false},  {"\v", false},        {"\xc2\xa0", false}, {std::string(1, '\0'), false},
  };
  for (const auto& [tail, ok] : kTails) {
    SCOPED_TRACE(tail);
    // The entry found, and a name that is looked for by parsing and not there.
    for (const char* file : {"/src/lib/a.c", "/src/lib/caf\xc3\xa9.c"}) {
      SCOPED_TRACE(file);
      EXPECT_EQ(FindCompileCommand("[" + entry + "]" + tail, "/db", file).error.ok(), ok);
    }
  }
  // Nor may anything come before it, a byte order mark included.
  for (const char* lead : {"\xef\xbb\xbf", "x", "{}", "[]"}) {
    SCOPED_TRACE(lead);
    EXPECT_FALSE(FindCompileCommand(std::string(lead) + "[" + entry + "]", "/db", "/src/lib/a.c")
                     .error.ok());
  }
}

TEST(CompileDbJsonTest, EveryCutOfADatabaseIsAnErrorReadWithinIt) {
  // Each prefix in a buffer of its own size: a read past the text's end is a fault that the
  // sanitizer build reports, and no prefix is JSON.
  const std::string db = R"([{"directory": "/src", "x": [-1.5e3, true, false, null, {"k": [{}]}],)"
                         R"( "file": "/src/lib/caf\u00e9\ud83d\ude00.c", "arguments": ["cc",)"
                         " \"\xc3\xa9\\\"\\\\\\/\\b\\f\\n\\r\\t\\u20ac\"]}]";
  ASSERT_TRUE(
      FindCompileCommand(db, "/db", "/src/lib/caf\xc3\xa9\xf0\x9f\x98\x80.c").value.has_value());
  for (size_t n = 0; n < db.size(); ++n) {
    SCOPED_TRACE(db.substr(0, n));
    std::unique_ptr<char[]> cut(new char[n]);
    std::memcpy(cut.get(), db.data(), n);
    auto [command, error] = FindCompileCommand(std::string_view(cut.get(), n), "/db",
                                               "/src/lib/caf\xc3\xa9\xf0\x9f\x98\x80.c");
    EXPECT_FALSE(error.ok());
    EXPECT_FALSE(command.has_value());
  }
}

TEST(CompileDbJsonTest, ABigDatabaseIsReadToTheEntryAndToItsEnd) {
  // A kernel's database: thousands of entries of long commands, the one wanted among the last,
  // a command longer than any buffer step with escapes throughout.
  Words entries;
  const std::string flags = "-D__KERNEL__ -DKBUILD_MODNAME='\"m\"' " + std::string(400, 'f');
  for (int i = 0; i < 5000; ++i) {
    const std::string dir = "/src/d" + std::to_string(i);
    entries.push_back(CommandEntry(dir, "lib/a.c", "gcc " + flags + " -c lib/a.c"));
  }
  std::string long_word;
  for (int i = 0; i < 20000; ++i) long_word += i % 7 == 0 ? "\"\\" : "w";
  entries.insert(entries.end() - 3, ArgumentsEntry("/src/d", "lib/a.c", {"cc", long_word}));
  const std::string db = Db(entries);
  ASSERT_GT(db.size(), 2'000'000u);
  auto [command, error] = FindCompileCommand(db, "/db", "/src/d/lib/a.c");
  ASSERT_TRUE(error.ok()) << error.text;
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->arguments, (Words{"cc", long_word}));
  // The same text broken in its last entry: read to its end, it is no database, and the error
  // says where, many lines down.
  std::string broken = db;
  const size_t at = broken.rfind("lib/a.c\"") + 7;
  broken.insert(at, "\\q");
  auto [none, error_after] = FindCompileCommand(broken, "/db", "/src/d/lib/a.c");
  EXPECT_FALSE(none.has_value());
  const size_t line = 1 + std::count(broken.begin(), broken.begin() + at, '\n');
  const size_t column = at - broken.rfind('\n', at);
  EXPECT_EQ(error_after.text, "an unknown escape \\q at line " + std::to_string(line) +
                                  ", column " + std::to_string(column) + " (after entry 4997)");
}

TEST(CompileDbJsonTest, OfAMemberGivenTwiceTheFirstCounts) {
  struct Case {
    const char* db;
    const char* directory;  // "": no entry expected
    Words arguments;
  };
  const Case kCases[] = {
      {R"([{"file": "/src/lib/a.c", "file": "/src/lib/b.c", "directory": "/src",)"
       R"( "arguments": ["cc"]}])",
       "/src",
       {"cc"}},
      {R"([{"file": "/src/lib/b.c", "file": "/src/lib/a.c", "directory": "/src",)"
       R"( "arguments": ["cc"]}])",
       "",
       {}},
      {R"([{"directory": "/src", "directory": "/elsewhere", "file": "lib/a.c",)"
       R"( "arguments": ["cc"]}])",
       "/src",
       {"cc"}},
      {R"([{"directory": "/src", "file": "/src/lib/a.c", "arguments": ["cc", "-DONE"],)"
       R"( "command": "cc -DCOMMAND", "arguments": ["cc", "-DTWO"]}])",
       "/src",
       {"cc", "-DONE"}},
      {R"([{"directory": "/src", "file": "/src/lib/a.c", "command": "cc -DONE",)"
       R"( "command": "cc -DTWO"}])",
       "/src",
       {"cc", "-DONE"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.db);
    auto [command, error] = FindCompileCommand(c.db, "/db", "/src/lib/a.c");
    ASSERT_TRUE(error.ok()) << error.text;
    ASSERT_EQ(command.has_value(), *c.directory != '\0');
    if (!command) continue;
    EXPECT_EQ(command->directory, c.directory);
    EXPECT_EQ(command->arguments, c.arguments);
  }
}

TEST(CompileDbJsonTest, TheFilesLastNameMayComeFromItsDirectory) {
  // "..", "." and a relative directory: the name that the path ends in after cleaning is
  // written in the directory, or in the database's (a name looked for by parsing: the text
  // does not hold it).
  struct Case {
    const char* db_dir;
    const char* directory;
    const char* file;
    const char* target;
  };
  const Case kCases[] = {
      {"/db", "/src/lib/a.c/sub", "..", "/src/lib/a.c"},
      {"/src/lib", "a.c/sub", "..", "/src/lib/a.c"},
      {"/src/lib/caf\xc3\xa9.c", ".", ".", "/src/lib/caf\xc3\xa9.c"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.directory);
    const std::string db = Db({ArgumentsEntry(c.directory, c.file, {"cc"})});
    auto [command, error] = FindCompileCommand(db, c.db_dir, c.target);
    ASSERT_TRUE(error.ok()) << error.text;
    EXPECT_TRUE(command.has_value());
  }
}

TEST(FlagsForClangTest, AKernelEntryKeepsWhatClangKnowsWithPathsFromItsDirectory) {
  TempDir dir;
  dir.Write("include/linux/kconfig.h", "");
  const std::string d = dir.path();
  CompileCommand command;
  command.directory = d;
  command.arguments = {"gcc",
                       "-Wp,-MMD,lib/.string.o.d",
                       "-nostdinc",
                       "-I./include",
                       "-I",
                       "arch/x86/include",
                       "-isystem",
                       "/usr/lib/gcc/x86_64-linux-gnu/12/include",
                       "-include",
                       "./include/linux/kconfig.h",
                       "-include",
                       "missing.h",
                       "-iquote../up",
                       "--sysroot=sys",
                       "-I=inc",
                       "-D__KERNEL__",
                       "-mpreferred-stack-boundary=3",
                       "-fconserve-stack",
                       "-ftrivial-auto-var-init=zero",
                       "-falign-jumps=1",
                       "-O2",
                       "-DKBUILD_MODNAME=\"string\"",
                       "-c",
                       "-o",
                       "lib/string.o",
                       "lib/string.c"};
  const EntryFlags flags = FlagsForClang(command);
  EXPECT_EQ(flags.args, (Words{"-nostdinc", "-I" + d + "/include", "-I", d + "/arch/x86/include",
                               "-isystem", "/usr/lib/gcc/x86_64-linux-gnu/12/include", "-include",
                               d + "/include/linux/kconfig.h", "-include",
                               "missing.h",  // searched along the include path, as gcc does
                               "-iquote" + d + "/../up", "--sysroot=" + d + "/sys",
                               "-I=inc",  // relative to the sysroot
                               "-D__KERNEL__",
                               "-falign-jumps=1",  // known, ignored by clang
                               "-O2", "-DKBUILD_MODNAME=\"string\""}));
  std::vector<std::pair<std::string, std::string>> dropped;
  for (const DroppedFlag& flag : flags.dropped) dropped.emplace_back(flag.words, flag.reason);
  EXPECT_EQ(dropped, (std::vector<std::pair<std::string, std::string>>{
                         {"gcc", "the compiler"},
                         {"-Wp,-MMD,lib/.string.o.d", "dependency output"},
                         {"-mpreferred-stack-boundary=3", "unknown to clang"},
                         {"-fconserve-stack", "unknown to clang"},
                         {"-ftrivial-auto-var-init=zero", "refused by clang"},
                         {"-c", "compile action"},
                         {"-o lib/string.o", "output file"},
                         {"lib/string.c", "input file"}}));
  EXPECT_FALSE(flags.cxx_driver);
}

TEST(FlagsForClangTest, DropsWhatWouldWriteFilesLoadCodeOrChangeTheParse) {
  struct Case {
    Words words;
    const char* reason;
  };
  const Case kCases[] = {
      {{"-MD"}, "dependency output"},
      {{"-MMD"}, "dependency output"},
      {{"-M"}, "dependency output"},
      {{"-MM"}, "dependency output"},
      {{"-MP"}, "dependency output"},
      {{"-MF", "dep.d"}, "dependency output"},
      {{"-MFdep.d"}, "dependency output"},
      {{"-MT", "t"}, "dependency output"},
      {{"-MQ", "t"}, "dependency output"},
      {{"-MJ", "db.json"}, "dependency output"},
      {{"-Wp,-MD,dep.d"}, "dependency output"},
      {{"-Wp,-DX,-MMD,dep.d"}, "dependency output"},
      {{"-fplugin=./scripts/gcc-plugins/stackleak_plugin.so"}, "plugin"},
      {{"-fplugin-arg-stackleak_plugin-track-min-size=100"}, "plugin"},
      {{"-fpass-plugin=p.so"}, "plugin"},
      {{"-Xclang", "-load"}, "front-end option"},
      {{"-working-directory", "/elsewhere"}, "working directory"},
      {{"-working-directory=/elsewhere"}, "working directory"},
      {{"-E"}, "compile action"},
      {{"-S"}, "compile action"},
      {{"-fsyntax-only"}, "compile action"},
      {{"-save-temps"}, "compile action"},
      {{"-save-temps=obj"}, "compile action"},
      {{"-###"}, "compile action"},
      {{"-ox.o"}, "output file"},
      {{"--", "a.c", "b.c"}, "input file"},
      {{"other.c"}, "input file"},
      {{"-mrecord-mcount"}, "refused by clang"},
      {{"-fsanitize=bounds-strict"}, "refused by clang"},
      {{"-mno-such-flag-anywhere"}, "unknown to clang"},
      {{"-fno-spell-checking-please"}, "unknown to clang"},
      {{"-o"}, "missing its value"},
  };
  for (const Case& c : kCases) {
    std::string text;
    for (const std::string& word : c.words) text += (text.empty() ? "" : " ") + word;
    SCOPED_TRACE(text);
    CompileCommand command;
    command.directory = "/src";
    command.arguments = {"cc", "-DKEPT"};
    command.arguments.insert(command.arguments.end(), c.words.begin(), c.words.end());
    const EntryFlags flags = FlagsForClang(command);
    EXPECT_EQ(flags.args, Words{"-DKEPT"});
    ASSERT_FALSE(flags.dropped.empty());
    EXPECT_EQ(flags.dropped.back().words, text);
    EXPECT_EQ(flags.dropped.back().reason, c.reason);
  }
}

TEST(FlagsForClangTest, CxxDriversAreKnownByName) {
  struct Case {
    const char* compiler;
    bool cxx;
  };
  const Case kCases[] = {
      {"g++", true},  {"/usr/bin/c++", true}, {"x86_64-linux-gnu-g++-12", true}, {"clang++", true},
      {"gcc", false}, {"/usr/bin/cc", false}, {"/opt/c++/bin/gcc", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.compiler);
    CompileCommand command;
    command.arguments = {c.compiler, "-c", "a.c"};
    EXPECT_EQ(FlagsForClang(command).cxx_driver, c.cxx);
  }
}

// Whole runs over a small tree with a compile_commands.json, as the tool runs the analyzer.
class CompileDbRunTest : public ::testing::Test {
 protected:
  Outcome Run(const std::string& file, Words flags = {}) {
    Words args = {"/usr/bin/analyze_tool", "-json_path=" + out_ / "o.json",
                  "-source_dir=" + tree_.path(), file, "--"};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    Outcome outcome;
    outcome.status =
        analyzer::Run(static_cast<int>(argv.size()), argv.data(), outcome.out, outcome.err);
    return outcome;
  }

  // The names of the records written, in order.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const std::string& line : Lines(ReadFile(out_ / "o.json"))) {
      const size_t at = line.find("\"name\":\"");
      names.push_back(line.substr(at + 8, line.find('"', at + 8) - at - 8));
    }
    ::unlink((out_ / "o.json").c_str());
    return names;
  }

  // The record of `name`, cleared with the rest.
  std::string Record(std::string_view name) {
    std::string found;
    for (const std::string& line : Lines(ReadFile(out_ / "o.json"))) {
      if (line.find("\"name\":\"" + std::string(name) + "\"") != std::string::npos) found = line;
    }
    ::unlink((out_ / "o.json").c_str());
    return found;
  }

  void WriteDb(const Words& entries) { tree_.Write("compile_commands.json", Db(entries)); }

  TempDir tree_;
  TempDir out_;
};

TEST_F(CompileDbRunTest, TheEntrysDefinesAndIncludePathsApply) {
  // The entry ran in build/, so its relative -I and -include are taken from there, not from
  // the analyzer's working directory.
  tree_.Write("build/inc/types.h", "typedef unsigned long counter_t;\n");
  tree_.Write("build/pre.h", "#define FROM_PRE 1\n");
  const std::string file = tree_.Write("src/a.c",
                                       "#include <types.h>\n"
                                       "counter_t hits;\n"
                                       "#ifdef FROM_DB\nint from_db(void);\n#endif\n"
                                       "#ifdef FROM_PRE\nint from_pre(void);\n#endif\n");
  WriteDb({ArgumentsEntry(tree_ / "build", "../src/a.c",
                          {"gcc", "-DFROM_DB", "-Iinc", "-include", "pre.h", "-c", "../src/a.c"})});
  const Outcome run = Run(file);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Names(), (Words{"hits", "from_db", "from_pre"}));
  ASSERT_EQ(Run(file).status, 0);
  EXPECT_NE(Record("hits").find("\"type\":\"counter_t\""), std::string::npos);

  // Without the database the same file gets the analyzer's own flags: no define, no types.h.
  ASSERT_EQ(::unlink((tree_ / "compile_commands.json").c_str()), 0);
  ASSERT_EQ(Run(file).status, 0);
  EXPECT_EQ(Names(), Words{});  // hits is of an unknown type and left out
}

TEST_F(CompileDbRunTest, CommandWithQuotesAndArgumentsGiveTheSameFlags) {
  const std::string file = tree_.Write("a.c", "VALUE_T value;\nint NAME(void);\n");
  const Words entries[] = {
      {CommandEntry(tree_.path(), "a.c",
                    R"(cc '-DVALUE_T=unsigned long' -DNAME="named_fn" -c a.c)")},
      {ArgumentsEntry(tree_.path(), "a.c",
                      {"cc", "-DVALUE_T=unsigned long", "-DNAME=named_fn", "-c", "a.c"})},
  };
  for (const Words& entry : entries) {
    SCOPED_TRACE(entry[0]);
    WriteDb(entry);
    ASSERT_EQ(Run(file).status, 0);
    EXPECT_NE(Record("value").find("\"type\":\"unsigned long\""), std::string::npos);
    ASSERT_EQ(Run(file).status, 0);
    EXPECT_EQ(Names(), (Words{"value", "named_fn"}));
  }
}

TEST_F(CompileDbRunTest, FlagsClangCannotTakeAreDroppedAndWriteNothing) {
  const std::string file = tree_.Write("a.c", "int kept(void);\n");
  // Absolute names, so that whatever were written would land in the tree.
  WriteDb({ArgumentsEntry(
      tree_.path(), tree_ / "a.c",
      {"gcc", "-MD", "-MF", tree_ / "dep.d", "-Wp,-MMD," + tree_ / "wp.d", "-MJ", tree_ / "cc.json",
       "-fplugin=./plugin.so", "-mno-such-gcc-flag", "-fconserve-stack",
       "-ftrivial-auto-var-init=zero", "-c", "-o", tree_ / "a.o", "a.c"})});
  const Outcome run = Run(file);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Names(), Words{"kept"});
  for (const char* written : {"dep.d", "wp.d", "cc.json", "a.o", "a.d"}) {
    EXPECT_FALSE(Exists(tree_ / written)) << written;
  }
}

TEST_F(CompileDbRunTest, FilesWithoutAUsableEntryGetTheAnalyzersOwnFlags) {
  // Parsed as C++ only with the analyzer's own flags (the file is .cc); "-x c" from any entry
  // would make the namespace a syntax error.
  const std::string file = tree_.Write("a.cc", "namespace n { int own(int); }\n");
  const std::string entry = ArgumentsEntry(tree_.path(), "a.cc", {"cc", "-x", "c", "a.cc"});
  const std::pair<const char*, std::string> kDbs[] = {
      {"an entry for another file", Db({ArgumentsEntry(tree_.path(), "b.cc", {"cc", "-xc"})})},
      {"empty", ""},
      {"not JSON",
       "\x7f"
       "ELF\x01\x02 garbage"},
      {"cut in the entry", "[" + entry.substr(0, entry.size() - 8)},
      {"an entry without a directory", R"([{"file": "a.cc", "arguments": ["cc", "-xc"]}])"},
      {"an unterminated quote", "[" + CommandEntry(tree_.path(), "a.cc", "cc -x c 'a.cc") + "]"},
  };
  for (const auto& [name, db] : kDbs) {
    SCOPED_TRACE(name);
    tree_.Write("compile_commands.json", db);
    const Outcome run = Run(file);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Names(), Words{"own"});
  }
  tree_.Write("compile_commands.json", Db({entry}));  // the control: the entry's -x c applies
  ASSERT_EQ(Run(file).status, 0);
  EXPECT_EQ(Names(), Words{});
}

TEST_F(CompileDbRunTest, TheUsersWordsComeLast) {
  const std::string file =
      tree_.Write("a.c", "#if MODE == 2\nint user_wins;\n#else\nint entry_wins;\n#endif\n");
  WriteDb({ArgumentsEntry(tree_.path(), "a.c", {"cc", "-DMODE=1", "-c", "a.c"})});
  ASSERT_EQ(Run(file).status, 0);
  EXPECT_EQ(Names(), Words{"entry_wins"});
  ASSERT_EQ(Run(file, {"-UMODE", "-DMODE=2"}).status, 0);
  EXPECT_EQ(Names(), Words{"user_wins"});
}

TEST_F(CompileDbRunTest, RelativePathsOfTheRunStayWithTheCurrentDirectory) {
  // The entry's directory is not made the process's: a relative -json_path= and a relative
  // file name the same files before and after the parse.
  tree_.Write("build/inc/t.h", "typedef int t_t;\n");
  tree_.Write("src/a.c", "#include <t.h>\nt_t rel;\n");
  // Relative to where the database lies, which the current directory names physically.
  WriteDb({ArgumentsEntry("build", "../src/a.c", {"cc", "-Iinc", "-c", "../src/a.c"})});
  const int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(back, 0);
  ASSERT_EQ(::chdir(tree_.path().c_str()), 0);
  const char* argv[] = {"/usr/bin/analyze_tool", "-json_path=o.json", "-source_dir=.", "src/a.c",
                        "--"};
  Outcome run;
  run.status = analyzer::Run(5, argv, run.out, run.err);
  EXPECT_EQ(::fchdir(back), 0);
  ::close(back);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(ReadFile(tree_ / "o.json").find("\"name\":\"rel\""), std::string::npos);
  EXPECT_FALSE(Exists(tree_ / "build/o.json"));
}

TEST_F(CompileDbRunTest, DebugOutputNamesTheEntryAndWhatWasDropped) {
  const std::string file = tree_.Write("a.c", "int x;\n");
  WriteDb({ArgumentsEntry(tree_.path(), "a.c", {"gcc", "-mno-such-gcc-flag", "-c", "a.c"})});
  ::setenv("ANALYZE_TOOL_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  const Outcome run = Run(file);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("ANALYZE_TOOL_DEBUG");
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(err.find("the entry for a.c, run in " + tree_.path()), std::string::npos) << err;
  EXPECT_NE(err.find("dropped -mno-such-gcc-flag (unknown to clang)"), std::string::npos) << err;
  EXPECT_NE(err.find("dropped -c (compile action)"), std::string::npos) << err;
}

}  // namespace
}  // namespace analyzer
