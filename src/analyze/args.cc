#include "analyze/args.h"

#include <charconv>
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
    {kJsonPathOption, &Options::json_path},     {kFilterFunsOption, &Options::filter_funs},
    {kSourceDirOption, &Options::source_dir},   {kRelPathOption, &Options::rel_path},
    {kStagedFromOption, &Options::staged_from},
};

}  // namespace

Result<Options> ParseArgs(int argc, const char* const* argv) {
  Options options;
  bool seen[std::size(kValueOptions)] = {};
  bool have_file = false;
  if (argc > 1 && std::string_view(argv[1]).starts_with("--fill=")) {
    options.fill = true;
    return {std::move(options), {}};
  }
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
    if (arg == kFillEntryOption) {
      if (options.fill_entry) {
        return {{}, Error{"option " + std::string(kFillEntryOption) + " given twice"}};
      }
      options.fill_entry = true;
      continue;
    }
    if (arg == kLastFailuresOption || arg.starts_with(std::string(kLastFailuresOption) + "=")) {
      if (options.cache_explain) {
        return {{},
                Error{std::string(kCacheExplainOption) + " takes a run's command line, not " +
                      std::string(arg)}};
      }
      options.last_failures = 20;
      if (arg.size() > kLastFailuresOption.size()) {
        const std::string_view count = arg.substr(kLastFailuresOption.size() + 1);
        size_t n = 0;
        const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
        if (ec != std::errc() || end != count.data() + count.size() || n == 0) {
          return {{}, Error{std::string(kLastFailuresOption) + "= takes a number of runs"}};
        }
        options.last_failures = n;
      }
      return {std::move(options), {}};
    }
    if (arg == kCacheMergeOption) {
      if (options.cache_explain || i + 1 == argc) {
        return {{},
                Error{std::string(kCacheMergeOption) + " takes the cache directories to merge"}};
      }
      options.cache_merge.assign(argv + i + 1, argv + argc);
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
  // A fill writes no records, so it needs no JSON file.
  if (options.json_path.empty() && !options.fill_entry) {
    return {{}, Error{"missing -json_path=<json>"}};
  }
  if (header && options.rel_path.empty()) return {{}, Error{"empty -rel_path="}};
  if (seen[4] && (!header || options.staged_from.empty())) {
    return {{}, Error{std::string(kStagedFromOption) + " takes a header, in header mode"}};
  }
  if (options.fill_entry && options.cache_explain) {
    return {{},
            Error{std::string(kCacheExplainOption) + " takes a run's command line, not " +
                  std::string(kFillEntryOption)}};
  }
  return {std::move(options), {}};
}

std::string Usage() {
  return R"(usage: analyze_tool -json_path=<json> [-filter_funs=<names>] [-source_dir=<dir>]
                    [-rel_path=<rel>] <file> [-- <compiler flags>...]
       analyze_tool --cache-stats | --cache-clear | --cache-inspect[=<path>|=<key>]
       analyze_tool --cache-explain -json_path=<json> ... <file> [-- <compiler flags>...]
       analyze_tool --cache-merge <cache dir>... | --last-failures[=<n>]
       analyze_tool --fill=kernel|header|both -source_dir=<dir> [-j <n>] [--shard=<k>/<n>]
                    [--files=<list>] [--list [-json_path=<json>]] [--staging-path=<path>]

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
  --cache-merge <dir>...
                        take the entries of other cache directories (a fill's shards) into
                        this cache
  --last-failures[=<n>] the last <n> (20) runs that failed, in the analyzer's own words
  --fill=<mode>         parse the runs quorlin-generate makes over -source_dir=<dir> (the
                        tool's -d, spelt the same), in kernel mode, header mode or both, in
                        parallel into the cache, so that the tool's runs are answered from it;
                        run it from the directory and in the environment the tool will run in
    -j <n>              at most <n> parsers at a time (default: the cores usable, less one)
    --shard=<k>/<n>     only the k-th of every <n> runs, for one of <n> machines
    --files=<list>      only the runs of the files listed in <list>, one a line, as the tool's
                        walk spells them
    --list              print the runs, one a line, the tool's arguments of each; parse nothing
    --staging-path=<path>
                        where the tool stages each header (default: )" QUORLIN_STAGING_PATH R"()
  --fill-entry          (the fill's own runs) fill the cache only: no JSON file, and standard
                        output says cached, stored or not stored
  --staged-from=<header>
                        (header mode) parse the bytes of <header> as the tool's copy at <file>,
                        which is not read
  -h, --help            this help

Without -filter_funs= and -rel_path= every declaration of <file> is written; giving both is
an error. Words after "--" are passed to the compiler after the analyzer's own flags, so
they can override them (e.g. -- -x c++ -DCONFIG_FOO).

A run whose file, flags and every file it read are as in an earlier run answers with that
run's records from a cache: $ANALYZE_TOOL_CACHE, else $XDG_CACHE_HOME/quorlin, else
~/.cache/quorlin. ANALYZE_TOOL_CACHE=off turns it off; ANALYZE_TOOL_CACHE_SIZE=<n>[KMG] sets
its limit (default 2G), beyond which the least recently used entries are removed.

exit status: 0 parsed and written, 1 cannot parse or cannot write, 2 bad command line
)";
}

}  // namespace analyzer
