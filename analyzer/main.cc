// analyze_tool: the reference analyzer run by quorlin-generate once per file.

#include <cstdio>
#include <string>

#include "run.h"

int main(int argc, char** argv) {
  std::string out;
  std::string err;
  const int status = analyzer::Run(argc, argv, out, err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  return status;
}
