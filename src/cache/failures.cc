#include "cache/failures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace analyzer {
namespace {

std::string LogPath(const CacheSettings& settings) { return settings.dir + "/failures"; }

// The text of one generation; empty when it is not there or is not a regular file.
std::string Generation(const std::string& path) {
  quorlin::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  auto [text, error] = quorlin::ReadAll(fd.get(), path, &st, 4 * kFailureLogBytes);
  return error.ok() ? std::move(text) : std::string();
}

}  // namespace

quorlin::Fd OpenFailureLog(const CacheSettings& settings) {
  if (!settings.enabled || !MakeDirs(settings.dir, settings)) return {};
  const std::string path = LogPath(settings);
  quorlin::Fd fd(OpenCacheFile(path, O_WRONLY | O_APPEND | O_CREAT, settings));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (static_cast<uint64_t>(st.st_size) > kFailureLogBytes) {
    // Two runs that both find it full rename it once between them, and the second's rename of
    // the new one loses a few lines at most: the log is advice, never an answer.
    (void)::rename(path.c_str(), (path + ".old").c_str());
    fd.Reset(OpenCacheFile(path, O_WRONLY | O_APPEND | O_CREAT, settings));
  }
  return fd;
}

void AppendFailure(int fd, std::string_view line) {
  // One write: appended whole beside other runs' lines. A short or failed write is let go.
  if (fd >= 0) (void)!::write(fd, line.data(), line.size());
}

std::string LastFailures(const CacheSettings& settings, size_t count) {
  const std::string path = LogPath(settings);
  const std::string text = Generation(path + ".old") + Generation(path);
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(std::string_view(text).substr(at, end - at));
    at = end + 1;
  }
  std::string last;
  for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    last.append(lines[i]).push_back('\n');
  }
  return last;
}

}  // namespace analyzer
