// analyze_tool-parse: the parser of the reference analyzer, executed by analyze_tool for every
// run that the cache does not answer.

#include <cstdio>
#include <string>

#include "parse/heap.h"
#include "parse/run.h"

namespace {

// A parse of a kernel file touches 10 to 100 MiB of heap; on 4 KiB pages their faults were a
// quarter of its time (include/linux/kobject.h: 3,730 faults, 142 ms; with huge pages 613,
// 97 ms). Even an empty header touches about 1 MiB, most of it in the static constructors of
// clang and LLVM, and some 1,000 pages of code and read-only data: the program is linked for
// 2 MiB pages (src/parse/CMakeLists.txt).
void PrepareMemory() {
  analyzer::AdviseHugeCode();
  analyzer::PrepareHeap(std::size_t{64} << 20, std::size_t{2} << 20,
                        analyzer::HeapStart::kHugePageBoundary);
}

}  // namespace

ANALYZER_PREINIT(PrepareMemory)

int main(int argc, char** argv) {
  std::string out;
  std::string err;
  const int status = analyzer::Run(argc, argv, out, err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  return status;
}
