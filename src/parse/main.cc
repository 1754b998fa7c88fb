// analyze_tool-parse: the parser of the reference analyzer, executed by analyze_tool for every
// run that the cache does not answer.

#include <cstdio>
#include <string>

#include "parse/heap.h"
#include "parse/run.h"

#if ANALYZER_PREPARE_HEAP
namespace {

// A parse of a kernel file touches 10 to 100 MiB of heap, and even an empty header touches
// hundreds of pages, most of them in clang's and LLVM's static constructors: the heap is set up
// for huge pages before those run (docs/design.md, Start-up tuning, says what it saves).
void PrepareMemory() {
  analyzer::PrepareHeap(std::size_t{64} << 20, std::size_t{2} << 20,
                        analyzer::HeapStart::kHugePageBoundary);
}

}  // namespace

ANALYZER_PREINIT(PrepareMemory)
#endif

int main(int argc, char** argv) {
  std::string out;
  std::string err;
  const int status = analyzer::Run(argc, argv, out, err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  return status;
}
