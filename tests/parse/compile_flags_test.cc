#include "parse/compile_flags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "test_util.h"

namespace analyzer {
namespace {

using quorlin::testing::TempDir;

TEST(KernelArchTest, MapsMachinesToKernelNames) {
  struct Case {
    const char* machine;
    const char* arch;
  };
  const Case kCases[] = {{"x86_64", "x86"},      {"i686", "x86"},
                         {"aarch64", "arm64"},   {"armv7l", "arm"},
                         {"ppc64le", "powerpc"}, {"riscv64", "riscv"},
                         {"s390x", "s390"},      {"loongarch64", "loongarch"},
                         {"m68k", "m68k"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.machine);
    EXPECT_EQ(KernelArch(c.machine), c.arch);
  }
}

// A tree with the kernel's include layout for architecture "x86" only.
class KernelTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Write("Makefile", "");
    tree_.Write("include/linux/kconfig.h", "#include <generated/autoconf.h>\n");
    tree_.Write("include/linux/compiler_types.h", "");
    tree_.Write("include/uapi/linux/types.h", "");
    tree_.Write("include/asm-generic/bitops.h", "");
    tree_.Write("include/asm-generic/atomic.h", "");
    tree_.Write("include/uapi/asm-generic/types.h", "");
    tree_.Write("include/uapi/asm-generic/ioctl.h", "");
    tree_.Write("arch/x86/include/asm/atomic.h", "");
    tree_.Write("arch/x86/include/uapi/asm/ioctl.h", "");
  }

  Options HeaderOptions(std::string rel) const {
    Options options;
    options.mode = Mode::kHeader;
    options.source_dir = tree_.path();
    options.rel_path = std::move(rel);
    options.file = "/elsewhere/staged.cpp";
    return options;
  }

  TempDir tree_;
};

size_t IndexOf(const std::vector<std::string>& args, const std::string& arg) {
  return static_cast<size_t>(std::find(args.begin(), args.end(), arg) - args.begin());
}

TEST_F(KernelTreeTest, IncludePathsFollowTheKernelsOrderAndExistingDirectories) {
  const CompileFlags flags = BuildCompileFlags(HeaderOptions("include/linux/kobject.h"), "x86");
  const std::string root = tree_.path();
  const std::vector<std::string> expected = {
      "-I" + root + "/include/linux",                    // the header's own directory
      "-I" + root + "/arch/x86/include",                 //
      "-I" + root + "/arch/x86/include/generated",       // in memory: the tree has none
      "-I" + root + "/include",                          //
      "-I" + root + "/arch/x86/include/uapi",            //
      "-I" + root + "/arch/x86/include/generated/uapi",  //
      "-I" + root + "/include/uapi",                     //
  };
  std::vector<std::string> includes;
  for (const std::string& arg : flags.args) {
    if (arg.starts_with("-I")) includes.push_back(arg);
  }
  EXPECT_EQ(includes, expected);
  EXPECT_LT(IndexOf(flags.args, "-x"), IndexOf(flags.args, "-I" + root + "/include"));
  EXPECT_EQ(flags.args[IndexOf(flags.args, "-x") + 1], "c");
  EXPECT_NE(IndexOf(flags.args, "-D__KERNEL__"), flags.args.size());
  EXPECT_NE(IndexOf(flags.args, root + "/include/linux/kconfig.h"), flags.args.size());
  EXPECT_NE(IndexOf(flags.args, root + "/include/linux/compiler_types.h"), flags.args.size());
  EXPECT_FALSE(flags.cxx);
}

TEST_F(KernelTreeTest, ObjectsAreNamedAsKbuildNamesThem) {
  Options header = HeaderOptions("include/linux/foo-bar.h");
  Options source = header;
  source.mode = Mode::kKernel;
  source.file = tree_ / "drivers/misc/altera-stapl/altera.c";
  for (const auto& [options, stem] : {std::pair{header, "foo_bar"}, std::pair{source, "altera"}}) {
    SCOPED_TRACE(stem);
    const CompileFlags flags = BuildCompileFlags(options, "x86");
    const std::string quoted = std::string("\"") + stem + "\"";
    EXPECT_NE(IndexOf(flags.args, "-DKBUILD_MODNAME=" + quoted), flags.args.size());
    EXPECT_NE(IndexOf(flags.args, "-DKBUILD_BASENAME=" + quoted), flags.args.size());
  }
}

TEST_F(KernelTreeTest, UnconfiguredTreeGetsAutoconfAndGenericAsmWrappersInMemory) {
  tree_.Write("Kconfig", "source \"arch/$(SRCARCH)/Kconfig\"\n");
  tree_.Write("arch/x86/Kconfig",
              "config 64BIT\n\tbool \"64-bit kernel\"\nconfig SMP\n\tbool \"SMP\"\n"
              "config MMU\n\tdef_bool y\nconfig X86\n\tdef_bool y\n"
              "config X86_64\n\tdef_bool 64BIT\n");
  tree_.Write("include/asm-generic/Kbuild.h", "");
  tree_.Write("include/asm-generic/README", "");
  const CompileFlags flags = BuildCompileFlags(HeaderOptions("include/linux/kobject.h"), "x86");
  const std::string root = tree_.path();
  std::vector<std::string> paths;
  std::string autoconf;
  for (const VirtualFile& file : flags.virtual_files) {
    paths.push_back(file.path.substr(root.size()));
    if (file.path.ends_with("autoconf.h")) autoconf = file.contents;
  }
  // atomic.h and uapi ioctl.h are the architecture's own, so they get no wrapper; what is no
  // header gets none either. The wrappers come in byte order of their names, whatever order
  // the directory lists them in.
  EXPECT_EQ(paths, (std::vector<std::string>{"/arch/x86/include/generated/asm/Kbuild.h",
                                             "/arch/x86/include/generated/asm/bitops.h",
                                             "/arch/x86/include/generated/uapi/asm/types.h",
                                             "/include/generated/autoconf.h"}));
  // The tree's own Kconfig files give the stand-in configuration, for the build it assumes.
  const std::string wide = sizeof(void*) == 8 ? "#define CONFIG_64BIT 1\n" : "";
  EXPECT_EQ(autoconf, "#define CONFIG_SMP 1\n#define CONFIG_MMU 1\n" + wide +
                          "#define CONFIG_X86 1\n" +
                          (wide.empty() ? "" : "#define CONFIG_X86_64 1\n"));
  for (const VirtualFile& file : flags.virtual_files) {
    if (file.path.ends_with("uapi/asm/types.h")) {
      EXPECT_EQ(file.contents, "#include <asm-generic/types.h>\n");
    }
  }
}

TEST_F(KernelTreeTest, ConfiguredTreeIsTakenAsItIs) {
  tree_.Write("include/generated/autoconf.h", "#define CONFIG_FOO 1\n");
  tree_.Write("arch/x86/include/generated/asm/bitops.h", "");
  const CompileFlags flags = BuildCompileFlags(HeaderOptions("include/linux/kobject.h"), "x86");
  EXPECT_TRUE(flags.virtual_files.empty());
  EXPECT_NE(IndexOf(flags.args, "-I" + tree_.path() + "/arch/x86/include/generated"),
            flags.args.size());
  EXPECT_EQ(IndexOf(flags.args, "-I" + tree_.path() + "/arch/x86/include/generated/uapi"),
            flags.args.size());
}

// A tree configured for one architecture holds no configuration of another's: that one's
// code gets the stand-in, as in an unconfigured tree.
TEST_F(KernelTreeTest, AnotherArchitecturesCodeInAConfiguredTreeGetsItsStandIn) {
  tree_.Write("include/generated/autoconf.h", "#define CONFIG_X86 1\n");
  tree_.Write("arch/x86/include/generated/asm/bitops.h", "");
  tree_.Write("arch/arm64/include/asm/io.h", "");
  const CompileFlags flags =
      BuildCompileFlags(HeaderOptions("arch/arm64/include/asm/io.h"), "arm64");
  const auto autoconf = std::find_if(
      flags.virtual_files.begin(), flags.virtual_files.end(), [&](const VirtualFile& file) {
        return file.path == tree_.path() + "/include/generated/autoconf.h";
      });
  ASSERT_NE(autoconf, flags.virtual_files.end());
  EXPECT_EQ(autoconf->contents.find("CONFIG_X86 "), std::string::npos) << autoconf->contents;
  EXPECT_NE(autoconf->contents.find("CONFIG_MMU 1"), std::string::npos) << autoconf->contents;
}

// arm64 numbers its CPU capabilities from a list of its own at build time.
TEST_F(KernelTreeTest, Arm64sCapabilitiesAreNumberedFromItsList) {
  tree_.Write("arch/arm64/include/asm/io.h", "");
  const auto generated = [&](const std::string& name) {
    const CompileFlags flags =
        BuildCompileFlags(HeaderOptions("arch/arm64/include/asm/io.h"), "arm64");
    for (const VirtualFile& file : flags.virtual_files) {
      if (file.path == tree_.path() + "/arch/arm64/include/generated/asm/" + name) {
        return file.contents;
      }
    }
    return std::string("none");
  };
  EXPECT_EQ(generated("cpucaps.h"), "none");
  tree_.Write("arch/arm64/tools/cpucaps", "# SPDX\n#\n\nALWAYS_BOOT\n# a note\nHAS_CNP\n");
  const std::string defines =
      "#define ARM64_ALWAYS_BOOT 0\n#define ARM64_HAS_CNP 1\n#define ARM64_NCAPS 2\n#endif\n";
  EXPECT_EQ(generated("cpucaps.h"), "#ifndef __ASM_CPUCAPS_H\n#define __ASM_CPUCAPS_H\n" + defines);
  // The name from linux 6.6 on, which <asm/cpucaps.h> includes.
  EXPECT_EQ(generated("cpucap-defs.h"),
            "#ifndef __ASM_CPUCAP_DEFS_H\n#define __ASM_CPUCAP_DEFS_H\n" + defines);
}

TEST_F(KernelTreeTest, OtherArchitecturesDirectoriesAreNotSearched) {
  const CompileFlags flags = BuildCompileFlags(HeaderOptions("x.h"), "arm64");
  for (const std::string& arg : flags.args) EXPECT_EQ(arg.find("arch/"), std::string::npos) << arg;
  EXPECT_NE(IndexOf(flags.args, "-I" + tree_.path()), flags.args.size());  // the header dir
}

TEST_F(KernelTreeTest, FilesUnderArchUseTheirOwnArchitecture) {
  tree_.Write("arch/alpha/include/asm/io.h", "");
  struct Case {
    const char* rel;
    const char* arch;
  };
  const Case kCases[] = {
      {"arch/alpha/kernel/io.c", "alpha"},
      {"arch/alpha/include/asm/io.h", "alpha"},
      {"arch/x86/lib/memcpy.c", "x86"},
      {"arch/nosuch/kernel/a.c", "arm64"},
      {"arch/alpha", "arm64"},
      {"arch//x.c", "arm64"},
      {"lib/string.c", "arm64"},
      {"drivers/arch/alpha/x.c", "arm64"},
      {"drivers/alpha/cio/chsc.c", "alpha"},  // an architecture's own drivers
      {"drivers/nosuch/a.c", "arm64"},
      {"drivers/alpha", "arm64"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(ArchForFile(c.rel, tree_.path(), "arm64"), c.arch);
  }
}

TEST_F(KernelTreeTest, ArchUmOfTheHostIsUm) {
  const std::string host = HostKernelArch();
  tree_.Write("arch/" + host + "/include/asm/x.h", "");
  EXPECT_EQ(ArchForFile("arch/" + host + "/um/ksyms.c", tree_.path(), host), host);
  tree_.Write("arch/um/include/asm/x.h", "");
  EXPECT_EQ(ArchForFile("arch/" + host + "/um/ksyms.c", tree_.path(), host), "um");
  EXPECT_EQ(ArchForFile("arch/" + host + "/kernel/um.c", tree_.path(), host), host);
  EXPECT_EQ(ArchForFile("arch/um/kernel/ksyms.c", tree_.path(), host), "um");
}

// The clang target and the stand-in's width that a file of `arch` is parsed with.
struct TargetCase {
  const char* arch;
  const char* target;  // the --target flag, "" for none
  bool wide;           // CONFIG_64BIT in the stand-in
  int bits = 0;        // the width the makefiles build the file for, 0 for the default
};

TEST_F(KernelTreeTest, OtherArchitecturesAreParsedForTheirOwnTarget) {
  tree_.Write("Kconfig", "source \"arch/$(SRCARCH)/Kconfig\"\n");
  const bool host_wide = sizeof(void*) == 8;
  const TargetCase kCases[] = {
      {"arm64", "--target=aarch64-linux-gnu", true},
      {"arm", "--target=arm-linux-gnueabi", false},
      {"powerpc", "--target=powerpc64-linux-gnu", true},
      {"s390", "--target=s390x-linux-gnu", true},
      {"riscv", "--target=riscv64-linux-gnu", true},
      {"mips", "--target=mips-linux-gnu", false},
      {"alpha", "", host_wide},  // no such target in clang: the host's, and its width
      {"xtensa", "", host_wide},
      // A file of the 32-bit build of a 64-bit architecture, the host's included.
      {"x86", "--target=i386-linux-gnu", false, 32},
      {"sparc", "--target=sparc-linux-gnu", false, 32},
      {"powerpc", "--target=powerpc-linux-gnu", false, 32},
      {"powerpc", "--target=powerpc64-linux-gnu", true, 64},
      {"arm", "--target=arm-linux-gnueabi", false, 32},  // 32-bit only: as ever
  };
  for (const TargetCase& c : kCases) {
    if (c.arch == HostKernelArch() && c.bits != 32) continue;
    SCOPED_TRACE(std::string(c.arch) + " " + std::to_string(c.bits));
    tree_.Write(std::string("arch/") + c.arch + "/include/asm/x.h", "");
    const CompileFlags flags =
        BuildCompileFlags(HeaderOptions("include/linux/kobject.h"), c.arch, true, c.bits);
    std::string target;
    for (const std::string& arg : flags.args) {
      if (arg.starts_with("--target=")) target = arg;
    }
    EXPECT_EQ(target, c.target);
    std::string autoconf;
    for (const VirtualFile& file : flags.virtual_files) {
      if (file.path.ends_with("/include/generated/autoconf.h")) autoconf = file.contents;
    }
    EXPECT_EQ(autoconf.find("CONFIG_64BIT 1") != std::string::npos, c.wide);
    EXPECT_EQ(autoconf.find("CONFIG_PPC64 1") != std::string::npos,
              std::string(c.arch) == "powerpc" && c.wide);
  }
  // The host's own code keeps the compiler's default target.
  for (const std::string& arg : BuildCompileFlags(HeaderOptions("x.h"), HostKernelArch()).args) {
    EXPECT_FALSE(arg.starts_with("--target=")) << arg;
  }
}

TEST_F(KernelTreeTest, ArchitecturesGetTheIncludeDirectoriesTheirMakefilesAdd) {
  const std::string root = tree_.path();
  tree_.Write("arch/xtensa/include/asm/x.h", "");
  tree_.Write("arch/xtensa/variants/fsf/include/variant/core.h", "");
  tree_.Write("arch/xtensa/platforms/iss/include/platform/simcall.h", "");
  const CompileFlags xtensa = BuildCompileFlags(HeaderOptions("x.h"), "xtensa");
  EXPECT_LT(IndexOf(xtensa.args, "-I" + root + "/include/uapi"),
            IndexOf(xtensa.args, "-I" + root + "/arch/xtensa/variants/fsf/include"));
  EXPECT_LT(IndexOf(xtensa.args, "-I" + root + "/arch/xtensa/variants/fsf/include"),
            IndexOf(xtensa.args, "-I" + root + "/arch/xtensa/platforms/iss/include"));
  EXPECT_NE(IndexOf(xtensa.args, "-I" + root + "/arch/xtensa/platforms/iss/include"),
            xtensa.args.size());

  // arch/um: its own headers, then its shared ones and the host's after the kernel's.
  const std::string host = HostKernelArch();
  tree_.Write("arch/um/include/asm/x.h", "");
  tree_.Write("arch/um/include/shared/os.h", "");
  tree_.Write("arch/" + host + "/um/shared/sysdep/ptrace.h", "");
  tree_.Write("arch/" + host + "/include/asm/y.h", "");
  const CompileFlags um = BuildCompileFlags(HeaderOptions("x.h"), "um");
  std::vector<std::string> includes;
  for (const std::string& arg : um.args) {
    if (arg.starts_with("-I")) includes.push_back(arg.substr(2 + root.size()));
  }
  std::vector<std::string> expected = {
      "",  // the header's own directory
      "/arch/um/include",
      "/arch/um/include/generated",
      "/include",
      "/arch/um/include/generated/uapi",
      "/include/uapi",
      "/arch/um/include/shared",
      "/arch/" + host + "/um/shared",
      "/arch/" + host + "/um",
      "/arch/" + host + "/include",
      "/arch/" + host + "/include/generated",
      "/arch/" + host + "/include/generated/uapi",
  };
  if (host == "x86") {
    expected.insert(expected.begin() + 11, "/arch/x86/include/uapi");  // the fixture has one
  }
  EXPECT_EQ(includes, expected);
  EXPECT_NE(IndexOf(um.args, "-D__arch_um__"), um.args.size());
  for (const std::string& arg : um.args) EXPECT_FALSE(arg.starts_with("--target=")) << arg;
}

TEST(CompileFlagsTest, PlainTreeHasNoKernelFlags) {
  TempDir tree;
  tree.Write("src/a.c", "");
  Options options;
  options.mode = Mode::kKernel;
  options.source_dir = tree.path();
  options.file = tree / "src/a.c";
  const CompileFlags flags = BuildCompileFlags(options, "x86");
  for (const std::string& arg : flags.args) {
    EXPECT_FALSE(arg == "-D__KERNEL__" || arg == "-include" || arg.starts_with("-I")) << arg;
  }
  EXPECT_TRUE(flags.virtual_files.empty());
}

TEST(CompileFlagsTest, LanguageComesFromModeExtensionAndLastlyTheUser) {
  struct Case {
    Mode mode;
    const char* file;
    std::vector<std::string> user;
    const char* language;  // "" when no -x is given
    bool cxx;
  };
  const Case kCases[] = {
      {Mode::kHeader, "/tmp/quorlin_tmp.cpp", {}, "c", false},
      {Mode::kKernel, "lib/string.c", {}, "c", false},
      {Mode::kKernel, "drivers/x.cc", {}, "c++", true},
      {Mode::kKernel, "drivers/x.cpp", {}, "c++", true},
      {Mode::kPlain, "include/x.h", {}, "c", false},
      {Mode::kPlain, "x.hpp", {}, "c++", true},
      {Mode::kPlain, "dir.c/x", {}, "", false},
      {Mode::kKernel, "lib/string.c", {"-x", "c++"}, "c", true},
      {Mode::kHeader, "/tmp/quorlin_tmp.cpp", {"-xc++"}, "c", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    Options options;
    options.mode = c.mode;
    options.file = c.file;
    options.rel_path = "x.h";
    options.compiler_flags = c.user;
    const CompileFlags flags = BuildCompileFlags(options, "x86");
    const size_t x = IndexOf(flags.args, "-x");
    if (*c.language == '\0') {
      EXPECT_EQ(x, flags.args.size());
    } else {
      ASSERT_LT(x + 1, flags.args.size());
      EXPECT_EQ(flags.args[x + 1], c.language);
    }
    EXPECT_EQ(flags.cxx, c.cxx);
    // The user's words come last, in order, so that they override ours.
    ASSERT_GE(flags.args.size(), c.user.size());
    EXPECT_TRUE(std::equal(c.user.begin(), c.user.end(), flags.args.end() - c.user.size()));
  }
}

// A compile_commands.json entry with "arguments", for files without quotes or backslashes.
std::string ArgumentsEntry(const std::string& directory, const std::string& file,
                           const std::vector<std::string>& args) {
  std::string list;
  for (const std::string& arg : args) list += (list.empty() ? "\"" : ", \"") + arg + "\"";
  return "{\"directory\": \"" + directory + "\", \"file\": \"" + file + "\", \"arguments\": [" +
         list + "]}";
}

// A tree with a compile_commands.json and one source file, src/a.c or as the test names it.
class CompileDbFlagsTest : public ::testing::Test {
 protected:
  Options SourceOptions(const std::string& rel, std::vector<std::string> user = {}) const {
    Options options;
    options.mode = Mode::kKernel;
    options.source_dir = tree_.path();
    options.file = tree_ / rel;
    options.compiler_flags = std::move(user);
    return options;
  }

  void WriteDb(const std::string& text) const { tree_.Write("compile_commands.json", text); }

  // The flags BuildCompileFlags gives `options` with the tree's database set aside.
  CompileFlags WithoutDb(const Options& options) const {
    const std::string db = tree_ / "compile_commands.json";
    const std::string aside = tree_ / "aside.json";
    std::rename(db.c_str(), aside.c_str());
    CompileFlags flags = BuildCompileFlags(options, "x86");
    std::rename(aside.c_str(), db.c_str());
    return flags;
  }

  TempDir tree_;
};

TEST_F(CompileDbFlagsTest, TheEntrysFlagsComeFirstThenOurParseSettingsThenTheUsersWords) {
  WriteDb("[" +
          ArgumentsEntry(tree_.path(), "src/a.c",
                         {"gcc", "-DA", "-Iinc", "-mno-such-flag", "-c", "src/a.c"}) +
          "]");
  const CompileFlags flags = BuildCompileFlags(SourceOptions("src/a.c", {"-DB"}), "x86");
  EXPECT_EQ(flags.args,
            (std::vector<std::string>{"-DA", "-I" + tree_.path() + "/inc", "-ferror-limit=0",
                                      "-fno-spell-checking", "-w", "-fno-builtin", "-DB"}));
  EXPECT_EQ(flags.entry_directory, tree_.path());
  std::vector<std::string> dropped;
  for (const DroppedFlag& flag : flags.dropped) dropped.push_back(flag.words);
  EXPECT_EQ(dropped, (std::vector<std::string>{"gcc", "-mno-such-flag", "-c", "src/a.c"}));
  EXPECT_FALSE(flags.cxx);
  EXPECT_TRUE(flags.virtual_files.empty());
}

TEST_F(CompileDbFlagsTest, LanguageFollowsTheEntryThenTheUser) {
  struct Case {
    const char* compiler;
    std::vector<std::string> entry;  // between the compiler and the file
    const char* file;
    std::vector<std::string> user;
    bool cxx;
    const char* standard;  // ours, after the entry's flags; "" for none
  };
  const Case kCases[] = {
      {"gcc", {"-std=gnu11"}, "a.c", {}, false, ""},
      {"g++", {}, "a.c", {}, true, ""},  // g++ compiles .c as C++
      {"/usr/bin/c++", {}, "a.h", {}, true, ""},
      {"gcc", {}, "a.cc", {}, true, ""},
      {"gcc", {"-x", "c++"}, "a.c", {}, true, ""},
      {"gcc", {"-std=gnu11"}, "a.c", {"-x", "c++"}, true, "-std=gnu++17"},
      {"g++", {"-std=gnu++20"}, "a.cc", {"-xc"}, false, "-std=gnu11"},
      {"gcc", {"-std=gnu11"}, "a.c", {"-x", "c"}, false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.compiler) + " " + c.file);
    std::vector<std::string> args = {c.compiler};
    args.insert(args.end(), c.entry.begin(), c.entry.end());
    args.push_back(c.file);
    WriteDb("[" + ArgumentsEntry(tree_.path(), c.file, args) + "]");
    const CompileFlags flags = BuildCompileFlags(SourceOptions(c.file, c.user), "x86");
    EXPECT_EQ(flags.cxx, c.cxx);
    ASSERT_FALSE(flags.args.empty());
    EXPECT_EQ(flags.args[0] == "--driver-mode=g++", std::string(c.compiler).ends_with("++"));
    // Our standard, if any, stands between the parse settings and the user's words.
    const size_t settings_end = IndexOf(flags.args, "-fno-builtin") + 1;
    ASSERT_EQ(flags.args.size(), settings_end + (*c.standard ? 1 : 0) + c.user.size());
    if (*c.standard) {
      EXPECT_EQ(flags.args[settings_end], c.standard);
    }
    EXPECT_TRUE(std::equal(c.user.begin(), c.user.end(), flags.args.end() - c.user.size()));
  }
}

TEST_F(CompileDbFlagsTest, StagedHeadersAndFilesWithoutAUsableEntryGetOurOwnFlags) {
  const std::string entry = ArgumentsEntry(tree_.path(), "src/a.c", {"gcc", "-DA", "src/a.c"});
  Options header = SourceOptions("src/a.c");
  header.mode = Mode::kHeader;  // even one staged under the name of a file with an entry
  header.rel_path = "src/a.h";
  const std::pair<std::string, Options> kCases[] = {
      {"[" + entry + "]", header},
      {"[" + entry + "]", SourceOptions("src/b.c")},
      {"", SourceOptions("src/a.c")},
      {"[" + entry.substr(0, entry.size() - 3), SourceOptions("src/a.c")},
      {"[{\"file\": \"src/a.c\", \"arguments\": [\"gcc\"]}]", SourceOptions("src/a.c")},
  };
  for (const auto& [db, options] : kCases) {
    SCOPED_TRACE(db + " " + options.file);
    WriteDb(db);
    const CompileFlags flags = BuildCompileFlags(options, "x86");
    EXPECT_EQ(flags.args, WithoutDb(options).args);
    EXPECT_NE(IndexOf(flags.args, "-x"), flags.args.size());
    EXPECT_EQ(flags.entry_directory, "");
    EXPECT_TRUE(flags.dropped.empty());
  }
  // And a file with an entry, when asked to leave the database alone.
  WriteDb("[" + entry + "]");
  const Options source = SourceOptions("src/a.c");
  EXPECT_EQ(BuildCompileFlags(source, "x86", false).args, WithoutDb(source).args);
  EXPECT_EQ(BuildCompileFlags(source, "x86").entry_directory, tree_.path());
}

TEST_F(KernelTreeTest, AnEntryInAnUnconfiguredTreeStillGetsTheGeneratedFilesInMemory) {
  tree_.Write("compile_commands.json", "[" +
                                           ArgumentsEntry(tree_.path(), "lib/a.c",
                                                          {"gcc", "-I./arch/x86/include/generated",
                                                           "-Iinclude", "lib/a.c"}) +
                                           "]");
  Options options = HeaderOptions("lib/a.c");
  options.mode = Mode::kKernel;
  options.file = tree_ / "lib/a.c";
  const CompileFlags flags = BuildCompileFlags(options, "x86");
  EXPECT_EQ(flags.entry_directory, tree_.path());
  std::vector<std::string> paths;
  for (const VirtualFile& file : flags.virtual_files) paths.push_back(file.path);
  const std::string root = tree_.path();
  EXPECT_EQ(paths, (std::vector<std::string>{root + "/arch/x86/include/generated/asm/bitops.h",
                                             root + "/arch/x86/include/generated/uapi/asm/types.h",
                                             root + "/include/generated/autoconf.h"}));
  EXPECT_NE(IndexOf(flags.args, "-I" + root + "/arch/x86/include/generated"), flags.args.size());
}

}  // namespace
}  // namespace analyzer
