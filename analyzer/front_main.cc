// analyze_tool: the reference analyzer run by quorlin-generate once per file. This program
// answers from the cache; what it cannot answer it hands to the parser, by executing it with
// the same command line.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "front.h"
#include "heap.h"
#include "platform/error.h"

// A run that the cache answers holds its entry twice, packed and unpacked: some 100 KiB for a
// header of a kernel tree.
#ifdef ANALYZER_FRONT_PADDING
// Zeros after the program's code and constants, which lie in one segment (analyzer/CMakeLists.txt):
// at 2 MiB or more the kernel can map the segment's first 2 MiB in one go.
[[gnu::used,
  gnu::section(".rodata.front_padding")]] const char kPadding[ANALYZER_FRONT_PADDING] = {};
#endif

namespace {
void PrepareMemory() { analyzer::PrepareHeap(std::size_t{1} << 20, std::size_t{192} << 10); }
}  // namespace
ANALYZER_PREINIT(PrepareMemory)

int main(int argc, char** argv) {
  const std::string parser = analyzer::ParserPath();
  std::string out;
  std::string err;
  analyzer::PendingRun pending;
  if (const std::optional<int> status =
          analyzer::RunWithoutParser(argc, argv, analyzer::ProgramIdentity(parser), {}, out, err,
                                     pending, analyzer::SourceBytes::kHashOnly)) {
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return *status;
  }
  if (!pending.key.empty()) ::setenv(analyzer::kLookedUpVariable, pending.key.c_str(), 1);
  ::execv(parser.c_str(), argv);
  const std::string error = quorlin::PathError("exec", parser, errno).text;
  std::fprintf(stderr, "analyze_tool: %s\n", error.c_str());
  return analyzer::kExitFailure;
}
