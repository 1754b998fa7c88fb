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

  // A write that fails part of the way (a full disk, a file-size limit, an I/O error) would
  // leave a cut last line, which the next run's newline repair turns into a damaged line in the
  // middle of the file. So the length is noted under the lock, and a failed write cuts the file
  // back to it, the repair newline included: the file is as this run found it. Only a writer
  // that ignores the lock can have appended meanwhile, and its bytes would be lost with ours.
  // The error reported stays the write's, whether or not the cut succeeds.
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return quorlin::PathError("stat", path, errno);
  const off_t old_size = st.st_size;
  auto undo = [&](Error error) {
    while (::ftruncate(fd.get(), old_size) != 0 && errno == EINTR) {
    }
    return error;
  };
  if (old_size > 0) {
    char last = '\n';
    // pread ignores O_APPEND's position, which only matters for writes; the descriptor is
    // write-only, so read the last byte through a second, read-only descriptor.
    quorlin::Fd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (reader.valid() && ::pread(reader.get(), &last, 1, old_size - 1) == 1 && last != '\n') {
      if (Error error = quorlin::WriteAll(fd.get(), "\n", path); !error.ok()) {
        return undo(error);
      }
    }
  }

  // WriteAll goes on after a short write (a signal, a disk filling up); O_APPEND puts the rest
  // right after what went out, and the lock keeps other writers away meanwhile.
  if (Error error = quorlin::WriteAll(fd.get(), data, path); !error.ok()) return undo(error);
  // Closed here, not by the destructor: on some file systems (NFS) a failed write shows up only
  // at close, and the caller must hear of it. That failure is not undone: the lock goes with
  // the descriptor, and a cut made after it could take another run's records.
  if (const int err = fd.Close(); err != 0) return quorlin::PathError("write", path, err);
  return {};
}

}  // namespace analyzer
