#include "parse/run.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "analyze/answer.h"
#include "analyze/args.h"
#include "cache/append.h"
#include "cache/inputs.h"
#include "common/dir.h"
#include "common/path.h"
#include "parse/compile_flags.h"
#include "parse/filter.h"
#include "parse/frontend.h"
#include "parse/kbuild.h"

namespace analyzer {
namespace {

// Whether `source` has an #include of its own.
bool HasInclude(std::string_view source) {
  for (size_t at = source.find('#'); at != std::string_view::npos; at = source.find('#', at + 1)) {
    size_t word = at + 1;
    while (word < source.size() && (source[word] == ' ' || source[word] == '\t')) ++word;
    if (source.substr(word).starts_with("include")) return true;
  }
  return false;
}

// A source of the same directory that compiles `file` as part of itself ("#include
// \"wait_bit.c\""), when `file`, whose text is `source`, includes nothing of its own and so
// cannot be parsed alone; empty otherwise.
std::string IncludingSource(const std::string& file, std::string_view source) {
  if (HasInclude(source)) return {};
  const size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : file.substr(0, slash);
  const std::string base = file.substr(slash == std::string::npos ? 0 : slash + 1);
  auto [listing, error] = quorlin::ListDir(dir);
  NoteListedInput(dir);
  if (!error.ok()) return {};
  const std::string wanted = "\"" + base + "\"";
  for (size_t i = 0; i < listing.size(); ++i) {
    const std::string_view name = listing.name(i);
    if (!name.ends_with(".c") || name == base) continue;
    const std::string candidate = dir + "/" + std::string(name);
    auto [text, read_error] = ReadInput(candidate);
    if (!read_error.ok()) continue;
    for (size_t at = text.find(wanted); at != std::string::npos; at = text.find(wanted, at + 1)) {
      const size_t line = text.rfind('\n', at);
      const std::string_view before(text.data() + (line == std::string::npos ? 0 : line + 1),
                                    at - (line == std::string::npos ? 0 : line + 1));
      if (before.find("include") != std::string_view::npos &&
          before.find('#') != std::string_view::npos) {
        return candidate;
      }
    }
  }
  return {};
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

namespace {

// The configuration a record needed, as written in it.
std::vector<std::string> Describe(const Settings& settings) {
  std::vector<std::string> described;
  for (const Setting& setting : settings) described.push_back(Describe(setting));
  return described;
}

bool IsStub(const Decl& decl) { return decl.definition && decl.is_static && decl.is_inline; }

// The parses of one run: the first with the file's own configuration, then, for what it did not
// see, as few more as the hints need, each with the settings of several hints merged where
// they agree.
struct Search {
  // A file is parsed at most this many times more; each costs as much as the first. A header
  // gets fewer: there are four times as many, and what they add is mostly found in one.
  static constexpr int kMaxKernelReparses = 3;
  static constexpr int kMaxHeaderReparses = 2;

  const Options& options;
  const CompileFlags& flags;
  bool debug;
  // The source that compiles this file as part of itself, parsed in its place; empty for none.
  std::string host;

  Result<ParseResult> Parse(ParseRequest request) const {
    request.incomplete = options.mode == Mode::kHeader;
    request.debug = debug;
    if (host.empty()) return analyzer::Parse(options.file, flags, request);
    request.collect_from = options.file;
    return analyzer::Parse(host, flags, request);
  }

  // One record per filter name, in filter order.
  Result<std::string> KernelRecords(std::string_view source, const std::string& file) const {
    const std::unordered_set<std::string> namespaces = ScanExportNamespaces(source);
    ParseRequest request;
    request.wanted = FilterNames(
        options.filter_funs, [](std::string_view) { return false; }, namespaces);
    auto [first, error] = Parse(request);
    if (!error.ok()) return {{}, error};
    // A file that the source including it includes only under an option: every parse is with
    // that option set.
    Settings base;
    if (!first.reach_file.empty()) {
      base = first.reach_file.front();
      request.settings = base;
      auto [reached, reached_error] = Parse(request);
      if (!reached_error.ok()) return {{}, reached_error};
      first = std::move(reached);
      for (Decl& decl : first.decls) decl.config = Describe(base);
      for (Decl& decl : first.elsewhere) decl.config = Describe(base);
    }

    // A name may be both a function and a variable only in broken code, but then both count.
    std::unordered_map<std::string, std::vector<Decl>> found;
    for (const auto& [name, alias] : first.aliases) {
      for (const Decl& decl : first.decls) {
        if (decl.name == alias) found[name].push_back(decl);
      }
    }
    for (Decl& decl : first.decls) found[decl.name].push_back(std::move(decl));
    std::unordered_map<std::string, Decl> elsewhere;
    for (Decl& decl : first.elsewhere) elsewhere.emplace(decl.name, std::move(decl));
    struct Pending {
      std::vector<Settings> tries;
      std::vector<Settings> tried;
    };
    std::unordered_map<std::string, Pending> pending;
    for (NameHint& hint : first.name_hints) pending[hint.name].tries = std::move(hint.tries);

    for (int round = 0; round < kMaxKernelReparses && !pending.empty(); ++round) {
      Settings merged = base;
      std::vector<std::pair<std::string, Settings>> group;
      for (const std::string& name : request.wanted) {
        const auto it = pending.find(name);
        if (it == pending.end()) continue;
        std::vector<Settings>& tries = it->second.tries;
        for (auto t = tries.begin(); t != tries.end(); ++t) {
          if (!MergeSettings(*t, base) || !MergeSettings(merged, *t)) continue;
          group.emplace_back(name, std::move(*t));
          it->second.tried.push_back(group.back().second);
          tries.erase(t);
          break;
        }
      }
      if (group.empty()) break;
      ParseRequest again;
      for (const auto& [name, settings] : group) again.wanted.push_back(name);
      again.settings = merged;
      auto [second, second_error] = Parse(again);
      if (!second_error.ok()) break;
      for (const auto& [name, settings] : group) {
        std::vector<Decl> decls;
        for (Decl& decl : second.decls) {
          if (decl.name == name) decls.push_back(decl);
        }
        if (!decls.empty()) {
          for (Decl& decl : decls) decl.config = Describe(settings);
          found[name] = std::move(decls);
          pending.erase(name);
          continue;
        }
        for (Decl& decl : second.elsewhere) {
          if (decl.name != name) continue;
          const auto known = elsewhere.find(name);
          if (known == elsewhere.end() || (IsStub(known->second) && !IsStub(decl))) {
            decl.config = Describe(settings);
            elsewhere[name] = std::move(decl);
          }
        }
        Pending& still = pending[name];
        for (NameHint& hint : second.name_hints) {
          if (hint.name != name) continue;
          for (Settings& t : hint.tries) {
            // The settings that led here stay set.
            if (!MergeSettings(t, settings)) continue;
            const auto seen = [&](const Settings& s) { return s == t; };
            if (std::none_of(still.tried.begin(), still.tried.end(), seen) &&
                std::none_of(still.tries.begin(), still.tries.end(), seen)) {
              still.tries.push_back(std::move(t));
            }
          }
        }
        if (still.tries.empty()) pending.erase(name);
      }
    }

    std::string lines;
    const std::vector<std::string> names = FilterNames(
        options.filter_funs,
        [&](std::string_view name) { return found.contains(std::string(name)); }, namespaces);
    for (const std::string& name : names) {
      if (const auto it = found.find(name); it != found.end()) {
        for (const Decl& decl : it->second) lines += DeclJson(decl, file) + "\n";
      } else if (const auto other = elsewhere.find(name); other != elsewhere.end()) {
        Decl decl = other->second;
        decl.file = RelativeToSource(decl.file, options.source_dir);
        lines += DeclJson(decl, file) + "\n";
      } else {
        lines += MissingJson(name, file) + "\n";
      }
    }
    return {std::move(lines), {}};
  }

  // Every declaration of the header, also those of its arms that its configuration leaves out.
  Result<std::string> HeaderRecords(const std::string& file) const {
    ParseRequest request;
    request.arm_hints = true;
    auto [first, error] = Parse(request);
    if (!error.ok()) return {{}, error};
    std::vector<Decl> decls = std::move(first.decls);
    std::vector<ArmHint> hints = std::move(first.arm_hints);
    // Arms that options turned on reach come first: they are what a configuration that builds
    // more than the stand-in declares; arms that need an option off come after.
    std::stable_partition(hints.begin(), hints.end(), [](const ArmHint& hint) {
      return std::all_of(hint.settings.begin(), hint.settings.end(),
                         [](const Setting& setting) { return setting.on; });
    });
    for (int round = 0; round < kMaxHeaderReparses && !hints.empty(); ++round) {
      Settings merged;
      std::vector<ArmHint> group;
      for (auto it = hints.begin(); it != hints.end();) {
        if (MergeSettings(merged, it->settings)) {
          group.push_back(std::move(*it));
          it = hints.erase(it);
        } else {
          ++it;
        }
      }
      ParseRequest again;
      again.settings = merged;
      auto [second, second_error] = Parse(again);
      if (!second_error.ok()) break;
      for (Decl& decl : second.decls) {
        const auto arm = std::find_if(group.begin(), group.end(), [&](const ArmHint& hint) {
          return hint.begin <= decl.offset && decl.offset < hint.end;
        });
        if (arm == group.end()) continue;
        decl.config = Describe(arm->settings);
        const auto known = std::find_if(decls.begin(), decls.end(), [&](const Decl& d) {
          return d.name == decl.name && d.kind == decl.kind;
        });
        // Where one arm holds the real prototype and another a stub, the real one is reported.
        if (known == decls.end()) {
          decls.push_back(std::move(decl));
        } else if (IsStub(*known) && !decl.is_static) {
          *known = std::move(decl);
        }
      }
    }
    std::stable_sort(decls.begin(), decls.end(),
                     [](const Decl& a, const Decl& b) { return a.line < b.line; });
    std::string lines;
    for (const Decl& decl : decls) lines += DeclJson(decl, file) + "\n";
    return {std::move(lines), {}};
  }

  // Every declaration of the file, as its configuration has it.
  Result<std::string> PlainRecords(const std::string& file) const {
    auto [parsed, error] = Parse({});
    if (!error.ok()) return {{}, error};
    std::string lines;
    for (const Decl& decl : parsed.decls) lines += DeclJson(decl, file) + "\n";
    return {std::move(lines), {}};
  }
};

}  // namespace

int Run(int argc, const char* const* argv, std::string& out, std::string& err) {
  PendingRun pending;
  if (const std::optional<int> status =
          RunWithoutParser(argc, argv, ProgramIdentity("/proc/self/exe"), MissCount::kCounted, out,
                           err, pending)) {
    return *status;
  }
  const Options& options = pending.options;
  const std::string& source = pending.source;
  // Everything read from here on is what the records rest on, and what a cached answer is
  // checked against.
  InputLog inputs;
  struct timespec started;
  ::clock_gettime(CLOCK_REALTIME, &started);
  const ScopedInputLog logging(pending.key.empty() ? nullptr : &inputs);

  const std::string file = options.mode == Mode::kHeader
                               ? options.rel_path
                               : RelativeToSource(options.file, options.source_dir);
  // A source that includes nothing is compiled as part of another one (kernel/sched/ builds
  // its files in a few units); that one is parsed, with its flags, for this one's declarations.
  Options parsed = options;
  const std::string host =
      options.mode == Mode::kKernel ? IncludingSource(options.file, source) : std::string();
  if (!host.empty()) parsed.file = host;
  const std::string arch = ArchForFile(file, options.source_dir, HostKernelArch());
  const auto flags_for = [&](bool use_compile_db) {
    CompileFlags flags = BuildCompileFlags(parsed, arch, use_compile_db);
    // What the tree's makefiles add for this file (a driver's headers in another directory),
    // before the user's words so that those still win; a compile_commands.json entry has
    // them already.
    if (options.mode != Mode::kHeader && flags.entry_directory.empty() &&
        IsKernelTree(options.source_dir)) {
      const std::string root = options.source_dir.empty() ? "." : options.source_dir;
      const std::vector<std::string> kbuild =
          KbuildFlags(root, RelativeToSource(parsed.file, options.source_dir));
      flags.args.insert(flags.args.end() - static_cast<long>(options.compiler_flags.size()),
                        kbuild.begin(), kbuild.end());
    }
    return flags;
  };
  const auto records = [&](const CompileFlags& flags) {
    const Search search{options, flags, pending.debug, host};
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
  if (!parse_error.ok()) {
    err = "analyze_tool: " + parse_error.text + "\n";
    return kExitFailure;
  }

  if (Error error = AppendLocked(options.json_path, lines); !error.ok()) {
    err = "analyze_tool: " + error.text + "\n";
    return kExitFailure;
  }
  // A cache that cannot be written costs the next run a parse, nothing more.
  if (!pending.key.empty()) {
    (void)Cache(pending.cache).Store(pending.key, {Nanoseconds(started), inputs.files(), lines});
  }
  return 0;
}

}  // namespace analyzer
