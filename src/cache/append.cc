#include "cache/append.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file.h"

namespace analyzer {

Error AppendLocked(const std::string& path, std::string_view data) {
  // O_APPEND makes every write land at the current end even if a writer that ignores the lock
  // appends too; 0666 lets the umask decide, as for any file a user's program creates.
  quorlin::Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) return quorlin::PathError("open", path, errno);
  if (data.empty()) return {};

  // flock, not fcntl: fcntl locks belong to the process and vanish when any descriptor of the
  // file is closed, flock locks belong to this open file description. Either is released when
  // we exit, so a crash never leaves the file locked.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return quorlin::PathError("lock", path, errno);
  }

  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return quorlin::PathError("stat", path, errno);
  if (st.st_size > 0) {
    char last = '\n';
    // pread ignores O_APPEND's position, which only matters for writes; the descriptor is
    // write-only, so read the last byte through a second, read-only descriptor.
    quorlin::Fd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (reader.valid() && ::pread(reader.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') {
      if (Error error = quorlin::WriteAll(fd.get(), "\n", path); !error.ok()) return error;
    }
  }

  // WriteAll goes on after a short write (a signal, a disk filling up); O_APPEND puts the rest
  // right after what went out, and the lock keeps other writers away meanwhile.
  if (Error error = quorlin::WriteAll(fd.get(), data, path); !error.ok()) return error;
  // Closed here, not by the destructor: on some file systems (NFS) a failed write shows up only
  // at close, and the caller must hear of it.
  if (const int err = fd.Close(); err != 0) return quorlin::PathError("write", path, err);
  return {};
}

}  // namespace analyzer
