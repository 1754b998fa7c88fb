/*
 * Starts programs with posix_spawn and measures what they cost. SpawnDrained is the cheap path for
 * many short runs: it discards the output through DrainBoth and reaps the child, so that a caller
 * can take CPU time as the difference of two CpuSecondsSelfAndChildren calls. RunProgramCounted
 * takes CPU time from wait4 instead, and reads peak memory and the line count from two scratch
 * files.
 */
#include "bench_util.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

namespace quorlin::bench {
namespace {

double Seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

// Reads both pipes until each reaches end of file, into one buffer that is thrown away.
void DrainBoth(int out, int err) {
  static char sink[65536];
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      perror("poll");
      abort();
    }
    for (pollfd& p : fds) {
      // poll reports a hang-up even though only POLLIN was asked for, so a pipe closed without
      // data still gets a read, which returns 0.
      if (p.fd < 0 || p.revents == 0) continue;
      const ssize_t n = ::read(p.fd, sink, sizeof sink);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      ::close(p.fd);
      // poll skips entries with a negative descriptor, so a finished pipe cannot wake the loop
      // again.
      p.fd = -1;
      --open_count;
    }
  }
}

}  // namespace

bool SpawnDrained(char* const* argv, int null_fd) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigmask(&attributes, &empty_mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  const int spawn_error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawn_error != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return false;
  }
  // This process has closed its write ends, without which end of file would never come. Draining
  // has to precede waitpid, as a child facing a full pipe blocks and does not exit.
  DrainBoth(out[0], err[0]);
  int status;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ProgramRun RunProgramCounted(const std::vector<std::string>& args) {
  ProgramRun run;
  char rss_file[] = "/tmp/quorlin_bench_rss.XXXXXX";
  char out_file[] = "/tmp/quorlin_bench_out.XXXXXX";
  const int rss_fd = ::mkstemp(rss_file);
  const int out_fd = ::mkstemp(out_file);
  if (rss_fd < 0 || out_fd < 0) {
    perror("mkstemp");
    abort();
  }
  ::close(rss_fd);
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", rss_file};
  timed.insert(timed.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into timed, which must not change until the spawn.
  for (const std::string& arg : timed) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int spawn_error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  if (spawn_error == 0) {
    // The usage covers /usr/bin/time and the program it waited for.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  run.cpu_seconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  static char buffer[65536];
  ssize_t n;
  // The child wrote through the same open file description and left its offset at the end, so the
  // reads give their own offsets.
  for (off_t offset = 0; (n = ::pread(out_fd, buffer, sizeof buffer, offset)) > 0; offset += n) {
    for (ssize_t i = 0; i < n; ++i) run.stdout_lines += buffer[i] == '\n';
  }
  ::close(out_fd);
  ::unlink(out_file);
  if (FILE* f = fopen(rss_file, "r")) {
    // After a failed run GNU time writes a message line first, which does not parse, and the peak
    // stays 0.
    if (fscanf(f, "%ld", &run.max_rss_kib) != 1) run.max_rss_kib = 0;
    fclose(f);
  }
  ::unlink(rss_file);
  return run;
}

double CpuSecondsSelfAndChildren() {
  rusage self, children;
  getrusage(RUSAGE_SELF, &self);
  // Children count only once they have been waited for.
  getrusage(RUSAGE_CHILDREN, &children);
  return Seconds(self.ru_utime) + Seconds(self.ru_stime) + Seconds(children.ru_utime) +
         Seconds(children.ru_stime);
}

}  // namespace quorlin::bench
