#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <unordered_map>

#include "platform/file.h"

extern char** environ;

namespace quorlin {
namespace {

constexpr const char* kSignalNames[] = {
    nullptr,
    "hangup",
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
    "bad system call",
};

// The environment handed to every program: computed once, since the tool never changes its own.
char* const* ChildEnvironment() {
  static const std::vector<const char*> unique = UniqueEnvironment(environ);
  return const_cast<char* const*>(unique.data());
}

// Reads both pipes until each reports end of file, throwing the bytes away. Returns the errno of
// the first failed read, or 0. A pipe whose read fails is closed, so the program gets a broken
// pipe rather than blocking on it.
int Drain(Fd& out, Fd& err) {
  static char sink[65536];  // one buffer for the process's lifetime; its contents are never used
  int first_error = 0;
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  Fd* owners[2] = {&out, &err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      const int poll_error = errno;
      out.Reset();  // nothing more will be read: let the program see a broken pipe
      err.Reset();
      return poll_error;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // POLLHUP without POLLIN still leaves the end of file to be read.
      ssize_t n = ::read(fds[i].fd, sink, sizeof sink);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) continue;
      if (n < 0 && first_error == 0) first_error = errno;
      owners[i]->Reset();
      fds[i].fd = -1;
      --open_count;
    }
  }
  return first_error;
}

}  // namespace

std::vector<const char*> UniqueEnvironment(const char* const* environment) {
  std::vector<const char*> unique;
  std::unordered_map<std::string_view, size_t> slot_of;
  for (const char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    const char* eq = strchr(*entry, '=');
    if (eq == nullptr) {
      unique.push_back(*entry);
      continue;
    }
    std::string_view name(*entry, static_cast<size_t>(eq - *entry));
    auto [it, inserted] = slot_of.try_emplace(name, unique.size());
    if (inserted) {
      unique.push_back(*entry);
    } else {
      unique[it->second] = *entry;
    }
  }
  unique.push_back(nullptr);
  return unique;
}

std::string SignalName(int signo) {
  constexpr int kNamed = static_cast<int>(sizeof kSignalNames / sizeof kSignalNames[0]);
  if (signo > 0 && signo < kNamed) return kSignalNames[signo];
  return "signal " + std::to_string(signo);
}

std::string DescribeEnd(int code, int status) {
  if (code == CLD_EXITED)
    return status == 0 ? std::string() : "exit status " + std::to_string(status);
  std::string text = "signal: " + SignalName(status);
  if (code == CLD_DUMPED) text += " (core dumped)";
  return text;
}

Error RunProgram(const char* program, const std::vector<std::string>& arguments) {
  Fd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_input.valid()) return PathError("open", "/dev/null", errno);

  // Every descriptor is made close-on-exec, so that the program starts with its three standard
  // streams and whatever the tool itself inherited, and nothing the tool opened.
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return CallError("pipe2", errno);
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return CallError("pipe2", errno);
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  // argv must stay alive until posix_spawn returns; it points into `program` and `arguments`. It
  // is kept between runs, so that a run allocates nothing for it.
  static std::vector<char*> argv;
  argv.clear();
  argv.push_back(const_cast<char*>(program));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // dup2 onto 0, 1 and 2 clears close-on-exec there (also where source and target are the same
  // descriptor, as when the tool was started with standard input closed).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, null_input.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);

  // The child starts with an empty signal mask. Dispositions are left alone: the tool ignores no
  // signal itself, so an ignored one (as under nohup) came from the user and passes on, and
  // caught ones are reset by exec anyway.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigmask(&attributes, &empty_mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  // posix_spawn (a vfork-style clone in glibc) costs the same whatever the tool's size, and
  // reports a failed exec through its return value, not errno.
  pid_t pid = 0;
  int spawn_error =
      ::posix_spawn(&pid, program, &actions, &attributes, argv.data(), ChildEnvironment());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) return PathError("fork/exec", program, spawn_error);

  // The write ends must go at once, or end of file never comes.
  null_input.Reset();
  out_write.Reset();
  err_write.Reset();
  const int read_error = Drain(out_read, err_read);

  siginfo_t info;
  for (;;) {
    memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) == 0) break;
    if (errno != EINTR) return CallError("waitid", errno);
  }
  std::string end = DescribeEnd(info.si_code, info.si_status);
  if (!end.empty()) return {std::move(end)};
  if (read_error != 0) return CallError("read |0", read_error);
  return {};
}

}  // namespace quorlin
