#include "heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace analyzer {

void PrepareHeap([[maybe_unused]] std::size_t reserve, [[maybe_unused]] std::size_t populate) {
#if !defined(__SANITIZE_ADDRESS__)
  constexpr std::uintptr_t kPage = 4096;
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  // glibc's largest threshold: blocks below it come from the heap, not from mmap(2) one by one.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, static_cast<int>(reserve));
  // A block larger than all free memory together fits no free chunk, so malloc extends the heap
  // now, by the block and the reserve; freed, it returns to the top, untouched but for its
  // header. volatile: a block that is freed unused is otherwise never allocated at all.
  void* volatile block = std::malloc(mallinfo2().fordblks + 4096);
  std::free(block);
  // The heap is one range that ends at the break (the C library may have allocated before us).
  const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  const std::uintptr_t start = (end - mallinfo2().arena) & ~(kPage - 1);
  const std::uintptr_t populated = std::min(end, (start + populate + kPage - 1) & ~(kPage - 1));
  if (populated > start) {
    ::madvise(reinterpret_cast<void*>(start), populated - start, MADV_POPULATE_WRITE);
  }
  const std::uintptr_t huge_start = (populated + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t huge_end = end & ~(kHugePage - 1);
  if (huge_end > huge_start) {
    ::madvise(reinterpret_cast<void*>(huge_start), huge_end - huge_start, MADV_HUGEPAGE);
  }
#endif
}

}  // namespace analyzer
