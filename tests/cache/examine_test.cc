// The inspector: analyze_tool --cache-inspect and --cache-explain over caches filled by real runs.

#include "cache/examine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cache/inputs.h"
#include "cache_fixture.h"
#include "test_util.h"

namespace analyzer {
namespace {

using quorlin::testing::Exists;
using quorlin::testing::Lines;
using quorlin::testing::Outcome;
using quorlin::testing::ReadFile;
using quorlin::testing::WriteFile;

std::string Hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016" PRIx64, value);
  return text;
}

// The fixture's tree and cache, and analyze_tool's cache commands over them.
class Inspector : public CacheFixture {
 public:
  // analyze_tool with `args` and this test's cache, from `cwd` (the scratch directory if empty).
  Outcome Tool(const std::vector<std::string>& args, const std::string& cwd = "") const {
    std::vector<std::string> argv = {ANALYZE_TOOL_FRONT};
    argv.insert(argv.end(), args.begin(), args.end());
    return Exec(argv, Env(cache_dir()), scratch_.path(), cwd);
  }

  Outcome Inspect(const std::string& what = "", const std::string& cwd = "") const {
    return Tool({what.empty() ? "--cache-inspect" : "--cache-inspect=" + what}, cwd);
  }

  // --cache-explain over the fixture's run as it stands, which must write nothing.
  Outcome Explain() const {
    const std::string json = scratch_ / "explained.json";
    std::vector<std::string> args = RunArgs(json);
    args.insert(args.begin(), "--cache-explain");
    const Outcome run = Tool(args);
    EXPECT_FALSE(Exists(json));
    return run;
  }

  // The key of the fixture's run as it stands, from the first line of --cache-explain.
  std::string KeyOfRun() const {
    const Outcome run = Explain();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("key ")) << run.out;
    return run.out.substr(4, 32);
  }

  std::string EntryPath(const std::string& key) const {
    return cache_dir() + "/" + key.substr(0, 1) + "/" + key;
  }

  // A plain-mode run over src/b.c, which includes nothing: an entry that reads no header.
  void AnalyzeB() const {
    const std::string b = tree_.Write("src/b.c", "int b_fn(void);\n");
    const Outcome run =
        Tool({"-json_path=" + (scratch_ / "b.json"), "-source_dir=" + tree_.path(), b, "--"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
};

class InspectTest : public ::testing::Test, public Inspector {};

TEST_F(InspectTest, ListsEveryEntryByKeyWithItsSizeRecordsInputsAndFile) {
  Again();
  const std::string one_record = KeyOfRun();
  filter_ = "a_fn,b_fn,";
  Again();
  const std::string two_records = KeyOfRun();
  AnalyzeB();

  const Outcome run = Inspect();
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  std::vector<std::string> keys;
  uint64_t total_bytes = 0;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(lines[i]);
    char key[33] = {};
    unsigned long long bytes = 0;
    size_t records = 0;
    size_t inputs = 0;
    char file[64] = {};
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "%32s %llu %zu %zu %63s", key, &bytes, &records,
                          &inputs, file),
              5);
    keys.push_back(key);
    struct stat st;
    ASSERT_EQ(::stat(EntryPath(key).c_str(), &st), 0);
    EXPECT_EQ(bytes, static_cast<unsigned long long>(st.st_size));
    total_bytes += bytes;
    EXPECT_GT(inputs, 3u);  // the file, the header, the include path's misses at least
    if (keys.back() == one_record) {
      EXPECT_EQ(records, 1u);
      EXPECT_STREQ(file, "src/a.c");
    } else if (keys.back() == two_records) {
      EXPECT_EQ(records, 2u);
      EXPECT_STREQ(file, "src/a.c");
    } else {
      EXPECT_EQ(records, 1u);
      EXPECT_STREQ(file, "src/b.c");
    }
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(Count(lines[3], "entries"), 3);
  EXPECT_EQ(Count(lines[3], "bytes"), static_cast<long>(total_bytes));
  EXPECT_EQ(Count(lines[3], "records"), 4);
}

TEST_F(InspectTest, FindsTheEntriesThatRestOnAPath) {
  extra_flags_ = {"-I" +
                  (tree_ / "gen/include")};  // not there: its highest missing directory is kept
  Again();
  const std::string first = KeyOfRun();
  filter_ = "b_fn,";
  Again();
  const std::string second = KeyOfRun();
  AnalyzeB();
  const std::vector<std::string> both = first < second ? std::vector<std::string>{first, second}
                                                       : std::vector<std::string>{second, first};
  struct Case {
    const char* what;
    std::string path;
    std::string cwd;  // empty: the scratch directory
    std::vector<std::string> keys;
  };
  const Case kCases[] = {
      {"a header read", tree_ / "second/h.h", "", both},
      {"a header read, named from the tree", "second/h.h", tree_.path(), both},
      {"a header read, named with dots", tree_ / "src/../second/./h.h", "", both},
      {"a header looked for earlier in the include path", tree_ / "first/h.h", "", both},
      {"a path below a missing directory", tree_ / "gen/include/linux/h.h", "", both},
      {"a path no run looked at", tree_ / "second/other.h", "", {}},
      {"relative, from elsewhere", "second/h.h", "", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Outcome run = Inspect(c.path, c.cwd);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> expected;
    for (const std::string& key : c.keys) expected.push_back(key + " src/a.c");
    expected.push_back(c.path + ": read by " + std::to_string(c.keys.size()) + " of 3 entries");
    EXPECT_EQ(Lines(run.out), expected) << run.out;
  }
  const Outcome b = Inspect(tree_ / "src/b.c");
  ASSERT_EQ(Lines(b.out).size(), 2u) << b.out;
  EXPECT_TRUE(Lines(b.out)[0].ends_with(" src/b.c")) << b.out;
}

TEST_F(InspectTest, ShowsOneEntryInFull) {
  Again();
  const std::string key = KeyOfRun();
  const std::string records = ReadFile(scratch_ / "run1.json");
  ASSERT_NE(records, "");
  const Outcome run = Inspect(key);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("key " + key + "\nstored " + EntryPath(key) + ", ")) << run.out;
  EXPECT_NE(run.out.find("\nstarted 20"), std::string::npos) << run.out;
  // What was recorded of each input, the header with the hash of its bytes.
  EXPECT_NE(run.out.find(tree_ / "second/h.h" + ": read, 15 bytes, hash " +
                         Hex(ContentHash("typedef int T;\n")) + ", mtime "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(tree_ / "first/h.h" + ": missing\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(tree_ / "first" + ": found, a directory\n"), std::string::npos) << run.out;
  // The records as stored, byte for byte, after the inputs.
  EXPECT_TRUE(run.out.ends_with("\nrecords 1\n" + records)) << run.out;
}

TEST_F(InspectTest, TellsADamagedOrAbsentEntryApart) {
  Again();
  const std::string key = KeyOfRun();
  const std::string path = EntryPath(key);
  const std::string bytes = ReadFile(path);
  for (const std::string& damaged :
       {bytes.substr(0, bytes.size() / 2), std::string(), std::string(bytes.size(), 'x')}) {
    SCOPED_TRACE(damaged.size());
    WriteFile(path, damaged);
    const Outcome listed = Inspect();
    EXPECT_EQ(listed.status, 0) << listed.err;
    char line[128];
    std::snprintf(line, sizeof(line), "%s %9zu damaged", key.c_str(), damaged.size());
    EXPECT_EQ(Lines(listed.out)[0], line) << listed.out;
    EXPECT_EQ(Count(listed.out, "damaged"), 1) << listed.out;

    const Outcome shown = Inspect(key);
    EXPECT_EQ(shown.status, 1);
    EXPECT_EQ(shown.out, "");
    EXPECT_EQ(shown.err, "analyze_tool: entry " + path + ": damaged\n");
    EXPECT_EQ(Explain().out, "key " + key + "\nentry damaged\n");
    // Looked at, never removed or rewritten: that is for a run to do.
    EXPECT_EQ(ReadFile(path), damaged);
  }
  const std::string absent(32, '0');
  const Outcome shown = Inspect(absent);
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.err, "analyze_tool: open " + EntryPath(absent) + ": no such file or directory\n");
}

TEST(ExplainTest, SaysWhyARunWouldHitOrMissAsTheRunThenDoes) {
  struct Case {
    const char* change;
    std::function<void(Inspector&)> apply;
    const char* input;  // the input named, in the tree; null: `verdict` alone
    const char* verdict;
  };
  const Case kCases[] = {
      {"nothing", [](Inspector&) {}, nullptr, "hit"},
      {"the header written again with the same bytes",
       [](Inspector& t) { t.tree_.Write("second/h.h", "typedef int T;\n"); }, nullptr, "hit"},
      {"the header's bytes, the same length",
       [](Inspector& t) { t.tree_.Write("second/h.h", "typedef int U;\n"); }, "second/h.h",
       "bytes changed"},
      {"the header's length",
       [](Inspector& t) { t.tree_.Write("second/h.h", "typedef long T;\n"); }, "second/h.h",
       "size changed"},
      {"the header removed",
       [](Inspector& t) { ASSERT_EQ(::unlink((t.tree_ / "second/h.h").c_str()), 0); }, "second/h.h",
       "missing now"},
      {"a header made where the include path looked first",
       [](Inspector& t) { t.tree_.Write("first/h.h", "typedef short T;\n"); }, "first/h.h",
       "exists now"},
      {"the filter, which is in the key", [](Inspector& t) { t.filter_ = "b_fn,"; }, nullptr,
       "no entry"},
      {"the file's bytes, which are in the key",
       [](Inspector& t) { t.tree_.Write("src/a.c", "#include \"h.h\"\nT a_fn(T y);\n"); }, nullptr,
       "no entry"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.change);
    Inspector t;
    t.Again();
    const std::string key = t.KeyOfRun();
    c.apply(t);
    const std::string stats = t.Stats();
    const Outcome explained = t.Explain();
    EXPECT_EQ(explained.status, 0) << explained.err;
    EXPECT_EQ(explained.err, "");
    const std::vector<std::string> lines = Lines(explained.out);
    ASSERT_EQ(lines.size(), 2u) << explained.out;
    // Only a change of what the key is made of makes another key.
    EXPECT_EQ(lines[0] == "key " + key, std::string(c.verdict) != "no entry") << lines[0];
    EXPECT_EQ(lines[1],
              c.input == nullptr ? std::string(c.verdict) : t.tree_ / c.input + ": " + c.verdict);
    // Nothing counted: a lookup's counts are the run's.
    EXPECT_EQ(t.Stats(), stats);
    // And the run does as it was told.
    t.Again();
    const bool hit = std::string(c.verdict) == "hit";
    EXPECT_EQ(Count(t.Stats(), "hits"), hit ? 1 : 0);
    EXPECT_EQ(Count(t.Stats(), "misses"), hit ? 1 : 2);
  }
}

TEST(ExplainTest, ReadsTheRunsFileAsTheRunWould) {
  Inspector t;
  t.Again();
  ASSERT_EQ(::unlink((t.tree_ / "src/a.c").c_str()), 0);
  const Outcome run = t.Explain();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "analyze_tool: open " + (t.tree_ / "src/a.c") + ": no such file or directory\n");
  const Outcome bad = t.Tool({"--cache-explain", t.tree_ / "src/a.c"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "analyze_tool: missing -json_path=<json> (see analyze_tool -h)\n");
}

TEST(InspectOffTest, SaysSoWhenThereIsNoCache) {
  Inspector t;
  const std::string json = t.scratch_ / "off.json";
  std::vector<std::string> explain = t.RunArgs(json);
  explain.insert(explain.begin(), {ANALYZE_TOOL_FRONT, "--cache-explain"});
  struct Case {
    const char* cache;
    std::string said;
  };
  const Case kCases[] = {{"off", "cache: off\n"},
                         {"", "no cache directory: " + t.cache_dir() + "\n"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.said);
    const std::vector<std::string> env = t.Env(*c.cache != '\0' ? c.cache : t.cache_dir());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{ANALYZE_TOOL_FRONT, "--cache-inspect"},
          std::vector<std::string>{ANALYZE_TOOL_FRONT, "--cache-inspect=" + (t.tree_ / "src/a.c")},
          std::vector<std::string>{ANALYZE_TOOL_FRONT, "--cache-inspect=" + std::string(32, 'a')},
          explain}) {
      SCOPED_TRACE(args[1]);
      const Outcome run = Exec(args, env, t.scratch_.path());
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, c.said);
    }
  }
  EXPECT_FALSE(Exists(t.cache_dir()));
  EXPECT_FALSE(Exists(json));
}

}  // namespace
}  // namespace analyzer
