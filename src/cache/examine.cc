#include "cache/examine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include "cache/append.h"
#include "cache/key.h"
#include "common/dir.h"
#include "common/file.h"
#include "common/path.h"

namespace analyzer {
namespace {

constexpr std::string_view kKeyDigits = "0123456789abcdef";

// The entry file as stored: its size, and the entry, nullopt when it does not read as one.
struct Stored {
  bool absent = false;  // with the error: there is no such file
  uint64_t bytes = 0;
  std::optional<CacheEntry> entry;
};

std::string EntryPath(const CacheSettings& settings, std::string_view key) {
  return EntrySubdir(settings, key) + "/" + std::string(key);
}

// The entry of `key` at `path`, opened as a lookup opens it (OpenEntryFile): anything but a
// regular file of an entry's size there reads as damage.
Result<Stored> ReadStored(const std::string& path, std::string_view key) {
  quorlin::Fd fd;
  struct stat st {};
  switch (OpenEntryFile(path, fd, st)) {
    case EntryFile::kAbsent: {
      Stored none;
      none.absent = true;
      return {std::move(none), quorlin::PathError("open", path, ENOENT)};
    }
    case EntryFile::kError:
      return {{}, quorlin::PathError("open", path, errno)};
    case EntryFile::kNotAnEntry: {
      Stored stored;
      stored.bytes = static_cast<uint64_t>(st.st_size);
      return {std::move(stored), {}};
    }
    case EntryFile::kOpen:
      break;
  }
  Stored stored;
  stored.bytes = static_cast<uint64_t>(st.st_size);
  auto [bytes, error] = quorlin::ReadAll(fd.get(), path, &st);
  if (!error.ok()) return {{}, std::move(error)};
  stored.entry = DecodeEntry(key, bytes);
  return {std::move(stored), {}};
}

// "no cache directory: DIR" when the cache has not been made yet.
std::optional<std::string> NoDirectory(const CacheSettings& settings) {
  struct stat st;
  if (::stat(settings.dir.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
  return "no cache directory: " + settings.dir + "\n";
}

struct Listed {
  std::string key;
  std::string path;
};

// Every entry file of the cache, by key. Temporary files and the counts are not entries.
Result<std::vector<Listed>> AllEntries(const CacheSettings& settings) {
  std::vector<Listed> entries;
  for (size_t i = 0; i < kKeyDigits.size(); ++i) {
    const std::string subdir = EntrySubdir(settings, kKeyDigits.substr(i, 1));
    struct stat st;
    if (::stat(subdir.c_str(), &st) != 0 && errno == ENOENT) continue;
    auto [listing, error] = quorlin::ListDir(subdir);
    if (!error.ok()) return {{}, std::move(error)};
    for (size_t k = 0; k < listing.size(); ++k) {
      const std::string_view name = listing.name(k);
      if (IsKey(name)) entries.push_back({std::string(name), subdir + "/" + std::string(name)});
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Listed& a, const Listed& b) { return a.key < b.key; });
  return {std::move(entries), {}};
}

// Reads every entry of the cache in key order and hands it to `visit` (void(const Listed&,
// const Stored&)); one removed since the listing (evicted, cleared) is left out. Returns how
// many were read.
template <typename Visit>
Result<size_t> ReadEachEntry(const CacheSettings& settings, Visit&& visit) {
  auto [entries, error] = AllEntries(settings);
  if (!error.ok()) return {0, std::move(error)};
  size_t read = 0;
  for (const Listed& listed : entries) {
    auto [stored, read_error] = ReadStored(listed.path, listed.key);
    if (!read_error.ok()) continue;
    visit(listed, stored);
    ++read;
  }
  return {read, {}};
}

// Calls `line` with each line of `records` that is a function's or a variable's, not a type
// record, until it returns false.
template <typename Line>
void ForEachRecord(std::string_view records, Line line) {
  for (std::string_view rest = records; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view one = rest.substr(0, end);
    if (TypeRecordId(one).empty() && !line(one)) return;
    if (end == std::string_view::npos) return;
    rest.remove_prefix(end + 1);
  }
}

// The functions and variables of an entry: its type records are no records of the file.
size_t RecordCount(std::string_view records) {
  size_t count = 0;
  ForEachRecord(records, [&](std::string_view) { return ++count > 0; });
  return count;
}

// The "file" field of the first record as the record spells it, its JSON escapes kept so that
// it stays on one line whatever the name; "-" without one. In a record's text a quote inside a
// string is always escaped, so the first "file":" is the field itself.
std::string FileOf(std::string_view records) {
  std::string_view first;
  ForEachRecord(records, [&](std::string_view line) {
    first = line;
    return false;
  });
  constexpr std::string_view kField = "\"file\":\"";
  const size_t at = first.find(kField);
  if (at == std::string_view::npos) return "-";
  const size_t start = at + kField.size();
  size_t end = start;
  while (end < first.size() && first[end] != '"') end += first[end] == '\\' ? 2 : 1;
  if (end >= first.size() || end == start) return "-";
  return std::string(first.substr(start, end - start));
}

std::string TimeText(int64_t ns) {
  int64_t seconds = ns / 1'000'000'000;
  int64_t fraction = ns % 1'000'000'000;
  if (fraction < 0) {
    fraction += 1'000'000'000;
    --seconds;
  }
  const time_t whole = static_cast<time_t>(seconds);
  struct tm utc;
  char date[32] = "?";
  if (::gmtime_r(&whole, &utc) != nullptr) {
    std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &utc);
  }
  char text[64];
  std::snprintf(text, sizeof(text), "%s.%09" PRId64 "Z", date, fraction);
  return text;
}

std::string HashText(uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016" PRIx64, hash);
  return text;
}

std::string IdentityText(const InputFile& file) {
  const auto device = static_cast<dev_t>(file.device);
  return "mtime " + TimeText(file.mtime_ns) + ", ctime " + TimeText(file.ctime_ns) + ", inode " +
         std::to_string(file.inode) + ", device " + std::to_string(major(device)) + ":" +
         std::to_string(minor(device));
}

// What was recorded of `file`, after its path.
std::string FactsText(const InputFile& file, int64_t started_ns) {
  const bool racy = file.mtime_ns >= started_ns - kRacyNs || file.ctime_ns >= started_ns - kRacyNs;
  const std::string compared =
      racy ? "; changed within a second of the run: compared each time" : "";
  switch (file.kind) {
    case InputKind::kRead:
      if (!file.has_hash) {
        return "found, never read, " + std::to_string(file.size) + " bytes, " + IdentityText(file) +
               compared;
      }
      return "read, " + std::to_string(file.size) + " bytes, hash " + HashText(file.hash) + ", " +
             IdentityText(file) + compared;
    case InputKind::kExists:
      return file.type == FileType::kDirectory ? "found, a directory"
             : file.type == FileType::kRegular ? "found, a regular file"
                                               : "found, neither a regular file nor a directory";
    case InputKind::kListed:
      return "listed, names hash " + HashText(file.hash) + ", " + IdentityText(file) +
             (file.mtime_ns >= started_ns - kRacyNs
                  ? "; changed within a second of the run: names compared each time"
                  : "");
    case InputKind::kMissing:
      return "missing";
    case InputKind::kDirectory:
      return "directory, " + IdentityText(file) + "; grouped under it:";
  }
  return "?";
}

}  // namespace

std::string_view DescribeChange(const InputRecord& file, InputChange change) {
  switch (change) {
    case InputChange::kNone:
      return "unchanged";
    case InputChange::kMissingNow:
      return "missing now";
    case InputChange::kUnreadable:
      return "cannot be looked at now";
    case InputChange::kExistsNow:
      return "exists now";
    case InputChange::kTypeChanged:
      if (file.kind == InputKind::kRead || file.type == FileType::kRegular) {
        return "not a regular file now";
      }
      return file.type == FileType::kDirectory ? "not a directory now"
                                               : "a regular file or a directory now";
    case InputChange::kSizeChanged:
      return "size changed";
    case InputChange::kBytesChanged:
      return "bytes changed";
    case InputChange::kNeverRead:
      return "times or inode changed, and it was never read: no bytes to compare";
    case InputChange::kNamesChanged:
      return "names changed";
  }
  return "changed";
}

Result<std::string> ListEntries(const CacheSettings& settings) {
  std::string out;
  uint64_t total_bytes = 0;
  size_t total_records = 0;
  size_t total_inputs = 0;
  size_t damaged = 0;
  auto [count, error] = ReadEachEntry(settings, [&](const Listed& listed, const Stored& stored) {
    total_bytes += stored.bytes;
    char line[96];
    if (!stored.entry) {
      ++damaged;
      std::snprintf(line, sizeof(line), "%s %9" PRIu64 " damaged\n", listed.key.c_str(),
                    stored.bytes);
      out += line;
      return;
    }
    const size_t records = RecordCount(stored.entry->records);
    const size_t inputs = stored.entry->inputs.size();
    total_records += records;
    total_inputs += inputs;
    std::snprintf(line, sizeof(line), "%s %9" PRIu64 " %6zu %6zu ", listed.key.c_str(),
                  stored.bytes, records, inputs);
    out += line;
    out += FileOf(stored.entry->records);
    out += '\n';
  });
  if (!error.ok()) return {{}, std::move(error)};
  out += "entries: " + std::to_string(count) + ", bytes: " + std::to_string(total_bytes) +
         ", records: " + std::to_string(total_records) +
         ", inputs: " + std::to_string(total_inputs);
  if (damaged > 0) out += ", damaged: " + std::to_string(damaged);
  out += '\n';
  return {std::move(out), {}};
}

Result<std::string> EntriesReading(const CacheSettings& settings, std::string_view path) {
  std::vector<std::string> wanted = {quorlin::CleanPath(path)};
  if (!path.starts_with('/')) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof(cwd)) != nullptr) {
      wanted.push_back(quorlin::CleanPath(std::string(cwd) + "/" + std::string(path)));
    }
  }
  const auto rests_on = [&](const InputFile& file) {
    const std::string input = quorlin::CleanPath(file.path);
    return std::any_of(wanted.begin(), wanted.end(), [&](const std::string& want) {
      if (want == input) return true;
      // A missing directory stands for every path below it (FoldMissingPaths).
      return file.kind == InputKind::kMissing && input != "/" && want.size() > input.size() &&
             want.starts_with(input) && want[input.size()] == '/';
    });
  };
  std::string out;
  size_t found = 0;
  size_t damaged = 0;
  auto [count, error] = ReadEachEntry(settings, [&](const Listed& listed, const Stored& stored) {
    if (!stored.entry) {
      ++damaged;
      return;
    }
    const std::vector<InputFile>& inputs = stored.entry->inputs;
    if (std::none_of(inputs.begin(), inputs.end(), rests_on)) return;
    ++found;
    out += listed.key + " " + FileOf(stored.entry->records) + "\n";
  });
  if (!error.ok()) return {{}, std::move(error)};
  out += std::string(path) + ": read by " + std::to_string(found) + " of " + std::to_string(count) +
         " entries";
  if (damaged > 0) out += " (" + std::to_string(damaged) + " damaged, not searched)";
  out += '\n';
  return {std::move(out), {}};
}

Result<std::string> DescribeEntry(const CacheSettings& settings, std::string_view key) {
  const std::string path = EntryPath(settings, key);
  auto [stored, error] = ReadStored(path, key);
  if (!error.ok()) return {{}, std::move(error)};
  if (!stored.entry) return {{}, Error{"entry " + path + ": damaged"}};
  const CacheEntry& entry = *stored.entry;
  std::string out = "key " + std::string(key) + "\n";
  out += "stored " + path + ", " + std::to_string(stored.bytes) + " bytes\n";
  out += "started " + TimeText(entry.started_ns) + "\n";
  out += "inputs " + std::to_string(entry.inputs.size()) + "\n";
  std::string_view group;  // the directory the inputs after it are grouped under
  for (const InputFile& file : entry.inputs) {
    const bool looked_for = file.kind == InputKind::kMissing || file.kind == InputKind::kExists;
    if (!looked_for || group.empty() || !DirectlyInside(file.path, group)) group = {};
    out += group.empty() ? "  " : "    ";
    out += file.path + ": " + FactsText(file, entry.started_ns) + "\n";
    if (file.kind == InputKind::kDirectory) group = file.path;
  }
  out += "records " + std::to_string(RecordCount(entry.records)) + "\n";
  out += entry.records;
  if (!entry.records.empty() && entry.records.back() != '\n') out += '\n';
  return {std::move(out), {}};
}

Result<std::string> InspectCache(const CacheSettings& settings, std::string_view what) {
  if (std::optional<std::string> none = NoDirectory(settings)) return {std::move(*none), {}};
  if (what.empty()) return ListEntries(settings);
  if (IsKey(what)) return DescribeEntry(settings, what);
  return EntriesReading(settings, what);
}

std::string ExplainLookup(const CacheSettings& settings, std::string_view key,
                          const JustRead& just_read) {
  if (std::optional<std::string> none = NoDirectory(settings)) return *none;
  const std::string out = "key " + std::string(key) + "\n";
  auto [stored, error] = ReadStored(EntryPath(settings, key), key);
  if (!error.ok()) return out + (stored.absent ? "no entry\n" : "no entry: " + error.text + "\n");
  if (!stored.entry) return out + "entry damaged\n";
  ChangedInput changed;
  if (InputsUnchanged(*stored.entry, just_read, &changed)) return out + "hit\n";
  const InputFile& file = stored.entry->inputs[changed.index];
  return out + file.path + ": " + std::string(DescribeChange(RecordOf(file), changed.change)) +
         "\n";
}

}  // namespace analyzer
