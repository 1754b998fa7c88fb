#pragma once
// The bounds of a parser run. The tool runs the analyzer once per file and waits for it, with no
// time limit of its own, so a parse that never ends (a macro that expands exponentially) would
// stop a whole job. A run past its time or memory limit, or nested deeper than the parse's stack
// holds, ends with exit status 1 and one line on standard error, having written no records.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace analyzer {

/// What a run may take; 0 stands for no limit.
struct Limits {
  uint64_t seconds = 120;              // wall-clock time from the start of the program
  uint64_t bytes = uint64_t{4} << 30;  // data: the heap and the other private writable memory
};

/// The limits that ANALYZE_TOOL_TIME_LIMIT (whole seconds) and ANALYZE_TOOL_MEMORY_LIMIT (a size,
/// as ANALYZE_TOOL_CACHE_SIZE takes it) set; a word that means off ("off", "no", "0") sets none.
/// An unset or empty variable leaves the default, and so does a value that does not parse, with
/// one warning line for it appended to `warnings`.
Limits LimitsFromEnvironment(std::string& warnings);

/// Holds this process to `limits` from now on: past one, it ends with exit status 1 and one line
/// on standard error. The memory limit is not applied under AddressSanitizer.
void ArmLimits(const Limits& limits);

/// Names `file` in the line that ends a run ("analyze_tool: parse FILE: ..."). Called once.
void NameLimitedFile(std::string_view file);

/// Has the line that ends a run also written to `fd`, the cache's failure log, after `prefix`
/// and without the program's name. Called once, before the parse.
void LogStopsTo(int fd, std::string_view prefix);

/// Lifts what ArmLimits set: the parse is over, and its records are not to be cut off halfway
/// through being written.
void DisarmLimits();

/// The brackets open at once that the parse accepts (clang's -fbracket-depth). GCC, which the
/// code is written for, sets no limit; macros that nest reach clang's default, and clang stops
/// parsing a file at its limit. RunOnParseStack's stack holds this many of any bracket.
inline constexpr unsigned kBracketDepth = 8192;

/// Runs `parse` on a thread of its own, with a stack that holds kBracketDepth brackets, and
/// waits for it. Should that stack run out all the same (clang recurses on more than brackets: a
/// long run of unary operators), the run ends with exit status 1 and one line on standard
/// error. Fails with the call that failed and why ("pthread_create: resource temporarily
/// unavailable") when the thread cannot be made.
Error RunOnParseStack(const std::function<void()>& parse);

}  // namespace analyzer
