#pragma once
// The fill: the tool's runs over a tree, computed ahead of it with the tool's own code
// (discover/runs.h) and parsed in parallel into the cache, so that the tool's runs that follow,
// still one after another, are answered from it. Each run is a process of its own, this program
// run with --fill-entry and the tool's argument vector; a header is given to it by its bytes
// (--staged-from), so the fill needs neither the staging file nor the right to write it.

#include <string>
#include <string_view>
#include <vector>

#include "analyze/args.h"

namespace analyzer {

/// The fill's command line after "--fill=MODE".
struct FillOptions {
  bool kernel = false;  // kernel mode's runs (-k)
  bool header = false;  // header mode's runs (the tool's default)
  std::string source_dir;
  std::string staging_path;  // where the tool stages each header
  std::string json_path;     // --list: the JSON path the tool will be given
  unsigned jobs = 0;         // 0: the cores this process may use, less one
  unsigned shard = 0;        // --shard=K/N: the runs whose index modulo N is K - 1
  unsigned shards = 1;
  std::string files;  // --files=LIST: only the runs of the files listed there, one a line
  bool list = false;  // --list: print the runs, parse nothing
};

/// Parses the fill's command line, argv[1] being "--fill=MODE" (kernel, header or both); the
/// error is a one-line usage error. `staging_path` is the tool's staging file, the default of
/// --staging-path=.
Result<FillOptions> ParseFillArgs(int argc, const char* const* argv, std::string_view staging_path);

/// One analyzer run of the tool, as ForEachRun gives it.
struct ToolRun {
  bool kernel = false;
  std::string file;  // as the walk spells it
  std::string filter_funs;
  std::string rel_path;
};

/// The runs of the fill: the tool's runs over options.source_dir, kernel mode's first, each mode
/// in the tool's order; then only those of the files listed in options.files, and of those the
/// shard's. Fails when the list of files cannot be read.
Result<std::vector<ToolRun>> FillRuns(const FillOptions& options);

/// The arguments after argument zero of the tool's analyzer run for `run`, with `json_path` and,
/// in header mode, the staging file `staging_path`.
std::vector<std::string> ToolArguments(const ToolRun& run, std::string_view source_dir,
                                       std::string_view staging_path, std::string_view json_path);

/// Runs the fill's command line; returns the exit status: 0 when every run is answered from the
/// cache or stored in it, 1 when a run failed or the fill was interrupted, 2 for a bad command
/// line or a cache that is off. Writes to standard output and error itself: a progress line and
/// a summary on a terminal, each failed run with the analyzer's own words.
int RunFill(int argc, const char* const* argv);

}  // namespace analyzer
