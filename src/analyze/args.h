#pragma once
// The analyzer's command line. The tool passes one of two fixed vectors:
//   kernel mode: -json_path=J -filter_funs=F -source_dir=D FILE --
//   header mode: -json_path=J -source_dir=D -rel_path=R FILE --
// Options may come in any order; everything after "--" is handed to the compiler as is.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

#ifndef QUORLIN_STAGING_PATH
#define QUORLIN_STAGING_PATH "/tmp/quorlin_tmp.cpp"
#endif

namespace analyzer {

/// Where the shipped tool stages each header: the fill's default --staging-path=.
inline constexpr std::string_view kToolStagingPath = QUORLIN_STAGING_PATH;

// The options that take a value: each is exactly its text after the first "=".
inline constexpr std::string_view kJsonPathOption = "-json_path=";
inline constexpr std::string_view kFilterFunsOption = "-filter_funs=";
inline constexpr std::string_view kSourceDirOption = "-source_dir=";
inline constexpr std::string_view kRelPathOption = "-rel_path=";
inline constexpr std::string_view kStagedFromOption = "--staged-from=";
inline constexpr std::string_view kFillEntryOption = "--fill-entry";
inline constexpr std::string_view kCacheInspectOption = "--cache-inspect";
inline constexpr std::string_view kCacheExplainOption = "--cache-explain";
inline constexpr std::string_view kLastFailuresOption = "--last-failures";
inline constexpr std::string_view kCacheMergeOption = "--cache-merge";

enum class Mode {
  kKernel,  // -filter_funs= given: only the listed names are written
  kHeader,  // -rel_path= given: FILE is a staged copy of SOURCE_DIR/REL_PATH, parsed as C
  kPlain,   // neither: every declaration of FILE is written
};

struct Options {
  Mode mode = Mode::kPlain;
  bool help = false;
  bool fill = false;         // --fill=MODE first: the fill's own command line follows (fill.h)
  bool cache_stats = false;  // --cache-stats: print the cache's location and counts
  bool cache_clear = false;  // --cache-clear: empty the cache
  // --cache-merge DIR...: the entries of other caches (a fill's shards) taken into this one
  std::vector<std::string> cache_merge;
  // --last-failures[=N]: the last N (20) failed runs as the analyzer told them, from the cache's
  // failure log; 0 when not asked
  size_t last_failures = 0;
  // --cache-inspect[=<path or key>]: every entry, the entries that read a path, or one entry
  bool cache_inspect = false;
  std::string cache_inspect_target;  // empty: every entry
  // --cache-explain before a run's command line: why that run would hit or miss
  bool cache_explain = false;
  std::string json_path;
  std::string filter_funs;
  std::string source_dir;  // empty when not given: the current directory
  std::string rel_path;
  std::string file;
  // --staged-from=<header>, header mode: FILE is the staging path the tool would copy the header
  // at <header> to; the parse reads <header> and sees its bytes at FILE, which is neither read
  // nor written. The key is the staged run's.
  std::string staged_from;
  // --fill-entry: the run only fills the cache. Nothing is appended anywhere; standard output
  // says "cached" (an entry answers already), "stored" or "not stored" (an input changed under
  // the parse, or the store failed).
  bool fill_entry = false;
  std::vector<std::string> compiler_flags;  // the words after "--"
};

/// Returns the options of argv[1..argc); the error is a one-line usage error (exit status 2).
Result<Options> ParseArgs(int argc, const char* const* argv);

/// Returns the usage text printed by -h/--help.
std::string Usage();

}  // namespace analyzer
