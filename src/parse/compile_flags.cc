#include "parse/compile_flags.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cache/inputs.h"
#include "common/dir.h"
#include "parse/kconfig.h"

namespace analyzer {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return StatInput(path, st) && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return StatInput(path, st) && S_ISREG(st.st_mode);
}

std::string Join(const std::string& dir, std::string_view rel) {
  if (dir.empty()) return std::string(rel);
  if (rel.empty()) return dir;
  if (dir.back() == '/') return dir + std::string(rel);
  return dir + "/" + std::string(rel);
}

std::string_view Extension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return {};
  }
  return path.substr(dot);
}

// Returns the names of the headers directly in `dir`, in byte order; none when it cannot be read.
std::vector<std::string> HeaderNames(const std::string& dir) {
  std::vector<std::string> names;
  auto [listing, error] = ListInput(dir);
  if (!error.ok()) return names;
  for (size_t i = 0; i < listing.size(); ++i) {
    const std::string_view name = listing.name(i);
    if (name.size() > 2 && name.ends_with(".h")) names.emplace_back(name);
  }
  return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& candidate : names) {
    if (candidate == name) return true;
  }
  return false;
}

// An unconfigured tree lacks arch/<arch>/include/generated/, where the build writes one-line
// wrappers "#include <asm-generic/foo.h>" for each <asm/foo.h> the architecture does not
// provide itself; without them <linux/types.h> already fails and every u32 becomes int. The
// same wrappers are handed to the parser as in-memory files, for every generic header the
// architecture lacks (a superset of the build's list, which changes nothing that parses).
void AddGenericAsmWrappers(const std::string& root, const std::string& arch_include,
                           std::vector<VirtualFile>& virtual_files) {
  const std::vector<std::string> arch_asm = HeaderNames(arch_include + "/asm");
  const std::vector<std::string> arch_uapi_asm = HeaderNames(arch_include + "/uapi/asm");
  for (const std::string& name : HeaderNames(root + "/include/asm-generic")) {
    if (Contains(arch_asm, name) || Contains(arch_uapi_asm, name)) continue;
    virtual_files.push_back(
        {arch_include + "/generated/asm/" + name, "#include <asm-generic/" + name + ">\n"});
  }
  for (const std::string& name : HeaderNames(root + "/include/uapi/asm-generic")) {
    if (Contains(arch_uapi_asm, name)) continue;
    virtual_files.push_back(
        {arch_include + "/generated/uapi/asm/" + name, "#include <asm-generic/" + name + ">\n"});
  }
}

// What an unconfigured tree's build would generate from the architecture's own lists, where
// the generic wrappers do not stand in: arm64 numbers its CPU capabilities, one name per line of
// arch/arm64/tools/cpucaps, into <asm/cpucaps.h> (<asm/cpucap-defs.h> from 6.6 on; ARM64_NCAPS
// sizes the bitmaps of them).
void AddGeneratedHeaders(const std::string& root, const std::string& arch,
                         const std::string& arch_include, std::vector<VirtualFile>& virtual_files) {
  if (arch != "arm64") return;
  auto [list, error] = ReadInput(root + "/arch/arm64/tools/cpucaps");
  if (!error.ok()) return;
  std::string defines;
  size_t count = 0;
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    const std::string_view line = std::string_view(list).substr(at, end - at);
    at = end + 1;
    if (line.empty() || line.starts_with('#')) continue;
    defines += "#define ARM64_" + std::string(line) + " " + std::to_string(count++) + "\n";
  }
  defines += "#define ARM64_NCAPS " + std::to_string(count) + "\n";
  for (const auto& [name, guard] : {std::pair{"cpucaps.h", "__ASM_CPUCAPS_H"},
                                    std::pair{"cpucap-defs.h", "__ASM_CPUCAP_DEFS_H"}}) {
    virtual_files.push_back(
        {arch_include + "/generated/asm/" + name,
         std::string("#ifndef ") + guard + "\n#define " + guard + "\n" + defines + "#endif\n"});
  }
}

// How the parser sees one architecture's code when it is not the host's.
struct ArchTarget {
  std::string_view arch;
  std::string_view triple;  // clang's target; empty where clang has none and the host's stays
  bool is_64bit;
  std::string_view triple_32;  // of its 32-bit build, where it has one besides the 64-bit one
  std::string_view assumed;    // what its default build answers "yes" to besides (kconfig.h)
  // The directories its makefile adds to every file's include path, those of its default
  // configuration (variant and platform).
  std::array<std::string_view, 2> includes;
};

// The architectures' default builds as their Kconfig files and makefiles describe them: the
// 64-bit one where the architecture has both and defaults to it, the configuration's default
// endianness. What clang 14 cannot target (alpha, csky, ia64, loongarch, microblaze, nios2,
// openrisc, parisc, sh, xtensa) is parsed with the host's target, as is arch/um, which builds
// for the host.
constexpr ArchTarget kArchTargets[] = {
    {"x86", "x86_64-linux-gnu", true, "i386-linux-gnu", "", {}},
    {"arm64", "aarch64-linux-gnu", true, "", "", {}},
    {"arm", "arm-linux-gnueabi", false, "", "", {}},
    {"powerpc", "powerpc64-linux-gnu", true, "powerpc-linux-gnu", "PPC64", {"arch/powerpc"}},
    {"mips", "mips-linux-gnu", false, "", "32BIT", {"arch/mips/include/asm/mach-generic"}},
    {"sparc", "sparc64-linux-gnu", true, "sparc-linux-gnu", "", {}},
    {"riscv", "riscv64-linux-gnu", true, "riscv32-linux-gnu", "", {}},
    {"s390", "s390x-linux-gnu", true, "", "", {}},
    {"m68k", "m68k-linux-gnu", false, "", "", {}},
    {"hexagon", "hexagon-linux-musl", false, "", "", {}},
    {"arc", "arc-linux-gnu", false, "", "", {}},
    {"xtensa",
     "",
     false,
     "",
     "",
     {"arch/xtensa/variants/fsf/include", "arch/xtensa/platforms/iss/include"}},
};

// The table's entry for `arch`, the host's included; none for one it does not name.
const ArchTarget* EntryOf(const std::string& arch) {
  for (const ArchTarget& target : kArchTargets) {
    if (target.arch == arch) return &target;
  }
  return nullptr;
}

// The target of `arch` as this parser sees it: none for the host's architecture or one the
// table does not name.
const ArchTarget* TargetOf(const std::string& arch) {
  return arch == HostKernelArch() ? nullptr : EntryOf(arch);
}

// The 32-bit target of `arch` for a file of `bits` 32, where the architecture has one besides
// its 64-bit default; empty otherwise.
std::string_view NarrowTriple(const std::string& arch, int bits) {
  const ArchTarget* entry = bits == 32 ? EntryOf(arch) : nullptr;
  return entry != nullptr && entry->is_64bit ? entry->triple_32 : std::string_view();
}

// Stands in for include/generated/autoconf.h in an unconfigured tree: the configuration the
// tree's own Kconfig files give a build that answers every question "no" but a few (kconfig.h).
// It assumes an SMP build with an MMU, 64-bit where the target is: the shape every header is
// written for first. Everything else it is asked is off, which only hides optional
// declarations; what it is not asked (numbers, options without a prompt, what an option selects)
// takes the tree's defaults.
// `narrow`: the 32-bit build of a 64-bit architecture, which answers "no" to 64BIT and to what
// the 64-bit build assumes besides.
std::string DefaultAutoconf(const std::string& root, const std::string& arch, bool narrow) {
  StandInBuild build{.arch = arch, .sub_arch = HostKernelArch(), .assumed = {"SMP", "MMU"}};
  if (narrow) return StandInAutoconf(root, build);
  const ArchTarget* target = TargetOf(arch);
  // Parsed with the host's target, code is as wide as the host's.
  if (target != nullptr && !target->triple.empty() ? target->is_64bit : sizeof(void*) == 8) {
    build.assumed.emplace_back("64BIT");
  }
  if (target != nullptr && !target->assumed.empty()) build.assumed.emplace_back(target->assumed);
  return StandInAutoconf(root, build);
}

// Returns the file name without directory and extension, with the characters Kbuild keeps in a
// module name ("altera-stapl.c" gives "altera_stapl").
std::string Stem(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const size_t dot = path.find('.');
  if (dot != std::string_view::npos) path = path.substr(0, dot);
  std::string stem;
  for (char c : path) {
    stem += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return stem;
}

// The language a file is parsed as; empty leaves it to the compiler's own guess.
std::string_view Language(const Options& options) {
  // The staged copy of a header has whatever name the tool chose (a .cpp one); kernel headers
  // are C and use C++ keywords (new, class, private) as names, so they must be parsed as C.
  if (options.mode == Mode::kHeader) return "c";
  const std::string_view ext = Extension(options.file);
  if (ext == ".c" || ext == ".h") return "c";
  if (ext == ".cc" || ext == ".cpp" || ext == ".cxx" || ext == ".c++" || ext == ".C" ||
      ext == ".hh" || ext == ".hpp" || ext == ".hxx") {
    return "c++";
  }
  return {};
}

// The language the last "-x" of `args` sets; empty when there is none.
std::string_view LastLanguage(const std::vector<std::string>& args) {
  std::string_view language;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "-x" && i + 1 < args.size()) {
      language = args[i + 1];
    } else if (flag.starts_with("-x") && flag.size() > 2) {
      language = std::string_view(flag).substr(2);
    }
  }
  return language;
}

// How the parse behaves, whatever the file: standalone headers are full of errors; the default
// limit would stop the parse after 20 and typo correction is the slowest part of error
// recovery. Warnings are never read. Without -fno-builtin, strlen() and friends are
// predeclared builtins, and since C merges the types of redeclarations the first one's
// spelling wins: "unsigned long" instead of "size_t".
void AddParseSettings(std::vector<std::string>& args) {
  args.push_back("-ferror-limit=0");
  args.push_back("-fno-spell-checking");
  args.push_back("-w");
  args.push_back("-fno-builtin");
}

// Whether ANALYZE_TOOL_DEBUG asks for the compiler's command and what led to it.
bool DebugWanted() {
  const char* debug = std::getenv("ANALYZE_TOOL_DEBUG");
  return debug != nullptr && *debug != '\0' && *debug != '0';
}

// The flags of the file's entry in the tree's compile_commands.json: the compiler's own
// command line, as clang's driver takes it, then our parse settings and the user's words.
// Nothing when the tree has no database or no entry for the file, or it cannot be read.
std::optional<CompileFlags> FlagsFromCompileDb(const Options& options, const std::string& root,
                                               const std::string& arch, bool debug) {
  const std::string db_path = Join(root, "compile_commands.json");
  auto [lookup, error] = LookUpCompileCommand(db_path, root, options.file);
  if (!error.ok() || !lookup.command) {
    if (debug && (!error.ok() || lookup.exists)) {
      const std::string why = error.ok() ? "no entry for " + options.file : error.text;
      std::fprintf(stderr, "analyze_tool: %s: %s; own flags used\n", db_path.c_str(), why.c_str());
    }
    return std::nullopt;
  }
  CompileCommand& command = *lookup.command;
  EntryFlags entry = FlagsForClang(command);
  CompileFlags flags;
  std::vector<std::string>& args = flags.args;
  if (entry.cxx_driver) args.push_back("--driver-mode=g++");
  args.insert(args.end(), entry.args.begin(), entry.args.end());
  AddParseSettings(args);
  // The entry decides the language, by its "-x" or the file's name as its compiler reads it;
  // a "-x" of the user's that changes it brings the standard of that language along.
  std::string_view language = LastLanguage(entry.args);
  if (language.empty()) {
    const std::string_view ext = Extension(options.file);
    language = entry.cxx_driver && (ext == ".c" || ext == ".h") ? "c++" : Language(options);
  }
  const std::string_view user_language = LastLanguage(options.compiler_flags);
  const std::string_view final_language = user_language.empty() ? language : user_language;
  flags.cxx = final_language.starts_with("c++");
  if (!user_language.empty() && flags.cxx != language.starts_with("c++")) {
    if (final_language == "c") args.push_back("-std=gnu11");
    if (flags.cxx) args.push_back("-std=gnu++17");
  }

  // A tree that was never configured still gets what make would have generated, at absolute
  // paths: the entry's include paths are absolute now.
  const std::string abs_root = AbsolutePath(root);
  if (!abs_root.empty() && IsKernelTree(abs_root)) {
    const std::string arch_include = Join(abs_root, "arch/" + arch + "/include");
    if (IsDirectory(arch_include) && !IsDirectory(Join(arch_include, "generated"))) {
      AddGenericAsmWrappers(abs_root, arch_include, flags.virtual_files);
      AddGeneratedHeaders(abs_root, arch, arch_include, flags.virtual_files);
    }
    const std::string autoconf = Join(abs_root, "include/generated/autoconf.h");
    if (IsRegularFile(Join(abs_root, "include/linux/kconfig.h")) && !IsRegularFile(autoconf)) {
      flags.virtual_files.push_back({autoconf, DefaultAutoconf(abs_root, arch, false)});
    }
  }

  args.insert(args.end(), options.compiler_flags.begin(), options.compiler_flags.end());
  flags.entry_directory = std::move(command.directory);
  flags.dropped = std::move(entry.dropped);
  if (debug) {
    std::fprintf(stderr, "analyze_tool: %s: the entry for %s, run in %s\n", db_path.c_str(),
                 command.file.c_str(), flags.entry_directory.c_str());
    for (const DroppedFlag& dropped : flags.dropped) {
      std::fprintf(stderr, "analyze_tool: dropped %s (%s)\n", dropped.words.c_str(),
                   dropped.reason.c_str());
    }
  }
  return flags;
}

}  // namespace

const std::string* StandInConfiguration(const CompileFlags& flags) {
  for (const VirtualFile& file : flags.virtual_files) {
    if (file.path.ends_with("/include/generated/autoconf.h")) return &file.contents;
  }
  return nullptr;
}

std::string KernelArch(const std::string& machine) {
  struct Alias {
    std::string_view machine;
    std::string_view arch;
  };
  static constexpr Alias kAliases[] = {
      {"x86_64", "x86"},       {"i386", "x86"},
      {"i486", "x86"},         {"i586", "x86"},
      {"i686", "x86"},         {"aarch64", "arm64"},
      {"aarch64_be", "arm64"}, {"ppc", "powerpc"},
      {"ppc64", "powerpc"},    {"ppc64le", "powerpc"},
      {"riscv32", "riscv"},    {"riscv64", "riscv"},
      {"s390x", "s390"},       {"mips64", "mips"},
      {"mips", "mips"},        {"loongarch64", "loongarch"},
      {"sparc64", "sparc"},    {"parisc64", "parisc"},
  };
  for (const Alias& alias : kAliases) {
    if (machine == alias.machine) return std::string(alias.arch);
  }
  if (machine.starts_with("arm")) return "arm";
  return machine;
}

std::string HostKernelArch() {
  struct utsname name;
  return ::uname(&name) == 0 ? KernelArch(name.machine) : "x86";
}

std::string ArchForFile(const std::string& rel_path, const std::string& source_dir,
                        const std::string& host_arch) {
  const std::string_view rel = rel_path;
  // Drivers of one architecture's own hardware live in drivers/<name>/ (drivers/s390/ includes
  // <asm/ccwdev.h>, which only s390 has).
  size_t start = 0;
  if (rel.starts_with("arch/")) {
    start = 5;
  } else if (rel.starts_with("drivers/")) {
    start = 8;
  } else {
    return host_arch;
  }
  const size_t slash = rel.find('/', start);
  if (slash == std::string_view::npos || slash == start) return host_arch;
  const std::string arch(rel.substr(start, slash - start));
  const std::string root = source_dir.empty() ? "." : source_dir;
  // arch/<host>/um/ is arch/um's part for the host it builds on.
  if (start == 5 && arch == host_arch && rel.substr(slash).starts_with("/um/") &&
      IsDirectory(Join(root, "arch/um/include"))) {
    return "um";
  }
  return IsDirectory(Join(root, "arch/" + arch + "/include")) ? arch : host_arch;
}

bool IsKernelTree(const std::string& source_dir) {
  const std::string root = source_dir.empty() ? "." : source_dir;
  return IsDirectory(Join(root, "include/linux")) &&
         (IsRegularFile(Join(root, "Kconfig")) || IsRegularFile(Join(root, "Makefile")));
}

CompileFlags BuildCompileFlags(const Options& options, const std::string& arch, bool use_compile_db,
                               int bits) {
  const std::string root = options.source_dir.empty() ? "." : options.source_dir;
  // A staged header has no entry of its own: it is always parsed with our flags.
  if (use_compile_db && options.mode != Mode::kHeader) {
    if (std::optional<CompileFlags> flags =
            FlagsFromCompileDb(options, root, arch, DebugWanted())) {
      return std::move(*flags);
    }
  }
  CompileFlags flags;
  std::vector<std::string>& args = flags.args;
  // The last "-x" before the file decides the language, ours or the user's; the standard
  // must fit the language that wins, or clang refuses the whole command line.
  std::string_view language = Language(options);
  const std::string_view user_language = LastLanguage(options.compiler_flags);
  const std::string_view final_language = user_language.empty() ? language : user_language;
  flags.cxx = final_language.starts_with("c++");
  if (!language.empty()) {
    args.push_back("-x");
    args.emplace_back(language);
  }
  if (final_language == "c") args.push_back("-std=gnu11");
  if (flags.cxx) args.push_back("-std=gnu++17");
  AddParseSettings(args);

  // The staged copy lives outside the tree, so the header's own directory is added by hand
  // to find its "..." includes; a source file's own directory is searched anyway.
  if (options.mode == Mode::kHeader) {
    const size_t slash = options.rel_path.rfind('/');
    const std::string dir =
        slash == std::string::npos ? root : Join(root, options.rel_path.substr(0, slash));
    args.push_back("-I" + dir);
  }

  // The kernel's own order: the architecture's headers first, so that <asm/...> resolves to
  // them before the generic ones.
  const bool kernel_tree = IsKernelTree(root);
  const auto add_arch_includes = [&](const std::string& include_arch, bool with_tree_dirs) {
    const std::string arch_include = Join(root, "arch/" + include_arch + "/include");
    const bool wrap_generic =
        kernel_tree && IsDirectory(arch_include) && !IsDirectory(Join(arch_include, "generated"));
    if (wrap_generic) {
      AddGenericAsmWrappers(root, arch_include, flags.virtual_files);
      AddGeneratedHeaders(root, include_arch, arch_include, flags.virtual_files);
    }
    std::vector<std::string> include_dirs = {arch_include, Join(arch_include, "generated")};
    if (with_tree_dirs) include_dirs.push_back(Join(root, "include"));
    include_dirs.push_back(Join(arch_include, "uapi"));
    include_dirs.push_back(Join(arch_include, "generated/uapi"));
    if (with_tree_dirs) {
      include_dirs.push_back(Join(root, "include/uapi"));
      include_dirs.push_back(Join(root, "include/generated/uapi"));
    }
    for (const std::string& dir : include_dirs) {
      // The generated directories hold only in-memory files when we made the wrappers.
      const bool generated = dir.starts_with(Join(arch_include, "generated"));
      if (IsDirectory(dir) || (wrap_generic && generated)) args.push_back("-I" + dir);
    }
  };
  add_arch_includes(arch, true);
  // arch/um builds on the host's architecture: its makefile adds its shared headers and the
  // host's own after the kernel's (arch/um/Makefile, arch/<host>/Makefile.um).
  if (kernel_tree && arch == "um") {
    const std::string host = HostKernelArch();
    for (const std::string& dir :
         {Join(root, "arch/um/include/shared"), Join(root, "arch/" + host + "/um/shared"),
          Join(root, "arch/um/include/shared/skas"), Join(root, "arch/" + host + "/um")}) {
      if (IsDirectory(dir)) args.push_back("-I" + dir);
    }
    add_arch_includes(host, false);
    args.push_back("-D__arch_um__");
  }
  // Another architecture's code is parsed for that architecture, where clang can target it:
  // its headers test the compiler's own macros (__aarch64__, __s390x__) and sizes.
  // A file that only the 32-bit build of a 64-bit architecture compiles is parsed for that
  // build, the host's architecture included.
  const std::string_view narrow = kernel_tree ? NarrowTriple(arch, bits) : std::string_view();
  if (kernel_tree) {
    if (const ArchTarget* target = TargetOf(arch)) {
      for (std::string_view dir : target->includes) {
        if (!dir.empty() && IsDirectory(Join(root, dir))) args.push_back("-I" + Join(root, dir));
      }
      if (!target->triple.empty() && narrow.empty()) {
        args.push_back("--target=" + std::string(target->triple));
      }
    }
    if (!narrow.empty()) args.push_back("--target=" + std::string(narrow));
  }

  if (kernel_tree) {
    args.push_back("-D__KERNEL__");
    // The kernel is built position dependent; the compiler's default here may not be, and
    // headers test __pic__ (asm/asm.h declares rip_rel_ptr only without it).
    args.push_back("-fno-PIE");
    // Kbuild names every object; pr_fmt(), MODULE_* and friends expand to these, and without
    // them whole files fail from their first line on.
    const std::string stem = Stem(options.mode == Mode::kHeader ? options.rel_path : options.file);
    args.push_back("-DKBUILD_MODNAME=\"" + stem + "\"");
    args.push_back("-DKBUILD_BASENAME=\"" + stem + "\"");
    // The kernel is built without the host's C library headers; letting /usr/include in would
    // mix glibc's types with the kernel's. The compiler's own headers (stddef.h) stay.
    args.push_back("-nostdlibinc");
    // Every kernel file is compiled with these two forced in: without them __user, __iomem,
    // __must_check, IS_ENABLED() and friends are unknown and many declarations fail to parse.
    const std::string kconfig = Join(root, "include/linux/kconfig.h");
    if (IsRegularFile(kconfig)) {
      // An unconfigured tree has no generated/autoconf.h, and one configured for another
      // architecture has that one's, where this one's headers are not generated (and get the
      // wrappers above): the stand-in of the file's own architecture takes its place.
      const std::string autoconf = Join(root, "include/generated/autoconf.h");
      const std::string arch_include = Join(root, "arch/" + arch + "/include");
      // A tree configured 64-bit does not build a 32-bit build's file.
      const auto configured_64bit = [&] {
        auto [text, error] = ReadInput(autoconf);
        return error.ok() && text.find("\n#define CONFIG_64BIT 1\n") != std::string::npos;
      };
      if (!IsRegularFile(autoconf) || (!narrow.empty() && configured_64bit()) ||
          (IsDirectory(arch_include) && !IsDirectory(Join(arch_include, "generated")))) {
        flags.virtual_files.push_back({autoconf, DefaultAutoconf(root, arch, !narrow.empty())});
        flags.stand_in = true;
      }
      args.push_back("-include");
      args.push_back(kconfig);
    }
    const std::string compiler_types = Join(root, "include/linux/compiler_types.h");
    if (IsRegularFile(compiler_types)) {
      args.push_back("-include");
      args.push_back(compiler_types);
    }
  }

  args.insert(args.end(), options.compiler_flags.begin(), options.compiler_flags.end());
  return flags;
}

}  // namespace analyzer
