#pragma once
// The stand-in configuration of a kernel tree that was never configured: what
// include/generated/autoconf.h would hold, worked out from the tree's own Kconfig files so that
// it follows the tree's version. The stand-in build answers every question of the configuration
// "no", except the few it assumes (a 64-bit SMP build with an MMU, where the architecture asks
// for them), and takes the default of
// everything it is not asked: the numbers and strings, the options without a prompt (or whose
// prompt is hidden), the member a choice defaults to, and whatever an option that is on
// selects. An option a header tests only hides optional declarations when it is off; one it
// uses as a number, or one that picks an implementation (TREE_SRCU), must have the value the
// tree's version gives it.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace analyzer {

/// The build the stand-in configuration is made for.
struct StandInBuild {
  std::string arch;      // $(SRCARCH) and $(ARCH): the kernel's name of the architecture
  std::string sub_arch;  // $(SUBARCH) and $(HEADER_ARCH): the host's, which arch/um builds on
  // The questions answered "yes" where they are asked, without CONFIG_; all of them are on
  // when there is no Kconfig file to ask them.
  std::vector<std::string> assumed;
};

/// Gives the text of the Kconfig file at `path` (relative to the tree), or nothing to leave a
/// "source" line unread.
using KconfigLoader = std::function<std::optional<std::string>(const std::string& path)>;

/// The options of a set of Kconfig files and the values a stand-in build gives them.
class Kconfig {
 public:
  explicit Kconfig(StandInBuild build, KconfigLoader loader = {});

  /// Reads the entries of one Kconfig file's text, and in place of each "source" line (the
  /// build's variables expanded) the text the loader gives for it, inside the same blocks.
  /// `dir` is the file's own directory relative to the tree, for "rsource".
  void Read(std::string text, std::string_view dir = {});

  /// Returns the value of option `name` (without CONFIG_): "y" or "n" for a bool or tristate,
  /// the value of an int, hex or string option; nothing for one that is not set (its
  /// dependencies do not hold, no default applies) or that no file read names.
  std::optional<std::string> Value(std::string_view name);

  /// Returns the text of autoconf.h: one #define for every option that is set ("1" for a bool
  /// or tristate that is on), in the order the files first name them.
  std::string Autoconf();

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  enum class Type : uint8_t { kUnknown, kBool, kTristate, kInt, kHex, kString };
  // The texts below are views into the files read, or into the texts made from them (texts_).
  struct Conditional {
    std::string_view text;       // a default's value, a choice default's member
    std::string_view condition;  // its "if"; empty when there is none
  };
  // One condition an entry depends on and the next one out: an entry's "depends on", then
  // those of the menus and "if" blocks around it.
  struct Scope {
    std::string_view condition;
    uint32_t parent;
  };
  // One "config" entry: the same option may be declared in several places.
  struct Definition {
    uint32_t scope = kNone;
    uint32_t next = kNone;                          // the option's next entry
    uint32_t prompts_begin = 0, prompts_end = 0;    // their conditions in prompts_
    uint32_t defaults_begin = 0, defaults_end = 0;  // in defaults_
  };
  struct Select {
    uint32_t definition;  // the selecting entry
    uint32_t next;        // the next select of the same option
    std::string_view condition;
  };
  struct Choice {
    bool optional = false;
    uint32_t scope = kNone;
    std::vector<Conditional> defaults;
    std::vector<uint32_t> members;
  };
  struct Block {
    enum class Kind : uint8_t { kIf, kMenu, kChoice } kind;
    uint32_t scope;  // what the entries inside depend on
  };
  struct Symbol {
    std::string_view name;
    Type type = Type::kUnknown;
    bool assumed = false;
    bool set = false;
    enum class State : uint8_t { kNew, kEvaluating, kDone } state = State::kNew;
    uint32_t choice = kNone;
    uint32_t first_definition = kNone, last_definition = kNone;
    uint32_t first_select = kNone;
    std::string value;
  };

  void ReadFile(std::string_view text, std::string_view dir, int depth);
  uint32_t SymbolIndex(std::string_view name);
  uint32_t AddScope(std::string_view condition, uint32_t parent);
  std::string_view Keep(std::string text);
  std::string_view Expand(std::string_view text);
  std::string_view ExpandCondition(std::string_view text);
  // Sets `value` to the option's value; false when it is unset.
  bool ValueOf(uint32_t index, std::string_view& value);
  bool Evaluate(const Symbol& symbol, uint32_t index, std::string& value);
  int EvaluateExpression(std::string_view expression);
  bool Holds(std::string_view condition);
  bool ScopeHolds(uint32_t scope);
  bool Visible(const Symbol& symbol);
  uint32_t ChosenMember(const Choice& choice);

  StandInBuild build_;
  KconfigLoader loader_;
  std::deque<std::string> texts_;  // the files read and the texts made from them, kept whole
  std::vector<Symbol> symbols_;    // in the order the files first name them
  std::unordered_map<std::string_view, uint32_t> index_;
  std::vector<Definition> definitions_;
  std::vector<uint32_t> definition_symbols_;  // the option of each entry
  std::vector<std::string_view> prompts_;
  std::vector<Conditional> defaults_;
  std::vector<Scope> scopes_;
  std::vector<int8_t> scope_holds_;  // -1 until evaluated
  std::vector<Select> selects_;
  std::vector<Choice> choices_;
  std::vector<Block> blocks_;
  std::vector<uint32_t> open_choices_;
  bool unknown_holds_ = false;  // an option no file read names counts as on
};

/// Returns the autoconf.h text of the stand-in configuration of the kernel tree at `root` for
/// `build`: from its top-level Kconfig and every file sourced from there under init/, kernel/,
/// mm/ and arch/, each read through ReadInput so that a run's cache entry rests on them (the
/// rest of the tree's options are drivers', file systems' and debugging aids, off in the
/// stand-in); only the assumed options when the tree has no Kconfig.
std::string StandInAutoconf(const std::string& root, const StandInBuild& build);

}  // namespace analyzer
