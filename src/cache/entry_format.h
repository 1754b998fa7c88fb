#pragma once
// A cache entry as it lies on disk, and the rules by which its inputs are judged unchanged: the
// one place that reads the format.
//
// The file: "QRC3", the unpacked text's length and XXH3-64 (8 bytes each, little-endian), then
// the text packed as one LZ4 block. The text:
//   key <key>
//   started <ns>
//   inputs <n>
//   <kind> <fields...> <path length> <path>      (n lines; fields by kind, below)
//   records <length> <records>

#include <lz4.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "cache/input_record.h"
#include "cache/key.h"  // xxhash.h, as configured there

namespace analyzer {

inline constexpr std::string_view kEntryMagic = "QRC3";  // entry format 3: packed with LZ4
inline constexpr size_t kEntryHeaderSize = 4 + 8 + 8;    // magic, raw length, raw checksum
inline constexpr uint64_t kMaxRawEntry = uint64_t{1} << 28;
inline constexpr uint64_t kMaxInflation = 255;  // the most that LZ4 unpacks one byte into
// A file changed less than this long before a run began may change again without its
// timestamps showing it: file systems take times from a clock that advances in ticks.
inline constexpr int64_t kRacyNs = 1'000'000'000;
// Least recently used is judged by an entry's modification time, which a hit sets at most this
// often.
inline constexpr int64_t kTouchEveryNs = 60'000'000'000;

inline uint64_t GetU64(std::string_view in) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= uint64_t{static_cast<unsigned char>(in[i])} << (8 * i);
  return value;
}

/// The header of a stored entry: how long its text is, its checksum, and the packed block.
struct PackedEntry {
  uint64_t raw_size = 0;
  uint64_t checksum = 0;
  std::string_view block;
};

/// Returns the header of the entry stored as `bytes`; nullopt when it cannot be one. A damaged
/// length must not make a reader allocate what it never wrote.
inline std::optional<PackedEntry> ReadPackedHeader(std::string_view bytes) {
  if (bytes.size() < kEntryHeaderSize || !bytes.starts_with(kEntryMagic)) return std::nullopt;
  PackedEntry entry{GetU64(bytes.substr(4, 8)), GetU64(bytes.substr(12, 8)),
                    bytes.substr(kEntryHeaderSize)};
  if (entry.raw_size == 0 || entry.raw_size > kMaxRawEntry || entry.block.size() > kMaxRawEntry ||
      entry.raw_size > entry.block.size() * kMaxInflation) {
    return std::nullopt;
  }
  return entry;
}

/// Unpacks the block of `entry` into `out`, which has room for its raw_size bytes; false when
/// the block is damaged. Every byte of the file belongs to the one block: anything after it is
/// damage too, and so is a block that unpacks to another length or checksum.
inline bool Unpack(const PackedEntry& entry, char* out) {
  return LZ4_decompress_safe(entry.block.data(), out, static_cast<int>(entry.block.size()),
                             static_cast<int>(entry.raw_size)) ==
             static_cast<int>(entry.raw_size) &&
         XXH3_64bits(out, entry.raw_size) == entry.checksum;
}

/// A reader of the entry's text, strict: any deviation makes the entry invalid.
class EntryReader {
 public:
  explicit EntryReader(std::string_view text) : text_(text) {}

  bool Word(std::string_view expected) {
    if (!text_.starts_with(expected)) return false;
    text_.remove_prefix(expected.size());
    return Space();
  }
  template <typename T>
  bool Number(T& value) {
    const auto [end, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), value);
    if (ec != std::errc() || end == text_.data()) return false;
    text_.remove_prefix(static_cast<size_t>(end - text_.data()));
    return Space();
  }
  bool Hex(uint64_t& value) {
    const auto [end, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), value, 16);
    if (ec != std::errc() || end == text_.data()) return false;
    text_.remove_prefix(static_cast<size_t>(end - text_.data()));
    return Space();
  }
  bool Char(char& c) {
    if (text_.empty()) return false;
    c = text_[0];
    text_.remove_prefix(1);
    return Space();
  }
  // A length, a space, then that many bytes and a newline.
  bool Bytes(std::string_view& out) {
    size_t length = 0;
    if (!Number(length) || text_.size() < length + 1 || text_[length] != '\n') return false;
    out = text_.substr(0, length);
    text_.remove_prefix(length + 1);
    return true;
  }
  bool AtEnd() const { return text_.empty(); }

 private:
  // The separator after a field: a space, or the newline that ends the line.
  bool Space() {
    if (text_.empty() || (text_[0] != ' ' && text_[0] != '\n')) return false;
    text_.remove_prefix(1);
    return true;
  }
  std::string_view text_;
};

/// The counts of one subdirectory, kept in its "stats" file as "entries bytes hits misses\n".
struct CacheStats {
  uint64_t entries = 0;
  uint64_t bytes = 0;
  uint64_t hits = 0;
  uint64_t misses = 0;
};

/// The counts of a "stats" file's text; nullopt when it does not read as four numbers.
inline std::optional<CacheStats> ReadStatsText(std::string_view text) {
  EntryReader reader(text);
  CacheStats stats;
  if (!reader.Number(stats.entries) || !reader.Number(stats.bytes) || !reader.Number(stats.hits) ||
      !reader.Number(stats.misses)) {
    return std::nullopt;
  }
  return stats;
}

/// The text of a "stats" file, written to `out`.
inline std::string_view FormatStatsText(const CacheStats& stats, char (&out)[96]) {
  char* at = out;
  char* const end = out + sizeof(out);
  for (const uint64_t count : {stats.entries, stats.bytes, stats.hits, stats.misses}) {
    if (at != out && at < end) *at++ = ' ';
    at = std::to_chars(at, end, count).ptr;
  }
  if (at < end) *at++ = '\n';
  return {out, static_cast<size_t>(at - out)};
}

inline bool ReadIdentity(EntryReader& reader, InputRecord& file) {
  uint64_t mtime = 0;
  uint64_t ctime = 0;
  if (!reader.Number(file.size) || !reader.Number(mtime) || !reader.Number(ctime) ||
      !reader.Number(file.inode) || !reader.Number(file.device)) {
    return false;
  }
  file.mtime_ns = static_cast<int64_t>(mtime);
  file.ctime_ns = static_cast<int64_t>(ctime);
  return true;
}

/// Reads the text of an entry of `key`: its start time, then each input in turn, handed to
/// `visit` (bool(const InputRecord&)), stopping at the first that `visit` refuses, then the
/// records. Returns false when the text is not such an entry or `visit` refused an input.
template <typename Visit>
bool ReadEntryText(std::string_view key, std::string_view raw, int64_t& started_ns, Visit&& visit,
                   std::string_view& records) {
  EntryReader reader(raw);
  size_t count = 0;
  if (!reader.Word("key") || !reader.Word(key) || !reader.Word("started") ||
      !reader.Number(started_ns) || !reader.Word("inputs") || !reader.Number(count)) {
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    InputRecord file;
    char kind = 0;
    if (!reader.Char(kind)) return false;
    switch (kind) {
      case 'f':
        file.kind = InputKind::kRead;
        if (!ReadIdentity(reader, file)) return false;
        file.has_hash = !reader.Word("-");
        if (file.has_hash && !reader.Hex(file.hash)) return false;
        break;
      case 'e': {
        file.kind = InputKind::kExists;
        char type = 0;
        if (!reader.Char(type) || (type != 'd' && type != 'f' && type != 'o')) return false;
        file.type = static_cast<FileType>(type);
        break;
      }
      case 'l':
        file.kind = InputKind::kListed;
        file.type = FileType::kDirectory;
        file.has_hash = true;
        if (!ReadIdentity(reader, file) || !reader.Hex(file.hash)) return false;
        break;
      case 'm':
        file.kind = InputKind::kMissing;
        break;
      case 'd':
        file.kind = InputKind::kDirectory;
        file.type = FileType::kDirectory;
        if (!ReadIdentity(reader, file)) return false;
        break;
      default:
        return false;
    }
    if (!reader.Bytes(file.path) || file.path.empty() || !visit(file)) return false;
  }
  return reader.Word("records") && reader.Bytes(records) && reader.AtEnd();
}

inline bool SameIdentity(const InputRecord& file, const struct stat& st) {
  return file.size == static_cast<uint64_t>(st.st_size) &&
         file.mtime_ns == Nanoseconds(st.st_mtim) && file.ctime_ns == Nanoseconds(st.st_ctim) &&
         file.inode == st.st_ino && file.device == st.st_dev;
}

/// Whether `path` names an entry directly inside the directory `dir`.
inline bool DirectlyInside(std::string_view path, std::string_view dir) {
  return path.size() > dir.size() + 1 && path.starts_with(dir) && path[dir.size()] == '/' &&
         path.find('/', dir.size() + 1) == std::string_view::npos;
}

/// A file the caller has just read whole (the file a run parses): a check of it compares its
/// length and content hash with these instead of reading it again.
struct JustRead {
  std::string_view path;
  uint64_t size = 0;
  uint64_t hash = 0;
};

/// How an input differs from what its entry says of it: the first such input is why a lookup
/// misses.
enum class InputChange : char {
  kNone,          // as the entry says
  kMissingNow,    // read, found or listed, and not there now
  kUnreadable,    // cannot be looked at now (stat(2) fails, but not for its absence)
  kExistsNow,     // looked for and not found, and there now
  kTypeChanged,   // a regular file, a directory or neither, where another was
  kSizeChanged,   // a read file of another length
  kBytesChanged,  // a read file of the same length and other bytes
  kNeverRead,     // opened and never read, and its identity changed: no bytes to compare
  kNamesChanged,  // a listed directory's names
};

/// The check of an entry's inputs, in their order. After a directory that is as it was, the
/// paths directly inside it that were looked for and not read are trusted; after one that
/// changed, each is checked by itself, as is every other input. A read file whose size, times
/// and inode are unchanged is trusted when it had not changed for a second when the run began;
/// otherwise its bytes are hashed again (a `touch` changes nothing).
///
/// `FileSystem` does the looking, and answers "unchanged" only when it has seen so:
///   int Stat(std::string_view path, struct stat& st): 0, or the errno of stat(2);
///   bool BytesAre(std::string_view path, uint64_t size, uint64_t hash);
///   bool NamesAre(std::string_view directory, uint64_t names_hash).
template <typename FileSystem>
class InputCheck {
 public:
  InputCheck(FileSystem& fs, int64_t started_ns, const JustRead& just_read)
      : fs_(fs), started_ns_(started_ns), just_read_(just_read) {}

  bool Unchanged(const InputRecord& file) { return Check(file) == InputChange::kNone; }

  /// Whether an input checked so far was found unchanged only by its contents (its bytes or
  /// names compared after its identity changed, a touch): storing the entry again with today's
  /// identities would save the next lookup that work.
  bool renewable() const { return renewable_; }

  /// How `file` differs from what the entry says of it; kNone when it does not. The reason is
  /// where each check fails anyway, one byte in place of a bool: it costs a lookup nothing.
  InputChange Check(const InputRecord& file) {
    // The file the caller has just read: its bytes are what a read would find now.
    if (file.kind == InputKind::kRead && file.has_hash && !just_read_.path.empty() &&
        file.path == just_read_.path) {
      if (file.size != just_read_.size) return InputChange::kSizeChanged;
      return file.hash == just_read_.hash ? InputChange::kNone : InputChange::kBytesChanged;
    }
    if (file.kind == InputKind::kDirectory) {
      // The directory's path lives as long as the entry's text or list that holds it.
      const bool unchanged = ChangeOf(file) == InputChange::kNone;
      trusted_dir_ = unchanged ? file.path : std::string_view();
      renewable_ = renewable_ || !unchanged;
      return InputChange::kNone;
    }
    const bool looked_for = file.kind == InputKind::kMissing || file.kind == InputKind::kExists;
    if (looked_for && !trusted_dir_.empty() && DirectlyInside(file.path, trusted_dir_)) {
      return InputChange::kNone;
    }
    return ChangeOf(file);
  }

 private:
  // kMissingNow or kUnreadable, from the errno of a failed stat(2).
  static InputChange Absent(int error) {
    return error == ENOENT || error == ENOTDIR ? InputChange::kMissingNow
                                               : InputChange::kUnreadable;
  }

  InputChange ChangeOf(const InputRecord& file) {
    struct stat st;
    switch (file.kind) {
      case InputKind::kRead: {
        if (const int error = fs_.Stat(file.path, st); error != 0) return Absent(error);
        if (!S_ISREG(st.st_mode)) return InputChange::kTypeChanged;
        if (file.size != static_cast<uint64_t>(st.st_size)) return InputChange::kSizeChanged;
        const bool settled =
            file.mtime_ns < started_ns_ - kRacyNs && file.ctime_ns < started_ns_ - kRacyNs;
        if (settled && SameIdentity(file, st)) return InputChange::kNone;
        if (!file.has_hash) return InputChange::kNeverRead;
        if (!fs_.BytesAre(file.path, file.size, file.hash)) return InputChange::kBytesChanged;
        renewable_ = true;
        return InputChange::kNone;
      }
      case InputKind::kExists:
        if (const int error = fs_.Stat(file.path, st); error != 0) return Absent(error);
        return TypeOf(st.st_mode) == file.type ? InputChange::kNone : InputChange::kTypeChanged;
      case InputKind::kListed:
        if (const int error = fs_.Stat(file.path, st); error != 0) return Absent(error);
        if (!S_ISDIR(st.st_mode)) return InputChange::kTypeChanged;
        if (file.mtime_ns < started_ns_ - kRacyNs && SameIdentity(file, st)) {
          return InputChange::kNone;
        }
        if (!fs_.NamesAre(file.path, file.hash)) return InputChange::kNamesChanged;
        renewable_ = true;
        return InputChange::kNone;
      case InputKind::kMissing: {
        const int error = fs_.Stat(file.path, st);
        if (error == ENOENT || error == ENOTDIR) return InputChange::kNone;
        return error == 0 ? InputChange::kExistsNow : InputChange::kUnreadable;
      }
      case InputKind::kDirectory:
        // Only whether it is as it was matters: a changed one has its names checked one by one.
        return fs_.Stat(file.path, st) == 0 && S_ISDIR(st.st_mode) && SameIdentity(file, st)
                   ? InputChange::kNone
                   : InputChange::kTypeChanged;
    }
    return InputChange::kUnreadable;
  }

  FileSystem& fs_;
  int64_t started_ns_;
  JustRead just_read_;
  std::string_view trusted_dir_;
  bool renewable_ = false;
};

}  // namespace analyzer
