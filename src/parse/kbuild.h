#pragma once
// What a kernel tree's own makefiles add to a source file's compiler flags: the include
// directories and defines of "ccflags-y", "subdir-ccflags-y" and "CFLAGS_<file>.o". Without
// them a driver whose headers live in another directory ("-I $(srctree)/drivers/media/common")
// does not parse. And whether they build a source as an object at all: one that they do not
// build is compiled as part of another that includes it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace analyzer {

/// Returns the "-I<dir>" and "-D<macro>" flags that the makefiles of a kernel tree at `root`
/// give the source file `rel_path` (relative to `root`): those of its own directory's Kbuild
/// or Makefile (ccflags-*, CFLAGS_<name>.o, EXTRA_CFLAGS), those of every makefile above that
/// names its object by a path ("iwlwifi-objs += pcie/drv.o": ccflags-*, EXTRA_CFLAGS,
/// CFLAGS_pcie/drv.o, with $(src) that makefile's directory) and the subdir-ccflags-* of
/// every directory above it. Assignments and names under any option count
/// ("ccflags-$(CONFIG_X)"): a directory more to search does not change what parses.
/// $(srctree), $(objtree), $(src) and $(obj) are expanded for an in-tree build; a flag with
/// another variable in it is left out. Relative include directories are taken against `root`,
/// as the build runs there.
std::vector<std::string> KbuildFlags(const std::string& root, const std::string& rel_path);

/// Whether a makefile of the kernel tree at `root` names the object of `rel_path` (relative to
/// `root`): its own directory's as "<name>.o", or one above by its path from there
/// ("pcie/drv.o"), under any option; a variable in a name stands for any part of a file name
/// ("process_$(BITS).o"). False for a path outside a directory of the tree.
bool IsKbuildObject(const std::string& root, const std::string& rel_path);

/// The width of the build that compiles `rel_path` (relative to `root`), where the makefiles
/// say: 32 or 64 when every line that names its object says so, through "$(BITS)"
/// ("tree_$(BITS).o" names tree_32.o), which the architecture's makefile sets to the build's
/// width, or under a width's option ("obj-$(CONFIG_SPARC32) += ioport.o"); 0 otherwise.
int KbuildObjectBits(const std::string& root, const std::string& rel_path);

/// The options ("CONFIG_ACPI") that the makefiles of the kernel tree at `root` build `rel_path`
/// (relative to `root`) under and that `is_on` says are off, sorted, each once: those of the
/// lines that name its object ("obj-$(CONFIG_X) += a.o", "lib-$(CONFIG_X)", a composite's part
/// "acpi-y += glue.o" with the options of "obj-$(CONFIG_ACPI) += acpi.o") and of those that
/// name each directory on the way down ("obj-$(CONFIG_ACPI) += acpi/", from the top Kbuild and,
/// under arch/<name>/, that architecture's Makefile too). Of several lines that name one of
/// them, any builds it: the first's count, and none where one needs none ("obj-y", an option
/// that is on, one that a variable makes, "obj-$(subst m,y,$(CONFIG_X))"). A word that a
/// variable makes ("$(name).o") names nothing certain and counts for nothing. None for a path
/// outside a directory of the tree.
std::vector<std::string> KbuildObjectOptions(const std::string& root, const std::string& rel_path,
                                             const std::function<bool(std::string_view)>& is_on);

}  // namespace analyzer
