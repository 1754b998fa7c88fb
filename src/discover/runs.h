// The tool's analyzer runs over a tree: which files, in which order, and the argument vector of
// each. The tool goes through them one run at a time; the analyzer computes the same list ahead
// of it with this same code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "discover/discovery.h"

namespace quorlin {

/// The filter list of `export_symbols`: every name followed by ",", the last one included.
std::string FilterList(const std::vector<std::string>& export_symbols);

/// The path of `file`, a path of the walk below `dir`, relative to `dir`. Every path of the walk
/// is `dir`, "/" and the names below it, so the computation cannot fail.
std::string RelPath(std::string_view dir, const std::string& file);

/// The arguments after argument zero that the analyzer gets for one file in the mode `b_kernel`.
std::vector<std::string> AnalyzerArguments(std::string_view filepath, std::string_view json_path,
                                           std::string_view filter_fun, std::string_view kernel_dir,
                                           std::string_view rel_path, bool b_kernel);

/// Calls `run(file, filter_funs, rel_path)` for every analyzer run of the tool over `dir` in the
/// mode `b_kernel`, in the tool's order: each file the walk selects, as the walk spells it; in
/// kernel mode only a source whose export scan yields a name, with its filter list, scanned just
/// before its own call, after the call of the one before has returned; in header mode with an
/// empty filter. A walk or scan that fails is an empty tree or a file that exports nothing.
template <typename Run>
void ForEachRun(std::string_view dir, bool b_kernel, Run&& run) {
  auto [files, walk_err] = GetAllFiles(dir, b_kernel);
  (void)walk_err;  // an unreadable source directory is an empty tree
  for (const std::string& file : files) {
    if (b_kernel) {
      auto [export_symbols, scan_err] = ReadLine(file);
      (void)scan_err;  // a file that cannot be scanned exports nothing
      if (export_symbols.empty()) continue;
      run(file, std::string_view(FilterList(export_symbols)), RelPath(dir, file));
    } else {
      run(file, std::string_view(), RelPath(dir, file));
    }
  }
}

}  // namespace quorlin
