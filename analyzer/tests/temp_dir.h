#pragma once
// A fresh directory under $TMPDIR (or /tmp) for one test, removed with everything in it.

#include <string>
#include <string_view>
#include <vector>

namespace analyzer::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// Returns the directory's path.
  const std::string& path() const { return path_; }
  /// Returns path()/rel.
  std::string Path(std::string_view rel) const;
  /// Writes `contents` to path()/rel, making the directories on the way; returns the path.
  std::string Write(std::string_view rel, std::string_view contents) const;

 private:
  std::string path_;
};

/// Returns the whole contents of `path`, or "" when it cannot be read.
std::string ReadAll(const std::string& path);

/// Returns the lines of `text` without their newlines.
std::vector<std::string> Lines(const std::string& text);

}  // namespace analyzer::testing
