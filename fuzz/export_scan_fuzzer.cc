// Covers the export scan of a source file (quorlin::ReadLine), with its 64 KiB read buffer that
// grows for long lines and skips lines that cannot hold the marker, and the per-line rules it
// applies (quorlin::IsExportLine, quorlin::GetExportSymbol). The input is decoded into file
// contents: a sequence of pieces, each a token that matters to the scan (line breaks, ASCII and
// multi-byte white space, the marker and parts of it, parentheses) or a few raw bytes, repeated up
// to half a million times (1 MiB at most in all), so that lines far longer than the buffer, and
// white space or the marker straddling a buffer boundary, are within reach. The names that ReadLine
// returns must equal those of a reference that splits the contents at every "\n" (keeping the last
// line) and applies the two rules to each line; the rules themselves are checked against their
// definitions.

#include <fuzzer/FuzzedDataProvider.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "discover/discovery.h"
#include "fuzz_check.h"

namespace {

constexpr std::string_view kMarker = "EXPORT_SYMBOL";
constexpr size_t kMaxContents = 1 << 20;

constexpr std::string_view kTokens[] = {
    "\n",
    " ",
    "\t",
    "\r",
    "\v",
    "\f",
    "\xc2\x85",
    "\xc2\xa0",
    "\xe1\x9a\x80",
    "\xe2\x80\x8a",
    "\xe3\x80\x80",
    "\xe3\x80",
    "\xe3",
    "\x80",
    "EXPORT_SYMBOL",
    "EXPORT_SYMBOL(",
    "EXPORT_SYMBOL_GPL(",
    "EXP",
    "ORT_SYMBOL",
    "(",
    ")",
    "name",
    ");",
    "x",
    "E",
};

std::string Decode(FuzzedDataProvider& provider) {
  std::string contents;
  while (provider.remaining_bytes() > 0 && contents.size() < kMaxContents) {
    const uint8_t op = provider.ConsumeIntegral<uint8_t>();
    std::string piece;
    if (op < 0x80) {
      piece = kTokens[op % std::size(kTokens)];
    } else {
      piece = provider.ConsumeRandomLengthString(16);
      if (piece.empty()) continue;
    }
    size_t count = 1;
    const uint8_t repeat = provider.ConsumeIntegral<uint8_t>();
    if (repeat >= 0xF0) {
      // Around a power of two from 16 to 2^19, give or take 16: room to land on any boundary.
      const int adjust = provider.ConsumeIntegralInRange<int>(-16, 15);
      count = static_cast<size_t>(std::max(1, (16 << (repeat & 0x0F)) + adjust));
    } else if (repeat >= 0xC0) {
      count = repeat - 0xBE;  // 2 .. 49
    }
    // Long lines are what the buffer logic is about; many short ones only cost time.
    if (piece.find('\n') != std::string::npos) count = std::min<size_t>(count, 64);
    count = std::min(count, (kMaxContents - contents.size()) / piece.size() + 1);
    if (piece.size() == 1) {
      contents.append(count, piece[0]);
    } else {
      contents.reserve(contents.size() + count * piece.size());
      for (size_t i = 0; i < count; ++i) contents += piece;
    }
  }
  return contents;
}

// The scan's definition: every line, split at "\n" with the last line kept, that is an export
// line and yields a name.
std::vector<std::string> ReferenceNames(std::string_view contents) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(contents.find('\n', start), contents.size());
    const std::string_view line = contents.substr(start, end - start);
    if (quorlin::IsExportLine(line)) {
      std::string name = quorlin::GetExportSymbol(line);
      if (!name.empty()) names.push_back(std::move(name));
    }
    if (end == contents.size()) break;
    start = end + 1;
  }
  return names;
}

// The two line rules, checked on one line (any bytes, "\n" included).
void CheckLineRules(std::string_view line) {
  FUZZ_CHECK(quorlin::IsExportLine(line) == quorlin::TrimSpace(line).starts_with(kMarker));
  const std::string name = quorlin::GetExportSymbol(line);
  if (name.empty()) return;
  const size_t open = line.find('(');
  FUZZ_CHECK(open != std::string_view::npos);
  const std::string_view after = line.substr(open + 1);
  const size_t close = after.find(')');
  FUZZ_CHECK(close != std::string_view::npos);
  const std::string_view inner = after.substr(0, close);
  FUZZ_CHECK(inner.find('(') == std::string_view::npos);
  FUZZ_CHECK(name == quorlin::TrimSpace(inner));
  FUZZ_CHECK(quorlin::LeadingSpaceLength(name) == 0 && quorlin::TrailingSpaceLength(name) == 0);
}

// The contents live in a memory file: a regular file that ReadLine opens by its /proc path.
const std::string& ScratchPath(int& fd) {
  static int scratch_fd = -1;
  static std::string path;
  if (scratch_fd < 0) {
    scratch_fd = memfd_create("export_scan_fuzzer", MFD_CLOEXEC);
    FUZZ_CHECK(scratch_fd >= 0);
    path = "/proc/self/fd/" + std::to_string(scratch_fd);
  }
  fd = scratch_fd;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string contents = Decode(provider);

  int fd;
  const std::string& path = ScratchPath(fd);
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  FUZZ_CHECK(pwrite(fd, contents.data(), contents.size(), 0) ==
             static_cast<ssize_t>(contents.size()));

  auto [names, err] = quorlin::ReadLine(path);
  FUZZ_CHECK(err.ok());
  FUZZ_CHECK(names == ReferenceNames(contents));

  // The rules on the first few short lines that could matter to them: long or many lines add
  // nothing to these checks but time.
  size_t checked = 0;
  for (size_t start = 0; start < contents.size() && checked < 64;) {
    const size_t end = std::min(contents.find('\n', start), contents.size() - 1);
    const std::string_view line = std::string_view(contents).substr(start, end - start + 1);
    if (line.size() < 4096 && line.find('(') != std::string_view::npos) {
      CheckLineRules(line);
      ++checked;
    }
    start = end + 1;
  }
  return 0;
}
