#pragma once
// The analyzer's driver, apart from main() so that tests can run it in-process.

#include <string>

namespace analyzer {

/// Runs the analyzer on argv and returns its exit status: 0 parsed and written, 1 cannot
/// parse or cannot write, 2 bad command line. Help goes to `out`, the one-line error to `err`.
int Run(int argc, const char* const* argv, std::string& out, std::string& err);

/// Returns `file` relative to `source_dir` when it lies inside it (compared lexically, after
/// making both absolute against the current directory; symbolic links are not resolved), and
/// `file` unchanged otherwise.
std::string RelativeToSource(const std::string& file, const std::string& source_dir);

}  // namespace analyzer
