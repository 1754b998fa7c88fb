/*
 * Creates a uniquely named directory, fills it on request and deletes it at the end of the
 * object's life. The constructor settles path_, and Path and Write build on it. The free functions
 * read results back as text or as lines.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace analyzer::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/analyzer_test.XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` must be writable and holds the real name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();  // no test can run without it
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a filesystem error from being thrown out of the destructor,
  // which would end the process.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Path(std::string_view rel) const { return path_ + "/" + std::string(rel); }

std::string TempDir::Write(std::string_view rel, std::string_view contents) const {
  const std::string full = Path(rel);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ec);
  std::ofstream out(full, std::ios::binary);
  out << contents;
  return full;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace analyzer::testing
