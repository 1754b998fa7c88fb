#pragma once
// The preprocessor conditions of a file, read from its text: which #if/#ifdef/#ifndef/#elif/
// #else arm encloses a position, and which macro settings make an arm's condition true or
// false. The analyzer uses them to parse a file again with a configuration that reaches a
// declaration the first parse did not see.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace analyzer {

/// One macro set for a parse: "#define <macro> 1" when `on`, "#undef <macro>" otherwise.
struct Setting {
  std::string macro;
  bool on = true;

  friend bool operator==(const Setting&, const Setting&) = default;
};

/// Settings sorted by macro name, each macro once.
using Settings = std::vector<Setting>;

/// Returns the text that applies `settings` when included after the configuration.
std::string SettingsHeader(const Settings& settings);

/// Returns how a record lists `setting`: "CONFIG_X" for on, "!CONFIG_X" for off.
std::string Describe(const Setting& setting);

/// Merges `more` into `into` when no macro is set both ways; returns false (and leaves `into`
/// as it was) otherwise.
bool MergeSettings(Settings& into, const Settings& more);

/// Offsets [begin, end] of a file's text.
struct TextRange {
  unsigned begin;
  unsigned end;
};

/// Whether `text`, from offset `from` on, writes `name` as a function's declaration starts at
/// file scope: after a type or a specifier, before "(", outside every brace, comment, literal
/// and directive, and outside the `skipped` ranges (in order).
bool DeclaresAtFileScope(std::string_view text, std::string_view name, size_t from,
                         const std::vector<TextRange>& skipped);

/// What the parse that ran knows of a macro, at the end of the file.
enum class MacroState {
  kUndefined,
  kNonZero,  // defined as a number other than 0
  kZero,     // defined as 0
  kOther,    // defined as anything else: its value in #if is not known here
};

/// The conditional structure of one file's text.
class Conditionals {
 public:
  static Conditionals Scan(std::string_view text);

  /// The arms enclosing `offset`, outermost first.
  std::vector<size_t> Enclosing(size_t offset) const;

  size_t arm_count() const { return arms_.size(); }
  /// Where the body of arm `arm` starts: after its directive line.
  size_t body_begin(size_t arm) const { return arms_[arm].body_begin; }
  /// Where it ends: at the "#" of the next directive of its group.
  size_t body_end(size_t arm) const { return arms_[arm].body_end; }
  /// Whether the arm opens outside every brace (counted over the code of all arms), where a
  /// declaration of the file's own can be.
  bool at_file_scope(size_t arm) const { return arms_[arm].depth == 0; }
  /// Whether the arm's code (not its directives) has a "(" or a ";": a prototype, a variable
  /// or a macro that declares something.
  bool may_declare(size_t arm) const { return arms_[arm].may_declare; }

  /// Finds settings that make every arm of `make_true` taken (its condition true and those of
  /// the arms before it in its group false) and every arm of `make_false` not taken, changing
  /// as few macros as possible from `state`. Macros whose names are reserved (a leading "__" or
  /// "_" and a capital: compiler, architecture and include-guard macros) are never changed.
  /// Returns false when no such settings are found. With `kept`, also the macros that `out`
  /// leaves as they are but relies on, each as it is now ("on" when defined): the conditions no
  /// longer hold once one of them changes, so a parse that serves several arms at once must not
  /// change them for another.
  bool Solve(const std::vector<size_t>& make_true, const std::vector<size_t>& make_false,
             const std::function<MacroState(std::string_view)>& state, Settings& out,
             Settings* kept = nullptr) const;

  /// The macros that the conditions of `arms` test.
  std::vector<std::string> MacrosOf(const std::vector<size_t>& arms) const;

 private:
  enum class Op : uint8_t { kConst, kDefined, kValue, kOpaque, kNot, kAnd, kOr };
  struct Node {
    Op op = Op::kOpaque;
    bool value = false;  // kConst
    std::string macro;   // kDefined, kValue
    int left = -1;       // kNot, kAnd, kOr
    int right = -1;      // kAnd, kOr
  };
  struct Arm {
    int condition = -1;  // the arm's own condition; #else: a constant true
    size_t group_first;  // the arm of the group's #if
    size_t body_begin;
    size_t body_end;
    int depth = 0;
    bool may_declare = false;
  };
  enum class Tri : uint8_t { kFalse, kTrue, kUnknown };

  int Add(Op op, bool value = false, std::string macro = {}, int left = -1, int right = -1);
  int ParseExpression(std::string_view text);
  int Taken(size_t arm);  // the arm's own condition and not those before it
  void CollectMacros(int node, std::vector<std::string>& out) const;
  Tri Eval(int node, const Settings& settings,
           const std::function<MacroState(std::string_view)>& state) const;

  std::vector<Node> nodes_;
  std::vector<Arm> arms_;
  std::vector<int> taken_;  // per arm: Taken(arm), built once
  friend class ExpressionParser;
};

}  // namespace analyzer
