// Helpers shared by the tests of the tool and of the analyzer: a scratch directory, small
// file-system shorthands and what a program run left behind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorlin::testing {

/// A fresh directory that is removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// `path()`, "/" and `relative`.
  std::string operator/(std::string_view relative) const;
  /// Writes `bytes` to the file `relative` below `path()` as WriteFile does; returns its path.
  std::string Write(std::string_view relative, std::string_view bytes) const;

 private:
  std::string path_;
};

/// Writes `bytes` to `path`, creating the directories above it.
void WriteFile(const std::string& path, std::string_view bytes);
/// The bytes of the file at `path`; empty if it cannot be read.
std::string ReadFile(const std::string& path);
/// Whether anything (a dangling link included) stands at `path`.
bool Exists(const std::string& path);
/// Creates `path` and the directories above it.
void MakeDirs(const std::string& path);
/// The lines of `text` without their line feeds; a last line without one counts too.
std::vector<std::string> Lines(std::string_view text);

/// How a program run ended: its exit status, and what it wrote to standard output and error.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs `args` (args[0] a path) with standard input on /dev/null and standard output and error
/// in files of `dir`, and waits for it. `env` null: this process's environment; `cwd` empty:
/// this process's directory. The status is the exit status, 128 + the signal, or -1 when the
/// program could not be started or waited for.
Outcome RunProgram(const std::vector<std::string>& args, const std::string& dir,
                   const std::vector<std::string>* env = nullptr, const std::string& cwd = "");

/// The number after "<label>: " in `text`, or -1 when there is none.
long NumberAfter(const std::string& text, const std::string& label);

// Sets environment variables of this process for one test and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

  /// Sets `name` to `value`, or unsets it when `value` is nullptr.
  void Set(const std::string& name, const char* value);

 private:
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

}  // namespace quorlin::testing
