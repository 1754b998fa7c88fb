#pragma once
// The clang front: parses one file and collects the functions and variables it declares, and
// what a parse with other macro settings could add.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "parse/compile_flags.h"
#include "parse/conditions.h"
#include "parse/decl.h"
#include "parse/types.h"

namespace analyzer {

struct ParseRequest {
  bool incomplete = false;  // a header: the start of a program, not a whole one
  bool debug = false;       // print the compiler command and its diagnostics on stderr
  // Kernel mode: the names the run reports. Those the file does not declare are looked up in
  // what it includes, and given settings that may reach their definitions.
  std::vector<std::string> wanted;
  bool arm_hints = false;  // header mode: settings that reach each arm the parse skipped
  Settings settings;       // applied after the configuration, before the file
  // The file whose declarations count, when it is not the one parsed but one it includes (a
  // source compiled only as part of another: "#include \"wait_bit.c\"").
  std::string collect_from;
  // Kernel mode: note the names that the file's macros export (ParseResult::exports), and look
  // them up as wanted names.
  bool macro_exports = false;
  // The type records of what the records reach (types.h): each record's type_ids, closure and
  // abi, and ParseResult::types.
  bool types = false;
};

/// A name exported by an export macro written in the body of one of the file's macros, where the
/// file expands that macro: `written` is the export's first argument as the body spells it (the
/// filter's entry, "param_set_##name"), `name` what this expansion makes of it ("param_set_byte").
struct MacroExport {
  std::string written;
  std::string name;
};

/// Settings to try for a wanted name the file did not declare, most promising first.
struct NameHint {
  std::string name;
  std::vector<Settings> tries;
};

/// Settings that make the parse take a skipped arm of the file, [begin, end) in its text.
struct ArmHint {
  size_t begin = 0;
  size_t end = 0;
  Settings settings;
  Settings kept;  // the macros the arm's condition needs as they are (Conditionals::Solve)
};

struct ParseResult {
  std::vector<Decl> decls;  // the file's own, one per name and kind, in order of appearance
  // Wanted names the file does not declare, as the files it includes declare them (`file` set).
  std::vector<Decl> elsewhere;
  // Wanted names that an object-like macro renames to a name the file declares, with that
  // name ("#define ieee80211_is_54g ieee80211_is_54g_rsl": the export is of the latter).
  std::vector<std::pair<std::string, std::string>> aliases;
  std::vector<NameHint> name_hints;
  std::vector<ArmHint> arm_hints;
  // With `collect_from`, when the parse did not include that file: settings under which it
  // would.
  std::vector<Settings> reach_file;
  // With `macro_exports`: once each, in the order the file expands them.
  std::vector<MacroExport> exports;
  // With `types`: the types the records reach, each once.
  std::vector<TypeRecord> types;
};

/// Parses `file`. A declaration is kept only when clang parsed it
/// without an error inside it (one error is forgiven: a definition whose type equals that of a
/// header's stub it redefines). Parse errors are not failures: a standalone header always has
/// some. Fails only when clang produces no translation unit ("parse FILE: ...").
Result<ParseResult> Parse(const std::string& file, const CompileFlags& flags,
                          const ParseRequest& request);

}  // namespace analyzer
