#include "common/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "common/file.h"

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

// Signals that the tool ignores for itself (IgnoreSignal) though it was started with them at their
// default action, bit N-1 for signal N. Every program the tool starts gets them back at the
// default. Set at start-up; it mirrors the process's own disposition table, which is global too.
uint64_t given_back_signals = 0;

uint64_t SignalBit(int signo) { return uint64_t{1} << (signo - 1); }

// Children must stay waitable. With SIGCHLD ignored, as some supervisors and daemons start their
// children, or with SA_NOCLDWAIT, the kernel reaps every child itself: waitid then finds none and
// how the run ended is lost. The default action does nothing on a child's end either, and keeps
// the child until it is waited for.
Error KeepChildrenWaitable() {
  struct sigaction current;
  if (::sigaction(SIGCHLD, nullptr, &current) != 0) return CallError("sigaction", errno);
  if (current.sa_handler != SIG_IGN && (current.sa_flags & SA_NOCLDWAIT) == 0) return {};
  struct sigaction waitable = current;
  waitable.sa_flags &= ~SA_NOCLDWAIT;
  if (current.sa_handler == SIG_IGN) waitable.sa_handler = SIG_DFL;
  if (::sigaction(SIGCHLD, &waitable, nullptr) != 0) return CallError("sigaction", errno);
  return {};
}

// One of posix_spawn's two parameter objects, destroyed only if its init succeeded. Destroying
// one only frees memory, so its result is not looked at.
template <typename T, int (*kInit)(T*), int (*kDestroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() = default;
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  ~SpawnObject() {
    if (initialized_) kDestroy(&object_);
  }
  int Init() {
    const int err = kInit(&object_);
    initialized_ = err == 0;
    return err;
  }
  T* get() { return &object_; }

 private:
  T object_;
  bool initialized_ = false;
};

using FileActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// Reads both pipes until each reports end of file, throwing the bytes away. Returns the errno of
// the first failed read, or 0. A pipe whose read fails is closed, so the program gets a broken
// pipe rather than blocking on it.
int Drain(Fd& out, Fd& err) {
  char sink[65536];  // its contents are never used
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

Error IgnoreSignal(int signo) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous;
  if (::sigaction(signo, &ignore, &previous) != 0) return CallError("sigaction", errno);
  // A caught signal would be reset to the default by exec anyway; only an inherited ignore stays.
  if (previous.sa_handler != SIG_IGN) given_back_signals |= SignalBit(signo);
  return {};
}

Result<StartedProgram> StartProgram(const char* program,
                                    const std::vector<std::string>& arguments) {
  // The program gets C strings: an argument with a NUL byte would reach it cut short, and what
  // follows the NUL would be lost without a word. Such an argument cannot be passed, so the run
  // fails as for any other argument the system refuses, before anything is opened or started.
  for (const std::string& argument : arguments) {
    if (argument.find('\0') != std::string::npos) {
      return {{}, PathError("fork/exec", program, EINVAL)};
    }
  }
  if (Error err = KeepChildrenWaitable(); !err.ok()) return {{}, std::move(err)};

  Fd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_input.valid()) return {{}, PathError("open", "/dev/null", errno)};

  // Every descriptor is made close-on-exec, so that the program starts with its three standard
  // streams and whatever the tool itself inherited, and nothing the tool opened.
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return {{}, CallError("pipe2", errno)};
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return {{}, CallError("pipe2", errno)};
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  // argv must stay alive until posix_spawn returns; it points into `program` and `arguments`.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const std::vector<const char*> environment = UniqueEnvironment(environ);

  // Each call is checked: an action that was not recorded would leave the program on the tool's
  // own standard streams, or with signals that the tool ignores. Nothing starts after a failure.
  // dup2 onto 0, 1 and 2 clears close-on-exec there (also where source and target are the same
  // descriptor, as when the tool was started with standard input closed).
  FileActions actions;
  if (int e = actions.Init(); e != 0) return {{}, CallError("posix_spawn_file_actions_init", e)};
  const std::pair<int, int> dups[] = {
      {null_input.get(), 0}, {out_write.get(), 1}, {err_write.get(), 2}};
  for (const auto& [from, to] : dups) {
    if (int e = posix_spawn_file_actions_adddup2(actions.get(), from, to); e != 0) {
      return {{}, CallError("posix_spawn_file_actions_adddup2", e)};
    }
  }

  // The program starts with an empty signal mask. Dispositions the tool inherited pass on (an
  // ignored SIGHUP, as under nohup), except SIGCHLD, which starts at its default whatever the
  // tool's, and the signals that the tool ignores for itself, which get back the default that
  // the tool was started with. Caught signals are reset by exec anyway.
  SpawnAttributes attributes;
  if (int e = attributes.Init(); e != 0) return {{}, CallError("posix_spawnattr_init", e)};
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  if (int e = posix_spawnattr_setsigmask(attributes.get(), &empty_mask); e != 0) {
    return {{}, CallError("posix_spawnattr_setsigmask", e)};
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGCHLD);
  for (int signo = 1; signo <= 64; ++signo) {
    if (given_back_signals & SignalBit(signo)) sigaddset(&defaults, signo);
  }
  if (int e = posix_spawnattr_setsigdefault(attributes.get(), &defaults); e != 0) {
    return {{}, CallError("posix_spawnattr_setsigdefault", e)};
  }
  if (int e = posix_spawnattr_setflags(attributes.get(),
                                       POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
      e != 0) {
    return {{}, CallError("posix_spawnattr_setflags", e)};
  }

  // posix_spawn (a vfork-style clone in glibc) costs the same whatever the tool's size, and
  // reports a failed exec through its return value, not errno.
  pid_t pid = 0;
  const int spawn_error = ::posix_spawn(&pid, program, actions.get(), attributes.get(), argv.data(),
                                        const_cast<char* const*>(environment.data()));
  if (spawn_error != 0) return {{}, PathError("fork/exec", program, spawn_error)};
  // The write ends go as this returns (or end of file never comes), and the null device with them.
  return {{pid, std::move(out_read), std::move(err_read)}, {}};
}

Error WaitProgram(pid_t pid) {
  siginfo_t info;
  for (;;) {
    memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) == 0) break;
    if (errno != EINTR) return CallError("waitid", errno);
  }
  return {DescribeEnd(info.si_code, info.si_status)};
}

Error RunProgram(const char* program, const std::vector<std::string>& arguments) {
  auto [started, start_error] = StartProgram(program, arguments);
  if (!start_error.ok()) return start_error;
  const int read_error = Drain(started.out, started.err);
  if (Error end = WaitProgram(started.pid); !end.ok()) return end;
  if (read_error != 0) return CallError("read |0", read_error);
  return {};
}

}  // namespace quorlin
