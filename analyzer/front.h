#pragma once
// What a run of the parser does before it parses: its command line, --help, the cache commands
// and an answer from the cache, for the runs that analyze_tool (quick/quick.h) leaves to it.

#include <optional>
#include <string>
#include <string_view>

#include "args.h"
#include "cache.h"

namespace analyzer {

inline constexpr int kExitFailure = 1;  // cannot parse or cannot write
inline constexpr int kExitUsage = 2;    // bad command line

/// A run that is to be parsed, as RunWithoutParser left it.
struct PendingRun {
  Options options;
  std::string source;  // the bytes of options.file
  CacheSettings cache;
  std::string key;  // empty: the records are not to be cached
  // ANALYZE_TOOL_DEBUG: print the compiler's command and diagnostics, the one way to see why
  // a type came out as "int".
  bool debug = false;
};

/// Runs what needs no parser. Returns the exit status when that settles the run (help, a bad
/// command line, a cache command, an unreadable file, an answer from the cache); nullopt when
/// the file must be parsed, with `pending` filled in. `program` is ProgramIdentity of the
/// parser (empty: no cache).
std::optional<int> RunWithoutParser(int argc, const char* const* argv, std::string_view program,
                                    std::string& out, std::string& err, PendingRun& pending);

}  // namespace analyzer
