// Second parses: names and declarations that the tree's configuration leaves out, found with
// the settings that reach them, over small kernel-like trees.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/run.h"
#include "test_util.h"

namespace analyzer {
namespace {

using quorlin::testing::Lines;
using quorlin::testing::ReadFile;
using quorlin::testing::TempDir;

// The kernel's own way of testing options, as include/linux/kconfig.h has it.
constexpr char kKconfig[] =
    "#include <generated/autoconf.h>\n"
    "#define __ARG_PLACEHOLDER_1 0,\n"
    "#define __take_second_arg(__ignored, val, ...) val\n"
    "#define __is_defined(x) ___is_defined(x)\n"
    "#define ___is_defined(val) ____is_defined(__ARG_PLACEHOLDER_##val)\n"
    "#define ____is_defined(arg1_or_junk) __take_second_arg(arg1_or_junk 1, 0)\n"
    "#define IS_BUILTIN(option) __is_defined(option)\n"
    "#define IS_ENABLED(option) IS_BUILTIN(option)\n"
    "#define EXPORT_SYMBOL(sym) extern int __export_##sym\n";

// A tree that the analyzer takes for an unconfigured kernel tree.
void WriteKernelTree(const TempDir& tree) {
  tree.Write("Makefile", "");
  tree.Write("include/linux/kconfig.h", kKconfig);
}

struct File {
  std::string path;
  std::string text;
};

struct Case {
  const char* what;
  std::vector<File> files;  // the first is the source analyzed
  std::string filter;
  std::vector<std::string> expected;  // a piece of each record, in order
};

// Runs the analyzer with `args` and returns what it wrote to `json`.
std::string RunAnalyzer(const std::vector<std::string>& args, const std::string& json,
                        const char* what) {
  std::vector<const char*> argv = {"/usr/bin/analyze_tool"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::string stdout_text;
  std::string stderr_text;
  const int status =
      analyzer::Run(static_cast<int>(argv.size()), argv.data(), stdout_text, stderr_text);
  EXPECT_EQ(status, 0) << what << ": " << stderr_text;
  return ReadFile(json);
}

std::string RunKernelMode(const TempDir& tree, const Case& c) {
  TempDir out;
  WriteKernelTree(tree);
  for (const File& file : c.files) tree.Write(file.path, file.text);
  return RunAnalyzer({"-json_path=" + out / "o.json", "-filter_funs=" + c.filter,
                      "-source_dir=" + tree.path(), tree / c.files.front().path, "--"},
                     out / "o.json", c.what);
}

// Runs the analyzer in header mode on `header`, staged as the tool stages it, at `rel_path` of
// a kernel-like tree; `flags` go after "--".
std::string RunHeaderMode(const std::string& rel_path, const std::string& header,
                          const std::vector<std::string>& flags = {}) {
  TempDir tree;
  TempDir out;
  WriteKernelTree(tree);
  tree.Write(rel_path, header);
  const std::string staged = out.Write("staged.cpp", header);
  std::vector<std::string> args = {"-json_path=" + out / "o.json", "-source_dir=" + tree.path(),
                                   "-rel_path=" + rel_path, staged, "--"};
  args.insert(args.end(), flags.begin(), flags.end());
  return RunAnalyzer(args, out / "o.json", "header");
}

void ExpectRecords(const std::string& json, const Case& c) {
  const std::vector<std::string> lines = Lines(json);
  ASSERT_EQ(lines.size(), c.expected.size()) << c.what << ":\n" << json;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(c.expected[i]), std::string::npos)
        << c.what << ": record " << i << " lacks " << c.expected[i] << "\n"
        << lines[i];
  }
}

TEST(SearchTest, KernelModeFindsDefinitionsUnderOptionsThatAreOff) {
  const Case kCases[] = {
      {"nested conditions",
       {{"drivers/a.c",
         "#ifdef CONFIG_OUTER\n"
         "#if IS_ENABLED(CONFIG_INNER)\n"
         "int deep(int x) { return x; }\n"
         "EXPORT_SYMBOL(deep);\n"
         "#endif\n"
         "#endif\n"
         "int plain(void) { return 0; }\n"}},
       "deep,plain,",
       {R"j("signature":"int deep(int x)","definition":true,"config":["CONFIG_INNER","CONFIG_OUTER"]})j",
        R"j("signature":"int plain(void)","definition":true,"config":[]})j"}},
      {"an #else arm",
       {{"drivers/b.c",
         "#ifdef CONFIG_SMP\n"
         "int cpus(void) { return 64; }\n"
         "#else\n"
         "int uni(void) { return 1; }\n"
         "#endif\n"}},
       "cpus,uni,",
       {R"j("name":"cpus","found":true,"file":"drivers/b.c","line":2,)j",
        R"j("name":"uni","found":true,"file":"drivers/b.c","line":4,)j"
        R"j("return_type":"int","params":[],"variadic":false,"static":false,"inline":false,)j"
        R"j("signature":"int uni(void)","definition":true,"config":["!CONFIG_SMP"]})j"}},
      {"IS_ENABLED() and types from a header under the same option",
       {{"drivers/c.c",
         "#include <linux/c.h>\n"
         "#if IS_ENABLED(CONFIG_CTYPES)\n"
         "c_handle_t c_open(void) { return 0; }\n"
         "#endif\n"},
        {"include/linux/c.h",
         "#ifdef CONFIG_CTYPES\n"
         "typedef unsigned long c_handle_t;\n"
         "#endif\n"}},
       "c_open,",
       {R"j("return_type":"c_handle_t","params":[],"variadic":false,"static":false,"inline":false,)j"
        R"j("signature":"c_handle_t c_open(void)","definition":true,"config":["CONFIG_CTYPES"]})j"}},
      {"defined(A) && !defined(B)",
       {{"drivers/d.c",
         "#if defined(CONFIG_A) && !defined(CONFIG_SMP)\n"
         "void d_only(void) {}\n"
         "#endif\n"}},
       "d_only,",
       {R"j("signature":"void d_only(void)","definition":true,"config":["CONFIG_A","!CONFIG_SMP"]})j"}},
      {"a stub with other types: the definition is kept with its own types",
       {{"drivers/acpi/osl.c",
         "#include <linux/acpi.h>\n"
         "int acpi_check(const struct resource *res) { return 1; }\n"
         "EXPORT_SYMBOL(acpi_check);\n"},
        {"include/linux/acpi.h",
         "struct resource;\n"
         "#ifdef CONFIG_ACPI\n"
         "int acpi_check(const struct resource *res);\n"
         "#else\n"
         "static inline int acpi_check(struct resource *res) { return 0; }\n"
         "#endif\n"}},
       "acpi_check,",
       {R"j("params":[{"name":"res","type":"const struct resource *"}],"variadic":false,)j"
        R"j("static":false,"inline":false,)j"
        R"j("signature":"int acpi_check(const struct resource *res)","definition":true,)j"
        R"j("config":["CONFIG_ACPI"]})j"}},
      {"a #define name() (1) stub: never a variable out of error recovery",
       {{"drivers/pci/probe.c",
         "#include <linux/pci.h>\n"
         "int no_pci_devices(void) { return 0; }\n"
         "EXPORT_SYMBOL(no_pci_devices);\n"},
        {"include/linux/pci.h",
         "#ifdef CONFIG_PCI\n"
         "int no_pci_devices(void);\n"
         "#else\n"
         "#define no_pci_devices() (1)\n"
         "#endif\n"}},
       "no_pci_devices,",
       {R"j({"kind":"function","name":"no_pci_devices","found":true,"file":"drivers/pci/probe.c",)j"
        R"j("line":2,"return_type":"int","params":[],"variadic":false,"static":false,)j"
        R"j("inline":false,"signature":"int no_pci_devices(void)","definition":true,)j"
        R"j("config":["CONFIG_PCI"]})j"}},
      {"a name exported here and defined elsewhere: the declaration the file sees",
       {{"net/ipvs/core.c",
         "#include <net/ip_vs.h>\n"
         "EXPORT_SYMBOL(register_sched);\n"
         "EXPORT_SYMBOL(sched_debug);\n"},
        {"include/net/ip_vs.h",
         "struct sched;\n"
         "\n"
         "int register_sched(struct sched *s);\n"
         "#ifdef CONFIG_SCHED_DEBUG\n"
         "int sched_debug(void);\n"
         "#endif\n"}},
       "register_sched,sched_debug,",
       {R"j({"kind":"function","name":"register_sched","found":true,"file":"include/net/ip_vs.h",)j"
        R"j("line":3,"return_type":"int","params":[{"name":"s","type":"struct sched *"}],)j"
        R"j("variadic":false,"static":false,"inline":false,)j"
        R"j("signature":"int register_sched(struct sched *s)","definition":false,"config":[]})j",
        R"j({"kind":"function","name":"sched_debug","found":true,"file":"include/net/ip_vs.h",)j"
        R"j("line":5,"return_type":"int","params":[],"variadic":false,"static":false,)j"
        R"j("inline":false,"signature":"int sched_debug(void)","definition":false,)j"
        R"j("config":["CONFIG_SCHED_DEBUG"]})j"}},
      {"a type defined only under an option that is off",
       {{"drivers/mfd/tables.c",
         "#include <linux/regmap.h>\n"
         "const struct regmap_irq_chip tables_irq = { 1 };\n"
         "EXPORT_SYMBOL(tables_irq);\n"},
        {"include/linux/regmap.h",
         "#ifdef CONFIG_REGMAP\n"
         "struct regmap_irq_chip {\n"
         "  int num_regs;\n"
         "};\n"
         "#endif\n"}},
       "tables_irq,",
       {R"j({"kind":"variable","name":"tables_irq","found":true,"file":"drivers/mfd/tables.c",)j"
        R"j("line":2,"type":"const struct regmap_irq_chip","params":[],"variadic":false,)j"
        R"j("static":false,"inline":false,)j"
        R"j("signature":"const struct regmap_irq_chip tables_irq","definition":true,)j"
        R"j("config":["CONFIG_REGMAP"]})j"}},
      {"... with the name of the function that takes it",
       {{"drivers/i2c/i2c-core-slave.c",
         "#include <linux/i2c.h>\n"
         "int slave_event(enum slave_event event, struct client *client, u8 *val) { return 0; }\n"
         "EXPORT_SYMBOL(slave_event);\n"},
        // What else the declaration names is defined under other options too: its own name
        // comes first, as it comes first in the declaration.
        {"include/linux/i2c.h",
         "struct client;\n"
         "typedef unsigned char u8;\n"
         "#ifdef CONFIG_ACPI_TYPES\n"
         "struct client { int addr; };\n"
         "typedef unsigned char u8;\n"
         "#endif\n"
         "#if IS_ENABLED(CONFIG_I2C_SLAVE)\n"
         "enum slave_event { SLAVE_READ, SLAVE_WRITE };\n"
         "#endif\n"}},
       "slave_event,",
       {R"j("signature":"int slave_event(enum slave_event event, struct client *client, u8 *val)",)j"
        R"j("definition":true,"config":["CONFIG_I2C_SLAVE"]})j"}},
      {"a name that a macro renames: the export is of what it expands to",
       {{"drivers/staging/softmac.c",
         "#include \"softmac.h\"\n"
         "short is_54g(int rate) { return rate > 11; }\n"
         "EXPORT_SYMBOL(is_54g);\n"},
        {"drivers/staging/softmac.h", "#define is_54g is_54g_rsl\n"}},
       "is_54g,",
       {R"j({"kind":"function","name":"is_54g_rsl","found":true,"file":"drivers/staging/softmac.c",)j"
        R"j("line":2,"return_type":"short","params":[{"name":"rate","type":"int"}],)j"
        R"j("variadic":false,"static":false,"inline":false,)j"
        R"j("signature":"short is_54g_rsl(int rate)","definition":true,"config":[]})j"}},
      {"... under an option that is off: the setting that removes the macro, and the name itself",
       {{"net/ipv4/inet_hashtables.c",
         "#include <net/sock.h>\n"
         "void sock_edemux(struct sk_buff *skb) {}\n"
         "EXPORT_SYMBOL(sock_edemux);\n"},
        {"include/net/sock.h",
         "struct sk_buff;\n"
         "void sock_efree(struct sk_buff *skb);\n"
         "#ifdef CONFIG_INET\n"
         "void sock_edemux(struct sk_buff *skb);\n"
         "#else\n"
         "#define sock_edemux sock_efree\n"
         "#endif\n"}},
       "sock_edemux,",
       {R"j({"kind":"function","name":"sock_edemux","found":true,)j"
        R"j("file":"net/ipv4/inet_hashtables.c","line":2,"return_type":"void",)j"
        R"j("params":[{"name":"skb","type":"struct sk_buff *"}],"variadic":false,)j"
        R"j("static":false,"inline":false,"signature":"void sock_edemux(struct sk_buff *skb)",)j"
        R"j("definition":true,"config":["CONFIG_INET"]})j"}},
      {"... under a test of the name itself, which is no option: what it expands to",
       {{"arch/s390/pci/pci.c",
         "#include <asm-generic/io.h>\n"
         "void *ioremap(unsigned long addr) { return 0; }\n"
         "EXPORT_SYMBOL(ioremap_wc);\n"},
        {"include/asm-generic/io.h",
         "#ifndef ioremap_wc\n"
         "#define ioremap_wc ioremap\n"
         "#endif\n"}},
       "ioremap_wc,",
       {R"j({"kind":"function","name":"ioremap","found":true,"file":"arch/s390/pci/pci.c",)j"
        R"j("line":2,"return_type":"void *","params":[{"name":"addr","type":"unsigned long"}],)j"
        R"j("variadic":false,"static":false,"inline":false,)j"
        R"j("signature":"void *ioremap(unsigned long addr)","definition":true,"config":[]})j"}},
      {"a source compiled only as part of another is parsed through it",
       {{"kernel/sched/wait_bit.c",
         "u32 bit_waitqueue(void *word, int bit) { return 0; }\n"
         "EXPORT_SYMBOL(bit_waitqueue);\n"},
        {"kernel/sched/build_utility.c",
         "typedef unsigned int u32;\n"
         "#include \"wait_bit.c\"\n"}},
       "bit_waitqueue,",
       {R"j({"kind":"function","name":"bit_waitqueue","found":true,)j"
        R"j("file":"kernel/sched/wait_bit.c","line":1,"return_type":"u32",)j"
        R"j("params":[{"name":"word","type":"void *"},{"name":"bit","type":"int"}],)j"
        R"j("variadic":false,"static":false,"inline":false,)j"
        R"j("signature":"u32 bit_waitqueue(void *word, int bit)","definition":true,)j"
        R"j("config":[]})j"}},
      {"... and included there under an option",
       {{"kernel/sched/isolation.c", "int housekeeping_cpu(int cpu) { return cpu; }\n"},
        {"kernel/sched/build_utility.c",
         "#ifdef CONFIG_CPU_ISOLATION\n"
         "# include \"isolation.c\"\n"
         "#endif\n"}},
       "housekeeping_cpu,",
       {R"j("signature":"int housekeeping_cpu(int cpu)","definition":true,)j"
        R"j("config":["CONFIG_CPU_ISOLATION"]})j"}},
      {"headers in a directory the makefile adds",
       {{"drivers/media/pci/b2c2/flexcop-dma.c",
         "#include \"flexcop.h\"\n"
         "flexcop_t flexcop_dma_allocate(void) { return 0; }\n"},
        {"drivers/media/common/b2c2/flexcop.h", "typedef int flexcop_t;\n"},
        {"drivers/media/pci/b2c2/Makefile",
         "ccflags-y += -I $(srctree)/drivers/media/common/b2c2/\n"}},
       "flexcop_dma_allocate,",
       {R"j("signature":"flexcop_t flexcop_dma_allocate(void)","definition":true,)j"
        R"j("config":[]})j"}},
      {"position dependent, as the kernel is built",
       {{"arch/x86/lib/asm.c", "#ifndef __pic__\nint rip_rel_ptr(void) { return 0; }\n#endif\n"}},
       "rip_rel_ptr,",
       {R"j("signature":"int rip_rel_ptr(void)","definition":true,"config":[]})j"}},
      {"what error recovery made of a declaration is never a record",
       {{"drivers/e.c", "int e_probe(undeclared_t *dev) { return 0; }\n"}},
       "e_probe,",
       {R"j({"kind":"unknown","name":"e_probe","found":false,"file":"drivers/e.c"})j"}},
      {"a definition under #if 0 stays not found",
       {{"drivers/f.c", "#if 0\nint f_old(void) { return 0; }\n#endif\n"}},
       "f_old,",
       {R"j({"kind":"unknown","name":"f_old","found":false,"file":"drivers/f.c"})j"}},
  };
  for (const Case& c : kCases) {
    TempDir tree;
    ExpectRecords(RunKernelMode(tree, c), c);
  }
}

// Every name of the filter gets a record. An export written in a macro's body is in the filter as
// the body spells it ("param_set_##name"), which names nothing: not found, followed by the names
// that the file's expansions of the macro export, each with its record.
TEST(SearchTest, KernelModeReportsTheNamesMacrosExport) {
  const Case kCases[] = {
      {"pasted names, in the order the file expands them",
       {{"kernel/params.c",
         "#define PARAM_DEF(name, type) \\\n"
         "\tint param_set_##name(const char *val) { return 0; } \\\n"
         "\tEXPORT_SYMBOL(param_set_##name); \\\n"
         "\ttype param_value_##name; \\\n"
         "\tEXPORT_SYMBOL(param_value_##name)\n"
         "PARAM_DEF(short, short);\n"
         "PARAM_DEF(byte, unsigned char);\n"
         "int param_set_bool(const char *val) { return 1; }\n"
         "EXPORT_SYMBOL(param_set_bool);\n"}},
       "param_set_##name,param_value_##name,param_set_bool,",
       {R"j({"kind":"unknown","name":"param_set_##name","found":false,"file":"kernel/params.c"})j",
        R"j({"kind":"function","name":"param_set_short","found":true,"file":"kernel/params.c",)j"
        R"j("line":6,"return_type":"int","params":[{"name":"val","type":"const char *"}],)j"
        R"j("variadic":false,"static":false,"inline":false,)j"
        R"j("signature":"int param_set_short(const char *val)","definition":true,"config":[]})j",
        R"j("name":"param_set_byte","found":true,"file":"kernel/params.c","line":7,)j",
        R"j({"kind":"unknown","name":"param_value_##name","found":false,)j",
        R"j("name":"param_value_short","found":true,"file":"kernel/params.c","line":6,)j"
        R"j("type":"short",)j",
        R"j("name":"param_value_byte","found":true,"file":"kernel/params.c","line":7,)j"
        R"j("type":"unsigned char",)j",
        R"j("name":"param_set_bool","found":true,)j"}},
      {"a macro's parameter, its export right after a line splice; a name declared elsewhere",
       {{"lib/kstrtox.c",
         "#include <linux/kstrtox.h>\n"
         "#define from_user(f, g) \\\n"
         "int f(const char *s) { return g(s); } \\\n"
         "EXPORT_SYMBOL(f)\n"
         "#define alias(f) \\\n"
         "EXPORT_SYMBOL(f)\n"
         "from_user(kstrtoint_from_user, kstrtoint);\n"
         "alias(kstrtoint);\n"},
        {"include/linux/kstrtox.h", "int kstrtoint(const char *s);\n"}},
       "f,f,",
       {R"j({"kind":"unknown","name":"f","found":false,"file":"lib/kstrtox.c"})j",
        R"j("name":"kstrtoint_from_user","found":true,"file":"lib/kstrtox.c","line":7,)j",
        R"j({"kind":"function","name":"kstrtoint","found":true,"file":"include/linux/kstrtox.h",)j"
        R"j("line":1,"return_type":"int","params":[{"name":"s","type":"const char *"}],)j"
        R"j("variadic":false,"static":false,"inline":false,)j"
        R"j("signature":"int kstrtoint(const char *s)","definition":false,"config":[]})j"}},
      {"a name the filter names itself keeps its place, and is written once",
       {{"drivers/dma/udma.c",
         "#define RES(res) \\\n"
         "\tint udma_##res##_get(void) { return 0; } \\\n"
         "\tEXPORT_SYMBOL(udma_##res##_get)\n"
         "RES(tchan);\n"
         "RES(rflow);\n"
         "EXPORT_SYMBOL(udma_tchan_get);\n"}},
       "udma_##res##_get,udma_tchan_get,",
       {R"j("name":"udma_##res##_get","found":false,)j",
        R"j("name":"udma_rflow_get","found":true,)j",
        R"j("name":"udma_tchan_get","found":true,)j"}},
      {"an export in a macro the file never expands names nothing",
       {{"arch/parisc/kernel/pci.c",
         "#define PCI_PORT_IN(type) \\\n"
         "\tint in##type(int port) { return 0; } \\\n"
         "\tEXPORT_SYMBOL(in##type);\n"}},
       "in##type,",
       {R"j({"kind":"unknown","name":"in##type","found":false,"file":"arch/parisc/kernel/pci.c"})j"}},
      {"expansions under an option that is off, the macro's definition with them",
       {{"kernel/sched/core.c",
         "#ifdef CONFIG_PREEMPT_DYNAMIC\n"
         "#define PREEMPT_MODEL_ACCESSOR(mode) \\\n"
         "\tint preempt_model_##mode(void) { return 1; } \\\n"
         "\tEXPORT_SYMBOL(preempt_model_##mode)\n"
         "PREEMPT_MODEL_ACCESSOR(none);\n"
         "PREEMPT_MODEL_ACCESSOR(full);\n"
         "#endif\n"}},
       "preempt_model_##mode,",
       {R"j("name":"preempt_model_##mode","found":false,)j",
        R"j("name":"preempt_model_none","found":true,"file":"kernel/sched/core.c","line":5,)j",
        R"j("signature":"int preempt_model_full(void)","definition":true,)j"
        R"j("config":["CONFIG_PREEMPT_DYNAMIC"]})j"}},
      {"... through another macro, each option in a parse of its own",
       {{"arch/loongarch/lib/xor_simd_glue.c",
         "#define MAKE_XOR_GLUE_2(flavor) \\\n"
         "void xor_##flavor##_2(int bytes) {} \\\n"
         "EXPORT_SYMBOL(xor_##flavor##_2)\n"
         "#define MAKE_XOR_GLUES(flavor) \\\n"
         "\tMAKE_XOR_GLUE_2(flavor)\n"
         "#ifdef CONFIG_CPU_HAS_LSX\n"
         "MAKE_XOR_GLUES(lsx);\n"
         "#endif\n"
         "#ifdef CONFIG_CPU_HAS_LASX\n"
         "MAKE_XOR_GLUES(lasx);\n"
         "#endif\n"}},
       "xor_##flavor##_2,",
       {R"j("name":"xor_##flavor##_2","found":false,)j",
        R"j("signature":"void xor_lsx_2(int bytes)","definition":true,)j"
        R"j("config":["CONFIG_CPU_HAS_LSX"]})j",
        R"j("signature":"void xor_lasx_2(int bytes)","definition":true,)j"
        R"j("config":["CONFIG_CPU_HAS_LASX"]})j"}},
      {"... one that the first parse expands, and one under an option that is off",
       {{"arch/loongarch/lib/xor_simd_glue.c",
         "#define MAKE_XOR_GLUE_2(flavor) \\\n"
         "void xor_##flavor##_2(int bytes) {} \\\n"
         "EXPORT_SYMBOL(xor_##flavor##_2)\n"
         "#ifdef CONFIG_SMP\n"
         "MAKE_XOR_GLUE_2(lsx);\n"
         "#endif\n"
         "#ifdef CONFIG_CPU_HAS_LASX\n"
         "MAKE_XOR_GLUE_2(lasx);\n"
         "#endif\n"}},
       "xor_##flavor##_2,",
       {R"j("name":"xor_##flavor##_2","found":false,)j",
        R"j("signature":"void xor_lsx_2(int bytes)","definition":true,"config":[]})j",
        R"j("signature":"void xor_lasx_2(int bytes)","definition":true,)j"
        R"j("config":["CONFIG_CPU_HAS_LASX"]})j"}},
      {"... invoked in a header's arm",
       {{"kernel/cgroup/cgroup.c",
         "#define SUBSYS(_x) \\\n"
         "\tint _x ## _cgrp_subsys_enabled_key; \\\n"
         "\tEXPORT_SYMBOL(_x ## _cgrp_subsys_enabled_key);\n"
         "#include <linux/cgroup_subsys.h>\n"
         "#undef SUBSYS\n"},
        {"include/linux/cgroup_subsys.h",
         "#if IS_ENABLED(CONFIG_CPUSETS)\n"
         "SUBSYS(cpuset)\n"
         "#endif\n"}},
       "_x ## _cgrp_subsys_enabled_key,",
       // The expansion is the header's, as the declaration's place is.
       {R"j("name":"_x ## _cgrp_subsys_enabled_key","found":false,)j",
        R"j("name":"cpuset_cgrp_subsys_enabled_key","found":true,)j"
        R"j("file":"include/linux/cgroup_subsys.h","line":2,"type":"int","params":[],)j"
        R"j("variadic":false,"static":false,"inline":false,)j"
        R"j("signature":"int cpuset_cgrp_subsys_enabled_key","definition":true,)j"
        R"j("config":["CONFIG_CPUSETS"]})j"}},
      {"names with $, as clang and GCC take them",
       {{"arch/parisc/kernel/parisc_ksyms.c",
         "extern void $$divI(void);\n"
         "EXPORT_SYMBOL($$divI);\n"
         "EXPORT_SYMBOL($$dyncall);\n"}},
       "$$divI,$$dyncall,",
       {R"j("name":"$$divI","found":true,"file":"arch/parisc/kernel/parisc_ksyms.c","line":1,)j",
        R"j({"kind":"unknown","name":"$$dyncall","found":false,)j"}},
  };
  for (const Case& c : kCases) {
    TempDir tree;
    ExpectRecords(RunKernelMode(tree, c), c);
  }
}

// A record is what the file itself wrote: never the declaration an export macro makes of the
// name (from linux 6.5 on, `extern typeof(sym) sym;`, with the type of whatever declaration
// came first), and a definition is one however it is written.
TEST(SearchTest, RecordsAreTheFilesOwnDeclarations) {
  const std::string export_h =
      "#define __EXPORT_SYMBOL(sym, license, ns) \\\n"
      "  extern typeof(sym) sym; static void *__addressable_##sym = (void *)&sym\n"
      "#define _EXPORT_SYMBOL(sym, license) __EXPORT_SYMBOL(sym, license, \"\")\n"
      "#define EXPORT_SYMBOL(sym) _EXPORT_SYMBOL(sym, \"\")\n";
  // The real prototype under an option, a stub of other types for the option off.
  const std::string io_h =
      "struct io;\n"
      "#ifdef CONFIG_IO\n"
      "unsigned int io_get(const struct io *p, int n);\n"
      "#else\n"
      "static inline char io_get(const volatile struct io *p, int n) { return 0; }\n"
      "#endif\n";
  const Case kCases[] = {
      {"an export macro's own declaration, of a name a header stubs for an option that is off",
       {{"lib/iomap.c",
         "#include <linux/export.h>\n"
         "#include <linux/io.h>\n"
         "unsigned int io_get(const struct io *p, int n) { return n; }\n"
         "EXPORT_SYMBOL(io_get);\n"},
        {"include/linux/export.h", export_h},
        {"include/linux/io.h", io_h}},
       "io_get,",
       {R"j("name":"io_get","found":true,"file":"lib/iomap.c","line":3,)j"
        R"j("return_type":"unsigned int","params":[{"name":"p","type":"const struct io *"},)j"
        R"j({"name":"n","type":"int"}],"variadic":false,"static":false,"inline":false,)j"
        R"j("signature":"unsigned int io_get(const struct io *p, int n)","definition":true,)j"
        R"j("config":["CONFIG_IO"]})j"}},
      {"... and of a name that is a macro of itself",
       {{"lib/iomap.c",
         "#include <linux/export.h>\n"
         "#include <linux/io.h>\n"
         "unsigned int io_put(void *addr) { return 1; }\n"
         "EXPORT_SYMBOL(io_put);\n"},
        {"include/linux/export.h", export_h},
        {"include/linux/io.h",
         "#ifndef CONFIG_GENERIC_IO\n"
         "#define io_put io_put\n"
         "static inline char io_put(volatile void *p) { return 0; }\n"
         "#endif\n"}},
       "io_put,",
       {R"j("signature":"unsigned int io_put(void *addr)","definition":true,)j"
        R"j("config":["CONFIG_GENERIC_IO"]})j"}},
      {"... and written by hand",
       {{"lib/iomap.c",
         "#include <linux/io.h>\n"
         "unsigned int io_get(const struct io *p, int n) { return n; }\n"
         "extern typeof(io_get) io_get;\n"},
        {"include/linux/io.h", io_h}},
       "io_get,",
       {R"j("signature":"unsigned int io_get(const struct io *p, int n)","definition":true,)j"
        R"j("config":["CONFIG_IO"]})j"}},
      {"a macro of the file's own that declares the name it exports",
       {{"arch/um/os-Linux/user_syms.c",
         "#include <linux/export.h>\n"
         "#define EXPORT_SYMBOL_PROTO(sym) int sym(void); EXPORT_SYMBOL(sym);\n"
         "EXPORT_SYMBOL_PROTO(strstr)\n"},
        {"include/linux/export.h", export_h}},
       "strstr,",
       {R"j("line":3,"return_type":"int","params":[],"variadic":false,"static":false,)j"
        R"j("inline":false,"signature":"int strstr(void)","definition":false,"config":[]})j"}},
      {"a tentative definition",
       {{"crypto/fips.c", "int fips_enabled;\nEXPORT_SYMBOL(fips_enabled);\n"}},
       "fips_enabled,",
       {R"j("signature":"int fips_enabled","definition":true,"config":[]})j"}},
      {"an annotation between the declarator and the body",
       {{"drivers/nvdimm/region.c",
         "#define __acquires(x)\n"
         "int lane_take(int lane)\n"
         "\t__acquires(&lanes[lane].lock)\n"
         "{\n"
         "\treturn lane;\n"
         "}\n"}},
       "lane_take,",
       {R"j("signature":"int lane_take(int lane)","definition":true,"config":[]})j"}},
      {"the typeof of a type name, as the per-CPU macros declare their variables",
       {{"kernel/time.c",
         "typedef unsigned long long u64;\n"
         "struct mib;\n"
         "__typeof__(u64) next_tb;\n"
         "__typeof__(struct mib) *stats;\n"
         "const __typeof__(u64) *const limit;\n"
         "__typeof__(next_tb) copy;\n"}},
       "next_tb,stats,limit,copy,",
       {R"j("type":"u64","params":[],"variadic":false,"static":false,"inline":false,)j"
        R"j("signature":"u64 next_tb","definition":true,)j",
        R"j("type":"struct mib *",)j", R"j("type":"const u64 *const",)j",
        // The typeof of an expression stays as written.
        R"j("type":"typeof (next_tb)",)j"}},
      {"a definition that clang's recovery from an error before it took along",
       {{"arch/x86/kernel/apic.c",
         "#include <asm/smp.h>\n"
         "int hard_id(void)\n"
         "{\n"
         "\treturn 0;\n"
         "}\n"
         "int msi_destid(int x)\n"
         "{\n"
         "\treturn x;\n"
         "}\n"
         "EXPORT_SYMBOL(msi_destid);\n"},
        {"arch/x86/include/asm/smp.h", "#define hard_id() 0\nint msi_destid(int x);\n"}},
       "msi_destid,",
       {R"j("name":"msi_destid","found":false)j"}},
  };
  for (const Case& c : kCases) {
    TempDir tree;
    ExpectRecords(RunKernelMode(tree, c), c);
  }
}

TEST(SearchTest, AConfiguredTreeUsesItsOwnConfigurationFirst) {
  TempDir tree;
  tree.Write("include/generated/autoconf.h", "#define CONFIG_NET 1\n");
  const Case c{"configured",
               {{"net/g.c",
                 "#ifdef CONFIG_NET\n"
                 "int g_net(void) { return 0; }\n"
                 "#endif\n"
                 "#ifdef CONFIG_SMP\n"
                 "int g_smp(void) { return 0; }\n"
                 "#endif\n"}},
               "g_net,g_smp,",
               // The stand-in configuration (SMP on) is for unconfigured trees only.
               {R"j("signature":"int g_net(void)","definition":true,"config":[]})j",
                R"j("signature":"int g_smp(void)","definition":true,"config":["CONFIG_SMP"]})j"}};
  ExpectRecords(RunKernelMode(tree, c), c);
}

// In an unconfigured tree a source that its makefiles build only under options is parsed with
// them set, where the stand-in leaves them off: its headers then declare what it needs
// (acpi_bus_address, which <linux/acpi.h> includes only with CONFIG_ACPI). A source compiled as
// part of another is parsed with that one's. A configured tree says itself what it builds.
TEST(SearchTest, AnUnconfiguredTreeParsesASourceAsItsMakefilesBuildIt) {
  const std::vector<File> acpi = {
      {"drivers/acpi/glue.c",
       "#include <linux/acpi.h>\n"
       "struct acpi_device *acpi_find_child_by_adr(struct acpi_device *adev,\n"
       "                                           acpi_bus_address adr) { return adev; }\n"
       "EXPORT_SYMBOL(acpi_find_child_by_adr);\n"
       "#ifdef CONFIG_ACPI_SLEEP\n"
       "int acpi_glue_sleep(void) { return 0; }\n"
       "#endif\n"
       "EXPORT_SYMBOL(acpi_bus_attach);\n"},
      {"include/linux/acpi.h",
       "#ifdef CONFIG_ACPI\n"
       "#include <acpi/acpi_bus.h>\n"
       "#endif\n"},
      {"include/acpi/acpi_bus.h",
       "typedef unsigned long long acpi_bus_address;\n"
       "struct acpi_device;\n"
       "int acpi_bus_attach(struct acpi_device *adev);\n"},
      {"Kbuild", "obj-y += drivers/\n"},
      {"drivers/Makefile", "obj-$(CONFIG_ACPI) += acpi/\n"},
      {"drivers/acpi/Makefile", "obj-$(CONFIG_ACPI) += acpi.o\nacpi-y += glue.o\n"}};
  const char* const kFilter = "acpi_find_child_by_adr,acpi_glue_sleep,acpi_bus_attach,";
  std::vector<File> configured = acpi;
  configured.push_back({"include/generated/autoconf.h", "#define CONFIG_SMP 1\n"});
  const Case kCases[] = {
      {"built under an option the stand-in leaves off",
       acpi,
       kFilter,
       {R"j("params":[{"name":"adev","type":"struct acpi_device *"},)j"
        R"j({"name":"adr","type":"acpi_bus_address"}],"variadic":false,"static":false,)j"
        R"j("inline":false,"signature":"struct acpi_device *acpi_find_child_by_adr()j"
        R"j(struct acpi_device *adev, acpi_bus_address adr)","definition":true,)j"
        R"j("config":["CONFIG_ACPI"]})j",
        // A second parse's settings come on top of them.
        R"j("signature":"int acpi_glue_sleep(void)","definition":true,)j"
        R"j("config":["CONFIG_ACPI","CONFIG_ACPI_SLEEP"]})j",
        R"j("name":"acpi_bus_attach","found":true,"file":"include/acpi/acpi_bus.h","line":3,)j"
        R"j("return_type":"int","params":[{"name":"adev","type":"struct acpi_device *"}],)j"
        R"j("variadic":false,"static":false,"inline":false,)j"
        R"j("signature":"int acpi_bus_attach(struct acpi_device *adev)","definition":false,)j"
        R"j("config":["CONFIG_ACPI"]})j"}},
      {"built under an option the stand-in has on",
       {{"kernel/smp.c",
         "#ifdef CONFIG_SMP\n"
         "int smp_fn(void) { return 0; }\n"
         "#endif\n"},
        {"kernel/Makefile", "obj-$(CONFIG_SMP) += smp.o\n"}},
       "smp_fn,",
       {R"j("signature":"int smp_fn(void)","definition":true,"config":[]})j"}},
      {"compiled as part of a source built under an option: that one's options",
       {{"kernel/sched/isolation.c", "int housekeeping_cpu(int cpu) { return cpu; }\n"},
        {"kernel/sched/Makefile", "obj-$(CONFIG_SCHED) += build_utility.o\n"},
        {"kernel/sched/build_utility.c", "#include \"isolation.c\"\n"}},
       "housekeeping_cpu,",
       {R"j("signature":"int housekeeping_cpu(int cpu)","definition":true,)j"
        R"j("config":["CONFIG_SCHED"]})j"}},
      {"... which includes it only without that option: the inclusion's setting wins",
       {{"kernel/sched/isolation.c", "int housekeeping_cpu(int cpu) { return cpu; }\n"},
        {"kernel/sched/Makefile", "obj-$(CONFIG_SCHED) += build_utility.o\n"},
        {"kernel/sched/build_utility.c",
         "#ifndef CONFIG_SCHED\n"
         "#include \"isolation.c\"\n"
         "#endif\n"}},
       "housekeeping_cpu,",
       {R"j("signature":"int housekeeping_cpu(int cpu)","definition":true,)j"
        R"j("config":["!CONFIG_SCHED"]})j"}},
      {"a configured tree",
       configured,
       kFilter,
       {R"j({"kind":"unknown","name":"acpi_find_child_by_adr","found":false,)j",
        R"j("config":["CONFIG_ACPI_SLEEP"]})j",
        R"j({"kind":"unknown","name":"acpi_bus_attach","found":false,)j"}},
  };
  for (const Case& c : kCases) {
    TempDir tree;
    ExpectRecords(RunKernelMode(tree, c), c);
  }
}

TEST(SearchTest, HeaderModeReportsArmsThatOptionsLeaveOut) {
  const std::string header =
      "struct page;\n"
      "#ifdef CONFIG_HIGHMEM\n"
      "void *kmap_high(struct page *page);\n"
      "#else\n"
      "static inline void *kmap_high(struct page *page) { return 0; }\n"
      "#endif\n"
      "int always(void);\n"
      "#ifdef CONFIG_DEBUG_KMAP\n"
      "extern int kmap_debug_level;\n"
      "#endif\n";
  const std::string json = RunHeaderMode("include/linux/highmem.h", header);
  const Case expected{
      "header",
      {},
      "",
      {// The real prototype, not the stub of the configuration without the option.
       R"j("name":"kmap_high","found":true,"file":"include/linux/highmem.h","line":3,)j"
       R"j("return_type":"void *","params":[{"name":"page","type":"struct page *"}],)j"
       R"j("variadic":false,"static":false,"inline":false,)j"
       R"j("signature":"void *kmap_high(struct page *page)","definition":false,)j"
       R"j("config":["CONFIG_HIGHMEM"]})j",
       R"j("signature":"int always(void)","definition":false,"config":[]})j",
       R"j("signature":"int kmap_debug_level","definition":false,"config":["CONFIG_DEBUG_KMAP"]})j"}};
  ExpectRecords(json, expected);
}

// One parse may serve several skipped arms, but not when the settings of one change a macro
// that another's condition needs as it is: here the parse that turns CONFIG_A off for the
// second group would leave the first group's #if false, and its stub in place.
TEST(SearchTest, HeaderModeKeepsWhatEachArmNeeds) {
  const std::string header =
      "#if defined(CONFIG_A) && defined(CONFIG_B)\n"
      "int both(int x);\n"
      "#else\n"
      "static inline int both(int x) { return x; }\n"
      "#endif\n"
      "#ifdef CONFIG_A\n"
      "int with_a(void);\n"
      "#else\n"
      "int without_a(void);\n"
      "#endif\n";
  const std::string json = RunHeaderMode("include/linux/both.h", header, {"-DCONFIG_A=1"});
  const Case expected{
      "header",
      {},
      "",
      {R"j("signature":"int both(int x)","definition":false,"config":["CONFIG_B"]})j",
       R"j("signature":"int with_a(void)","definition":false,"config":[]})j",
       R"j("signature":"int without_a(void)","definition":false,"config":["!CONFIG_A"]})j"}};
  ExpectRecords(json, expected);
}

// The kernel compiles a source that no makefile builds as part of the sibling that includes
// it, whatever that source includes itself, and one that a makefile builds alone, even when a
// sibling includes it too; a makefile above its directory may build it, with flags of its own.
TEST(SearchTest, SourcesAreParsedAsTheMakefilesBuildThem) {
  const Case kCases[] = {
      {"an #include of its own under an option, and no makefile builds it",
       {{"kernel/sched/cputime.c",
         "#ifdef CONFIG_VIRT_CPU_ACCOUNTING_NATIVE\n"
         "#include <asm/cputime.h>\n"
         "#endif\n"
         "u64 kcpustat_field(int cpu) { return 0; }\n"
         "EXPORT_SYMBOL(kcpustat_field);\n"},
        {"kernel/sched/Makefile", "obj-y += core.o\nobj-y += build_policy.o\n"},
        {"kernel/sched/core.c", "int core_fn(void) { return 0; }\n"},
        {"kernel/sched/build_policy.c",
         "typedef unsigned long long u64;\n"
         "#include \"cputime.c\"\n"}},
       "kcpustat_field,",
       {R"j({"kind":"function","name":"kcpustat_field","found":true,)j"
        R"j("file":"kernel/sched/cputime.c","line":4,"return_type":"u64",)j"
        R"j("params":[{"name":"cpu","type":"int"}],"variadic":false,"static":false,)j"
        R"j("inline":false,"signature":"u64 kcpustat_field(int cpu)","definition":true,)j"
        R"j("config":[]})j"}},
      {"its directory's makefile builds it, though a sibling includes it",
       {{"lib/width.c",
         "#ifndef WIDTH\n"
         "#define WIDTH int\n"
         "#endif\n"
         "WIDTH width_fn(void) { return 0; }\n"},
        {"lib/Makefile", "obj-y += wide.o\nobj-$(CONFIG_WIDTH) += width.o\n"},
        {"lib/wide.c", "#define WIDTH long\n#include \"width.c\"\n"}},
       "width_fn,",
       {R"j("file":"lib/width.c","line":4,"return_type":"int","params":[],)j"}},
      {"a makefile above builds it, and adds its own directory's headers",
       {{"drivers/wifi/pcie/drv.c",
         "#include \"iwl-trans.h\"\n"
         "trans_t iwl_pci_find_dev_info(int device) { return device; }\n"},
        {"drivers/wifi/iwl-trans.h", "typedef int trans_t;\n"},
        {"drivers/wifi/Makefile", "iwlwifi-objs += pcie/drv.o\nccflags-y += -I$(src)\n"}},
       "iwl_pci_find_dev_info,",
       {R"j("signature":"trans_t iwl_pci_find_dev_info(int device)","definition":true,)j"}},
      {"two sources include it, each its own way: it is parsed alone",
       {{"arch/arm64/crypto/aes-glue.c",
         "#ifdef USE_V8_CRYPTO_EXTENSIONS\n"
         "int ce_aes_mac_update(int blocks) { return blocks; }\n"
         "#else\n"
         "int neon_aes_ecb_encrypt(int rounds) { return rounds; }\n"
         "#endif\n"},
        {"arch/arm64/crypto/Makefile",
         "aes-ce-blk-y := aes-glue-ce.o\naes-neon-blk-y := aes-glue-neon.o\n"},
        {"arch/arm64/crypto/aes-glue-ce.c",
         "#define USE_V8_CRYPTO_EXTENSIONS\n#include \"aes-glue.c\"\n"},
        {"arch/arm64/crypto/aes-glue-neon.c", "#include \"aes-glue.c\"\n"}},
       "ce_aes_mac_update,neon_aes_ecb_encrypt,",
       {R"j("signature":"int ce_aes_mac_update(int blocks)","definition":true,)j"
        R"j("config":["USE_V8_CRYPTO_EXTENSIONS"]})j",
        R"j("signature":"int neon_aes_ecb_encrypt(int rounds)","definition":true,"config":[]})j"}},
  };
  for (const Case& c : kCases) {
    TempDir tree;
    ExpectRecords(RunKernelMode(tree, c), c);
  }
}

}  // namespace
}  // namespace analyzer
