// Helpers shared by the tests: a scratch directory and small file-system shorthands.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace quorlin::testing
