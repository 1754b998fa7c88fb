#pragma once
// What a run does before any parse: its command line, --help, the cache commands and an answer
// from the cache. analyze_tool does this and hands every run it cannot settle to the parser,
// which does it again before it parses: a run started as the parser itself means the same.

#include <optional>
#include <string>
#include <string_view>

#include "analyze/args.h"
#include "cache/cache.h"

namespace analyzer {

/// Returns the variables of the environment that clang's driver reads and that are set, as
/// KeyFields::environment takes them: "NAME=value" each followed by a NUL, in a fixed order.
std::string DriverEnvironment();

/// Whether the records come with type records: ANALYZE_TOOL_TYPES unset or not a word that
/// means off (MeansOff).
bool TypeRecordsOn();

/// Returns true when what `options` mean depends on the current directory: a relative source
/// directory or file, any compiler flag, or a variable of `environment` (DriverEnvironment),
/// whose paths may be relative.
bool DependsOnDirectory(const Options& options, std::string_view environment);

/// Returns the key of a run: hex of a 128-bit hash of `program` (ProgramIdentity of the parser),
/// the meaning of `options` (mode, TypeRecordsOn, filter, source directory, relative path, file,
/// compiler flags; not the JSON path), the current directory where DependsOnDirectory, the machine,
/// the DriverEnvironment, and `file_bytes`.
std::string CacheKey(std::string_view program, const Options& options, std::string_view file_bytes);

/// The head of the failure log's line for a run of `options` begun now: "<UTC time> <mode>
/// <file>: ", the file being the header's path in the tree in header mode.
std::string FailurePrefix(const Options& options);

/// Appends the failure of a run of `options`, in the words `message` (an error line without
/// the program's name), to the failure log of the cache of `settings`, when it is on.
void NoteFailure(const CacheSettings& settings, const Options& options, std::string_view message);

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
/// parser (empty: no cache). `misses`: whether a miss is counted here, or by the parser that
/// the run is handed to, which looks it up again.
std::optional<int> RunWithoutParser(int argc, const char* const* argv, std::string_view program,
                                    MissCount misses, std::string& out, std::string& err,
                                    PendingRun& pending);

}  // namespace analyzer
