// Tests of the platform layer: option parser, error texts, logger, paths, text, listings, launcher.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "common/dir.h"
#include "common/error.h"
#include "common/file.h"
#include "common/flags.h"
#include "common/log.h"
#include "common/open.h"
#include "common/path.h"
#include "common/process.h"
#include "common/text.h"
#include "common/unicode.h"
#include "test_util.h"

namespace quorlin {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using namespace std::string_literals;

// ---------------------------------------------------------------------------------------------
// Option parser

struct Options {
  bool h = false, k = false;
  std::string d, o;
  FlagSet flags;
  Options() {
    flags.Bool(&h, "h", false, "this help");
    flags.Bool(&k, "k", false, "kernel need to filter export symbol");
    flags.String(&d, "d", "", "source dir");
    flags.String(&o, "o", "", "json path to save");
  }
};

using Kind = FlagSet::Outcome::Kind;

struct ParseCase {
  std::vector<std::string_view> args;
  Kind kind;
  std::string complaint;
  bool h, k;
  std::string d, o;
};

TEST(FlagSetTest, ParsesAsTheCommandLineRulesSay) {
  const ParseCase cases[] = {
      {{}, Kind::kOk, "", false, false, "", ""},
      {{"-d", "src", "-o", "out.json"}, Kind::kOk, "", false, false, "src", "out.json"},
      {{"-d=src", "--o=out.json"}, Kind::kOk, "", false, false, "src", "out.json"},
      {{"--d", "src"}, Kind::kOk, "", false, false, "src", ""},
      {{"-d=a=b", "-o="}, Kind::kOk, "", false, false, "a=b", ""},
      {{"-d", "-o", "x.json"}, Kind::kOk, "", false, false, "-o", ""},
      {{"-k", "false", "-d", "src"}, Kind::kOk, "", false, true, "", ""},
      {{"src", "-d", "x"}, Kind::kOk, "", false, false, "", ""},
      {{"-", "-d", "x"}, Kind::kOk, "", false, false, "", ""},
      {{"--", "-d", "x"}, Kind::kOk, "", false, false, "", ""},
      {{"-d", "a", "-d", "b"}, Kind::kOk, "", false, false, "b", ""},
      {{"-k", "-k=0"}, Kind::kOk, "", false, false, "", ""},
      {{"-h=false", "-d", "x"}, Kind::kOk, "", false, false, "x", ""},
      {{"-h"}, Kind::kOk, "", true, false, "", ""},
      {{"-k=T", "-h=True"}, Kind::kOk, "", true, true, "", ""},
      {{"-d", "x", "extra", "-x"}, Kind::kOk, "", false, false, "x", ""},
      {{"-d"}, Kind::kError, "flag needs an argument: -d", false, false, "", ""},
      {{"--o"}, Kind::kError, "flag needs an argument: -o", false, false, "", ""},
      {{"-x"}, Kind::kError, "flag provided but not defined: -x", false, false, "", ""},
      {{"--xy=1"}, Kind::kError, "flag provided but not defined: -xy", false, false, "", ""},
      {{"-D"}, Kind::kError, "flag provided but not defined: -D", false, false, "", ""},
      {{"---d"}, Kind::kError, "bad flag syntax: ---d", false, false, "", ""},
      {{"-=x"}, Kind::kError, "bad flag syntax: -=x", false, false, "", ""},
      {{"--=d"}, Kind::kError, "bad flag syntax: --=d", false, false, "", ""},
      {{"-k=maybe"},
       Kind::kError,
       "invalid boolean value \"maybe\" for -k: ParseBool: parsing \"maybe\": invalid syntax",
       false,
       false,
       "",
       ""},
      {{"-k="},
       Kind::kError,
       "invalid boolean value \"\" for -k: ParseBool: parsing \"\": invalid syntax",
       false,
       false,
       "",
       ""},
      {{"-help"}, Kind::kHelp, "", false, false, "", ""},
      {{"--help=1"}, Kind::kHelp, "", false, false, "", ""},
      {{"-d", "x", "-help"}, Kind::kHelp, "", false, false, "x", ""},
  };
  for (const ParseCase& c : cases) {
    std::string joined;
    for (auto a : c.args) joined.append(a).append(" ");
    SCOPED_TRACE(joined);
    Options opts;
    FlagSet::Outcome outcome = opts.flags.TryParse(c.args);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.complaint, c.complaint);
    if (c.kind == Kind::kError) continue;
    EXPECT_EQ(opts.h, c.h);
    EXPECT_EQ(opts.k, c.k);
    EXPECT_EQ(opts.d, c.d);
    EXPECT_EQ(opts.o, c.o);
  }
}

TEST(FlagSetTest, TellsWhereTheOperandsBegin) {
  const struct {
    std::vector<std::string_view> args;
    size_t operands;
  } cases[] = {
      {{}, 0},
      {{"a.json", "b.json"}, 0},
      {{"-k", "a.json"}, 1},
      {{"-d", "src", "a.json"}, 2},
      {{"-d=src", "-k", "a.json", "-o", "x"}, 2},
      {{"--", "-d", "x"}, 1},
      {{"-k", "--", "--"}, 2},
      {{"-", "x"}, 0},
      {{"-k"}, 1},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (auto a : c.args) joined.append(a).append(" ");
    SCOPED_TRACE(joined);
    Options opts;
    const FlagSet::Outcome outcome = opts.flags.TryParse(c.args);
    ASSERT_EQ(outcome.kind, Kind::kOk);
    EXPECT_EQ(outcome.operands, c.operands);
  }
}

TEST(FlagSetTest, AcceptsExactlyTheTwelveBooleanSpellings) {
  const char* truthy[] = {"1", "t", "T", "TRUE", "true", "True"};
  const char* falsy[] = {"0", "f", "F", "FALSE", "false", "False"};
  const char* invalid[] = {"yes", "tRUE", "2", " true", "on"};
  for (const char* v : truthy) {
    Options opts;
    std::string arg = std::string("-k=") + v;
    EXPECT_EQ(opts.flags.TryParse({arg}).kind, Kind::kOk) << v;
    EXPECT_TRUE(opts.k) << v;
  }
  for (const char* v : falsy) {
    Options opts;
    std::string arg = std::string("-k=1");
    std::string arg2 = std::string("-k=") + v;
    EXPECT_EQ(opts.flags.TryParse({arg, arg2}).kind, Kind::kOk) << v;
    EXPECT_FALSE(opts.k) << v;
  }
  for (const char* v : invalid) {
    Options opts;
    std::string arg = std::string("-k=") + v;
    EXPECT_EQ(opts.flags.TryParse({arg}).kind, Kind::kError) << v;
  }
}

TEST(FlagSetTest, ListsOptionsInByteOrderWithTheirLayout) {
  Options opts;
  const std::vector<std::string> expected = {
      "  -d string\n    \tsource dir\n",
      "  -h\tthis help\n",
      "  -k\tkernel need to filter export symbol\n",
      "  -o string\n    \tjson path to save\n",
  };
  EXPECT_EQ(opts.flags.DefaultsEntries(), expected);
}

TEST(QuoteTest, EscapesLikeADoubleQuotedLiteral) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"maybe", "\"maybe\""},
      {"", "\"\""},
      {"a b", "\"a b\""},  // the ASCII space stays as it is
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\n\r\a\b\f\v", "\"\\t\\n\\r\\a\\b\\f\\v\""},
      {std::string_view("\x01\x7f\0", 3), "\"\\x01\\x7f\\x00\""},
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
      {"\xff\xc3", "\"\\xff\\xc3\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // a surrogate is no UTF-8: its bytes
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Quote(in), out) << in;
}

TEST(QuoteTest, ShowsCharactersThatAreNoLetterMarkNumberPunctuationOrSymbolByNumber) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\xc2\xa0", "\\u00a0"},                   // no-break space (Zs)
      {"\xe2\x80\xa8", "\\u2028"},               // line separator (Zl)
      {"\xe2\x80\xa9", "\\u2029"},               // paragraph separator (Zp)
      {"\xef\xbb\xbf", "\\ufeff"},               // byte order mark (Cf)
      {"\xc2\x85", "\\u0085"},                   // next line (Cc)
      {"\xc2\xad", "\\u00ad"},                   // soft hyphen (Cf)
      {"\xe3\x80\x80", "\\u3000"},               // ideographic space (Zs)
      {"\xee\x80\x80", "\\ue000"},               // private use (Co)
      {"\xcd\xb8", "\\u0378"},                   // unassigned (Cn)
      {"\xef\xbf\xbe", "\\ufffe"},               // noncharacter (Cn)
      {"\xf3\xa0\x80\x81", "\\U000e0001"},       // language tag (Cf)
      {"\xf4\x8f\xbf\xbf", "\\U0010ffff"},       // the last code point (Cn)
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // emoji (So)
      {"e\xcc\x81", "e\xcc\x81"},                // combining acute accent (Mn)
      {"\xc2\xa1", "\xc2\xa1"},                  // inverted exclamation mark (Po)
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},          // replacement character (So)
      {"\xf0\xa0\x80\x80", "\xf0\xa0\x80\x80"},  // CJK extension B (Lo), beyond U+FFFF
  };
  for (const auto& [in, shown] : cases) {
    // Appended piece by piece: "\"" + std::string(...) trips a false -Wrestrict in g++ 12 at -O2.
    std::string expected = "\"";
    expected.append(shown).push_back('"');
    EXPECT_EQ(Quote(in), expected) << in;
  }
  // As the invalid-boolean complaint shows it.
  Options opts;
  EXPECT_EQ(opts.flags.TryParse({"-k=tr\xc2\xa0ue\xe2\x80\xa8"}).complaint,
            "invalid boolean value \"tr\\u00a0ue\\u2028\" for -k: ParseBool: parsing "
            "\"tr\\u00a0ue\\u2028\": invalid syntax");
}

TEST(UnicodeTest, TellsGraphicCodePointsAtTheTablesBoundaries) {
  struct Case {
    char32_t code_point;
    bool graphic;
  };
  const Case cases[] = {
      {0x0000, false},   {0x0020, false},   {0x0021, true},   {0x007e, true},   {0x007f, false},
      {0x009f, false},   {0x00a0, false},   {0x00a1, true},   {0x00ac, true},   {0x00ad, false},
      {0x00ae, true},    {0x0377, true},    {0x0378, false},  {0x0300, true},   {0x061c, false},
      {0x1680, false},   {0x1681, true},    {0x200a, false},  {0x200b, false},  {0x2010, true},
      {0x2027, true},    {0x2028, false},   {0x202f, false},  {0x2030, true},   {0xd7a3, true},
      {0xd800, false},   {0xdfff, false},   {0xe000, false},  {0xf8ff, false},  {0xf900, true},
      {0xfeff, false},   {0xfffc, true},    {0xfffd, true},   {0xfffe, false},  {0x1f600, true},
      {0x20000, true},   {0x2a6df, true},   {0x2a6e0, false}, {0x323af, true},  {0x323b0, false},
      {0xe0001, false},  {0xe0100, true},   {0xe01ef, true},  {0xe01f0, false}, {0x10fffd, false},
      {0x10ffff, false}, {0x110000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsGraphic(c.code_point), c.graphic)
        << std::hex << static_cast<uint32_t>(c.code_point);
  }
  EXPECT_STREQ(GraphicTableUnicodeVersion(), "15.0.0");
}
// ---------------------------------------------------------------------------------------------
// Error texts

TEST(ErrorTest, DescribesErrorNumbersInLowerCase) {
  const std::pair<int, const char*> cases[] = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      {ENOEXEC, "exec format error"},
      {ETXTBSY, "text file busy"},
      {E2BIG, "argument list too long"},
      {ENOMEM, "cannot allocate memory"},
      {EAGAIN, "resource temporarily unavailable"},
      {EMFILE, "too many open files"},
      {ELOOP, "too many levels of symbolic links"},
      {ENOTDIR, "not a directory"},
      {EIO, "input/output error"},
      {9999, "errno 9999"},
      {-1, "errno -1"},
  };
  for (const auto& [err, text] : cases) EXPECT_EQ(ErrnoDescription(err), text) << err;
}

TEST(ErrorTest, KeepsCapitalsThatAreNotAWordStart) {
  // "RFS specific error": only a capital followed by lower case is lowered.
  std::string text = ErrnoDescription(EDOTDOT);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.substr(0, 3), "RFS");
}

TEST(ErrorTest, BuildsPathAndCallErrors) {
  EXPECT_EQ(PathError("open", "/x y", ENOENT).text, "open /x y: no such file or directory");
  EXPECT_EQ(CallError("pipe2", EMFILE).text, "pipe2: too many open files");
  EXPECT_FALSE(PathError("open", "", ENOENT).ok());
  EXPECT_FALSE(CallError("pipe2", EMFILE).ok());
}

// ---------------------------------------------------------------------------------------------
// Logger

TEST(LogTest, StampsAndEndsEachLineOnce) {
  const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"json path is empty", "json path is empty\n"},
      {"ends in newline\n", "ends in newline\n"},
      {"", "\n"},
      {"two\n\n", "two\n\n"},
  };
  for (const auto& [message, tail] : cases) {
    std::string line = FormatLogLine(time(nullptr), message);
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    ASSERT_EQ(line.size(), 20 + tail.size()) << line;
    EXPECT_EQ(line.substr(20), tail);
  }
}

// ---------------------------------------------------------------------------------------------
// Paths

TEST(PathTest, CleansLexically) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"a//b", "a/b"},
      {"a/./b/", "a/b"},
      {"a/b/../c", "a/c"},
      {"a/..", "."},
      {"../a", "../a"},
      {"a/../..", ".."},
      {"../../x/..", "../.."},
      {"/..", "/"},
      {"/../a", "/a"},
      {"//a//b//", "/a/b"},
      {"/a/..", "/"},
      {"./src/", "src"},
      {"a/b/../../..", ".."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanPath(in), out) << in;
}

TEST(PathTest, RelativePathOfTreeFiles) {
  struct Case {
    std::string_view base, target, rel;
  };
  const Case cases[] = {
      {"src", "src/a.h", "a.h"},       {"src/", "src//a.h", "a.h"},
      {"src/", "src//b/c.h", "b/c.h"}, {"./src", "./src/b/c.h", "b/c.h"},
      {".", "./a.h", "a.h"},           {"a//b/./c/..", "a//b/./c/../d/e.h", "d/e.h"},
      {"/", "//x.h", "x.h"},           {"src", "src", "."},
      {"a/b", "a/c", "../c"},          {"../k", "../k/x.h", "x.h"},
  };
  for (const Case& c : cases) {
    auto [rel, err] = RelativePath(c.base, c.target);
    EXPECT_TRUE(err.ok()) << c.base << " " << c.target << ": " << err.text;
    EXPECT_EQ(rel, c.rel) << c.base << " " << c.target;
  }
}

TEST(PathTest, RelativePathFailsWhereNoneExists) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a", "b"}, {"a", "/b"}, {"../a", "b"}};
  for (const auto& [base, target] : cases) {
    EXPECT_FALSE(RelativePath(base, target).error.ok()) << base << " " << target;
  }
}

// ---------------------------------------------------------------------------------------------
// Text

TEST(TextTest, TrimsUnicodeWhiteSpaceOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" \t\n\v\f\rfoo \t\n\v\f\r", "foo"},
      {"\xc2\xa0"
       "foo\xc2\xa0",
       "foo"},  // no-break space
      {"\xc2\x85"
       "foo\xc2\x85",
       "foo"},  // next line
      {"\xe3\x80\x80"
       "a b\xe2\x80\x80",
       "a b"},  // ideographic space, en quad
      {"\xe1\x9a\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f"
       "x",
       "x"},
      {"\xa0"
       "foo\xa0",
       "\xa0"
       "foo\xa0"},  // lone 0xA0 bytes are not white space
      {"\xe2\x80\x8b"
       "x",
       "\xe2\x80\x8b"
       "x"},  // zero width space is not white space
      {"\xe2\x80"
       "x",
       "\xe2\x80"
       "x"},  // truncated sequence
      {"x\xc2", "x\xc2"},
      {"\x1c"
       "x\x1f",
       "\x1c"
       "x\x1f"},  // separators outside White_Space
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TrimSpace(in), out) << in;
  EXPECT_EQ(TrimLeftSpace("\xc2\xa0 a "), "a ");
}

// ---------------------------------------------------------------------------------------------
// Directory listing

std::vector<std::pair<std::string, bool>> Entries(const DirListing& listing) {
  std::vector<std::pair<std::string, bool>> out;
  for (size_t i = 0; i < listing.size(); ++i) {
    out.emplace_back(std::string(listing.name(i)), listing.is_dir(i));
  }
  return out;
}

TEST(FileTest, ReadsToTheEndAndReportsWhatTheSystemRefuses) {
  TempDir tmp;
  std::string big(200000, 'y');  // more than one read's buffer
  big[150000] = '\0';
  const std::string path = tmp.Write("in", big);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  auto [text, error] = ReadAll(fd.get(), path);
  EXPECT_TRUE(error.ok()) << error.text;
  EXPECT_EQ(text, big);

  // No length to go by: a pipe is read in growing steps.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  Fd read_end(ends[0]);
  const std::string piped(10000, 'p');
  {
    Fd write_end(ends[1]);
    ASSERT_TRUE(WriteAll(write_end.get(), piped, "pipe").ok());
  }
  auto [from_pipe, pipe_error] = ReadAll(read_end.get(), "pipe");
  EXPECT_TRUE(pipe_error.ok()) << pipe_error.text;
  EXPECT_EQ(from_pipe, piped);

  Fd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir.valid());
  EXPECT_EQ(ReadAll(dir.get(), "d").error.text, "read d: is a directory");
}

TEST(FileTest, WritesWholeAndReportsWhatTheSystemRefuses) {
  TempDir tmp;
  const std::string path = tmp / "out";
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid());
  const std::string big(1 << 20, 'x');
  EXPECT_TRUE(WriteAll(fd.get(), big, path).ok());
  EXPECT_EQ(fd.Close(), 0);
  EXPECT_FALSE(fd.valid());
  EXPECT_EQ(testing::ReadFile(path), big);

  // A pipe whose reader is gone refuses every write with EPIPE (SIGPIPE ignored for the test).
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  Fd reader(ends[0]);
  Fd writer(ends[1]);
  reader.Reset();
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  EXPECT_EQ(WriteAll(writer.get(), "x", "pipe").text, "write pipe: broken pipe");
  ::sigaction(SIGPIPE, &old, nullptr);

  // A descriptor that is already closed: close(2) says so, and Close passes it on.
  Fd stale(::dup(writer.get()));
  ASSERT_EQ(::close(stale.get()), 0);
  EXPECT_EQ(stale.Close(), EBADF);
}

TEST(OpenTest, OpensForReadingWithoutWaitingOnAPipe) {
  TempDir tmp;
  WriteFile(tmp / "file", "bytes");
  ASSERT_EQ(symlink("file", (tmp / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0644), 0);  // no writer: a plain open would wait
  struct Case {
    std::string path;
    mode_t type;
    std::string bytes;
  };
  const Case cases[] = {{tmp / "file", S_IFREG, "bytes"},
                        {tmp / "link", S_IFREG, "bytes"},
                        {tmp / "fifo", S_IFIFO, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto [fd, err] = OpenForReading(c.path);
    ASSERT_TRUE(err.ok()) << err.text;
    struct stat st;
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    char buffer[16];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), c.bytes);
  }
  EXPECT_EQ(OpenForReading(tmp / "missing").error.text,
            "open " + (tmp / "missing") + ": no such file or directory");
}

TEST(DirTest, SortsByUnsignedBytesAndTypesWithoutFollowingLinks) {
  TempDir tmp;
  for (const char* name : {"a.h", "B.h", "a_b.h", "a-b.h", "\xc3\xa9.h", "a.hh", "z"}) {
    WriteFile(tmp / name, "");
  }
  testing::MakeDirs(tmp / "sub");
  ASSERT_EQ(symlink("sub", (tmp / "link").c_str()), 0);
  auto [listing, err] = ListDir(tmp.path());
  ASSERT_TRUE(err.ok()) << err.text;
  const std::vector<std::pair<std::string, bool>> expected = {
      {"B.h", false},  {"a-b.h", false}, {"a.h", false}, {"a.hh", false},       {"a_b.h", false},
      {"link", false}, {"sub", true},    {"z", false},   {"\xc3\xa9.h", false},
  };
  EXPECT_EQ(Entries(listing), expected);
}

TEST(DirTest, FailsForWhatIsNoDirectory) {
  TempDir tmp;
  WriteFile(tmp / "file", "x");
  EXPECT_EQ(ListDir(tmp / "missing").error.text,
            "open " + (tmp / "missing") + ": no such file or directory");
  EXPECT_EQ(ListDir(tmp / "file").error.text, "open " + (tmp / "file") + ": not a directory");
  auto [empty, err] = ListDir(tmp.path() + "/");
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(empty.size(), 1u);
}

TEST(DirTest, ListsLargeDirectoriesWhole) {
  TempDir tmp;
  for (int i = 0; i < 3000; ++i) {
    std::string name = std::to_string(i);
    name += "_padding_name.h";
    WriteFile(tmp / name, "");
  }
  auto [listing, err] = ListDir(tmp.path());
  ASSERT_TRUE(err.ok());
  ASSERT_EQ(listing.size(), 3000u);
  for (size_t i = 1; i < listing.size(); ++i) EXPECT_LT(listing.name(i - 1), listing.name(i));
}

// ---------------------------------------------------------------------------------------------
// Process launcher

TEST(ProcessTest, DescribesHowAProgramEnded) {
  struct Case {
    int code, status;
    const char* text;
  };
  const Case cases[] = {
      {CLD_EXITED, 0, ""},
      {CLD_EXITED, 2, "exit status 2"},
      {CLD_EXITED, 255, "exit status 255"},
      {CLD_KILLED, 9, "signal: killed"},
      {CLD_KILLED, 1, "signal: hangup"},
      {CLD_KILLED, 6, "signal: aborted"},
      {CLD_KILLED, 15, "signal: terminated"},
      {CLD_KILLED, 31, "signal: bad system call"},
      {CLD_DUMPED, 11, "signal: segmentation fault (core dumped)"},
      {CLD_DUMPED, 8, "signal: floating point exception (core dumped)"},
      {CLD_KILLED, 34, "signal: signal 34"},
      {CLD_KILLED, 64, "signal: signal 64"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeEnd(c.code, c.status), c.text) << c.status;
}

TEST(ProcessTest, NamesEverySignalOfTheTable) {
  const char* expected[] = {"hangup",
                            "interrupt",
                            "quit",
                            "illegal instruction",
                            "trace/breakpoint trap",
                            "aborted",
                            "bus error",
                            "floating point exception",
                            "killed",
                            "user defined signal 1",
                            "segmentation fault",
                            "user defined signal 2",
                            "broken pipe",
                            "alarm clock",
                            "terminated",
                            "stack fault",
                            "child exited",
                            "continued",
                            "stopped (signal)",
                            "stopped",
                            "stopped (tty input)",
                            "stopped (tty output)",
                            "urgent I/O condition",
                            "CPU time limit exceeded",
                            "file size limit exceeded",
                            "virtual timer expired",
                            "profiling timer expired",
                            "window changed",
                            "I/O possible",
                            "power failure",
                            "bad system call"};
  for (int signo = 1; signo <= 31; ++signo) EXPECT_EQ(SignalName(signo), expected[signo - 1]);
  EXPECT_EQ(SignalName(0), "signal 0");
  EXPECT_EQ(SignalName(32), "signal 32");
}

TEST(ProcessTest, KeepsEachVariableOnceWithItsLastValue) {
  const char* env[] = {"A=1", "B=2", "NOEQUALS", "A=3", "C=", "B=4=5", "NOEQUALS", nullptr};
  std::vector<const char*> unique = UniqueEnvironment(env);
  ASSERT_EQ(unique.back(), nullptr);
  std::vector<std::string> got(unique.begin(), unique.end() - 1);
  EXPECT_EQ(got, (std::vector<std::string>{"A=3", "B=4=5", "NOEQUALS", "C=", "NOEQUALS"}));
  EXPECT_EQ(UniqueEnvironment(nullptr), std::vector<const char*>{nullptr});
}

struct RunCase {
  const char* script;
  const char* error;  // empty: success
};

TEST(ProcessTest, ReportsHowTheRunEnded) {
  const RunCase cases[] = {
      {"exit 0", ""},
      {"exit 3", "exit status 3"},
      {"echo noise >&2; exit 0", ""},
      {"kill -9 $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
      {"kill -34 $$", "signal: signal 34"},
  };
  for (const RunCase& c : cases) {
    EXPECT_EQ(RunProgram("/bin/sh", {"-c", c.script}).text, c.error) << c.script;
  }
}

TEST(ProcessTest, GivesTheProgramTheNullDeviceWhateverTheToolReadsFrom) {
  // This process's own standard input becomes a file with a line in it: a program that inherited
  // it would read that line.
  TempDir tmp;
  WriteFile(tmp / "input", "a line\n");
  Fd saved(::dup(0));
  ASSERT_TRUE(saved.valid());
  Fd input(::open((tmp / "input").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(input.valid());
  ASSERT_EQ(::dup2(input.get(), 0), 0);
  const std::string error =
      RunProgram("/bin/sh", {"-c",
                             "read line; test -z \"$line\" && "
                             "test \"$(readlink /proc/self/fd/0)\" = /dev/null"})
          .text;
  ASSERT_EQ(::dup2(saved.get(), 0), 0);
  EXPECT_EQ(error, "");
}

TEST(ProcessTest, RefusesAnArgumentWithANulByteBeforeStartingAnything) {
  TempDir tmp;
  const std::string marker = tmp / "started";
  const std::vector<std::string> args = {"-c", "touch '" + marker + "'", "x\0y"s};
  EXPECT_EQ(RunProgram("/bin/sh", args).text, "fork/exec /bin/sh: invalid argument");
  EXPECT_FALSE(Exists(marker));
}

TEST(ProcessTest, LearnsHowEveryRunEndedWhateverSigchldIsSetTo) {
  // With SIGCHLD ignored, or SA_NOCLDWAIT, the kernel would reap the program itself.
  struct Case {
    const char* what;
    void (*handler)(int);
    int flags;
  };
  const Case cases[] = {{"ignored", SIG_IGN, 0}, {"no child wait", SIG_DFL, SA_NOCLDWAIT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct sigaction set = {}, saved = {}, left = {};
    set.sa_handler = c.handler;
    set.sa_flags = c.flags;
    ASSERT_EQ(::sigaction(SIGCHLD, &set, &saved), 0);
    const std::string exited = RunProgram("/bin/sh", {"-c", "exit 3"}).text;
    const std::string killed = RunProgram("/bin/sh", {"-c", "kill -9 $$"}).text;
    ASSERT_EQ(::sigaction(SIGCHLD, &saved, &left), 0);
    EXPECT_EQ(exited, "exit status 3");
    EXPECT_EQ(killed, "signal: killed");
    EXPECT_EQ(left.sa_handler, SIG_DFL);
    EXPECT_EQ(left.sa_flags & SA_NOCLDWAIT, 0);
  }
}

TEST(ProcessTest, ReportsAProgramThatCannotStart) {
  TempDir tmp;
  WriteFile(tmp / "plain", "#!/bin/sh\nexit 0\n");
  chmod((tmp / "plain").c_str(), 0644);
  WriteFile(tmp / "garbage", std::string("\x01\x02\x03\x04garbage", 11));
  chmod((tmp / "garbage").c_str(), 0755);
  const std::pair<std::string, std::string> cases[] = {
      {tmp / "missing", "no such file or directory"},
      {tmp / "garbage", "exec format error"},
      {tmp.path(), "permission denied"},
  };
  for (const auto& [program, description] : cases) {
    EXPECT_EQ(RunProgram(program.c_str(), {}).text, "fork/exec " + program + ": " + description);
  }
  if (geteuid() != 0) {
    EXPECT_EQ(RunProgram((tmp / "plain").c_str(), {}).text,
              "fork/exec " + (tmp / "plain") + ": permission denied");
  }
  // The command path is never searched.
  EXPECT_EQ(RunProgram("sh", {"-c", "exit 0"}).text, "fork/exec sh: no such file or directory");
}

TEST(ProcessTest, DrainsBothStreamsWhateverTheirOrder) {
  // Either stream alone overflows a pipe many times; a launcher that read one stream to its end
  // first would wait forever here.
  const char* scripts[] = {
      "head -c 8000000 /dev/zero; head -c 8000000 /dev/zero >&2",
      "head -c 8000000 /dev/zero >&2; head -c 8000000 /dev/zero",
      "for i in 1 2 3 4; do head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2; done",
  };
  for (const char* script : scripts) EXPECT_EQ(RunProgram("/bin/sh", {"-c", script}).text, "");
}

TEST(ProcessTest, WaitsForWhateverHoldsTheOutputOpen) {
  TempDir tmp;
  const std::string marker = tmp / "marker";
  // The program exits at once; its background child keeps standard output open a while longer.
  const std::string script = "(sleep 0.3; echo done > '" + marker + "') & exit 0";
  EXPECT_EQ(RunProgram("/bin/sh", {"-c", script}).text, "");
  EXPECT_EQ(ReadFile(marker), "done\n");
}

TEST(ProcessTest, PassesArgumentsWhole) {
  TempDir tmp;
  const std::string out = tmp / "args";
  const std::vector<std::string> args = {
      "-c", "printf '%s|' \"$0\" \"$@\" > '" + out + "'", "/bin/sh", "a b", "", "-x=\"y\"", "--"};
  ASSERT_EQ(RunProgram("/bin/sh", args).text, "");
  EXPECT_EQ(ReadFile(out), "/bin/sh|a b||-x=\"y\"|--|");
}

}  // namespace
}  // namespace quorlin
