#include "cache/append.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>

#include "common/file.h"
#include "test_util.h"

namespace analyzer {
namespace {

using quorlin::testing::Exists;
using quorlin::testing::Lines;
using quorlin::testing::ReadFile;
using quorlin::testing::TempDir;

TEST(AppendLockedTest, CreatesWithTheUmaskAndAppendsAfterwards) {
  TempDir dir;
  const std::string path = dir / "out.json";
  const mode_t old_mask = ::umask(027);
  const Error first = AppendLocked(path, "{\"a\":1}\n");
  ::umask(old_mask);
  ASSERT_TRUE(first.ok()) << first.text;
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  ASSERT_TRUE(AppendLocked(path, "{\"b\":2}\n").ok());
  ASSERT_TRUE(AppendLocked(path, "").ok());
  EXPECT_EQ(ReadFile(path), "{\"a\":1}\n{\"b\":2}\n");
}

TEST(AppendLockedTest, NeverGluesARecordToACutLine) {
  TempDir dir;
  const std::string path = dir.Write("out.json", "{\"a\":1}\n{\"cut");
  ASSERT_TRUE(AppendLocked(path, "{\"b\":2}\n").ok());
  EXPECT_EQ(ReadFile(path), "{\"a\":1}\n{\"cut\n{\"b\":2}\n");
}

TEST(TypeRecordIdTest, ReadsTheIdOfATypeRecordOnly) {
  struct Case {
    const char* line;
    const char* id;
  };
  const Case kCases[] = {
      {R"j({"kind":"struct","name":"key","id":"0123456789abcdef","file":"a.h"})j",
       "0123456789abcdef"},
      {R"j({"kind":"union","name":"key::payload","id":"00000000000000ff"})j", "00000000000000ff"},
      {R"j({"kind":"enum","name":"(anonymous enum of x)","id":"fedcba9876543210"})j",
       "fedcba9876543210"},
      {R"j({"kind":"typedef","name":"a\"b","id":"1111111111111111"})j", "1111111111111111"},
      {R"j({"kind":"function","name":"f","id":"0123456789abcdef"})j", ""},
      {R"j({"kind":"structure","name":"s","id":"0123456789abcdef"})j", ""},
      {R"j({"kind":"struct","name":"s","id":"0123"})j", ""},
      {R"j({"kind":"struct","name":"s)j", ""},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(TypeRecordId(c.line), c.id);
  }
}

// A type record whose id the file holds is left out, and one the data repeats; the file is read
// for them each time, so one cut or replaced since gets them again.
TEST(AppendLockedTest, WritesEachTypeRecordOnce) {
  TempDir dir;
  const std::string path = dir / "out.json";
  const std::string a = R"j({"kind":"struct","name":"a","id":"aaaaaaaaaaaaaaaa"})j";
  const std::string b = R"j({"kind":"typedef","name":"b","id":"bbbbbbbbbbbbbbbb"})j";
  const std::string f = R"j({"kind":"function","name":"f"})j";
  ASSERT_TRUE(AppendLocked(path, a + "\n" + f + "\n").ok());
  ASSERT_TRUE(AppendLocked(path, a + "\n" + b + "\n" + b + "\n" + f + "\n").ok());
  EXPECT_EQ(ReadFile(path), a + "\n" + f + "\n" + b + "\n" + f + "\n");
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(a.size() + 1)), 0);
  ASSERT_TRUE(AppendLocked(path, a + "\n" + b + "\n" + f + "\n").ok());
  EXPECT_EQ(ReadFile(path), a + "\n" + b + "\n" + f + "\n");
  const std::string other = dir.Write("other.json", f + "\n");
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  ASSERT_TRUE(AppendLocked(path, a + "\n" + f).ok());
  EXPECT_EQ(ReadFile(path), f + "\n" + a + "\n" + f);
}

// The index of the ids a file holds answers as a read of the file would, whatever was done to
// the file since the run that kept it: every case ends as it does with no index at all.
TEST(AppendLockedTest, AnIndexOfTheIdsNeverHidesWhatTheFileLacks) {
  const std::string a = R"j({"kind":"struct","name":"a","id":"aaaaaaaaaaaaaaaa"})j";
  const std::string b = R"j({"kind":"typedef","name":"b","id":"bbbbbbbbbbbbbbbb"})j";
  const std::string c = R"j({"kind":"enum","name":"c","id":"cccccccccccccccc"})j";
  const std::string f = R"j({"kind":"function","name":"f"})j";
  struct Case {
    const char* what;
    std::function<void(const TempDir& dir, const std::string& path)> change;
  };
  const Case kCases[] = {
      {"nothing", [](const TempDir&, const std::string&) {}},
      {"cut short", [](const TempDir&, const std::string& path) { ::truncate(path.c_str(), 0); }},
      {"cut within its type records",
       [&](const TempDir&, const std::string& path) {
         ::truncate(path.c_str(), static_cast<off_t>(a.size() + 1));
       }},
      {"cut within a line",
       [&](const TempDir&, const std::string& path) {
         ::truncate(path.c_str(), static_cast<off_t>(a.size() + b.size()));
       }},
      {"replaced",
       [&](const TempDir& dir, const std::string& path) {
         const std::string other = dir.Write("other.json", f + "\n");
         ::rename(other.c_str(), path.c_str());
       }},
      {"appended to by a run that keeps no index",
       [&](const TempDir&, const std::string& path) {
         ASSERT_TRUE(AppendLocked(path, c + "\n").ok());
       }},
      {"rewritten in place, its size kept",
       [&](const TempDir&, const std::string& path) {
         quorlin::Fd fd(::open(path.c_str(), O_WRONLY));
         const std::string other = R"j({"kind":"struct","name":"a","id":"dddddddddddddddd"})j";
         ASSERT_EQ(::pwrite(fd.get(), other.data(), other.size(), 0),
                   static_cast<ssize_t>(other.size()));
       }},
  };
  for (const Case& c_ : kCases) {
    SCOPED_TRACE(c_.what);
    std::string results[2];
    for (const bool indexed : {false, true}) {
      TempDir dir;
      const std::string path = dir / "out.json";
      const std::string index = indexed ? dir.path() : std::string();
      ASSERT_TRUE(AppendLocked(path, a + "\n" + b + "\n" + f + "\n", index).ok());
      ASSERT_TRUE(AppendLocked(path, b + "\n" + f + "\n", index).ok());
      c_.change(dir, path);
      ASSERT_TRUE(AppendLocked(path, a + "\n" + b + "\n" + c + "\n" + f + "\n", index).ok());
      ASSERT_TRUE(AppendLocked(path, c + "\n" + f + "\n", index).ok());
      results[indexed] = ReadFile(path);
      if (indexed) {
        EXPECT_TRUE(Exists(dir / "types"));
      }
    }
    EXPECT_EQ(results[1], results[0]);
  }
}

// A type record line of kind struct, name and id as given.
std::string TypeLine(const std::string& id) {
  return R"j({"kind":"struct","name":"s)j" + id + R"j(","id":")j" + id + R"j("})j" + "\n";
}

// Over many runs into one file, each id any of them brings is written once, at its first run,
// with the index as without it. The ids are those a probe of a table confuses when it gets its
// empty slot, its spread or its growth wrong: zero, all ones, ids alike but for their top or
// their lowest bits, a run of many; and an id spelled in capitals, which is no other id.
TEST(AppendLockedTest, EachIdOfManyRunsIsWrittenOnce) {
  std::vector<std::string> ids = {"0000000000000000", "ffffffffffffffff", "8000000000000000",
                                  "0000000000000001", "00000000000000ab"};
  for (int i = 0; i < 600; ++i) {
    char id[17];
    std::snprintf(id, sizeof id, "%016llx", 0x9e3779b97f4a7c15ull * static_cast<unsigned>(i + 7));
    ids.push_back(id);
  }
  const std::string upper = TypeLine("00000000000000AB");
  const std::string f = R"j({"kind":"function","name":"f"})j"
                        "\n";
  // Run r brings every id whose position is a multiple of r + 1, from the last to the first.
  std::vector<std::string> runs = {upper + f};
  for (size_t r = 0; r < 6; ++r) {
    std::string run;
    for (size_t i = ids.size(); i-- > 0;) {
      if (i % (r + 1) == 0) run += TypeLine(ids[i]);
    }
    runs.push_back(run + f);
  }
  std::string results[2];
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "with the index" : "without it");
    TempDir dir;
    const std::string path = dir / "out.json";
    for (const std::string& run : runs) {
      ASSERT_TRUE(AppendLocked(path, run, indexed ? dir.path() : std::string()).ok());
    }
    results[indexed] = ReadFile(path);
    std::map<std::string, int> written;
    for (const std::string& line : Lines(results[indexed])) {
      if (const std::string_view id = TypeRecordId(line); !id.empty()) ++written[std::string(id)];
    }
    EXPECT_EQ(written["00000000000000AB"], 1);
    for (const std::string& id : ids) {
      EXPECT_EQ(written[id], 1) << id;
    }
  }
  EXPECT_EQ(results[1], results[0]);
}

// The index of an output, as a run finds it in the cache's directory: believed when it is whole,
// of this format and names the output as it is, and only then. Each index here names the
// output's state of now and says that it holds the id it holds and one it lacks; one that is
// believed leaves that id's record out, one that is not is made anew from the output.
TEST(AppendLockedTest, AnIndexIsBelievedOnlyWholeAndOfItsFormat) {
  const std::string a = TypeLine("aaaaaaaaaaaaaaaa");
  const std::string c = TypeLine("0123456789abcdef");
  const uint64_t a_id = 0xaaaaaaaaaaaaaaaa;
  const uint64_t c_id = 0x0123456789abcdef;
  const std::string f = R"j({"kind":"function","name":"f"})j"
                        "\n";
  // The first line of an index of `version` for the output `st`, as the runs write it.
  const auto header = [](int version, const struct stat& st) {
    std::string text = "quorlin type index " + std::to_string(version) + " " +
                       std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
                       std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec) + " " +
                       std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    text.resize(159, ' ');
    return text + "\n";
  };
  // An id as the index holds it: little-endian.
  const auto bytes = [](uint64_t id) {
    std::string text;
    for (int i = 0; i < 8; ++i) text += static_cast<char>(id >> (8 * i) & 0xff);
    return text;
  };
  const std::string a_bytes = bytes(a_id);
  const std::string c_bytes = bytes(c_id);
  struct Case {
    const char* what;
    std::function<std::string(const struct stat& st)> index;
    bool believed;
  };
  const Case kCases[] = {
      {"whole, of this format",
       [&](const struct stat& st) { return header(2, st) + a_bytes + c_bytes; }, true},
      {"of another version",
       [&](const struct stat& st) { return header(1, st) + a_bytes + c_bytes; }, false},
      {"of the format before, its ids one a line",
       [&](const struct stat& st) {
         return header(1, st) + "aaaaaaaaaaaaaaaa\n0123456789abcdef\n";
       },
       false},
      {"cut within an id",
       [&](const struct stat& st) { return header(2, st) + a_bytes + c_bytes.substr(0, 5); },
       false},
      {"of the output one byte shorter",
       [&](const struct stat& st) {
         struct stat shorter = st;
         --shorter.st_size;
         return header(2, shorter) + a_bytes + c_bytes;
       },
       false},
      {"cut within its first line",
       [&](const struct stat& st) { return header(2, st).substr(0, 100); }, false},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    TempDir dir;
    const std::string path = dir / "out.json";
    ASSERT_TRUE(AppendLocked(path, a + f, dir.path()).ok());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const std::string index =
        dir / ("types/" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino));
    ASSERT_TRUE(Exists(index));
    quorlin::testing::WriteFile(index, k.index(st));
    ASSERT_TRUE(AppendLocked(path, a + c + f, dir.path()).ok());
    EXPECT_EQ(ReadFile(path), a + f + (k.believed ? "" : c) + f);
    // The index the run left is believed again: c and a, held, are not written twice.
    ASSERT_TRUE(AppendLocked(path, c + a + f, dir.path()).ok());
    EXPECT_EQ(ReadFile(path), a + f + (k.believed ? "" : c) + f + f);
  }
}

// Runs AppendLocked(path, data) in a child whose files cannot grow past `limit` bytes, as on a
// disk that fills up there; returns the error it reported, empty when it succeeded.
std::string AppendInAChildWithLimit(const std::string& path, std::string_view data, rlim_t limit) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(fds[0]);
    // Ignored, SIGXFSZ no longer ends the process: a write past the limit writes what fits and
    // the next one fails with EFBIG, as ENOSPC does on a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit file_size = {limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &file_size) != 0) _exit(2);
    const Error error = AppendLocked(path, data);
    // A pipe is not a file: the limit does not apply to it.
    _exit(quorlin::WriteAll(fds[1], error.text, "pipe").ok() ? 0 : 3);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the child ended with status " + std::to_string(status);
  }
  return text;
}

TEST(AppendLockedTest, AFailedWriteLeavesTheFileAsItWas) {
  std::string run;
  for (int i = 0; i < 8; ++i) {
    run += "{\"record\":" + std::to_string(i) + ",\"pad\":\"xxxxxxxx\"}\n";
  }
  struct Case {
    const char* what;
    std::string before;
    size_t room;  // the bytes the file may grow by
  };
  const Case cases[] = {
      {"records cut part-way", "{\"a\":1}\n", 40},
      {"the last record without its newline", "{\"a\":1}\n", run.size() - 1},
      {"an empty file", "", 40},
      {"a cut line: its newline repair goes out, no record does", "{\"a\":1}\n{\"cut", 1},
      {"a cut line: its newline repair and records cut part-way", "{\"a\":1}\n{\"cut", 40},
      {"a cut line: not even its newline repair goes out", "{\"a\":1}\n{\"cut", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.Write("out.json", c.before);
    EXPECT_EQ(AppendInAChildWithLimit(path, run, c.before.size() + c.room),
              "write " + path + ": file too large");
    EXPECT_EQ(ReadFile(path), c.before);
    // The next run appends as if the failed one had never been.
    ASSERT_TRUE(AppendLocked(path, run).ok());
    const bool cut = !c.before.empty() && c.before.back() != '\n';
    EXPECT_EQ(ReadFile(path), c.before + (cut ? "\n" : "") + run);
  }
}

TEST(AppendLockedTest, ReportsWhatCouldNotBeOpened) {
  TempDir dir;
  EXPECT_EQ(AppendLocked(dir / "missing/out.json", "x\n").text,
            "open " + dir / "missing/out.json" + ": no such file or directory");
  EXPECT_EQ(AppendLocked(dir.path(), "x\n").text, "open " + dir.path() + ": is a directory");
}

// A writer that ignored the lock would append while the test holds it; its lines would then
// come before the test's own. The child is given time to try; a slow machine can only make the
// test pass where it should not, never fail where it should not.
TEST(AppendLockedTest, WaitsForTheLockOfAnotherWriter) {
  TempDir dir;
  const std::string path = dir.Write("out.json", "");
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The inherited descriptor shares our lock; holding it would keep the lock forever.
    ::close(fd);
    _exit(AppendLocked(path, "child\n").ok() ? 0 : 1);
  }
  for (int i = 0; i < 50; ++i) {
    int status;
    if (::waitpid(child, &status, WNOHANG) == child) FAIL() << "the child wrote under our lock";
    const timespec pause = {0, 4'000'000};
    ::nanosleep(&pause, nullptr);
  }
  ASSERT_EQ(::write(fd, "holder\n", 7), 7);
  ::close(fd);  // releases the lock
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(path), "holder\nchild\n");
}

TEST(AppendLockedTest, ConcurrentRunsKeepTheirRecordsContiguous) {
  TempDir dir;
  const std::string path = dir / "out.json";
  constexpr int kWriters = 6;
  constexpr int kLines = 400;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Long lines make each run's data larger than a pipe buffer or a page, where a writer
      // without the lock and the full-write loop would interleave or cut lines.
      std::string data;
      for (int i = 0; i < kLines; ++i) {
        data += "{\"writer\":" + std::to_string(w) + ",\"line\":" + std::to_string(i) +
                ",\"pad\":\"" + std::string(200, static_cast<char>('a' + w)) + "\"}\n";
      }
      _exit(AppendLocked(path, data).ok() ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> lines = Lines(ReadFile(path));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kLines));
  std::map<int, int> blocks;
  for (size_t block = 0; block < kWriters; ++block) {
    const std::string& first = lines[block * kLines];
    const int writer = first[10] - '0';
    ++blocks[writer];
    for (int i = 0; i < kLines; ++i) {
      const std::string expected = "{\"writer\":" + std::to_string(writer) +
                                   ",\"line\":" + std::to_string(i) + ",\"pad\":\"" +
                                   std::string(200, static_cast<char>('a' + writer)) + "\"}";
      ASSERT_EQ(lines[block * kLines + i], expected);
    }
  }
  EXPECT_EQ(blocks.size(), static_cast<size_t>(kWriters));
}

}  // namespace
}  // namespace analyzer
