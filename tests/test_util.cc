#include "test_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace quorlin::testing {

TempDir::TempDir() {
  const char* base = getenv("TEST_TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/quorlin-test-XXXXXX";
  // mkdtemp overwrites the X characters in place, so pattern holds the real name only after this
  // call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  chmod(path_.c_str(), 0755);  // so that a test may run the tool as an unprivileged user
}

TempDir::~TempDir() {
  // Tests take permissions away and build trees deeper than PATH_MAX; chmod and rm cope with both.
  const std::string command = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  // The status is that of rm, the last command, so a failing chmod alone is not reported. A
  // destructor should not throw, hence the message.
  if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::string TempDir::operator/(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

std::string TempDir::Write(std::string_view relative, std::string_view bytes) const {
  std::string path = *this / relative;
  WriteFile(path, bytes);
  return path;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::filesystem::path p(path);
  // A bare file name has an empty parent path, which create_directories must not be given.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, so callers cannot tell it from an empty
// file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

// A final newline ends the last line and starts no new one: "a\nb" and "a\nb\n" both give two
// lines, and "a\n\n" gives "a" and "".
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// args needs at least the program's path, which is used as given with no PATH search. A null env
// passes on the caller's environment; an empty one gives the child none.
Outcome RunProgram(const std::vector<std::string>& args, const std::string& dir,
                   const std::vector<std::string>* env, const std::string& cwd) {
  std::vector<char*> argv;
  // The pointers borrow from args, which must stay unchanged until the spawn returns.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (env != nullptr) {
    for (const std::string& var : *env) envp.push_back(const_cast<char*>(var.c_str()));
    envp.push_back(nullptr);
  }
  // Numbers the output files so that several runs can share one directory without overwriting each
  // other.
  static int runs = 0;
  const std::string out_path = dir + "/stdout." + std::to_string(++runs);
  const std::string err_path = dir + "/stderr." + std::to_string(runs);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Actions run in the order added, so a relative dir is resolved before this change of directory,
  // but a relative program path after it.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  Outcome outcome;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(),
                  env != nullptr ? envp.data() : environ) == 0) {
    // Only an interrupted wait is tried again: any other failure would fail the same way
    // forever. The status then stays -1, which no test expects.
    int status = 0;
    pid_t waited;
    do {
      waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == pid) {
      // A death by signal follows the shell's convention, so SIGKILL (9) gives 137.
      outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.out = ReadFile(out_path);
  outcome.err = ReadFile(err_path);
  return outcome;
}

long NumberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label + ": ");
  if (at == std::string::npos) return -1;
  // The 2 skips the colon and space. For "files: 12" and label "files", parsing starts at offset 7
  // and returns 12.
  return strtol(text.c_str() + at + label.size() + 2, nullptr, 10);
}

void ScopedEnv::Set(const std::string& name, const char* value) {
  const char* old = std::getenv(name.c_str());
  saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
  if (value == nullptr) {
    ::unsetenv(name.c_str());
  } else {
    ::setenv(name.c_str(), value, 1);
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->had) {
      ::setenv(it->name.c_str(), it->value.c_str(), 1);
    } else {
      ::unsetenv(it->name.c_str());
    }
  }
}

}  // namespace quorlin::testing
