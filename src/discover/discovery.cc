#include "discover/discovery.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "common/dir.h"
#include "common/file.h"
#include "common/open.h"
#include "common/text.h"

namespace quorlin {
namespace {

constexpr char PthSep = '/';
constexpr std::string_view kExportMarker = "EXPORT_SYMBOL";

bool IsSelected(std::string_view name, bool b_kernel) {
  if (b_kernel) return name.ends_with(".c") || name.ends_with(".cc") || name.ends_with(".cpp");
  return name.ends_with(".h");
}

// Appends the selected files below `dirPth` to `files`. `dirPth` is a scratch buffer that each
// level extends by "/<name>" and restores, so the walk builds no path it does not keep.
Error Walk(std::string& dirPth, bool b_kernel, std::vector<std::string>& files) {
  auto [listing, err] = ListDir(dirPth);
  if (!err.ok()) return err;
  const size_t stem = dirPth.size();
  for (size_t i = 0; i < listing.size(); ++i) {
    if (listing.is_dir(i) || !IsSelected(listing.name(i), b_kernel)) continue;
    std::string& file = files.emplace_back();
    file.reserve(stem + 1 + listing.name(i).size());
    file.append(dirPth).push_back(PthSep);
    file.append(listing.name(i));
  }
  for (size_t i = 0; i < listing.size(); ++i) {
    if (!listing.is_dir(i) || listing.name(i).starts_with('.')) continue;
    dirPth.push_back(PthSep);
    dirPth.append(listing.name(i));
    (void)Walk(dirPth, b_kernel, files);  // a subdirectory that cannot be listed adds nothing
    dirPth.resize(stem);
  }
  return {};
}

// The scan's read buffer. It grows only for a line longer than itself.
class ScanBuffer {
 public:
  static constexpr size_t kSize = 64 * 1024;

  char* data() { return data_.get(); }
  size_t capacity() const { return capacity_; }
  void Grow(size_t used) {
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity_ * 2);
    memcpy(bigger.get(), data_.get(), used);
    data_ = std::move(bigger);
    capacity_ *= 2;
  }

 private:
  std::unique_ptr<char[]> data_ = std::make_unique_for_overwrite<char[]>(kSize);
  size_t capacity_ = kSize;
};

// Scans an open file for export lines. Only lines that contain the marker can be export lines, so
// the buffer is searched for the marker and only the lines around its hits are examined.
class ExportScan {
 public:
  ExportScan(int fd, std::string_view path) : fd_(fd), path_(path) {}

  Error Run(std::vector<std::string>& names) {
    for (;;) {
      if (len_ == buffer_.capacity() && !MakeRoom()) buffer_.Grow(len_);
      const size_t wanted = buffer_.capacity() - len_;
      ssize_t n = ::read(fd_, buffer_.data() + len_, wanted);
      if (n < 0) {
        if (errno == EINTR) continue;
        return PathError("read", path_, errno);
      }
      // Only a read that returns 0 is the end. A shorter read than asked for is not, even past
      // the size that fstat gave: procfs files report 0, and a file may still be appended to.
      const bool at_end = n == 0;
      len_ += static_cast<size_t>(n);
      const size_t done = ScanLines(at_end, names);
      if (at_end) return {};
      memmove(buffer_.data(), buffer_.data() + done, len_ - done);
      len_ -= done;
    }
  }

 private:
  // Examines every complete line in the buffer that holds the marker (and, at the end of input,
  // the last line). Returns the offset of the first byte that is still needed.
  size_t ScanLines(bool at_end, std::vector<std::string>& names) {
    char* const base = buffer_.data();
    size_t pos = 0;
    if (skipping_) {
      auto* nl = static_cast<char*>(memchr(base, '\n', len_));
      if (nl == nullptr) return len_;
      pos = static_cast<size_t>(nl - base) + 1;
      skipping_ = false;
    }
    while (pos < len_) {
      auto* hit = static_cast<char*>(
          memmem(base + pos, len_ - pos, kExportMarker.data(), kExportMarker.size()));
      if (hit == nullptr) {
        // Complete lines without the marker are done with; the incomplete last one may yet get it.
        auto* nl = static_cast<char*>(memrchr(base + pos, '\n', len_ - pos));
        return nl == nullptr ? pos : static_cast<size_t>(nl - base) + 1;
      }
      auto* start =
          static_cast<char*>(memrchr(base + pos, '\n', static_cast<size_t>(hit - base) - pos));
      const size_t line_start = start == nullptr ? pos : static_cast<size_t>(start - base) + 1;
      auto* nl = static_cast<char*>(memchr(hit, '\n', len_ - static_cast<size_t>(hit - base)));
      if (nl == nullptr && !at_end) return line_start;
      const size_t line_end = nl == nullptr ? len_ : static_cast<size_t>(nl - base) + 1;
      std::string_view line(base + line_start, line_end - line_start);
      if (IsExportLine(line)) {
        std::string name = GetExportSymbol(line);
        if (!name.empty()) names.push_back(std::move(name));
      }
      pos = line_end;
    }
    return pos;
  }

  // The buffer holds one incomplete line, from its first byte. Frees room without growing where
  // the line allows it: its leading white space never matters, and a line whose first other
  // character already rules out the marker can be skipped to its end. False if it must grow.
  bool MakeRoom() {
    std::string_view line(buffer_.data(), len_);
    std::string_view rest = TrimLeftSpace(line);
    const size_t prefix = std::min(rest.size(), kExportMarker.size());
    // A white-space character is at most 3 bytes, so from 3 bytes on the first one is complete.
    if (rest.size() >= 3 && rest.substr(0, prefix) != kExportMarker.substr(0, prefix)) {
      skipping_ = true;
      len_ = 0;
      return true;
    }
    if (rest.size() == line.size()) return false;
    memmove(buffer_.data(), rest.data(), rest.size());
    len_ = rest.size();
    return true;
  }

  const int fd_;
  const std::string_view path_;
  ScanBuffer buffer_;
  size_t len_ = 0;         // bytes in the buffer
  bool skipping_ = false;  // the line at the buffer's start is known not to be an export line
};

}  // namespace

Result<std::vector<std::string>> GetAllFiles(std::string_view dirPth, bool b_kernel) {
  std::vector<std::string> files;
  std::string scratch(dirPth);
  Error err = Walk(scratch, b_kernel, files);
  return {std::move(files), std::move(err)};
}

Result<std::vector<std::string>> ReadLine(std::string_view filePth) {
  // A named pipe does not hold the open, and is turned away just below; a lease held by another
  // process is waited for.
  auto [file, open_err] = OpenForReading(filePth);
  if (!open_err.ok()) return {{}, std::move(open_err)};
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return {{}, PathError("stat", filePth, errno)};
  if (!S_ISREG(st.st_mode)) return {{}, {std::string(filePth) + " is not a regular file"}};

  std::vector<std::string> export_symbols;
  Error err = ExportScan(file.get(), filePth).Run(export_symbols);
  return {std::move(export_symbols), std::move(err)};
}

std::string GetExportSymbol(std::string_view line) {
  size_t open = line.find('(');
  if (open == std::string_view::npos) return {};
  std::string_view inner = line.substr(open + 1);
  inner = inner.substr(0, inner.find('('));
  size_t close = inner.find(')');
  if (close == std::string_view::npos) return {};
  return std::string(TrimSpace(inner.substr(0, close)));
}

bool IsExportLine(std::string_view line) {
  // Trailing white space cannot change whether the text begins with the marker.
  return TrimLeftSpace(line).starts_with(kExportMarker);
}

}  // namespace quorlin
