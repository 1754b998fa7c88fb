#pragma once
// What a run of the parser does before it parses: its command line, --help, the cache commands
// and an answer from the cache, for the runs that analyze_tool (quick/quick.h) leaves to it.

#include <optional>
#include <string>
#include <string_view>

#include "analyze/args.h"
#include "cache/cache.h"

namespace analyzer {

/// Returns true when what `options` mean depends on the current directory: a relative source
/// directory or file, or any compiler flag.
bool DependsOnDirectory(const Options& options);

/// Returns the key of a run: hex of a 128-bit hash of `program` (ProgramIdentity of the parser),
/// the meaning of `options` (mode, filter, source directory, relative path, file, compiler
/// flags; not the JSON path), the current directory where DependsOnDirectory, the machine, and
/// `file_bytes`.
std::string CacheKey(std::string_view program, const Options& options, std::string_view file_bytes);

/// CacheKey taken in pieces: everything but the bytes of the file first, then those bytes as
/// they are read, so that a file of megabytes need not be held whole.
class CacheKeyBuilder {
 public:
  /// `file_size`: how many bytes AddFileBytes is to be given in all.
  CacheKeyBuilder(std::string_view program, const Options& options, uint64_t file_size);

  void AddFileBytes(std::string_view piece);
  /// The key; meaningful when the pieces came to `file_size` bytes.
  std::string Finish() const;

 private:
  KeyHash hash_;
};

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
