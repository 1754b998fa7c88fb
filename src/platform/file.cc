#include "platform/file.h"

#include <unistd.h>

#include <cerrno>

namespace quorlin {

void Fd::Reset(int fd) {
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int Fd::Close() {
  const int result = ::close(std::exchange(fd_, -1));
  return result == 0 ? 0 : errno;
}

Error WriteAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path, errno);
    }
    // A short write (a signal, a disk filling up) leaves the rest for the next round, where a
    // real failure then reports the system's own reason.
    data.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

Result<std::string> ReadAll(int fd, std::string_view path) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {{}, PathError("read", path, errno)};
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return {std::move(text), {}};
}

}  // namespace quorlin
