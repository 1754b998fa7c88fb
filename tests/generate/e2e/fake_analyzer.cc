// A scripted stand-in for the analyzer. It records what it was given and, on request, fails.
//
// Each run records into a fresh directory "<FAKE_RECORD_DIR>/run-NNNN":
//   args     argv, each element followed by a NUL byte
//   env      the environment, each entry followed by a NUL byte
//   cwd      the working directory
//   fds      every open descriptor as "N -> target", one a line
//   stdin    what standard input gave before its end
//   staged   the bytes of the file named by argument 4 (up to 1 MiB), if it can be read
//   signals  the SigBlk and SigIgn lines of /proc/self/status
//   dispositions  every signal that starts ignored, one a line: "N ignored" (exec resets caught
//            signals to the default, so ignored or default is all a program can inherit)
// Behaviour, chosen by the environment (applied only to runs whose arguments contain FAKE_ONLY,
// if that is set): FAKE_FLOOD=N writes N bytes to each of stdout and stderr, interleaved;
// FAKE_BACKGROUND=path leaves a child that holds stdout open for a while and then writes path;
// FAKE_HANG=1 waits until the parent process is gone; FAKE_SIGNAL=N dies by signal N (with a core
// dump if FAKE_CORE=1);
// FAKE_EXIT=N exits with status N.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

namespace {

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void Put(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAll(fd, bytes.data(), bytes.size());
  close(fd);
}

std::string Slurp(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// At most `limit` bytes of the file at `path`: the fake must stay small itself, since the tests
// measure the tool's memory together with its children's.
std::string SlurpPath(const char* path, size_t limit = 1 << 20) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[65536];
  ssize_t n;
  while (out.size() < limit && (n = read(fd, buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out.substr(0, limit);
}

std::string OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return "cannot list\n";
  std::vector<int> fds;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    if (fd != dirfd(dir)) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string out;
  for (int fd : fds) {
    char target[PATH_MAX] = {};
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    std::string what = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
    if (what.rfind("pipe:", 0) == 0) what = "pipe";
    out += std::to_string(fd) + " -> " + what + "\n";
  }
  return out;
}

std::string SignalLines() {
  std::string status = SlurpPath("/proc/self/status");
  std::string out;
  size_t pos = 0;
  while (pos < status.size()) {
    size_t end = status.find('\n', pos);
    if (end == std::string::npos) end = status.size();
    std::string line = status.substr(pos, end - pos);
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) out += line + "\n";
    pos = end + 1;
  }
  return out;
}

std::string Dispositions() {
  std::string out;
  for (int signo = 1; signo < NSIG; ++signo) {
    struct sigaction action;
    if (sigaction(signo, nullptr, &action) != 0) continue;  // 32 and 33 belong to the C library
    // A handler can only be this program's own (a sanitizer's): exec resets inherited ones.
    if (action.sa_handler == SIG_IGN) out += std::to_string(signo) + " ignored\n";
  }
  return out;
}

void Record(const char* root, int argc, char** argv, const std::string& input) {
  std::string dir;
  for (int n = 1;; ++n) {
    char name[32];
    snprintf(name, sizeof name, "/run-%04d", n);
    dir = std::string(root) + name;
    if (mkdir(dir.c_str(), 0755) == 0) break;
    if (n > 100000) return;
  }
  std::string args;
  for (int i = 0; i < argc; ++i) args.append(argv[i]).push_back('\0');
  std::string env;
  for (char** e = environ; *e != nullptr; ++e) env.append(*e).push_back('\0');
  char cwd[PATH_MAX] = {};
  if (getcwd(cwd, sizeof cwd) == nullptr) strcpy(cwd, "?");
  Put(dir + "/fds", OpenDescriptors());
  Put(dir + "/args", args);
  Put(dir + "/env", env);
  Put(dir + "/cwd", cwd);
  Put(dir + "/stdin", input);
  Put(dir + "/signals", SignalLines());
  Put(dir + "/dispositions", Dispositions());
  if (argc > 4) Put(dir + "/staged", SlurpPath(argv[4]));
  // Written last: a run directory with this file is complete.
  Put(dir + "/done", "");
}

bool Applies(int argc, char** argv) {
  const char* only = getenv("FAKE_ONLY");
  if (only == nullptr) return true;
  for (int i = 1; i < argc; ++i) {
    if (strstr(argv[i], only) != nullptr) return true;
  }
  return false;
}

void Flood(long long bytes) {
  static char chunk[1 << 20];
  memset(chunk, 'x', sizeof chunk);
  long long left_out = bytes, left_err = bytes;
  while (left_out > 0 || left_err > 0) {
    size_t n = static_cast<size_t>(std::min<long long>(left_out, sizeof chunk));
    WriteAll(1, chunk, n);
    left_out -= static_cast<long long>(n);
    n = static_cast<size_t>(std::min<long long>(left_err, sizeof chunk));
    WriteAll(2, chunk, n);
    left_err -= static_cast<long long>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string input = Slurp(0);
  if (const char* root = getenv("FAKE_RECORD_DIR")) Record(root, argc, argv, input);
  if (!Applies(argc, argv)) return 0;

  if (const char* bytes = getenv("FAKE_FLOOD")) Flood(atoll(bytes));
  if (const char* marker = getenv("FAKE_BACKGROUND")) {
    if (fork() == 0) {
      usleep(300 * 1000);
      Put(marker, "done\n");
      _exit(0);  // only now does the last copy of stdout close
    }
  }
  if (getenv("FAKE_HANG") != nullptr) {
    const pid_t parent = getppid();
    for (int i = 0; i < 3000 && getppid() == parent; ++i) usleep(10 * 1000);
  }
  if (const char* sig = getenv("FAKE_SIGNAL")) {
    const int signo = atoi(sig);
    // No core file unless asked for: FAKE_CORE=1 lifts the limit so the signal dumps one.
    const rlim_t core = getenv("FAKE_CORE") != nullptr ? RLIM_INFINITY : 0;
    struct rlimit core_limit = {core, core};
    setrlimit(RLIMIT_CORE, &core_limit);
    signal(signo, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signo);
  }
  if (const char* status = getenv("FAKE_EXIT")) return atoi(status);
  return 0;
}
