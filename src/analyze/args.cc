#include "analyze/args.h"

#include <string_view>

namespace analyzer {
namespace {

struct ValueOption {
  std::string_view prefix;
  std::string Options::*field;
};

// Each value is exactly the text after the first "=": it may be empty and may hold "=" and
// spaces, because the tool copies source text (export arguments, paths) into it verbatim.
constexpr ValueOption kValueOptions[] = {
    {kJsonPathOption, &Options::json_path},
    {kFilterFunsOption, &Options::filter_funs},
    {kSourceDirOption, &Options::source_dir},
    {kRelPathOption, &Options::rel_path},
};

}  // namespace

Result<Options> ParseArgs(int argc, const char* const* argv) {
  Options options;
  bool seen[std::size(kValueOptions)] = {};
  bool have_file = false;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      return {std::move(options), {}};
    }
    const bool inspect =
        arg == kCacheInspectOption || arg.starts_with(std::string(kCacheInspectOption) + "=");
    if (arg == "--cache-stats" || arg == "--cache-clear" || inspect) {
      // The cache commands stand alone; after --cache-explain comes a run's command line.
      if (options.cache_explain) {
        return {{},
                Error{std::string(kCacheExplainOption) + " takes a run's command line, not " +
                      std::string(arg)}};
      }
      if (inspect) {
        options.cache_inspect = true;
        if (arg.size() > kCacheInspectOption.size()) {
          options.cache_inspect_target = std::string(arg.substr(kCacheInspectOption.size() + 1));
          if (options.cache_inspect_target.empty()) {
            return {{}, Error{"empty " + std::string(kCacheInspectOption) + "="}};
          }
        }
      } else {
        (arg == "--cache-stats" ? options.cache_stats : options.cache_clear) = true;
      }
      return {std::move(options), {}};
    }
    if (arg == kCacheExplainOption) {
      if (options.cache_explain) {
        return {{}, Error{"option " + std::string(kCacheExplainOption) + " given twice"}};
      }
      options.cache_explain = true;
      continue;
    }
    bool matched = false;
    for (size_t k = 0; k < std::size(kValueOptions); ++k) {
      const ValueOption& option = kValueOptions[k];
      if (!arg.starts_with(option.prefix)) continue;
      if (seen[k]) {
        return {{}, Error{"option " + std::string(option.prefix) + " given twice"}};
      }
      seen[k] = true;
      options.*option.field = std::string(arg.substr(option.prefix.size()));
      matched = true;
      break;
    }
    if (matched) continue;
    // A lone "-" is not an option, but no one analyzes standard input, so it is refused too.
    if (arg.starts_with("-")) {
      return {{}, Error{"unknown option " + std::string(arg)}};
    }
    if (have_file) {
      return {{}, Error{"more than one file: " + options.file + " and " + std::string(arg)}};
    }
    options.file = std::string(arg);
    have_file = true;
  }
  for (; i < argc; ++i) options.compiler_flags.emplace_back(argv[i]);

  const bool kernel = seen[1];
  const bool header = seen[3];
  if (kernel && header) {
    return {{}, Error{"-filter_funs= and -rel_path= select different modes; give one of them"}};
  }
  options.mode = kernel ? Mode::kKernel : header ? Mode::kHeader : Mode::kPlain;
  if (!have_file) return {{}, Error{"missing file to analyze"}};
  if (options.json_path.empty()) return {{}, Error{"missing -json_path=<json>"}};
  if (header && options.rel_path.empty()) return {{}, Error{"empty -rel_path="}};
  return {std::move(options), {}};
}

std::string Usage() {
  return R"(usage: analyze_tool -json_path=<json> [-filter_funs=<names>] [-source_dir=<dir>]
                    [-rel_path=<rel>] <file> [-- <compiler flags>...]
       analyze_tool --cache-stats | --cache-clear | --cache-inspect[=<path>|=<key>]
       analyze_tool --cache-explain -json_path=<json> ... <file> [-- <compiler flags>...]

Parses <file> with clang and appends one JSON line per function and variable declared in
it to <json> (created if missing; appended under an exclusive lock otherwise).

  -json_path=<json>     the JSON Lines file to append to (required)
  -filter_funs=<names>  kernel mode: write only these names, each followed by ","; a name
                        the file does not declare gets a record with "found": false
  -source_dir=<dir>     the source tree: include paths and the "file" field are taken from
                        it (default: the current directory)
  -rel_path=<rel>       header mode: <file> is a copy of <dir>/<rel>, parsed as C
  --cache-stats         print where the cache is, its size and its hits and misses
  --cache-clear         remove every entry of the cache
  --cache-inspect       list the cache's entries: key, bytes, records, inputs and file
  --cache-inspect=<path>
                        the entries that read <path> (a change of it makes them parse again)
  --cache-inspect=<key> one entry in full: its inputs as recorded, then its records
  --cache-explain       before a run's command line: whether that run would be answered from
                        the cache and, if not, the first input that changed; nothing is parsed
                        or written
  -h, --help            this help

Without -filter_funs= and -rel_path= every declaration of <file> is written; giving both is
an error. Words after "--" are passed to the compiler after the analyzer's own flags, so
they can override them (e.g. -- -x c++ -DCONFIG_FOO).

A run whose file, flags and every file it read are as in an earlier run answers with that
run's records from a cache: $ANALYZE_TOOL_CACHE, else $XDG_CACHE_HOME/quorlin, else
~/.cache/quorlin. ANALYZE_TOOL_CACHE=off turns it off; ANALYZE_TOOL_CACHE_SIZE=<n>[KMG] sets
its limit (default 512M), beyond which the least recently used entries are removed.

exit status: 0 parsed and written, 1 cannot parse or cannot write, 2 bad command line
)";
}

}  // namespace analyzer
