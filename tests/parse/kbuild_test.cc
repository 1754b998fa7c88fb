#include "parse/kbuild.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "test_util.h"

namespace analyzer {
namespace {

using quorlin::testing::TempDir;

struct File {
  std::string path;
  std::string text;
};

TEST(KbuildFlagsTest, TakesTheFlagsTheMakefilesGiveAFile) {
  TempDir tree;
  const std::string& root = tree.path();
  tree.Write("drivers/Makefile", "obj-y += media/\nsubdir-ccflags-y += -DDRIVERS_WIDE\n");
  tree.Write("drivers/media/Makefile",
             "# comments are not flags: ccflags-y += -Inot\n"
             "subdir-ccflags-$(CONFIG_MEDIA) := -I $(srctree)/drivers/media/common \\\n"
             "\t-I$(srctree)/include/media\n"
             "ccflags-y += -I$(srctree)/only/media/itself\n");
  tree.Write("drivers/media/pci/Kbuild",
             "ccflags-y += -I $(srctree)/drivers/media/common/b2c2/ -Wno-unused\n"
             "ccflags-y += -I$(src)/inc -I$(srctree)/$(src)/abs -Irel/dir\n"
             "CFLAGS_flexcop-dma.o := -DDMA_ONLY -I$(objtree)/gen\n"
             "CFLAGS_other.o := -DNOT_THIS_FILE\n"
             "ccflags-y += -I$(UNKNOWN)/skipped -DKEEP=1\n");
  // A Kbuild is read in place of the Makefile beside it, as the build does.
  tree.Write("drivers/media/pci/Makefile", "ccflags-y += -DFROM_MAKEFILE\n");
  EXPECT_EQ(KbuildFlags(root, "drivers/media/pci/flexcop-dma.c"),
            (std::vector<std::string>{
                "-DDRIVERS_WIDE",
                "-I" + root + "/drivers/media/common",
                "-I" + root + "/include/media",
                "-I" + root + "/drivers/media/common/b2c2/",
                "-I" + root + "/drivers/media/pci/inc",
                "-I" + root + "/drivers/media/pci/abs",
                "-I" + root + "/rel/dir",
                "-DDMA_ONLY",
                "-I" + root + "/gen",
                "-DKEEP=1",
            }));
}

// A makefile above the file's directory that builds it by its path from there gives it its
// ccflags, with $(src) its own directory; one that names another file, or this one's name in
// its own directory, gives nothing but its subdir-ccflags.
TEST(KbuildFlagsTest, AMakefileAboveThatNamesTheObjectGivesItsFlags) {
  struct Case {
    const char* what;
    std::vector<File> files;
    const char* rel_path;
    std::vector<std::string> expected;  // "@" stands for the tree's root
  };
  const Case kCases[] = {
      {"a composite object's part in a subdirectory",
       {{"drivers/wifi/Makefile",
         "iwlwifi-objs += iwl-io.o\n"
         "iwlwifi-objs\t\t+= pcie/drv.o pcie/rx.o\n"
         "ccflags-y += -I$(src)\n"
         "CFLAGS_pcie/drv.o := -DDRV_ONLY\n"
         "CFLAGS_drv.o := -DNOT_THIS_ONE\n"
         "CFLAGS_pcie/rx.o := -DRX_ONLY\n"}},
       "drivers/wifi/pcie/drv.c",
       {"-I@/drivers/wifi", "-DDRV_ONLY"}},
      {"two levels down, under an option, with the directory's own makefile after it",
       {{"drivers/net/Makefile",
         "subdir-ccflags-y += -DNET_WIDE\n"
         "foo-$(CONFIG_FOO) := a/b/c.o\n"
         "ccflags-$(CONFIG_FOO) += -I$(obj)/inc -DFROM_NET\n"
         "EXTRA_CFLAGS += -DEXTRA\n"},
        {"drivers/net/a/Makefile", "ccflags-y += -DNOT_FOR_C\n"},
        {"drivers/net/a/b/Makefile", "ccflags-y += -DOWN\n"}},
       "drivers/net/a/b/c.c",
       {"-DNET_WIDE", "-I@/drivers/net/inc", "-DFROM_NET", "-DEXTRA", "-DOWN"}},
      {"named in a rule, through $(obj)",
       {{"lib/Makefile", "$(obj)/sub/x.o: $(obj)/gen.h\nccflags-y += -DLIB\n"}},
       "lib/sub/x.c",
       {"-DLIB"}},
      {"a line that continues names it",
       {{"fs/Makefile", "obj-y += a.o \\\n\tsub/x.o\nccflags-y += -DFS\n"}},
       "fs/sub/x.c",
       {"-DFS"}},
      {"a comment, another file of the same name, a longer name: not this object",
       {{"net/Makefile",
         "# obj-y += sub/x.o\n"
         "obj-y += x.o other/x.o sub/x.o.keep sub/xx.o asub/x.o\n"
         "subdir-ccflags-y += -DNET_WIDE\n"
         "ccflags-y += -DNOT_FOR_SUB\n"}},
       "net/sub/x.c",
       {"-DNET_WIDE"}},
      {"a directory entered from above (obj-y += sub/) keeps its ccflags to itself",
       {{"sound/Makefile", "obj-y += sub/\nccflags-y += -DNOT_FOR_SUB\n"},
        {"sound/sub/Makefile", "obj-y += x.o\n"}},
       "sound/sub/x.c",
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir tree;
    for (const File& file : c.files) tree.Write(file.path, file.text);
    std::vector<std::string> expected;
    for (std::string flag : c.expected) {
      if (const size_t at = flag.find('@'); at != std::string::npos) {
        flag.replace(at, 1, tree.path());
      }
      expected.push_back(flag);
    }
    EXPECT_EQ(KbuildFlags(tree.path(), c.rel_path), expected);
  }
}

TEST(KbuildFlagsTest, NothingForFilesOutsideADirectoryOrWithoutMakefiles) {
  TempDir tree;
  tree.Write("Makefile", "subdir-ccflags-y += -DTOP\n");
  EXPECT_TRUE(KbuildFlags(tree.path(), "init.c").empty());
  EXPECT_TRUE(KbuildFlags(tree.path(), "../elsewhere/a.c").empty());
  EXPECT_TRUE(KbuildFlags(tree.path(), "lib/none/a.c").empty());
}

TEST(IsKbuildObjectTest, TellsTheSourcesThatTheMakefilesBuild) {
  TempDir tree;
  tree.Write("kernel/sched/Makefile",
             "obj-y += core.o\n"
             "obj-$(CONFIG_X)+=build_policy.o\n"
             "obj-y += idle_$(BITS).o\n"
             "obj-y += $(sched-y)\n"
             "# obj-y += cputime.o\n"
             "CFLAGS_clock.o := -DX\n");
  tree.Write("drivers/wifi/Makefile", "iwlwifi-objs += pcie/drv.o\nobj-y += mvm/\n");
  tree.Write("drivers/wifi/mvm/Makefile", "ccflags-y += -I$(src)/..\n");
  // A makefile that is not a regular file is none, and is not waited on.
  tree.Write("lib/Makefile", "obj-y += fifo.o\n");
  ASSERT_EQ(::mkfifo((tree / "lib/Kbuild").c_str(), 0600), 0);
  struct Case {
    const char* rel_path;
    bool object;
  };
  const Case kCases[] = {
      {"kernel/sched/core.c", true},
      {"kernel/sched/build_policy.c", true},
      {"kernel/sched/idle_64.c", true},  // a variable stands for any part of a name
      {"kernel/sched/cputime.c", false},
      {"kernel/sched/clock.c", false},  // flags for it do not make it an object
      {"kernel/sched/core/x.c", false},
      {"drivers/wifi/pcie/drv.c", true},
      {"drivers/wifi/drv.c", false},
      {"drivers/wifi/mvm/drv.c", false},
      {"drivers/wifi/mvm/ops.c", false},
      {"lib/fifo.c", true},
      {"none/a.c", false},
      {"core.c", false},
      {"../kernel/sched/core.c", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rel_path);
    EXPECT_EQ(IsKbuildObject(tree.path(), c.rel_path), c.object);
  }
}

TEST(KbuildObjectBitsTest, TheWidthAMakefileNamesAnObjectFor) {
  TempDir tree;
  tree.Write("arch/sparc/prom/Makefile",
             "lib-y := bootstr_$(BITS).o\n"
             "lib-y += tree_$(BITS).o misc_$(BITS).o\n"
             "obj-$(CONFIG_SPARC32) += ioport.o both.o\n"
             "obj-y += both.o\n"
             "obj-y += $(BITS)/\n");
  tree.Write("arch/x86/Makefile", "obj-y += lib/usercopy_$(BITS).o\n");
  struct Case {
    const char* rel_path;
    int bits;
  };
  const Case kCases[] = {
      {"arch/sparc/prom/tree_32.c", 32},
      {"arch/sparc/prom/misc_64.c", 64},
      {"arch/sparc/prom/bootstr_32.c", 32},
      {"arch/sparc/prom/ioport.c", 32},    // under a width's option
      {"arch/sparc/prom/both.c", 0},       // and besides in every build
      {"arch/sparc/prom/tree_16.c", 0},    // no width the makefiles speak of
      {"arch/sparc/prom/32/a.c", 0},       // a directory is no object
      {"arch/x86/lib/usercopy_32.c", 32},  // named from a makefile above
      {"arch/x86/lib/usercopy.c", 0},
      {"lib/a.c", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rel_path);
    EXPECT_EQ(KbuildObjectBits(tree.path(), c.rel_path), c.bits);
  }
}

// The options a source is built under, from its object's lines and its directories', in a tree
// where only CONFIG_ON is on.
TEST(KbuildObjectOptionsTest, TheOptionsTheMakefilesBuildAnObjectUnder) {
  const File kFiles[] = {
      {"Kbuild", "obj-y += drivers/\nobj-$(CONFIG_NET) += net/\n"},
      {"drivers/Makefile",
       "obj-$(CONFIG_ACPI) += acpi/\n"
       "obj-y += base/\n"
       "obj-$(CONFIG_ON) += on/\n"
       "obj-$(subst m,y,$(CONFIG_HV)) += hv/\n"},
      {"drivers/acpi/Makefile",
       "# obj-$(CONFIG_COMMENT) += glue.o\n"
       "obj-$(CONFIG_ACPI) += acpi.o tables.o\n"
       "acpi-y += glue.o \\\n\tsub/part.o\n"
       "acpi-$(CONFIG_ACPI_SLEEP) += sleep.o\n"
       "apei-y += x1.o\n"
       "acpi-$(CONFIG_ACPI_APEI) += apei.o\n"
       "obj-$(CONFIG_ACPI_B) += both.o\n"
       "obj-$(CONFIG_ACPI_C) += both.o\n"
       "obj-$(CONFIG_X) += either.o\n"
       "obj-m += either.o\n"
       "obj-$(CONFIG_ON) += on.o\n"
       "obj-$(CONFIG_$(ARCH)) += hidden.o\n"
       "obj-$(CONFIG_Y) += $(name).o\n"
       "lib-$(CONFIG_LIB) += lib.o\n"
       "$(MODULE_NAME)-y += mod.o\n"
       "host-objs := host.o\n"
       "targets += t.o\n"
       "loop-y += loop2.o\n"
       "loop2-y += loop.o\n"},
      {"drivers/on/Makefile", "obj-$(CONFIG_OFF) += a.o\n"},
      {"drivers/hv/Makefile", "obj-$(CONFIG_HV_A) += a.o\n"},
      {"drivers/base/Makefile", "obj-y += core.o\n"},
      {"net/core/Makefile", "obj-y += dev.o\n"},
      // An architecture's Makefile names its directories from the top.
      {"arch/x86/Makefile", "drivers-$(CONFIG_PCI) += arch/x86/pci/\ncore-y += arch/x86/\n"},
      {"arch/x86/Kbuild", "obj-y += kernel/\n"},
      {"arch/x86/pci/Makefile", "obj-y += common.o\n"},
      {"arch/x86/kernel/Makefile", "obj-$(CONFIG_SMP) += smp.o\n"},
  };
  TempDir tree;
  for (const File& file : kFiles) tree.Write(file.path, file.text);
  struct Case {
    const char* rel_path;
    std::vector<std::string> options;
  };
  const Case kCases[] = {
      {"drivers/acpi/glue.c", {"CONFIG_ACPI"}},  // a composite's part, in a directory under it
      {"drivers/acpi/sub/part.c", {"CONFIG_ACPI"}},
      {"drivers/acpi/sleep.c", {"CONFIG_ACPI", "CONFIG_ACPI_SLEEP"}},
      {"drivers/acpi/x1.c", {"CONFIG_ACPI", "CONFIG_ACPI_APEI"}},  // a composite of a composite
      {"drivers/acpi/tables.c", {"CONFIG_ACPI"}},
      {"drivers/acpi/both.c", {"CONFIG_ACPI", "CONFIG_ACPI_B"}},  // either builds it: the first
      {"drivers/acpi/either.c", {"CONFIG_ACPI"}},                 // and besides in every build
      {"drivers/acpi/on.c", {"CONFIG_ACPI"}},                     // under an option that is on
      {"drivers/acpi/hidden.c", {"CONFIG_ACPI"}},  // under what a variable makes: not known
      {"drivers/acpi/name.c", {"CONFIG_ACPI"}},    // a word a variable makes may name another
      {"drivers/acpi/lib.c", {"CONFIG_ACPI", "CONFIG_LIB"}},
      {"drivers/acpi/mod.c", {"CONFIG_ACPI"}},   // a composite a variable names
      {"drivers/acpi/host.c", {"CONFIG_ACPI"}},  // a composite no line builds
      {"drivers/acpi/t.c", {"CONFIG_ACPI"}},     // a list that is no build's
      {"drivers/acpi/loop.c", {"CONFIG_ACPI"}},  // composites that name each other
      {"drivers/acpi/unnamed.c", {"CONFIG_ACPI"}},
      {"drivers/on/a.c", {"CONFIG_OFF"}},
      {"drivers/hv/a.c", {"CONFIG_HV_A"}},
      {"drivers/base/core.c", {}},
      {"net/core/dev.c", {"CONFIG_NET"}},  // from the top Kbuild
      {"arch/x86/pci/common.c", {"CONFIG_PCI"}},
      {"arch/x86/kernel/smp.c", {"CONFIG_SMP"}},
      {"lib/none/a.c", {}},
      {"init.c", {}},
      {"../drivers/acpi/glue.c", {}},
  };
  const auto is_on = [](std::string_view option) { return option == "CONFIG_ON"; };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rel_path);
    EXPECT_EQ(KbuildObjectOptions(tree.path(), c.rel_path, is_on), c.options);
  }
}

}  // namespace
}  // namespace analyzer
