// quorlin-diff run as users run it: over the records in fixtures/ (every kind of change, in
// kernel and header mode), with records that are not the analyzer's, with a bad command line,
// and with standard output closed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using quorlin::testing::Outcome;
using quorlin::testing::ReadFile;
using quorlin::testing::TempDir;

const std::string kFixtures = DIFF_FIXTURES;

std::string Fixture(const std::string& name) { return kFixtures + "/" + name; }

class DiffTest : public ::testing::Test {
 protected:
  Outcome Run(std::vector<std::string> args) {
    args.insert(args.begin(), QUORLIN_DIFF);
    return quorlin::testing::RunProgram(args, dir_.path());
  }

  TempDir dir_;
};

TEST_F(DiffTest, TheFixturesGiveTheReportsOnFile) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  };
  const Case cases[] = {
      {{Fixture("kernel-old.json"), Fixture("kernel-new.json")}, "kernel.txt"},
      {{"--json", Fixture("kernel-old.json"), Fixture("kernel-new.json")}, "kernel.jsonl"},
      {{Fixture("header-old.json"), Fixture("header-new.json")}, "header.txt"},
      {{"-json", Fixture("header-old.json"), Fixture("header-new.json")}, "header.jsonl"},
      // Type records: the types behind each export whose abi changed, or each export with them.
      {{Fixture("types-old.json"), Fixture("types-new.json")}, "types.txt"},
      {{"--json", Fixture("types-old.json"), Fixture("types-new.json")}, "types.jsonl"},
      {{"--exports", Fixture("types-old.json"), Fixture("types-new.json")}, "types-exports.txt"},
      {{"--exports", "--json", Fixture("types-old.json"), Fixture("types-new.json")},
       "types-exports.jsonl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, ReadFile(Fixture(c.expected)));
  }
}

TEST_F(DiffTest, AbiChangesAreChangesOfTheirRecords) {
  const std::string old_file = Fixture("types-old.json");
  const std::string new_file = Fixture("types-new.json");
  // Only the categories asked for: abi changes are changes.
  const Outcome added = Run({"--only=added", old_file, new_file});
  EXPECT_EQ(added.status, 0);
  EXPECT_EQ(added.out, "0 added\n");
  const Outcome same = Run({old_file, old_file});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out, "no differences\n");
}

// Type records alone, beside records without "abi", change nothing in a report: neither the
// mode (a type a source defines is no kernel-mode record) nor any line.
TEST_F(DiffTest, TypeRecordsBesideRecordsWithoutAbiChangeNothing) {
  std::string type_lines;
  for (const std::string& line : quorlin::testing::Lines(ReadFile(Fixture("types-new.json")))) {
    if (line.rfind(R"({"kind":"function")", 0) != 0) type_lines += line + "\n";
  }
  // A type defined in a source.
  type_lines += R"({"kind":"struct","name":"local","id":"00000000000000aa","file":"lib/x.c",)"
                R"("line":3,"config":[],"layout":"build","size":32,"align":32,"members":[]})"
                "\n";
  auto with_types = [&](const std::string& name) {
    const std::string records = ReadFile(Fixture(name));
    const size_t half = records.find('\n', records.size() / 2) + 1;
    return dir_.Write(name,
                      type_lines + records.substr(0, half) + type_lines + records.substr(half));
  };
  struct Case {
    const char* old_file;
    const char* new_file;
    std::vector<std::string> options;
    const char* expected;
  };
  const Case cases[] = {
      {"kernel-old.json", "kernel-new.json", {}, "kernel.txt"},
      {"kernel-old.json", "kernel-new.json", {"--json"}, "kernel.jsonl"},
      {"kernel-old.json", "kernel-new.json", {"--exports"}, "kernel.txt"},
      {"header-old.json", "header-new.json", {}, "header.txt"},
      {"header-old.json", "header-new.json", {"--exports", "--json"}, "header.jsonl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::vector<std::string> args = c.options;
    args.push_back(with_types(c.old_file));
    args.push_back(with_types(c.new_file));
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, ReadFile(Fixture(c.expected)));
  }
}

TEST_F(DiffTest, NoDifferenceIsStatusZero) {
  const std::string empty = dir_.Write("empty.json", "");
  for (const auto& [old_file, new_file] :
       {std::pair{Fixture("kernel-old.json"), Fixture("kernel-old.json")},
        std::pair{Fixture("header-new.json"), Fixture("header-new.json")},
        std::pair{empty, empty}}) {
    SCOPED_TRACE(old_file + " " + new_file);
    const Outcome outcome = Run({old_file, new_file});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "no differences\n");
    EXPECT_EQ(Run({"--json", old_file, new_file}).out, "");
  }
}

TEST_F(DiffTest, AnEmptyFileTakesTheModeOfTheOther) {
  const std::string empty = dir_.Write("empty.json", "");
  const Outcome added = Run({empty, Fixture("kernel-new.json")});
  EXPECT_EQ(added.status, 1);
  EXPECT_NE(added.out.find("lib/new.c: moved: added: void moved(int x)\n"), std::string::npos);
  EXPECT_EQ(quorlin::testing::Lines(added.out).back(),
            "21 added, 0 removed, 0 now found, 0 no longer found, 0 changed");
  const Outcome removed = Run({Fixture("header-old.json"), empty});
  EXPECT_EQ(removed.status, 1);
  EXPECT_EQ(quorlin::testing::Lines(removed.out).back(),
            "0 added, 4 removed, 0 now found, 0 no longer found, 0 changed");
}

TEST_F(DiffTest, OnlyTheCategoriesAskedForAreReportedAndCount) {
  const Outcome outcome =
      Run({"--only=removed,found", Fixture("kernel-old.json"), Fixture("kernel-new.json")});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out,
            "arch/arm/lib/dup.c: dup_fn: removed: void dup_fn(void)\n"
            "arch/x86/lib/dup.c: dup_fn: removed: void dup_fn(void)\n"
            "drivers/x.c: lost: no longer found\n"
            "include/linux/x.h: gained: now found: int gained(int x)\n"
            "lib/a.c: gone: removed: void gone(void)\n"
            "3 removed, 1 now found, 1 no longer found\n");
  // Differences of other categories only: nothing to report, status 0.
  const Outcome none =
      Run({"--only", "found", Fixture("header-old.json"), Fixture("header-new.json")});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "0 now found, 0 no longer found\n");
}

TEST_F(DiffTest, HeaderModeAskedForMatchesByFileAndNameOnly) {
  const Outcome outcome =
      Run({"--mode=header", Fixture("kernel-old.json"), Fixture("kernel-new.json")});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.out.find("lib/old.c: moved: removed: void moved(int x)\n"), std::string::npos);
  EXPECT_NE(outcome.out.find("lib/new.c: moved: added: void moved(int x)\n"), std::string::npos);
  EXPECT_EQ(outcome.out.find("file 'lib/old.c' -> 'lib/new.c'"), std::string::npos);
}

TEST_F(DiffTest, FilesOfTwoModesAreRefused) {
  const std::string kernel = Fixture("kernel-old.json");
  const std::string header = Fixture("header-new.json");
  const Outcome outcome = Run({kernel, header});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "quorlin-diff: " + kernel + " holds kernel-mode records and " + header +
                             " header-mode records (kernel mode from line 1 of " + kernel +
                             "): compare two files of one mode, or name the mode with --mode\n");
  // Told the mode, it compares them.
  EXPECT_EQ(Run({"--mode=kernel", kernel, header}).status, 1);
}

TEST_F(DiffTest, ARecordThatIsNotTheAnalyzersIsTroubleWithItsFileAndLine) {
  const std::string good = ReadFile(Fixture("kernel-old.json"));
  const std::string bad = dir_.Write("bad.json", good.substr(0, good.find('\n') + 1) +
                                                     R"({"kind":"function","found":false})" + "\n");
  const Outcome outcome = Run({Fixture("kernel-old.json"), bad});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "quorlin-diff: " + bad + ":2: missing field \"name\"\n");
  // A cut line that a newline repair ended, with records after it, is damaged like any other.
  const std::string cut =
      dir_.Write("cut.json", good.substr(0, 100) + "\n" + good.substr(good.find('\n') + 1));
  const Outcome cut_outcome = Run({cut, Fixture("kernel-old.json")});
  EXPECT_EQ(cut_outcome.status, 2);
  EXPECT_EQ(cut_outcome.out, "");
  EXPECT_EQ(cut_outcome.err.rfind("quorlin-diff: " + cut + ":1: not valid JSON: ", 0), 0u)
      << cut_outcome.err;
}

// A writer cut off (a full disk, a crash) leaves a last line without its line feed. The file is
// compared as the file of its whole lines would be, with a warning that names it.
TEST_F(DiffTest, AFileWithACutLastLineIsComparedOnItsWholeLinesWithAWarning) {
  const std::string kPart =
      "the last line is cut (no line feed ends it, and it is not a whole record); the lines "
      "before it are compared";
  const std::string kWhole =
      "the last line is cut (no line feed ends it); its record is whole and is compared";
  const std::string old_text = ReadFile(Fixture("kernel-old.json"));
  const std::string new_text = ReadFile(Fixture("kernel-new.json"));
  // `text` up to `keep` bytes of its last line.
  auto cut = [](const std::string& text, size_t keep) {
    return text.substr(0, text.rfind('\n', text.size() - 2) + 1 + keep);
  };
  auto without_last_line = [&](const std::string& text) { return cut(text, 0); };
  auto without_line_feed = [](const std::string& text) { return text.substr(0, text.size() - 1); };
  struct Side {
    std::string text;
    std::string compared;  // the file of its whole lines
    std::string warning;   // after "<path>:<line>: "; empty: none
  };
  struct Case {
    const char* what;
    Side old_side;
    Side new_side;
  };
  const Case cases[] = {
      {"the new file cut in its last record",
       {old_text, old_text, ""},
       {cut(new_text, 30), without_last_line(new_text), kPart}},
      {"the old file cut after the first byte of its last record",
       {cut(old_text, 1), without_last_line(old_text), kPart},
       {new_text, new_text, ""}},
      {"both files cut",
       {cut(old_text, 100), without_last_line(old_text), kPart},
       {cut(new_text, 2), without_last_line(new_text), kPart}},
      {"a whole last record without its line feed",
       {old_text, old_text, ""},
       {without_line_feed(new_text), new_text, kWhole}},
      {"a file of one cut line", {old_text.substr(0, 100), "", kPart}, {old_text, old_text, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    std::vector<std::string> files;
    std::vector<std::string> compared;
    for (const Side* side : {&c.old_side, &c.new_side}) {
      const std::string name = side == &c.old_side ? "old" : "new";
      files.push_back(dir_.Write(name + ".json", side->text));
      compared.push_back(dir_.Write(name + "-whole-lines.json", side->compared));
      if (!side->warning.empty()) {
        const auto line = std::count(side->text.begin(), side->text.end(), '\n') + 1;
        err += "quorlin-diff: warning: " + files.back() + ":" + std::to_string(line) + ": " +
               side->warning + "\n";
      }
    }
    for (const bool json : {false, true}) {
      SCOPED_TRACE(json ? "--json" : "text");
      std::vector<std::string> args;
      if (json) args.push_back("--json");
      const std::vector<std::string> prefix = args;
      args.insert(args.end(), files.begin(), files.end());
      std::vector<std::string> whole_args = prefix;
      whole_args.insert(whole_args.end(), compared.begin(), compared.end());
      const Outcome whole = Run(whole_args);
      ASSERT_EQ(whole.err, "");
      ASSERT_NE(whole.status, 2);
      const Outcome outcome = Run(args);
      EXPECT_EQ(outcome.err, err);
      EXPECT_EQ(outcome.status, whole.status);
      EXPECT_EQ(outcome.out, whole.out);
    }
  }
}

TEST_F(DiffTest, ABadCommandLineOrAFileThatCannotBeReadIsTrouble) {
  const std::string old_file = Fixture("kernel-old.json");
  const std::string missing = dir_ / "missing.json";
  struct Case {
    std::vector<std::string> args;
    std::string first_line;  // of standard error
  };
  const Case cases[] = {
      {{}, "two files to compare are needed: OLD.json NEW.json"},
      {{old_file}, "two files to compare are needed: OLD.json NEW.json"},
      {{old_file, old_file, old_file}, "two files to compare are needed: OLD.json NEW.json"},
      {{"--only=added,moved", old_file, old_file},
       "invalid value \"moved\" for -only: the categories are added, removed, found and changed"},
      {{"--only=", old_file, old_file},
       "invalid value \"\" for -only: the categories are added, removed, found and changed"},
      {{"--mode=plain", old_file, old_file}, "invalid value \"plain\" for -mode: kernel or header"},
      {{"--context", old_file, old_file}, "flag provided but not defined: -context"},
      {{"--only"}, "flag needs an argument: -only"},
      {{old_file, missing}, "quorlin-diff: open " + missing + ": no such file or directory"},
      {{dir_.path(), old_file}, "quorlin-diff: read " + dir_.path() + ": is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')), c.first_line);
  }
  // A rejected command line is followed by the usage.
  EXPECT_NE(Run({old_file}).err.find("\nUsage: quorlin-diff "), std::string::npos);
}

TEST_F(DiffTest, OptionsEndAtTheFirstFileOrAtTwoDashes) {
  const std::string old_file = Fixture("kernel-old.json");
  const std::string new_file = Fixture("kernel-new.json");
  // "--json" after the files is a third file.
  EXPECT_EQ(Run({old_file, new_file, "--json"}).status, 2);
  const Outcome dashes = Run({"--json", "--", old_file, new_file});
  EXPECT_EQ(dashes.status, 1);
  EXPECT_EQ(dashes.out, ReadFile(Fixture("kernel.jsonl")));
}

TEST_F(DiffTest, HelpGoesToStandardOutput) {
  for (const char* flag : {"-h", "--help", "-help"}) {
    SCOPED_TRACE(flag);
    const Outcome outcome = Run({flag});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out.rfind("Usage: quorlin-diff [-h] [--json] [--only=categories]", 0), 0u);
    EXPECT_NE(outcome.out.find("  -only string\n"), std::string::npos);
    EXPECT_NE(outcome.out.find("  -exports\n"), std::string::npos);
  }
}

// Runs quorlin-diff over the kernel fixtures with standard output closed (`broken_pipe`
// false) or a pipe that nobody reads; returns its status and standard error.
Outcome RunWithoutReader(const TempDir& dir, bool broken_pipe) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  close(fds[0]);  // no reader: every write fails with EPIPE
  const std::string err_path = dir / "stderr";
  const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::string old_file = Fixture("kernel-old.json");
  const std::string new_file = Fixture("kernel-new.json");
  const pid_t pid = fork();
  if (pid == 0) {
    if (broken_pipe) {
      dup2(fds[1], 1);
    } else {
      close(1);
    }
    dup2(err_fd, 2);
    execl(QUORLIN_DIFF, QUORLIN_DIFF, old_file.c_str(), new_file.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  close(err_fd);
  Outcome outcome;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.err = ReadFile(err_path);
  return outcome;
}

TEST_F(DiffTest, AClosedStandardOutputIsTroubleNotACrash) {
  const Outcome closed = RunWithoutReader(dir_, false);
  EXPECT_EQ(closed.status, 2);
  EXPECT_EQ(closed.err, "quorlin-diff: write standard output: bad file descriptor\n");
  const Outcome pipe = RunWithoutReader(dir_, true);
  EXPECT_EQ(pipe.status, 2);
  EXPECT_EQ(pipe.err, "quorlin-diff: write standard output: broken pipe\n");
}

}  // namespace
