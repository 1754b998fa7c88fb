#pragma once
// How the analyzer's processes take their memory.

#include <cstddef>

namespace analyzer {

/// Sets up the heap of a short-lived process; meant to run before anything else allocates (see
/// ANALYZER_PREPARE_HEAP). From then on blocks of any size come from the one heap, which grows
/// `reserve` bytes ahead and is never trimmed. Its first `populate` bytes are mapped now, in one
/// system call, rather than by a page fault per 4 KiB page as they are first touched: in a
/// virtual machine a fault costs as much as several system calls. The rest of the reserve is
/// advised for transparent huge pages, so that a process that touches tens of MiB takes a fault
/// per 2 MiB. Where huge pages are off, or the kernel cannot populate, those steps change
/// nothing. Does nothing under AddressSanitizer, whose allocator replaces malloc.
void PrepareHeap(std::size_t reserve, std::size_t populate);

}  // namespace analyzer

/// Runs PrepareHeap(reserve, populate) before the program's static constructors, which
/// allocate too. For the file that holds main(): an entry of .preinit_array in a library's
/// member would not be linked in.
#define ANALYZER_PREPARE_HEAP(reserve, populate)                                               \
  namespace {                                                                                  \
  void PrepareHeapFirst(int, char**, char**) { analyzer::PrepareHeap((reserve), (populate)); } \
  [[gnu::section(".preinit_array"),                                                            \
    gnu::used]] void (*const kPrepareHeapFirst)(int, char**, char**) = PrepareHeapFirst;       \
  }
