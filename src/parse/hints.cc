#include "parse/hints.h"

#include <clang/Lex/MacroInfo.h>

#include <algorithm>
#include <cctype>
#include <unordered_set>

namespace analyzer {
namespace {

// Offsets of `name` as a whole identifier in `text`, from `begin` to `end`.
std::vector<size_t> Occurrences(std::string_view text, std::string_view name, size_t begin,
                                size_t end) {
  std::vector<size_t> found;
  end = std::min(end, text.size());
  const auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (size_t at = text.find(name, begin); at != std::string_view::npos && at + name.size() <= end;
       at = text.find(name, at + 1)) {
    if (at > 0 && ident(text[at - 1])) continue;
    if (at + name.size() < text.size() && ident(text[at + name.size()])) continue;
    found.push_back(at);
  }
  return found;
}

// The identifiers of `text` that are not C keywords, once each, in order.
std::vector<std::string_view> Identifiers(std::string_view text) {
  static const std::unordered_set<std::string_view> kKeywords = {
      "auto",          "char",   "const",    "double", "enum",         "extern",
      "float",         "inline", "int",      "long",   "register",     "restrict",
      "short",         "signed", "static",   "struct", "typedef",      "union",
      "unsigned",      "void",   "volatile", "_Bool",  "__inline",     "__inline__",
      "__attribute__", "__user", "__iomem",  "__init", "__must_check", "__always_inline",
      "noinline",      "__cold", "__weak"};
  std::vector<std::string_view> found;
  const auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  size_t i = 0;
  while (i < text.size()) {
    if (!ident(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && ident(text[end])) ++end;
    const std::string_view word = text.substr(i, end - i);
    i = end;
    if (std::isdigit(static_cast<unsigned char>(word[0])) || kKeywords.contains(word)) continue;
    if (std::find(found.begin(), found.end(), word) == found.end()) found.push_back(word);
  }
  return found;
}

// Whether the occurrence of a name at `at` (`size` bytes) in `text` defines it as a type: "struct
// NAME {", "union NAME {", "enum NAME {", or the last name of a typedef.
bool Defines(std::string_view text, size_t at, size_t size) {
  size_t after = at + size;
  while (after < text.size() && std::isspace(static_cast<unsigned char>(text[after]))) ++after;
  const size_t line = text.rfind('\n', at);
  const std::string_view before = text.substr(line == std::string_view::npos ? 0 : line + 1,
                                              at - (line == std::string_view::npos ? 0 : line + 1));
  if (after < text.size() && text[after] == '{') {
    return before.ends_with("struct ") || before.ends_with("union ") || before.ends_with("enum ");
  }
  return after < text.size() && text[after] == ';' &&
         before.find_first_not_of(" \t") != std::string_view::npos &&
         before.substr(before.find_first_not_of(" \t")).starts_with("typedef");
}

// The macro whose definition in `text` holds offset `at` ("#define NAME(...) ... \\" over
// continued lines); empty when `at` is in no definition.
std::string_view DefiningMacro(std::string_view text, size_t at) {
  size_t start = text.rfind('\n', at);
  start = start == std::string_view::npos ? 0 : start + 1;
  while (start >= 2 && text[start - 2] == '\\') {
    const size_t previous = text.rfind('\n', start - 2);
    start = previous == std::string_view::npos ? 0 : previous + 1;
  }
  std::string_view line = text.substr(start);
  const auto skip_blanks = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip_blanks();
  if (!line.starts_with('#')) return {};
  line.remove_prefix(1);
  skip_blanks();
  if (!line.starts_with("define") || line.size() < 7 || (line[6] != ' ' && line[6] != '\t')) {
    return {};
  }
  line.remove_prefix(6);
  skip_blanks();
  size_t end = 0;
  while (end < line.size() &&
         (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_')) {
    ++end;
  }
  if (end == 0 || static_cast<size_t>(line.data() + end - text.data()) > at) return {};
  return line.substr(0, end);
}

}  // namespace

HintFinder::HintFinder(clang::Preprocessor& preprocessor, clang::FileID file, const SkipLog& skips)
    : preprocessor_(preprocessor),
      sources_(preprocessor.getSourceManager()),
      skips_(skips),
      main_id_(file) {}

NameHint HintFinder::ForName(const std::string& name, const NameEvidence& evidence) {
  NameHint hint{name, {}};
  const std::string_view main_text = sources_.getBufferData(main_id_);
  // Its definition in an arm of the file that was off.
  for (const SkipLog::Range& range : skips_.Of(main_id_)) {
    for (size_t at : Occurrences(main_text, name, range.begin, range.end)) {
      AddMakeTrue(main_id_, at, hint);
    }
  }
  // A header's stub for an option that is off: a macro of that name, or a declaration that
  // clang took instead of (or rejected along with) the file's own.
  if (clang::IdentifierInfo* id = preprocessor_.getIdentifierInfo(name)) {
    if (const clang::MacroInfo* macro = preprocessor_.getMacroInfo(id)) {
      AddMakeFalse(macro->getDefinitionLoc(), hint);
    }
  }
  // A declaration the file wrote with an error: the types it names may be defined only
  // under an option that is off, its own name's among them ("int i2c_slave_event(...,
  // enum i2c_slave_event event)"), in the order it names them.
  for (std::string_view type : Identifiers(evidence.rejected_text)) {
    if (hint.tries.size() >= 2) continue;
    skips_.ForEachFile([&](clang::FileID file, const std::vector<SkipLog::Range>& ranges) {
      const std::string_view text = sources_.getBufferData(file);
      for (const SkipLog::Range& range : ranges) {
        for (size_t at : Occurrences(text, type, range.begin, range.end)) {
          if (Defines(text, at, type.size())) AddMakeTrue(file, at, hint);
        }
      }
    });
  }
  const Decl* declared = evidence.elsewhere;
  if (declared != nullptr && (evidence.rejected || (declared->definition && declared->is_static))) {
    AddMakeFalse(evidence.elsewhere_location, hint);
  }
  // Declared nowhere the parse saw: a header's declaration in an arm that was off.
  if (hint.tries.empty() && declared == nullptr) {
    skips_.ForEachFile([&](clang::FileID file, const std::vector<SkipLog::Range>& ranges) {
      if (file == main_id_ || hint.tries.size() >= 2) return;
      const std::string_view text = sources_.getBufferData(file);
      for (const SkipLog::Range& range : ranges) {
        for (size_t at : Occurrences(text, name, range.begin, range.end)) {
          AddMakeTrue(file, at, hint);
        }
      }
    });
  }
  return hint;
}

NameHint HintFinder::ForRename(const std::string& name, const std::string& target) {
  NameHint hint{name, {}};
  clang::IdentifierInfo* id = preprocessor_.getIdentifierInfo(name);
  const clang::MacroInfo* macro = id == nullptr ? nullptr : preprocessor_.getMacroInfo(id);
  Settings settings;
  if (macro == nullptr || !SolveNotTaken(macro->getDefinitionLoc(), settings)) return hint;
  const auto renames = [&](const Setting& setting) {
    return setting.macro == name || setting.macro == target;
  };
  if (std::none_of(settings.begin(), settings.end(), renames)) AddTry(std::move(settings), hint);
  return hint;
}

NameHint HintFinder::ForWritten(const std::string& written) {
  // A macro that expands to another that expands to the export, and so on; each level is one
  // more macro whose invocations are looked for.
  constexpr size_t kMaxMacros = 8;
  NameHint hint{written, {}};
  const std::string_view main_text = sources_.getBufferData(main_id_);
  for (const SkipLog::Range& range : skips_.Of(main_id_)) {
    for (size_t at : Occurrences(main_text, written, range.begin, range.end)) {
      AddMakeTrue(main_id_, at, hint);
    }
  }
  std::vector<std::string_view> macros;
  const auto add_macros_around = [&](std::string_view name, std::string_view inner) {
    for (size_t at : Occurrences(main_text, name, 0, main_text.size())) {
      const std::string_view macro = DefiningMacro(main_text, at);
      if (!macro.empty() && macro != inner && macros.size() < kMaxMacros &&
          std::find(macros.begin(), macros.end(), macro) == macros.end()) {
        macros.push_back(macro);
      }
    }
  };
  add_macros_around(written, {});
  for (size_t i = 0; i < macros.size(); ++i) {
    const std::string_view macro = macros[i];
    skips_.ForEachFile([&](clang::FileID file, const std::vector<SkipLog::Range>& ranges) {
      const std::string_view text = sources_.getBufferData(file);
      for (const SkipLog::Range& range : ranges) {
        for (size_t at : Occurrences(text, macro, range.begin, range.end)) {
          AddMakeTrue(file, at, hint);
        }
      }
    });
    add_macros_around(macro, macro);
  }
  return hint;
}

std::vector<Settings> HintFinder::ForInclusion(const std::string& path) {
  NameHint hint;
  const size_t slash = path.rfind('/');
  // Built piece by piece: g++ 12 warns falsely (-Wrestrict) of "\"" + name + "\"" here.
  std::string quoted = "\"";
  quoted += std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  quoted += '"';
  const std::string_view text = sources_.getBufferData(main_id_);
  for (const SkipLog::Range& range : skips_.Of(main_id_)) {
    const std::string_view skipped = text.substr(range.begin, range.end - range.begin);
    for (size_t at = skipped.find(quoted); at != std::string_view::npos;
         at = skipped.find(quoted, at + 1)) {
      AddMakeTrue(main_id_, range.begin + at, hint);
    }
  }
  return std::move(hint.tries);
}

std::vector<ArmHint> HintFinder::ForArms() {
  std::vector<ArmHint> hints;
  const Conditionals& conditions = Of(main_id_);
  for (size_t arm = 0; arm < conditions.arm_count(); ++arm) {
    if (!conditions.at_file_scope(arm) || !conditions.may_declare(arm) ||
        !skips_.Skipped(main_id_, conditions.body_begin(arm))) {
      continue;
    }
    Settings settings;
    Settings kept;
    if (!conditions.Solve(Untaken(main_id_, conditions.Enclosing(conditions.body_begin(arm))), {},
                          State(), settings, &kept) ||
        settings.empty()) {
      continue;
    }
    hints.push_back({conditions.body_begin(arm), conditions.body_end(arm), std::move(settings),
                     std::move(kept)});
  }
  return hints;
}

std::function<MacroState(std::string_view)> HintFinder::State() {
  return [this](std::string_view name) {
    clang::IdentifierInfo* id = preprocessor_.getIdentifierInfo(name);
    const clang::MacroInfo* macro = id == nullptr ? nullptr : preprocessor_.getMacroInfo(id);
    if (macro == nullptr) return MacroState::kUndefined;
    if (macro->getNumTokens() != 1 || !macro->tokens().front().is(clang::tok::numeric_constant)) {
      return MacroState::kOther;
    }
    const clang::Token& token = macro->tokens().front();
    const std::string_view spelling(token.getLiteralData(), token.getLength());
    return spelling.find_first_not_of("0uUlL") == std::string_view::npos ? MacroState::kZero
                                                                         : MacroState::kNonZero;
  };
}

const Conditionals& HintFinder::Of(clang::FileID file) {
  const unsigned key = file.getHashValue();
  auto it = cache_.find(key);
  if (it == cache_.end()) {
    it = cache_.emplace(key, Conditionals::Scan(sources_.getBufferData(file))).first;
  }
  return it->second;
}

std::vector<size_t> HintFinder::Untaken(clang::FileID file, const std::vector<size_t>& chain) {
  const Conditionals& conditions = Of(file);
  std::vector<size_t> untaken;
  for (size_t arm : chain) {
    if (skips_.Skipped(file, conditions.body_begin(arm))) untaken.push_back(arm);
  }
  return untaken;
}

void HintFinder::AddTry(Settings settings, NameHint& hint) {
  constexpr size_t kMaxTries = 4;
  if (settings.empty() || hint.tries.size() >= kMaxTries) return;
  for (const Settings& known : hint.tries) {
    if (known == settings) return;
  }
  hint.tries.push_back(std::move(settings));
}

void HintFinder::AddMakeTrue(clang::FileID file, size_t offset, NameHint& hint) {
  const std::vector<size_t> untaken = Untaken(file, Of(file).Enclosing(offset));
  Settings settings;
  if (!untaken.empty() && Of(file).Solve(untaken, {}, State(), settings)) {
    AddTry(std::move(settings), hint);
  }
}

// The arm that holds `location` (a header's stub) made not to be taken.
void HintFinder::AddMakeFalse(clang::SourceLocation location, NameHint& hint) {
  if (location.isInvalid() || sources_.getDecomposedExpansionLoc(location).first == main_id_) {
    return;
  }
  Settings settings;
  if (SolveNotTaken(location, settings)) AddTry(std::move(settings), hint);
}

// Settings under which the innermost arm that holds `location` is not taken; false for none.
bool HintFinder::SolveNotTaken(clang::SourceLocation location, Settings& settings) {
  if (location.isInvalid()) return false;
  const auto [file, offset] = sources_.getDecomposedExpansionLoc(location);
  if (file.isInvalid()) return false;
  bool invalid = false;
  const clang::SrcMgr::SLocEntry& entry = sources_.getSLocEntry(file, &invalid);
  if (invalid || !entry.isFile()) return false;
  const std::vector<size_t> chain = Of(file).Enclosing(offset);
  return !chain.empty() && Of(file).Solve({}, {chain.back()}, State(), settings);
}

}  // namespace analyzer
