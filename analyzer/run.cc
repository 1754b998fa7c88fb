#include "run.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <unordered_map>

#include "append.h"
#include "args.h"
#include "compile_flags.h"
#include "filter.h"
#include "parse.h"

namespace analyzer {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Reads the whole file; in kernel mode its export lines tell which filter entries are
// namespaces. Also the first check that the file exists, with the system's own words.
Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, SystemError("open", path, errno)};
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      return {{}, SystemError("read", path, saved)};
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return {std::move(text), {}};
}

std::string MachineArch() {
  struct utsname name;
  if (::uname(&name) != 0) return "x86";
  return KernelArch(name.machine);
}

}  // namespace

std::string RelativeToSource(const std::string& file, const std::string& source_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path abs_file = fs::absolute(fs::path(file), ec).lexically_normal();
  if (ec) return file;
  const fs::path abs_dir =
      fs::absolute(fs::path(source_dir.empty() ? "." : source_dir), ec).lexically_normal();
  if (ec) return file;
  const fs::path relative = abs_file.lexically_relative(abs_dir);
  if (relative.empty() || *relative.begin() == "..") return file;
  return relative.string();
}

int Run(int argc, const char* const* argv, std::string& out, std::string& err) {
  auto [options, usage_error] = ParseArgs(argc, argv);
  if (!usage_error.ok()) {
    err = "analyze_tool: " + usage_error.text + " (see analyze_tool -h)\n";
    return kExitUsage;
  }
  if (options.help) {
    out = Usage();
    return 0;
  }

  auto [source, read_error] = ReadFile(options.file);
  if (!read_error.ok()) {
    err = "analyze_tool: " + read_error.text + "\n";
    return kExitFailure;
  }

  const std::string file = options.mode == Mode::kHeader
                               ? options.rel_path
                               : RelativeToSource(options.file, options.source_dir);
  const CompileFlags flags =
      BuildCompileFlags(options, ArchForFile(file, options.source_dir, MachineArch()));
  // The one way to see why a type came out as "int": the compiler's command and diagnostics.
  const char* debug = std::getenv("ANALYZE_TOOL_DEBUG");
  auto [decls, parse_error] = ParseDecls(options.file, source, flags, options.mode == Mode::kHeader,
                                         debug != nullptr && *debug != '\0' && *debug != '0');
  if (!parse_error.ok()) {
    err = "analyze_tool: " + parse_error.text + "\n";
    return kExitFailure;
  }

  std::string lines;
  if (options.mode == Mode::kKernel) {
    // A name may be both a function and a variable only in broken code, but then both count.
    std::unordered_map<std::string_view, std::vector<const Decl*>> by_name;
    for (const Decl& decl : decls) by_name[decl.name].push_back(&decl);
    const std::vector<std::string> names = FilterNames(
        options.filter_funs, [&](std::string_view name) { return by_name.contains(name); },
        ScanExportNamespaces(source));
    for (const std::string& name : names) {
      const auto it = by_name.find(name);
      if (it == by_name.end()) {
        lines += MissingJson(name, file) + "\n";
        continue;
      }
      for (const Decl* decl : it->second) lines += DeclJson(*decl, file) + "\n";
    }
  } else {
    for (const Decl& decl : decls) lines += DeclJson(decl, file) + "\n";
  }

  if (Error error = AppendLocked(options.json_path, lines); !error.ok()) {
    err = "analyze_tool: " + error.text + "\n";
    return kExitFailure;
  }
  return 0;
}

}  // namespace analyzer
