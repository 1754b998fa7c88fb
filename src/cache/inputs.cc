#include "cache/inputs.h"

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>

#include "common/dir.h"
#include "common/file.h"

namespace analyzer {
namespace {

InputLog* active_log = nullptr;

}  // namespace

void SetIdentity(InputFile& file, const struct stat& st) {
  file.size = static_cast<uint64_t>(st.st_size);
  file.mtime_ns = Nanoseconds(st.st_mtim);
  file.ctime_ns = Nanoseconds(st.st_ctim);
  file.inode = st.st_ino;
  file.device = st.st_dev;
}

InputRecord RecordOf(const InputFile& file) { return {file, file.path}; }

InputFile& InputLog::Slot(std::string_view path) {
  auto [it, inserted] = index_.try_emplace(std::string(path), files_.size());
  if (inserted) {
    files_.emplace_back();
    files_.back().path = path;
  }
  return files_[it->second];
}

void InputLog::NoteRead(std::string_view path, const struct stat& st, std::string_view bytes) {
  InputFile& file = Slot(path);
  file.kind = InputFile::Kind::kRead;
  SetIdentity(file, st);
  file.has_hash = true;
  file.hash = ContentHash(bytes);
}

void InputLog::NoteOpened(std::string_view path, const struct stat& st) {
  InputFile& file = Slot(path);
  if (file.kind == InputFile::Kind::kRead && file.has_hash) return;
  file.kind = InputFile::Kind::kRead;
  SetIdentity(file, st);
}

void InputLog::NoteStat(std::string_view path, const struct stat* st) {
  InputFile& file = Slot(path);
  if (st == nullptr) {
    // Found earlier in the run and gone now: the later fact holds.
    file = InputFile{};
    file.path = path;
    return;
  }
  if (file.kind != InputFile::Kind::kMissing) return;  // known to be there, maybe read
  file.kind = InputFile::Kind::kExists;
  file.is_dir = S_ISDIR(st->st_mode);
}

void InputLog::NoteListed(std::string_view path, const struct stat& st, uint64_t listing_hash) {
  InputFile& file = Slot(path);
  if (file.kind == InputFile::Kind::kRead) return;
  file.kind = InputFile::Kind::kListed;
  file.is_dir = true;
  SetIdentity(file, st);
  file.has_hash = true;
  file.hash = listing_hash;
}

InputLog* ActiveInputLog() { return active_log; }

ScopedInputLog::ScopedInputLog(InputLog* log) : previous_(active_log) { active_log = log; }

ScopedInputLog::~ScopedInputLog() { active_log = previous_; }

bool StatInput(const std::string& path, struct stat& st) {
  const bool found = ::stat(path.c_str(), &st) == 0;
  if (active_log != nullptr) active_log->NoteStat(path, found ? &st : nullptr);
  return found;
}

Result<std::string> ReadInput(const std::string& path) {
  quorlin::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    const int error = errno;
    if (active_log != nullptr) active_log->NoteStat(path, nullptr);
    return {{}, quorlin::PathError("open", path, error)};
  }
  // The identity before the bytes: a change while they are read shows as a newer identity,
  // which makes a later check compare the bytes.
  struct stat st;
  const bool known = ::fstat(fd.get(), &st) == 0;
  auto result = quorlin::ReadAll(fd.get(), path, known ? &st : nullptr);
  if (active_log != nullptr && known && result.error.ok())
    active_log->NoteRead(path, st, result.value);
  return result;
}

void NoteListedInput(const std::string& path) {
  if (active_log == nullptr) return;
  // The identity first: a change after it shows as a newer mtime, or in the names.
  struct stat st;
  const bool found = ::stat(path.c_str(), &st) == 0;
  const std::optional<uint64_t> names = found ? ListingHash(path) : std::nullopt;
  if (names) {
    active_log->NoteListed(path, st, *names);
  } else if (found) {
    active_log->NoteStat(path, &st);
  } else {
    active_log->NoteStat(path, nullptr);
  }
}

uint64_t ContentHash(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

std::optional<uint64_t> ListingHash(const std::string& path) {
  auto [listing, error] = quorlin::ListDir(path);
  if (!error.ok()) return std::nullopt;
  std::string names;
  for (size_t i = 0; i < listing.size(); ++i) {
    names += listing.name(i);
    names += '\0';
  }
  return ContentHash(names);
}

}  // namespace analyzer
