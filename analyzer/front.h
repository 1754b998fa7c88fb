#pragma once
// What a run does before it needs the parser: its command line, --help, the cache commands and
// an answer from the cache. The installed analyze_tool is this part alone, a small program
// that starts in a millisecond; it executes the parser (analyze_tool-parse, with clang linked
// in) only for a run the cache cannot answer.

#include <optional>
#include <string>
#include <string_view>

#include "args.h"
#include "cache.h"

namespace analyzer {

inline constexpr int kExitFailure = 1;  // cannot parse or cannot write
inline constexpr int kExitUsage = 2;    // bad command line

/// Set by the front for the parser it executes after a miss: the key it looked up, so that the
/// parser does not look it up again.
inline constexpr char kLookedUpVariable[] = "ANALYZE_TOOL_CACHE_LOOKED_UP";

/// A run that is to be parsed, as the front left it.
struct PendingRun {
  Options options;
  std::string source;  // the bytes of options.file
  CacheSettings cache;
  std::string key;  // empty: the records are not to be cached
  // ANALYZE_TOOL_DEBUG: print the compiler's command and diagnostics, the one way to see why
  // a type came out as "int".
  bool debug = false;
};

/// What a caller of RunWithoutParser wants of the bytes of the file to parse.
enum class SourceBytes {
  kKeep,      // in PendingRun::source, for a parse in the same process
  kHashOnly,  // hashed for the cache as they are read, and dropped: PendingRun::source is empty
};

/// Runs what needs no parser. Returns the exit status when that settles the run (help, a bad
/// command line, a cache command, an unreadable file, an answer from the cache); nullopt when
/// the file must be parsed, with `pending` filled in. `program` is ProgramIdentity of the
/// parser (empty: no cache); a key equal to `looked_up` is not looked up again.
std::optional<int> RunWithoutParser(int argc, const char* const* argv, std::string_view program,
                                    std::string_view looked_up, std::string& out, std::string& err,
                                    PendingRun& pending,
                                    SourceBytes source_bytes = SourceBytes::kKeep);

/// Returns the parser the front executes: analyze_tool-parse beside the running program (a
/// build tree), else where the installation puts it relative to the program, else its
/// installed path.
std::string ParserPath();

}  // namespace analyzer
