#include "front.h"

#include <unistd.h>

#include <cstdlib>

#include "append.h"
#include "inputs.h"

#ifndef ANALYZER_PARSER_PATH
#define ANALYZER_PARSER_PATH "/usr/libexec/quorlin/analyze_tool-parse"
#define ANALYZER_PARSER_RELATIVE "../libexec/quorlin/analyze_tool-parse"
#endif

namespace analyzer {

std::optional<int> RunWithoutParser(int argc, const char* const* argv, std::string_view program,
                                    std::string_view looked_up, std::string& out, std::string& err,
                                    PendingRun& pending) {
  auto [options, usage_error] = ParseArgs(argc, argv);
  if (!usage_error.ok()) {
    err = "analyze_tool: " + usage_error.text + " (see analyze_tool -h)\n";
    return kExitUsage;
  }
  if (options.help) {
    out = Usage();
    return 0;
  }
  auto [cache_settings, cache_error] = CacheSettingsFromEnvironment();
  if (!cache_error.ok()) {
    err = "analyze_tool: " + cache_error.text + "\n";
    return kExitUsage;
  }
  Cache cache(cache_settings);
  if (options.cache_stats || options.cache_clear) {
    if (!cache_settings.enabled) {
      out = DescribeCache(cache_settings, {});
      return 0;
    }
    auto [stats, error] = options.cache_stats ? cache.Stats() : cache.Clear();
    if (!error.ok()) {
      err = "analyze_tool: " + error.text + "\n";
      return kExitFailure;
    }
    out = options.cache_stats ? DescribeCache(cache_settings, stats)
                              : "removed " + std::to_string(stats.entries) + " entries from " +
                                    cache_settings.dir + "\n";
    return 0;
  }

  // Also the first check that the file exists, with the system's own words.
  auto [source, read_error] = ReadInput(options.file);
  if (!read_error.ok()) {
    err = "analyze_tool: " + read_error.text + "\n";
    return kExitFailure;
  }
  // A run that is to print the compiler's command and diagnostics parses, always.
  const char* debug = std::getenv("ANALYZE_TOOL_DEBUG");
  const bool debugging = debug != nullptr && *debug != '\0' && *debug != '0';
  std::string key;
  if (cache_settings.enabled && !debugging && !program.empty()) {
    key = CacheKey(program, options, source);
    if (key != looked_up) {
      if (std::optional<std::string> records = cache.Lookup(key, options.file, source)) {
        if (Error error = AppendLocked(options.json_path, *records); !error.ok()) {
          err = "analyze_tool: " + error.text + "\n";
          return kExitFailure;
        }
        return 0;
      }
    }
  }
  pending = {std::move(options), std::move(source), std::move(cache_settings), std::move(key),
             debugging};
  return std::nullopt;
}

std::string ParserPath() {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length > 0) {
    std::string dir(self, static_cast<size_t>(length));
    dir.erase(dir.rfind('/') + 1);
    // Beside this program in a build tree; where the installation put it relative to this
    // program, wherever the installed tree was unpacked.
    for (const char* relative : {"analyze_tool-parse", ANALYZER_PARSER_RELATIVE}) {
      const std::string candidate = dir + relative;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return ANALYZER_PARSER_PATH;
}

}  // namespace analyzer
