#pragma once
// The analyzer's command line. The tool passes one of two fixed vectors:
//   kernel mode: -json_path=J -filter_funs=F -source_dir=D FILE --
//   header mode: -json_path=J -source_dir=D -rel_path=R FILE --
// Options may come in any order; everything after "--" is handed to the compiler as is.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace analyzer {

// The options that take a value: each is exactly its text after the first "=".
inline constexpr std::string_view kJsonPathOption = "-json_path=";
inline constexpr std::string_view kFilterFunsOption = "-filter_funs=";
inline constexpr std::string_view kSourceDirOption = "-source_dir=";
inline constexpr std::string_view kRelPathOption = "-rel_path=";
inline constexpr std::string_view kCacheInspectOption = "--cache-inspect";
inline constexpr std::string_view kCacheExplainOption = "--cache-explain";

enum class Mode {
  kKernel,  // -filter_funs= given: only the listed names are written
  kHeader,  // -rel_path= given: FILE is a staged copy of SOURCE_DIR/REL_PATH, parsed as C
  kPlain,   // neither: every declaration of FILE is written
};

struct Options {
  Mode mode = Mode::kPlain;
  bool help = false;
  bool cache_stats = false;  // --cache-stats: print the cache's location and counts
  bool cache_clear = false;  // --cache-clear: empty the cache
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
  std::vector<std::string> compiler_flags;  // the words after "--"
};

/// Returns the options of argv[1..argc); the error is a one-line usage error (exit status 2).
Result<Options> ParseArgs(int argc, const char* const* argv);

/// Returns the usage text printed by -h/--help.
std::string Usage();

}  // namespace analyzer
