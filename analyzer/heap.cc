#include "heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace analyzer {

void UseHugePagesForTheHeap(std::size_t reserve) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  // glibc's largest threshold: blocks below it come from the heap, not from mmap(2) one by one.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, static_cast<int>(reserve));
  // A block larger than all free memory together fits no free chunk, so malloc extends the heap
  // now, by the block and the reserve; freed, it returns to the top, untouched but for its
  // header.
  const auto before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  // volatile: a block that is freed unused is otherwise never allocated at all.
  void* volatile block = std::malloc(mallinfo2().fordblks + 4096);
  std::free(block);
  const auto after = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  const std::uintptr_t start = (before + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = after & ~(kHugePage - 1);
  // A page-fault in this VM costs some 11 us; one on a huge page stands for 512 of them. Where
  // huge pages are off, madvise fails and nothing changes.
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace analyzer
