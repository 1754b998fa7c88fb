// quorlin-generate: runs the analyzer over every header (the default) or every exporting C/C++
// source (-k) of a source tree, one file after another.

#include <signal.h>
#include <stdio.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/flags.h"
#include "common/log.h"
#include "common/output.h"
#include "common/process.h"
#include "discover/runs.h"
#include "generate/runner.h"

#ifndef QUORLIN_ANALYZER_PATH
#define QUORLIN_ANALYZER_PATH "/usr/bin/analyze_tool"
#endif
#ifndef QUORLIN_STAGING_PATH
#define QUORLIN_STAGING_PATH "/tmp/quorlin_tmp.cpp"
#endif

namespace quorlin {
namespace {

constexpr const char* kAnalyzerPath = QUORLIN_ANALYZER_PATH;
constexpr std::string_view tmp_file = QUORLIN_STAGING_PATH;

// The options. Written only while the command line is parsed.
bool h;
bool k;
std::string dir;
std::string json_path;
FlagSet flags;

void usage() {
  WriteStderr("Usage: quorlin-generate [-h] [-d source_dir] [-o json_path]\nOptions:\n");
  flags.PrintDefaults();
}

void init() {
  flags.Bool(&h, "h", false, "this help");
  flags.Bool(&k, "k", false, "kernel need to filter export symbol");
  flags.String(&dir, "d", "", "source dir");
  flags.String(&json_path, "o", "", "json path to save");
  flags.SetUsage(usage);
}

void Run() {
  if (h) {
    usage();
    return;
  }
  if (dir.empty()) {
    Log("kernel dir path is empty");
    return;
  }
  if (json_path.empty()) {
    Log("json path is empty");
    return;
  }

  ForEachRun(
      dir, k,
      [](const std::string& file, std::string_view filter_funs, const std::string& rel_path) {
        if (k) {
          ExecSign(file, json_path, filter_funs, dir, rel_path, k, kAnalyzerPath);
          return;
        }
        auto [nBytes, copy_err] = copy_file(file, tmp_file);
        (void)nBytes;
        if (!copy_err.ok()) {
          // The staging file does not hold this header: analyzing it would report
          // another header's declarations under this one's name.
          WriteProgressLine(rel_path);
          LogFailure(copy_err.text);
          return;
        }
        ExecSign(tmp_file, json_path, "", dir, rel_path, k, kAnalyzerPath);
      });
  ::remove(std::string(tmp_file).c_str());  // nothing there, or a non-empty directory: no matter
}

}  // namespace
}  // namespace quorlin

int main(int argc, char** argv) {
  // A header copy that crosses the file-size limit (ulimit -f) must fail with "file too large"
  // rather than end the tool; the analyzer still starts with SIGXFSZ as the tool was started.
  // Ignoring a valid signal cannot fail.
  (void)quorlin::IgnoreSignal(SIGXFSZ);
  quorlin::init();
  // An empty argument vector (not even a program name) is a command line without options.
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  quorlin::flags.Parse(args);
  quorlin::Run();
  return 0;
}
