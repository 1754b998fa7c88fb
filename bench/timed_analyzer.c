/* Stands in for the analyzer in whole-tree runs: starts the real one with the same arguments,
 * waits for it, and appends one line to a log, "<wall ns> <exit status or -signal> <file>",
 * where <file> is the source in kernel mode and the header's relative path in header mode. Exits
 * as the analyzer did. Paths are compiled in: REAL_ANALYZER_PATH, TIMING_LOG_PATH. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
  (void)argc;
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  argv[0] = (char*)REAL_ANALYZER_PATH;
  pid_t pid;
  int status = 0;
  const int error = posix_spawn(&pid, REAL_ANALYZER_PATH, NULL, NULL, argv, environ);
  if (error != 0) {
    fprintf(stderr, "timed_analyzer: %s: %s\n", REAL_ANALYZER_PATH, strerror(error));
    return 127;
  }
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const long long ns =
      (long long)(end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  const char* file = argc > 4 ? argv[4] : "?";
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "-rel_path=", 10) == 0) file = argv[i] + 10;
  }
  char line[8192];
  int n = snprintf(line, sizeof line, "%lld %d %s\n", ns, code, file);
  if (n >= (int)sizeof line) n = (int)sizeof line - 1;
  /* O_APPEND and one write per line: lines stay whole. */
  const int fd = open(TIMING_LOG_PATH, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0 && n > 0) {
    const ssize_t written = write(fd, line, (size_t)n);
    (void)written; /* a lost timing line shows as a missing file in the summary */
    close(fd);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
