#include "parse/kconfig.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cache/inputs.h"
#include "test_util.h"

namespace analyzer {
namespace {

using quorlin::testing::TempDir;

StandInBuild Build(std::vector<std::string> assumed = {"SMP"}) {
  return {.arch = "x86", .sub_arch = "x86", .assumed = std::move(assumed)};
}

// What Value gives, "-" for an option that is not set.
std::string Shown(Kconfig& kconfig, const std::string& name) {
  const std::optional<std::string> value = kconfig.Value(name);
  return value ? *value : "-";
}

TEST(KconfigTest, ValuesFollowTheLanguagesRulesForTheStandIn) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<std::pair<const char*, const char*>> values;  // name, Value or "-"
  };
  const Case kCases[] = {
      {"a question is answered no, what is not asked takes its default",
       "config ASKED\n\tbool \"Asked\"\n\tdefault y\n"
       "config HIDDEN\n\tbool\n\tdefault y\n"
       "config HIDDEN_PROMPT\n\tbool \"Only for experts\" if EXPERT\n\tdefault y\n"
       "config EXPERT\n\tbool \"Expert\"\n"
       "config NO_DEFAULT\n\tbool\n",
       {{"ASKED", "n"},
        {"HIDDEN", "y"},
        {"HIDDEN_PROMPT", "y"},
        {"EXPERT", "n"},
        {"NO_DEFAULT", "n"}}},
      {"what is assumed is answered yes where it is asked, and left alone where it is not",
       "config BROKEN\n\tbool\n"
       "config NOT_ASKED\n\tbool \"Not asked\"\n\tdepends on BROKEN\n"
       "config ASSUMED\n\tbool \"Asked\"\n",
       {{"NOT_ASKED", "n"}, {"ASSUMED", "y"}, {"SMP", "y"}, {"UNDECLARED_ASSUMED", "n"}}},
      {"the first default whose condition holds",
       "config TINY_RCU\n\tbool\n\tdefault y if !PREEMPT_RCU && !SMP\n"
       "config TREE_SRCU\n\tbool\n\tdefault y if !TINY_RCU\n"
       "config BOTH\n\tdef_bool SMP && TREE_SRCU\n"
       "config MODULE\n\ttristate\n\tdefault m\n",
       {{"TINY_RCU", "n"}, {"TREE_SRCU", "y"}, {"BOTH", "y"}, {"MODULE", "y"}}},
      {"numbers and strings take their default, asked or not, first where their dependencies "
       "hold",
       "config PAGE_SIZE_4KB\n\tdef_bool y\n"
       "config PAGE_SHIFT\n\tint\n\tdefault 14 if PAGE_SIZE_16KB\n\tdefault 12 if PAGE_SIZE_4KB\n"
       "config LOG_BUF_SHIFT\n\tint \"Log size\"\n\trange 12 25\n\tdefault 17\n"
       "config NR_CPUS_DEFAULT\n\tint\n\tdefault 64 if SMP\n\tdefault 1\n"
       "config NR_CPUS\n\tint \"CPUs\"\n\tdefault NR_CPUS_DEFAULT\n"
       "config NUMA\n\tbool \"NUMA\"\n"
       "config NODES_SHIFT\n\tint\n\tdefault 6\n\tdepends on NUMA\n"
       "if NUMA\nconfig SHIFT\n\tint\n\tdefault 1\nendif\n"
       "config SHIFT\n\tint\n\tdefault 2\n"
       "config UNREACHED\n\tint\n\tdefault 3 if NUMA\n"
       "config GCC_VERSION\n\tint\n\tdefault $(cc-version)\n"
       "config NAME\n\tstring\n\tdefault \"$(ARCH)-name\"\n",
       {{"PAGE_SHIFT", "12"},
        {"LOG_BUF_SHIFT", "17"},
        {"NR_CPUS", "64"},
        {"NODES_SHIFT", "6"},  // for a parse that turns NUMA on
        {"SHIFT", "2"},
        {"UNREACHED", "-"},
        {"GCC_VERSION", "-"},
        {"NAME", "x86-name"}}},
      {"what an option that is on selects is on, whatever its own default",
       "config X86\n\tdef_bool y\n\tselect HAVE_MOD_ARCH_SPECIFIC\n"
       "\tselect ARCH_HAS_PTE_SPECIAL if SMP\n\tselect NEVER if !SMP\n"
       "config OFF\n\tbool \"Off\"\n\tselect NOT_SELECTED\n"
       "config HAVE_MOD_ARCH_SPECIFIC\n\tbool\n"
       "config NOT_SELECTED\n\tbool\n",
       {{"HAVE_MOD_ARCH_SPECIFIC", "y"},
        {"ARCH_HAS_PTE_SPECIAL", "y"},
        {"NEVER", "n"},
        {"NOT_SELECTED", "n"}}},
      {"a choice takes its default member, else its first visible one",
       "config HAVE_8K\n\tbool\n"
       "choice\n\tprompt \"Page size\"\n\tdefault PAGE_8K if HAVE_8K\n"
       "config PAGE_4K\n\tbool \"4K\"\n"
       "config PAGE_8K\n\tbool \"8K\"\n\tdepends on HAVE_8K\n"
       "endchoice\n"
       "choice\n\tprompt \"Timer\"\n\tdefault HZ_250\n"
       "config HZ_100\n\tbool \"100\"\n"
       "config HZ_250\n\tbool \"250\"\n"
       "endchoice\n"
       "config HZ\n\tint\n\tdefault 100 if HZ_100\n\tdefault 250 if HZ_250\n"
       "choice\n\tprompt \"System\"\n\tdefault GENERIC\n"
       "config ALCOR\n\tbool \"Alcor\"\n"
       "config GENERIC\n\tbool \"Generic\"\n\tdepends on TTY_OF_A_FILE_NOT_READ\n"
       "endchoice\n"
       "choice\n\tprompt \"Known off\"\n\tdefault NEEDS_EXPERT\n"
       "config FIRST\n\tbool \"First\"\n"
       "config NEEDS_EXPERT\n\tbool \"Expert's\"\n\tdepends on EXPERT && !TTY_OF_A_FILE_NOT_READ\n"
       "endchoice\n"
       "config EXPERT\n\tbool \"Expert\"\n"
       "config TTY_USER\n\tdef_bool TTY_OF_A_FILE_NOT_READ\n"
       "choice\n\tprompt \"Optional\"\n\toptional\n"
       "config NONE_OF_THEM\n\tbool \"One\"\n"
       "endchoice\n"
       "choice\n\tprompt \"Code model\"\n"
       "config 32BIT\n\tbool \"32-bit\"\n"
       "config ASSUMED\n\tbool \"64-bit\"\n"
       "endchoice\n"
       "choice\n\tprompt \"Assumed but not asked\"\n"
       "config CAN_BE\n\tbool \"Can be\"\n"
       "config ASSUMED_TOO\n\tbool \"Cannot be\"\n\tdepends on EXPERT\n"
       "endchoice\n",
       {{"PAGE_4K", "y"},
        {"PAGE_8K", "n"},
        {"HZ_250", "y"},
        {"HZ_100", "n"},
        {"HZ", "250"},
        {"GENERIC", "y"},  // its dependency is on an option no file read names
        {"ALCOR", "n"},
        {"FIRST", "y"},
        {"NEEDS_EXPERT", "n"},
        {"TTY_USER", "n"},  // elsewhere such an option is off
        {"NONE_OF_THEM", "n"},
        {"32BIT", "n"},
        {"ASSUMED", "y"},
        {"CAN_BE", "y"},
        {"ASSUMED_TOO", "n"}}},
      {"the blocks around an entry and its own dependencies, wherever they stand",
       "if SMP\nconfig IN_IF\n\tdef_bool y\nendif\n"
       "if !SMP\nconfig IN_FALSE_IF\n\tdef_bool y\nendif\n"
       "menu \"Menu\"\n\tdepends on EXPERT\nconfig IN_MENU\n\tdef_bool y\nendmenu\n"
       "config LATE_DEPENDS\n\tbool\n\tdefault y\n\tdepends on EXPERT\n"
       "config AFTER_BLOCKS\n\tdef_bool y\n",
       {{"IN_IF", "y"},
        {"IN_FALSE_IF", "n"},
        {"IN_MENU", "n"},
        {"LATE_DEPENDS", "n"},
        {"AFTER_BLOCKS", "y"}}},
      {"help text is not read as entries; comments and continued lines are",
       "config WITH_HELP\n\tbool\n\tdefault y\n\thelp\n\t  config FAKE\n\n"
       "\t  \tdef_bool y\n"
       "config AFTER_HELP\n\tdef_bool y # a comment with \"config X\"\n"
       "config CONTINUED\n\tbool\n\tdefault y if SMP && \\\n\t\t!EXPERT\n",
       {{"WITH_HELP", "y"}, {"FAKE", "-"}, {"AFTER_HELP", "y"}, {"CONTINUED", "y"}}},
      {"the build's variables expand; a test of the compiler is false",
       "config 64BIT\n\tbool \"64-bit\" if \"$(ARCH)\" = \"x86\"\n"
       "\tdefault \"$(ARCH)\" != \"i386\"\n"
       "config ON_X86\n\tdef_bool \"$(SRCARCH)\" = \"x86\"\n"
       "config CC_HAS_FEATURE\n\tdef_bool $(success,echo | $(CC) -x c -)\n"
       "config DEPENDS_ON_TEST\n\tdef_bool y\n\tdepends on $(cc-option,-mfoo)\n",
       {{"64BIT", "n"}, {"ON_X86", "y"}, {"CC_HAS_FEATURE", "n"}, {"DEPENDS_ON_TEST", "n"}}},
      {"comparisons: strings, numbers, and an unset number, which orders with none",
       "config LEVELS\n\tint\n\tdefault 4\n"
       "config UNSET\n\tint\n\tdefault 3 if EXPERT\n"
       "config AT_LEAST_4\n\tdef_bool LEVELS >= 4\n"
       "config ABOVE_4\n\tdef_bool LEVELS > 4\n"
       "config HEX_LESS\n\tdef_bool 0x10 < 17\n"
       "config UNSET_GREATER\n\tdef_bool UNSET >= 0\n"
       "config NOT_EQUAL\n\tdef_bool LEVELS != 5 && !(LEVELS = 3)\n",
       {{"AT_LEAST_4", "y"},
        {"ABOVE_4", "n"},
        {"HEX_LESS", "y"},
        {"UNSET_GREATER", "n"},
        {"NOT_EQUAL", "y"}}},
      {"what cannot be read is off, a cycle included",
       "config BROKEN\n\tdef_bool (SMP\n"
       "config A\n\tbool\n\tdefault B\n"
       "config B\n\tbool\n\tdefault A\n",
       {{"BROKEN", "n"}, {"A", "n"}, {"B", "n"}, {"NOWHERE", "-"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Kconfig kconfig(Build({"SMP", "ASSUMED", "ASSUMED_TOO", "NOT_ASKED", "UNDECLARED_ASSUMED"}));
    kconfig.Read("config SMP\n\tbool \"Symmetric multi-processing\"\n");
    kconfig.Read(c.text);
    for (const auto& [name, value] : c.values) EXPECT_EQ(Shown(kconfig, name), value) << name;
  }
}

TEST(KconfigTest, AutoconfDefinesWhatIsSetInTheOrderOfTheFiles) {
  Kconfig kconfig(Build());
  kconfig.Read(
      "config SMP\n\tbool \"SMP\"\n"
      "config OFF\n\tbool \"Off\"\n"
      "config ON\n\tdef_bool y\n"
      "config SHIFT\n\tint\n\tdefault 12\n"
      "config BASE\n\thex\n\tdefault 1000\n"
      "config OFFSET\n\thex\n\tdefault 0xC0000000\n"
      "config CMDLINE\n\tstring\n\tdefault \"say \\\"hi\\\"\"\n"
      "config EMPTY\n\tstring\n\tdefault \"\"\n"
      "config UNSET\n\tstring\n\tdefault \"x\" if OFF\n");
  EXPECT_EQ(kconfig.Autoconf(),
            "#define CONFIG_SMP 1\n"
            "#define CONFIG_ON 1\n"
            "#define CONFIG_SHIFT 12\n"
            "#define CONFIG_BASE 0x1000\n"
            "#define CONFIG_OFFSET 0xC0000000\n"
            "#define CONFIG_CMDLINE \"say \\\"hi\\\"\"\n"
            "#define CONFIG_EMPTY \"\"\n");
}

TEST(KconfigTest, SourcedFilesAreReadInPlaceInsideTheirBlocks) {
  const std::map<std::string, std::string> files = {
      {"arch/x86/Kconfig", "config X86\n\tdef_bool y\n"},
      {"kernel/Kconfig.under_if", "config UNDER_IF\n\tdef_bool y\n"},
      {"kernel/sub/Kconfig", "config RELATIVE\n\tdef_bool y\n"},
  };
  std::vector<std::string> asked;
  Kconfig kconfig(Build(), [&](const std::string& path) -> std::optional<std::string> {
    asked.push_back(path);
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  });
  kconfig.Read(
      "source \"arch/$(SRCARCH)/Kconfig\"\n"
      "if EXPERT\nsource \"kernel/Kconfig.under_if\"\nendif\n"
      "rsource \"sub/Kconfig\"\n"
      "source \"missing/Kconfig\"\n"
      "config AFTER\n\tdef_bool X86\n",
      "kernel");
  EXPECT_EQ(asked, (std::vector<std::string>{"arch/x86/Kconfig", "kernel/Kconfig.under_if",
                                             "kernel/sub/Kconfig", "missing/Kconfig"}));
  EXPECT_EQ(Shown(kconfig, "X86"), "y");
  EXPECT_EQ(Shown(kconfig, "UNDER_IF"), "n");
  EXPECT_EQ(Shown(kconfig, "RELATIVE"), "y");
  EXPECT_EQ(Shown(kconfig, "AFTER"), "y");
}

TEST(StandInAutoconfTest, ReadsTheCoreKconfigFilesAsInputsOfTheRun) {
  TempDir tree;
  tree.Write("Kconfig",
             "source \"init/Kconfig\"\nsource \"drivers/Kconfig\"\n"
             "source \"arch/$(SRCARCH)/Kconfig\"\n");
  tree.Write("init/Kconfig",
             "config SMP\n\tbool \"SMP\"\nconfig TREE_SRCU\n\tbool\n\tdefault y if SMP\n");
  tree.Write("drivers/Kconfig", "config DRIVER\n\tdef_bool y\n");
  tree.Write("arch/x86/Kconfig", "config PAGE_SHIFT\n\tint\n\tdefault 12\n");
  InputLog log;
  std::string text;
  {
    const ScopedInputLog active(&log);
    text = StandInAutoconf(tree.path(), Build());
  }
  // drivers/ describes what the stand-in leaves off: its files are not read at all.
  EXPECT_EQ(text,
            "#define CONFIG_SMP 1\n"
            "#define CONFIG_TREE_SRCU 1\n"
            "#define CONFIG_PAGE_SHIFT 12\n");
  for (const char* read : {"Kconfig", "init/Kconfig", "arch/x86/Kconfig"}) {
    const InputFile* input = log.Find(tree / read);
    ASSERT_NE(input, nullptr) << read;
    EXPECT_EQ(input->kind, InputFile::Kind::kRead) << read;
  }
  EXPECT_EQ(log.Find(tree / "drivers/Kconfig"), nullptr);

  // A tree without a Kconfig gets the assumed options, all of them.
  TempDir bare;
  EXPECT_EQ(StandInAutoconf(bare.path(), Build({"SMP", "MMU"})),
            "#define CONFIG_SMP 1\n#define CONFIG_MMU 1\n");
}

}  // namespace
}  // namespace analyzer
