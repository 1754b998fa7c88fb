// quorlin-scan DIR: the tool's walk and export scan in kernel mode with nothing run, listing each
// C/C++ source that exports a name, one per line: the work `grep -rl EXPORT_SYMBOL` does.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "discovery.h"
#include "platform/output.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: quorlin-scan DIR\n");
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
