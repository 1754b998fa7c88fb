// The parser as linked for 2 MiB pages (src/parse/CMakeLists.txt): where the build lays it out
// so, each loadable segment lies at the same offset within 2 MiB in the file as in memory, so
// that the kernel can map its code and read-only data 2 MiB at a time.

#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace analyzer {
namespace {

constexpr std::uint64_t kHugePage = std::uint64_t{2} << 20;

std::vector<Elf64_Phdr> LoadSegments(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  Elf64_Ehdr header{};
  file.read(reinterpret_cast<char*>(&header), sizeof(header));
  EXPECT_TRUE(file) << path;
  std::vector<Elf64_Phdr> segments;
  for (int i = 0; file && i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    file.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
    file.read(reinterpret_cast<char*>(&segment), sizeof(segment));
    if (file && segment.p_type == PT_LOAD) segments.push_back(segment);
  }
  return segments;
}

TEST(LayoutTest, SegmentsLieAtTheSameOffsetWithin2MiBInFileAndMemory) {
#if !ANALYZER_LAID_OUT_FOR_2MIB
  GTEST_SKIP() << "this build links the parser without its layout (no lld, or sanitizers)";
#endif
  const std::vector<Elf64_Phdr> segments = LoadSegments(ANALYZE_TOOL_PARSER);
  ASSERT_FALSE(segments.empty());
  for (const Elf64_Phdr& segment : segments) {
    EXPECT_EQ(segment.p_align, kHugePage);
    EXPECT_EQ(segment.p_vaddr % kHugePage, segment.p_offset % kHugePage);
  }
}

}  // namespace
}  // namespace analyzer
