#include "parse/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace analyzer {
namespace {

constexpr std::uintptr_t kPage = 4096;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

constexpr std::uintptr_t AlignDown(std::uintptr_t value, std::uintptr_t to) {
  return value & ~(to - 1);
}
constexpr std::uintptr_t AlignUp(std::uintptr_t value, std::uintptr_t to) {
  return AlignDown(value + to - 1, to);
}

[[maybe_unused]] void Advise(std::uintptr_t from, std::uintptr_t to, int advice) {
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, advice);
}

}  // namespace

void PrepareHeap([[maybe_unused]] std::size_t reserve, [[maybe_unused]] std::size_t populate) {
#if !defined(__SANITIZE_ADDRESS__)
  // glibc's largest threshold: blocks below it come from the heap, not from mmap(2) one by one.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, static_cast<int>(reserve));
  // A block larger than all free memory together fits no free chunk, so malloc extends the heap
  // now, by the block and the reserve; freed, it returns to the top, untouched but for its
  // header. volatile: a block that is freed unused is otherwise never allocated at all.
  void* volatile block = std::malloc(mallinfo2().fordblks + 4096);
  std::free(block);
  const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  // The heap is one range that ends at the break (the C library may have allocated before us).
  const std::uintptr_t first = AlignDown(end - mallinfo2().arena, kPage);
  const std::uintptr_t populated = std::min(end, AlignUp(first + populate, kPage));
  Advise(first, populated, MADV_POPULATE_WRITE);
  Advise(AlignUp(populated, kHugePage), AlignDown(end, kHugePage), MADV_HUGEPAGE);
#endif
}

}  // namespace analyzer
