#include "parse/kconfig.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "cache/inputs.h"

namespace analyzer {
namespace {

// Files source each other a few levels deep; a tree that sources itself stops here.
constexpr int kMaxSourceDepth = 16;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The column a line's text starts at, tabs to the next multiple of eight as the Kconfig lexer
// counts them, and the number of characters before it; the end of help text is found by it.
std::pair<size_t, size_t> Indent(std::string_view line) {
  size_t column = 0;
  size_t chars = 0;
  for (; chars < line.size(); ++chars) {
    if (line[chars] == ' ') {
      ++column;
    } else if (line[chars] == '\t') {
      column = (column / 8 + 1) * 8;
    } else {
      break;
    }
  }
  return {column, chars};
}

// The end of the quoted string that starts at `at` (the index after its closing quote); the
// text's end when it is not closed.
size_t SkipQuoted(std::string_view text, size_t at) {
  const char quote = text[at];
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      return i + 1;
    }
  }
  return text.size();
}

// `line` without its comment: a '#' outside quotes starts one.
std::string_view StripComment(std::string_view line) {
  if (line.find('#') == std::string_view::npos) return line;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '"' || line[i] == '\'') {
      i = SkipQuoted(line, i);
    } else if (line[i] == '#') {
      return line.substr(0, i);
    } else {
      ++i;
    }
  }
  return line;
}

// The contents of a quoted word, escapes resolved; the word itself when it is not quoted.
std::string Unquote(std::string_view word) {
  if (word.size() < 2 || (word.front() != '"' && word.front() != '\'') ||
      word.back() != word.front()) {
    return std::string(word);
  }
  std::string text;
  for (size_t i = 1; i + 1 < word.size(); ++i) {
    if (word[i] == '\\' && i + 2 < word.size()) ++i;
    text += word[i];
  }
  return text;
}

// Splits "VALUE if CONDITION" at its "if" outside quotes and parentheses; the condition is
// empty when there is none.
std::pair<std::string_view, std::string_view> SplitIf(std::string_view text) {
  int depth = 0;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = SkipQuoted(text, i);
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (depth == 0 && c == 'i' && text.substr(i).starts_with("if") &&
        (i == 0 || IsSpace(text[i - 1])) && (i + 2 == text.size() || IsSpace(text[i + 2]))) {
      return {Trim(text.substr(0, i)), Trim(text.substr(i + 2))};
    }
    ++i;
  }
  return {Trim(text), {}};
}

// Whether `text` is a number as Kconfig writes them (decimal, or hexadecimal with 0x), and its
// value.
bool ParseNumber(std::string_view text, long long& value) {
  if (text.empty()) return false;
  const std::string copy(text);
  char* end = nullptr;
  const bool hex = copy.size() > 2 && copy[0] == '0' && (copy[1] == 'x' || copy[1] == 'X');
  value = std::strtoll(copy.c_str(), &end, hex ? 16 : 10);
  return end != nullptr && *end == '\0';
}

// Tristate truth as Kconfig computes it: n 0, m 1, y 2.
int Truth(std::string_view value) { return value == "y" ? 2 : value == "m" ? 1 : 0; }

// An evaluator of Kconfig expressions ("A && !(B || C = y)"); `resolve` gives a word's value
// (an option's value, or the word itself for a constant). Anything it cannot read is false:
// what the stand-in cannot work out is off.
template <typename Resolve>
class ExpressionEvaluator {
 public:
  ExpressionEvaluator(std::string_view text, Resolve& resolve) : text_(text), resolve_(resolve) {}

  int Evaluate() {
    const int value = Or();
    SkipSpace();
    return failed_ || at_ != text_.size() ? 0 : value;
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size() && IsSpace(text_[at_])) ++at_;
  }
  bool Take(std::string_view op) {
    SkipSpace();
    if (!text_.substr(at_).starts_with(op)) return false;
    // "!" is not the start of "!=", nor "<" of "<=".
    if (op.size() == 1 && at_ + 1 < text_.size() && text_[at_ + 1] == '=' &&
        (op == "!" || op == "<" || op == ">")) {
      return false;
    }
    at_ += op.size();
    return true;
  }
  int Or() {
    int value = And();
    while (Take("||")) value = std::max(value, And());
    return value;
  }
  int And() {
    int value = Not();
    while (Take("&&")) value = std::min(value, Not());
    return value;
  }
  int Not() {
    if (Take("!")) return 2 - Not();
    if (Take("(")) {
      const int value = Or();
      if (!Take(")")) failed_ = true;
      return value;
    }
    std::string left_storage;
    const std::string_view left = Operand(left_storage);
    static constexpr std::string_view kComparisons[] = {"!=", "<=", ">=", "=", "<", ">"};
    for (std::string_view op : kComparisons) {
      if (!Take(op)) continue;
      std::string right_storage;
      const std::string_view right = Operand(right_storage);
      long long a = 0;
      long long b = 0;
      const bool numbers = ParseNumber(left, a) && ParseNumber(right, b);
      // An order holds between numbers only: an unset number is not smaller than any.
      if (!numbers && op != "=" && op != "!=") return 0;
      const int order = numbers ? (a < b ? -1 : a > b ? 1 : 0) : left.compare(right);
      const bool holds = op == "="    ? order == 0
                         : op == "!=" ? order != 0
                         : op == "<"  ? order < 0
                         : op == "<=" ? order <= 0
                         : op == ">"  ? order > 0
                                      : order >= 0;
      return holds ? 2 : 0;
    }
    return Truth(left);
  }
  // A word's value, or a quoted string's contents (kept in `storage`).
  std::string_view Operand(std::string& storage) {
    SkipSpace();
    if (at_ >= text_.size()) {
      failed_ = true;
      return {};
    }
    const size_t start = at_;
    if (text_[at_] == '"' || text_[at_] == '\'') {
      at_ = SkipQuoted(text_, at_);
      storage = Unquote(text_.substr(start, at_ - start));
      return storage;
    }
    while (at_ < text_.size() && !IsSpace(text_[at_]) &&
           std::string_view("()!&|=<>").find(text_[at_]) == std::string_view::npos) {
      ++at_;
    }
    if (at_ == start) {
      failed_ = true;
      return {};
    }
    return resolve_(text_.substr(start, at_ - start));
  }

  std::string_view text_;
  Resolve& resolve_;
  size_t at_ = 0;
  bool failed_ = false;
};

// A symbol's name as Kconfig spells them ("64BIT" is one), nothing else.
bool IsName(std::string_view word) {
  if (word.empty()) return false;
  for (char c : word) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

// The first word of `line` and the rest, trimmed.
std::pair<std::string_view, std::string_view> FirstWord(std::string_view line) {
  size_t end = 0;
  while (end < line.size() && !IsSpace(line[end])) ++end;
  return {line.substr(0, end), Trim(line.substr(end))};
}

// The directories whose Kconfig files hold what the core headers test: the rest of the tree
// describes drivers, file systems, networking and debugging aids, which the stand-in leaves off.
bool IsCoreKconfig(std::string_view path) {
  for (std::string_view dir : {"init/", "kernel/", "mm/", "arch/"}) {
    if (path.starts_with(dir)) return path.find("/../") == std::string_view::npos;
  }
  return false;
}

}  // namespace

Kconfig::Kconfig(StandInBuild build, KconfigLoader loader)
    : build_(std::move(build)), loader_(std::move(loader)) {
  // A kernel's core Kconfig files name a few thousand options.
  symbols_.reserve(4096);
  index_.reserve(8192);
  definitions_.reserve(4096);
  for (const std::string& name : build_.assumed) {
    Symbol& symbol = symbols_[SymbolIndex(name)];
    symbol.assumed = true;
    symbol.type = Type::kBool;
  }
}

uint32_t Kconfig::SymbolIndex(std::string_view name) {
  const auto [it, inserted] = index_.try_emplace(name, static_cast<uint32_t>(symbols_.size()));
  if (inserted) symbols_.emplace_back().name = name;
  return it->second;
}

uint32_t Kconfig::AddScope(std::string_view condition, uint32_t parent) {
  scopes_.push_back({condition, parent});
  scope_holds_.push_back(-1);
  return static_cast<uint32_t>(scopes_.size() - 1);
}

std::string_view Kconfig::Keep(std::string text) { return texts_.emplace_back(std::move(text)); }

std::string_view Kconfig::Expand(std::string_view text) {
  if (text.find('$') == std::string_view::npos) return text;
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '$' || i + 1 >= text.size() || text[i + 1] != '(') {
      out += text[i++];
      continue;
    }
    // A macro call may hold others: "$(success,$(CC) -v)". One the stand-in does not know
    // (a test of the compiler) expands to nothing, which reads as false.
    size_t end = i + 2;
    for (int depth = 1; end < text.size() && depth > 0; ++end) {
      if (text[end] == '(') ++depth;
      if (text[end] == ')') --depth;
    }
    const std::string_view name = text.substr(i + 2, end - i - 3);
    if (name == "SRCARCH" || name == "ARCH") {
      out += build_.arch;
    } else if (name == "SUBARCH" || name == "HEADER_ARCH") {
      out += build_.sub_arch;
    }
    i = end;
  }
  return Keep(std::move(out));
}

std::string_view Kconfig::ExpandCondition(std::string_view text) {
  const std::string_view expanded = Expand(text);
  // A condition that was all a compiler test is false, not missing.
  if (!Trim(text).empty() && Trim(expanded).empty()) return "n";
  return expanded;
}

void Kconfig::Read(std::string text, std::string_view dir) {
  ReadFile(Keep(std::move(text)), dir, 0);
}

void Kconfig::ReadFile(std::string_view text, std::string_view dir, int depth) {
  enum class Current : uint8_t { kNothing, kConfig, kChoice, kMenu, kOther };
  Current current = Current::kNothing;
  bool in_help = false;
  size_t help_indent = SIZE_MAX;
  const size_t blocks_at_start = blocks_.size();
  const size_t choices_at_start = open_choices_.size();
  const auto outer_scope = [&] { return blocks_.empty() ? kNone : blocks_.back().scope; };

  const auto set_type = [&](Type type) {
    if (current == Current::kConfig) symbols_[definition_symbols_.back()].type = type;
  };
  const auto add_prompt = [&](std::string_view rest) {
    if (current != Current::kConfig || rest.empty() ||
        (rest.front() != '"' && rest.front() != '\'')) {
      return;
    }
    const std::string_view after = Trim(rest.substr(SkipQuoted(rest, 0)));
    const std::string_view condition = after.starts_with("if") ? Trim(after.substr(2)) : "";
    prompts_.push_back(ExpandCondition(condition));
    definitions_.back().prompts_end = static_cast<uint32_t>(prompts_.size());
  };
  const auto add_default = [&](std::string_view rest) {
    const auto [value, condition] = SplitIf(rest);
    const Conditional entry{Expand(value), ExpandCondition(condition)};
    if (current == Current::kConfig) {
      defaults_.push_back(entry);
      definitions_.back().defaults_end = static_cast<uint32_t>(defaults_.size());
    }
    if (current == Current::kChoice) choices_.back().defaults.push_back(entry);
  };

  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    begin = end + 1;

    if (in_help) {
      // Help text goes on while lines are blank or indented as far as its first line.
      const auto [indent, chars] = Indent(line);
      if (chars == line.size() || (chars + 1 == line.size() && line.back() == '\r')) continue;
      if (help_indent == SIZE_MAX) help_indent = indent;
      if (indent >= help_indent && indent > 0) continue;
      in_help = false;
    }
    // A line ending in a backslash goes on in the next one.
    if (line.ends_with('\\')) {
      std::string joined;
      while (line.ends_with('\\')) {
        joined.append(line.substr(0, line.size() - 1));
        joined += ' ';
        if (begin >= text.size()) {
          line = {};
          break;
        }
        end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        line = text.substr(begin, end - begin);
        begin = end + 1;
      }
      joined.append(line);
      line = Keep(std::move(joined));
    }
    line = Trim(StripComment(line));
    if (line.empty()) continue;
    const auto [keyword, rest] = FirstWord(line);

    if (keyword == "config" || keyword == "menuconfig") {
      if (!IsName(rest)) {
        current = Current::kOther;
        continue;
      }
      const uint32_t index = SymbolIndex(rest);
      const uint32_t added = static_cast<uint32_t>(definitions_.size());
      Definition& definition = definitions_.emplace_back();
      definition.scope = outer_scope();
      definition.prompts_begin = definition.prompts_end = static_cast<uint32_t>(prompts_.size());
      definition.defaults_begin = definition.defaults_end = static_cast<uint32_t>(defaults_.size());
      definition_symbols_.push_back(index);
      Symbol& symbol = symbols_[index];
      if (symbol.last_definition == kNone) {
        symbol.first_definition = added;
      } else {
        definitions_[symbol.last_definition].next = added;
      }
      symbol.last_definition = added;
      current = Current::kConfig;
      // An entry inside a choice is one of its members.
      if (!open_choices_.empty() && symbol.choice == kNone) {
        symbol.choice = open_choices_.back();
        choices_[symbol.choice].members.push_back(index);
      }
    } else if (keyword == "choice") {
      choices_.emplace_back().scope = outer_scope();
      open_choices_.push_back(static_cast<uint32_t>(choices_.size() - 1));
      blocks_.push_back({Block::Kind::kChoice, outer_scope()});
      current = Current::kChoice;
    } else if (keyword == "endchoice" || keyword == "endmenu" || keyword == "endif") {
      const Block::Kind kind = keyword == "endchoice" ? Block::Kind::kChoice
                               : keyword == "endmenu" ? Block::Kind::kMenu
                                                      : Block::Kind::kIf;
      if (blocks_.size() > blocks_at_start && blocks_.back().kind == kind) {
        blocks_.pop_back();
        if (kind == Block::Kind::kChoice) open_choices_.pop_back();
      }
      current = Current::kNothing;
    } else if (keyword == "menu") {
      blocks_.push_back({Block::Kind::kMenu, outer_scope()});
      current = Current::kMenu;
    } else if (keyword == "if") {
      blocks_.push_back({Block::Kind::kIf, AddScope(ExpandCondition(rest), outer_scope())});
      current = Current::kNothing;
    } else if (keyword == "source" || keyword == "rsource" || keyword == "osource" ||
               keyword == "orsource") {
      current = Current::kNothing;
      std::string path(Expand(Unquote(rest)));
      if ((keyword == "rsource" || keyword == "orsource") && !dir.empty()) {
        path = std::string(dir) + "/" + path;
      }
      if (!loader_ || depth >= kMaxSourceDepth) continue;
      if (std::optional<std::string> sourced = loader_(path)) {
        const size_t slash = path.rfind('/');
        const std::string sourced_dir = slash == std::string::npos ? "" : path.substr(0, slash);
        ReadFile(Keep(std::move(*sourced)), sourced_dir, depth + 1);
      }
    } else if (keyword == "comment" || keyword == "mainmenu") {
      current = Current::kOther;
    } else if (keyword == "help" || keyword == "---help---") {
      in_help = true;
      help_indent = SIZE_MAX;
    } else if (keyword == "bool" || keyword == "boolean" || keyword == "tristate" ||
               keyword == "int" || keyword == "hex" || keyword == "string") {
      set_type(keyword == "int"        ? Type::kInt
               : keyword == "hex"      ? Type::kHex
               : keyword == "string"   ? Type::kString
               : keyword == "tristate" ? Type::kTristate
                                       : Type::kBool);
      add_prompt(rest);
    } else if (keyword == "def_bool" || keyword == "def_tristate") {
      set_type(keyword == "def_bool" ? Type::kBool : Type::kTristate);
      add_default(rest);
    } else if (keyword == "prompt") {
      add_prompt(rest);
    } else if (keyword == "default") {
      add_default(rest);
    } else if (keyword == "depends") {
      const auto [on, condition] = FirstWord(rest);
      if (on != "on" || condition.empty()) continue;
      const std::string_view expanded = ExpandCondition(condition);
      // An entry's dependencies hold for all of it, whichever line they stand on.
      if (current == Current::kConfig) {
        definitions_.back().scope = AddScope(expanded, definitions_.back().scope);
      } else if (current == Current::kChoice) {
        choices_.back().scope = AddScope(expanded, choices_.back().scope);
      } else if (current == Current::kMenu && blocks_.size() > blocks_at_start) {
        blocks_.back().scope = AddScope(expanded, blocks_.back().scope);
      }
    } else if (keyword == "select") {
      const auto [target, condition] = SplitIf(rest);
      if (current != Current::kConfig || !IsName(target)) continue;
      Symbol& selected = symbols_[SymbolIndex(target)];
      selects_.push_back({static_cast<uint32_t>(definitions_.size() - 1), selected.first_select,
                          ExpandCondition(condition)});
      selected.first_select = static_cast<uint32_t>(selects_.size() - 1);
    } else if (keyword == "optional") {
      if (current == Current::kChoice) choices_.back().optional = true;
    }
    // Anything else (range, imply, visible, option, modules, a macro's definition) does not
    // change what the stand-in sets.
  }
  // A block a file leaves open ends with it.
  blocks_.resize(std::min(blocks_.size(), blocks_at_start));
  open_choices_.resize(std::min(open_choices_.size(), choices_at_start));
}

int Kconfig::EvaluateExpression(std::string_view expression) {
  // A word that names no option of the files read is a constant: "y", "64", or an option of
  // a file left unread, which is as good as off, except where unknown_holds_ says otherwise.
  auto resolve = [this](std::string_view word) -> std::string_view {
    const auto it = index_.find(word);
    if (it == index_.end()) {
      const bool constant =
          word == "n" || word == "m" || (word.front() >= '0' && word.front() <= '9');
      return unknown_holds_ && IsName(word) && !constant ? "y" : word;
    }
    // The options it names have their own values, whatever the question asked here.
    const bool unknown_holds = std::exchange(unknown_holds_, false);
    std::string_view value;
    const bool set = ValueOf(it->second, value);
    unknown_holds_ = unknown_holds;
    return set ? value : std::string_view();
  };
  return ExpressionEvaluator(expression, resolve).Evaluate();
}

bool Kconfig::Holds(std::string_view condition) {
  return condition.empty() || EvaluateExpression(condition) > 0;
}

bool Kconfig::ScopeHolds(uint32_t scope) {
  if (scope == kNone) return true;
  if (unknown_holds_) return Holds(scopes_[scope].condition) && ScopeHolds(scopes_[scope].parent);
  if (scope_holds_[scope] < 0) {
    scope_holds_[scope] = Holds(scopes_[scope].condition) && ScopeHolds(scopes_[scope].parent);
  }
  return scope_holds_[scope] > 0;
}

bool Kconfig::Visible(const Symbol& symbol) {
  for (uint32_t d = symbol.first_definition; d != kNone; d = definitions_[d].next) {
    const Definition& definition = definitions_[d];
    if (definition.prompts_begin == definition.prompts_end || !ScopeHolds(definition.scope)) {
      continue;
    }
    for (uint32_t p = definition.prompts_begin; p < definition.prompts_end; ++p) {
      if (Holds(prompts_[p])) return true;
    }
  }
  return false;
}

uint32_t Kconfig::ChosenMember(const Choice& choice) {
  // An assumed member is the one chosen, where it can be.
  for (uint32_t member : choice.members) {
    if (symbols_[member].assumed && Visible(symbols_[member])) return member;
  }
  // The stand-in answers "no" to a choice that may be left without a member.
  if (choice.optional || !ScopeHolds(choice.scope)) return kNone;
  // The default member is taken unless what is known says it cannot be: a dependency on an
  // option of a file left unread (ALPHA_GENERIC's on TTY) does not turn it down.
  for (const Conditional& entry : choice.defaults) {
    const auto it = index_.find(entry.text);
    if (it == index_.end() || symbols_[it->second].choice == kNone) continue;
    if (!Holds(entry.condition)) continue;
    unknown_holds_ = true;
    const bool visible = Visible(symbols_[it->second]);
    unknown_holds_ = false;
    if (visible) return it->second;
  }
  for (uint32_t member : choice.members) {
    if (Visible(symbols_[member])) return member;
  }
  return kNone;
}

bool Kconfig::Evaluate(const Symbol& symbol, uint32_t index, std::string& value) {
  if (symbol.type == Type::kBool || symbol.type == Type::kTristate ||
      symbol.type == Type::kUnknown) {
    const auto on = [&](bool yes) {
      value.assign(1, yes ? 'y' : 'n');
      return true;
    };
    // An assumed option that no file declares is one the architecture does not have (SMP of
    // arch/um in 6.1), unless no file was read at all.
    if (symbol.assumed && symbol.first_definition == kNone) return on(definitions_.empty());
    for (uint32_t s = symbol.first_select; s != kNone; s = selects_[s].next) {
      const Select& select = selects_[s];
      std::string_view selector;
      if (Holds(select.condition) && ScopeHolds(definitions_[select.definition].scope) &&
          ValueOf(definition_symbols_[select.definition], selector) && selector == "y") {
        return on(true);
      }
    }
    if (symbol.choice != kNone) return on(ChosenMember(choices_[symbol.choice]) == index);
    // The stand-in answers "yes" to what it assumes, where it is asked, and "no" to the rest;
    // an architecture that cannot be SMP (arch/um in 6.1) does not ask.
    if (Visible(symbol)) return on(symbol.assumed);
    for (uint32_t d = symbol.first_definition; d != kNone; d = definitions_[d].next) {
      const Definition& definition = definitions_[d];
      if (!ScopeHolds(definition.scope)) continue;
      for (uint32_t i = definition.defaults_begin; i < definition.defaults_end; ++i) {
        // Without loadable modules, what would be a module is built in.
        if (Holds(defaults_[i].condition)) return on(EvaluateExpression(defaults_[i].text) > 0);
      }
    }
    return on(false);
  }
  // A number or string takes its default, asked or not. One whose dependencies do not hold
  // still gets the default it would have with them: a parse that turns its option on (the
  // condition search) uses it as a number, and no configuration can turn it off alone.
  for (const bool dependencies_hold : {true, false}) {
    for (uint32_t d = symbol.first_definition; d != kNone; d = definitions_[d].next) {
      const Definition& definition = definitions_[d];
      if (ScopeHolds(definition.scope) != dependencies_hold) continue;
      for (uint32_t i = definition.defaults_begin; i < definition.defaults_end; ++i) {
        const Conditional& entry = defaults_[i];
        if (!Holds(entry.condition)) continue;
        const auto it = index_.find(entry.text);
        if (it != index_.end() && it->second != index) {
          std::string_view other;
          if (!ValueOf(it->second, other)) return false;
          value = other;
          return true;
        }
        value = Unquote(entry.text);
        // A number the stand-in cannot work out (a compiler's version) stays unset.
        return !value.empty() || symbol.type == Type::kString;
      }
    }
  }
  return false;
}

bool Kconfig::ValueOf(uint32_t index, std::string_view& value) {
  Symbol& symbol = symbols_[index];
  if (symbol.state == Symbol::State::kNew) {
    // A cycle (which the Kconfig language forbids) reads as unset.
    symbol.state = Symbol::State::kEvaluating;
    std::string computed;
    const bool set = Evaluate(symbol, index, computed);
    symbol.value = std::move(computed);
    symbol.set = set;
    symbol.state = Symbol::State::kDone;
  }
  value = symbol.value;
  return symbol.state == Symbol::State::kDone && symbol.set;
}

std::optional<std::string> Kconfig::Value(std::string_view name) {
  const auto it = index_.find(name);
  std::string_view value;
  if (it == index_.end() || !ValueOf(it->second, value)) return std::nullopt;
  return std::string(value);
}

std::string Kconfig::Autoconf() {
  std::string text;
  for (uint32_t i = 0; i < symbols_.size(); ++i) {
    std::string_view value;
    if (!ValueOf(i, value)) continue;
    const Symbol& symbol = symbols_[i];
    const auto define = [&] {
      text += "#define CONFIG_";
      text += symbol.name;
      text += ' ';
    };
    switch (symbol.type) {
      case Type::kUnknown:
      case Type::kBool:
      case Type::kTristate:
        if (value != "y") break;
        define();
        text += "1\n";
        break;
      case Type::kInt:
        define();
        text += value;
        text += '\n';
        break;
      case Type::kHex:
        // As the configuration writes them: with the prefix, whether the default has it or not.
        define();
        if (!value.starts_with("0x") && !value.starts_with("0X")) text += "0x";
        text += value;
        text += '\n';
        break;
      case Type::kString:
        define();
        text += '"';
        for (char c : value) {
          if (c == '"' || c == '\\') text += '\\';
          text += c;
        }
        text += "\"\n";
        break;
    }
  }
  return text;
}

std::string StandInAutoconf(const std::string& root, const StandInBuild& build) {
  const std::string base = root.empty() || root.back() == '/' ? root : root + "/";
  Kconfig kconfig(build, [&](const std::string& path) -> std::optional<std::string> {
    if (!IsCoreKconfig(path)) return std::nullopt;
    auto [text, error] = ReadInput(base + path);
    if (!error.ok()) return std::nullopt;
    return std::move(text);
  });
  auto [top, error] = ReadInput(base + "Kconfig");
  if (error.ok()) kconfig.Read(std::move(top));
  return kconfig.Autoconf();
}

}  // namespace analyzer
