// analyze_tool-parse: the parser of the reference analyzer, executed by analyze_tool for every
// run that the cache does not answer.

#include <cstdio>
#include <string>

#include "parse/heap.h"
#include "parse/limits.h"
#include "parse/run.h"

int main(int argc, char** argv) {
#if ANALYZER_PREPARE_HEAP
  // A parse of a kernel file touches 10 to 100 MiB of heap: on huge pages it takes a fault per
  // 2 MiB (docs/design.md, Start-up tuning, says what that saves).
  analyzer::PrepareHeap(std::size_t{64} << 20, std::size_t{2} << 20);
#endif
  // The limits hold from here on, the heap's reserve included: a run past one ends with one line.
  std::string warnings;
  analyzer::ArmLimits(analyzer::LimitsFromEnvironment(warnings));
  std::fputs(warnings.c_str(), stderr);
  std::string out;
  std::string err;
  const int status = analyzer::Run(argc, argv, out, err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  return status;
}
