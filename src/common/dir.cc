#include "common/dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

#include "common/file.h"

namespace quorlin {
namespace {

// 0: vanished, 1: directory, 2: anything else; -1 with errno set: the type cannot be read.
int EntryKind(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
  return S_ISDIR(st.st_mode) ? 1 : 2;
}

}  // namespace

Result<DirListing> ListDir(std::string_view path) {
  std::string child(path);
  Fd dir(::open(child.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return {{}, PathError("open", path, errno)};

  DirListing listing;
  bool unknown_types = false;
  alignas(dirent64) char buffer[32768];
  for (;;) {
    ssize_t n = ::getdents64(dir.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {{}, PathError("readdirent", path, errno)};
    }
    if (n == 0) break;
    for (ssize_t pos = 0; pos < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + pos);
      pos += entry->d_reclen;
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      unknown_types |= entry->d_type == DT_UNKNOWN;
      listing.entries_.push_back({static_cast<uint32_t>(listing.names_.size()),
                                  static_cast<uint16_t>(name.size()), entry->d_type == DT_DIR,
                                  entry->d_type == DT_UNKNOWN});
      listing.names_.append(name);
    }
  }
  dir.Reset();
  if (listing.entries_.empty()) return {std::move(listing), {}};

  // The listing gives most types without a look at the entry. Reading them from the entries
  // instead (lstat of "<path>/<name>") could still fail: in a directory that can be read but not
  // searched, or where the path grows too long for the system. One lstat of the entry with the
  // longest name tells whether every such look would work; only if it fails, or the file system
  // gave no type, are the entries looked at one by one.
  child.push_back('/');
  const size_t stem = child.size();
  const auto longest =
      std::max_element(listing.entries_.begin(), listing.entries_.end(),
                       [](const auto& a, const auto& b) { return a.length < b.length; });
  child.append(listing.name_of(*longest));
  const bool probe_ok = EntryKind(child) > 0;
  if (!probe_ok || unknown_types) {
    size_t kept = 0;
    for (DirListing::Entry e : listing.entries_) {
      if (e.type_unknown || !probe_ok) {
        child.resize(stem);
        child.append(listing.name_of(e));
        int kind = EntryKind(child);
        if (kind < 0) return {{}, PathError("lstat", child, errno)};
        if (kind == 0) continue;  // vanished since the names were read
        e.is_dir = kind == 1;
        e.type_unknown = false;
      }
      listing.entries_[kept++] = e;
    }
    listing.entries_.resize(kept);
  }

  std::sort(listing.entries_.begin(), listing.entries_.end(),
            [&](const DirListing::Entry& a, const DirListing::Entry& b) {
              return listing.name_of(a) < listing.name_of(b);
            });
  return {std::move(listing), {}};
}

}  // namespace quorlin
