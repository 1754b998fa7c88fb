#pragma once
// A built tree's compile_commands.json: the compiler's own command line for one source file,
// and that command line turned into flags for clang's driver.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace analyzer {

/// One entry of a compilation database.
struct CompileCommand {
  std::string directory;               // where the command ran, absolute
  std::string file;                    // the entry's "file" as written
  std::vector<std::string> arguments;  // the compiler's argv, the compiler first
};

/// Returns the first entry of the database `text` whose "file", made absolute against its
/// "directory", is lexically `file` (absolute); nothing when no entry names it. A relative
/// "directory" is taken against `db_dir` (absolute), where the database lies. Fails, saying
/// where and in which entry, when the text is not JSON (JsonReader) or not an array of
/// entries, or an entry up to the one found is no object or lacks what a command needs.
Result<std::optional<CompileCommand>> FindCompileCommand(std::string_view text,
                                                         const std::string& db_dir,
                                                         const std::string& file);

/// Returns `path` made absolute against the current directory and cleaned lexically; empty when
/// it is relative and the current directory cannot be had (it may be gone).
std::string AbsolutePath(const std::string& path);

struct CompileDbLookup {
  bool exists = false;                    // a regular file stands at the path
  std::optional<CompileCommand> command;  // the file's entry, if it has one
};

/// FindCompileCommand on the database at `path` with `db_dir` and `file` made absolute
/// (AbsolutePath). The file is read whole; a name that no writer escapes (ASCII letters,
/// digits and ._-+,=@~) and that the text does not hold answers "no entry" without parsing.
/// A missing file (one failed open) or something other than a regular file is no database.
/// Fails with "open <path>: ...", "read <path>: ..." or "<path>: <what is not JSON>".
Result<CompileDbLookup> LookUpCompileCommand(const std::string& path, const std::string& db_dir,
                                             const std::string& file);

/// Returns the words of a shell command line as the POSIX shell splits and unquotes them
/// (blanks, '...', "...", backslashes; nothing is expanded). Fails on an unterminated quote.
Result<std::vector<std::string>> SplitCommand(std::string_view command);

/// A word of an entry left out of the flags, and why.
struct DroppedFlag {
  std::string words;   // the flag with its value, as in the entry ("-MF dep.d")
  std::string reason;  // "unknown to clang", "dependency output", ...
};

/// An entry's command line as flags for clang's driver.
struct EntryFlags {
  std::vector<std::string> args;     // in the entry's order
  std::vector<DroppedFlag> dropped;  // in the entry's order
  bool cxx_driver = false;           // the compiler is a C++ driver (g++, c++): .c is C++
};

/// Returns the flags of `command` for clang's driver parsing the same file with -fsyntax-only:
/// without the compiler, the input files, -c/-S/-E/-save-temps, -o, dependency output (-M*,
/// -Wp,-M*), plugins, "--", -Xclang, -working-directory, what clang's driver does not know and
/// the few flags it knows but refuses for GCC's values. Relative paths of include options (-I,
/// -isystem, -include of a file that exists there, ...) are made absolute against the
/// directory, so that the parse needs no change of working directory.
EntryFlags FlagsForClang(const CompileCommand& command);

}  // namespace analyzer
