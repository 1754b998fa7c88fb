// analyze_tool, the program the tool runs once per file. It answers a run from the cache when it
// can show that the answer is the cached one, and executes the parser (analyze_tool-parse) with
// the same command line and environment for everything else: a miss, a run to debug, a file the
// cache is off for. It holds nothing of clang, so that a hit starts a small program.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "analyze/answer.h"
#include "common/error.h"

#ifndef ANALYZER_PARSER_PATH
#define ANALYZER_PARSER_PATH "/usr/libexec/quorlin/analyze_tool-parse"
#define ANALYZER_PARSER_RELATIVE "../libexec/quorlin/analyze_tool-parse"
#endif

namespace {

// The parser: beside this program (a build tree), where the installation put it relative to
// this program, else its installed path.
std::string FindParser() {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length > 0) {
    std::string dir(self, static_cast<size_t>(length));
    dir.resize(dir.rfind('/') + 1);
    for (const char* relative : {"analyze_tool-parse", ANALYZER_PARSER_RELATIVE}) {
      std::string candidate = dir + relative;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return ANALYZER_PARSER_PATH;
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  const std::string parser = FindParser();
  std::string out;
  std::string err;
  analyzer::PendingRun pending;
  // A miss is counted by the parser, which looks the run up again before it parses.
  if (const std::optional<int> status =
          analyzer::RunWithoutParser(argc, argv, analyzer::ProgramIdentity(parser),
                                     analyzer::MissCount::kLeftToNextLookup, out, err, pending)) {
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return *status;
  }
  ::execve(parser.c_str(), argv, envp);
  const std::string complaint = "analyze_tool: " + quorlin::PathError("exec", parser, errno).text;
  std::fprintf(stderr, "%s\n", complaint.c_str());
  return analyzer::kExitFailure;
}
