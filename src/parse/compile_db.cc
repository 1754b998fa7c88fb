#include "parse/compile_db.h"

#include <clang/Driver/Options.h>
#include <fcntl.h>
#include <llvm/Option/Arg.h>
#include <llvm/Option/ArgList.h>
#include <llvm/Option/OptTable.h>
#include <llvm/Option/Option.h>
#include <simdjson.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "cache/inputs.h"
#include "common/file.h"
#include "common/path.h"

namespace analyzer {
namespace {

// GCC's flags that clang's driver knows but refuses (found on kernel entries): codegen-only,
// so leaving them out changes nothing that is parsed.
constexpr std::string_view kRefusedByClang[] = {
    "-ftrivial-auto-var-init=zero",  // clang 14 wants an extra "I know" flag for it
    "-mrecord-mcount",               // only for SystemZ in clang
    "-fsanitize=bounds-strict",      // GCC's own sanitizer
};

// An entry's members as found; any of them may be missing. The views point into the parser's
// string buffer, which lives as long as the document.
struct RawEntry {
  std::optional<std::string_view> directory;
  std::optional<std::string_view> file;
  std::optional<std::string_view> command;
  std::optional<std::vector<std::string_view>> arguments;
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

// Whether the entry's file, made absolute against its directory, is `target`; `directory` is
// set to the entry's, made absolute. Fails when the entry does not say where it was compiled.
Result<bool> NamesTarget(const RawEntry& entry, const std::string& where, const std::string& db_dir,
                         const std::string& target, std::string& directory) {
  if (!entry.file) return {false, {"entry without \"file\"" + where}};
  if (entry.directory) {
    directory = entry.directory->starts_with('/') ? std::string(*entry.directory)
                                                  : JoinPath(db_dir, *entry.directory);
  }
  if (!entry.file->starts_with('/') && !entry.directory) {
    return {false, {"entry without \"directory\"" + where}};
  }
  const std::string path =
      entry.file->starts_with('/') ? std::string(*entry.file) : JoinPath(directory, *entry.file);
  if (quorlin::CleanPath(path) != target) return {false, {}};
  if (!entry.directory) return {false, {"entry without \"directory\"" + where}};
  return {true, {}};
}

// The command of the entry for the file; fails when it has none.
Result<std::optional<CompileCommand>> MakeCommand(const RawEntry& entry, std::string directory,
                                                  const std::string& where) {
  CompileCommand command;
  command.directory = std::move(directory);
  command.file = std::string(*entry.file);
  if (entry.arguments) {
    command.arguments.assign(entry.arguments->begin(), entry.arguments->end());
  } else if (entry.command) {
    auto [words, error] = SplitCommand(*entry.command);
    if (!error.ok()) return {{}, {error.text + " in \"command\"" + where}};
    command.arguments = std::move(words);
  } else {
    return {{}, {"entry without \"arguments\" or \"command\"" + where}};
  }
  if (command.arguments.empty()) return {{}, {"entry with an empty command" + where}};
  return {std::move(command), {}};
}

// The text of a simdjson error, for messages.
std::string JsonError(simdjson::error_code error, size_t index) {
  return std::string(simdjson::error_message(error)) + " in entry " + std::to_string(index);
}

// Reads the string member `key` of `object` into `out`; absent is no error.
simdjson::error_code ReadString(simdjson::ondemand::object& object, std::string_view key,
                                std::optional<std::string_view>& out) {
  simdjson::ondemand::value value;
  const simdjson::error_code error = object.find_field_unordered(key).get(value);
  if (error == simdjson::NO_SUCH_FIELD) return simdjson::SUCCESS;
  if (error) return error;
  std::string_view text;
  if (auto string_error = value.get_string().get(text)) return string_error;
  out = text;
  return simdjson::SUCCESS;
}

// Reads where an entry was compiled. Every other member is skipped unread: a kernel's
// database holds a command of ~2 KB per entry, and only one is wanted.
simdjson::error_code ReadPlace(simdjson::ondemand::object& object, RawEntry& entry) {
  if (auto error = ReadString(object, "file", entry.file)) return error;
  return ReadString(object, "directory", entry.directory);
}

// Reads the command of the entry that was wanted: "arguments", else "command".
simdjson::error_code ReadCommand(simdjson::ondemand::object& object, RawEntry& entry) {
  simdjson::ondemand::value value;
  const simdjson::error_code error = object.find_field_unordered("arguments").get(value);
  if (error == simdjson::NO_SUCH_FIELD) return ReadString(object, "command", entry.command);
  if (error) return error;
  simdjson::ondemand::array words;
  if (auto array_error = value.get_array().get(words)) return array_error;
  entry.arguments.emplace();
  for (auto word : words) {
    std::string_view text;
    if (auto word_error = word.get_string().get(text)) return word_error;
    entry.arguments->push_back(text);
  }
  return simdjson::SUCCESS;
}

// The first entry of the database `json` for `target`, read with simdjson.
Result<std::optional<CompileCommand>> FindIn(simdjson::padded_string_view json,
                                             const std::string& db_dir, const std::string& target) {
  // A name that no writer escapes and that the text does not hold has no entry: the common
  // answer, found without parsing.
  const std::string_view name = BaseName(target);
  if (FindableAsIs(name) &&
      std::string_view(json.data(), json.size()).find(name) == std::string_view::npos) {
    return {};
  }
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document document;
  if (auto error = parser.iterate(json).get(document)) return {{}, {JsonError(error, 0)}};
  simdjson::ondemand::array entries;
  if (auto error = document.get_array().get(entries)) {
    return {{}, {std::string(simdjson::error_message(error)) + ": not an array of entries"}};
  }
  size_t index = 0;
  for (auto element : entries) {
    simdjson::ondemand::object object;
    if (auto error = element.get_object().get(object)) return {{}, {JsonError(error, index)}};
    RawEntry entry;
    if (auto error = ReadPlace(object, entry)) return {{}, {JsonError(error, index)}};
    const std::string where = " (entry " + std::to_string(index) + ")";
    std::string directory;
    auto [wanted, error] = NamesTarget(entry, where, db_dir, target, directory);
    if (!error.ok()) return {{}, error};
    if (wanted) {
      if (auto read_error = ReadCommand(object, entry)) return {{}, {JsonError(read_error, index)}};
      return MakeCommand(entry, std::move(directory), where);
    }
    ++index;
  }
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
  const simdjson::padded_string json(text);
  return FindIn(json, db_dir, quorlin::CleanPath(file));
}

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
  // Read whole into simdjson's padded buffer; a file that grows meanwhile is read to its end.
  size_t size = static_cast<size_t>(st.st_size);
  simdjson::padded_string json(size);
  size_t got = 0;
  for (;;) {
    if (got == size) {
      size = size * 2 + 4096;
      simdjson::padded_string larger(size);
      std::memcpy(larger.data(), json.data(), got);
      json.swap(larger);
    }
    const ssize_t n = ::read(fd.get(), json.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {{}, quorlin::PathError("read", path, errno)};
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (inputs != nullptr && ::fstat(fd.get(), &st) == 0) {
    inputs->NoteRead(path, st, std::string_view(json.data(), got));
  }
  auto [command, error] =
      FindIn(simdjson::padded_string_view(json.data(), got, size + simdjson::SIMDJSON_PADDING),
             abs_dir, target);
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
