#include "parse/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25  // Linux 6.1; the C library's headers may predate it
#endif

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

void PrepareHeap([[maybe_unused]] std::size_t reserve, [[maybe_unused]] std::size_t populate,
                 [[maybe_unused]] HeapStart start) {
#if !defined(__SANITIZE_ADDRESS__)
  // glibc's largest threshold: blocks below it come from the heap, not from mmap(2) one by one.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, static_cast<int>(reserve));
  // The break moves up to a 2 MiB boundary, and malloc, finding it moved, goes on from there.
  std::uintptr_t huge_from = 0;
  if (start == HeapStart::kHugePageBoundary) {
    const auto brk = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const std::uintptr_t gap = AlignUp(brk, kHugePage) - brk;
    if (::sbrk(static_cast<intptr_t>(gap)) != reinterpret_cast<void*>(-1)) huge_from = brk + gap;
  }
  // A block larger than all free memory together fits no free chunk, so malloc extends the heap
  // now, by the block and the reserve; freed, it returns to the top, untouched but for its
  // header. volatile: a block that is freed unused is otherwise never allocated at all.
  void* volatile block = std::malloc(mallinfo2().fordblks + 4096);
  std::free(block);
  const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  if (huge_from != 0 && end > huge_from) {
    Advise(huge_from, AlignDown(end, kHugePage), MADV_HUGEPAGE);
    // The top chunk's header is written already, so the first 2 MiB have a small page and
    // would stay small: collapsed, they become one huge page, mapped now.
    const std::uintptr_t mapped = std::min(end, AlignUp(huge_from + populate, kHugePage));
    if (::madvise(reinterpret_cast<void*>(huge_from), mapped - huge_from, MADV_COLLAPSE) != 0) {
      Advise(huge_from, mapped, MADV_POPULATE_WRITE);
    }
    return;
  }
  // The heap is one range that ends at the break (the C library may have allocated before us).
  const std::uintptr_t first = AlignDown(end - mallinfo2().arena, kPage);
  const std::uintptr_t populated = std::min(end, AlignUp(first + populate, kPage));
  Advise(first, populated, MADV_POPULATE_WRITE);
  Advise(AlignUp(populated, kHugePage), AlignDown(end, kHugePage), MADV_HUGEPAGE);
#endif
}

}  // namespace analyzer
