#include "cache/append.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>

#include "common/file.h"

namespace analyzer {
namespace {

// Where the ids of a file's type records are read from: lines that start so, as the analyzer
// writes them, the name after the kind, the id after the name.
constexpr std::string_view kTypeKinds[] = {
    "{\"kind\":\"struct\",\"name\":\"", "{\"kind\":\"union\",\"name\":\"",
    "{\"kind\":\"enum\",\"name\":\"", "{\"kind\":\"typedef\",\"name\":\""};
constexpr std::string_view kIdField = ",\"id\":\"";
constexpr size_t kIdLength = 16;

// Calls `line` with each whole line of the file open at `fd` (no newline), up to `size` bytes;
// false when a read fails.
template <typename Line>
bool ForEachLine(int fd, off_t size, Line line) {
  std::string buffer;
  std::string carry;
  constexpr size_t kChunk = 1 << 20;
  buffer.resize(kChunk);
  off_t at = 0;
  while (at < size) {
    const ssize_t n = ::pread(fd, buffer.data(), kChunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    at += n;
    std::string_view chunk(buffer.data(), static_cast<size_t>(n));
    while (!chunk.empty()) {
      const size_t end = chunk.find('\n');
      if (end == std::string_view::npos) {
        carry.append(chunk);
        break;
      }
      if (carry.empty()) {
        line(chunk.substr(0, end));
      } else {
        carry.append(chunk.substr(0, end));
        line(std::string_view(carry));
        carry.clear();
      }
      chunk.remove_prefix(end + 1);
    }
  }
  if (!carry.empty()) line(std::string_view(carry));
  return true;
}

// The ids among `wanted` that the type records of the file open at `fd` hold.
Result<std::unordered_set<std::string_view>> IdsHeld(
    int fd, off_t size, const std::unordered_set<std::string_view>& wanted) {
  std::unordered_set<std::string_view> held;
  const bool read = ForEachLine(fd, size, [&](std::string_view line) {
    const std::string_view id = TypeRecordId(line);
    if (id.empty()) return;
    if (const auto it = wanted.find(id); it != wanted.end()) held.insert(*it);
  });
  if (!read) return {{}, {"read"}};
  return {std::move(held), {}};
}

}  // namespace

std::string_view TypeRecordId(std::string_view line) {
  if (line.size() < 16 || line[0] != '{' || line[9] < 'e' || line[9] > 'u') return {};
  for (const std::string_view kind : kTypeKinds) {
    if (!line.starts_with(kind)) continue;
    // The name: a JSON string, its escapes skipped.
    size_t at = kind.size();
    while (at < line.size() && line[at] != '"') at += line[at] == '\\' ? 2 : 1;
    if (at >= line.size()) return {};
    const std::string_view rest = line.substr(at + 1);
    if (!rest.starts_with(kIdField) || rest.size() < kIdField.size() + kIdLength) return {};
    return rest.substr(kIdField.size(), kIdLength);
  }
  return {};
}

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

  // Type records the file holds are left out. Their ids are read from the file itself, under the
  // lock: whatever wrote it (another tool run, a run cut short, a file replaced), what it holds
  // is what counts, and a record whose type the file lacks would be a fault where a repeat is
  // only a repeat.
  std::string kept;
  std::unordered_set<std::string_view> ids;
  for (std::string_view rest = data; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view id = TypeRecordId(rest.substr(0, end));
    if (!id.empty()) ids.insert(id);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (!ids.empty()) {
    std::unordered_set<std::string_view> held;
    if (old_size > 0) {
      quorlin::Fd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (!reader.valid()) return quorlin::PathError("read", path, errno);
      auto [found, error] = IdsHeld(reader.get(), old_size, ids);
      if (!error.ok()) return quorlin::PathError("read", path, errno != 0 ? errno : EIO);
      held = std::move(found);
    }
    kept.reserve(data.size());
    for (std::string_view rest = data; !rest.empty();) {
      const size_t end = rest.find('\n');
      const std::string_view line =
          rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
      const std::string_view id = TypeRecordId(line.substr(0, end));
      if (id.empty() || held.insert(id).second) kept.append(line);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    data = kept;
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
