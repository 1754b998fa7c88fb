#pragma once
// One input of a cached run, as the checks of an entry see it (entry_format.h).

#include <sys/stat.h>

#include <cstdint>
#include <string_view>

namespace analyzer {

enum class InputKind : char {
  kRead = 'f',     // read: its identity and a hash of the bytes read
  kExists = 'e',   // looked at, found, not read: what matters is that it is there, and its type
  kListed = 'l',   // a directory listed: its identity and a hash of its entries' names
  kMissing = 'm',  // looked for and not found
  // A directory whose entries' names have not changed since before the run: the missing and
  // the found-but-unread paths right after it in a list, all directly inside it, rest on it.
  kDirectory = 'd',
};

/// What a path was found to be: a decision such as "use autoconf.h when it is a regular file"
/// rests on the type, so a FIFO found there must not pass for the file that replaces it.
enum class FileType : char {
  kRegular = 'f',
  kDirectory = 'd',
  kOther = 'o',  // a FIFO, a device, a socket
};

inline FileType TypeOf(mode_t mode) {
  return S_ISREG(mode)   ? FileType::kRegular
         : S_ISDIR(mode) ? FileType::kDirectory
                         : FileType::kOther;
}

/// What is known of one input of a run, but its path.
struct InputFacts {
  InputKind kind = InputKind::kMissing;
  FileType type = FileType::kRegular;  // kExists; kListed and kDirectory are directories
  // kRead, kListed and kDirectory: what stat(2) said when it was read, listed or grouped under.
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  uint64_t inode = 0;
  uint64_t device = 0;
  // kRead: XXH3-64 of the bytes read, has_hash false when the file was opened but never read;
  // kListed: the hash of the directory's names.
  bool has_hash = false;
  uint64_t hash = 0;
};

/// One input of an entry, its path pointing into the entry's text.
struct InputRecord : InputFacts {
  std::string_view path;
};

/// Nanoseconds of a time in a struct stat.
inline int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace analyzer
