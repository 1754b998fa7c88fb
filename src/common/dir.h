// Directory listings: the entries of one directory, without "." and "..", sorted by unsigned
// byte-wise comparison of their names, each with whether it is a directory (a symbolic link to a
// directory is not).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quorlin {

class DirListing {
 public:
  size_t size() const { return entries_.size(); }
  std::string_view name(size_t i) const {
    return {names_.data() + entries_[i].offset, entries_[i].length};
  }
  bool is_dir(size_t i) const { return entries_[i].is_dir; }

 private:
  friend Result<DirListing> ListDir(std::string_view path);

  struct Entry {
    uint32_t offset;  // into names_
    uint16_t length;
    bool is_dir;
    bool type_unknown;  // the file system gave no type: is_dir is to be read from the entry
  };
  std::string_view name_of(const Entry& e) const { return {names_.data() + e.offset, e.length}; }

  std::string names_;  // every name back to back: one allocation for the whole directory
  std::vector<Entry> entries_;
};

/// Reads the directory at `path` completely and closes it before returning. Fails when the
/// directory cannot be opened or read, or when the type of an entry cannot be read for any reason
/// but the entry's having vanished (such an entry is left out).
Result<DirListing> ListDir(std::string_view path);

}  // namespace quorlin
