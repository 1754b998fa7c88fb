#pragma once
// How the analyzer's processes take their memory. In a virtual machine a page that a process
// touches for the first time costs as much as several system calls, so a short-lived process
// is cheaper for every page it maps in one go.

#include <cstddef>

namespace analyzer {

/// Sets up the heap of a short-lived process, first thing in main(). From then on blocks of any
/// size come from the one heap, which grows `reserve` bytes ahead and is never trimmed, and whose
/// reserve is advised for transparent huge pages: a process that touches tens of MiB takes a
/// fault per 2 MiB. Its first `populate` bytes are mapped now, in one system call, rather than by
/// a fault per 4 KiB page as they are first touched. Where huge pages are off, they are 4 KiB
/// pages; where the kernel cannot populate, those steps change nothing. Does nothing under
/// AddressSanitizer, whose allocator replaces malloc.
void PrepareHeap(std::size_t reserve, std::size_t populate);

}  // namespace analyzer
