#pragma once
// What a kernel tree's own makefiles add to a source file's compiler flags: the include
// directories and defines of "ccflags-y", "subdir-ccflags-y" and "CFLAGS_<file>.o". Without
// them a driver whose headers live in another directory ("-I $(srctree)/drivers/media/common")
// does not parse.

#include <string>
#include <vector>

namespace analyzer {

/// Returns the "-I<dir>" and "-D<macro>" flags that the makefiles of a kernel tree at `root`
/// give the source file `rel_path` (relative to `root`): those of its own directory's Kbuild
/// or Makefile (ccflags-*, CFLAGS_<name>.o, EXTRA_CFLAGS) and the subdir-ccflags-* of every
/// directory above it. Assignments under any option count ("ccflags-$(CONFIG_X)"): a directory
/// more to search does not change what parses. $(srctree), $(objtree), $(src) and $(obj) are
/// expanded for an in-tree build; a flag with another variable in it is left out. Relative
/// include directories are taken against `root`, as the build runs there.
std::vector<std::string> KbuildFlags(const std::string& root, const std::string& rel_path);

}  // namespace analyzer
