// Opening an existing file for reading: never held up by a named pipe, held up by a lease only as
// long as a plain open would be.
#pragma once

#include <string_view>

#include "common/error.h"
#include "common/file.h"

namespace quorlin {

/// Opens `path` for reading, following symbolic links, close-on-exec. A named pipe is opened
/// without waiting for a writer (the caller tells it apart with fstat); a file under another
/// process's lease is opened once the lease has been given up or has timed out, as a plain open
/// is. Fails with "open <path>: <description>".
Result<Fd> OpenForReading(std::string_view path);

}  // namespace quorlin
