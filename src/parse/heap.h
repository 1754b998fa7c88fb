#pragma once
// How the analyzer's processes take their memory. In a virtual machine a page that a process
// touches for the first time costs as much as several system calls, so a short-lived process
// is cheaper for every page it maps in one go.

#include <cstddef>

namespace analyzer {

/// Where a prepared heap goes on from, and how its first bytes are mapped.
enum class HeapStart {
  kWhereItIs,  // as 4 KiB pages, where the heap starts
  // From the next 2 MiB boundary, as huge pages: the heap's first part, below that boundary,
  // can never be a huge page. What the C library took before stays there.
  kHugePageBoundary,
};

/// Sets up the heap of a short-lived process; meant to run before anything else allocates (see
/// ANALYZER_PREINIT). From then on blocks of any size come from the one heap, which grows
/// `reserve` bytes ahead and is never trimmed, and whose reserve is advised for transparent huge
/// pages: a process that touches tens of MiB takes a fault per 2 MiB. Its first `populate` bytes
/// are mapped now, in one system call, rather than by a fault per 4 KiB page as they are first
/// touched, as `start` says. Where huge pages are off, they are 4 KiB pages; where the kernel
/// cannot populate, those steps change nothing. Does nothing under AddressSanitizer, whose
/// allocator replaces malloc.
void PrepareHeap(std::size_t reserve, std::size_t populate,
                 HeapStart start = HeapStart::kWhereItIs);

}  // namespace analyzer

/// Runs `function` (void()) before the program's static constructors, which allocate. For the
/// file that holds main(): an entry of .preinit_array in a library's member would not be linked
/// in.
#define ANALYZER_PREINIT(function)                                               \
  namespace {                                                                    \
  void PreinitEntry(int, char**, char**) { function(); }                         \
  [[gnu::section(".preinit_array"),                                              \
    gnu::used]] void (*const kPreinitEntry)(int, char**, char**) = PreinitEntry; \
  }
