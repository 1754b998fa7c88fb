#include "analyze/answer.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "analyze/fill.h"
#include "cache/append.h"
#include "cache/examine.h"
#include "cache/failures.h"
#include "cache/inputs.h"
#include "cache/key.h"
#include "cache/location.h"

namespace analyzer {

namespace {

// What clang's driver reads from the environment (the names its library holds), less PATH and
// LIBRARY_PATH, where it only looks for programs to run and libraries to link (a parse does
// neither), and a variable that makes it crash on purpose. The include paths above all change
// what a parse sees, and apply under -nostdlibinc too; the others are for other targets and
// toolchains, and cost nothing when unset.
constexpr const char* kDriverVariables[] = {
    "CPATH",
    "C_INCLUDE_PATH",
    "CPLUS_INCLUDE_PATH",
    "OBJC_INCLUDE_PATH",
    "OBJCPLUS_INCLUDE_PATH",
    "COMPILER_PATH",
    "ROCM_PATH",
    "HIP_DEVICE_LIB_PATH",
    "SDKROOT",
    "MACOSX_DEPLOYMENT_TARGET",
    "IPHONEOS_DEPLOYMENT_TARGET",
    "TVOS_DEPLOYMENT_TARGET",
    "WATCHOS_DEPLOYMENT_TARGET",
    "INCLUDE",
    "EXTERNAL_INCLUDE",
    "VCINSTALLDIR",
    "NCC_C_INCLUDE_PATH",
    "NCC_CPLUS_INCLUDE_PATH",
    "XCC_C_INCLUDE_PATH",
    "XCC_CPLUS_INCLUDE_PATH",
    "SCE_ORBIS_SDK_DIR",
    "RC_DEBUG_OPTIONS",
};

}  // namespace

std::string DriverEnvironment() {
  std::string environment;
  for (const char* name : kDriverVariables) {
    // Set but empty counts too: an empty element of a path list is the current directory.
    if (const char* value = std::getenv(name)) {
      environment += name;
      environment += '=';
      environment += value;
      environment += '\0';
    }
  }
  return environment;
}

bool TypeRecordsOn() {
  const char* value = std::getenv("ANALYZE_TOOL_TYPES");
  return value == nullptr || !MeansOff(value);
}

bool DependsOnDirectory(const Options& options, std::string_view environment) {
  return DependsOnDirectory(options.source_dir, options.file, options.compiler_flags.size()) ||
         !environment.empty();
}

std::string CacheKey(std::string_view program, const Options& options,
                     std::string_view file_bytes) {
  char cwd[4096];
  struct utsname machine;
  const std::string environment = DriverEnvironment();
  KeyFields fields;
  fields.program = program;
  fields.environment = environment;
  if (DependsOnDirectory(options, environment)) {
    fields.directory = ::getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "";
  } else {
    fields.directory = "-";  // never a directory: those begin with '/'
  }
  fields.machine = ::uname(&machine) == 0 ? machine.machine : "";
  fields.mode = static_cast<int>(options.mode);
  fields.types = TypeRecordsOn();
  fields.filter = options.filter_funs;
  fields.source_dir = options.source_dir;
  fields.rel_path = options.rel_path;
  fields.file = options.file;
  KeyHash hash;
  AddKeyMaterial(hash, fields, options.compiler_flags, file_bytes.size());
  hash.AddBytes(file_bytes);
  char key[32];
  hash.Finish(key);
  return std::string(key, sizeof(key));
}

std::string FailurePrefix(const Options& options) {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm utc;
  char when[32] = "-";
  if (::gmtime_r(&now.tv_sec, &utc) != nullptr) {
    std::strftime(when, sizeof(when), "%Y-%m-%dT%H:%M:%SZ", &utc);
  }
  const char* mode = options.mode == Mode::kKernel   ? "kernel"
                     : options.mode == Mode::kHeader ? "header"
                                                     : "plain";
  // A header is named by where it lies in the tree, as the tool's walk spells it: the file
  // parsed is only the staging copy.
  const std::string file =
      options.mode == Mode::kHeader
          ? (options.source_dir.empty() ? "." : options.source_dir) + "/" + options.rel_path
          : options.file;
  return std::string(when) + " " + mode + " " + file + ": ";
}

void NoteFailure(const CacheSettings& settings, const Options& options, std::string_view message) {
  if (!settings.enabled) return;
  const quorlin::Fd log = OpenFailureLog(settings);
  AppendFailure(log.get(), FailurePrefix(options) + std::string(message) + "\n");
}

namespace {

// What the cache needs of the file a run parses, and the file's bytes where they are kept.
// A staged run's bytes are those of the header it stages (--staged-from).
struct Source {
  std::string bytes;
  uint64_t size = 0;
  uint64_t hash = 0;  // ContentHash; set with `key`
  std::string key;    // empty: not to be looked up
};

// The file a run parses, read whole and kept for the parse; with what the cache needs of it when
// `program` is set.
Result<Source> ReadSource(std::string_view program, const Options& options) {
  auto [bytes, error] = ReadInput(options.staged_from.empty() ? options.file : options.staged_from);
  if (!error.ok()) return {{}, std::move(error)};
  Source source;
  source.size = bytes.size();
  if (!program.empty()) {
    source.hash = ContentHash(bytes);
    source.key = CacheKey(program, options, bytes);
  }
  source.bytes = std::move(bytes);
  return {std::move(source), {}};
}

}  // namespace

std::optional<int> RunWithoutParser(int argc, const char* const* argv, std::string_view program,
                                    MissCount misses, std::string& out, std::string& err,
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
  if (options.fill) return RunFill(argc, argv);
  auto [cache_settings, cache_error] = CacheSettingsFromEnvironment();
  if (!cache_error.ok()) {
    // A cache that cannot be used costs the run its answer from the cache, never the run. The
    // parser that takes the run over says so, once.
    if (misses == MissCount::kLeftToNextLookup) return std::nullopt;
    err = "analyze_tool: warning: " + cache_error.text + "; the cache is off for this run\n";
    cache_settings.enabled = false;
  }
  Cache cache(cache_settings);
  if (!options.cache_merge.empty()) {
    if (!cache_settings.enabled) {
      err += "analyze_tool: the cache is off, so there is nothing to merge into\n";
      return kExitUsage;
    }
    for (const std::string& from : options.cache_merge) {
      auto [counts, error] = cache.Merge(from);
      out += "merged " + std::to_string(counts.merged) + " entries from " + from + " (" +
             std::to_string(counts.present) + " here already, " + std::to_string(counts.damaged) +
             " damaged and left out)\n";
      if (!error.ok()) {
        err += "analyze_tool: " + error.text + "\n";
        return kExitFailure;
      }
    }
    return 0;
  }
  if (options.last_failures > 0) {
    if (!cache_settings.enabled) {
      out = DescribeCache(cache_settings, {});
      return 0;
    }
    out = LastFailures(cache_settings, options.last_failures);
    if (out.empty()) out = "no failed run in " + cache_settings.dir + "/failures\n";
    return 0;
  }
  if (options.cache_stats || options.cache_clear || options.cache_inspect ||
      options.cache_explain) {
    if (!cache_settings.enabled) {
      out = DescribeCache(cache_settings, {});
      return 0;
    }
    if (options.cache_explain) {
      if (program.empty()) {
        out = "no key: the parser cannot be found, and a run without it is not cached\n";
        return 0;
      }
      // The key and the file's bytes as the run itself would take them.
      auto [source, read_error] = ReadSource(program, options);
      if (!read_error.ok()) {
        err += "analyze_tool: " + read_error.text + "\n";
        return kExitFailure;
      }
      out = ExplainLookup(cache_settings, source.key, {options.file, source.size, source.hash});
      return 0;
    }
    if (options.cache_inspect) {
      auto [text, error] = InspectCache(cache_settings, options.cache_inspect_target);
      if (!error.ok()) {
        err += "analyze_tool: " + error.text + "\n";
        return kExitFailure;
      }
      out = std::move(text);
      return 0;
    }
    auto [stats, error] = options.cache_stats ? cache.Stats() : cache.Clear();
    if (!error.ok()) {
      err += "analyze_tool: " + error.text + "\n";
      return kExitFailure;
    }
    out = options.cache_stats ? DescribeCache(cache_settings, stats)
                              : "removed " + std::to_string(stats.entries) + " entries from " +
                                    cache_settings.dir + "\n";
    return 0;
  }

  // A run that is to print the compiler's command and diagnostics parses, always.
  const char* debug = std::getenv("ANALYZE_TOOL_DEBUG");
  const bool debugging = debug != nullptr && *debug != '\0' && *debug != '0';
  const bool caching = cache_settings.enabled && !debugging && !program.empty();
  // Reading the file is also the first check that it exists, with the system's own words.
  const std::string_view keyed = caching ? program : std::string_view();
  if (options.fill_entry && !caching) {
    err += "analyze_tool: " + std::string(kFillEntryOption) + ": " +
           (debugging ? "ANALYZE_TOOL_DEBUG is set" : "the cache is off") +
           ", so there is nothing to fill\n";
    return kExitUsage;
  }
  auto [source, read_error] = ReadSource(keyed, options);
  if (!read_error.ok()) {
    err += "analyze_tool: " + read_error.text + "\n";
    NoteFailure(cache_settings, options, read_error.text);
    return kExitFailure;
  }
  if (!source.key.empty()) {
    const JustRead just_read{options.file, source.size, source.hash};
    if (std::optional<CachedRecords> records = cache.Lookup(source.key, just_read, misses)) {
      if (options.fill_entry) {
        out = "cached\n";
        return 0;
      }
      if (Error error = AppendLocked(options.json_path, records->view(), cache_settings.dir);
          !error.ok()) {
        err += "analyze_tool: " + error.text + "\n";
        NoteFailure(cache_settings, options, error.text);
        return kExitFailure;
      }
      return 0;
    }
  }
  pending = {std::move(options), std::move(source.bytes), std::move(cache_settings),
             std::move(source.key), debugging};
  return std::nullopt;
}

}  // namespace analyzer
