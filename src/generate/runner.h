// Analyzer runs: one run of the analyzer for one file, and the staging copy of a header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quorlin {

/// Runs the analyzer at the absolute path `analyzer` once for `filepath` and returns when the run
/// has ended. In header mode the progress line for `rel_path` goes to stdout first; a failed run
/// is logged in one line.
void ExecSign(std::string_view filepath, std::string_view json_path, std::string_view filter_fun,
              std::string_view kernel_dir, std::string_view rel_path, bool b_kernel,
              const char* analyzer);

/// Writes the progress line of the header at `rel_path` to stdout.
void WriteProgressLine(std::string_view rel_path);

/// Logs the failure line for an error with the text `error_text`.
void LogFailure(std::string_view error_text);

/// Copies the bytes of the regular file `src` over `dst`, never following a symbolic link at
/// `dst`'s last component, and returns the number of bytes written. After a failure before
/// anything was written `dst` is unchanged; after one during the copy (a read or write the system
/// refuses, such as one past the file-size limit) it holds the first `nBytes` bytes of `src`.
Result<int64_t> copy_file(std::string_view src, std::string_view dst);

}  // namespace quorlin
