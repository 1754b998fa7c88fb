#include "cache/append.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  // A last line without its newline is a writer's cut line, no record: the repair newline goes
  // after it, and its type is written again.
  return true;
}

// The value of each byte as a lowercase hex digit; 0xff for any other byte.
constexpr auto kHexDigits = [] {
  std::array<uint8_t, 256> digits{};
  digits.fill(0xff);
  for (int c = '0'; c <= '9'; ++c) digits[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) digits[c] = static_cast<uint8_t>(c - 'a' + 10);
  return digits;
}();

// The value of a type record's id: its 16 hex digits as the analyzer writes them, lowercase;
// nullopt for anything else, so that no two spellings share a value (such a line is simply
// written every time: a repeat is only a repeat). One table look-up a digit, no branch.
std::optional<uint64_t> IdValue(std::string_view id) {
  if (id.size() != kIdLength) return std::nullopt;
  uint64_t value = 0;
  uint8_t bad = 0;
  for (const char c : id) {
    const uint8_t digit = kHexDigits[static_cast<unsigned char>(c)];
    bad |= digit;
    value = value << 4 | (digit & 0xf);
  }
  if (bad & 0xf0) return std::nullopt;
  return value;
}

std::optional<uint64_t> TypeRecordValue(std::string_view line) {
  const std::string_view id = TypeRecordId(line);
  if (id.empty()) return std::nullopt;
  return IdValue(id);
}

// A set of ids of at most a run's size, probed with each id an output holds, where a node-based
// set of strings hashed every id of the output again. Nearly every id probed is not in the set:
// a bit of a filter 64 times as many bits as the ids says so for most of them with one load
// that stays in the processor's cache and a branch seldom taken; the others go on to a table of
// open addressing at least eight times the ids, where a probe seldom goes past its first slot.
// The ids are hashes already; the multiply only spreads ids crafted alike.
class IdSet {
 public:
  explicit IdSet(size_t most) {
    size_t capacity = 16;
    shift_ = 60;
    while (capacity < 8 * most) {
      capacity *= 2;
      --shift_;
    }
    slots_.assign(capacity, 0);
    filter_.assign(capacity / 8, 0);
  }

  // True when `id` was not in the set (and now is).
  bool Insert(uint64_t id) {
    if (id == 0) return !std::exchange(has_zero_, true);
    const size_t bit = Bit(id);
    filter_[bit >> 6] |= uint64_t{1} << (bit & 63);
    for (size_t at = Slot(id);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at] == id) return false;
      if (slots_[at] == 0) {
        slots_[at] = id;
        return true;
      }
    }
  }

  bool Contains(uint64_t id) const {
    if (id == 0) return has_zero_;
    const size_t bit = Bit(id);
    if ((filter_[bit >> 6] >> (bit & 63) & 1) == 0) return false;
    for (size_t at = Slot(id);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at] == id) return true;
      if (slots_[at] == 0) return false;
    }
  }

 private:
  size_t Slot(uint64_t id) const {
    return static_cast<size_t>((id * 0x9e3779b97f4a7c15u) >> shift_);
  }

  size_t Bit(uint64_t id) const {
    return static_cast<size_t>((id * 0x9e3779b97f4a7c15u) >> (shift_ - 3));
  }

  std::vector<uint64_t> slots_;   // 0: empty; the id 0 is has_zero_
  std::vector<uint64_t> filter_;  // a bit for each value of the top bits of Slot's product
  int shift_ = 0;
  bool has_zero_ = false;
};

// Adds to `held` the ids among `wanted` that the type records of the file open at `fd` hold;
// every id it holds to `all` when that is given.
bool ReadIdsHeld(int fd, off_t size, const IdSet& wanted, IdSet& held, std::vector<uint64_t>* all) {
  return ForEachLine(fd, size, [&](std::string_view line) {
    const std::optional<uint64_t> id = TypeRecordValue(line);
    if (!id) return;
    if (all != nullptr) all->push_back(*id);
    if (wanted.Contains(*id)) held.Insert(*id);
  });
}

// The index of the ids an output's type records hold, kept in the cache so that a run need not
// read the whole output for them: its first line, of a fixed length, names the output's state
// (device, inode, size, modification and change times) the ids are of; then the ids, 8 bytes
// each, little-endian. It is believed only while the output is in exactly that state: any other
// writer, a cut, a file put in its place changes one of them, and the output is read again.
// Binary, not a line of hex digits an id, because every hit reads the index whole and probes
// with each of its ids: values read as they lie need no parse and half the bytes. The version in
// the header changes with the format, so an index of another is simply not believed and is made
// anew from the output.
constexpr size_t kIndexHeaderSize = 160;
constexpr off_t kMaxIndexBytes = off_t{256} << 20;

std::string IndexPath(const std::string& dir, const struct stat& output) {
  return dir + "/types/" + std::to_string(output.st_dev) + "-" + std::to_string(output.st_ino);
}

std::string IndexHeader(const struct stat& output) {
  std::string header =
      "quorlin type index 2 " + std::to_string(output.st_dev) + " " +
      std::to_string(output.st_ino) + " " + std::to_string(output.st_size) + " " +
      std::to_string(output.st_mtim.tv_sec) + "." + std::to_string(output.st_mtim.tv_nsec) + " " +
      std::to_string(output.st_ctim.tv_sec) + "." + std::to_string(output.st_ctim.tv_nsec);
  header.resize(kIndexHeaderSize - 1, ' ');
  return header + '\n';
}

// Turns ids of this machine's byte order into the index's, and back.
void SwapToIndexOrder(uint64_t* ids, size_t count) {
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t at = 0; at < count; ++at) ids[at] = __builtin_bswap64(ids[at]);
  }
}

// Reads `size` bytes at `offset` of `fd` into `out`; false when the file ends before them or a
// read fails.
bool ReadAt(int fd, void* out, size_t size, off_t offset) {
  char* at = static_cast<char*>(out);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, at + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The ids of an index, read as they lie: never zeroed first, which would touch each page twice.
struct IndexIds {
  std::unique_ptr<uint64_t[]> ids;
  size_t count = 0;
};

// The ids of the index at `path` when it is of the output in the state `header` names (none
// read with `header_only`: a run that brings no type records only keeps the index following the
// file); nullopt for none, another state, or anything that is not an index file.
std::optional<IndexIds> ReadIndex(const std::string& path, const std::string& header,
                                  bool header_only) {
  quorlin::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size < static_cast<off_t>(kIndexHeaderSize) || st.st_size > kMaxIndexBytes ||
      (st.st_size - static_cast<off_t>(kIndexHeaderSize)) % sizeof(uint64_t) != 0) {
    return std::nullopt;
  }
  char found[kIndexHeaderSize];
  if (!ReadAt(fd.get(), found, kIndexHeaderSize, 0) ||
      header.compare(0, kIndexHeaderSize, found, kIndexHeaderSize) != 0) {
    return std::nullopt;
  }
  IndexIds index;
  if (header_only) return index;
  index.count = (static_cast<size_t>(st.st_size) - kIndexHeaderSize) / sizeof(uint64_t);
  index.ids = std::make_unique_for_overwrite<uint64_t[]>(index.count);
  if (!ReadAt(fd.get(), index.ids.get(), index.count * sizeof(uint64_t), kIndexHeaderSize)) {
    return std::nullopt;
  }
  SwapToIndexOrder(index.ids.get(), index.count);
  return index;
}

// Makes the index at `path` say that the output, now in the state `header` names, holds `ids`
// besides what `kept` says it held: `kept` true, the index is as ReadIndex found it and gains
// `ids`; false, it is made anew of them. Its header is written last: an index left half written
// names a state the output is not in, and is not believed. Best effort: an index that cannot be
// written costs the next run a read of the output.
void UpdateIndex(const std::string& path, const std::string& header, bool kept,
                 std::vector<uint64_t> ids) {
  SwapToIndexOrder(ids.data(), ids.size());
  const size_t bytes = ids.size() * sizeof(uint64_t);
  if (kept) {
    quorlin::Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::pwrite(fd.get(), ids.data(), bytes, st.st_size) == static_cast<ssize_t>(bytes) &&
        ::pwrite(fd.get(), header.data(), header.size(), 0) ==
            static_cast<ssize_t>(header.size())) {
      return;
    }
  }
  const std::string dir = path.substr(0, path.rfind('/'));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  quorlin::Fd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return;
  std::string text = header;
  text.append(reinterpret_cast<const char*>(ids.data()), bytes);
  if (!quorlin::WriteAll(fd.get(), text, temporary).ok() || fd.Close() != 0 ||
      ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
  }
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

Error AppendLocked(const std::string& path, std::string_view data, const std::string& index_dir) {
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
  // lock, or from the index of what it held when it was last written by a run that keeps one,
  // where the file is still as that run left it: whatever else wrote it (another tool run, a run
  // cut short, a file put in its place), what it holds is what counts, and a record whose type
  // the file lacks would be a fault where a repeat is only a repeat. Each line's id is read
  // once, here; the lines are then written or left out by it.
  struct Line {
    std::string_view text;  // its newline included, where it has one
    std::optional<uint64_t> id;
  };
  std::vector<Line> lines;
  size_t type_records = 0;
  for (std::string_view rest = data; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view text =
        rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    lines.push_back({text, TypeRecordValue(text.substr(0, end))});
    type_records += lines.back().id.has_value();
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  const std::string index = index_dir.empty() ? std::string() : IndexPath(index_dir, st);
  std::optional<IndexIds> indexed;
  std::vector<uint64_t> all;  // every id the file holds, when it was read for them
  std::vector<uint64_t> added;
  std::string kept;
  if (!index.empty()) indexed = ReadIndex(index, IndexHeader(st), type_records == 0);
  if (type_records > 0) {
    IdSet wanted(type_records);
    for (const Line& line : lines) {
      if (line.id) wanted.Insert(*line.id);
    }
    IdSet held(type_records);
    if (indexed) {
      for (size_t at = 0; at < indexed->count; ++at) {
        if (wanted.Contains(indexed->ids[at])) held.Insert(indexed->ids[at]);
      }
    } else if (old_size > 0) {
      quorlin::Fd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (!reader.valid()) return quorlin::PathError("read", path, errno);
      if (!ReadIdsHeld(reader.get(), old_size, wanted, held, index.empty() ? nullptr : &all)) {
        return quorlin::PathError("read", path, errno != 0 ? errno : EIO);
      }
    }
    kept.reserve(data.size());
    for (const Line& line : lines) {
      if (line.id && !held.Insert(*line.id)) continue;
      kept.append(line.text);
      // A type record the file now holds: a last line without its newline is none yet.
      if (line.id && line.text.ends_with('\n')) added.push_back(*line.id);
    }
    data = kept;
  }

  // WriteAll goes on after a short write (a signal, a disk filling up); O_APPEND puts the rest
  // right after what went out, and the lock keeps other writers away meanwhile.
  if (Error error = quorlin::WriteAll(fd.get(), data, path); !error.ok()) return undo(error);
  // The index follows the file while the lock is held: no other run that keeps it writes
  // between. A file read for its ids, or new to the index, gets an index of its own; one that
  // brought no type records keeps the index it matched, now of the file as it is.
  if (!index.empty() && (indexed || type_records > 0)) {
    struct stat now;
    if (::fstat(fd.get(), &now) == 0) {
      if (!indexed) all.insert(all.end(), added.begin(), added.end());
      UpdateIndex(index, IndexHeader(now), indexed.has_value(), std::move(indexed ? added : all));
    }
  }
  // Closed here, not by the destructor: on some file systems (NFS) a failed write shows up only
  // at close, and the caller must hear of it. That failure is not undone: the lock goes with
  // the descriptor, and a cut made after it could take another run's records.
  if (const int err = fd.Close(); err != 0) return quorlin::PathError("write", path, err);
  return {};
}

}  // namespace analyzer
