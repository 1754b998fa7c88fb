// The option parser: options with one or two leading dashes, boolean and string values, a
// replaceable usage hook and a listing of the options sorted by name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin {

class FlagSet {
 public:
  using UsageHook = void (*)();

  /// Registers a boolean option bound to `*value`, which takes `default_value` at once.
  void Bool(bool* value, std::string name, bool default_value, std::string help);
  /// Registers a string option bound to `*value`, which takes `default_value` at once.
  void String(std::string* value, std::string name, std::string default_value, std::string help);

  /// Replaces the hook that every usage output goes through.
  void SetUsage(UsageHook hook) { usage_ = hook; }
  void Usage() const;

  /// Parses `args` (without the program name). On a rejected command line, or an option named
  /// "help", the complaint and the usage text go to stderr and the process exits with status 2.
  void Parse(const std::vector<std::string_view>& args);

  struct Outcome {
    enum class Kind { kOk, kHelp, kError };
    Kind kind = Kind::kOk;
    std::string complaint;  // for kError: the message, without a line break
    size_t operands = 0;    // for kOk: where the operands begin in args (after a "--" that ends
                            // the options)
  };

  /// The same parse without ending the process.
  Outcome TryParse(const std::vector<std::string_view>& args);

  /// Writes one entry per option to stderr, in byte order of the names, each in one write.
  void PrintDefaults() const;

  /// The text of the entry that PrintDefaults writes for each option, in the same order.
  std::vector<std::string> DefaultsEntries() const;

 private:
  struct Flag {
    std::string name;
    std::string help;
    bool* bool_value = nullptr;
    std::string* string_value = nullptr;
  };

  const Flag* Find(std::string_view name) const;

  std::vector<Flag> flags_;
  UsageHook usage_ = nullptr;
};

/// `text` as a double-quoted literal with backslash escapes, as the parser's complaints show it.
std::string Quote(std::string_view text);

}  // namespace quorlin
