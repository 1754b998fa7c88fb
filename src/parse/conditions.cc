#include "parse/conditions.h"

#include <algorithm>
#include <cctype>

namespace analyzer {
namespace {

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Returns `text` with every comment replaced by spaces, newlines kept, so that offsets and
// lines stay those of the file; string and character literals are skipped over whole.
std::string WithoutComments(std::string_view text) {
  std::string out(text);
  size_t i = 0;
  while (i < out.size()) {
    const char c = out[i];
    if (c == '"' || c == '\'') {
      for (++i; i < out.size() && out[i] != c && out[i] != '\n'; ++i) {
        if (out[i] == '\\') ++i;
      }
      ++i;
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      // A comment is one space: a line it spans goes on after it, so each newline kept (for
      // the offsets) is escaped, as if the line were continued. A #define whose body holds
      // such a comment then ends where the preprocessor ends it.
      const size_t end = out.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? out.size() : end + 2;
      for (; i < stop; ++i) {
        if (out[i] == '\n') {
          out[i - 1] = '\\';
        } else {
          out[i] = ' ';
        }
      }
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
      for (; i < out.size() && out[i] != '\n'; ++i) {
        if (out[i] == '\\' && i + 1 < out.size() && out[i + 1] == '\n') {
          ++i;  // a line comment goes on over an escaped newline
          continue;
        }
        out[i] = ' ';
      }
    } else {
      ++i;
    }
  }
  return out;
}

bool IsReserved(std::string_view macro) {
  return macro.size() >= 2 && macro[0] == '_' &&
         (macro[1] == '_' || std::isupper(static_cast<unsigned char>(macro[1])));
}

const Setting* Find(const Settings& settings, std::string_view macro) {
  for (const Setting& setting : settings) {
    if (setting.macro == macro) return &setting;
  }
  return nullptr;
}

}  // namespace

std::string SettingsHeader(const Settings& settings) {
  std::string text;
  for (const Setting& setting : settings) {
    text += "#undef " + setting.macro + "\n";
    if (setting.on) text += "#define " + setting.macro + " 1\n";
  }
  return text;
}

std::string Describe(const Setting& setting) {
  return setting.on ? setting.macro : "!" + setting.macro;
}

bool MergeSettings(Settings& into, const Settings& more) {
  Settings merged = into;
  for (const Setting& setting : more) {
    if (const Setting* known = Find(merged, setting.macro)) {
      if (known->on != setting.on) return false;
      continue;
    }
    merged.push_back(setting);
  }
  std::sort(merged.begin(), merged.end(),
            [](const Setting& a, const Setting& b) { return a.macro < b.macro; });
  into = std::move(merged);
  return true;
}

bool DeclaresAtFileScope(std::string_view source, std::string_view name, size_t from,
                         const std::vector<TextRange>& skipped) {
  // Comments are blanks, as the preprocessor makes them, so only code is scanned.
  const std::string code = WithoutComments(source);
  const std::string_view text = code;
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  auto range = skipped.begin();
  int depth = 0;
  char last = ';';         // the last character of code, blanks aside
  bool line_start = true;  // nothing but blanks since the line began
  size_t i = 0;
  while (i < text.size()) {
    while (range != skipped.end() && range->end < i) ++range;
    if (range != skipped.end() && range->begin <= i) {
      i = range->end + 1;
      line_start = true;
      continue;
    }
    const char c = text[i];
    if (c == '#' && line_start) {
      // To the end of the line, over escaped newlines.
      for (; i < text.size() && text[i] != '\n'; ++i) {
        if (text[i] == '\\') ++i;
      }
      continue;
    }
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
      i += 2;  // a line continued, as a comment over lines also reads
      continue;
    }
    if (blank(c)) {
      if (c == '\n') line_start = true;
      ++i;
      continue;
    }
    line_start = false;
    if (c == '"' || c == '\'') {
      for (++i; i < text.size() && text[i] != c && text[i] != '\n'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
    } else if (IsIdentChar(c)) {
      size_t end = i;
      while (end < text.size() && IsIdentChar(text[end])) ++end;
      if (depth == 0 && i >= from && text.substr(i, end - i) == name &&
          (IsIdentChar(last) || last == '*')) {
        size_t after = end;
        while (after < text.size() && blank(text[after])) ++after;
        if (after < text.size() && text[after] == '(') return true;
      }
      i = end;
    } else {
      if (c == '{') ++depth;
      if (c == '}' && depth > 0) --depth;
      ++i;
    }
    last = text[i - 1];
  }
  return false;
}

// A recursive-descent reader of #if expressions, as far as configurations go: !, &&, ||,
// parentheses, defined, IS_ENABLED() and its kin, numbers and macro names. Anything else
// (comparisons, arithmetic, other function-like macros) is an opaque operand whose value is
// never known.
class ExpressionParser {
 public:
  ExpressionParser(Conditionals& owner, std::string_view text) : owner_(owner) { Tokenize(text); }

  int Parse() {
    const int node = Or();
    if (pos_ != tokens_.size()) return Opaque();
    return node;
  }

 private:
  void Tokenize(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else if (IsIdentChar(c)) {  // names and numbers alike
        size_t end = i;
        while (end < text.size() && IsIdentChar(text[end])) ++end;
        tokens_.push_back(text.substr(i, end - i));
        i = end;
      } else if (i + 1 < text.size() &&
                 ((c == '&' && text[i + 1] == '&') || (c == '|' && text[i + 1] == '|'))) {
        tokens_.push_back(text.substr(i, 2));
        i += 2;
      } else {
        tokens_.push_back(text.substr(i, 1));
        ++i;
      }
    }
  }

  std::string_view Peek() const { return pos_ < tokens_.size() ? tokens_[pos_] : ""; }
  bool Accept(std::string_view token) {
    if (Peek() != token || pos_ >= tokens_.size()) return false;
    ++pos_;
    return true;
  }

  int Opaque() { return owner_.Add(Conditionals::Op::kOpaque); }

  int Or() {
    int node = And();
    while (Accept("||")) {
      const int right = And();
      node = owner_.Add(Conditionals::Op::kOr, false, {}, node, right);
    }
    return node;
  }

  int And() {
    int node = Unary();
    while (Accept("&&")) {
      const int right = Unary();
      node = owner_.Add(Conditionals::Op::kAnd, false, {}, node, right);
    }
    return node;
  }

  int Unary() {
    if (Accept("!")) return owner_.Add(Conditionals::Op::kNot, false, {}, Unary());
    const int node = Primary();
    // An operand of a comparison or of arithmetic: the whole operand is opaque, up to the next
    // && or || or the ")" that closes its group.
    if (pos_ < tokens_.size() && Peek() != "&&" && Peek() != "||" && Peek() != ")") {
      int depth = 0;
      while (pos_ < tokens_.size()) {
        const std::string_view token = Peek();
        if (depth == 0 && (token == "&&" || token == "||" || token == ")")) break;
        if (token == "(") ++depth;
        if (token == ")") --depth;
        ++pos_;
      }
      return Opaque();
    }
    return node;
  }

  // The name in "NAME", "(NAME)"; empty when neither.
  std::string_view MacroArgument(bool parenthesized) {
    if (parenthesized && !Accept("(")) return {};
    const std::string_view name = Peek();
    if (name.empty() || !IsIdentStart(name[0])) return {};
    ++pos_;
    if (parenthesized && !Accept(")")) return {};
    return name;
  }

  int Primary() {
    const std::string_view token = Peek();
    if (token.empty()) return Opaque();
    if (Accept("(")) {
      const int node = Or();
      if (!Accept(")")) return Opaque();
      return node;
    }
    if (std::isdigit(static_cast<unsigned char>(token[0]))) {
      ++pos_;
      const bool zero = token.find_first_not_of('0') == std::string_view::npos || token == "0L" ||
                        token == "0U" || token == "0UL";
      return owner_.Add(Conditionals::Op::kConst, !zero);
    }
    if (!IsIdentStart(token[0])) return Opaque();
    ++pos_;
    if (token == "defined") {
      const bool parenthesized = Peek() == "(";
      const std::string_view name = MacroArgument(parenthesized);
      if (name.empty()) return Opaque();
      return owner_.Add(Conditionals::Op::kDefined, false, std::string(name));
    }
    // The kernel's own tests of an option: on ("y" is defined as 1) or, for IS_MODULE,
    // built as a module (<option>_MODULE defined as 1).
    if (token == "IS_ENABLED" || token == "IS_BUILTIN" || token == "IS_REACHABLE" ||
        token == "IS_MODULE") {
      const std::string_view name = MacroArgument(true);
      if (name.empty()) return Opaque();
      std::string macro(name);
      if (token == "IS_MODULE") macro += "_MODULE";
      return owner_.Add(Conditionals::Op::kValue, false, std::move(macro));
    }
    if (Peek() == "(") {  // another function-like macro: its value is not ours to know
      int depth = 0;
      do {
        if (Peek() == "(") ++depth;
        if (Peek() == ")") --depth;
        ++pos_;
      } while (pos_ < tokens_.size() && depth > 0);
      return Opaque();
    }
    return owner_.Add(Conditionals::Op::kValue, false, std::string(token));
  }

  Conditionals& owner_;
  std::vector<std::string_view> tokens_;
  size_t pos_ = 0;
};

int Conditionals::Add(Op op, bool value, std::string macro, int left, int right) {
  nodes_.push_back({op, value, std::move(macro), left, right});
  return static_cast<int>(nodes_.size() - 1);
}

int Conditionals::ParseExpression(std::string_view text) {
  return ExpressionParser(*this, text).Parse();
}

int Conditionals::Taken(size_t arm) {
  int node = arms_[arm].condition;
  for (size_t before = arms_[arm].group_first; before < arm; ++before) {
    if (arms_[before].group_first != arms_[arm].group_first) continue;  // a nested group's arm
    const int negated = Add(Op::kNot, false, {}, arms_[before].condition);
    node = Add(Op::kAnd, false, {}, node, negated);
  }
  return node;
}

Conditionals Conditionals::Scan(std::string_view original) {
  Conditionals scanned;
  const std::string text = WithoutComments(original);
  struct Open {
    size_t first;    // the group's #if arm
    size_t current;  // its arm now open
  };
  std::vector<Open> open;
  const auto close_current = [&](size_t at) {
    if (!open.empty()) scanned.arms_[open.back().current].body_end = at;
  };
  int depth = 0;  // of braces, over the code of every arm
  size_t line_begin = 0;
  while (line_begin < text.size()) {
    // One logical line: physical lines joined where they end in a backslash.
    size_t end = line_begin;
    std::string logical;
    for (;;) {
      const size_t newline = text.find('\n', end);
      const size_t stop = newline == std::string::npos ? text.size() : newline;
      std::string_view piece(text.data() + end, stop - end);
      const bool continued = !piece.empty() && piece.back() == '\\';
      if (continued) piece.remove_suffix(1);
      logical.append(piece);
      end = stop == text.size() ? stop : stop + 1;
      if (!continued || stop == text.size()) break;
    }
    const size_t directive_at = line_begin;
    line_begin = end;

    std::string_view line = logical;
    const size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string_view::npos) continue;
    if (line[hash] != '#') {
      if (line.find_first_of("(;") != std::string_view::npos) {
        for (const Open& group : open) scanned.arms_[group.current].may_declare = true;
      }
      for (char c : line) depth += c == '{' ? 1 : c == '}' ? -1 : 0;
      continue;
    }
    line.remove_prefix(hash + 1);
    const size_t name_at = line.find_first_not_of(" \t");
    if (name_at == std::string_view::npos) continue;
    line.remove_prefix(name_at);
    size_t name_end = 0;
    while (name_end < line.size() && IsIdentChar(line[name_end])) ++name_end;
    const std::string_view name = line.substr(0, name_end);
    const std::string_view rest = line.substr(name_end);

    const auto open_arm = [&](int condition, bool new_group) {
      Arm arm;
      arm.condition = condition;
      arm.body_begin = end;
      arm.body_end = text.size();
      arm.depth = depth;
      const size_t index = scanned.arms_.size();
      if (new_group) {
        arm.group_first = index;
        open.push_back({index, index});
      } else {
        arm.group_first = open.back().first;
        open.back().current = index;
      }
      scanned.arms_.push_back(arm);
    };
    if (name == "if") {
      open_arm(scanned.ParseExpression(rest), true);
    } else if (name == "ifdef" || name == "ifndef") {
      std::string_view macro = rest;
      while (!macro.empty() && std::isspace(static_cast<unsigned char>(macro.front()))) {
        macro.remove_prefix(1);
      }
      size_t macro_end = 0;
      while (macro_end < macro.size() && IsIdentChar(macro[macro_end])) ++macro_end;
      int node = macro_end == 0
                     ? scanned.Add(Op::kOpaque)
                     : scanned.Add(Op::kDefined, false, std::string(macro.substr(0, macro_end)));
      if (name == "ifndef") node = scanned.Add(Op::kNot, false, {}, node);
      open_arm(node, true);
    } else if ((name == "elif" || name == "else") && !open.empty()) {
      close_current(directive_at);
      open_arm(name == "elif" ? scanned.ParseExpression(rest) : scanned.Add(Op::kConst, true),
               false);
    } else if (name == "endif" && !open.empty()) {
      close_current(directive_at);
      open.pop_back();
    }
  }
  scanned.taken_.resize(scanned.arms_.size());
  for (size_t arm = 0; arm < scanned.arms_.size(); ++arm) scanned.taken_[arm] = scanned.Taken(arm);
  return scanned;
}

std::vector<size_t> Conditionals::Enclosing(size_t offset) const {
  std::vector<size_t> chain;
  for (size_t arm = 0; arm < arms_.size(); ++arm) {
    if (arms_[arm].body_begin <= offset && offset < arms_[arm].body_end) chain.push_back(arm);
  }
  return chain;
}

void Conditionals::CollectMacros(int node, std::vector<std::string>& out) const {
  if (node < 0) return;
  const Node& n = nodes_[static_cast<size_t>(node)];
  if (n.op == Op::kDefined || n.op == Op::kValue) {
    if (std::find(out.begin(), out.end(), n.macro) == out.end()) out.push_back(n.macro);
  }
  CollectMacros(n.left, out);
  CollectMacros(n.right, out);
}

std::vector<std::string> Conditionals::MacrosOf(const std::vector<size_t>& arms) const {
  std::vector<std::string> macros;
  for (size_t arm : arms) CollectMacros(taken_[arm], macros);
  return macros;
}

Conditionals::Tri Conditionals::Eval(
    int node, const Settings& settings,
    const std::function<MacroState(std::string_view)>& state) const {
  const Node& n = nodes_[static_cast<size_t>(node)];
  switch (n.op) {
    case Op::kConst:
      return n.value ? Tri::kTrue : Tri::kFalse;
    case Op::kOpaque:
      return Tri::kUnknown;
    case Op::kDefined:
    case Op::kValue: {
      if (const Setting* setting = Find(settings, n.macro)) {
        return setting->on ? Tri::kTrue : Tri::kFalse;
      }
      const MacroState now = state(n.macro);
      if (now == MacroState::kUndefined) return Tri::kFalse;
      if (n.op == Op::kDefined || now == MacroState::kNonZero) return Tri::kTrue;
      return now == MacroState::kZero ? Tri::kFalse : Tri::kUnknown;
    }
    case Op::kNot: {
      const Tri inner = Eval(n.left, settings, state);
      if (inner == Tri::kUnknown) return inner;
      return inner == Tri::kTrue ? Tri::kFalse : Tri::kTrue;
    }
    case Op::kAnd:
    case Op::kOr: {
      const Tri stop = n.op == Op::kAnd ? Tri::kFalse : Tri::kTrue;
      const Tri left = Eval(n.left, settings, state);
      if (left == stop) return stop;
      const Tri right = Eval(n.right, settings, state);
      if (right == stop) return stop;
      return left == Tri::kUnknown || right == Tri::kUnknown
                 ? Tri::kUnknown
                 : (stop == Tri::kFalse ? Tri::kTrue : Tri::kFalse);
    }
  }
  return Tri::kUnknown;
}

bool Conditionals::Solve(const std::vector<size_t>& make_true,
                         const std::vector<size_t>& make_false,
                         const std::function<MacroState(std::string_view)>& state, Settings& out,
                         Settings* kept) const {
  std::vector<std::string> macros;
  for (size_t arm : make_true) CollectMacros(taken_[arm], macros);
  for (size_t arm : make_false) CollectMacros(taken_[arm], macros);
  std::erase_if(macros, [](const std::string& macro) { return IsReserved(macro); });
  // Conditions test a handful of macros; beyond that the search would not end in time.
  constexpr size_t kMaxMacros = 16;
  constexpr size_t kMaxChanges = 4;
  if (macros.size() > kMaxMacros) macros.resize(kMaxMacros);

  const auto holds = [&](const Settings& settings) {
    for (size_t arm : make_true) {
      if (Eval(taken_[arm], settings, state) != Tri::kTrue) return false;
    }
    for (size_t arm : make_false) {
      if (Eval(taken_[arm], settings, state) != Tri::kFalse) return false;
    }
    return true;
  };

  // The fewest changes first; among those, macros turned on before macros turned off.
  const size_t n = macros.size();
  for (size_t changes = 0; changes <= std::min(n, kMaxChanges); ++changes) {
    std::vector<size_t> pick(changes);
    for (size_t i = 0; i < changes; ++i) pick[i] = i;
    for (;;) {
      for (uint32_t mask = (1u << changes); mask-- > 0;) {
        Settings settings;
        for (size_t i = 0; i < changes; ++i) {
          settings.push_back({macros[pick[i]], ((mask >> (changes - 1 - i)) & 1u) != 0});
        }
        if (holds(settings)) {
          const auto by_macro = [](const Setting& a, const Setting& b) {
            return a.macro < b.macro;
          };
          std::sort(settings.begin(), settings.end(), by_macro);
          if (kept != nullptr) {
            kept->clear();
            for (const std::string& macro : macros) {
              if (Find(settings, macro) != nullptr) continue;
              const bool defined = state(macro) != MacroState::kUndefined;
              Settings changed = settings;
              changed.push_back({macro, !defined});
              if (!holds(changed)) kept->push_back({macro, defined});
            }
            std::sort(kept->begin(), kept->end(), by_macro);
          }
          out = std::move(settings);
          return true;
        }
      }
      // The next combination of `changes` macros out of n, in lexicographic order.
      size_t i = changes;
      while (i > 0 && pick[i - 1] == n - changes + i - 1) --i;
      if (i == 0) break;
      ++pick[i - 1];
      for (size_t j = i; j < changes; ++j) pick[j] = pick[j - 1] + 1;
    }
  }
  return false;
}

}  // namespace analyzer
