#include "parse/search.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "parse/decl.h"
#include "parse/filter.h"
#include "parse/run.h"

namespace analyzer {
namespace {

// A file is parsed at most this many times more; each costs as much as the first. A header gets
// fewer: there are four times as many, and what they add is mostly found in one.
constexpr int kMaxKernelReparses = 3;
constexpr int kMaxHeaderReparses = 2;

// The configuration a record needed, as written in it.
std::vector<std::string> Describe(const Settings& settings) {
  std::vector<std::string> described;
  for (const Setting& setting : settings) described.push_back(Describe(setting));
  return described;
}

bool IsStub(const Decl& decl) { return decl.definition && decl.is_static && decl.is_inline; }

// The type records of a run's parses, and those written so far: each record's types go before
// it, once each, with its config.
class TypeLines {
 public:
  TypeLines(const std::string& file, const std::string& source_dir)
      : file_(file), source_dir_(source_dir) {}

  // The types of one more parse; a type already known keeps the first parse's record, the same
  // definition.
  void Add(std::vector<TypeRecord>& types) {
    for (TypeRecord& type : types) known_.emplace(type.id, std::move(type));
    types.clear();
  }

  // The lines of `decl`'s types not written yet, then `decl`'s own.
  std::string Before(const Decl& decl) {
    std::string lines;
    for (const std::string& id : decl.written) {
      if (!written_.insert(id).second) continue;
      const auto it = known_.find(id);
      if (it == known_.end()) continue;
      const TypeRecord& type = it->second;
      lines += TypeJson(type, type.in_main ? file_ : RelativeToSource(type.file, source_dir_),
                        decl.config);
      lines += '\n';
    }
    return lines;
  }

 private:
  const std::string& file_;
  const std::string& source_dir_;
  std::unordered_map<std::string, TypeRecord> known_;
  std::unordered_set<std::string> written_;
};

// A wanted name for one parse, with the settings that are to reach its declaration.
using Try = std::pair<std::string, Settings>;

// What the parses of a kernel-mode run found, name by name, and the settings still to try for
// the names not found yet.
class KernelFinds {
 public:
  explicit KernelFinds(ParseResult& first) {
    // A name may be both a function and a variable only in broken code, but then both count.
    for (const auto& [name, alias] : first.aliases) {
      for (const Decl& decl : first.decls) {
        if (decl.name == alias) found_[name].push_back(decl);
      }
    }
    for (Decl& decl : first.decls) found_[decl.name].push_back(std::move(decl));
    for (Decl& decl : first.elsewhere) elsewhere_.emplace(decl.name, std::move(decl));
    for (NameHint& hint : first.name_hints) pending_[hint.name].tries = std::move(hint.tries);
    // What the filter wrote for a name a macro's body exports ("f" of "EXPORT_SYMBOL(f)") is no
    // name of its own once an expansion says what it stands for; a pasted one's tries are of
    // the arms that may expand it otherwise, and stay.
    exports_ = std::move(first.exports);
    for (const MacroExport& made : exports_) {
      exported_.insert(made.name);
      if (made.written != made.name && !IsPastedName(made.written)) pending_.erase(made.written);
    }
  }

  bool done() const { return pending_.empty(); }
  bool Found(std::string_view name) const { return found_.contains(std::string(name)); }
  const std::vector<MacroExport>& exports() const { return exports_; }

  // The names of the next parse, each with the first of its tries that agrees with `base` and
  // with the tries taken before it, in the order of `wanted`; `merged` gets all of their
  // settings. Empty when no name has a try left.
  std::vector<Try> NextGroup(const std::vector<std::string>& wanted, const Settings& base,
                             Settings& merged) {
    merged = base;
    std::vector<Try> group;
    for (const std::string& name : wanted) {
      const auto it = pending_.find(name);
      if (it == pending_.end()) continue;
      std::vector<Settings>& tries = it->second.tries;
      for (auto t = tries.begin(); t != tries.end(); ++t) {
        if (!MergeSettings(*t, base) || !MergeSettings(merged, *t)) continue;
        group.emplace_back(name, std::move(*t));
        it->second.tried.push_back(group.back().second);
        tries.erase(t);
        break;
      }
    }
    return group;
  }

  // What the parse of `group` found: a name the file declares under its settings is found; one
  // that only the included files declare is kept for want of better, and the hints of where
  // else to look join its tries.
  void Take(const std::vector<Try>& group, ParseResult& parse) {
    for (const auto& [name, settings] : group) {
      if (TakeExports(name, settings, parse)) continue;
      std::vector<Decl> decls;
      for (Decl& decl : parse.decls) {
        if (decl.name == name) decls.push_back(decl);
      }
      if (!decls.empty()) {
        for (Decl& decl : decls) decl.config = Describe(settings);
        found_[name] = std::move(decls);
        pending_.erase(name);
        continue;
      }
      for (Decl& decl : parse.elsewhere) {
        if (decl.name != name) continue;
        const auto known = elsewhere_.find(name);
        if (known == elsewhere_.end() || (IsStub(known->second) && !IsStub(decl))) {
          decl.config = Describe(settings);
          elsewhere_[name] = std::move(decl);
        }
      }
      Pending& still = pending_[name];
      for (NameHint& hint : parse.name_hints) {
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
      if (still.tries.empty()) pending_.erase(name);
    }
  }

  // The records of `names`, once each. After a name that the file's macros export as written,
  // the records of the names they export, unless `names` holds them: those keep their own place.
  std::string Lines(const std::vector<std::string>& names, const std::string& file,
                    const std::string& source_dir, TypeLines& types) const {
    const std::unordered_set<std::string> named(names.begin(), names.end());
    std::string lines;
    std::unordered_set<std::string> written;
    for (const std::string& name : names) {
      if (written.insert(name).second) lines += Records(name, file, source_dir, types);
      for (const MacroExport& made : exports_) {
        if (made.written != name || named.contains(made.name) ||
            !written.insert(made.name).second) {
          continue;
        }
        lines += Records(made.name, file, source_dir, types);
      }
    }
    return lines;
  }

 private:
  struct Pending {
    std::vector<Settings> tries;
    std::vector<Settings> tried;
  };

  // Whether the file's macros export `written` in the parse made with `settings`: the names they
  // export that no parse before met are found there, with those settings, as the file or what it
  // includes declares them.
  bool TakeExports(const std::string& written, const Settings& settings, ParseResult& parse) {
    bool exported = false;
    for (const MacroExport& made : parse.exports) {
      if (made.written != written) continue;
      exported = true;
      if (!exported_.insert(made.name).second) continue;
      exports_.push_back(made);
      std::vector<Decl> decls;
      for (const Decl& decl : parse.decls) {
        if (decl.name == made.name) decls.push_back(decl);
      }
      for (Decl& decl : decls) decl.config = Describe(settings);
      if (!decls.empty() && !found_.contains(made.name)) found_[made.name] = std::move(decls);
      for (const Decl& decl : parse.elsewhere) {
        if (decl.name != made.name || elsewhere_.contains(made.name)) continue;
        elsewhere_[made.name] = decl;
        elsewhere_[made.name].config = Describe(settings);
      }
    }
    // The tries left may reach other expansions ("#ifdef CONFIG_A M(a) #endif #ifdef CONFIG_B
    // M(b) #endif").
    if (exported && pending_[written].tries.empty()) pending_.erase(written);
    return exported;
  }

  // The records of `name`: as found, as declared elsewhere, or as not found.
  std::string Records(const std::string& name, const std::string& file,
                      const std::string& source_dir, TypeLines& types) const {
    if (const auto it = found_.find(name); it != found_.end()) {
      std::string lines;
      for (const Decl& decl : it->second) lines += types.Before(decl) + DeclJson(decl, file) + "\n";
      return lines;
    }
    if (const auto other = elsewhere_.find(name); other != elsewhere_.end()) {
      Decl decl = other->second;
      decl.file = RelativeToSource(decl.file, source_dir);
      return types.Before(decl) + DeclJson(decl, file) + "\n";
    }
    return MissingJson(name, file) + "\n";
  }

  std::unordered_map<std::string, std::vector<Decl>> found_;
  std::unordered_map<std::string, Decl> elsewhere_;
  std::unordered_map<std::string, Pending> pending_;
  std::vector<MacroExport> exports_;          // in the order the parses met them
  std::unordered_set<std::string> exported_;  // their names
};

}  // namespace

Result<ParseResult> Search::Parse(ParseRequest request) const {
  request.incomplete = options_.mode == Mode::kHeader;
  request.debug = debug_;
  request.types = types_;
  if (host_.empty()) return analyzer::Parse(options_.file, flags_, request);
  request.collect_from = options_.file;
  return analyzer::Parse(host_, flags_, request);
}

Result<std::string> Search::KernelRecords(std::string_view source, const std::string& file) const {
  const std::unordered_set<std::string> namespaces = ScanExportNamespaces(source);
  ParseRequest request;
  request.macro_exports = true;
  request.wanted = FilterNames(
      options_.filter_funs, [](std::string_view) { return false; }, namespaces);
  Settings base = base_;
  request.settings = base;
  auto [first, error] = Parse(request);
  if (!error.ok()) return {{}, error};
  TypeLines types(file, options_.source_dir);
  // A file that the source including it includes only under an option: every parse is with
  // that option set too, and only that one where the two disagree, since without it the file
  // is not compiled at all.
  if (!first.reach_file.empty()) {
    if (!MergeSettings(base, first.reach_file.front())) base = first.reach_file.front();
    request.settings = base;
    auto [reached, reached_error] = Parse(request);
    if (!reached_error.ok()) return {{}, reached_error};
    first = std::move(reached);
  }
  if (!base.empty()) {
    for (Decl& decl : first.decls) decl.config = Describe(base);
    for (Decl& decl : first.elsewhere) decl.config = Describe(base);
  }

  types.Add(first.types);
  KernelFinds finds(first);
  // The names the file's macros export are looked for after those the filter names.
  std::vector<std::string> wanted = request.wanted;
  std::unordered_set<std::string> known(wanted.begin(), wanted.end());
  for (const MacroExport& made : finds.exports()) {
    if (known.insert(made.name).second) wanted.push_back(made.name);
  }
  for (int round = 0; round < kMaxKernelReparses && !finds.done(); ++round) {
    ParseRequest again;
    again.macro_exports = true;
    const std::vector<Try> group = finds.NextGroup(wanted, base, again.settings);
    if (group.empty()) break;
    for (const Try& t : group) again.wanted.push_back(t.first);
    auto [parsed, parse_error] = Parse(again);
    if (!parse_error.ok()) break;
    types.Add(parsed.types);
    finds.Take(group, parsed);
  }

  const std::vector<std::string> names = FilterNames(
      options_.filter_funs, [&](std::string_view name) { return finds.Found(name); }, namespaces);
  return {finds.Lines(names, file, options_.source_dir, types), {}};
}

Result<std::string> Search::HeaderRecords(const std::string& file) const {
  ParseRequest request;
  request.arm_hints = true;
  auto [first, error] = Parse(request);
  if (!error.ok()) return {{}, error};
  TypeLines types(file, options_.source_dir);
  types.Add(first.types);
  std::vector<Decl> decls = std::move(first.decls);
  std::vector<ArmHint> hints = std::move(first.arm_hints);
  // Arms that options turned on reach come first: they are what a configuration that builds
  // more than the stand-in declares; arms that need an option off come after.
  std::stable_partition(hints.begin(), hints.end(), [](const ArmHint& hint) {
    return std::all_of(hint.settings.begin(), hint.settings.end(),
                       [](const Setting& setting) { return setting.on; });
  });
  for (int round = 0; round < kMaxHeaderReparses && !hints.empty(); ++round) {
    // One parse serves every arm whose settings agree with the others', and with what the
    // others' conditions need left as it is.
    Settings merged;
    Settings needed;
    std::vector<ArmHint> group;
    for (auto it = hints.begin(); it != hints.end();) {
      Settings arm_needs = it->settings;
      Settings with_arm = needed;
      if (MergeSettings(arm_needs, it->kept) && MergeSettings(with_arm, arm_needs)) {
        MergeSettings(merged, it->settings);
        needed = std::move(with_arm);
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
    types.Add(second.types);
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
  for (const Decl& decl : decls) lines += types.Before(decl) + DeclJson(decl, file) + "\n";
  return {std::move(lines), {}};
}

Result<std::string> Search::PlainRecords(const std::string& file) const {
  auto [parsed, error] = Parse({});
  if (!error.ok()) return {{}, error};
  TypeLines types(file, options_.source_dir);
  types.Add(parsed.types);
  std::string lines;
  for (const Decl& decl : parsed.decls) lines += types.Before(decl) + DeclJson(decl, file) + "\n";
  return {std::move(lines), {}};
}

}  // namespace analyzer
