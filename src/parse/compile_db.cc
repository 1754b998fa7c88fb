#include "parse/compile_db.h"

#include <clang/Driver/Options.h>
#include <fcntl.h>
#include <llvm/Option/Arg.h>
#include <llvm/Option/ArgList.h>
#include <llvm/Option/OptTable.h>
#include <llvm/Option/Option.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "cache/inputs.h"
#include "common/file.h"
#include "common/path.h"
#include "parse/json_reader.h"

namespace analyzer {
namespace {

// GCC's flags that clang's driver knows but refuses (found on kernel entries): codegen-only,
// so leaving them out changes nothing that is parsed.
constexpr std::string_view kRefusedByClang[] = {
    "-ftrivial-auto-var-init=zero",  // clang 14 wants an extra "I know" flag for it
    "-mrecord-mcount",               // only for SystemZ in clang
    "-fsanitize=bounds-strict",      // GCC's own sanitizer
};

// An entry's members as found; any of them may be missing. Its command is kept as a bookmark
// of the reader and read only for the entry that is wanted: a kernel's database holds a long
// command line for every entry, and only one is wanted.
struct RawEntry {
  std::optional<std::string> directory;
  std::optional<std::string> file;
  std::optional<JsonReader> command;    // at the value of "command"
  std::optional<JsonReader> arguments;  // at the value of "arguments"
};

std::string JoinPath(const std::string& dir, std::string_view rel) {
  std::string joined = dir;
  if (joined.empty() || joined.back() != '/') joined.push_back('/');
  joined.append(rel);
  return joined;
}

// The last element of a cleaned path.
std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether `name` appears byte for byte in any JSON text that holds it: bytes that a writer
// escapes (quotes, backslashes, control characters, non-ASCII as \u) or may escape are left out.
bool FindableAsIs(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-' &&
        c != '+' && c != ',' && c != '=' && c != '@' && c != '~') {
      return false;
    }
  }
  return true;
}

// " (entry <index>)", for messages.
std::string Where(size_t index) { return " (entry " + std::to_string(index) + ")"; }

// Whether the entry's file, made absolute against its directory, is `target`; `directory` is
// set to the entry's, made absolute. Fails when the entry does not say where it was compiled.
Result<bool> NamesTarget(const RawEntry& entry, size_t index, const std::string& db_dir,
                         const std::string& target, std::string& directory) {
  if (!entry.file) return {false, {"entry without \"file\"" + Where(index)}};
  if (entry.directory) {
    directory = entry.directory->starts_with('/') ? std::string(*entry.directory)
                                                  : JoinPath(db_dir, *entry.directory);
  }
  if (!entry.file->starts_with('/') && !entry.directory) {
    return {false, {"entry without \"directory\"" + Where(index)}};
  }
  // Cleaning a path only drops elements: the target's last one must be written in the path.
  const std::string_view name = BaseName(target);
  if (entry.file->find(name) == std::string::npos &&
      (entry.file->starts_with('/') || directory.find(name) == std::string::npos)) {
    return {false, {}};
  }
  const std::string path =
      entry.file->starts_with('/') ? std::string(*entry.file) : JoinPath(directory, *entry.file);
  if (quorlin::CleanPath(path) != target) return {false, {}};
  if (!entry.directory) return {false, {"entry without \"directory\"" + Where(index)}};
  return {true, {}};
}

// The words of the array at `reader`, each a string.
Result<std::vector<std::string>> ReadWords(JsonReader reader) {
  std::vector<std::string> words;
  if (Error error = reader.EnterArray(); !error.ok()) return {{}, error};
  for (;;) {
    auto [more, error] = reader.NextElement();
    if (!error.ok()) return {{}, error};
    if (!more) return {std::move(words), {}};
    auto [word, word_error] = reader.ReadString();
    if (!word_error.ok()) return {{}, word_error};
    words.push_back(std::move(word));
  }
}

// The command of the entry for the file: "arguments", else "command"; fails when it has none.
Result<std::optional<CompileCommand>> MakeCommand(const RawEntry& entry, std::string directory,
                                                  const std::string& where) {
  CompileCommand command;
  command.directory = std::move(directory);
  command.file = *entry.file;
  if (entry.arguments) {
    auto [words, error] = ReadWords(*entry.arguments);
    if (!error.ok()) return {{}, {error.text + where}};
    command.arguments = std::move(words);
  } else if (entry.command) {
    JsonReader reader = *entry.command;
    auto [text, error] = reader.ReadString();
    if (!error.ok()) return {{}, {error.text + where}};
    auto [words, split_error] = SplitCommand(text);
    if (!split_error.ok()) return {{}, {split_error.text + " in \"command\"" + where}};
    command.arguments = std::move(words);
  } else {
    return {{}, {"entry without \"arguments\" or \"command\"" + where}};
  }
  if (command.arguments.empty()) return {{}, {"entry with an empty command" + where}};
  return {std::move(command), {}};
}

// Reads the entry at `reader`: where it was compiled, and bookmarks of its command. Every other
// member is skipped; of a member given twice the first counts.
Error ReadEntry(JsonReader& reader, RawEntry& entry) {
  if (Error error = reader.EnterObject(); !error.ok()) return error;
  for (;;) {
    auto [key, error] = reader.NextMember();
    if (!error.ok()) return error;
    if (!key) return {};
    std::optional<std::string>* place = *key == "file"        ? &entry.file
                                        : *key == "directory" ? &entry.directory
                                                              : nullptr;
    if (place != nullptr && !place->has_value()) {
      auto [text, read_error] = reader.ReadString();
      if (!read_error.ok()) return read_error;
      *place = std::move(text);
      continue;
    }
    if (*key == "arguments" && !entry.arguments) entry.arguments = reader;
    if (*key == "command" && !entry.command) entry.command = reader;
    if (Error skip_error = reader.Skip(); !skip_error.ok()) return skip_error;
  }
}

// Checks the elements after the one found, the closing ']' and that nothing follows it: a
// database that is not JSON is none, wherever it breaks.
Error SkipRest(JsonReader& reader) {
  for (;;) {
    auto [more, error] = reader.NextElement();
    if (!error.ok()) return error;
    if (!more) return reader.Finish();
    if (Error skip_error = reader.Skip(); !skip_error.ok()) return skip_error;
  }
}

// The first entry of the database `json` for `target`.
Result<std::optional<CompileCommand>> FindIn(std::string_view json, const std::string& db_dir,
                                             const std::string& target) {
  // A name that no writer escapes and that the text does not hold has no entry: the common
  // answer, found without parsing. memmem, not string_view::find, which compares at every
  // occurrence of the name's first byte, and command lines are made of the same few letters.
  const std::string_view name = BaseName(target);
  if (FindableAsIs(name) &&
      ::memmem(json.data(), json.size(), name.data(), name.size()) == nullptr) {
    return {};
  }
  JsonReader reader(json);
  if (Error error = reader.EnterArray(); !error.ok()) {
    return {{}, {"not an array of entries: " + error.text}};
  }
  for (size_t index = 0;; ++index) {
    auto [more, error] = reader.NextElement();
    if (!error.ok()) return {{}, {error.text + Where(index)}};
    if (!more) break;
    RawEntry entry;
    if (Error read_error = ReadEntry(reader, entry); !read_error.ok()) {
      return {{}, {read_error.text + Where(index)}};
    }
    std::string directory;
    auto [wanted, names_error] = NamesTarget(entry, index, db_dir, target, directory);
    if (!names_error.ok()) return {{}, names_error};
    if (wanted) {
      if (Error rest_error = SkipRest(reader); !rest_error.ok()) {
        return {{}, {rest_error.text + " (after entry " + std::to_string(index) + ")"}};
      }
      return MakeCommand(entry, std::move(directory), Where(index));
    }
  }
  if (Error error = reader.Finish(); !error.ok())
    return {{}, {error.text + " (after the entries)"}};
  return {};
}

// Words [first, last) of `argv` with a space between them.
std::string JoinWords(const std::vector<const char*>& argv, size_t first, size_t last) {
  std::string text;
  for (size_t i = first; i < last; ++i) {
    if (i > first) text.push_back(' ');
    text.append(argv[i]);
  }
  return text;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Whether an argv[0] runs a C++ compiler driver, which compiles .c files as C++ (g++, c++,
// clang++, x86_64-linux-gnu-g++-12).
bool IsCxxDriver(std::string_view compiler) {
  const size_t slash = compiler.rfind('/');
  if (slash != std::string_view::npos) compiler.remove_prefix(slash + 1);
  return compiler.find("++") != std::string_view::npos;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return StatInput(path, st);
}

// Returns `value` made absolute against `directory` when it is a relative path.
std::string AgainstDirectory(const std::string& directory, std::string_view value) {
  while (value.starts_with("./")) value.remove_prefix(2);
  return JoinPath(directory, value);
}

// Why a parsed flag of an entry is left out; empty when it is kept.
std::string_view ReasonToDrop(const llvm::opt::Arg& arg, std::string_view words) {
  namespace options = clang::driver::options;
  const llvm::opt::Option option = arg.getOption();
  switch (option.getID()) {
    case options::OPT_INPUT:
    case options::OPT__DASH_DASH:
      return "input file";
    case options::OPT_UNKNOWN:
      return "unknown to clang";
    default:
      break;
  }
  if (option.hasFlag(options::Unsupported)) return "unsupported by clang";
  // What the driver would do instead of one parse: -c, -E, -S, or two jobs with -save-temps.
  if (option.matches(options::OPT_Action_Group) || option.matches(options::OPT_save_temps_EQ) ||
      option.matches(options::OPT__HASH_HASH_HASH)) {
    return "compile action";
  }
  if (option.matches(options::OPT_o)) return "output file";
  if (option.matches(options::OPT_M_Group)) return "dependency output";
  if (option.matches(options::OPT_Wp_COMMA)) {
    for (const char* value : arg.getValues()) {
      if (std::string_view(value).starts_with("-M")) return "dependency output";
    }
  }
  if (words.starts_with("-fplugin") || option.matches(options::OPT_fpass_plugin_EQ)) {
    return "plugin";
  }
  // Unchecked front-end options ("-Xclang -load") and a working directory, which clang's driver
  // would set for the whole process.
  if (option.matches(options::OPT_Xclang)) return "front-end option";
  if (option.matches(options::OPT_working_directory)) return "working directory";
  for (std::string_view refused : kRefusedByClang) {
    if (words == refused) return "refused by clang";
  }
  return {};
}

// Whether the value of `option` is a path that a relative spelling takes against the working
// directory; `file` when it names a file that a missing one is searched for elsewhere.
bool IsPathOption(const llvm::opt::Option& option, bool& file) {
  namespace options = clang::driver::options;
  file = option.matches(options::OPT_include) || option.matches(options::OPT_imacros);
  if (file) return true;
  for (unsigned id : {options::OPT_I, options::OPT_iquote, options::OPT_isystem,
                      options::OPT_idirafter, options::OPT_cxx_isystem, options::OPT_iprefix,
                      options::OPT_isysroot, options::OPT__sysroot_EQ}) {
    if (option.matches(id)) return true;
  }
  return false;
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
  if (path.starts_with('/')) return quorlin::CleanPath(path);
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return {};
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  return quorlin::CleanPath(cwd + "/" + path);
}

Result<std::optional<CompileCommand>> FindCompileCommand(std::string_view text,
                                                         const std::string& db_dir,
                                                         const std::string& file) {
  return FindIn(text, db_dir, quorlin::CleanPath(file));
}

// A sparse file of any size must not make the parser allocate it.
constexpr uint64_t kMaxCompileDbBytes = uint64_t{1} << 30;

Result<CompileDbLookup> LookUpCompileCommand(const std::string& path, const std::string& db_dir,
                                             const std::string& file) {
  // O_NONBLOCK: a named pipe at that path must not hold the run up; it is not a regular file.
  InputLog* inputs = ActiveInputLog();
  quorlin::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    const int open_error = errno;
    if (inputs != nullptr) inputs->NoteStat(path, nullptr);
    if (open_error == ENOENT || open_error == ENOTDIR) return {};
    return {{}, quorlin::PathError("open", path, open_error)};
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return {{}, quorlin::PathError("stat", path, errno)};
  if (inputs != nullptr) inputs->NoteStat(path, &st);
  if (!S_ISREG(st.st_mode)) return {};
  CompileDbLookup lookup;
  lookup.exists = true;
  const std::string abs_dir = AbsolutePath(db_dir);
  const std::string target = AbsolutePath(file);
  if (abs_dir.empty() || target.empty()) return {std::move(lookup), {}};
  // Read whole; a file that grows meanwhile is read to its end, or to a bound far above any
  // real project's database.
  auto [text, read_error] = quorlin::ReadAll(fd.get(), path, &st, kMaxCompileDbBytes);
  if (!read_error.ok()) return {{}, read_error};
  if (inputs != nullptr && ::fstat(fd.get(), &st) == 0) inputs->NoteRead(path, st, text);
  auto [command, error] = FindIn(text, abs_dir, target);
  if (!error.ok()) return {{}, {path + ": " + error.text}};
  lookup.command = std::move(command);
  return {std::move(lookup), {}};
}

Result<std::vector<std::string>> SplitCommand(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  size_t i = 0;
  while (i < command.size()) {
    const char c = command[i++];
    if (IsBlank(c)) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      if (i == command.size()) {
        word.push_back('\\');
      } else if (command[i] == '\n') {
        ++i;  // a line continuation
      } else {
        word.push_back(command[i++]);
      }
    } else if (c == '\'') {
      const size_t end = command.find('\'', i);
      if (end == std::string_view::npos) return {{}, {"unterminated ' quote"}};
      word.append(command.substr(i, end - i));
      i = end + 1;
    } else if (c == '"') {
      for (;;) {
        if (i == command.size()) return {{}, {"unterminated \" quote"}};
        const char d = command[i++];
        if (d == '"') break;
        // Inside double quotes a backslash escapes only what the shell would otherwise read.
        if (d == '\\' && i < command.size() &&
            std::string_view("$`\"\\\n").find(command[i]) != std::string_view::npos) {
          if (command[i] != '\n') word.push_back(command[i]);
          ++i;
        } else {
          word.push_back(d);
        }
      }
    } else {
      word.push_back(c);
    }
  }
  if (in_word) words.push_back(std::move(word));
  return {std::move(words), {}};
}

EntryFlags FlagsForClang(const CompileCommand& command) {
  EntryFlags flags;
  const std::vector<std::string>& words = command.arguments;
  if (words.empty()) return flags;
  flags.cxx_driver = IsCxxDriver(words[0]);
  flags.dropped.push_back({words[0], "the compiler"});

  std::vector<const char*> argv;
  for (size_t i = 1; i < words.size(); ++i) argv.push_back(words[i].c_str());
  // As clang's driver reads a command line outside its cl mode: options only cc1, cl or flang
  // know are unknown to it.
  namespace options = clang::driver::options;
  const unsigned excluded = options::CLOption | options::NoDriverOption | options::FlangOnlyOption;
  unsigned missing_index = 0;
  unsigned missing_count = 0;
  const llvm::opt::InputArgList parsed =
      clang::driver::getDriverOptTable().ParseArgs(argv, missing_index, missing_count, 0, excluded);

  // Each parsed flag spans the words from its index to the next one's (empty words, which the
  // parser skips, go with the flag before them).
  std::vector<const llvm::opt::Arg*> args(parsed.begin(), parsed.end());
  const size_t end = missing_count > 0 ? missing_index : argv.size();
  for (size_t k = 0; k < args.size(); ++k) {
    const llvm::opt::Arg& arg = *args[k];
    const size_t first = arg.getIndex();
    const size_t last = k + 1 < args.size() ? args[k + 1]->getIndex() : end;
    std::string text = JoinWords(argv, first, last);
    if (const std::string_view reason = ReasonToDrop(arg, text); !reason.empty()) {
      flags.dropped.push_back({std::move(text), std::string(reason)});
      continue;
    }
    std::vector<std::string> kept(argv.begin() + first, argv.begin() + last);
    bool file = false;
    if (IsPathOption(arg.getOption(), file) && arg.getNumValues() == 1) {
      const std::string_view value = arg.getValue();
      const bool relative = !value.empty() && value[0] != '/' && value[0] != '=';
      // gcc and clang look for a relative -include file in the working directory first, then
      // along the include path: only one that is there is made absolute.
      if (relative && (!file || FileExists(AgainstDirectory(command.directory, value)))) {
        // Separate ("-I dir") or joined ("-Idir", "--sysroot=dir").
        std::string& spelled = kept.size() > 1 && kept[0] == arg.getSpelling() ? kept[1] : kept[0];
        spelled = spelled.substr(0, spelled.size() - value.size()) +
                  AgainstDirectory(command.directory, value);
      }
    }
    flags.args.insert(flags.args.end(), kept.begin(), kept.end());
  }
  if (missing_count > 0) {
    flags.dropped.push_back({JoinWords(argv, missing_index, argv.size()), "missing its value"});
  }
  return flags;
}

}  // namespace analyzer
