// The two programs as linked for 2 MiB pages (analyzer/CMakeLists.txt): where the build lays
// them out so, each loadable segment lies at the same offset within 2 MiB in the file as in
// memory, and the front's first segment (its code and constants) starts at a 2 MiB boundary of
// both and spans at least 2 MiB, so that the kernel can map its first 2 MiB whole.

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
  GTEST_SKIP() << "this build links the programs without their layout (no lld, or sanitizers)";
#endif
  for (const std::string path : {ANALYZE_TOOL_FRONT, ANALYZE_TOOL_PARSER}) {
    const std::vector<Elf64_Phdr> segments = LoadSegments(path);
    ASSERT_FALSE(segments.empty()) << path;
    for (const Elf64_Phdr& segment : segments) {
      EXPECT_EQ(segment.p_align, kHugePage) << path;
      EXPECT_EQ(segment.p_vaddr % kHugePage, segment.p_offset % kHugePage) << path;
    }
  }
}

TEST(LayoutTest, FrontsCodeAndConstantsFillA2MiBPage) {
#if !ANALYZER_LAID_OUT_FOR_2MIB
  GTEST_SKIP() << "this build links the programs without their layout (no lld, or sanitizers)";
#endif
  const std::vector<Elf64_Phdr> segments = LoadSegments(ANALYZE_TOOL_FRONT);
  ASSERT_FALSE(segments.empty());
  const Elf64_Phdr& first = segments.front();
  EXPECT_EQ(first.p_offset, 0u);
  EXPECT_EQ(first.p_vaddr % kHugePage, 0u);
  EXPECT_EQ(first.p_flags, static_cast<Elf64_Word>(PF_R | PF_X));
  EXPECT_GE(first.p_filesz, kHugePage);
}

}  // namespace
}  // namespace analyzer
