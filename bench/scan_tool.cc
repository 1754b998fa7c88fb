// quorlin-scan DIR: the tool's walk and export scan in kernel mode with nothing run, listing each
// C/C++ source that exports a name, one per line: the work `grep -rl EXPORT_SYMBOL` does.
// quorlin-scan --filter FILE: the filter the tool hands the analyzer for FILE (each exported name
// followed by ","), on one line; an empty line for a file the tool passes over.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/output.h"
#include "discover/discovery.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--filter") {
    auto [names, scan_err] = quorlin::ReadLine(argv[2]);
    (void)scan_err;  // as in the tool: a file that cannot be scanned exports nothing
    std::string filter;
    for (const std::string& name : names) filter.append(name).push_back(',');
    quorlin::WriteStdout(filter + "\n");
    return 0;
  }
  if (argc != 2) {
    fprintf(stderr, "usage: quorlin-scan DIR | quorlin-scan --filter FILE\n");
    return 2;
  }
  auto [files, err] = quorlin::GetAllFiles(argv[1], true);
  if (!err.ok()) {
    fprintf(stderr, "%s\n", err.text.c_str());
    return 1;
  }
  std::string out;
  for (const std::string& file : files) {
    auto [names, scan_err] = quorlin::ReadLine(file);
    (void)scan_err;
    if (names.empty()) continue;
    out.append(file).push_back('\n');
    if (out.size() >= 65536) {
      quorlin::WriteStdout(out);
      out.clear();
    }
  }
  quorlin::WriteStdout(out);
  return 0;
}
