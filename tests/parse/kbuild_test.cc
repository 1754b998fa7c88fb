#include "parse/kbuild.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace analyzer {
namespace {

using quorlin::testing::TempDir;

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

TEST(KbuildFlagsTest, NothingForFilesOutsideADirectoryOrWithoutMakefiles) {
  TempDir tree;
  tree.Write("Makefile", "subdir-ccflags-y += -DTOP\n");
  EXPECT_TRUE(KbuildFlags(tree.path(), "init.c").empty());
  EXPECT_TRUE(KbuildFlags(tree.path(), "../elsewhere/a.c").empty());
  EXPECT_TRUE(KbuildFlags(tree.path(), "lib/none/a.c").empty());
}

}  // namespace
}  // namespace analyzer
