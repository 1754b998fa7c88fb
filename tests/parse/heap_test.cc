#include "parse/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace analyzer {
namespace {

struct Mapping {
  std::string name;   // "[heap]", a file's path, or empty for anonymous memory
  std::string flags;  // VmFlags, each followed by a space
};

// The mapping of /proc/self/smaps that contains `address`.
Mapping MappingOf(std::uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  Mapping mapping;
  while (std::getline(smaps, line)) {
    std::uintptr_t low = 0, high = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> low >> dash >> high && dash == '-') {
      inside = low <= address && address < high;
      if (!inside) continue;
      std::string permissions, offset, device, inode;
      fields >> permissions >> offset >> device >> inode;
      std::getline(fields >> std::ws, mapping.name);
    } else if (inside && line.starts_with("VmFlags:")) {
      mapping.flags = line.substr(8) + " ";
      return mapping;
    }
  }
  return {};
}

std::string HugePageMode() {
  std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(file, modes);
  return modes;
}

TEST(HeapTest, MapsTheFirstBytesOfTheHeapAtOnce) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator replaces malloc and never grows the heap";
#endif
  // What this process's heap holds now, and 1 MiB of the reserve beyond it that nothing has
  // touched yet.
  constexpr std::size_t kFresh = std::size_t{1} << 20;
  const std::size_t used = mallinfo2().arena;
  PrepareHeap(std::size_t{16} << 20, used + kFresh);
  const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  const std::uintptr_t start = (end - mallinfo2().arena) & ~std::uintptr_t{4095};
  const std::uintptr_t fresh = (start + used + 4095) & ~std::uintptr_t{4095};
  ASSERT_LE(fresh + kFresh, end);
  std::vector<unsigned char> resident(kFresh / 4096);
  ASSERT_EQ(::mincore(reinterpret_cast<void*>(fresh), kFresh, resident.data()), 0);
  for (std::size_t page = 0; page < resident.size(); ++page) {
    EXPECT_TRUE(resident[page] & 1) << "page " << page << " of the populated reserve";
  }
}

TEST(HeapTest, ReservesTheHeapAheadAndAdvisesHugePages) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator replaces malloc and never grows the heap";
#endif
  constexpr std::size_t kReserve = std::size_t{16} << 20;
  const auto before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  PrepareHeap(kReserve, 0);
  const auto after = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  EXPECT_GE(after - before, kReserve);

  // A block far above glibc's default mmap threshold (128 KiB) now comes from the heap.
  void* block = std::malloc(std::size_t{4} << 20);
  EXPECT_EQ(MappingOf(reinterpret_cast<std::uintptr_t>(block)).name, "[heap]");
  std::free(block);

  const std::string modes = HugePageMode();
  if (modes.empty() || modes.find("[never]") != std::string::npos) {
    GTEST_SKIP() << "transparent huge pages are off here: " << modes;
  }
  // The first whole 2 MiB of the reserve lies in a mapping advised for huge pages.
  const std::uintptr_t huge = std::uintptr_t{2} << 20;
  const Mapping reserved = MappingOf(((before + huge - 1) & ~(huge - 1)) + huge);
  EXPECT_NE(reserved.flags.find(" hg "), std::string::npos) << reserved.flags;
}

}  // namespace
}  // namespace analyzer
