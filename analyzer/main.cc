// analyze_tool: the reference analyzer run by quorlin-generate once per file.

#include <cstdio>
#include <string>

#include "heap.h"
#include "run.h"

int main(int argc, char** argv) {
  // A parse of a kernel file touches 10 to 100 MiB; on 4 KiB pages their faults were a quarter
  // of its time (include/linux/kobject.h: 3,730 faults, 142 ms; with huge pages 613, 97 ms).
  analyzer::UseHugePagesForTheHeap(std::size_t{64} << 20);
  std::string out;
  std::string err;
  const int status = analyzer::Run(argc, argv, out, err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  return status;
}
