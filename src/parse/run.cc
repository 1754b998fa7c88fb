#include "parse/run.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "analyze/answer.h"
#include "analyze/args.h"
#include "cache/append.h"
#include "cache/failures.h"
#include "cache/inputs.h"
#include "common/dir.h"
#include "common/path.h"
#include "parse/compile_flags.h"
#include "parse/filter.h"
#include "parse/frontend.h"
#include "parse/kbuild.h"
#include "parse/limits.h"
#include "parse/search.h"

namespace analyzer {
namespace {

// Whether `text` has an #include of `quoted` ("\"cputime.c\"").
bool IncludesFile(std::string_view text, std::string_view quoted) {
  for (size_t at = text.find(quoted); at != std::string_view::npos;
       at = text.find(quoted, at + 1)) {
    const size_t line = text.rfind('\n', at);
    const std::string_view before =
        text.substr(line == std::string_view::npos ? 0 : line + 1,
                    at - (line == std::string_view::npos ? 0 : line + 1));
    if (before.find("include") != std::string_view::npos &&
        before.find('#') != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// The source of the same directory that compiles `options.file` as part of itself ("#include
// \"cputime.c\""), when no makefile of the tree builds that file as an object of its own;
// empty otherwise. Whether the file has an #include of its own says nothing: cputime.c has one
// under an option. A file that several sources include is compiled as many ways
// (aes-glue-ce.c defines USE_V8_CRYPTO_EXTENSIONS before its #include, aes-glue-neon.c does
// not): it is parsed alone, where the search of the settings it leaves out finds each one's.
std::string IncludingSource(const Options& options) {
  const std::string& file = options.file;
  if (IsKbuildObject(options.source_dir.empty() ? "." : options.source_dir,
                     RelativeToSource(file, options.source_dir))) {
    return {};
  }
  const size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : file.substr(0, slash);
  const std::string base = file.substr(slash == std::string::npos ? 0 : slash + 1);
  auto [listing, error] = ListInput(dir);
  if (!error.ok()) return {};
  const std::string wanted = "\"" + base + "\"";
  std::string host;
  for (size_t i = 0; i < listing.size(); ++i) {
    const std::string_view name = listing.name(i);
    if (!name.ends_with(".c") || name == base) continue;
    const std::string candidate = dir + "/" + std::string(name);
    auto [text, read_error] = ReadInput(candidate);
    if (!read_error.ok() || !IncludesFile(text, wanted)) continue;
    if (!host.empty()) return {};
    host = candidate;
  }
  return host;
}

// The options that the makefiles of the kernel tree at `root` build `rel_path` under and that
// the stand-in configuration of `flags` leaves off: an unconfigured tree's stand-in answers
// "no" to nearly every question, so what only such an option builds would be parsed without
// the declarations of its own headers (drivers/acpi/ without <acpi/acpi_bus.h>). None where
// the tree's own configuration is used: it says itself which objects it builds.
Settings BuildOptions(const std::string& root, const std::string& rel_path,
                      const CompileFlags& flags) {
  Settings settings;
  const std::string* stand_in = StandInConfiguration(flags);
  if (stand_in == nullptr) return settings;
  const auto is_on = [&](std::string_view option) {
    const std::string define = "#define " + std::string(option) + " ";
    return stand_in->starts_with(define) || stand_in->find("\n" + define) != std::string::npos;
  };
  for (std::string& option : KbuildObjectOptions(root, rel_path, is_on)) {
    settings.push_back({std::move(option), true});
  }
  return settings;
}

// Whether the records rest on the inputs the key was made from: no input changed under the
// parser, and the file it parsed held the bytes the key holds. Another run staging a header at
// the same path in between would otherwise have its records stored under this one's key.
bool ParsedAsKeyed(const InputLog& inputs, const std::string& file, std::string_view keyed) {
  if (inputs.spoiled()) return false;
  const InputFile* parsed = inputs.Find(file);
  return parsed == nullptr || parsed->kind != InputFile::Kind::kRead || !parsed->has_hash ||
         (parsed->size == keyed.size() && parsed->hash == ContentHash(keyed));
}

}  // namespace

std::string RelativeToSource(const std::string& file, const std::string& source_dir) {
  if (file.empty()) return file;  // names no file
  const std::string dir = source_dir.empty() ? "." : source_dir;
  // Both paths are made absolute against the current directory, so that "lib/a.c" and
  // "/work/linux/lib/a.c" compare alike from /work/linux. The current directory is asked for
  // only when one of them needs it: it may be gone.
  std::string cwd;
  if (!file.starts_with('/') || !dir.starts_with('/')) {
    std::error_code ec;
    cwd = std::filesystem::current_path(ec).string();
    if (ec) return file;
  }
  const auto absolute = [&](const std::string& path) {
    return path.starts_with('/') ? path : cwd + "/" + path;
  };
  auto [relative, error] = quorlin::RelativePath(absolute(dir), absolute(file));
  if (!error.ok() || relative == ".." || relative.starts_with("../")) return file;
  return relative;
}

int Run(int argc, const char* const* argv, std::string& out, std::string& err) {
  PendingRun pending;
  if (const std::optional<int> status = RunWithoutParser(
          argc, argv, ProgramIdentity("/proc/self/exe"), MissCount::kCounted, out, err, pending)) {
    return *status;
  }
  const Options& options = pending.options;
  const std::string& source = pending.source;
  NameLimitedFile(options.file);
  // A run that fails says why in the cache's failure log too, a limit's end included: the tool
  // keeps only the exit status.
  const quorlin::Fd failure_log = OpenFailureLog(pending.cache);
  const std::string failure_prefix = FailurePrefix(options);
  LogStopsTo(failure_log.get(), failure_prefix);
  const auto fail = [&](const Error& error) {
    err += "analyze_tool: " + error.text + "\n";
    AppendFailure(failure_log.get(), failure_prefix + error.text + "\n");
    return kExitFailure;
  };
  // Everything read from here on is what the records rest on, and what a cached answer is
  // checked against.
  InputLog inputs;
  struct timespec started;
  ::clock_gettime(CLOCK_REALTIME, &started);
  const ScopedInputLog logging(pending.key.empty() ? nullptr : &inputs);

  const std::string file = options.mode == Mode::kHeader
                               ? options.rel_path
                               : RelativeToSource(options.file, options.source_dir);
  // A source that no makefile builds is compiled as part of another one (kernel/sched/ builds
  // its files in a few units); that one is parsed, with its flags, for this one's declarations.
  Options parsed = options;
  const std::string host = options.mode == Mode::kKernel ? IncludingSource(options) : std::string();
  if (!host.empty()) parsed.file = host;
  const std::string arch = ArchForFile(file, options.source_dir, HostKernelArch());
  const auto flags_for = [&](bool use_compile_db) {
    const std::string rel = RelativeToSource(parsed.file, options.source_dir);
    const int bits =
        options.mode == Mode::kKernel && IsKernelTree(options.source_dir)
            ? KbuildObjectBits(options.source_dir.empty() ? "." : options.source_dir, rel)
            : 0;
    CompileFlags flags = BuildCompileFlags(parsed, arch, use_compile_db, bits);
    if (!options.staged_from.empty()) flags.staged = {options.file, source};
    // What the tree's makefiles add for this file (a driver's headers in another directory),
    // before the user's words so that those still win; a compile_commands.json entry has
    // them already.
    if (options.mode != Mode::kHeader && flags.entry_directory.empty() &&
        IsKernelTree(options.source_dir)) {
      const std::string root = options.source_dir.empty() ? "." : options.source_dir;
      const std::vector<std::string> kbuild = KbuildFlags(root, rel);
      flags.args.insert(flags.args.end() - static_cast<long>(options.compiler_flags.size()),
                        kbuild.begin(), kbuild.end());
    }
    return flags;
  };
  const auto records = [&](const CompileFlags& flags) {
    const Settings base =
        options.mode == Mode::kKernel
            ? BuildOptions(options.source_dir.empty() ? "." : options.source_dir,
                           RelativeToSource(parsed.file, options.source_dir), flags)
            : Settings();
    const Search search(options, flags, pending.debug, host, base);
    return options.mode == Mode::kKernel   ? search.KernelRecords(source, file)
           : options.mode == Mode::kHeader ? search.HeaderRecords(file)
                                           : search.PlainRecords(file);
  };
  const CompileFlags flags = flags_for(true);
  Result<std::string> result = records(flags);
  // An entry's flags that clang's driver refuses all the same (another architecture's
  // -march=): the file is parsed with the analyzer's own.
  if (!result.error.ok() && !flags.entry_directory.empty() &&
      result.error.text.ends_with("invalid arguments")) {
    result = records(flags_for(false));
  }
  auto& [lines, parse_error] = result;
  if (!parse_error.ok()) return fail(parse_error);

  // The parse is over: its records are written whole, and stored whole, whatever the limits.
  DisarmLimits();
  if (!options.fill_entry) {
    const std::string index = pending.cache.enabled ? pending.cache.dir : std::string();
    if (Error error = AppendLocked(options.json_path, lines, index); !error.ok()) {
      return fail(error);
    }
  }
  // A cache that cannot be written costs the next run a parse, nothing more.
  const bool stored =
      !pending.key.empty() && ParsedAsKeyed(inputs, options.file, source) &&
      Cache(pending.cache).Store(pending.key, {Nanoseconds(started), inputs.files(), lines}).ok();
  if (options.fill_entry) out = stored ? "stored\n" : "not stored\n";
  return 0;
}

}  // namespace analyzer
