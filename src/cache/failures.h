#pragma once
// The log of failed runs, kept in the cache directory: the tool throws away what the analyzer
// says and logs "exit status 1", so the analyzer keeps its own words here for
// `analyze_tool --last-failures`. One line a run, the newest last:
//   <UTC time> <mode> <file>: <message>
// Past kFailureLogBytes the log is renamed failures.old and a new one begun: two generations.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cache/cache.h"
#include "common/error.h"
#include "common/file.h"

namespace analyzer {

inline constexpr uint64_t kFailureLogBytes = 256 << 10;

/// Opens the failure log of the cache of `settings` for appending, creating the directory and
/// the file as the cache makes its own; a log past kFailureLogBytes is renamed failures.old
/// first. The descriptor is invalid when the log cannot be opened: a run is never failed for it.
quorlin::Fd OpenFailureLog(const CacheSettings& settings);

/// Appends `line` (ending in a line feed) to the log open as `fd`, in one write.
void AppendFailure(int fd, std::string_view line);

/// The last `count` lines of the log, the older generation's first; empty when there is none.
std::string LastFailures(const CacheSettings& settings, size_t count);

}  // namespace analyzer
