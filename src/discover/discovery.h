// Source discovery: which files of a tree are analyzed, in which order, and which names a source
// file exports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quorlin {

/// The files below `dirPth` whose names end in a suffix of the mode (".c", ".cc", ".cpp" when
/// `b_kernel`, else ".h"): a directory's own files in byte order of their names, then each
/// subdirectory's list in the same order. Directories whose names begin with "." are skipped and
/// symbolic links are never followed. Fails only when `dirPth` itself cannot be listed; a
/// subdirectory that cannot be listed contributes nothing.
Result<std::vector<std::string>> GetAllFiles(std::string_view dirPth, bool b_kernel);

/// The exported names of the file at `filePth`, in line order: one for each line that, trimmed of
/// white space, begins with "EXPORT_SYMBOL" and yields a name. Fails when the file cannot be
/// opened, is not a regular file, or a read fails (the names found before are kept).
Result<std::vector<std::string>> ReadLine(std::string_view filePth);

/// The text between the first "(" of `line` and the first ")" after it, trimmed of white space;
/// empty when either is missing or another "(" comes first.
std::string GetExportSymbol(std::string_view line);

/// Whether `line`, trimmed of white space, begins with "EXPORT_SYMBOL".
bool IsExportLine(std::string_view line);

}  // namespace quorlin
