// The analyzer's cache: an entry's format, the settings, the check of inputs; then analyze_tool
// itself, run over small trees with a cache directory of its own.

#include "cache/cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cache_fixture.h"
#include "common/dir.h"
#include "common/error.h"
#include "test_util.h"

namespace analyzer {
namespace {

using quorlin::testing::Exists;
using quorlin::testing::MakeDirs;
using quorlin::testing::Outcome;
using quorlin::testing::ReadFile;
using quorlin::testing::ScopedEnv;
using quorlin::testing::TempDir;
using quorlin::testing::WriteFile;

TEST(ParseSizeTest, ReadsBytesAndBinaryUnits) {
  struct Case {
    const char* text;
    std::optional<uint64_t> bytes;
  };
  const Case kCases[] = {
      {"4096", 4096},
      {"64K", 64 << 10},
      {"64k", 64 << 10},
      {"512M", uint64_t{512} << 20},
      {"512MiB", uint64_t{512} << 20},
      {"2G", uint64_t{2} << 30},
      {"2GB", uint64_t{2} << 30},
      {"1T", uint64_t{1} << 40},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"M", std::nullopt},
      {"-5M", std::nullopt},
      {"5X", std::nullopt},
      {"5Mb", std::nullopt},
      {"5 M", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"17179869184G", std::nullopt},  // 2^64 bytes
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseSize(c.text), c.bytes);
  }
}

TEST(CacheSettingsTest, TakesTheDirectoryFromTheEnvironment) {
  struct Case {
    const char* cache;
    const char* xdg;
    const char* home;
    bool enabled;
    const char* dir;
  };
  const Case kCases[] = {
      {"/c/mine", "/x", "/h", true, "/c/mine"},
      {"/c/mine/", nullptr, "/h", true, "/c/mine"},
      {"off", "/x", "/h", false, ""},
      {"OFF", "/x", "/h", false, ""},
      {"0", "/x", "/h", false, ""},
      {"False", "/x", "/h", false, ""},
      {"no", "/x", "/h", false, ""},
      {nullptr, "/x", "/h", true, "/x/quorlin"},
      {"", "/x", "/h", true, "/x/quorlin"},
      {nullptr, "relative", "/h", true, "/h/.cache/quorlin"},  // not an absolute path: ignored
      {nullptr, nullptr, "/h", true, "/h/.cache/quorlin"},
      {nullptr, nullptr, nullptr, false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.cache ? c.cache : "-") + " " + (c.xdg ? c.xdg : "-") + " " +
                 (c.home ? c.home : "-"));
    ScopedEnv env;
    env.Set("ANALYZE_TOOL_CACHE", c.cache);
    env.Set("XDG_CACHE_HOME", c.xdg);
    env.Set("HOME", c.home);
    env.Set("ANALYZE_TOOL_CACHE_SIZE", nullptr);
    auto [settings, error] = CacheSettingsFromEnvironment();
    ASSERT_TRUE(error.ok()) << error.text;
    EXPECT_EQ(settings.enabled, c.enabled);
    if (c.enabled) {
      EXPECT_EQ(settings.dir, c.dir);
    }
    EXPECT_EQ(settings.max_bytes, kDefaultCacheBytes);
  }
}

TEST(CacheSettingsTest, RefusesADirectoryThatIsNotAbsolute) {
  ScopedEnv env;
  for (const char* relative : {"cache", "./cache", "none", "~/cache"}) {
    SCOPED_TRACE(relative);
    env.Set("ANALYZE_TOOL_CACHE", relative);
    auto [settings, error] = CacheSettingsFromEnvironment();
    EXPECT_EQ(error.text,
              std::string("ANALYZE_TOOL_CACHE: not an absolute directory: ") + relative);
    EXPECT_FALSE(settings.enabled);
  }
}

TEST(CacheSettingsTest, ReadsTheLimitAndRefusesANonsenseOne) {
  ScopedEnv env;
  env.Set("ANALYZE_TOOL_CACHE", "/c");
  env.Set("ANALYZE_TOOL_CACHE_SIZE", "300M");
  EXPECT_EQ(CacheSettingsFromEnvironment().value.max_bytes, uint64_t{300} << 20);
  env.Set("ANALYZE_TOOL_CACHE_SIZE", "lots");
  EXPECT_EQ(CacheSettingsFromEnvironment().error.text, "ANALYZE_TOOL_CACHE_SIZE: not a size: lots");
}

CacheEntry SampleEntry() {
  CacheEntry entry;
  entry.started_ns = 1'700'000'000'123'456'789;
  InputFile read;
  read.kind = InputFile::Kind::kRead;
  read.path = "/tree/include/linux/a file with spaces\nand a newline.h";
  read.size = 123;
  read.mtime_ns = 1'600'000'000'000'000'001;
  read.ctime_ns = 1'600'000'000'000'000'002;
  read.inode = 77;
  read.device = 2049;
  read.has_hash = true;
  read.hash = 0xfedcba9876543210;
  InputFile opened = read;
  opened.path = "/tree/opened.h";
  opened.has_hash = false;
  opened.hash = 0;
  InputFile exists;
  exists.kind = InputFile::Kind::kExists;
  exists.path = "/tree/include";
  exists.type = FileType::kDirectory;
  InputFile fifo = exists;
  fifo.path = "/tree/include/generated/autoconf.h";
  fifo.type = FileType::kOther;
  InputFile listed = read;
  listed.kind = InputFile::Kind::kListed;
  listed.path = "/tree/include/asm-generic";
  listed.type = FileType::kDirectory;
  listed.hash = 0x0123456789abcdef;
  InputFile missing;
  missing.kind = InputFile::Kind::kMissing;
  missing.path = "/tree/arch/x86/include/generated";
  InputFile directory = read;
  directory.kind = InputFile::Kind::kDirectory;
  directory.path = "/tree/include/linux";
  directory.type = FileType::kDirectory;
  directory.has_hash = false;
  directory.hash = 0;
  InputFile grouped = missing;
  grouped.path = "/tree/include/linux/generated";
  entry.inputs = {read, opened, exists, fifo, listed, missing, directory, grouped};
  entry.records = "{\"kind\":\"function\",\"name\":\"f\"}\n{\"kind\":\"variable\"}\n";
  return entry;
}

bool SameInputs(const std::vector<InputFile>& a, const std::vector<InputFile>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].path != b[i].path || a[i].type != b[i].type ||
        a[i].has_hash != b[i].has_hash || a[i].hash != b[i].hash) {
      return false;
    }
    if (a[i].kind == InputFile::Kind::kRead || a[i].kind == InputFile::Kind::kListed ||
        a[i].kind == InputFile::Kind::kDirectory) {
      if (a[i].size != b[i].size || a[i].mtime_ns != b[i].mtime_ns ||
          a[i].ctime_ns != b[i].ctime_ns || a[i].inode != b[i].inode ||
          a[i].device != b[i].device) {
        return false;
      }
    }
  }
  return true;
}

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

TEST(CacheEntryTest, ReadsBackWhatWasWritten) {
  const CacheEntry entry = SampleEntry();
  const std::optional<CacheEntry> back = DecodeEntry(kKey, EncodeEntry(kKey, entry));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->started_ns, entry.started_ns);
  EXPECT_TRUE(SameInputs(back->inputs, entry.inputs));
  EXPECT_EQ(back->records, entry.records);
}

TEST(CacheEntryTest, IsNoEntryWhenCutShortDamagedOrOfAnotherKey) {
  const CacheEntry entry = SampleEntry();
  const std::string bytes = EncodeEntry(kKey, entry);
  for (size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(DecodeEntry(kKey, bytes.substr(0, length)).has_value()) << length;
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string damaged = bytes;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
    // Every byte counts: the length, the checksum, or the packed text that the checksum covers.
    EXPECT_FALSE(DecodeEntry(kKey, damaged).has_value()) << at;
  }
  EXPECT_FALSE(DecodeEntry("ffffffffffffffffffffffffffffffff", bytes).has_value());
  EXPECT_FALSE(DecodeEntry(kKey, bytes + "x").has_value());
}

InputFile Missing(const std::string& path) {
  InputFile file;
  file.path = path;
  return file;
}

// Links planted in a cache directory that someone else can write are never written through:
// not at the counts' name, not at a temporary name that a writer could once be known to use.
TEST(CacheStoreTest, WritesThroughNoLinkPlantedInTheCache) {
  TempDir dir;
  const std::string victim = dir / "victim";
  WriteFile(victim, "precious\n");
  CacheSettings settings;
  settings.enabled = true;
  settings.dir = dir / "cache";
  const std::string subdir = settings.dir + "/" + std::string(1, kKey[0]);
  MakeDirs(subdir);
  const std::string planted[] = {
      subdir + "/stats", subdir + "/.tmp." + std::string(kKey) + "." + std::to_string(::getpid())};
  for (const std::string& link : planted) ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  Cache cache(settings);
  const CacheEntry entry = SampleEntry();
  EXPECT_TRUE(cache.Store(kKey, entry).ok());
  EXPECT_EQ(ReadFile(victim), "precious\n");
  struct stat st;
  ASSERT_EQ(::lstat((subdir + "/" + kKey).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(FoldMissingPathsTest, ChecksTheHighestMissingDirectoryOnce) {
  TempDir dir;
  MakeDirs(dir / "include/linux");
  std::vector<InputFile> inputs = {
      Missing(dir / "include/linux/a.h"),             // its directory is there: kept
      Missing(dir / "gen/asm/b.h"),                   // gen/ is not: folded into it
      Missing(dir / "gen/uapi/c.h"),                  // the same, once
      Missing(dir / "include/generated/autoconf.h"),  // include/ is there, generated/ not
  };
  InputFile read;
  read.kind = InputFile::Kind::kRead;
  read.path = dir / "include/linux/types.h";
  inputs.push_back(read);
  FoldMissingPaths(inputs);
  std::vector<std::string> paths;
  for (const InputFile& file : inputs) paths.push_back(file.path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{dir / "include/linux/a.h", dir / "gen",
                                      dir / "include/generated", dir / "include/linux/types.h"}));
}

// The inputs of a small log, as a run notes them.
CacheEntry Logged(const TempDir& dir, int64_t started_ns) {
  InputLog log;
  {
    const ScopedInputLog active(&log);
    EXPECT_TRUE(ReadInput(dir / "a.h").error.ok());
    struct stat st;
    EXPECT_FALSE(StatInput(dir / "missing.h", st));
    EXPECT_TRUE(StatInput(dir / "sub", st));
    EXPECT_TRUE(ListInput(dir / "listed").error.ok());
  }
  return {started_ns, log.files(), ""};
}

int64_t NowNs() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

void SetTimes(const std::string& path, int64_t ns) {
  const struct timespec times[2] = {{ns / 1000000000, ns % 1000000000},
                                    {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A change made to a tree after a run, and whether the run's inputs still count as unchanged.
struct InputChange {
  const char* change;
  std::function<void(const TempDir&)> apply;
  bool unchanged;
};

TEST(InputsUnchangedTest, NoticesEveryChangeButATouch) {
  const InputChange kCases[] = {
      {"nothing", [](const TempDir&) {}, true},
      {"a touch", [](const TempDir& d) { SetTimes(d / "a.h", NowNs()); }, true},
      {"other bytes of the same size", [](const TempDir& d) { WriteFile(d / "a.h", "int b;\n"); },
       false},
      {"other bytes, the times put back",
       [](const TempDir& d) {
         struct stat st;
         ::stat((d / "a.h").c_str(), &st);
         WriteFile(d / "a.h", "int b;\n");
         SetTimes(d / "a.h", Nanoseconds(st.st_mtim));  // ctime still moves
       },
       false},
      {"a read file removed", [](const TempDir& d) { ::unlink((d / "a.h").c_str()); }, false},
      {"a missing file made", [](const TempDir& d) { WriteFile(d / "missing.h", ""); }, false},
      {"a directory replaced by a file",
       [](const TempDir& d) {
         ::rmdir((d / "sub").c_str());
         WriteFile(d / "sub", "");
       },
       false},
      {"an entry added to a listed directory",
       [](const TempDir& d) { WriteFile(d / "listed/new.h", ""); }, false},
  };
  for (const InputChange& c : kCases) {
    SCOPED_TRACE(c.change);
    TempDir dir;
    dir.Write("a.h", "int a;\n");
    MakeDirs(dir / "sub");
    MakeDirs(dir / "listed");
    // Inputs settled long before the run, as in a tree checked out yesterday.
    const int64_t old = NowNs() - int64_t{86400} * 1000000000;
    for (const char* name : {"a.h", "listed"}) SetTimes(dir / name, old);
    const CacheEntry entry = Logged(dir, NowNs());
    c.apply(dir);
    EXPECT_EQ(InputsUnchanged(entry), c.unchanged);
  }
}

InputFile LookedAt(const std::string& path, bool is_dir) {
  InputFile file;
  file.kind = InputFile::Kind::kExists;
  file.path = path;
  file.type = is_dir ? FileType::kDirectory : FileType::kRegular;
  return file;
}

// The inputs of a run over `dir` that looked for names in include/ and found some of them.
std::vector<InputFile> LookedForInInclude(const TempDir& dir) {
  return {Missing(dir / "include/a.h"),        LookedAt(dir / "include/sub", true),
          Missing(dir / "include/dangling.h"), LookedAt(dir / "include/link", true),
          Missing(dir / "elsewhere/b.h"),      Missing("relative/c.h")};
}

void MakeIncludeTree(const TempDir& dir) {
  MakeDirs(dir / "include/sub");
  MakeDirs(dir / "elsewhere");
  ASSERT_EQ(::symlink("nowhere.h", (dir / "include/dangling.h").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (dir / "include/link").c_str()), 0);
}

std::vector<std::string> Described(const std::vector<InputFile>& inputs) {
  std::vector<std::string> described;
  for (const InputFile& file : inputs) {
    described.push_back(std::string(1, static_cast<char>(file.kind)) + " " + file.path);
  }
  return described;
}

TEST(GroupUnderDirectoriesTest, GroupsNamesOfASettledDirectoryButNoSymbolicLinks) {
  TempDir dir;
  MakeIncludeTree(dir);
  std::vector<InputFile> inputs = LookedForInInclude(dir);
  // A run that began two seconds from now finds every directory here settled.
  GroupUnderDirectories(inputs, NowNs() + int64_t{2'000'000'000});
  EXPECT_EQ(Described(inputs),
            (std::vector<std::string>{
                "m " + (dir / "include/dangling.h"),  // its target may appear
                "e " + (dir / "include/link"),        // may point elsewhere
                "m relative/c.h",                     // relative: left as it is
                "d " + (dir / "elsewhere"),
                "m " + (dir / "elsewhere/b.h"),
                "d " + (dir / "include"),
                "m " + (dir / "include/a.h"),
                "e " + (dir / "include/sub"),
            }));
  struct stat st;
  ASSERT_EQ(::stat((dir / "include").c_str(), &st), 0);
  EXPECT_EQ(inputs[5].inode, st.st_ino);
  EXPECT_EQ(inputs[5].ctime_ns, Nanoseconds(st.st_ctim));
}

TEST(GroupUnderDirectoriesTest, LeavesADirectoryChangedAroundTheRunUngrouped) {
  TempDir dir;
  MakeIncludeTree(dir);
  std::vector<InputFile> inputs = LookedForInInclude(dir);
  const std::vector<std::string> before = Described(inputs);
  GroupUnderDirectories(inputs, NowNs());  // the directories were made just now
  EXPECT_EQ(Described(inputs), before);
}

TEST(GroupUnderDirectoriesTest, AGroupedEntryStillSeesEveryChangeOfItsNames) {
  const InputChange kCases[] = {
      {"nothing", [](const TempDir&) {}, true},
      {"another name added beside them",
       [](const TempDir& d) { WriteFile(d / "include/other.h", ""); }, true},
      {"a missing name made", [](const TempDir& d) { WriteFile(d / "include/a.h", ""); }, false},
      {"a found directory removed",
       [](const TempDir& d) { ASSERT_EQ(::rmdir((d / "include/sub").c_str()), 0); }, false},
      {"the target of a dangling link made",
       [](const TempDir& d) { WriteFile(d / "include/nowhere.h", ""); }, false},
      {"a missing name made elsewhere",
       [](const TempDir& d) { WriteFile(d / "elsewhere/b.h", ""); }, false},
  };
  for (const InputChange& c : kCases) {
    SCOPED_TRACE(c.change);
    TempDir dir;
    MakeIncludeTree(dir);
    CacheEntry entry;
    entry.started_ns = NowNs() + int64_t{2'000'000'000};
    entry.inputs = LookedForInInclude(dir);
    GroupUnderDirectories(entry.inputs, entry.started_ns);
    ASSERT_EQ(entry.inputs[3].kind, InputFile::Kind::kDirectory);
    c.apply(dir);
    EXPECT_EQ(InputsUnchanged(entry), c.unchanged);
  }
}

TEST(InputsUnchangedTest, ComparesTheBytesOfAFileChangedAroundTheRun) {
  TempDir dir;
  dir.Write("a.h", "int a;\n");
  MakeDirs(dir / "sub");
  MakeDirs(dir / "listed");
  const CacheEntry entry = Logged(dir, NowNs());
  // Rewritten within the same clock tick: size and times may all read the same. Only the bytes
  // tell, and a file this fresh has its bytes compared.
  struct stat st;
  ASSERT_EQ(::stat((dir / "a.h").c_str(), &st), 0);
  dir.Write("a.h", "int b;\n");
  SetTimes(dir / "a.h", Nanoseconds(st.st_mtim));
  EXPECT_FALSE(InputsUnchanged(entry));
}

TEST(InputsUnchangedTest, TakesTheBytesJustReadForTheirFile) {
  TempDir dir;
  dir.Write("a.h", "int a;\n");
  MakeDirs(dir / "sub");
  MakeDirs(dir / "listed");
  const CacheEntry entry = Logged(dir, NowNs());  // a.h this fresh has its bytes compared
  // Gone since the caller read it: the bytes the caller holds stand for it, and are compared.
  ASSERT_EQ(::unlink((dir / "a.h").c_str()), 0);
  EXPECT_FALSE(InputsUnchanged(entry));
  const std::string a = dir / "a.h";
  const std::string b = dir / "b.h";
  EXPECT_TRUE(InputsUnchanged(entry, JustReadOf(a, "int a;\n")));
  EXPECT_FALSE(InputsUnchanged(entry, JustReadOf(a, "int b;\n")));
  EXPECT_FALSE(InputsUnchanged(entry, JustReadOf(a, "int a;\n\n")));
  // Bytes of another file say nothing of a.h, which is checked as always.
  EXPECT_FALSE(InputsUnchanged(entry, JustReadOf(b, "int a;\n")));
}

// ---- analyze_tool itself, end to end ----

// The kernel-mode run of the example tree's lib/widget.c, the tree named as `tree`.
std::vector<std::string> WidgetRun(const std::string& tree, const std::string& json) {
  return {ANALYZE_TOOL_FRONT,    "-json_path=" + json,   "-filter_funs=widget_add,",
          "-source_dir=" + tree, tree + "/lib/widget.c", "--"};
}

class CachedRunTest : public ::testing::Test, public CacheFixture {};

TEST_F(CachedRunTest, AnswersASecondRunWithTheSameBytes) {
  const std::string first = Again();
  ASSERT_NE(first.find("\"name\":\"a_fn\""), std::string::npos) << first;
  EXPECT_EQ(Count(Stats(), "misses"), 1);
  EXPECT_EQ(Entries().size(), 1u);

  const std::string second = Again();
  EXPECT_EQ(second, first);
  const std::string stats = Stats();
  EXPECT_EQ(Count(stats, "hits"), 1) << stats;
  EXPECT_EQ(Count(stats, "misses"), 1) << stats;
  EXPECT_EQ(Count(stats, "entries"), 1) << stats;
  EXPECT_EQ(second, Fresh());
}

// A hit writes what a parse writes, type records included, and through the same check of the
// output: appended to an output that holds them, a hit adds its records only. Type records off
// is another run, answered by an entry of its own.
TEST_F(CachedRunTest, AHitWritesTheTypeRecordsAParseWrites) {
  const std::string first = Again();
  const std::string typedef_t = "{\"kind\":\"typedef\",\"name\":\"T\",";
  ASSERT_TRUE(first.starts_with(typedef_t)) << first;
  EXPECT_EQ(Again(), first);
  EXPECT_EQ(first, Fresh());

  const std::string json = scratch_ / "shared.json";
  ASSERT_EQ(Analyze(json).status, 0);
  ASSERT_EQ(Analyze(json).status, 0);
  EXPECT_EQ(ReadFile(json), first + first.substr(first.find('\n') + 1));
  EXPECT_EQ(Count(Stats(), "hits"), 3);

  extra_env_ = {"ANALYZE_TOOL_TYPES=off"};
  const std::string off = Again();
  EXPECT_EQ(off,
            first.substr(first.find('\n') + 1, first.find(",\"type_ids\"") - first.find('\n') - 1) +
                "}\n");
  EXPECT_EQ(Count(Stats(), "misses"), 2);
  EXPECT_EQ(Again(), off);
  EXPECT_EQ(Count(Stats(), "hits"), 4);
}

// A directory named like the header, earlier in the include path, is passed over by clang:
// what stands there is a directory, and a second run finds it so and is answered.
TEST_F(CachedRunTest, ADirectoryWhereAHeaderIsLookedForIsADirectoryOfTheEntry) {
  MakeDirs(tree_ / "first/h.h");
  const std::string first = Again();
  ASSERT_NE(first.find("\"name\":\"a_fn\""), std::string::npos) << first;
  EXPECT_EQ(Again(), first);
  EXPECT_EQ(Count(Stats(), "hits"), 1) << Stats();
  // The directory turned into the header: another header is found, and the run parses.
  ASSERT_EQ(::rmdir((tree_ / "first/h.h").c_str()), 0);
  tree_.Write("first/h.h", "typedef long T;\n");
  const std::string changed = Again();
  EXPECT_EQ(Count(Stats(), "misses"), 2) << Stats();
  EXPECT_EQ(changed, Fresh());
}

// The parser is known by its build: the same build copied elsewhere (another machine's
// installation, here another directory) answers from the entries the first one stored, and a
// copy that is another build does not.
TEST_F(CachedRunTest, TheSameBuildInstalledElsewhereAnswersFromTheEntries) {
  const std::string first = Again();
  ASSERT_EQ(Entries().size(), 1u);
  const std::filesystem::path built(ANALYZE_TOOL_FRONT);
  const std::string copy = scratch_ / "elsewhere";
  MakeDirs(copy);
  for (const char* program : {"analyze_tool", "analyze_tool-parse"}) {
    std::filesystem::copy_file(built.parent_path() / program, copy + "/" + program);
  }
  std::vector<std::string> args = RunArgs(scratch_ / "copy.json");
  args.insert(args.begin(), copy + "/analyze_tool");
  const Outcome run = Exec(args, Env(cache_dir()), scratch_.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(scratch_ / "copy.json"), first);
  EXPECT_EQ(Count(Stats(), "hits"), 1);

  // One byte of the parser's build id changed: another build, which parses.
  std::string parser = ReadFile(copy + "/analyze_tool-parse");
  const std::string id = ProgramIdentity(built.parent_path() / "analyze_tool-parse");
  ASSERT_TRUE(id.starts_with("build ")) << id;
  // The note's head: a name of 4 bytes, 20 of description, type 3 (NT_GNU_BUILD_ID), "GNU".
  const size_t note = parser.find(std::string("\4\0\0\0\x14\0\0\0\3\0\0\0GNU\0", 16));
  ASSERT_NE(note, std::string::npos);
  parser[note + 16] = static_cast<char>(parser[note + 16] ^ 1);
  WriteFile(copy + "/analyze_tool-parse", parser);
  ASSERT_NE(ProgramIdentity(copy + "/analyze_tool-parse"), id);
  args[1] = "-json_path=" + (scratch_ / "rebuilt.json");
  const Outcome rebuilt = Exec(args, Env(cache_dir()), scratch_.path());
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_EQ(Count(Stats(), "hits"), 1);
  EXPECT_EQ(Count(Stats(), "misses"), 2);
}

// clang's driver takes include directories from the environment, under -nostdlibinc too: runs
// that differ in them are different runs, whatever the cache holds.
TEST_F(CachedRunTest, IncludePathsOfTheEnvironmentAreOfTheRun) {
  // h.h is found only where the environment says.
  ASSERT_EQ(::unlink((tree_ / "second/h.h").c_str()), 0);
  tree_.Write("env_a/h.h", "typedef int T;\n");
  tree_.Write("env_b/h.h", "#define T long\n");
  struct Case {
    const char* variable;
    const char* dir;
    const char* type;  // a_fn's return type, as the header there makes it
  };
  const Case kCases[] = {{"CPATH", "env_a", "\"T\""},
                         {"CPATH", "env_b", "\"long\""},
                         {"C_INCLUDE_PATH", "env_a", "\"T\""},
                         {"C_INCLUDE_PATH", "env_b", "\"long\""},
                         {"CPATH", "env_a", "\"T\""}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.dir);
    extra_env_ = {std::string(c.variable) + "=" + (tree_ / c.dir)};
    const std::string answered = Again();
    EXPECT_EQ(answered, Fresh());
    EXPECT_NE(answered.find(std::string("\"return_type\":") + c.type), std::string::npos)
        << answered;
  }
  // The last case is the first again, answered from its entry.
  EXPECT_EQ(Count(Stats(), "hits"), 1);
}

// A cache that cannot be used costs a run its answer from the cache, never the run.
TEST_F(CachedRunTest, ASettingThatCannotBeUsedIsOneWarningAndTheRunParses) {
  struct Case {
    std::string cache;  // ANALYZE_TOOL_CACHE
    const char* setting;
    const char* warning;
  };
  const Case kCases[] = {
      {cache_dir(), "ANALYZE_TOOL_CACHE_SIZE=lots", "ANALYZE_TOOL_CACHE_SIZE: not a size: lots"},
      // From the scratch directory, where it would be cache_dir().
      {"cache", "ANALYZE_TOOL_DEBUG=0", "ANALYZE_TOOL_CACHE: not an absolute directory: cache"},
  };
  const std::string fresh = Fresh();
  for (const Case& c : kCases) {
    extra_env_ = {c.setting};
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(std::string(c.setting) + ", run " + std::to_string(run));
      const std::string json = scratch_ / ("bad" + std::to_string(runs_++) + ".json");
      std::vector<std::string> args = RunArgs(json);
      args.insert(args.begin(), ANALYZE_TOOL_FRONT);
      const Outcome outcome = Exec(args, Env(c.cache), scratch_.path(), scratch_.path());
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_EQ(outcome.err, "analyze_tool: warning: " + std::string(c.warning) +
                                 "; the cache is off for this run\n");
      EXPECT_EQ(ReadFile(json), fresh);
    }
  }
  EXPECT_FALSE(Exists(cache_dir()));
}

TEST_F(CachedRunTest, OffInAnyCaseIsOff) {
  for (const char* off : {"off", "OFF", "Off", "0", "false", "No"}) {
    SCOPED_TRACE(off);
    std::vector<std::string> args = RunArgs(scratch_ / (std::string(off) + ".json"));
    args.insert(args.begin(), ANALYZE_TOOL_FRONT);
    const Outcome outcome = Exec(args, Env(off), scratch_.path(), scratch_.path());
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(ReadFile(scratch_ / (std::string(off) + ".json")), "");
    // Not a cache directory of that name beside the run.
    EXPECT_FALSE(Exists(scratch_ / off));
  }
}

// Whatever stands at an entry's name is not trusted to be an entry: a run neither blocks on it,
// nor follows it, nor reads it without a bound, and parses.
TEST_F(CachedRunTest, WhatIsNotAnEntryFileIsAMiss) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> plant;
    bool replaced;  // whether the next store can put an entry there
  };
  const Case kCases[] = {
      {"a named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       true},
      {"a link to /dev/zero",
       [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }, true},
      {"a file larger than any entry",
       [](const std::string& path) {
         const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, off_t{1} << 34), 0);  // sparse: 16 GiB of nothing
         ::close(fd);
       },
       true},
      {"a directory", [](const std::string& path) { MakeDirs(path); }, false},
  };
  const std::string fresh = Fresh();
  ASSERT_EQ(Again(), fresh);
  ASSERT_EQ(Entries().size(), 1u);
  const std::string entry = Entries().front();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    std::filesystem::remove_all(entry, ec);
    c.plant(entry);
    Outcome outcome;
    EXPECT_EQ(Again(&outcome), fresh);
    struct stat st;
    ASSERT_EQ(::lstat(entry.c_str(), &st), 0);
    EXPECT_EQ(S_ISREG(st.st_mode), c.replaced);
    if (c.replaced) {
      EXPECT_LT(st.st_size, 1 << 20);
      const long hits = Count(Stats(), "hits");
      EXPECT_EQ(Again(), fresh);
      EXPECT_EQ(Count(Stats(), "hits"), hits + 1);
    }
  }
}

TEST_F(CachedRunTest, ClearPassesOverWhatItCannotRemoveAndRemovesTheRest) {
  ASSERT_EQ(Again(), Fresh());
  ASSERT_EQ(Entries().size(), 1u);
  const std::string entry = Entries().front();
  // Directories at the names of entries, in the first subdirectory, which is cleared first.
  const std::string blocker = cache_dir() + "/0/" + std::string(32, '0');
  MakeDirs(blocker);
  MakeDirs(cache_dir() + "/0/" + std::string(31, '0') + "1");
  const Outcome cleared =
      Exec({ANALYZE_TOOL_FRONT, "--cache-clear"}, Env(cache_dir()), scratch_.path());
  EXPECT_EQ(cleared.status, 1);
  EXPECT_EQ(cleared.err, "analyze_tool: remove " + blocker + ": is a directory\n");
  EXPECT_FALSE(Exists(entry));
  EXPECT_EQ(Count(Stats(), "entries"), 0);
}

// A name that leads to a file read under another name (a link to it) is checked as that file:
// when the name becomes a file of its own, the run is parsed again.
TEST_F(CachedRunTest, ASecondNameOfAFileReadIsCheckedAsThatFile) {
  struct Case {
    const char* what;
    int (*link)(const char* target, const char* name);
  };
  const Case kCases[] = {{"a symbolic link", ::symlink}, {"a hard link", ::link}};
  tree_.Write("src/a.c", "#include \"h.h\"\n#include \"alias.h\"\nT a_fn(T x);\n");
  tree_.Write("second/h.h", "#ifndef H_H\n#define H_H\ntypedef int T;\n#endif\n");
  const std::string alias = tree_ / "second/alias.h";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ::unlink(alias.c_str());
    ASSERT_EQ(c.link((tree_ / "second/h.h").c_str(), alias.c_str()), 0);
    const std::string linked = Again();
    ASSERT_EQ(linked, Fresh());
    ASSERT_EQ(::unlink(alias.c_str()), 0);
    tree_.Write("second/alias.h", "#define T long\n");
    const std::string own = Again();
    EXPECT_EQ(own, Fresh());
    EXPECT_NE(own.find("\"return_type\":\"long\""), std::string::npos) << own;
  }
}

// A choice made on a file's type (a compile_commands.json is used when it is a regular file)
// rests on that type: a named pipe there is not the file that replaces it.
TEST_F(CachedRunTest, AFileTypeDecidedOnIsOfTheEntry) {
  tree_.Write("src/a.c",
              "#include \"h.h\"\n#ifdef EXTRA\nlong a_fn(long x);\n#else\nT a_fn(T x);\n#endif\n");
  const std::string db = tree_ / "compile_commands.json";
  ASSERT_EQ(::mkfifo(db.c_str(), 0600), 0);
  const std::string own_flags = Again();  // neither held up by the pipe nor reading it
  EXPECT_EQ(own_flags, Fresh());
  ASSERT_EQ(::unlink(db.c_str()), 0);
  tree_.Write("compile_commands.json", "[{\"directory\": \"" + tree_.path() +
                                           "\", \"file\": \"src/a.c\", \"arguments\": "
                                           "[\"cc\", \"-DEXTRA\", \"-c\", \"src/a.c\"]}]\n");
  const std::string db_flags = Again();
  EXPECT_EQ(db_flags, Fresh());
  EXPECT_NE(db_flags.find("\"return_type\":\"long\""), std::string::npos) << db_flags;
}

// A file touched since its entry was stored, and found the same by its bytes, has its entry
// stored again with its identity of now: the next hit trusts that instead of hashing again.
TEST_F(CachedRunTest, AHitOnATouchedFileRenewsItsEntry) {
  const std::string first = Again();
  const std::string header = tree_ / "second/h.h";
  SetTimes(header, NowNs() - int64_t{600} * 1000000000);
  // The touch itself must be more than a second old for its identity to be trusted.
  const struct timespec pause = {1, 200000000};
  ::nanosleep(&pause, nullptr);
  EXPECT_EQ(Again(), first);
  ASSERT_EQ(Entries().size(), 1u);
  const std::string entry_path = Entries().front();
  const std::string key = entry_path.substr(entry_path.rfind('/') + 1);
  const std::optional<CacheEntry> entry = DecodeEntry(key, ReadFile(entry_path));
  ASSERT_TRUE(entry.has_value());
  struct stat st;
  ASSERT_EQ(::stat(header.c_str(), &st), 0);
  bool seen = false;
  for (const InputFile& input : entry->inputs) {
    if (input.path != header) continue;
    seen = true;
    EXPECT_EQ(input.mtime_ns, Nanoseconds(st.st_mtim));
    EXPECT_EQ(input.ctime_ns, Nanoseconds(st.st_ctim));
    EXPECT_TRUE(input.has_hash);
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(Again(), first);
  EXPECT_EQ(Count(Stats(), "hits"), 2);
}

// Temporaries left by writers that died go at a store now and then, trimmed or not.
TEST_F(CachedRunTest, StaleTemporariesAreSweptOnASchedule) {
  const std::string stale_name = ".tmp." + std::string(32, 'a') + ".0123456789abcdef";
  const std::string fresh_name = ".tmp." + std::string(32, 'b') + ".0123456789abcdef";
  for (const char digit : std::string("0123456789abcdef")) {
    const std::string subdir = cache_dir() + "/" + digit;
    WriteFile(subdir + "/" + stale_name, "left behind");
    SetTimes(subdir + "/" + stale_name, NowNs() - int64_t{7200} * 1000000000);
    WriteFile(subdir + "/" + fresh_name, "being written");
    // The next miss of each subdirectory is its 64th.
    WriteFile(subdir + "/stats", "0 0 0 63\n");
  }
  ASSERT_EQ(::chmod(cache_dir().c_str(), 0700), 0);
  Again();
  ASSERT_EQ(Entries().size(), 1u);
  const std::string entry = Entries().front();
  const std::string swept = entry.substr(0, entry.rfind('/'));
  for (const char digit : std::string("0123456789abcdef")) {
    const std::string subdir = cache_dir() + "/" + digit;
    SCOPED_TRACE(subdir);
    EXPECT_EQ(Exists(subdir + "/" + stale_name), subdir != swept);
    EXPECT_TRUE(Exists(subdir + "/" + fresh_name));
  }
}

// A new cache is its user's alone, whatever the umask lets through.
TEST_F(CachedRunTest, ANewCacheIsItsUsersAlone) {
  const mode_t umask_before = ::umask(0);
  Again();
  ::umask(umask_before);
  ASSERT_EQ(Entries().size(), 1u);
  const std::string entry = Entries().front();
  const std::string subdir = entry.substr(0, entry.rfind('/'));
  const auto mode = [](const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(cache_dir()), 0700u);
  EXPECT_EQ(mode(subdir), 0700u);
  EXPECT_EQ(mode(entry), 0600u);
  EXPECT_EQ(mode(subdir + "/stats"), 0600u);
}

// A cache directory that others can write, or that is not the user's, may hold anyone's
// entries: refused with one warning, the run parsed, unless the cache is shared on purpose.
TEST_F(CachedRunTest, RefusesACacheOthersCanWriteUnlessItIsShared) {
  struct Case {
    const char* what;
    mode_t mode;
    bool give_away;  // to another user
    const char* why;
  };
  const Case kCases[] = {
      {"writable by its group", 0770, false, "can be written by others"},
      {"writable by anyone", 0777, false, "can be written by others"},
      {"writable by anyone, sticky", 01777, false, "can be written by others"},
      {"another user's", 0755, true, "belongs to another user"},
  };
  const std::string fresh = Fresh();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.give_away && ::geteuid() != 0) {
      std::printf("skipped: %s (giving a directory away needs root)\n", c.what);
      continue;
    }
    std::error_code ec;
    std::filesystem::remove_all(cache_dir(), ec);
    MakeDirs(cache_dir());
    ASSERT_EQ(::chmod(cache_dir().c_str(), c.mode), 0);
    if (c.give_away) {
      ASSERT_EQ(::chown(cache_dir().c_str(), 65534, 65534), 0);
    }
    extra_env_ = {};
    const std::string json = scratch_ / ("refused" + std::to_string(runs_++) + ".json");
    const Outcome refused = Analyze(json);
    EXPECT_EQ(refused.status, 0) << refused.err;
    EXPECT_EQ(refused.err, "analyze_tool: warning: the cache directory " + cache_dir() + " " +
                               c.why +
                               " (ANALYZE_TOOL_CACHE_SHARED=1 shares a cache); the cache is off "
                               "for this run\n");
    EXPECT_EQ(ReadFile(json), fresh);
    EXPECT_TRUE(Entries().empty());

    // Shared on purpose: used, and what it makes is its group's too.
    if (c.give_away) continue;
    extra_env_ = {"ANALYZE_TOOL_CACHE_SHARED=1"};
    const mode_t umask_before = ::umask(022);
    EXPECT_EQ(Again(), fresh);
    ::umask(umask_before);
    EXPECT_EQ(Again(), fresh);
    ASSERT_EQ(Entries().size(), 1u);
    struct stat st;
    ASSERT_EQ(::stat(Entries().front().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
  }
}

// A shared cache holds answers derived from the files of everyone who fills it: a user who
// cannot read one of the files an answer rests on never gets that answer.
TEST_F(CachedRunTest, ASharedCacheNeverAnswersFromFilesTheUserCannotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a second user";
  for (const std::string& dir :
       {tree_.path(), tree_ / "src", tree_ / "first", tree_ / "second", scratch_.path()}) {
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  }
  MakeDirs(cache_dir());
  MakeDirs(scratch_ / "out");
  ASSERT_EQ(::chmod(cache_dir().c_str(), 0777), 0);
  ASSERT_EQ(::chmod((scratch_ / "out").c_str(), 0777), 0);
  const std::string header = tree_ / "second/h.h";
  ASSERT_EQ(::chmod(header.c_str(), 0600), 0);
  // Settled, so that a lookup trusts the header's identity rather than reading it.
  const struct timespec pause = {1, 200000000};
  ::nanosleep(&pause, nullptr);
  extra_env_ = {"ANALYZE_TOOL_CACHE_SHARED=1"};
  const std::string filled = Again();
  ASSERT_NE(filled.find("\"return_type\":\"T\""), std::string::npos) << filled;

  const auto as_nobody = [&](const std::string& cache) {
    const std::string json = scratch_ / ("out/nobody" + std::to_string(runs_++) + ".json");
    std::vector<std::string> args = RunArgs(json);
    // Of the group that shares the cache (root's here), as the users of a shared cache are.
    args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=0", "--clear-groups",
                               ANALYZE_TOOL_FRONT});
    const Outcome run = Exec(args, Env(cache), scratch_.path());
    EXPECT_EQ(run.status, 0) << run.err;
    return ReadFile(json);
  };
  const std::string answered = as_nobody(cache_dir());
  EXPECT_EQ(answered, as_nobody("off"));
  EXPECT_EQ(answered.find("\"return_type\":\"T\""), std::string::npos) << answered;
}

TEST_F(CachedRunTest, ParsesAgainWhenAnInputChanges) {
  struct Case {
    const char* change;
    std::function<void(CacheFixture&)> apply;
  };
  const Case kCases[] = {
      {"the file",
       [](CacheFixture& t) {
         t.tree_.Write("src/a.c", "#include \"h.h\"\nT a_fn(T x, int y);\n");
       }},
      {"an included header",
       [](CacheFixture& t) { t.tree_.Write("second/h.h", "typedef long T;\n"); }},
      {"a header that appears earlier in the include path",
       [](CacheFixture& t) { t.tree_.Write("first/h.h", "typedef short T;\n"); }},
      {"a flag after --", [](CacheFixture& t) { t.extra_flags_ = {"-DT=char"}; }},
      {"the filter", [](CacheFixture& t) { t.filter_ = "a_fn,b_fn,"; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.change);
    CacheFixture t;
    t.Again();
    t.Again();
    ASSERT_EQ(Count(t.Stats(), "hits"), 1);
    c.apply(t);
    const std::string after = t.Again();
    const std::string stats = t.Stats();
    EXPECT_EQ(Count(stats, "hits"), 1) << stats;
    EXPECT_EQ(Count(stats, "misses"), 2) << stats;
    EXPECT_EQ(after, t.Fresh());
    // The new answer is the cached one from now on.
    EXPECT_EQ(t.Again(), after);
    EXPECT_EQ(Count(t.Stats(), "hits"), 2);
  }
}

TEST_F(CachedRunTest, AnswersForAFileOfManyReadsAndSeesItsLastByte) {
  // Longer than the pieces the analyzer reads a file in, and not a multiple of them. A second
  // run hits only if the key and hash taken piece by piece are those of the whole file.
  std::string source = "#include \"h.h\"\nT a_fn(T x);\n/*";
  source.append(300'001, 'x');
  source += "*/\nint b_fn(void);\n";
  tree_.Write("src/a.c", source);
  const std::string first = Again();
  ASSERT_NE(first.find("\"name\":\"a_fn\""), std::string::npos) << first;
  EXPECT_EQ(Again(), first);
  EXPECT_EQ(Count(Stats(), "hits"), 1);

  // One byte of the last piece, the length unchanged: another file, parsed again.
  source[source.size() - 20] = 'y';
  tree_.Write("src/a.c", source);
  EXPECT_EQ(Again(), first);
  const std::string stats = Stats();
  EXPECT_EQ(Count(stats, "hits"), 1) << stats;
  EXPECT_EQ(Count(stats, "misses"), 2) << stats;
}

TEST_F(CachedRunTest, StillAnswersAfterATouch) {
  const std::string first = Again();
  const std::string header = tree_ / "second/h.h";
  const int64_t later = NowNs() + int64_t{5} * 1000000000;
  SetTimes(header, later);
  EXPECT_EQ(Again(), first);
  EXPECT_EQ(Count(Stats(), "hits"), 1);
}

TEST_F(CachedRunTest, AnswersFromAnotherDirectoryOnlyWhenTheRunMeansTheSameThere) {
  struct Case {
    const char* what;
    bool relative_tree;      // -source_dir and the file named from the run's directory
    bool flag;               // a word after "--"
    const char* made_there;  // made in the second directory before the run there
    bool hit;
  };
  const Case kCases[] = {
      {"absolute paths, nothing after --", false, false, nullptr, true},
      {"a flag after --", false, true, nullptr, false},
      {"a relative source directory", true, false, nullptr, false},
      // Nothing is looked up relative to the directory a parse runs in: not even clang's own
      // headers, which a driver named without a directory would look for in lib/clang/.
      {"absolute paths, a lib/clang/ in the second directory", false, false, "lib/clang", true},
  };
  int index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string base = scratch_ / ("dirs" + std::to_string(++index));
    const std::string first = base + "/first";
    const std::string second = base + "/second";
    const std::string cache = base + "/cache";
    for (const std::string& dir : {first, second}) {
      MakeDirs(dir);
      // Identical trees in both: a relative name finds the same bytes from either.
      std::filesystem::copy(ANALYZER_EXAMPLE_TREE, dir + "/kernel",
                            std::filesystem::copy_options::recursive);
    }
    const std::string shared_tree = first + "/kernel";
    const auto run = [&](const std::string& cwd, const std::string& json,
                         const std::string& cache_dir) {
      const std::string tree = c.relative_tree ? "kernel" : shared_tree;
      std::vector<std::string> args = WidgetRun(tree, json);
      if (c.flag) args.push_back("-DWIDGET_UNUSED=1");
      const Outcome outcome = Exec(args, Env(cache_dir), scratch_.path(), cwd);
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      return ReadFile(json);
    };
    const std::string there = run(first, base + "/first.json", cache);
    ASSERT_NE(there.find("\"name\":\"widget_add\""), std::string::npos) << there;
    if (c.made_there != nullptr) MakeDirs(second + "/" + c.made_there);
    const std::string here = run(second, base + "/second.json", cache);
    const Outcome stats = Exec({ANALYZE_TOOL_FRONT, "--cache-stats"}, Env(cache), scratch_.path());
    EXPECT_EQ(Count(stats.out, "hits"), c.hit ? 1 : 0) << stats.out;
    EXPECT_EQ(Count(stats.out, "misses"), c.hit ? 1 : 2) << stats.out;
    EXPECT_EQ(here, run(second, base + "/fresh.json", "off"));
  }
}

TEST_F(CachedRunTest, ParsesWhenTheConfigurationChanges) {
  // A kernel tree: its configuration, include/generated/autoconf.h, appears and then changes.
  std::filesystem::copy(ANALYZER_EXAMPLE_TREE, tree_ / "kernel",
                        std::filesystem::copy_options::recursive);
  const std::string kernel = tree_ / "kernel";
  // As in a real tree, the configuration comes in through kconfig.h.
  WriteFile(kernel + "/include/linux/kconfig.h", "#include <generated/autoconf.h>\n");
  const auto run = [&](const std::string& json, const std::string& cache) {
    return Exec(WidgetRun(kernel, json), Env(cache), scratch_.path());
  };
  ASSERT_EQ(run(scratch_ / "k1.json", cache_dir()).status, 0);
  ASSERT_EQ(run(scratch_ / "k2.json", cache_dir()).status, 0);
  EXPECT_EQ(Count(Stats(), "hits"), 1);
  int expected_misses = 1;
  for (const char* config :
       {"#define CONFIG_WIDGET 1\n", "#define CONFIG_WIDGET 1\n#define CONFIG_64BIT 1\n"}) {
    SCOPED_TRACE(config);
    WriteFile(kernel + "/include/generated/autoconf.h", config);
    const std::string json = scratch_ / ("configured" + std::to_string(++runs_) + ".json");
    const std::string fresh = scratch_ / ("configured-fresh" + std::to_string(runs_) + ".json");
    ASSERT_EQ(run(json, cache_dir()).status, 0);
    ASSERT_EQ(run(fresh, "off").status, 0);
    EXPECT_EQ(Count(Stats(), "misses"), ++expected_misses);
    EXPECT_EQ(ReadFile(json), ReadFile(fresh));
  }
}

TEST_F(CachedRunTest, AHitMarksItsEntryAsRecentlyUsed) {
  const std::string first = Again();
  const std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  const auto age_s = [&] {
    struct stat st;
    EXPECT_EQ(::stat(entries[0].c_str(), &st), 0);
    return (NowNs() - Nanoseconds(st.st_mtim)) / 1000000000;
  };
  // Used two hours ago: a hit makes it the most recently used, which eviction takes last.
  SetTimes(entries[0], NowNs() - int64_t{7200} * 1000000000);
  ASSERT_GE(age_s(), 7199);
  EXPECT_EQ(Again(), first);
  EXPECT_EQ(Count(Stats(), "hits"), 1);
  EXPECT_LT(age_s(), 60);

  // Used seconds ago: a hit leaves its time alone rather than write it on every run.
  const int64_t recently = NowNs() - int64_t{10} * 1000000000;
  SetTimes(entries[0], recently);
  EXPECT_EQ(Again(), first);
  EXPECT_EQ(Count(Stats(), "hits"), 2);
  struct stat st;
  ASSERT_EQ(::stat(entries[0].c_str(), &st), 0);
  EXPECT_EQ(Nanoseconds(st.st_mtim), recently);
}

TEST_F(CachedRunTest, TakesADamagedEntryForAMiss) {
  const std::string first = Again();
  const std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  const std::string bytes = ReadFile(entries[0]);
  for (const std::string& damaged :
       {bytes.substr(0, bytes.size() / 2), std::string(), std::string(bytes.size(), 'x')}) {
    WriteFile(entries[0], damaged);
    EXPECT_EQ(Again(), first);
  }
  const std::string stats = Stats();
  EXPECT_EQ(Count(stats, "hits"), 0) << stats;
  EXPECT_EQ(Count(stats, "misses"), 4) << stats;
  // Each miss wrote the entry whole again.
  EXPECT_EQ(Again(), first);
  EXPECT_EQ(Count(Stats(), "hits"), 1);
}

TEST_F(CachedRunTest, KeepsItsSizeUnderTheLimit) {
  constexpr uint64_t kLimit = 64 << 10;
  std::vector<std::string> env = Env(cache_dir());
  env.push_back("ANALYZE_TOOL_CACHE_SIZE=64K");
  // Files of different bytes: an entry each, a little over 1 KiB with their inputs.
  for (int i = 0; i < 60; ++i) {
    const std::string file = tree_.Write("src/f" + std::to_string(i) + ".c",
                                         "#include \"h.h\"\nT f" + std::to_string(i) + "(T x);\n");
    const Outcome run = Exec({ANALYZE_TOOL_FRONT, "-json_path=" + (scratch_ / "many.json"),
                              "-source_dir=" + tree_.path(), file, "--", "-I" + (tree_ / "second")},
                             env, scratch_.path());
    ASSERT_EQ(run.status, 0) << run.err;
  }
  uint64_t total = 0;
  for (const std::string& entry : Entries()) {
    struct stat st;
    ASSERT_EQ(::stat(entry.c_str(), &st), 0);
    total += static_cast<uint64_t>(st.st_size);
  }
  EXPECT_LE(total, kLimit);
  EXPECT_GT(total, 0u);
  EXPECT_LT(Entries().size(), 60u);
  const Outcome stats = Exec({ANALYZE_TOOL_FRONT, "--cache-stats"}, env, scratch_.path());
  EXPECT_EQ(static_cast<size_t>(Count(stats.out, "entries")), Entries().size()) << stats.out;
  EXPECT_NE(stats.out.find(" of 64.0 KiB\n"), std::string::npos) << stats.out;
}

TEST_F(CachedRunTest, ConcurrentWritersLeaveAValidCache) {
  // Eight analyzers at once, two on each of four files, all storing into one cache.
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(tree_.Write("src/c" + std::to_string(i) + ".c",
                                "#include \"h.h\"\nT c" + std::to_string(i) + "(T x);\n"));
  }
  const std::vector<std::string> env = Env(cache_dir());
  std::vector<std::string> env_strings = env;
  std::vector<char*> envp;
  for (std::string& var : env_strings) envp.push_back(var.data());
  envp.push_back(nullptr);
  std::vector<pid_t> pids;
  std::vector<std::vector<std::string>> all_args;
  for (int i = 0; i < 8; ++i) {
    all_args.push_back({ANALYZE_TOOL_FRONT, "-json_path=" + (scratch_ / "together.json"),
                        "-source_dir=" + tree_.path(), files[static_cast<size_t>(i % 4)], "--",
                        "-I" + (tree_ / "second")});
  }
  for (std::vector<std::string>& args : all_args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(Entries().size(), 4u);
  // No temporary file is left, and every entry answers.
  std::error_code ec;
  for (const auto& file : std::filesystem::recursive_directory_iterator(cache_dir(), ec)) {
    EXPECT_FALSE(file.path().filename().string().starts_with(".tmp.")) << file.path();
  }
  const long hits_before = Count(Stats(), "hits");
  for (int i = 0; i < 4; ++i) {
    const Outcome run = Exec({ANALYZE_TOOL_FRONT, "-json_path=" + (scratch_ / "after.json"),
                              "-source_dir=" + tree_.path(), files[static_cast<size_t>(i)], "--",
                              "-I" + (tree_ / "second")},
                             env, scratch_.path());
    EXPECT_EQ(run.status, 0) << run.err;
  }
  const std::string stats = Stats();
  EXPECT_EQ(Count(stats, "hits"), hits_before + 4) << stats;
  EXPECT_EQ(Count(stats, "entries"), 4) << stats;
}

TEST_F(CachedRunTest, OffMeansNoCacheAtAll) {
  Fresh();
  Fresh();
  EXPECT_FALSE(Exists(cache_dir()));
  const Outcome stats = Exec({ANALYZE_TOOL_FRONT, "--cache-stats"}, Env("off"), scratch_.path());
  EXPECT_EQ(stats.status, 0);
  EXPECT_EQ(stats.out, "cache: off\n");
}

TEST_F(CachedRunTest, ClearRemovesEveryEntry) {
  const std::string first = Again();
  ASSERT_EQ(Entries().size(), 1u);
  const Outcome clear =
      Exec({ANALYZE_TOOL_FRONT, "--cache-clear"}, Env(cache_dir()), scratch_.path());
  EXPECT_EQ(clear.status, 0) << clear.err;
  EXPECT_EQ(clear.out, "removed 1 entries from " + cache_dir() + "\n");
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(Count(Stats(), "entries"), 0);
  EXPECT_EQ(Again(), first);
  EXPECT_EQ(Count(Stats(), "misses"), 1);
}

TEST_F(CachedRunTest, AnUnwritableCacheCostsOnlyTheParse) {
  WriteFile(cache_dir(), "a file where the directory should be");
  const std::string first = Again();
  EXPECT_EQ(first, Fresh());
  EXPECT_EQ(Again(), first);
}

// A run of analyze_tool that can answer from the cache but cannot start the parser: its address
// space is limited to a size that the parser's program alone exceeds.
Outcome ExecWithoutParser(std::vector<std::string> args, const std::vector<std::string>& env,
                          const std::string& scratch, const std::string& cwd = "") {
  args.insert(args.begin(), {"/bin/sh", "-c", "ulimit -v 24576 && exec \"$0\" \"$@\""});
  return Exec(args, env, scratch, cwd);
}

// How a run is set up, and what happens between the run that fills the cache and the one that is
// to be answered without the parser.
struct HitCase {
  const char* name;
  // The environment, from the scratch directory.
  std::function<std::vector<std::string>(const std::string& scratch)> env;
  // The command line after the program, and the directory to run in, from the tree and the JSON
  // file to write.
  std::function<std::vector<std::string>(const TempDir& tree, const std::string& json)> args;
  bool in_tree = false;  // run from the tree's directory
  std::function<void(const TempDir& tree)> between = [](const TempDir&) {};
  // A change after which the run is no hit.
  std::function<void(const TempDir& tree)> change = [](const TempDir& tree) {
    tree.Write("second/h.h", "typedef long T;\n");
  };
};

void PrintTo(const HitCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> KernelArgs(const TempDir& tree, const std::string& json) {
  return {"-json_path=" + json,
          "-filter_funs=a_fn,",
          "-source_dir=" + tree.path(),
          tree / "src/a.c",
          "--",
          "-I" + (tree / "second")};
}

std::vector<std::string> CacheIn(const std::string& scratch, const std::string& variable) {
  return {variable, "PATH=/usr/bin:/bin", "HOME=" + scratch + "/home"};
}

class HitAnswerTest : public ::testing::TestWithParam<HitCase>, public CacheFixture {};

TEST_P(HitAnswerTest, AHitIsAnsweredWithoutTheParser) {
#if ANALYZER_SANITIZED
  GTEST_SKIP() << "under the sanitizers analyze_tool needs more address space than the limit";
#endif
  const HitCase& c = GetParam();
  const std::vector<std::string> env = c.env(scratch_.path());
  const std::string cwd = c.in_tree ? tree_.path() : scratch_.path();
  std::vector<std::string> fill = c.args(tree_, scratch_ / "fill.json");
  fill.insert(fill.begin(), ANALYZE_TOOL_FRONT);
  const Outcome filled = Exec(fill, env, scratch_.path(), cwd);
  ASSERT_EQ(filled.status, 0) << filled.err;
  const std::string records = ReadFile(scratch_ / "fill.json");
  ASSERT_NE(records, "");
  c.between(tree_);

  std::vector<std::string> again = c.args(tree_, scratch_ / "again.json");
  again.insert(again.begin(), ANALYZE_TOOL_FRONT);
  const Outcome answered = ExecWithoutParser(again, env, scratch_.path(), cwd);
  EXPECT_EQ(answered.status, 0) << answered.err;
  EXPECT_EQ(answered.err, "");
  EXPECT_EQ(ReadFile(scratch_ / "again.json"), records);
  const Outcome stats = Exec({ANALYZE_TOOL_FRONT, "--cache-stats"}, env, scratch_.path());
  EXPECT_EQ(Count(stats.out, "hits"), 1) << stats.out;
  EXPECT_EQ(Count(stats.out, "misses"), 1) << stats.out;

  // What the parser must answer, it does: a changed input is no hit.
  c.change(tree_);
  const Outcome parsed = ExecWithoutParser(again, env, scratch_.path(), cwd);
  EXPECT_NE(parsed.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HitAnswerTest,
    ::testing::Values(
        HitCase{"ByAnalyzeToolCache",
                [](const std::string& s) { return CacheIn(s, "ANALYZE_TOOL_CACHE=" + s + "/c"); },
                KernelArgs},
        HitCase{"ByAnalyzeToolCacheWithATrailingSlash",
                [](const std::string& s) { return CacheIn(s, "ANALYZE_TOOL_CACHE=" + s + "/c//"); },
                KernelArgs},
        HitCase{"ByXdgCacheHome",
                [](const std::string& s) { return CacheIn(s, "XDG_CACHE_HOME=" + s + "/x"); },
                KernelArgs},
        HitCase{"ByHome",
                [](const std::string& s) {
                  return std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + s};
                },
                KernelArgs},
        HitCase{"WithASizeLimitSet",
                [](const std::string& s) {
                  std::vector<std::string> env = CacheIn(s, "ANALYZE_TOOL_CACHE=" + s + "/c");
                  env.push_back("ANALYZE_TOOL_CACHE_SIZE=64MiB");
                  return env;
                },
                KernelArgs},
        HitCase{"InHeaderMode",
                [](const std::string& s) { return CacheIn(s, "ANALYZE_TOOL_CACHE=" + s + "/c"); },
                [](const TempDir& tree, const std::string& json) {
                  return std::vector<std::string>{"-json_path=" + json,
                                                  "-source_dir=" + tree.path(),
                                                  "-rel_path=src/a.c",
                                                  tree / "src/a.c",
                                                  "--",
                                                  "-I" + (tree / "second")};
                }},
        HitCase{"WithRelativePathsAndFlags",
                [](const std::string& s) { return CacheIn(s, "ANALYZE_TOOL_CACHE=" + s + "/c"); },
                [](const TempDir&, const std::string& json) {
                  return std::vector<std::string>{
                      "-json_path=" + json, "-source_dir=.", "src/a.c", "--", "-Isecond", "-DA=1"};
                },
                /*in_tree=*/true},
        // A source that includes nothing is looked for in the others of its directory, which is
        // listed: a name that came and went changes the directory's times, not its names.
        HitCase{"AfterANameCameAndWentInAListedDirectory",
                [](const std::string& s) { return CacheIn(s, "ANALYZE_TOOL_CACHE=" + s + "/c"); },
                [](const TempDir& tree, const std::string& json) {
                  tree.Write("src/lone.c", "int lone_fn(int x);\n");
                  return std::vector<std::string>{"-json_path=" + json, "-filter_funs=lone_fn,",
                                                  "-source_dir=" + tree.path(), tree / "src/lone.c",
                                                  "--"};
                },
                false,
                [](const TempDir& tree) {
                  tree.Write("src/passing.c", "");
                  ASSERT_EQ(::unlink((tree / "src/passing.c").c_str()), 0);
                },
                [](const TempDir& tree) {
                  tree.Write("src/host.c", "#include \"lone.c\"\nint host_fn(void);\n");
                }},
        HitCase{"AfterATouchOfAnIncludedHeader",
                [](const std::string& s) { return CacheIn(s, "ANALYZE_TOOL_CACHE=" + s + "/c"); },
                KernelArgs, false,
                [](const TempDir& tree) { SetTimes(tree / "second/h.h", NowNs()); }}),
    [](const ::testing::TestParamInfo<HitCase>& param) { return param.param.name; });

}  // namespace
}  // namespace analyzer
