#pragma once
// What an analyzer run's answer rests on, besides its command line and the bytes of its file:
// every file it read, every path it looked at and did not find, every directory it listed.
// The analyzer's own file accesses and the parser's go through here while a log is active, so
// that a cached answer can later be checked against the file system (cache.h).

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cache/input_record.h"
#include "common/dir.h"
#include "common/error.h"

namespace analyzer {

/// An input as a run notes it (the hash of a listed directory is ListingHash's).
struct InputFile : InputFacts {
  using Kind = InputKind;
  std::string path;
};

/// Sets the identity fields of `file` (size, times, inode, device) from `st`.
void SetIdentity(InputFile& file, const struct stat& st);

/// The inputs of one run, one entry per path: a later, stronger fact replaces an earlier one
/// (a file looked at, then read, is a file read).
class InputLog {
 public:
  void NoteRead(std::string_view path, const struct stat& st, std::string_view bytes);
  /// Opened with this identity; its bytes are noted by NoteRead if it is read after all.
  void NoteOpened(std::string_view path, const struct stat& st);
  /// `st` null: the path was looked for and not found (or could not be looked at).
  void NoteStat(std::string_view path, const struct stat* st);
  void NoteListed(std::string_view path, const struct stat& st, uint64_t listing_hash);
  /// Notes that an input changed while the run was using it (a file read twice with other
  /// bytes, a path that clang found and that is gone or another file right after): no entry
  /// may be stored for such a run, since no one state of the files gave its answer.
  void Spoil() { spoiled_ = true; }

  bool spoiled() const { return spoiled_; }
  const std::vector<InputFile>& files() const { return files_; }
  /// The input noted for `path`; null when there is none.
  const InputFile* Find(std::string_view path) const;

 private:
  InputFile& Slot(std::string_view path);

  std::vector<InputFile> files_;
  std::unordered_map<std::string, size_t> index_;
  bool spoiled_ = false;
};

/// The log of the run in progress, or null when nothing is being recorded.
InputLog* ActiveInputLog();

/// Makes `log` the active one for its lifetime.
class ScopedInputLog {
 public:
  explicit ScopedInputLog(InputLog* log);
  ~ScopedInputLog();
  ScopedInputLog(const ScopedInputLog&) = delete;
  ScopedInputLog& operator=(const ScopedInputLog&) = delete;

 private:
  InputLog* previous_;
};

/// stat(2) of `path`, noted in the active log; false when it fails.
bool StatInput(const std::string& path, struct stat& st);

/// The most a read of one input takes: more than any source file, less than what would let a
/// sparse file or a device exhaust memory.
inline constexpr uint64_t kMaxInputBytes = uint64_t{128} << 20;

/// Reads the whole regular file at `path`, noted in the active log, without blocking on a
/// named pipe. Fails with "open PATH: ...", "read PATH: not a regular file" or "read PATH: ..."
/// (larger than kMaxInputBytes: "File too large").
Result<std::string> ReadInput(const std::string& path);

/// Lists the directory at `path`, noted in the active log with the hash of the very names
/// returned: a decision made on them and the entry that stores it see one listing.
Result<quorlin::DirListing> ListInput(const std::string& path);

/// XXH3-64 of `bytes`, the content hash of the log.
uint64_t ContentHash(std::string_view bytes);

/// A hash of the names of `listing`, in its (byte) order.
uint64_t NamesHash(const quorlin::DirListing& listing);

/// NamesHash of the directory at `path`; nullopt when it cannot be listed.
std::optional<uint64_t> ListingHash(const std::string& path);

/// The view of `file` that the checks of entry_format.h take; it points into `file`.
InputRecord RecordOf(const InputFile& file);

}  // namespace analyzer
