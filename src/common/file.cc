#include "common/file.h"

#include <sys/stat.h>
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

Result<std::string> ReadAll(int fd, std::string_view path, const struct stat* known,
                            uint64_t max_bytes) {
  // Straight into the string, sized by the file's length where it has one: a regular file takes
  // one read(2) and one more that finds its end, with no copy through another buffer.
  struct stat asked;
  if (known == nullptr && ::fstat(fd, &asked) == 0) known = &asked;
  size_t capacity = 4096;
  if (known != nullptr && S_ISREG(known->st_mode) && known->st_size > 0) {
    if (static_cast<uint64_t>(known->st_size) > max_bytes)
      return {{}, PathError("read", path, EFBIG)};
    capacity = static_cast<size_t>(known->st_size) + 1;
  }
  std::string text(capacity, '\0');
  size_t used = 0;
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    const ssize_t got = ::read(fd, text.data() + used, text.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {{}, PathError("read", path, errno)};
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
    // A file that grows while it is read (or a device that never ends) stops here.
    if (used > max_bytes) return {{}, PathError("read", path, EFBIG)};
  }
  text.resize(used);
  return {std::move(text), {}};
}

}  // namespace quorlin
