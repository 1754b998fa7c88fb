#include "analyze/quick/quick.h"

#include <dirent.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string_view>

#include "analyze/args.h"
#include "analyze/quick/errno_text.h"
#include "analyze/quick/sys.h"
#include "cache/entry_format.h"
#include "cache/key.h"
#include "cache/location.h"

#ifndef ANALYZER_PARSER_PATH
#define ANALYZER_PARSER_PATH "/usr/libexec/quorlin/analyze_tool-parse"
#define ANALYZER_PARSER_RELATIVE "../libexec/quorlin/analyze_tool-parse"
#endif

namespace analyzer::quick {
namespace {

// The longest path a hit handles; a longer one, unheard of in a source tree or a cache, is the
// parser's. Paths of the program's own location may be as long as the system allows.
constexpr size_t kPathMax = 1024;
constexpr size_t kSystemPathMax = 4096;
// A hit's entry is unpacked into memory of its own, mapped for it; larger entries are rare and
// left to the parser.
constexpr uint64_t kMostEntryBytes = uint64_t{64} << 20;

// Text assembled from pieces, NUL-terminated for the kernel; too long a text is invalid, and a
// run with one is the parser's. Not zeroed: each page a short-lived process touches costs it.
template <size_t kCapacity>
class Text {
 public:
  Text() { text_[0] = '\0'; }
  Text& operator<<(std::string_view piece) {
    if (size_ + piece.size() >= kCapacity) {
      valid_ = false;
      return *this;
    }
    for (const char c : piece) text_[size_++] = c;
    text_[size_] = '\0';
    return *this;
  }
  bool valid() const { return valid_ && size_ > 0; }
  const char* c_str() const { return text_; }
  std::string_view view() const { return {text_, size_}; }
  void Clear() {
    size_ = 0;
    valid_ = true;
    text_[0] = '\0';
  }

 private:
  // The text last, so that a short one touches the object's first bytes only.
  size_t size_ = 0;
  bool valid_ = true;
  char text_[kCapacity];
};
using Path = Text<kPathMax>;
using SystemPath = Text<kSystemPathMax>;
using Line = Text<128>;

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) Close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; returns the errno of a failed close, or 0.
  int Release() {
    const int result = Close(fd_);
    fd_ = -1;
    return result < 0 ? -result : 0;
  }

 private:
  int fd_;
};

// The value of the variable `name`, empty when it is not set; its name is compared before any
// variable's length is taken.
std::string_view Env(char* const* envp, std::string_view name) {
  for (char* const* entry = envp; *entry != nullptr; ++entry) {
    const char* text = *entry;
    size_t at = 0;
    while (at < name.size() && text[at] == name[at]) ++at;
    if (at == name.size() && text[at] == '=') return std::string_view(text + at + 1);
  }
  return {};
}

// The command line, when it is one the quick path takes: the tool's two vectors and the plain
// one, every option once, a file, a JSON path. Anything else (--help, the cache commands, a
// command line the parser would refuse) is the parser's to answer.
struct Args {
  Mode mode = Mode::kPlain;
  std::string_view json_path, filter, source_dir, rel_path, file;
  std::span<char* const> flags;
};

bool ReadArgs(int argc, char* const* argv, Args& args) {
  struct Value {
    std::string_view prefix;
    std::string_view* field;
    bool seen = false;
  } values[] = {{kJsonPathOption, &args.json_path},
                {kFilterFunsOption, &args.filter},
                {kSourceDirOption, &args.source_dir},
                {kRelPathOption, &args.rel_path}};
  bool have_file = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    bool matched = false;
    for (Value& value : values) {
      if (!arg.starts_with(value.prefix)) continue;
      if (value.seen) return false;
      value.seen = true;
      *value.field = arg.substr(value.prefix.size());
      matched = true;
      break;
    }
    if (matched) continue;
    if (arg.starts_with("-") || have_file) return false;
    args.file = arg;
    have_file = true;
  }
  args.flags = std::span<char* const>(argv + i, static_cast<size_t>(argc - i));
  const bool kernel = values[1].seen;
  const bool header = values[3].seen;
  if ((kernel && header) || !have_file || args.json_path.empty() ||
      (header && args.rel_path.empty())) {
    return false;
  }
  args.mode = kernel ? Mode::kKernel : header ? Mode::kHeader : Mode::kPlain;
  return true;
}

// The cache directory as the environment sets it (cache_env.h); false when there is none to
// answer from, or the settings are for the parser to judge.
bool CacheDir(char* const* envp, Path& dir) {
  if (const std::string_view size = Env(envp, "ANALYZE_TOOL_CACHE_SIZE");
      !size.empty() && !ParseSize(size)) {
    return false;  // the parser says why
  }
  const CacheLocation location =
      LocateCache([envp](std::string_view name) { return Env(envp, name); });
  if (!location.enabled) return false;
  dir << location.head << location.tail;
  return dir.valid();
}

// The parser: beside this program in a build tree, where the installation put it relative to
// this program, else its installed path.
void FindParser(SystemPath& parser) {
  char self[kSystemPathMax];
  const long length = Readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length > 0) {
    std::string_view dir(self, static_cast<size_t>(length));
    dir = dir.substr(0, dir.rfind('/') + 1);
    for (const std::string_view relative : {"analyze_tool-parse", ANALYZER_PARSER_RELATIVE}) {
      SystemPath candidate;
      candidate << dir << relative;
      if (candidate.valid() && Access(candidate.c_str(), X_OK) == 0) {
        parser << candidate.view();
        return;
      }
    }
  }
  parser << ANALYZER_PARSER_PATH;
}

// Appends the decimal digits of `value` to `path`.
template <size_t kCapacity>
void AppendNumber(Text<kCapacity>& path, uint64_t value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof(digits), value);
  path << std::string_view(digits, static_cast<size_t>(end - digits));
}

// ProgramIdentity (cache.h) of the parser.
bool Identity(const SystemPath& parser, Line& identity) {
  struct stat st;
  if (Stat(parser.c_str(), st) != 0) return false;
  char text[96];
  identity << FormatProgramIdentity(st, text);
  return identity.valid();
}

// The file a run parses, as the cache needs it: its key, length and content hash.
struct Source {
  char key[32];
  uint64_t size = 0;
  uint64_t hash = 0;
};

// One page of buffer for all the reads of a hit: each page a short-lived process touches costs
// it about as much as several reads, once as the kernel copies into it and once as it is hashed.
char piece[4096];

// Reads the file at `fd` to its end through `piece`, handing each piece to `use`; returns the
// bytes read, or -1 when a read fails.
template <typename Use>
int64_t ReadPieces(int fd, Use use) {
  int64_t total = 0;
  for (;;) {
    const long got = Read(fd, piece, sizeof(piece));
    if (got == -EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) return total;
    use(std::string_view(piece, static_cast<size_t>(got)));
    total += got;
  }
}

bool HashSource(const Args& args, std::string_view program, Source& source) {
  Path file;
  file << args.file;
  if (!file.valid()) return false;
  Fd fd(Open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || Fstat(fd.get(), st) != 0 || !S_ISREG(st.st_mode)) return false;

  KeyFields fields;
  fields.program = program;
  char cwd[kPathMax];
  if (DependsOnDirectory(args.source_dir, args.file, args.flags.size())) {
    const long length = Getcwd(cwd, sizeof(cwd));
    if (length <= 0) return false;
    fields.directory = std::string_view(cwd, static_cast<size_t>(length - 1));
  } else {
    fields.directory = "-";
  }
  struct utsname machine;
  if (Uname(machine) != 0) return false;
  fields.machine = machine.machine;
  fields.mode = static_cast<int>(args.mode);
  fields.filter = args.filter;
  fields.source_dir = args.source_dir;
  fields.rel_path = args.rel_path;
  fields.file = args.file;
  KeyHash key;
  AddKeyMaterial(key, fields, args.flags, static_cast<uint64_t>(st.st_size));
  XXH3_state_t content;
  XXH3_64bits_reset(&content);
  const int64_t size = ReadPieces(fd.get(), [&](std::string_view bytes) {
    key.AddBytes(bytes);
    XXH3_64bits_update(&content, bytes.data(), bytes.size());
  });
  if (size != st.st_size) return false;
  source.size = static_cast<uint64_t>(size);
  key.Finish(source.key);
  source.hash = XXH3_64bits_digest(&content);
  return true;
}

// Memory mapped for as long as it is in use.
class Mapping {
 public:
  Mapping(void* address, size_t length) : address_(address), length_(length) {}
  ~Mapping() {
    if (!MmapFailed(address_)) Syscall(SYS_munmap, Arg(address_), Arg(length_));
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  bool valid() const { return !MmapFailed(address_); }
  char* data() const { return static_cast<char*>(address_); }

 private:
  void* address_;
  size_t length_;
};

// Memory for a directory's names, mapped but touched only as far as it is used; a directory
// with more (a kernel tree's largest has a few thousand) is the parser's to judge.
constexpr size_t kMostNameBytes = size_t{2} << 20;
constexpr size_t kMostNames = size_t{64} << 10;

// The hash of the names in `dir`, as ListingHash (inputs.h) takes it: in byte order, each
// followed by a NUL; false when the directory cannot be read, or gives an entry no type.
bool HashNames(const char* dir, uint64_t& hash) {
  Fd fd(Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return false;
  const Mapping names(
      Mmap(nullptr, kMostNameBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0),
      kMostNameBytes);
  const Mapping views(Mmap(nullptr, kMostNames * sizeof(std::string_view), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0),
                      kMostNames * sizeof(std::string_view));
  if (!names.valid() || !views.valid()) return false;
  auto* name = reinterpret_cast<std::string_view*>(views.data());
  size_t count = 0;
  size_t used = 0;
  alignas(struct dirent64) char buffer[4096];
  for (;;) {
    const long got = Syscall(SYS_getdents64, fd.get(), Arg(buffer), sizeof(buffer));
    if (got == -EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view text(entry->d_name);
      if (text == "." || text == "..") continue;
      if (entry->d_type == DT_UNKNOWN || count == kMostNames ||
          used + text.size() > kMostNameBytes) {
        return false;
      }
      char* copy = names.data() + used;
      for (size_t i = 0; i < text.size(); ++i) copy[i] = text[i];
      name[count++] = std::string_view(copy, text.size());
      used += text.size();
    }
  }
  std::sort(name, name + count);
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  for (size_t i = 0; i < count; ++i) {
    constexpr char kEnd = '\0';
    XXH3_64bits_update(&state, name[i].data(), name[i].size());
    XXH3_64bits_update(&state, &kEnd, 1);
  }
  hash = XXH3_64bits_digest(&state);
  return true;
}

// The file system as the checks of an entry see it (entry_format.h).
class Files {
 public:
  int Stat(std::string_view path, struct stat& st) {
    path_.Clear();
    path_ << path;
    if (!path_.valid()) return ENAMETOOLONG;
    return -quick::Stat(path_.c_str(), st);
  }
  bool BytesAre(std::string_view path, uint64_t size, uint64_t hash) {
    path_.Clear();
    path_ << path;
    if (!path_.valid()) return false;
    Fd fd(Open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    XXH3_state_t content;
    XXH3_64bits_reset(&content);
    const int64_t total = ReadPieces(fd.get(), [&](std::string_view bytes) {
      XXH3_64bits_update(&content, bytes.data(), bytes.size());
    });
    return total >= 0 && static_cast<uint64_t>(total) == size &&
           XXH3_64bits_digest(&content) == hash;
  }
  bool NamesAre(std::string_view directory, uint64_t names_hash) {
    path_.Clear();
    path_ << directory;
    uint64_t hash = 0;
    return path_.valid() && HashNames(path_.c_str(), hash) && hash == names_hash;
  }

 private:
  Path path_;  // one buffer for all the paths of an entry
};

// Writes "analyze_tool: OP PATH: DESCRIPTION" to standard error.
void Complain(std::string_view op, std::string_view path, int error) {
  char number[32];
  const std::string_view parts[] = {
      "analyze_tool: ", op, " ", path, ": ", DescribeErrno(error, number), "\n"};
  for (const std::string_view part : parts) Write(2, part.data(), part.size());
}

// The outcome of appending a hit's records.
enum class Appended {
  kDone,
  kNothing,  // failed before a byte was written: the parser may try, and say why it fails
  kFailed,   // failed after some were written; said so
};

bool WriteAll(int fd, std::string_view data, int& error) {
  while (!data.empty()) {
    const long wrote = Write(fd, data.data(), data.size());
    if (wrote == -EINTR) continue;
    if (wrote <= 0) {
      error = wrote < 0 ? static_cast<int>(-wrote) : EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

// The records appended to the JSON file under an exclusive lock, after a newline where the file
// does not end with one, as append.cc does.
Appended AppendLocked(std::string_view json_path, std::string_view records) {
  Path path;
  path << json_path;
  if (!path.valid()) return Appended::kNothing;
  Fd fd(Open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) return Appended::kNothing;
  if (records.empty()) return Appended::kDone;
  for (;;) {
    const int locked = Flock(fd.get(), LOCK_EX);
    if (locked == 0) break;
    if (locked != -EINTR) return Appended::kNothing;
  }
  struct stat st;
  if (Fstat(fd.get(), st) != 0) return Appended::kNothing;
  int error = 0;
  if (st.st_size > 0) {
    char last = '\n';
    Fd reader(Open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (reader.valid() && Pread(reader.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') {
      // Nothing of the records is written yet: a failure here is the parser's to report.
      if (!WriteAll(fd.get(), "\n", error)) return Appended::kNothing;
    }
  }
  if (!WriteAll(fd.get(), records, error) || (error = fd.Release()) != 0) {
    Complain("write", path.view(), error);
    return Appended::kFailed;
  }
  return Appended::kDone;
}

// Counts a hit in the subdirectory's "stats" file, under its lock, as cache.cc does; the counts
// are advisory, so a failure leaves them be.
void CountHit(const Path& subdir) {
  Path path;
  path << subdir.view() << "/stats";
  Fd fd(Open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) return;
  for (;;) {
    const int locked = Flock(fd.get(), LOCK_EX);
    if (locked == 0) break;
    if (locked != -EINTR) return;
  }
  char text[128];
  const long got = Pread(fd.get(), text, sizeof(text) - 1, 0);
  CacheStats counts;
  if (got > 0)
    counts = ReadStatsText(std::string_view(text, static_cast<size_t>(got))).value_or(counts);
  ++counts.hits;
  char line[96];
  const std::string_view written = FormatStatsText(counts, line);
  if (Pwrite(fd.get(), written.data(), written.size(), 0) == static_cast<long>(written.size()) &&
      got > 0 && written.size() < static_cast<size_t>(got)) {
    Ftruncate(fd.get(), static_cast<int64_t>(written.size()));
  }
}

// Reads exactly `size` bytes of the file at `fd` into `out`; false when it holds another number.
bool ReadWhole(int fd, char* out, size_t size) {
  size_t done = 0;
  for (;;) {
    // One byte more than expected, to see the end where it should be.
    char extra;
    const long got = done < size ? Read(fd, out + done, size - done) : Read(fd, &extra, 1);
    if (got == -EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return done == size;
    if (done == size) return false;
    done += static_cast<size_t>(got);
  }
}

// Answers the run from the entry for `source`'s key when every input of it is unchanged.
// Returns the exit status of an answered run; -1 when the run is the parser's.
int Answer(const Args& args, const Path& cache_dir, const Source& source) {
  const std::string_view key(source.key, sizeof(source.key));
  Path subdir;
  subdir << cache_dir.view() << "/" << key.substr(0, 1);
  Path path;
  path << subdir.view() << "/" << key;
  if (!path.valid()) return -1;
  Fd fd(Open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || Fstat(fd.get(), st) != 0 || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > kMostEntryBytes) {
    return -1;
  }
  // Read, not mapped: a file cut short while mapped would kill the run.
  const auto stored_size = static_cast<size_t>(st.st_size);
  const Mapping stored(Mmap(nullptr, stored_size, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0),
                       stored_size);
  if (!stored.valid() || !ReadWhole(fd.get(), stored.data(), stored_size)) return -1;
  const std::optional<PackedEntry> packed =
      ReadPackedHeader(std::string_view(stored.data(), stored_size));
  if (!packed || packed->raw_size > kMostEntryBytes) return -1;
  const auto raw_size = static_cast<size_t>(packed->raw_size);
  const Mapping raw(Mmap(nullptr, raw_size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0),
                    raw_size);
  if (!raw.valid() || !Unpack(*packed, raw.data())) return -1;

  Files files;
  const JustRead just_read{args.file, source.size, source.hash};
  int64_t started_ns = 0;
  std::optional<InputCheck<Files>> check;
  const auto unchanged = [&](const InputRecord& file) {
    if (!check) check.emplace(files, started_ns, just_read);
    return check->Unchanged(file);
  };
  std::string_view records;
  if (!ReadEntryText(key, std::string_view(raw.data(), raw_size), started_ns, unchanged, records)) {
    return -1;
  }

  const Appended appended = AppendLocked(args.json_path, records);
  if (appended == Appended::kNothing) return -1;
  // Least recently used is judged by an entry's modification time.
  if (Nanoseconds(st.st_mtim) < RealtimeNs() - kTouchEveryNs) TouchFd(fd.get());
  CountHit(subdir);
  return appended == Appended::kDone ? 0 : 1;
}

}  // namespace

int Main(int argc, char* const* argv, char* const* envp) {
  SystemPath parser;
  FindParser(parser);
  Args args;
  Path cache_dir;
  Line program;
  Source source;
  // A run to debug prints the compiler's command: it parses, always.
  const std::string_view debug = Env(envp, "ANALYZE_TOOL_DEBUG");
  const bool quick = debug.empty() || debug[0] == '0';
  if (quick && ReadArgs(argc, argv, args) && CacheDir(envp, cache_dir) && parser.valid() &&
      Identity(parser, program) && HashSource(args, program.view(), source)) {
    if (const int status = Answer(args, cache_dir, source); status >= 0) return status;
  }
  const int error = -Execve(parser.c_str(), argv, envp);
  Complain("exec", parser.view(), error);
  return 1;
}

}  // namespace analyzer::quick
