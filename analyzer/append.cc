#include "append.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace analyzer {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result: on some file systems (NFS) a failed write shows up
  // only at close, and the caller must hear of it.
  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

Error WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return SystemError("write", path, errno);
    }
    // A short write (signal, full disk on the next call) leaves the rest for another round;
    // O_APPEND puts it right after what went out, and the lock keeps others away meanwhile.
    data.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

}  // namespace

Error AppendLocked(const std::string& path, std::string_view data) {
  // O_APPEND makes every write land at the current end even if a writer that ignores the lock
  // appends too; 0666 lets the umask decide, as for any file a user's program creates.
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (fd.get() < 0) return SystemError("open", path, errno);
  if (data.empty()) return {};

  // flock, not fcntl: fcntl locks belong to the process and vanish when any descriptor of the
  // file is closed, flock locks belong to this open file description. Either is released when
  // we exit, so a crash never leaves the file locked.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return SystemError("lock", path, errno);
  }

  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return SystemError("stat", path, errno);
  if (st.st_size > 0) {
    char last = '\n';
    // pread ignores O_APPEND's position, which only matters for writes; the descriptor is
    // write-only, so read the last byte through a second, read-only descriptor.
    Fd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (reader.get() >= 0 && ::pread(reader.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') {
      if (Error error = WriteAll(fd.get(), "\n", path); !error.ok()) return error;
    }
  }

  if (Error error = WriteAll(fd.get(), data, path); !error.ok()) return error;
  if (fd.Close() != 0) return SystemError("write", path, errno);
  return {};
}

}  // namespace analyzer
