#include "common/open.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace quorlin {
namespace {

int OpenRetryingInterrupts(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<Fd> OpenForReading(std::string_view path) {
  const std::string file(path);
  constexpr int kRead = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  // O_NONBLOCK keeps a named pipe (planted in the tree, or a file that turned into one after it
  // was looked at) from holding the open until a writer comes. On a regular file it changes
  // nothing for reads, but it turns the wait for a lease into an immediate EWOULDBLOCK.
  Fd fd(OpenRetryingInterrupts(file.c_str(), kRead | O_NONBLOCK));
  if (fd.valid()) return {std::move(fd), {}};
  if (errno != EWOULDBLOCK) return {{}, PathError("open", path, errno)};

  // Another process holds a lease (file servers and indexers take them); the failed open has
  // already asked it to give the lease up. Wait for that as a plain open does, on the very file
  // that was found: an O_PATH descriptor neither breaks a lease nor waits on a pipe, and opening
  // its /proc/self/fd entry opens that inode, not whatever the path names by then. Only a regular
  // file is opened without O_NONBLOCK, so a pipe still cannot hold the open.
  Fd handle(OpenRetryingInterrupts(file.c_str(), O_PATH | O_CLOEXEC));
  if (!handle.valid()) return {{}, PathError("open", path, errno)};
  struct stat st;
  if (::fstat(handle.get(), &st) != 0) return {{}, PathError("open", path, errno)};
  const std::string same_file = "/proc/self/fd/" + std::to_string(handle.get());
  fd =
      Fd(OpenRetryingInterrupts(same_file.c_str(), kRead | (S_ISREG(st.st_mode) ? 0 : O_NONBLOCK)));
  if (!fd.valid()) return {{}, PathError("open", path, errno)};
  return {std::move(fd), {}};
}

}  // namespace quorlin
