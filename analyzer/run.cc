#include "run.h"

#include <fcntl.h>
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
#include "platform/file.h"
#include "platform/path.h"

namespace analyzer {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Reads the whole file; in kernel mode its export lines tell which filter entries are
// namespaces. Also the first check that the file exists, with the system's own words.
Result<std::string> ReadFile(const std::string& path) {
  quorlin::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {{}, quorlin::PathError("open", path, errno)};
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {{}, quorlin::PathError("read", path, errno)};
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return {std::move(text), {}};
}

}  // namespace

std::string RelativeToSource(const std::string& file, const std::string& source_dir) {
  if (file.empty()) return file;  // names no file
  const std::string dir = source_dir.empty() ? "." : source_dir;
  // Both paths are made absolute against the current directory, so that "lib/a.c" and
  // "/work/linux/lib/a.c" compare alike from /work/linux. The current directory is asked for
  // only when one of them needs it: it may be gone.
  std::string cwd;
  if (!file.starts_with('/') || !dir.starts_with('/')) {
    std::error_code ec;
    cwd = std::filesystem::current_path(ec).string();
    if (ec) return file;
  }
  const auto absolute = [&](const std::string& path) {
    return path.starts_with('/') ? path : cwd + "/" + path;
  };
  auto [relative, error] = quorlin::RelativePath(absolute(dir), absolute(file));
  if (!error.ok() || relative == ".." || relative.starts_with("../")) return file;
  return relative;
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
      BuildCompileFlags(options, ArchForFile(file, options.source_dir, HostKernelArch()));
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
