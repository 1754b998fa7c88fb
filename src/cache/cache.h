#pragma once
// The analyzer's answer cache. A run's records are kept under a key made of everything the
// run was given (its command line, the bytes of its file, the program that parsed); with them,
// every input the run read or looked for (inputs.h). A later run with the same key answers from
// the entry when every one of those inputs is as it was, and parses otherwise.
//
// On disk: DIR/<k>/<key>, one file per entry, where <k> is the key's first hex digit; each of the
// 16 subdirectories has a "stats" file (entries, bytes, hits, misses) that is changed under an
// exclusive flock. Entries are written to a temporary file and renamed into place, so readers
// see a whole entry or none; an entry that fails its checksum is a miss.

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/entry_format.h"
#include "cache/inputs.h"
#include "cache/location.h"
#include "common/error.h"
#include "common/file.h"

namespace analyzer {

inline constexpr uint64_t kDefaultCacheBytes = uint64_t{2} << 30;  // 2 GiB

struct CacheSettings {
  bool enabled = false;
  std::string dir;
  uint64_t max_bytes = kDefaultCacheBytes;
  // Shared by the users who can write it, all trusted: its files are group-writable, and a hit
  // needs every file it read to be readable by the user asking.
  bool shared = false;
};

/// The cache as the environment sets it: ANALYZE_TOOL_CACHE (off, or an absolute directory),
/// else $XDG_CACHE_HOME/quorlin, else $HOME/.cache/quorlin (off without either);
/// ANALYZE_TOOL_CACHE_SIZE for the limit; ANALYZE_TOOL_CACHE_SHARED. Fails, and the caller runs
/// without the cache, with "ANALYZE_TOOL_CACHE_SIZE: not a size: X", "ANALYZE_TOOL_CACHE: not an
/// absolute directory: X", or what CheckCacheDirectory says.
Result<CacheSettings> CacheSettingsFromEnvironment();

/// Creates `path` and its missing parents: the cache directory and those in it with the cache's
/// mode, the parents above it as any program's. False, with errno, when one cannot be made.
bool MakeDirs(const std::string& path, const CacheSettings& settings);

/// Opens a file of the cache that may be new (created with the cache's mode), never through a
/// link and without blocking; -1, with errno, when it cannot be opened.
int OpenCacheFile(const std::string& path, int flags, const CacheSettings& settings);

/// Refuses a private cache directory that is not the user's own or that others can write: its
/// entries could be anyone's. A directory not there yet passes (the user's first store makes
/// it). Fails with "the cache directory DIR ...".
Error CheckCacheDirectory(const CacheSettings& settings);

/// Returns the identity of the program file at `path`: "build <hex>", its GNU build id, or for a
/// program without one "device:inode:size:mtime"; empty when it cannot be read or is not a
/// regular file: a key made with an empty identity is never stored or looked up.
std::string ProgramIdentity(const std::string& path);

/// What InputsUnchanged and Cache::Lookup take for the file at `path` just read as `bytes`.
inline JustRead JustReadOf(std::string_view path, std::string_view bytes) {
  return {path, bytes.size(), ContentHash(bytes)};
}

struct CacheEntry {
  int64_t started_ns = 0;  // the real-time clock before the run read its first input
  std::vector<InputFile> inputs;
  std::string records;
};

/// The entry as stored: a header with its length and checksum, then the entry compressed.
std::string EncodeEntry(std::string_view key, const CacheEntry& entry);

/// Returns the entry stored as `bytes` for `key`; nullopt when it is not one (truncated,
/// corrupt, of another key or format).
std::optional<CacheEntry> DecodeEntry(std::string_view key, std::string_view bytes);

/// An input of an entry that is not as the entry says, and how it differs.
struct ChangedInput {
  size_t index = 0;  // in CacheEntry::inputs
  InputChange change = InputChange::kNone;
};

/// Returns true when every input of `entry` is as the entry says. A read file whose size, times
/// and inode are unchanged is trusted when it had not changed for a second when the run began;
/// otherwise its bytes are hashed again (a `touch` changes nothing). The paths grouped under a
/// directory whose identity is unchanged are trusted with it; under a changed one, each is
/// checked by itself. `just_read`, when it names a path, is compared as it says.
/// `changed`, when given, is set to the first input that is not as the entry says, and how.
bool InputsUnchanged(const CacheEntry& entry, const JustRead& just_read = {},
                     ChangedInput* changed = nullptr);

/// The subdirectory of the cache that holds the entries of keys that begin as `key` does:
/// DIR/<its first hex digit>.
std::string EntrySubdir(const CacheSettings& settings, std::string_view key);

/// Replaces each path that was looked for and not found by its highest ancestor that is not
/// found either: one check of arch/x86/include/generated/ instead of one for each header sought
/// in it.
void FoldMissingPaths(std::vector<InputFile>& inputs);

/// Moves each path that was looked for and not read (missing, or found) behind a record of its
/// directory, when that directory's names had not changed for a second when the run began
/// (`started_ns`) and the path names no symbolic link: one check of the directory then stands
/// for all of them, since a name cannot come or go without changing its directory's times. A
/// symbolic link can, through its target, so such a path is checked by itself.
void GroupUnderDirectories(std::vector<InputFile>& inputs, int64_t started_ns);

/// The records of a hit, where they lie in the unpacked entry: not copied, since a copy would be
/// that many more pages for the run to touch.
class CachedRecords {
 public:
  CachedRecords(std::unique_ptr<char[]> entry, std::string_view records)
      : entry_(std::move(entry)), records_(records) {}
  std::string_view view() const { return records_; }

 private:
  std::unique_ptr<char[]> entry_;
  std::string_view records_;  // in entry_
};

/// What OpenEntryFile found at an entry's path.
enum class EntryFile {
  kOpen,        // a regular file of a size an entry can have, open for reading
  kAbsent,      // nothing there
  kNotAnEntry,  // a symbolic link, anything but a regular file, or a file larger than an entry
  kError,       // it cannot be looked at (errno says why)
};

/// Opens the entry file at `path` for reading into `fd`, with its stat(2) in `st`, without
/// following a link and without blocking: a file in the cache is never trusted to be an entry.
EntryFile OpenEntryFile(const std::string& path, quorlin::Fd& fd, struct stat& st);

/// What Cache::Merge did with the entries of another cache.
struct MergeCounts {
  uint64_t merged = 0;   // stored here
  uint64_t present = 0;  // here already, and kept as they are
  uint64_t damaged = 0;  // not entries, or not readable: left out
};

/// Whether a lookup that misses counts the miss: a program that hands a missed run to another
/// that looks it up again leaves the count to that one.
enum class MissCount { kCounted, kLeftToNextLookup };

class Cache {
 public:
  explicit Cache(CacheSettings settings) : settings_(std::move(settings)) {}

  /// Returns the records of the entry for `key` when its inputs are unchanged; nullopt
  /// otherwise. Counts a hit or a miss, and marks a hit entry as recently used. `just_read`:
  /// as for InputsUnchanged.
  std::optional<CachedRecords> Lookup(const std::string& key, const JustRead& just_read = {},
                                      MissCount misses = MissCount::kCounted);

  /// Stores `entry` under `key`, then removes the least recently used entries of its
  /// subdirectory while that holds more than its share of the size limit.
  Error Store(const std::string& key, const CacheEntry& entry);

  /// Returns the counts of all subdirectories.
  Result<CacheStats> Stats() const;

  /// Stores here every entry of the cache directory `from` that is whole and that this cache
  /// does not hold, packed as it is; an entry of a key present here is left as it is. The
  /// directory is refused on the terms this cache is (CheckCacheDirectory). Fails with the first
  /// store that fails, with the counts up to it.
  Result<MergeCounts> Merge(const std::string& from);

  /// Removes every entry and count; returns what there was. Fails with the first entry or
  /// subdirectory that could not be removed or listed, having removed all the others.
  Result<CacheStats> Clear();

  const CacheSettings& settings() const { return settings_; }

 private:
  /// Stores the entry whose text is `text` again, with its inputs' identities of now, after a
  /// lookup begun at `looked_up_ns` found it unchanged only by comparing contents (a touch):
  /// the next lookup then trusts the identities. Not when one of them changed within a second
  /// of the lookup: it may change again unseen.
  void Renew(const std::string& key, std::string_view text, int64_t looked_up_ns);

  /// Writes the packed entry `bytes` under `key`, then trims its subdirectory as Store does.
  /// `replace` false: an entry already there is kept, and `bytes` dropped.
  Error StoreBytes(const std::string& key, std::string_view bytes, bool replace);

  CacheSettings settings_;
};

/// `bytes` in binary units as --cache-stats shows sizes: "32.0 KiB", "363.8 MiB".
std::string DescribeBytes(uint64_t bytes);

/// The text of `analyze_tool --cache-stats`.
std::string DescribeCache(const CacheSettings& settings, const CacheStats& stats);

}  // namespace analyzer
