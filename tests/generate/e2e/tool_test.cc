// End-to-end tests: the test variant of the tool against the fake analyzer.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "test_util.h"

namespace quorlin {
namespace {

using testing::Exists;
using testing::MakeDirs;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using Strings = std::vector<std::string>;
using namespace std::string_literals;

constexpr const char* kTool = TOOL_PATH;
constexpr const char* kSlot = ANALYZER_SLOT;
constexpr const char* kStaging = STAGING_PATH;
constexpr const char* kFake = FAKE_ANALYZER_PATH;

const std::string kUsage =
    "Usage: quorlin-generate [-h] [-d source_dir] [-o json_path]\n"
    "Options:\n"
    "  -d string\n"
    "    \tsource dir\n"
    "  -h\tthis help\n"
    "  -k\tkernel need to filter export symbol\n"
    "  -o string\n"
    "    \tjson path to save\n";

// What one analyzer run was given, as the fake analyzer recorded it.
struct AnalyzerRun {
  Strings args, env;
  std::string cwd, fds, input, staged, signals, dispositions;
};

struct ToolEnd {
  int status = -1;  // as from waitpid
  std::string out, err;
  long max_rss_kib = 0;

  bool ExitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  bool KilledBy(int signo) const { return WIFSIGNALED(status) && WTERMSIG(status) == signo; }
};

struct Launch {
  Strings args;       // after the program name
  Strings env;        // added to the base environment
  Strings exact_env;  // if not empty: the whole environment
  bool empty_argv = false;
  bool as_nobody = false;
  int out_fd = -1;  // instead of capturing standard output
  int err_fd = -1;  // instead of capturing standard error
  std::vector<int> ignored, blocked;
  std::vector<std::pair<int, rlim_t>> limits;  // resource limits the tool starts with
  Strings wrapper;                             // a program (and its arguments) to run it under
  std::string cwd;
  std::function<void(pid_t)> while_running;  // called with the tool's pid before it is waited for
};

Strings SplitNul(const std::string& bytes) {
  Strings parts;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    parts.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Replaces each log line's stamp with "<T> " after checking its form.
std::string Unstamped(const std::string& text) {
  static const std::regex stamp(R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  return std::regex_replace(text, stamp, "$1<T> ");
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test variant's analyzer slot holds the fake analyzer unless a test says otherwise.
    MakeDirs(std::string(kSlot).substr(0, std::string(kSlot).rfind('/')));
    const std::string stage_dir = std::string(kStaging).substr(0, std::string(kStaging).rfind('/'));
    MakeDirs(stage_dir);
    chmod(stage_dir.c_str(), 01777);
    InstallAnalyzer();
    RemoveStaging();
    MakeDirs(records_dir());
    chmod(records_dir().c_str(), 0777);
  }
  void TearDown() override {
    RemoveStaging();
    InstallAnalyzer();
  }

  static void InstallAnalyzer() {
    unlink(kSlot);
    ASSERT_EQ(symlink(kFake, kSlot), 0);
  }
  static void RemoveStaging() {
    std::string cmd = "rm -rf '"s + kStaging + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  std::string records_dir() const { return tmp_ / "records"; }
  void ClearRuns() const {
    std::string cmd = "rm -rf '" + records_dir() + "'/*";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  ToolEnd Run(const Launch& launch) {
    const std::string out_path = tmp_ / "stdout", err_path = tmp_ / "stderr";
    Strings env = launch.exact_env;
    if (env.empty()) {
      env = {"PATH=/usr/bin:/bin", "TZ=UTC0", "FAKE_RECORD_DIR=" + records_dir()};
      env.insert(env.end(), launch.env.begin(), launch.env.end());
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The build tree may be out of an unprivileged user's reach: run a copy from the temp dir.
    std::string exec_path = kTool;
    if (launch.as_nobody && geteuid() == 0) {
      exec_path = tmp_ / "tool-copy";
      std::string cmd = "cp '"s + kTool + "' '" + exec_path + "' && chmod 755 '" + exec_path + "'";
      EXPECT_EQ(system(cmd.c_str()), 0);
    }
    Strings args = launch.wrapper;
    args.push_back(exec_path);
    if (!launch.wrapper.empty()) exec_path = launch.wrapper[0];
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (size_t i = launch.empty_argv ? 1 : 0; i < args.size(); ++i) argv.push_back(args[i].data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int out = launch.out_fd >= 0 ? launch.out_fd
                                   : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      int err = launch.err_fd >= 0 ? launch.err_fd
                                   : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      int in = open("/dev/null", O_RDONLY);
      if (out < 0 || err < 0 || in < 0) _exit(120);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      closefrom(3);
      for (int signo = 1; signo < NSIG; ++signo) signal(signo, SIG_DFL);
      for (int signo : launch.ignored) signal(signo, SIG_IGN);
      sigset_t mask;
      sigemptyset(&mask);
      for (int signo : launch.blocked) sigaddset(&mask, signo);
      sigprocmask(SIG_SETMASK, &mask, nullptr);
      if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(121);
      for (const auto& [resource, value] : launch.limits) {
        struct rlimit limit = {value, value};
        if (setrlimit(resource, &limit) != 0) _exit(124);
      }
      if (launch.as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
        _exit(122);
      }
      execve(exec_path.c_str(), argv.data(), envp.data());
      _exit(123);
    }
    if (launch.while_running) launch.while_running(pid);
    ToolEnd end;
    struct rusage usage {};
    EXPECT_EQ(wait4(pid, &end.status, 0, &usage), pid);
    end.max_rss_kib = usage.ru_maxrss;
    if (launch.out_fd < 0) end.out = ReadFile(out_path);
    if (launch.err_fd < 0) end.err = ReadFile(err_path);
    return end;
  }

  ToolEnd Run(Strings args, Strings env = {}) {
    Launch launch;
    launch.args = std::move(args);
    launch.env = std::move(env);
    return Run(launch);
  }

  std::vector<AnalyzerRun> Runs() const {
    Strings names;
    if (DIR* dir = opendir(records_dir().c_str())) {
      while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      }
      closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::vector<AnalyzerRun> runs;
    for (const std::string& name : names) {
      const std::string dir = records_dir() + "/" + name;
      EXPECT_TRUE(Exists(dir + "/done")) << dir;
      runs.push_back({SplitNul(ReadFile(dir + "/args")), SplitNul(ReadFile(dir + "/env")),
                      ReadFile(dir + "/cwd"), ReadFile(dir + "/fds"), ReadFile(dir + "/stdin"),
                      ReadFile(dir + "/staged"), ReadFile(dir + "/signals"),
                      ReadFile(dir + "/dispositions")});
    }
    return runs;
  }

  Strings RunArgs() const {
    Strings all;
    for (const AnalyzerRun& run : Runs()) {
      std::string joined;
      for (const std::string& a : run.args) joined += a + " ";
      all.push_back(joined);
    }
    return all;
  }

  TempDir tmp_;
};

// ---------------------------------------------------------------------------------------------
// Command line

TEST_F(ToolTest, CommandLineOutcomes) {
  const std::string tree = tmp_ / "tree";
  WriteFile(tree + "/a.h", "a");
  struct Case {
    Strings args;
    int status;
    std::string err;
    size_t runs;
  };
  const Case cases[] = {
      {{}, 0, "<T> kernel dir path is empty\n", 0},
      {{"-h"}, 0, kUsage, 0},
      {{"-h", "-d", tree, "-o", "o.json"}, 0, kUsage, 0},
      {{"-help"}, 2, kUsage, 0},
      {{"--help"}, 2, kUsage, 0},
      {{"--help=x", "-d", tree}, 2, kUsage, 0},
      {{"-d"}, 2, "flag needs an argument: -d\n" + kUsage, 0},
      {{"-x"}, 2, "flag provided but not defined: -x\n" + kUsage, 0},
      {{"--d=x", "---o"}, 2, "bad flag syntax: ---o\n" + kUsage, 0},
      {{"-k=maybe"},
       2,
       "invalid boolean value \"maybe\" for -k: ParseBool: parsing \"maybe\": invalid syntax\n" +
           kUsage,
       0},
      {{"-d", "-o", "x.json"}, 0, "<T> json path is empty\n", 0},
      {{"-k", "false", "-d", tree, "-o", "o.json"}, 0, "<T> kernel dir path is empty\n", 0},
      {{"stray", "-d", tree, "-o", "o.json"}, 0, "<T> kernel dir path is empty\n", 0},
      {{"-d=", "-o", "o.json"}, 0, "<T> kernel dir path is empty\n", 0},
      {{"-d", tree}, 0, "<T> json path is empty\n", 0},
      {{"-d", tree, "-o="}, 0, "<T> json path is empty\n", 0},
      {{"-h=false", "-d", tree, "-o", "o.json"}, 0, "", 1},
      {{"--d=" + tree, "-o", "o.json", "ignored", "-x"}, 0, "", 1},
      {{"-d", tmp_ / "missing", "-o", "o.json"}, 0, "", 0},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    ClearRuns();
    WriteFile(kStaging, "left alone");
    ToolEnd end = Run(c.args);
    EXPECT_TRUE(end.ExitedWith(c.status)) << end.status;
    EXPECT_EQ(Unstamped(end.err), c.err);
    EXPECT_EQ(Runs().size(), c.runs);
    // Only a run that gets past the checks removes the staging file.
    const bool past_checks = c.status == 0 && c.err.empty();
    EXPECT_EQ(Exists(kStaging), !past_checks);
  }
}

TEST_F(ToolTest, EmptyArgumentVectorIsACommandLineWithoutOptions) {
  Launch launch;
  launch.empty_argv = true;
  ToolEnd end = Run(launch);
  EXPECT_TRUE(end.ExitedWith(0));
  EXPECT_EQ(Unstamped(end.err), "<T> kernel dir path is empty\n");
}

TEST_F(ToolTest, LogLinesUseTheLocalTimeZone) {
  // The same moment in two zones 14 hours apart: the stamps differ by 14 hours, not by the date
  // format. The two runs lie within a second or two of each other.
  const auto hours = [](const std::string& line) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, std::regex(R"(^\d{4}/\d{2}/\d{2} (\d{2}):(\d{2}):)")))
        << line;
    return m.empty() ? 0 : std::stoi(m[1]) * 60 + std::stoi(m[2]);
  };
  Launch utc;
  utc.exact_env = {"TZ=UTC0"};
  Launch east;
  east.exact_env = {"TZ=XYZ-14"};
  const int a = hours(Run(utc).err);
  const int b = hours(Run(east).err);
  const int diff = ((b - a) % (24 * 60) + 24 * 60) % (24 * 60);
  EXPECT_TRUE(diff == 14 * 60 || diff == 14 * 60 + 1) << a << " " << b;
}

// ---------------------------------------------------------------------------------------------
// Header mode

TEST_F(ToolTest, HeaderModeStagesEachHeaderAndNamesItByItsRelativePath) {
  const std::string tree = tmp_ / "src";
  WriteFile(tree + "/a.h", "header a\n");
  WriteFile(tree + "/b/c.h", "header c\n");
  WriteFile(tree + "/b/.git/x.h", "skipped\n");
  WriteFile(tree + "/k.c", "EXPORT_SYMBOL(k);\n");
  WriteFile(tree + "/e.h", "");
  Launch launch;
  launch.args = {"-d", tree + "/", "-o", "rel.json"};
  launch.cwd = tmp_.path();
  ToolEnd end = Run(launch);
  ASSERT_TRUE(end.ExitedWith(0));
  EXPECT_EQ(end.out, "-rel_path=a.h\n-rel_path=e.h\n-rel_path=b/c.h\n");
  EXPECT_EQ(end.err, "");
  std::vector<AnalyzerRun> runs = Runs();
  ASSERT_EQ(runs.size(), 3u);
  const std::pair<std::string, std::string> expected[] = {
      {"a.h", "header a\n"}, {"e.h", ""}, {"b/c.h", "header c\n"}};
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(runs[i].args, (Strings{kSlot, "-json_path=rel.json", "-source_dir=" + tree + "/",
                                     "-rel_path=" + expected[i].first, kStaging, "--"}));
    EXPECT_EQ(runs[i].staged, expected[i].second);
    EXPECT_EQ(runs[i].cwd, tmp_.path());
    EXPECT_EQ(runs[i].input, "");
    EXPECT_EQ(runs[i].fds, "0 -> /dev/null\n1 -> pipe\n2 -> pipe\n");
  }
  EXPECT_FALSE(Exists(kStaging));
}

TEST_F(ToolTest, SourceDirectoryIsHandedOverAsWritten) {
  WriteFile(tmp_ / "my src/d/x.h", "x");
  const std::string dirs[] = {"./my src/", "my src//d/..", "./my src/./d"};
  const std::string rels[] = {"d/x.h", "d/x.h", "x.h"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(dirs[i]);
    ClearRuns();
    Launch launch;
    launch.args = {"-d", dirs[i], "-o", "out dir/o.json"};
    launch.cwd = tmp_.path();
    ToolEnd end = Run(launch);
    EXPECT_EQ(end.out, "-rel_path=" + rels[i] + "\n");
    ASSERT_EQ(Runs().size(), 1u);
    EXPECT_EQ(Runs()[0].args[1], "-json_path=out dir/o.json");
    EXPECT_EQ(Runs()[0].args[2], "-source_dir=" + dirs[i]);
    EXPECT_EQ(Runs()[0].args[3], "-rel_path=" + rels[i]);
  }
}

// ---------------------------------------------------------------------------------------------
// Kernel mode

TEST_F(ToolTest, KernelModeAnalyzesExportingSourcesInPlaceWithTheirFilters) {
  const std::string tree = tmp_ / "linux";
  WriteFile(tree + "/a.c", "int a;\nEXPORT_SYMBOL(a);\n\tEXPORT_SYMBOL_GPL(b);\r\n");
  WriteFile(tree + "/b.cc", "int nothing;\n");
  WriteFile(tree + "/lib/c.cpp", "EXPORT_SYMBOL_NS_GPL(x, NS);\nEXPORT_SYMBOL(x)");
  WriteFile(tree + "/lib/d.h", "EXPORT_SYMBOL(h);\n");
  WriteFile(tree + "/.pc/e.c", "EXPORT_SYMBOL(e);\n");
  WriteFile(kStaging, "stale");
  ToolEnd end = Run({"-k", "-d", tree, "-o", "k.json"});
  ASSERT_TRUE(end.ExitedWith(0));
  EXPECT_EQ(end.out, "");
  EXPECT_EQ(end.err, "");
  EXPECT_EQ(
      RunArgs(),
      (Strings{std::string(kSlot) + " -json_path=k.json -filter_funs=a,b, -source_dir=" + tree +
                   " " + tree + "/a.c -- ",
               std::string(kSlot) + " -json_path=k.json -filter_funs=x, NS,x, -source_dir=" + tree +
                   " " + tree + "/lib/c.cpp -- "}));
  EXPECT_FALSE(Exists(kStaging));  // removed in kernel mode too
}

TEST_F(ToolTest, StagingPathIsRemovedAtTheEndWhateverStandsThere) {
  struct Case {
    const char* what;
    std::string setup;
    bool remains;
  };
  const Case cases[] = {
      {"file", "touch '"s + kStaging + "'", false},
      {"empty directory", "mkdir '"s + kStaging + "'", false},
      {"non-empty directory", "mkdir '"s + kStaging + "' && touch '" + kStaging + "/x'", true},
      {"nothing", "true", false},
  };
  MakeDirs(tmp_ / "empty");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveStaging();
    ASSERT_EQ(system(c.setup.c_str()), 0);
    ToolEnd end = Run({"-k", "-d", tmp_ / "empty", "-o", "o.json"});
    EXPECT_TRUE(end.ExitedWith(0));
    EXPECT_EQ(end.err, "");
    EXPECT_EQ(Exists(kStaging), c.remains);
  }
}

// ---------------------------------------------------------------------------------------------
// The analyzer's environment

TEST_F(ToolTest, AnalyzerInheritsTheEnvironmentWithEachNameOnce) {
  WriteFile(tmp_ / "t/a.h", "");
  Launch launch;
  launch.args = {"-d", tmp_ / "t", "-o", "o.json"};
  launch.exact_env = {"FAKE_RECORD_DIR=" + records_dir(),
                      "DUP=first",
                      "PLAIN",
                      "X=1=2",
                      "DUP=second",
                      "EMPTY=",
                      "DUP=last"};
  ASSERT_TRUE(Run(launch).ExitedWith(0));
  ASSERT_EQ(Runs().size(), 1u);
  EXPECT_EQ(Runs()[0].env,
            (Strings{"FAKE_RECORD_DIR=" + records_dir(), "DUP=last", "PLAIN", "X=1=2", "EMPTY="}));
}

TEST_F(ToolTest, AnalyzerStartsWithAnEmptyMaskAndTheInheritedIgnoredSignals) {
  WriteFile(tmp_ / "t/a.h", "");
  Launch launch;
  launch.args = {"-d", tmp_ / "t", "-o", "o.json"};
  launch.ignored = {SIGHUP};  // as under nohup
  launch.blocked = {SIGUSR1, SIGTERM};
  ASSERT_TRUE(Run(launch).ExitedWith(0));
  ASSERT_EQ(Runs().size(), 1u);
  unsigned long long blocked = ~0ull, ignored = ~0ull;
  ASSERT_EQ(sscanf(Runs()[0].signals.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored),
            2);
  EXPECT_EQ(blocked, 0u);
  // Signals from 32 on are the C library's own, out of reach of the test's launcher.
  EXPECT_EQ(ignored & 0x7fffffffu, 1u << (SIGHUP - 1));
}

// ---------------------------------------------------------------------------------------------
// What the tool inherits

TEST_F(ToolTest, EveryRunsEndIsKnownWhateverSigchldTheToolInherits) {
  // Some supervisors start their children with SIGCHLD ignored, which makes the kernel reap them.
  WriteFile(tmp_ / "t/a.h", "");
  WriteFile(tmp_ / "t/b.h", "");
  WriteFile(tmp_ / "t/c.h", "");
  struct Case {
    Strings env;
    std::string error;
  };
  const Case cases[] = {
      {{"FAKE_EXIT=3", "FAKE_ONLY=b.h"}, "exit status 3"},
      {{"FAKE_SIGNAL=9", "FAKE_ONLY=b.h"}, "signal: killed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ClearRuns();
    Launch launch;
    launch.args = {"-d", tmp_ / "t", "-o", "o.json"};
    launch.env = c.env;
    launch.ignored = {SIGCHLD, SIGHUP};  // SIGHUP as under nohup
    ToolEnd end = Run(launch);
    EXPECT_TRUE(end.ExitedWith(0)) << end.status;
    EXPECT_EQ(end.out, "-rel_path=a.h\n-rel_path=b.h\n-rel_path=c.h\n");
    EXPECT_EQ(Unstamped(end.err), "<T> failed with error:" + c.error + "\n");
    std::vector<AnalyzerRun> runs = Runs();
    ASSERT_EQ(runs.size(), 3u);
    // SIGCHLD starts at its default; the ignored SIGHUP passes on.
    for (const AnalyzerRun& run : runs) {
      EXPECT_EQ(run.dispositions, std::to_string(SIGHUP) + " ignored\n");
    }
  }
}

TEST_F(ToolTest, HeaderCopyPastTheFileSizeLimitFailsAloneInTheSystemsWords) {
  WriteFile(tmp_ / "t/a.h", "small a\n");
  WriteFile(tmp_ / "t/b.h", std::string(100000, 'b'));
  WriteFile(tmp_ / "t/c.h", "small c\n");
  // The analyzer starts with SIGXFSZ as the tool was started, whatever the tool does with it.
  struct Case {
    const char* what;
    std::vector<int> ignored;
    std::string dispositions;
  };
  const Case cases[] = {
      {"started with the default", {}, ""},
      {"started with it ignored", {SIGXFSZ}, std::to_string(SIGXFSZ) + " ignored\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearRuns();
    RemoveStaging();
    Launch launch;
    launch.args = {"-d", tmp_ / "t", "-o", "o.json"};
    launch.ignored = c.ignored;
    launch.limits = {{RLIMIT_FSIZE, 65536}};
    ToolEnd end = Run(launch);
    EXPECT_TRUE(end.ExitedWith(0)) << end.status;
    EXPECT_EQ(end.out, "-rel_path=a.h\n-rel_path=b.h\n-rel_path=c.h\n");
    EXPECT_EQ(Unstamped(end.err),
              "<T> failed with error:write "s + kStaging + ": file too large\n");
    std::vector<AnalyzerRun> runs = Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].args[3], "-rel_path=a.h");
    EXPECT_EQ(runs[0].staged, "small a\n");
    EXPECT_EQ(runs[1].args[3], "-rel_path=c.h");
    EXPECT_EQ(runs[1].staged, "small c\n");
    for (const AnalyzerRun& run : runs) EXPECT_EQ(run.dispositions, c.dispositions);
  }
}

// Holds a write lease on a file from another process, as file servers and indexers do. Asked to
// give it up, the holder first appends `tail` to the file, then releases the lease.
class LeaseHolder {
 public:
  LeaseHolder(const std::string& path, const std::string& tail) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      sigset_t io;
      sigemptyset(&io);
      sigaddset(&io, SIGIO);  // the lease-break notice, taken with sigtimedwait
      sigprocmask(SIG_BLOCK, &io, nullptr);
      const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      const char held = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
      if (write(ready[1], &held, 1) != 1 || held != 'y') _exit(1);
      const struct timespec patience = {20, 0};
      if (sigtimedwait(&io, nullptr, &patience) != SIGIO) _exit(2);
      if (lseek(fd, 0, SEEK_END) < 0 ||
          write(fd, tail.data(), tail.size()) != static_cast<ssize_t>(tail.size())) {
        _exit(3);
      }
      _exit(fcntl(fd, F_SETLEASE, F_UNLCK) == 0 ? 0 : 4);
    }
    close(ready[1]);
    char held = 'n';
    held_ = pid_ > 0 && read(ready[0], &held, 1) == 1 && held == 'y';
    close(ready[0]);
  }
  ~LeaseHolder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }
  /// Whether the holder was asked for the lease and gave it up as described.
  bool GaveUp() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return false;
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST_F(ToolTest, FileUnderALeaseIsReadOnceTheLeaseIsGivenUp) {
  struct Case {
    bool kernel;
    const char* name;
    std::string before, tail;
  };
  const Case cases[] = {
      {true, "x.c", "EXPORT_SYMBOL(before);\n", "EXPORT_SYMBOL(after);\n"},
      {false, "x.h", "before\n", "after\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearRuns();
    const std::string tree = tmp_ / ("t-" + std::string(c.name));
    WriteFile(tree + "/" + c.name, c.before);
    LeaseHolder holder(tree + "/" + c.name, c.tail);
    if (!holder.held()) GTEST_SKIP() << "this file system grants no leases";
    Strings args = {"-d", tree, "-o", "o.json"};
    if (c.kernel) args.insert(args.begin(), "-k");
    ToolEnd end = Run(args);
    EXPECT_TRUE(holder.GaveUp());
    EXPECT_TRUE(end.ExitedWith(0)) << end.status;
    EXPECT_EQ(Unstamped(end.err), "");
    std::vector<AnalyzerRun> runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    if (c.kernel) {
      EXPECT_EQ(runs[0].args[2], "-filter_funs=before,after,");
    } else {
      EXPECT_EQ(end.out, "-rel_path=x.h\n");
      EXPECT_EQ(runs[0].staged, c.before + c.tail);
    }
  }
}

TEST_F(ToolTest, ScanReadsAFileToItsEndWhateverSizeItReports) {
  // /proc/self/mounts reports a size of 0 and gives about a page per read. In a mount namespace
  // of its own, the tool starts after enough mounts that the last one, whose source is named like
  // an export line, lies beyond the first read.
  if (system("/usr/bin/unshare -Urm true 2>/dev/null") != 0) {
    GTEST_SKIP() << "no mount namespaces here";
  }
  const std::string mount_point = tmp_ / "mnt";
  MakeDirs(mount_point);
  MakeDirs(tmp_ / "t");
  ASSERT_EQ(symlink("/proc/self/mounts", (tmp_ / "t/mounts.c").c_str()), 0);
  const std::string script = "for i in $(seq 40); do mount -t tmpfs " + std::string(150, 'p') +
                             " '" + mount_point +
                             "' || exit 90; done; mount -t tmpfs 'EXPORT_SYMBOL(last_mount);' '" +
                             mount_point + "' && exec \"$@\"";
  Launch launch;
  launch.wrapper = {"/usr/bin/unshare", "-Urm", "/bin/sh", "-c", script, "sh"};
  launch.args = {"-k", "-d", tmp_ / "t", "-o", "o.json"};
  ToolEnd end = Run(launch);
  EXPECT_TRUE(end.ExitedWith(0)) << end.status << end.err;
  EXPECT_EQ(end.err, "");
  ASSERT_EQ(Runs().size(), 1u);
  EXPECT_EQ(Runs()[0].args[2], "-filter_funs=last_mount,");
}

// ---------------------------------------------------------------------------------------------
// Failed runs

TEST_F(ToolTest, EveryFailedRunIsLoggedAndTheRunGoesOn) {
  struct Case {
    Strings env;
    std::string error;
  };
  const Case cases[] = {
      {{"FAKE_EXIT=2"}, "exit status 2"},
      {{"FAKE_EXIT=255"}, "exit status 255"},
      {{"FAKE_SIGNAL=9"}, "signal: killed"},
      {{"FAKE_SIGNAL=15"}, "signal: terminated"},
      {{"FAKE_SIGNAL=11"}, "signal: segmentation fault"},
      {{"FAKE_SIGNAL=6"}, "signal: aborted"},
      {{"FAKE_SIGNAL=34"}, "signal: signal 34"},
      {{"FAKE_EXIT=0", "FAKE_FLOOD=100000"}, ""},
  };
  WriteFile(tmp_ / "t/a.h", "");
  WriteFile(tmp_ / "t/b.h", "");
  WriteFile(tmp_ / "t/c.h", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ClearRuns();
    Strings env = c.env;
    env.push_back("FAKE_ONLY=b.h");
    ToolEnd end = Run({"-d", tmp_ / "t", "-o", "o.json"}, env);
    EXPECT_TRUE(end.ExitedWith(0));
    EXPECT_EQ(end.out, "-rel_path=a.h\n-rel_path=b.h\n-rel_path=c.h\n");
    EXPECT_EQ(Unstamped(end.err), c.error.empty() ? "" : "<T> failed with error:" + c.error + "\n");
    EXPECT_EQ(Runs().size(), 3u);
  }
}

TEST_F(ToolTest, CoreDumpIsNamedInTheFailureLine) {
  const std::string pattern = ReadFile("/proc/sys/kernel/core_pattern");
  if (pattern.empty() || pattern[0] == '|') GTEST_SKIP() << "core dumps go to a helper here";
  WriteFile(tmp_ / "t/a.h", "");
  MakeDirs(tmp_ / "cwd");
  Launch launch;
  launch.args = {"-d", tmp_ / "t", "-o", "o.json"};
  launch.env = {"FAKE_SIGNAL=11", "FAKE_CORE=1"};
  launch.cwd = tmp_ / "cwd";
  ToolEnd end = Run(launch);
  EXPECT_TRUE(end.ExitedWith(0));
  EXPECT_EQ(Unstamped(end.err), "<T> failed with error:signal: segmentation fault (core dumped)\n");
}

TEST_F(ToolTest, AnalyzerThatCannotStartIsReportedForEveryFile) {
  WriteFile(tmp_ / "t/a.h", "");
  WriteFile(tmp_ / "t/b.h", "");
  WriteFile(tmp_ / "t/x.c", "EXPORT_SYMBOL(x);\n");
  struct Case {
    const char* what;
    std::string setup;
    std::string description;
  };
  const Case cases[] = {
      {"missing", "rm -f '"s + kSlot + "'", "no such file or directory"},
      {"not executable",
       "rm -f '"s + kSlot + "' && cp '" + kFake + "' '" + kSlot + "' && chmod 644 '" + kSlot + "'",
       "permission denied"},
      {"not a program",
       "rm -f '"s + kSlot + "' && printf '\\001\\002junk' > '" + kSlot + "' && chmod 755 '" +
           kSlot + "'",
       "exec format error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(system(c.setup.c_str()), 0);
    const std::string line =
        "<T> failed with error:fork/exec "s + kSlot + ": " + c.description + "\n";
    ToolEnd end = Run({"-d", tmp_ / "t", "-o", "o.json"});
    EXPECT_TRUE(end.ExitedWith(0));
    EXPECT_EQ(end.out, "-rel_path=a.h\n-rel_path=b.h\n");
    EXPECT_EQ(Unstamped(end.err), line + line);
    end = Run({"-k", "-d", tmp_ / "t", "-o", "o.json"});
    EXPECT_EQ(Unstamped(end.err), line);
  }
}

TEST_F(ToolTest, FilterTheSystemRefusesFailsItsRunBeforeAnythingStarts) {
  std::string too_long;
  for (int i = 0; i < 4000; ++i)
    too_long += "EXPORT_SYMBOL(a_rather_long_exported_function_name_" + std::to_string(i) + ");\n";
  struct Case {
    std::string source;  // of a.c; b.c exports "e" and must still run
    std::string why;
  };
  const Case kCases[] = {
      {too_long, "argument list too long"},
      {"EXPORT_SYMBOL(b\0c);\nEXPORT_SYMBOL(d);\n"s, "invalid argument"},  // a NUL cannot pass
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    ClearRuns();
    WriteFile(tmp_ / "t/a.c", c.source);
    WriteFile(tmp_ / "t/b.c", "EXPORT_SYMBOL(e);\n");
    ToolEnd end = Run({"-k", "-d", tmp_ / "t", "-o", "o.json"});
    EXPECT_TRUE(end.ExitedWith(0));
    EXPECT_EQ(Unstamped(end.err),
              "<T> failed with error:fork/exec "s + kSlot + ": " + c.why + "\n");
    ASSERT_EQ(Runs().size(), 1u);
    EXPECT_EQ(Runs()[0].args[2], "-filter_funs=e,");
  }
}

TEST_F(ToolTest, FailedPreparationOfAStartFailsTheRunAndStartsNothing) {
  // A preloaded shim makes one call fail; had a dup2 action been dropped unnoticed, the analyzer
  // would write on the tool's own output.
  WriteFile(tmp_ / "t/a.h", "");
  struct Case {
    std::string call;
    int err;
    std::string description;
  };
  const Case cases[] = {
      {"none", 0, ""},  // the shim alone changes nothing
      {"posix_spawn_file_actions_init", ENOMEM, "cannot allocate memory"},
      {"posix_spawn_file_actions_adddup2", EBADF, "bad file descriptor"},
      {"posix_spawnattr_init", ENOMEM, "cannot allocate memory"},
      {"posix_spawnattr_setsigmask", EINVAL, "invalid argument"},
      {"posix_spawnattr_setsigdefault", EINVAL, "invalid argument"},
      {"posix_spawnattr_setflags", EINVAL, "invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ClearRuns();
    Launch launch;
    launch.args = {"-d", tmp_ / "t", "-o", "o.json"};
    launch.env = {"LD_PRELOAD="s + SPAWN_FAILURE_SHIM, "SHIM_FAIL=" + c.call,
                  "SHIM_ERRNO=" + std::to_string(c.err),
                  // A sanitized tool would refuse a library loaded ahead of its runtime.
                  "ASAN_OPTIONS=verify_asan_link_order=0"};
    ToolEnd end = Run(launch);
    EXPECT_TRUE(end.ExitedWith(0)) << end.status;
    EXPECT_EQ(end.out, "-rel_path=a.h\n");
    const bool fails = !c.description.empty();
    EXPECT_EQ(Unstamped(end.err),
              fails ? "<T> failed with error:" + c.call + ": " + c.description + "\n" : "");
    EXPECT_EQ(Runs().size(), fails ? 0u : 1u);
  }
}

TEST_F(ToolTest, ProgressAndFailureLinesGoOutOneWriteEachInOrder) {
  // A datagram socket keeps the boundary of every write.
  WriteFile(tmp_ / "t/a.h", "");
  WriteFile(tmp_ / "t/b.h", "");
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  Launch launch;
  launch.args = {"-d", tmp_ / "t", "-o", "o.json"};
  launch.env = {"FAKE_EXIT=1", "FAKE_ONLY=a.h"};
  launch.out_fd = sv[1];
  launch.err_fd = sv[1];
  ToolEnd end = Run(launch);
  close(sv[1]);
  Strings writes;
  char buf[4096];
  ssize_t n;
  while ((n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    writes.push_back(Unstamped(std::string(buf, static_cast<size_t>(n))));
  }
  close(sv[0]);
  EXPECT_EQ(writes, (Strings{"-rel_path=a.h\n", "<T> failed with error:exit status 1\n",
                             "-rel_path=b.h\n"}));

  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  launch.args = {"-x"};
  launch.out_fd = sv[1];
  launch.err_fd = sv[1];
  Run(launch);
  close(sv[1]);
  writes.clear();
  while ((n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0)
    writes.emplace_back(buf, static_cast<size_t>(n));
  close(sv[0]);
  EXPECT_EQ(writes,
            (Strings{"flag provided but not defined: -x\n",
                     "Usage: quorlin-generate [-h] [-d source_dir] [-o json_path]\nOptions:\n",
                     "  -d string\n    \tsource dir\n", "  -h\tthis help\n",
                     "  -k\tkernel need to filter export symbol\n",
                     "  -o string\n    \tjson path to save\n"}));
}

// ---------------------------------------------------------------------------------------------
// What the staging copy refuses

TEST_F(ToolTest, HeaderThatCannotBeStagedIsLoggedAndNotAnalyzed) {
  const std::string tree = tmp_ / "t";
  WriteFile(tree + "/a.h", "good a\n");
  ASSERT_EQ(mkfifo((tree + "/b.h").c_str(), 0644), 0);
  ASSERT_EQ(symlink("nowhere", (tree + "/c.h").c_str()), 0);
  WriteFile(tree + "/d.h", "good d\n");
  ToolEnd end = Run({"-d", tree, "-o", "o.json"});
  EXPECT_TRUE(end.ExitedWith(0));
  EXPECT_EQ(end.out, "-rel_path=a.h\n-rel_path=b.h\n-rel_path=c.h\n-rel_path=d.h\n");
  EXPECT_EQ(Unstamped(end.err), "<T> failed with error:" + tree + "/b.h is not a regular file\n" +
                                    "<T> failed with error:stat " + tree +
                                    "/c.h: no such file or directory\n");
  std::vector<AnalyzerRun> runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].staged, "good a\n");
  EXPECT_EQ(runs[1].staged, "good d\n");
  EXPECT_EQ(runs[1].args[3], "-rel_path=d.h");
}

TEST_F(ToolTest, LinkPlantedAtTheStagingPathLeavesItsTargetUntouched) {
  WriteFile(tmp_ / "t/a.h", "attacker's choice\n");
  WriteFile(tmp_ / "victim", "precious\n");
  ASSERT_EQ(symlink((tmp_ / "victim").c_str(), kStaging), 0);
  ToolEnd end = Run({"-d", tmp_ / "t", "-o", "o.json"});
  EXPECT_TRUE(end.ExitedWith(0));
  EXPECT_EQ(end.out, "-rel_path=a.h\n");
  EXPECT_EQ(Unstamped(end.err),
            "<T> failed with error:open "s + kStaging + ": too many levels of symbolic links\n");
  EXPECT_TRUE(Runs().empty());
  EXPECT_EQ(ReadFile(tmp_ / "victim"), "precious\n");
  // The final removal takes the link itself away, never its target.
  EXPECT_FALSE(Exists(kStaging));
  EXPECT_TRUE(Exists(tmp_ / "victim"));
}

TEST_F(ToolTest, PipeOrDirectoryPlantedAtTheStagingPathIsRefused) {
  WriteFile(tmp_ / "t/a.h", std::string(200000, 'a'));  // more than a pipe holds
  ASSERT_EQ(mkfifo(kStaging, 0644), 0);
  ToolEnd end = Run({"-d", tmp_ / "t", "-o", "o.json"});
  EXPECT_EQ(Unstamped(end.err), "<T> failed with error:"s + kStaging + " is not a regular file\n");
  RemoveStaging();
  MakeDirs(std::string(kStaging) + "/sub");
  end = Run({"-d", tmp_ / "t", "-o", "o.json"});
  EXPECT_EQ(Unstamped(end.err), "<T> failed with error:open "s + kStaging + ": is a directory\n");
  EXPECT_TRUE(Runs().empty());
  EXPECT_TRUE(Exists(std::string(kStaging) + "/sub"));
}

// ---------------------------------------------------------------------------------------------
// Output the analyzer leaves behind

TEST_F(ToolTest, FloodedPipesCostNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own memory hides the tool's";
#endif
  WriteFile(tmp_ / "t/a.h", "");
  ToolEnd end = Run({"-d", tmp_ / "t", "-o", "o.json"}, {"FAKE_FLOOD=209715200"});
  EXPECT_TRUE(end.ExitedWith(0));
  EXPECT_EQ(end.err, "");
  EXPECT_EQ(end.out, "-rel_path=a.h\n");
  EXPECT_LT(end.max_rss_kib, 16 * 1024);
}

TEST_F(ToolTest, RunEndsOnlyWhenTheLastHolderOfTheOutputHasClosedIt) {
  WriteFile(tmp_ / "t/a.h", "");
  const std::string marker = tmp_ / "background-done";
  ToolEnd end = Run({"-d", tmp_ / "t", "-o", "o.json"}, {"FAKE_BACKGROUND=" + marker});
  EXPECT_TRUE(end.ExitedWith(0));
  EXPECT_EQ(ReadFile(marker), "done\n");
}

// ---------------------------------------------------------------------------------------------
// Signals

TEST_F(ToolTest, BrokenPipeOnStandardOutputEndsTheTool) {
  WriteFile(tmp_ / "t/a.h", "");
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  Launch launch;
  launch.args = {"-d", tmp_ / "t", "-o", "o.json"};
  launch.out_fd = p[1];
  ToolEnd end = Run(launch);
  close(p[1]);
  EXPECT_TRUE(end.KilledBy(SIGPIPE)) << end.status;
  EXPECT_TRUE(Runs().empty());
}

TEST_F(ToolTest, InterruptHangupAndTerminationEndTheToolAtOnce) {
  WriteFile(tmp_ / "t/a.h", "");
  WriteFile(tmp_ / "t/b.h", "");
  for (int signo : {SIGINT, SIGHUP, SIGTERM}) {
    SCOPED_TRACE(signo);
    RemoveStaging();
    ClearRuns();
    Launch launch;
    launch.args = {"-d", tmp_ / "t", "-o", "o.json"};
    launch.env = {"FAKE_HANG=1"};
    // Once the first analyzer run is under way (it waits for the tool to go), signal the tool.
    launch.while_running = [&](pid_t tool) {
      for (int i = 0; i < 1000 && !Exists(records_dir() + "/run-0001/done"); ++i) usleep(10000);
      EXPECT_EQ(kill(tool, signo), 0);
    };
    ToolEnd end = Run(launch);
    EXPECT_TRUE(end.KilledBy(signo)) << end.status;
    EXPECT_EQ(Runs().size(), 1u);
    EXPECT_TRUE(Exists(kStaging));  // left behind
  }
}

// ---------------------------------------------------------------------------------------------
// Hostile trees

TEST_F(ToolTest, SubdirectoriesThatCannotBeListedContributeNothing) {
  const std::string tree = tmp_ / "t";
  WriteFile(tree + "/a/x.h", "");
  WriteFile(tree + "/b/y.h", "");
  WriteFile(tree + "/c/z.h", "z");
  chmod((tree + "/a").c_str(), 0311);  // searchable, not readable
  chmod((tree + "/b").c_str(), 0644);  // readable, not searchable
  Launch launch;
  launch.args = {"-d", tree, "-o", "o.json"};
  launch.as_nobody = true;
  ToolEnd end = Run(launch);
  EXPECT_TRUE(end.ExitedWith(0)) << end.status;
  // The progress lines tell what the walk found, whether or not the unprivileged user can reach
  // the analyzer and the staging path in the build tree.
  EXPECT_EQ(end.out, "-rel_path=c/z.h\n");
}

TEST_F(ToolTest, OddFileNamesPassThroughUnchanged) {
  const std::string tree = tmp_ / "t";
  const std::string names[] = {"line\nfeed.h", "\xff\xfe.h", "sp ace.h", "quote'\".h"};
  for (const std::string& n : names) WriteFile(tree + "/" + n, n);
  ToolEnd end = Run({"-d", tree, "-o", "o.json"});
  EXPECT_TRUE(end.ExitedWith(0));
  std::vector<AnalyzerRun> runs = Runs();
  ASSERT_EQ(runs.size(), 4u);
  Strings sorted(std::begin(names), std::end(names));
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].args[3], "-rel_path=" + sorted[i]);
    EXPECT_EQ(runs[i].staged, sorted[i]);
  }
}

TEST_F(ToolTest, TooFewDescriptorsFailEachRunAloneWithTheSystemsWords) {
  // Standard streams take 0-2. With 4 descriptors the walk (one directory at a time) still works,
  // but the staging copy needs two; with 6 the copy works and the second pipe cannot be made.
  WriteFile(tmp_ / "t/a.h", "");
  WriteFile(tmp_ / "t/sub/b.h", "");
  struct Case {
    rlim_t limit;
    std::string error;
  };
  const Case cases[] = {
      {4, "open "s + kStaging + ": too many open files"},
      {6, "pipe2: too many open files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    Launch launch;
    launch.args = {"-d", tmp_ / "t", "-o", "o.json"};
    launch.limits = {{RLIMIT_NOFILE, c.limit}};
    ToolEnd end = Run(launch);
    EXPECT_TRUE(end.ExitedWith(0));
    EXPECT_EQ(end.out, "-rel_path=a.h\n-rel_path=sub/b.h\n");
    const std::string line = "<T> failed with error:" + c.error + "\n";
    EXPECT_EQ(Unstamped(end.err), line + line);
    EXPECT_TRUE(Runs().empty());
  }
}

TEST_F(ToolTest, NoProcessesLeftFailsEachRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as an unprivileged user";
  // The process limit binds an unprivileged user only; kernel mode needs no staging file.
  WriteFile(tmp_ / "t/a.c", "EXPORT_SYMBOL(a);\n");
  WriteFile(tmp_ / "t/b.c", "EXPORT_SYMBOL(b);\n");
  Launch launch;
  launch.args = {"-k", "-d", tmp_ / "t", "-o", "o.json"};
  launch.as_nobody = true;
  launch.limits = {{RLIMIT_NPROC, 0}};
  // A sanitized build's leak check needs a thread at exit, which the limit forbids.
  launch.env = {"ASAN_OPTIONS=detect_leaks=0"};
  ToolEnd end = Run(launch);
  EXPECT_TRUE(end.ExitedWith(0)) << end.status;
  const std::string line =
      "<T> failed with error:fork/exec "s + kSlot + ": resource temporarily unavailable\n";
  EXPECT_EQ(Unstamped(end.err), line + line);
}

TEST_F(ToolTest, HugeLinesCostNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own memory hides the tool's";
#endif
  // One 100 MiB line of code, then an export line: found, without holding the long line.
  const std::string path = tmp_ / "t/huge.c";
  WriteFile(path, "");
  {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::string chunk(1 << 20, 'x');
    chunk[0] = 'i';
    for (int i = 0; i < 100; ++i) fwrite(chunk.data(), 1, chunk.size(), f);
    fputs("\n\tEXPORT_SYMBOL(after_the_long_line);\n", f);
    fclose(f);
  }
  ToolEnd end = Run({"-k", "-d", tmp_ / "t", "-o", "o.json"});
  EXPECT_TRUE(end.ExitedWith(0));
  EXPECT_EQ(end.err, "");
  ASSERT_EQ(Runs().size(), 1u);
  EXPECT_EQ(Runs()[0].args[2], "-filter_funs=after_the_long_line,");
  EXPECT_LT(end.max_rss_kib, 16 * 1024);  // the tool's peak, or its children's if higher
}

TEST_F(ToolTest, ValgrindFindsNoErrorAndNoLeak) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "valgrind does not run sanitized programs";
#endif
  if (!Exists("/usr/bin/valgrind")) GTEST_SKIP() << "valgrind is not installed";
  WriteFile(tmp_ / "t/a.h", "a");
  WriteFile(tmp_ / "t/b/c.h", "c");
  WriteFile(tmp_ / "t/x.c", "EXPORT_SYMBOL(x);\nEXPORT_SYMBOL_NS(y, NS);\n");
  for (bool kernel : {false, true}) {
    SCOPED_TRACE(kernel);
    Launch launch;
    launch.args = {"-d", tmp_ / "t", "-o", "o.json"};
    if (kernel) launch.args.insert(launch.args.begin(), "-k");
    launch.wrapper = {"/usr/bin/valgrind",     "--quiet",
                      "--error-exitcode=99",   "--leak-check=full",
                      "--show-leak-kinds=all", "--errors-for-leak-kinds=all"};
    launch.env = {"FAKE_EXIT=1", "FAKE_ONLY=c.h"};
    ToolEnd end = Run(launch);
    EXPECT_TRUE(end.ExitedWith(0)) << end.err;
    EXPECT_EQ(Unstamped(end.err), kernel ? "" : "<T> failed with error:exit status 1\n");
  }
}

}  // namespace
}  // namespace quorlin
