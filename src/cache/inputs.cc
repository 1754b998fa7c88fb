#include "cache/inputs.h"

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>

#include "common/dir.h"
#include "common/file.h"
#include "common/open.h"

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
  const uint64_t hash = ContentHash(bytes);
  if (file.kind == InputFile::Kind::kRead && file.has_hash && file.hash != hash) Spoil();
  file.kind = InputFile::Kind::kRead;
  SetIdentity(file, st);
  file.has_hash = true;
  file.hash = hash;
}

const InputFile* InputLog::Find(std::string_view path) const {
  const auto it = index_.find(std::string(path));
  return it == index_.end() ? nullptr : &files_[it->second];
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
  file.type = TypeOf(st->st_mode);
}

void InputLog::NoteListed(std::string_view path, const struct stat& st, uint64_t listing_hash) {
  InputFile& file = Slot(path);
  if (file.kind == InputFile::Kind::kRead) return;
  file.kind = InputFile::Kind::kListed;
  file.type = FileType::kDirectory;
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
  // Never held up by a named pipe: what is not a regular file is refused once it is open.
  auto [fd, open_error] = quorlin::OpenForReading(path);
  if (!open_error.ok()) {
    if (active_log != nullptr) active_log->NoteStat(path, nullptr);
    return {{}, std::move(open_error)};
  }
  // The identity before the bytes: a change while they are read shows as a newer identity,
  // which makes a later check compare the bytes.
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return {{}, quorlin::PathError("stat", path, errno)};
  if (!S_ISREG(st.st_mode)) {
    if (active_log != nullptr) active_log->NoteStat(path, &st);
    if (S_ISDIR(st.st_mode)) return {{}, quorlin::PathError("read", path, EISDIR)};
    return {{}, Error{"read " + path + ": not a regular file"}};
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxInputBytes) {
    if (active_log != nullptr) active_log->NoteOpened(path, st);
    return {{}, quorlin::PathError("read", path, EFBIG)};
  }
  auto result = quorlin::ReadAll(fd.get(), path, &st, kMaxInputBytes);
  if (active_log != nullptr && result.error.ok()) active_log->NoteRead(path, st, result.value);
  return result;
}

Result<quorlin::DirListing> ListInput(const std::string& path) {
  // The identity first: a change after it shows as a newer mtime, or in the names.
  struct stat st;
  const bool found = ::stat(path.c_str(), &st) == 0;
  if (!found) {
    const int error = errno;
    if (active_log != nullptr) active_log->NoteStat(path, nullptr);
    return {{}, quorlin::PathError("open", path, error)};
  }
  auto listing = quorlin::ListDir(path);
  if (active_log == nullptr) return listing;
  if (listing.error.ok()) {
    // The names noted are the names the caller decides on: one listing for both.
    active_log->NoteListed(path, st, NamesHash(listing.value));
  } else {
    active_log->NoteStat(path, &st);
  }
  return listing;
}

uint64_t ContentHash(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

uint64_t NamesHash(const quorlin::DirListing& listing) {
  std::string names;
  for (size_t i = 0; i < listing.size(); ++i) {
    names += listing.name(i);
    names += '\0';
  }
  return ContentHash(names);
}

std::optional<uint64_t> ListingHash(const std::string& path) {
  auto [listing, error] = quorlin::ListDir(path);
  if (!error.ok()) return std::nullopt;
  return NamesHash(listing);
}

}  // namespace analyzer
