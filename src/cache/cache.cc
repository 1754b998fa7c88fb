#include "cache/cache.h"

#include <fcntl.h>
#include <lz4.h>
#include <lz4hc.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <unordered_map>

#include "cache/build_id.h"
#include "cache/key.h"
#include "common/dir.h"
#include "common/file.h"

namespace analyzer {

namespace {

constexpr int kSubdirs = 16;
constexpr char kHexDigits[] = "0123456789abcdef";
// What is left of a subdirectory's share when it is trimmed, in percent.
constexpr uint64_t kTrimToPercent = 80;
// A temporary file this old belongs to a writer that died.
constexpr int64_t kStaleTemporaryNs = 3600'000'000'000;
// A subdirectory is swept of such files at every this many misses, when no trim does it.
constexpr uint64_t kSweepEveryMisses = 64;

int64_t Now() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

void PutU64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

void AppendBytes(std::string& out, std::string_view bytes) {
  out += std::to_string(bytes.size());
  out += ' ';
  out += bytes;
  out += '\n';
}

void AppendIdentity(std::string& out, const InputFile& file) {
  for (const uint64_t value : {file.size, static_cast<uint64_t>(file.mtime_ns),
                               static_cast<uint64_t>(file.ctime_ns), file.inode, file.device}) {
    out += std::to_string(value);
    out += ' ';
  }
}

void AppendHash(std::string& out, uint64_t hash) {
  char hex[17];
  std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(hash));
  out += hex;
  out += ' ';
}

// The file system as the checks of an entry's inputs see it (entry_format.h): the system's.
class SystemFiles {
 public:
  int Stat(std::string_view path, struct stat& st) {
    path_.assign(path);
    return ::stat(path_.c_str(), &st) == 0 ? 0 : errno;
  }
  bool BytesAre(std::string_view path, uint64_t size, uint64_t hash) {
    auto [bytes, error] = ReadInput(std::string(path));
    return error.ok() && bytes.size() == size && ContentHash(bytes) == hash;
  }
  bool NamesAre(std::string_view directory, uint64_t names_hash) {
    const std::optional<uint64_t> names = ListingHash(std::string(directory));
    return names && *names == names_hash;
  }

 private:
  std::string path_;  // reused: one allocation for all the paths of an entry
};

// Whether the user asking may read what `file` says was read: a shared cache holds answers
// derived from other users' files.
bool MayRead(const InputRecord& file) {
  if (file.kind != InputKind::kRead && file.kind != InputKind::kListed) return true;
  return ::faccessat(AT_FDCWD, std::string(file.path).c_str(), R_OK, AT_EACCESS) == 0;
}

std::string SubdirOf(const CacheSettings& settings, std::string_view key) {
  return settings.dir + "/" + key[0];
}

// A private cache's files and directories are the user's alone; a shared one's are its group's
// too, whatever the umask says.
mode_t FileMode(const CacheSettings& settings) { return settings.shared ? 0660 : 0600; }
mode_t DirMode(const CacheSettings& settings) { return settings.shared ? 0770 : 0700; }

bool MakeDir(const std::string& path, mode_t mode, bool exactly) {
  if (::mkdir(path.c_str(), mode) != 0) return errno == EEXIST;
  if (exactly) (void)::chmod(path.c_str(), mode);
  return true;
}

// One subdirectory's "stats" file, held open and locked while it is read and written.
class LockedStats {
 public:
  LockedStats(const std::string& subdir, const CacheSettings& settings) : path_(subdir + "/stats") {
    // Never through a link: one planted there would have the counts written over its target.
    fd_.Reset(OpenCacheFile(path_, O_RDWR | O_CREAT, settings));
    if (!fd_.valid()) return;
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        fd_.Reset();
        return;
      }
    }
    char text[128];
    const ssize_t got = ::pread(fd_.get(), text, sizeof(text) - 1, 0);
    if (got <= 0) return;
    read_size_ = static_cast<size_t>(got);
    // A file that does not read as four numbers counts from zero: the counts are advisory.
    stats = ReadStatsText(std::string_view(text, read_size_)).value_or(CacheStats{});
  }
  ~LockedStats() {
    if (!fd_.valid() || !changed_) return;
    char buffer[96];
    const std::string_view text = FormatStatsText(stats, buffer);
    // Counts that only grow (a hit) leave nothing of the old text to cut off.
    if (::pwrite(fd_.get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
        text.size() < read_size_) {
      (void)::ftruncate(fd_.get(), static_cast<off_t>(text.size()));
    }
  }
  LockedStats(const LockedStats&) = delete;
  LockedStats& operator=(const LockedStats&) = delete;

  bool ok() const { return fd_.valid(); }
  CacheStats& Change() {
    changed_ = true;
    return stats;
  }

  CacheStats stats;

 private:
  std::string path_;
  quorlin::Fd fd_;
  size_t read_size_ = 0;  // of the text found, which may be longer than what replaces it
  bool changed_ = false;
};

// Removes the temporary file at `path` when it belongs to a writer that died.
void RemoveIfStale(const std::string& path, const struct stat& st, int64_t now) {
  if (Nanoseconds(st.st_mtim) < now - kStaleTemporaryNs) ::unlink(path.c_str());
}

// Removes the temporaries of `subdir` that writers left behind when they died.
void SweepTemporaries(const std::string& subdir) {
  auto [listing, error] = quorlin::ListDir(subdir);
  if (!error.ok()) return;
  const int64_t now = Now();
  for (size_t i = 0; i < listing.size(); ++i) {
    if (!listing.name(i).starts_with(".tmp.")) continue;
    const std::string path = subdir + "/" + std::string(listing.name(i));
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) RemoveIfStale(path, st, now);
  }
}

// Removes the least recently used entries of `subdir` until it holds at most `keep` bytes, and
// recounts it. Called with the subdirectory's stats locked.
void Trim(const std::string& subdir, uint64_t keep, CacheStats& stats) {
  auto [listing, error] = quorlin::ListDir(subdir);
  if (!error.ok()) return;
  struct Entry {
    int64_t mtime_ns;
    uint64_t bytes;
    std::string path;
  };
  std::vector<Entry> entries;
  const int64_t now = Now();
  for (size_t i = 0; i < listing.size(); ++i) {
    const std::string_view name = listing.name(i);
    const std::string path = subdir + "/" + std::string(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (name.starts_with(".tmp.")) {
      RemoveIfStale(path, st, now);
      continue;
    }
    if (!IsKey(name)) continue;
    entries.push_back({Nanoseconds(st.st_mtim), static_cast<uint64_t>(st.st_size), path});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.mtime_ns < b.mtime_ns; });
  uint64_t total = 0;
  for (const Entry& entry : entries) total += entry.bytes;
  size_t kept_from = 0;
  while (total > keep && kept_from < entries.size()) {
    if (::unlink(entries[kept_from].path.c_str()) == 0 || errno == ENOENT) {
      total -= entries[kept_from].bytes;
    }
    ++kept_from;
  }
  stats.entries = entries.size() - kept_from;
  stats.bytes = total;
}

}  // namespace

bool MakeDirs(const std::string& path, const CacheSettings& settings) {
  const bool in_cache = path.starts_with(settings.dir);
  const mode_t mode = in_cache ? DirMode(settings) : 0777;
  const bool exactly = in_cache && settings.shared;
  if (MakeDir(path, mode, exactly)) return true;
  if (errno != ENOENT) return false;
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return false;
  return MakeDirs(path.substr(0, slash), settings) && MakeDir(path, mode, exactly);
}

int OpenCacheFile(const std::string& path, int flags, const CacheSettings& settings) {
  const mode_t mode = FileMode(settings);
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd >= 0 && settings.shared) (void)::fchmod(fd, mode);
  return fd;
}

Result<CacheSettings> CacheSettingsFromEnvironment() {
  CacheSettings settings;
  const auto value = [](const char* name) -> std::string_view {
    const char* text = std::getenv(name);
    return text == nullptr ? std::string_view() : std::string_view(text);
  };
  if (const std::string_view size = value("ANALYZE_TOOL_CACHE_SIZE"); !size.empty()) {
    const std::optional<uint64_t> bytes = ParseSize(size);
    if (!bytes) {
      return {{}, Error{"ANALYZE_TOOL_CACHE_SIZE: not a size: " + std::string(size)}};
    }
    settings.max_bytes = *bytes;
  }
  const std::string_view shared = value("ANALYZE_TOOL_CACHE_SHARED");
  settings.shared = !shared.empty() && !MeansOff(shared);
  const CacheLocation location = LocateCache(value);
  if (!location.valid) {
    return {{},
            Error{"ANALYZE_TOOL_CACHE: not an absolute directory: " + std::string(location.head)}};
  }
  settings.enabled = location.enabled;
  if (!location.enabled) return {std::move(settings), {}};
  settings.dir = std::string(location.head) + std::string(location.tail);
  if (Error refused = CheckCacheDirectory(settings); !refused.ok()) {
    return {std::move(settings), std::move(refused)};
  }
  return {std::move(settings), {}};
}

Error CheckCacheDirectory(const CacheSettings& settings) {
  if (settings.shared) return {};
  struct stat st;
  // Not there yet: the first store makes it, the user's. Not a directory: nothing is read from
  // it, and a store fails.
  if (::stat(settings.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  const std::string dir = "the cache directory " + settings.dir;
  if (st.st_uid != ::geteuid()) {
    return {dir + " belongs to another user (ANALYZE_TOOL_CACHE_SHARED=1 shares a cache)"};
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return {dir + " can be written by others (ANALYZE_TOOL_CACHE_SHARED=1 shares a cache)"};
  }
  return {};
}

std::string ProgramIdentity(const std::string& path) {
  quorlin::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // The build says what the program does, so a copy of it, here or on another machine, keys
  // alike. A program linked without a build id is known by its file, on this machine alone.
  if (std::string id = ReadBuildId(fd.get()); !id.empty()) return "build " + id;
  char text[96];
  return std::string(FormatProgramIdentity(st, text));
}

std::string EncodeEntry(std::string_view key, const CacheEntry& entry) {
  std::string raw = "key ";
  raw += key;
  raw += "\nstarted " + std::to_string(entry.started_ns) + "\ninputs " +
         std::to_string(entry.inputs.size()) + "\n";
  for (const InputFile& file : entry.inputs) {
    raw += static_cast<char>(file.kind);
    raw += ' ';
    switch (file.kind) {
      case InputFile::Kind::kRead:
        AppendIdentity(raw, file);
        if (file.has_hash) {
          AppendHash(raw, file.hash);
        } else {
          raw += "- ";
        }
        break;
      case InputFile::Kind::kExists:
        raw += static_cast<char>(file.type);
        raw += ' ';
        break;
      case InputFile::Kind::kListed:
        AppendIdentity(raw, file);
        AppendHash(raw, file.hash);
        break;
      case InputFile::Kind::kDirectory:
        AppendIdentity(raw, file);
        break;
      case InputFile::Kind::kMissing:
        break;
    }
    AppendBytes(raw, file.path);
  }
  raw += "records ";
  AppendBytes(raw, entry.records);

  if (raw.size() > kMaxRawEntry) return {};  // a reader would refuse it
  const int bound = LZ4_compressBound(static_cast<int>(raw.size()));
  std::string out(kEntryMagic);
  PutU64(out, raw.size());
  PutU64(out, XXH3_64bits(raw.data(), raw.size()));
  out.resize(kEntryHeaderSize + static_cast<size_t>(bound));
  // LZ4 because a hit unpacks in a fresh process, where zlib's inflate took a quarter of a
  // millisecond for a header's entry and LZ4 less than half of that; its high-compression mode
  // at level 9 packs an entry within 10 % of zlib's size, and a parse pays its few ms once.
  const int packed_size = LZ4_compress_HC(raw.data(), out.data() + kEntryHeaderSize,
                                          static_cast<int>(raw.size()), bound, 9);
  if (packed_size <= 0) return {};
  out.resize(kEntryHeaderSize + static_cast<size_t>(packed_size));
  return out;
}

namespace {

// The unpacked text of an entry. Not a string: a string is zeroed before it is written, and
// those are pages touched twice on the way of every hit.
struct EntryText {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;

  std::string_view view() const { return {bytes.get(), size}; }
};

// The text of the entry stored as `bytes`, checked against its length and checksum.
std::optional<EntryText> Unpack(std::string_view bytes) {
  const std::optional<PackedEntry> packed = ReadPackedHeader(bytes);
  if (!packed) return std::nullopt;
  EntryText text{std::make_unique_for_overwrite<char[]>(packed->raw_size), packed->raw_size};
  if (!Unpack(*packed, text.bytes.get())) return std::nullopt;
  return text;
}

}  // namespace

std::optional<CacheEntry> DecodeEntry(std::string_view key, std::string_view bytes) {
  const std::optional<EntryText> raw = Unpack(bytes);
  if (!raw) return std::nullopt;
  CacheEntry entry;
  std::string_view records;
  const auto keep = [&](const InputRecord& record) {
    entry.inputs.push_back({record, std::string(record.path)});
    return true;
  };
  if (!ReadEntryText(key, raw->view(), entry.started_ns, keep, records)) return std::nullopt;
  entry.records = records;
  return entry;
}

bool InputsUnchanged(const CacheEntry& entry, const JustRead& just_read, ChangedInput* changed) {
  SystemFiles files;
  InputCheck check(files, entry.started_ns, just_read);
  for (size_t i = 0; i < entry.inputs.size(); ++i) {
    const InputChange change = check.Check(RecordOf(entry.inputs[i]));
    if (change == InputChange::kNone) continue;
    if (changed != nullptr) *changed = {i, change};
    return false;
  }
  return true;
}

std::string EntrySubdir(const CacheSettings& settings, std::string_view key) {
  return SubdirOf(settings, key);
}

void FoldMissingPaths(std::vector<InputFile>& inputs) {
  std::unordered_map<std::string, bool> missing_dirs;
  const auto is_missing = [&](const std::string& dir) {
    const auto [it, inserted] = missing_dirs.try_emplace(dir, false);
    if (inserted) {
      struct stat st;
      it->second = ::stat(dir.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
    }
    return it->second;
  };
  std::vector<InputFile> folded;
  std::unordered_map<std::string, bool> seen;
  for (InputFile& file : inputs) {
    if (file.kind == InputFile::Kind::kMissing) {
      for (size_t slash = file.path.rfind('/'); slash != std::string::npos && slash > 0;
           slash = file.path.rfind('/', slash - 1)) {
        std::string parent = file.path.substr(0, slash);
        if (!is_missing(parent)) break;
        file.path = std::move(parent);
      }
    }
    if (seen.try_emplace(file.path, true).second) folded.push_back(std::move(file));
  }
  inputs = std::move(folded);
}

void GroupUnderDirectories(std::vector<InputFile>& inputs, int64_t started_ns) {
  // Directories that qualify, with their identity; nullopt for those that do not.
  std::unordered_map<std::string, std::optional<InputFile>> dirs;
  std::map<std::string, std::vector<InputFile>> grouped;  // ordered: the same run, the same entry
  std::vector<InputFile> kept;
  for (InputFile& file : inputs) {
    const bool looked_for =
        file.kind == InputFile::Kind::kMissing || file.kind == InputFile::Kind::kExists;
    const size_t slash = file.path.rfind('/');
    const std::string_view name = std::string_view(file.path).substr(slash + 1);
    if (!looked_for || !file.path.starts_with('/') || slash == 0 || name.empty() || name == "." ||
        name == "..") {
      kept.push_back(std::move(file));
      continue;
    }
    std::string dir = file.path.substr(0, slash);
    auto [it, inserted] = dirs.try_emplace(dir);
    struct stat st;
    if (inserted && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        Nanoseconds(st.st_mtim) < started_ns - kRacyNs &&
        Nanoseconds(st.st_ctim) < started_ns - kRacyNs) {
      InputFile& directory = it->second.emplace();
      directory.kind = InputFile::Kind::kDirectory;
      directory.path = dir;
      directory.type = FileType::kDirectory;
      SetIdentity(directory, st);
    }
    // The name itself, not what a symbolic link points to: still absent, or still there as
    // what it was.
    const bool as_seen = file.kind == InputFile::Kind::kMissing
                             ? ::lstat(file.path.c_str(), &st) != 0 && errno == ENOENT
                             : ::lstat(file.path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) &&
                                   TypeOf(st.st_mode) == file.type;
    if (it->second && as_seen) {
      grouped[std::move(dir)].push_back(std::move(file));
    } else {
      kept.push_back(std::move(file));
    }
  }
  for (auto& [dir, members] : grouped) {
    kept.push_back(*dirs[dir]);
    for (InputFile& member : members) kept.push_back(std::move(member));
  }
  inputs = std::move(kept);
}

EntryFile OpenEntryFile(const std::string& path, quorlin::Fd& fd, struct stat& st) {
  // O_NONBLOCK: a FIFO put in an entry's place would block the open, and the run with it. A
  // regular file reads as ever with it.
  fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ENOENT) return EntryFile::kAbsent;
    return errno == ELOOP ? EntryFile::kNotAnEntry : EntryFile::kError;
  }
  if (::fstat(fd.get(), &st) != 0) return EntryFile::kError;
  // The largest entry: the longest text packed as LZ4 packs what it cannot shrink.
  constexpr uint64_t kMostStored = kEntryHeaderSize + LZ4_COMPRESSBOUND(kMaxRawEntry);
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMostStored) {
    fd.Reset();
    return EntryFile::kNotAnEntry;
  }
  return EntryFile::kOpen;
}

std::optional<CachedRecords> Cache::Lookup(const std::string& key, const JustRead& just_read,
                                           MissCount misses) {
  const int64_t looked_up_ns = Now();
  const std::string subdir = SubdirOf(settings_, key);
  const std::string path = subdir + "/" + key;
  std::optional<CachedRecords> records;
  quorlin::Fd fd;
  struct stat st;
  const EntryFile opened = OpenEntryFile(path, fd, st);
  // Not an entry: removed, so that the next store can write one (a directory stays).
  if (opened == EntryFile::kNotAnEntry) ::unlink(path.c_str());
  if (opened == EntryFile::kOpen) {
    auto [bytes, error] = quorlin::ReadAll(fd.get(), path, &st);
    std::optional<EntryText> raw;
    if (error.ok()) raw = Unpack(bytes);
    int64_t started_ns = 0;
    std::string_view text;
    bool changed = false;
    // Each input is checked as it is read, and the first that changed ends the check. The
    // start time is read before the first input.
    SystemFiles files;
    std::optional<InputCheck<SystemFiles>> check;
    const auto unchanged = [&](const InputRecord& file) {
      if (!check) check.emplace(files, started_ns, just_read);
      changed = !check->Unchanged(file) || (settings_.shared && !MayRead(file));
      return !changed;
    };
    if (raw && ReadEntryText(key, raw->view(), started_ns, unchanged, text)) {
      if (check && check->renewable()) Renew(key, raw->view(), looked_up_ns);
      records.emplace(std::move(raw->bytes), text);
      // Least recently used is judged by an entry's modification time.
      if (Nanoseconds(st.st_mtim) < Now() - kTouchEveryNs) ::futimens(fd.get(), nullptr);
    } else if (!changed) {
      ::unlink(path.c_str());  // not an entry: the next store writes it whole
    }
  }
  if (!records && misses == MissCount::kLeftToNextLookup) return records;
  std::optional<LockedStats> stats(std::in_place, subdir, settings_);
  if (!stats->ok() && errno == ENOENT && MakeDirs(subdir, settings_)) {
    stats.emplace(subdir, settings_);
  }
  if (stats->ok()) ++(records ? stats->Change().hits : stats->Change().misses);
  return records;
}

void Cache::Renew(const std::string& key, std::string_view text, int64_t looked_up_ns) {
  CacheEntry entry;
  entry.started_ns = looked_up_ns;
  const auto take = [&](const InputRecord& record) {
    if (record.kind == InputKind::kDirectory) return true;  // Store groups the names afresh
    InputFile file{record, std::string(record.path)};
    if (file.kind == InputKind::kRead || file.kind == InputKind::kListed) {
      // Only an identity settled before the lookup began: the contents compared since are
      // then the contents it stands for.
      struct stat st;
      if (::stat(file.path.c_str(), &st) != 0 ||
          Nanoseconds(st.st_mtim) >= looked_up_ns - kRacyNs ||
          Nanoseconds(st.st_ctim) >= looked_up_ns - kRacyNs) {
        return false;
      }
      SetIdentity(file, st);
    }
    entry.inputs.push_back(std::move(file));
    return true;
  };
  int64_t started_ns = 0;
  std::string_view records;
  if (!ReadEntryText(key, text, started_ns, take, records)) return;
  entry.records = records;
  (void)Store(key, entry);
}

Error Cache::Store(const std::string& key, const CacheEntry& entry) {
  CacheEntry folded = entry;
  FoldMissingPaths(folded.inputs);
  GroupUnderDirectories(folded.inputs, folded.started_ns);
  const std::string bytes = EncodeEntry(key, folded);
  if (bytes.empty()) return Error{"compress: failed"};
  return StoreBytes(key, bytes, /*replace=*/true);
}

Error Cache::StoreBytes(const std::string& key, std::string_view bytes, bool replace) {
  const std::string subdir = SubdirOf(settings_, key);
  if (!MakeDirs(subdir, settings_)) return quorlin::PathError("mkdir", subdir, errno);
  // Made by someone else just before: the check the run began with did not see it.
  if (Error refused = CheckCacheDirectory(settings_); !refused.ok()) return refused;
  const std::string path = subdir + "/" + key;
  // Made afresh (O_EXCL, never through a link) under a name no one can guess: a file or link
  // put at a name known beforehand would otherwise be written through.
  std::string temporary;
  quorlin::Fd fd;
  for (int attempt = 0; attempt < 8 && !fd.valid(); ++attempt) {
    uint64_t nonce = 0;
    if (::getrandom(&nonce, sizeof(nonce), 0) != static_cast<ssize_t>(sizeof(nonce))) {
      return quorlin::CallError("getrandom", errno);
    }
    char hex[17];
    std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(nonce));
    temporary = subdir + "/.tmp." + key + "." + hex;
    fd.Reset(OpenCacheFile(temporary, O_WRONLY | O_CREAT | O_EXCL, settings_));
    if (!fd.valid() && errno != EEXIST) break;
  }
  if (!fd.valid()) return quorlin::PathError("open", temporary, errno);
  Error error = quorlin::WriteAll(fd.get(), bytes, temporary);
  if (const int close_error = fd.Close(); error.ok() && close_error != 0) {
    error = quorlin::PathError("close", temporary, close_error);
  }
  if (!error.ok()) {
    ::unlink(temporary.c_str());
    return error;
  }

  LockedStats stats(subdir, settings_);
  struct stat old;
  const bool replaces = ::stat(path.c_str(), &old) == 0;
  if (replaces && !replace) {
    ::unlink(temporary.c_str());
    return {};
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int rename_error = errno;
    ::unlink(temporary.c_str());
    return quorlin::PathError("rename", temporary, rename_error);
  }
  if (!stats.ok()) return {};
  CacheStats& counts = stats.Change();
  if (replaces) {
    counts.bytes -= std::min(counts.bytes, static_cast<uint64_t>(old.st_size));
  } else {
    ++counts.entries;
  }
  counts.bytes += bytes.size();
  const uint64_t share = settings_.max_bytes / kSubdirs;
  if (counts.bytes > share) {
    Trim(subdir, share / 100 * kTrimToPercent, counts);
  } else if (counts.misses % kSweepEveryMisses == 0) {
    SweepTemporaries(subdir);
  }
  return {};
}

Result<MergeCounts> Cache::Merge(const std::string& from) {
  // An entry is as trustworthy as whoever could write it: another cache is taken only on the
  // terms this one is.
  CacheSettings source = settings_;
  source.dir = from;
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) return {{}, quorlin::PathError("stat", from, errno)};
  if (!S_ISDIR(st.st_mode)) return {{}, Error{from + " is not a cache directory"}};
  if (Error refused = CheckCacheDirectory(source); !refused.ok()) return {{}, refused};
  MergeCounts counts;
  for (int i = 0; i < kSubdirs; ++i) {
    const std::string subdir = from + "/" + kHexDigits[i];
    auto [listing, list_error] = quorlin::ListDir(subdir);
    if (!list_error.ok()) continue;  // a cache that never stored under this digit
    for (size_t k = 0; k < listing.size(); ++k) {
      const std::string key(listing.name(k));
      if (!IsKey(key) || key[0] != kHexDigits[i]) continue;
      const std::string path = subdir + "/" + key;
      quorlin::Fd fd;
      struct stat entry_st;
      if (OpenEntryFile(path, fd, entry_st) != EntryFile::kOpen) {
        ++counts.damaged;
        continue;
      }
      auto [bytes, read_error] = quorlin::ReadAll(fd.get(), path, &entry_st);
      // Checked whole before it is taken: a damaged entry would only be removed at its first
      // lookup, but it is not this cache's to hold.
      if (!read_error.ok() || !DecodeEntry(key, bytes)) {
        ++counts.damaged;
        continue;
      }
      struct stat present;
      if (::stat((SubdirOf(settings_, key) + "/" + key).c_str(), &present) == 0) {
        ++counts.present;
        continue;
      }
      if (Error error = StoreBytes(key, bytes, /*replace=*/false); !error.ok()) {
        return {counts, error};
      }
      ++counts.merged;
    }
  }
  return {counts, {}};
}

Result<CacheStats> Cache::Stats() const {
  CacheStats total;
  for (int i = 0; i < kSubdirs; ++i) {
    const std::string subdir = settings_.dir + "/" + kHexDigits[i];
    struct stat st;
    if (::stat(subdir.c_str(), &st) != 0) continue;
    LockedStats stats(subdir, settings_);
    total.entries += stats.stats.entries;
    total.bytes += stats.stats.bytes;
    total.hits += stats.stats.hits;
    total.misses += stats.stats.misses;
  }
  return {total, {}};
}

Result<CacheStats> Cache::Clear() {
  auto [before, error] = Stats();
  if (!error.ok()) return {{}, error};
  // What cannot be removed (a directory where an entry should be) is passed over: the rest
  // goes all the same, and the first failure is reported after.
  Error first_failure;
  for (int i = 0; i < kSubdirs; ++i) {
    const std::string subdir = settings_.dir + "/" + kHexDigits[i];
    struct stat st;
    if (::stat(subdir.c_str(), &st) != 0) continue;
    LockedStats stats(subdir, settings_);
    auto [listing, list_error] = quorlin::ListDir(subdir);
    if (!list_error.ok()) {
      if (first_failure.ok()) first_failure = list_error;
      continue;
    }
    for (size_t k = 0; k < listing.size(); ++k) {
      const std::string_view name = listing.name(k);
      if (!IsKey(name) && !name.starts_with(".tmp.")) continue;
      const std::string path = subdir + "/" + std::string(name);
      if (::unlink(path.c_str()) != 0 && errno != ENOENT && first_failure.ok()) {
        first_failure = quorlin::PathError("remove", path, errno);
      }
    }
    stats.Change() = CacheStats{};
  }
  if (!first_failure.ok()) return {{}, first_failure};
  return {before, {}};
}

std::string DescribeBytes(uint64_t bytes) {
  const char* unit = "KiB";
  double value = static_cast<double>(bytes) / 1024;
  for (const char* larger : {"MiB", "GiB", "TiB"}) {
    if (value < 1024) break;
    value /= 1024;
    unit = larger;
  }
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f %s", value, unit);
  return text;
}

std::string DescribeCache(const CacheSettings& settings, const CacheStats& stats) {
  if (!settings.enabled) return "cache: off\n";
  const auto size = DescribeBytes;
  const uint64_t lookups = stats.hits + stats.misses;
  char rate[32] = "-";
  if (lookups > 0) {
    std::snprintf(rate, sizeof(rate), "%.1f %%",
                  100.0 * static_cast<double>(stats.hits) / static_cast<double>(lookups));
  }
  return "cache directory: " + settings.dir + "\n" + "entries: " + std::to_string(stats.entries) +
         "\n" + "size: " + size(stats.bytes) + " of " + size(settings.max_bytes) + "\n" +
         "hits: " + std::to_string(stats.hits) + "\n" + "misses: " + std::to_string(stats.misses) +
         "\n" + "hit rate: " + rate + "\n";
}

}  // namespace analyzer
