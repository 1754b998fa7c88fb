#pragma once
// The compiler command line for one run: language, include paths taken from the source tree,
// and the kernel's own defines when the tree is a kernel tree.

#include <string>
#include <string_view>
#include <vector>

#include "analyze/args.h"
#include "parse/compile_db.h"

namespace analyzer {

/// A file the parser must see but the tree lacks, given by its contents.
struct VirtualFile {
  std::string path;
  std::string contents;
};

struct CompileFlags {
  std::vector<std::string> args;  // everything the driver gets before the file
  std::vector<VirtualFile> virtual_files;
  bool cxx = false;             // the file is parsed as C++ (after any "-x" among the user's flags)
  std::string entry_directory;  // the compile_commands.json entry's, when its flags are used
  std::vector<DroppedFlag> dropped;  // what was left out of that entry
  // The configuration is the analyzer's stand-in (StandInAutoconf), not the tree's own.
  bool stand_in = false;
  // A staged header given by its bytes (--staged-from): the parser sees `path` hold `bytes`, as
  // the tool's copy would, and never looks at the file there. Both point into the run's options
  // and source.
  struct Staged {
    std::string_view path;
    std::string_view bytes;
  } staged;
};

/// Returns the text of the stand-in autoconf.h among the in-memory files of `flags`, the
/// configuration of a tree that was never configured for the file's architecture; nullptr when
/// the parse uses the tree's own.
const std::string* StandInConfiguration(const CompileFlags& flags);

/// Returns the kernel's name for a machine as uname(2) reports it: "x86" for "x86_64", "arm64"
/// for "aarch64", and so on; an unknown machine is returned unchanged.
std::string KernelArch(const std::string& machine);

/// Returns KernelArch of the machine this runs on ("x86" where uname(2) fails).
std::string HostKernelArch();

/// Returns the architecture whose headers a file of the tree needs: <name> for a path
/// "arch/<name>/..." or "drivers/<name>/..." relative to `source_dir` when
/// `source_dir`/arch/<name>/include exists (alpha code does not parse with x86 headers, nor
/// drivers/s390/ without s390's), "um" for "arch/<host_arch>/um/..." (arch/um's code for the
/// host it builds on), `host_arch` otherwise.
std::string ArchForFile(const std::string& rel_path, const std::string& source_dir,
                        const std::string& host_arch);

/// Returns true when `source_dir` looks like a kernel tree (it has include/linux/ and a
/// Kconfig or Makefile at its top).
bool IsKernelTree(const std::string& source_dir);

/// Returns the flags that parse `options.file` for `options.mode`. A source file (kernel and
/// plain mode) with an entry in `options.source_dir`/compile_commands.json gets that entry's
/// flags (FlagsForClang) and our parse settings; every other file, or one whose database cannot
/// be read, gets include paths for the architecture `arch` (ArchForFile in the real program),
/// clang's target for it where that is not the host's and clang has one, and the kernel's
/// defines. An unconfigured kernel tree gets the generated files it lacks in memory: the
/// <asm/...> wrappers and the stand-in autoconf.h of `arch` (StandInAutoconf). The flags after "--"
/// come last, so they override ours. ANALYZE_TOOL_DEBUG=1 reports on stderr which entry was used
/// and what was left out. `use_compile_db` false skips the database: for a second try when the
/// driver refuses an entry's flags all the same (another architecture's -march=). `bits` 32 is
/// a file that only the 32-bit build of a 64-bit architecture compiles (KbuildObjectBits): it
/// gets that build's target and stand-in.
CompileFlags BuildCompileFlags(const Options& options, const std::string& arch,
                               bool use_compile_db = true, int bits = 0);

}  // namespace analyzer
