#include "cache/build_id.h"

#include <elf.h>
#include <endian.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace analyzer {
namespace {

// Bounds on what a program's headers can hold, so that a damaged file reads little.
constexpr size_t kMaxProgramHeaders = 256;
constexpr size_t kMaxNoteSegment = 64 * 1024;

bool ReadAt(int fd, void* into, size_t size, uint64_t offset) {
  auto* at = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = ::pread(fd, at, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

std::string Hex(std::string_view bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xf]);
  }
  return hex;
}

// The build id among the notes of one segment, aligned as the segment says.
std::string BuildIdIn(std::string_view notes, uint64_t align) {
  const uint64_t step = align == 8 ? 8 : 4;
  const auto padded = [step](uint64_t n) { return (n + step - 1) / step * step; };
  size_t at = 0;
  while (notes.size() - at >= 12) {
    uint32_t words[3];
    std::memcpy(words, notes.data() + at, sizeof(words));
    const uint64_t name_size = words[0];
    const uint64_t desc_size = words[1];
    const uint64_t name_room = padded(name_size);
    const uint64_t desc_room = padded(desc_size);
    const uint64_t rest = notes.size() - at - 12;
    if (name_room > rest || desc_room > rest - name_room) return {};
    const std::string_view name = notes.substr(at + 12, name_size);
    if (words[2] == NT_GNU_BUILD_ID && name == std::string_view("GNU", 4) && desc_size > 0) {
      return Hex(notes.substr(at + 12 + name_room, desc_size));
    }
    at += 12 + name_room + desc_room;
  }
  return {};
}

template <typename Ehdr, typename Phdr>
std::string BuildIdOf(int fd, const Ehdr& header) {
  if (header.e_phentsize != sizeof(Phdr) || header.e_phnum == 0 ||
      header.e_phnum > kMaxProgramHeaders) {
    return {};
  }
  std::vector<Phdr> segments(header.e_phnum);
  if (!ReadAt(fd, segments.data(), segments.size() * sizeof(Phdr), header.e_phoff)) return {};
  for (const Phdr& segment : segments) {
    if (segment.p_type != PT_NOTE || segment.p_filesz > kMaxNoteSegment) continue;
    std::string notes(segment.p_filesz, '\0');
    if (!ReadAt(fd, notes.data(), notes.size(), segment.p_offset)) continue;
    std::string id = BuildIdIn(notes, segment.p_align);
    if (!id.empty()) return id;
  }
  return {};
}

}  // namespace

std::string ReadBuildId(int fd) {
  Elf64_Ehdr header;  // the larger of the two: an ELF32 header is its first bytes
  std::memset(&header, 0, sizeof(header));
  if (!ReadAt(fd, &header, EI_NIDENT, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return {};
  }
  const unsigned char native = __BYTE_ORDER == __LITTLE_ENDIAN ? ELFDATA2LSB : ELFDATA2MSB;
  if (header.e_ident[EI_DATA] != native) return {};
  if (header.e_ident[EI_CLASS] == ELFCLASS64) {
    if (!ReadAt(fd, &header, sizeof(Elf64_Ehdr), 0)) return {};
    return BuildIdOf<Elf64_Ehdr, Elf64_Phdr>(fd, header);
  }
  if (header.e_ident[EI_CLASS] == ELFCLASS32) {
    Elf32_Ehdr header32;
    if (!ReadAt(fd, &header32, sizeof(Elf32_Ehdr), 0)) return {};
    return BuildIdOf<Elf32_Ehdr, Elf32_Phdr>(fd, header32);
  }
  return {};
}

}  // namespace analyzer
