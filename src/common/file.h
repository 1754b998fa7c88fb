// File descriptors owned by value.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace quorlin {

/// An owned file descriptor, closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  /// Closes the descriptor held, if any, and takes `fd` instead. Errors of close are dropped.
  void Reset(int fd = -1);
  /// Closes the descriptor held now and reports what close(2) said: on some file systems (NFS)
  /// a failed write shows up only here. Returns 0, or the error number.
  int Close();

 private:
  int fd_ = -1;
};

/// Writes all of `data` to `fd`, retrying on EINTR and after a short write; fails with
/// "write <path>: <description>" at the first write the system refuses.
Error WriteAll(int fd, std::string_view data, std::string_view path);

/// Reads `fd` to its end, retrying on EINTR; fails with "read <path>: <description>", and with
/// EFBIG's description once more than `max_bytes` have come. `known`: what fstat(2) said of
/// `fd`, when the caller asked already; the length of a regular file sizes the string, so that
/// it is read without a copy.
Result<std::string> ReadAll(int fd, std::string_view path, const struct stat* known = nullptr,
                            uint64_t max_bytes = UINT64_MAX);

}  // namespace quorlin
