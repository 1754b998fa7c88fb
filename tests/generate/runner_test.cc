// Tests of the runner: the analyzer runs and the staging copy.
#include "generate/runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace quorlin {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

class CopyFileTest : public ::testing::Test {
 protected:
  std::string dst() const { return tmp_ / "staging.cpp"; }
  TempDir tmp_;
};

TEST_F(CopyFileTest, CopiesExactlyTheSourcesBytes) {
  std::string big;
  for (int i = 0; i < 100000; ++i) big += static_cast<char>(i * 7 % 256);  // spans several buffers
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"small", "int a;\n"},
      {"big", big},
      {"exactly one buffer", std::string(32768, 'q')}};
  for (const auto& [what, content] : cases) {
    SCOPED_TRACE(what);
    WriteFile(tmp_ / "src.h", content);
    auto [nBytes, err] = copy_file(tmp_ / "src.h", dst());
    EXPECT_TRUE(err.ok()) << err.text;
    EXPECT_EQ(nBytes, static_cast<int64_t>(content.size()));
    EXPECT_EQ(ReadFile(dst()), content);
  }
}

TEST_F(CopyFileTest, ShortHeaderOverLongerContentLeavesNothingBehind) {
  WriteFile(dst(), std::string(100000, 'L'));
  WriteFile(tmp_ / "short.h", "short\n");
  EXPECT_TRUE(copy_file(tmp_ / "short.h", dst()).error.ok());
  EXPECT_EQ(ReadFile(dst()), "short\n");
}

TEST_F(CopyFileTest, CreatesTheStagingFileWithTheUsualMode) {
  WriteFile(tmp_ / "a.h", "a");
  const mode_t old_mask = umask(022);
  EXPECT_TRUE(copy_file(tmp_ / "a.h", dst()).error.ok());
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(stat(dst().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(CopyFileTest, FollowsALinkAtTheSource) {
  WriteFile(tmp_ / "real.h", "real");
  ASSERT_EQ(symlink("real.h", (tmp_ / "link.h").c_str()), 0);
  EXPECT_EQ(copy_file(tmp_ / "link.h", dst()).value, 4);
  EXPECT_EQ(ReadFile(dst()), "real");
}

TEST_F(CopyFileTest, RefusesSourcesThatCannotBeCopiedAndLeavesTheStagingFile) {
  ASSERT_EQ(symlink("nowhere", (tmp_ / "dangling.h").c_str()), 0);
  testing::MakeDirs(tmp_ / "dir.h");
  ASSERT_EQ(mkfifo((tmp_ / "fifo.h").c_str(), 0644), 0);
  WriteFile(tmp_ / "file", "");
  const std::pair<std::string, std::string> cases[] = {
      {tmp_ / "dangling.h", "stat " + (tmp_ / "dangling.h") + ": no such file or directory"},
      {tmp_ / "missing.h", "stat " + (tmp_ / "missing.h") + ": no such file or directory"},
      {tmp_ / "file/x.h", "stat " + (tmp_ / "file/x.h") + ": not a directory"},
      {tmp_ / "dir.h", (tmp_ / "dir.h") + " is not a regular file"},
      {tmp_ / "fifo.h", (tmp_ / "fifo.h") + " is not a regular file"},
      {"/dev/null", "/dev/null is not a regular file"},
  };
  WriteFile(dst(), "previous header");
  for (const auto& [src, text] : cases) {
    auto [nBytes, err] = copy_file(src, dst());
    EXPECT_EQ(err.text, text);
    EXPECT_EQ(nBytes, 0);
    EXPECT_EQ(ReadFile(dst()), "previous header");
  }
}

TEST_F(CopyFileTest, NeverWritesThroughWhatIsPlantedAtTheStagingPath) {
  WriteFile(tmp_ / "a.h", "new bytes");
  WriteFile(tmp_ / "victim", "precious");
  ASSERT_EQ(symlink("victim", dst().c_str()), 0);
  auto [nBytes, err] = copy_file(tmp_ / "a.h", dst());
  EXPECT_EQ(err.text, "open " + dst() + ": too many levels of symbolic links");
  EXPECT_EQ(nBytes, 0);
  EXPECT_EQ(ReadFile(tmp_ / "victim"), "precious");
  char target[64] = {};
  ASSERT_GT(readlink(dst().c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "victim");

  ASSERT_EQ(unlink(dst().c_str()), 0);
  ASSERT_EQ(mkfifo(dst().c_str(), 0644), 0);
  EXPECT_EQ(copy_file(tmp_ / "a.h", dst()).error.text, dst() + " is not a regular file");

  ASSERT_EQ(unlink(dst().c_str()), 0);
  testing::MakeDirs(dst());
  EXPECT_EQ(copy_file(tmp_ / "a.h", dst()).error.text, "open " + dst() + ": is a directory");

  EXPECT_EQ(copy_file(tmp_ / "a.h", tmp_ / "no/such/dir").error.text,
            "open " + (tmp_ / "no/such/dir") + ": no such file or directory");
}

TEST_F(CopyFileTest, KeepsWhatWasCopiedWhenTheWriteFailsAndSaysWhy) {
  // A file-size limit cuts the second block's write short; the rest is retried, and that write is
  // refused with EFBIG (SIGXFSZ ignored, as the tool does). The outcome comes back through a pipe.
  WriteFile(tmp_ / "big.h", std::string(100000, 'b'));
  WriteFile(dst(), std::string(200000, 'o'));
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {40000, 40000};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto [nBytes, err] = copy_file(tmp_ / "big.h", dst());
    const std::string outcome = std::to_string(nBytes) + " " + err.text;
    _exit(write(result[1], outcome.data(), outcome.size()) < 0 ? 1 : 0);
  }
  close(result[1]);
  char buffer[512] = {};
  const ssize_t n = read(result[0], buffer, sizeof buffer - 1);
  close(result[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0),
            "40000 write " + dst() + ": file too large");
  EXPECT_EQ(ReadFile(dst()), std::string(40000, 'b'));
}

}  // namespace
}  // namespace quorlin
