#include "compile_db.h"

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
#include <cstdint>
#include <cstring>

#include "platform/file.h"
#include "platform/path.h"

namespace analyzer {
namespace {

// GCC's flags that clang's driver knows but refuses (found on kernel entries): codegen-only,
// so leaving them out changes nothing that is parsed.
constexpr std::string_view kRefusedByClang[] = {
    "-ftrivial-auto-var-init=zero",  // clang 14 wants an extra "I know" flag for it
    "-mrecord-mcount",               // only for SystemZ in clang
    "-fsanitize=bounds-strict",      // GCC's own sanitizer
};

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A piece of the database's text: the whole file, or a window of it. A walk over it that
// would need bytes from outside a window says so instead of guessing.
struct Piece {
  std::string_view text;
  size_t offset = 0;        // of text[0] in the file
  bool starts_file = true;  // text[0] is the file's first byte
  bool ends_file = true;    // the file ends with the text
};

// Whether the '"' at `at` is escaped: preceded by an odd number of backslashes. Sets `cut` when
// the backslashes reach back to the start of a window.
bool Escaped(const Piece& piece, size_t at, bool& cut) {
  size_t backslashes = 0;
  while (at > backslashes && piece.text[at - backslashes - 1] == '\\') ++backslashes;
  if (backslashes == at && !piece.starts_file) cut = true;
  return backslashes % 2 == 1;
}

// Returns the unescaped '"' before `end`, which opens the string that the '"' at `end` closes;
// npos when there is none. No string holds an unescaped '"', so the nearest one is it.
size_t OpeningQuote(const Piece& piece, size_t end, bool& cut) {
  const std::string_view text = piece.text;
  while (end > 0) {
    const void* found = ::memrchr(text.data(), '"', end);
    if (found == nullptr) break;
    end = static_cast<size_t>(static_cast<const char*>(found) - text.data());
    if (!Escaped(piece, end, cut)) return end;
  }
  if (!piece.starts_file) cut = true;
  return std::string_view::npos;
}

// Returns the '{' of the object that holds the member starting at `member` (its key's
// opening quote), walking backwards over whole strings, arrays and objects; npos when the text
// does not allow it.
size_t ObjectStart(const Piece& piece, size_t member, bool& cut) {
  int depth = 0;
  for (size_t i = member; i-- > 0;) {
    const char c = piece.text[i];
    if (c == '"') {
      i = OpeningQuote(piece, i, cut);
      if (i == std::string_view::npos) return i;
    } else if (c == '}' || c == ']') {
      ++depth;
    } else if (c == '[' || c == '{') {
      if (depth == 0) return c == '{' ? i : std::string_view::npos;
      --depth;
    }
  }
  if (!piece.starts_file) cut = true;
  return std::string_view::npos;
}

// Returns the opening quote of the key "file" when the string opening at `value` is its value
// (`"file" : "..."`); npos otherwise.
size_t FileKeyBefore(const Piece& piece, size_t value, bool& cut) {
  constexpr std::string_view kKey = "\"file\"";
  const std::string_view text = piece.text;
  size_t i = value;
  while (i > 0 && IsJsonSpace(text[i - 1])) --i;
  if (i > 0 && text[i - 1] != ':') return std::string_view::npos;
  if (i > 0) {
    --i;
    while (i > 0 && IsJsonSpace(text[i - 1])) --i;
    if (i >= kKey.size()) {
      const size_t key = i - kKey.size();
      if (text.substr(key, kKey.size()) != kKey || Escaped(piece, key, cut)) {
        return std::string_view::npos;
      }
      return key;
    }
  }
  if (!piece.starts_file) cut = true;
  return std::string_view::npos;
}

void AppendUtf8(uint32_t code_point, std::string& out) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
  }
}

// An entry's members as found; any of them may be missing.
struct RawEntry {
  std::optional<std::string> directory;
  std::optional<std::string> file;
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> arguments;
};

// Reads JSON from a position of a text that may hold anything: every step checks its bounds,
// and the first thing that is not JSON stops the reading with a message.
class JsonReader {
 public:
  JsonReader(const Piece& piece, size_t pos)
      : text_(piece.text), offset_(piece.offset), pos_(pos) {}

  size_t pos() const { return pos_; }
  const std::string& error() const { return error_; }

  bool Fail(std::string_view why) {
    if (error_.empty()) error_ = std::string(why) + " at byte " + std::to_string(offset_ + pos_);
    return false;
  }

  // Whether `c` comes next, after white space.
  bool Peek(char c) {
    while (pos_ < text_.size() && IsJsonSpace(text_[pos_])) ++pos_;
    return pos_ < text_.size() && text_[pos_] == c;
  }

  bool Expect(char c) {
    if (!Peek(c)) return Fail(std::string("expected '") + c + "'");
    ++pos_;
    return true;
  }

  bool String(std::string& out) {
    out.clear();
    if (!Expect('"')) return false;
    for (;;) {
      size_t run = pos_;
      while (run < text_.size() && text_[run] != '"' && text_[run] != '\\' &&
             static_cast<unsigned char>(text_[run]) >= 0x20) {
        ++run;
      }
      out.append(text_.substr(pos_, run - pos_));
      pos_ = run;
      if (pos_ >= text_.size()) return Fail("unterminated string");
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c != '\\') return Fail("control character in a string");
      if (pos_ + 1 >= text_.size()) return Fail("unterminated string");
      const char escape = text_[pos_ + 1];
      pos_ += 2;
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out.push_back(escape);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u':
          if (!CodePoint(out)) return false;
          break;
        default:
          return Fail("bad escape in a string");
      }
    }
  }

  bool StringArray(std::vector<std::string>& out) {
    out.clear();
    if (!Expect('[')) return false;
    if (Peek(']')) {
      ++pos_;
      return true;
    }
    for (;;) {
      if (!String(out.emplace_back())) return false;
      if (Peek(',')) {
        ++pos_;
        continue;
      }
      return Expect(']');
    }
  }

  // Reads past any value, nested at most 64 deep.
  bool SkipValue(int depth = 0) {
    if (depth > 64) return Fail("too deeply nested");
    if (Peek('"')) {
      std::string ignored;
      return String(ignored);
    }
    if (Peek('[') || Peek('{')) {
      const char close = text_[pos_] == '[' ? ']' : '}';
      ++pos_;
      if (Peek(close)) {
        ++pos_;
        return true;
      }
      for (;;) {
        if (close == '}') {
          std::string key;
          if (!String(key) || !Expect(':')) return false;
        }
        if (!SkipValue(depth + 1)) return false;
        if (Peek(',')) {
          ++pos_;
          continue;
        }
        return Expect(close);
      }
    }
    // A number, true, false or null: what they are made of is all that is checked.
    const size_t start = pos_;
    while (pos_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '-' ||
            text_[pos_] == '+' || text_[pos_] == '.')) {
      ++pos_;
    }
    return pos_ > start || Fail("expected a value");
  }

  bool Entry(RawEntry& entry) {
    if (!Expect('{')) return false;
    if (Peek('}')) {
      ++pos_;
      return true;
    }
    for (;;) {
      std::string key;
      if (!String(key) || !Expect(':')) return false;
      bool read = true;
      if (key == "directory") {
        read = String(entry.directory.emplace());
      } else if (key == "file") {
        read = String(entry.file.emplace());
      } else if (key == "command") {
        read = String(entry.command.emplace());
      } else if (key == "arguments") {
        read = StringArray(entry.arguments.emplace());
      } else {
        read = SkipValue();
      }
      if (!read) return false;
      if (Peek(',')) {
        ++pos_;
        continue;
      }
      return Expect('}');
    }
  }

 private:
  bool Hex4(uint32_t& value) {
    if (text_.size() - pos_ < 4) return Fail("bad \\u escape");
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_ + i];
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return Fail("bad \\u escape");
      }
      value = value * 16 + digit;
    }
    pos_ += 4;
    return true;
  }

  // After "\u": the code point, a surrogate pair, or a lone low surrogate U+DC80..U+DCFF,
  // which is how Python writes a file name's byte that is not UTF-8 (0x80..0xff).
  bool CodePoint(std::string& out) {
    uint32_t value = 0;
    if (!Hex4(value)) return false;
    if (value >= 0xd800 && value < 0xdc00) {
      uint32_t low = 0;
      if (text_.substr(pos_, 2) != "\\u") return Fail("lone surrogate");
      pos_ += 2;
      if (!Hex4(low)) return false;
      if (low < 0xdc00 || low >= 0xe000) return Fail("lone surrogate");
      AppendUtf8(0x10000 + ((value - 0xd800) << 10) + (low - 0xdc00), out);
      return true;
    }
    if (value >= 0xdc00 && value < 0xe000) {
      if (value < 0xdc80 || value > 0xdcff) return Fail("lone surrogate");
      out.push_back(static_cast<char>(value - 0xdc00));
      return true;
    }
    AppendUtf8(value, out);
    return true;
  }

  std::string_view text_;
  size_t offset_;  // of text_[0] in the file, for messages
  size_t pos_;
  std::string error_;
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

// Checks one parsed entry against `target`: a command when it names the file, nothing when it
// does not, an error when it names no file or lacks what a command needs. `at` is the entry's
// offset in the file.
Result<std::optional<CompileCommand>> Match(RawEntry& entry, size_t at, const std::string& db_dir,
                                            const std::string& target) {
  const std::string where = " at byte " + std::to_string(at);
  if (!entry.file) return {{}, {"entry without \"file\"" + where}};
  std::string directory;
  if (entry.directory) {
    directory =
        entry.directory->starts_with('/') ? *entry.directory : JoinPath(db_dir, *entry.directory);
  }
  if (!entry.file->starts_with('/') && !entry.directory) {
    return {{}, {"entry without \"directory\"" + where}};
  }
  const std::string path =
      entry.file->starts_with('/') ? *entry.file : JoinPath(directory, *entry.file);
  if (quorlin::CleanPath(path) != target) return {};
  if (!entry.directory) return {{}, {"entry without \"directory\"" + where}};
  CompileCommand command;
  command.directory = std::move(directory);
  command.file = std::move(*entry.file);
  if (entry.arguments) {
    command.arguments = std::move(*entry.arguments);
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

// The first entry for `target` found by reading every entry: for names that a writer may have
// escaped.
Result<std::optional<CompileCommand>> FindByReadingAll(std::string_view text,
                                                       const std::string& db_dir,
                                                       const std::string& target) {
  const size_t start = text.starts_with("\xef\xbb\xbf") ? 3 : 0;  // a byte order mark
  JsonReader reader(Piece{text}, start);
  if (!reader.Expect('[')) return {{}, {reader.error()}};
  if (reader.Peek(']')) return {};
  for (;;) {
    RawEntry entry;
    reader.Peek('{');
    const size_t at = reader.pos();
    if (!reader.Entry(entry)) return {{}, {reader.error()}};
    auto result = Match(entry, at, db_dir, target);
    if (!result.error.ok() || result.value) return result;
    if (!reader.Peek(',')) break;
    reader.Expect(',');
  }
  if (!reader.Expect(']')) return {{}, {reader.error()}};
  return {};
}

// Returns the first position at or after `from` where `needle` (two bytes or more) stands in
// `text`; npos when there is none. Sixteen positions are checked at a time for the needle's
// first and last bytes, and only where both match is the rest compared: two to three times
// the speed of memmem on a database, whose entries all hold the same few paths.
size_t Search(std::string_view text, std::string_view needle, size_t from) {
  const size_t m = needle.size();
  if (text.size() < m) return std::string_view::npos;
  typedef unsigned char Bytes __attribute__((vector_size(16)));
  const Bytes first = Bytes{} + static_cast<unsigned char>(needle.front());
  const Bytes last = Bytes{} + static_cast<unsigned char>(needle.back());
  size_t i = from;
  for (; i + m - 1 + sizeof(Bytes) <= text.size(); i += sizeof(Bytes)) {
    Bytes starts;
    Bytes ends;
    std::memcpy(&starts, text.data() + i, sizeof starts);
    std::memcpy(&ends, text.data() + i + m - 1, sizeof ends);
    const auto both = (starts == first) & (ends == last);
    uint64_t halves[2];
    std::memcpy(halves, &both, sizeof halves);
    if ((halves[0] | halves[1]) == 0) continue;
    for (size_t k = 0; k < sizeof(Bytes); ++k) {
      if (both[k] != 0 && std::memcmp(text.data() + i + k, needle.data(), m) == 0) return i + k;
    }
  }
  for (; i + m <= text.size(); ++i) {
    if (std::memcmp(text.data() + i, needle.data(), m) == 0) return i;
  }
  return std::string_view::npos;
}

// What the text around one place where the file's name ends a string says.
struct Look {
  bool unsure = false;  // a window cut off what was needed: a larger one must tell
  Result<std::optional<CompileCommand>> found;  // the entry, none, or why the text is broken
};

// Looks at `hit` in `piece`, where `needle` (the file's name and '"') stands: is the name the
// value of an entry's "file", and is that entry the one for `target`? In a window every failure
// is unsure, since the text cut off may be what makes it JSON.
Look LookAt(const Piece& piece, size_t hit, std::string_view needle, const std::string& db_dir,
            const std::string& target) {
  Look look;
  const bool whole = piece.starts_file && piece.ends_file;
  // `why` at the byte `pos` of the piece; npos when `why` says where itself.
  const auto fail = [&](std::string_view why, size_t pos) {
    if (whole) {
      look.found.error = {std::string(why)};
      if (pos != std::string_view::npos) {
        look.found.error.text += " at byte " + std::to_string(piece.offset + pos);
      }
    } else {
      look.unsure = true;
    }
    return look;
  };
  // Not there any more when the file was rewritten between two reads.
  if (piece.text.substr(hit, needle.size()) != needle) return look;
  // The name is the whole string or its last path element.
  if (hit == 0) return fail("'\"' without a string", hit);
  if (piece.text[hit - 1] != '/' && piece.text[hit - 1] != '"') return look;
  bool cut = false;  // set by the walks back when they reach the start of a window
  const size_t close = hit + needle.size() - 1;
  const size_t open = OpeningQuote(piece, close, cut);
  if (open == std::string_view::npos) return fail("'\"' without a string", close);
  const size_t key = FileKeyBefore(piece, open, cut);
  if (cut) return fail("", open);  // never whole
  if (key == std::string_view::npos) return look;
  // Absolute names (what build systems write) are compared before the entry is read.
  JsonReader value_reader(piece, open);
  std::string value;
  if (!value_reader.String(value)) return fail(value_reader.error(), std::string_view::npos);
  if (value.starts_with('/') && quorlin::CleanPath(value) != target) return look;
  const size_t start = ObjectStart(piece, key, cut);
  if (cut || start == std::string_view::npos) return fail("\"file\" outside an entry", key);
  JsonReader reader(piece, start);
  RawEntry entry;
  if (!reader.Entry(entry)) return fail(reader.error(), std::string_view::npos);
  if (reader.pos() <= close) return fail("\"file\" outside an entry", key);
  look.found = Match(entry, piece.offset + start, db_dir, target);
  return look;
}

// Reads the whole file from its start, however much it has grown since it was measured.
Result<std::string> ReadWhole(int fd, const std::string& path, size_t size) {
  std::string text(size + 1, '\0');
  size_t got = 0;
  for (;;) {
    if (got == text.size()) text.resize(got * 2);
    const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return {{}, quorlin::PathError("read", path, errno)};
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return {std::move(text), {}};
}

// Looks at the hit at `offset` of the file again through windows around it, four times larger
// each time, and lastly through the whole file, which is never unsure.
Look LookAround(int fd, const std::string& path, size_t size, size_t offset,
                std::string_view needle, size_t radius, const std::string& db_dir,
                const std::string& target) {
  for (; radius < size; radius *= 4) {
    const size_t lo = offset > radius ? offset - radius : 0;
    std::string window(offset + radius - lo, '\0');
    size_t got = 0;
    while (got < window.size()) {
      const ssize_t n =
          ::pread(fd, window.data() + got, window.size() - got, static_cast<off_t>(lo + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {false, {{}, quorlin::PathError("read", path, errno)}};
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (offset + needle.size() > lo + got) break;  // the file shrank: read what is left
    const Piece piece{std::string_view(window.data(), got), lo, lo == 0, got < window.size()};
    Look look = LookAt(piece, offset - lo, needle, db_dir, target);
    if (!look.unsure) return look;
  }
  auto [text, error] = ReadWhole(fd, path, size);
  if (!error.ok()) return {false, {{}, error}};
  if (offset + needle.size() > text.size()) return {false, {{}, {path + " changed while read"}}};
  return LookAt(Piece{text}, offset, needle, db_dir, target);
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
  return ::stat(path.c_str(), &st) == 0;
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
  const std::string target = quorlin::CleanPath(file);
  const std::string_view name = BaseName(target);
  if (!FindableAsIs(name)) return FindByReadingAll(text, db_dir, target);
  const std::string needle = std::string(name) + '"';
  const Piece whole{text};
  for (size_t from = 0;;) {
    const size_t hit = Search(text, needle, from);
    if (hit == std::string_view::npos) return {};
    from = hit + 1;
    Look look = LookAt(whole, hit, needle, db_dir, target);
    if (!look.found.error.ok() || look.found.value) return std::move(look.found);
  }
}

Result<CompileDbLookup> LookUpCompileCommand(const std::string& path, const std::string& db_dir,
                                             const std::string& file, size_t chunk) {
  // O_NONBLOCK: a named pipe at that path must not hold the run up; it is not a regular file.
  quorlin::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {{}, quorlin::PathError("open", path, errno)};
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return {{}, quorlin::PathError("stat", path, errno)};
  if (!S_ISREG(st.st_mode)) return {};
  const size_t size = static_cast<size_t>(st.st_size);
  CompileDbLookup lookup;
  lookup.exists = true;
  const std::string abs_dir = AbsolutePath(db_dir);
  const std::string target = AbsolutePath(file);
  if (abs_dir.empty() || target.empty()) return {std::move(lookup), {}};
  const std::string_view name = BaseName(target);
  if (!FindableAsIs(name)) {
    auto [text, read_error] = ReadWhole(fd.get(), path, size);
    if (!read_error.ok()) return {{}, read_error};
    auto [command, error] = FindByReadingAll(text, abs_dir, target);
    lookup.command = std::move(command);
    return {std::move(lookup), error};
  }

  // The file goes through one buffer, chunk by chunk, never whole: a fresh page of memory
  // costs more than reading a page of a cached file into a warm one, and a database may be
  // hundreds of MB. The end of each chunk stays in front of the next, so that a name cut in
  // two is found and a hit has some of what precedes it at hand; what a hit needs beyond the
  // buffer is read around it.
  const std::string needle = std::string(name) + '"';
  const size_t context = std::max(chunk / 16, needle.size());
  std::string buffer(chunk + context, '\0');
  size_t base = 0;  // offset of buffer[0] in the file
  size_t len = 0;
  size_t from = 0;  // where in the buffer a hit may start that was not looked at
  bool eof = false;
  while (!eof) {
    if (len > context) {
      const size_t shift = len - context;
      std::memmove(buffer.data(), buffer.data() + shift, context);
      base += shift;
      len = context;
      from -= shift;
    }
    while (len < buffer.size()) {
      const ssize_t n = ::read(fd.get(), buffer.data() + len, buffer.size() - len);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {{}, quorlin::PathError("read", path, errno)};
      if (n == 0) {
        eof = true;
        break;
      }
      len += static_cast<size_t>(n);
    }
    const Piece piece{std::string_view(buffer.data(), len), base, base == 0, eof};
    for (;;) {
      const size_t hit = Search(piece.text, needle, from);
      if (hit == std::string_view::npos) break;
      from = hit + 1;
      Look look = LookAt(piece, hit, needle, abs_dir, target);
      if (look.unsure) {
        look = LookAround(fd.get(), path, size, base + hit, needle, std::max(chunk / 4, context),
                          abs_dir, target);
      }
      if (!look.found.error.ok()) return {{}, look.found.error};
      if (look.found.value) {
        lookup.command = std::move(look.found.value);
        return {std::move(lookup), {}};
      }
    }
    if (len + 1 > needle.size()) from = std::max(from, len + 1 - needle.size());
  }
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
