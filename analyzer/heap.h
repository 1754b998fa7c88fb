#pragma once
// How the analyzer's process takes its memory.

#include <cstddef>

namespace analyzer {

/// Makes the heap grow in one step of `reserve` bytes from now on and asks the kernel to back
/// that range with transparent huge pages, so that a parse that touches tens of MiB takes a
/// fault per 2 MiB instead of one per 4 KiB page. Large blocks come from the heap too. Does
/// nothing where huge pages are off or another allocator replaces malloc. For a short-lived
/// process only: the heap is never trimmed.
void UseHugePagesForTheHeap(std::size_t reserve);

}  // namespace analyzer
