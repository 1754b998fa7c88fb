#include "parse/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <vector>

#include "test_util.h"

namespace analyzer {
namespace {

using quorlin::testing::Lines;
using quorlin::testing::Outcome;
using quorlin::testing::ReadFile;
using quorlin::testing::TempDir;

Outcome RunWith(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/analyze_tool");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  Outcome outcome;
  outcome.status = Run(static_cast<int>(argv.size()), argv.data(), outcome.out, outcome.err);
  return outcome;
}

// Returns the value of "signature" of each line.
std::vector<std::string> Signatures(const std::string& json) {
  std::vector<std::string> signatures;
  for (const std::string& line : Lines(json)) {
    const size_t at = line.find("\"signature\":\"");
    if (at == std::string::npos) continue;
    const size_t start = at + 13;
    signatures.push_back(line.substr(start, line.find("\",\"definition\":", start) - start));
  }
  return signatures;
}

TEST(RunTest, HeaderModeParsesTheStagedCopyAsCWithTheHeadersOwnDirectory) {
  TempDir tree;
  TempDir out;
  tree.Write("include/net/sock_types.h", "typedef unsigned int sk_flags_t;\n");
  // "sock_types.h" is found only in the header's own directory of the tree; the C++ keywords
  // as parameter names parse only as C.
  const std::string header =
      "#include \"sock_types.h\"\n"
      "struct sock;\n"
      "int sock_set(struct sock *new, sk_flags_t class);\n"
      "extern sk_flags_t sock_default;\n";
  tree.Write("include/net/sock.h", header);
  const std::string staged = out.Write("staged.cpp", header);
  const Outcome run = RunWith({"-json_path=" + out / "o.json", "-source_dir=" + tree.path(),
                               "-rel_path=include/net/sock.h", staged, "--"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(ReadFile(out / "o.json"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            R"j({"kind":"function","name":"sock_set","found":true,"file":"include/net/sock.h",)j"
            R"j("line":3,"return_type":"int","params":[{"name":"new","type":"struct sock *"},)j"
            R"j({"name":"class","type":"sk_flags_t"}],"variadic":false,"static":false,)j"
            R"j("inline":false,"signature":"int sock_set(struct sock *new, sk_flags_t class)",)j"
            R"j("definition":false,"config":[]})j");
  EXPECT_EQ(
      lines[1],
      R"j({"kind":"variable","name":"sock_default","found":true,"file":"include/net/sock.h",)j"
      R"j("line":4,"type":"sk_flags_t","params":[],"variadic":false,"static":false,)j"
      R"j("inline":false,"signature":"sk_flags_t sock_default","definition":false,"config":[]})j");
}

TEST(RunTest, PathsThatAreNotUtf8StillMakeValidJson) {
  TempDir tree;
  // A Latin-1 file name, as old trees have: the byte 0xe9 is not UTF-8 on its own.
  const std::string rel = "include/caf\xe9.h";
  const std::string staged = tree.Write("staged.cpp", "int menu;\n");
  const Outcome run = RunWith(
      {"-json_path=" + tree / "o.json", "-source_dir=" + tree.path(), "-rel_path=" + rel, staged});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(ReadFile(tree / "o.json").find(R"j("file":"include/caf\u00e9.h")j"), std::string::npos)
      << ReadFile(tree / "o.json");
}

TEST(RunTest, RecordsOnlyTheFilesOwnDeclarationsOncePerName) {
  TempDir tree;
  TempDir out;
  tree.Write("lib/helper.h", "int helper(int);\n#define DECLARE_COUNTER(n) int n##_count\n");
  const std::string file = tree.Write("lib/core.c",
                                      "#include \"helper.h\"\n"
                                      "static int twice(int a);\n"
                                      "int twice(int value) { return helper(value) * 2; }\n"
                                      "DECLARE_COUNTER(core);\n"
                                      "static inline void nop(void) {}\n"
                                      "int broken(undefined_t x);\n");
  const Outcome run =
      RunWith({"-json_path=" + out / "o.json", "-source_dir=" + tree.path(), file, "--"});
  ASSERT_EQ(run.status, 0) << run.err;  // the parse error in broken() is not a failure
  const std::string json = ReadFile(out / "o.json");
  // twice: the definition's parameter names, the prototype's static and line; broken() is
  // invalid and would read "int broken(int x)", so it is left out.
  EXPECT_EQ(Signatures(json),
            (std::vector<std::string>{"static int twice(int value)", "int core_count",
                                      "static inline void nop(void)"}));
  EXPECT_NE(json.find(R"j("name":"twice","found":true,"file":"lib/core.c","line":2,)j"),
            std::string::npos);
  EXPECT_NE(json.find(R"j("name":"core_count","found":true,"file":"lib/core.c","line":4,)j"),
            std::string::npos);
}

TEST(RunTest, KernelModeWritesTheFilterInOrderAndMarksMissingNames) {
  TempDir tree;
  TempDir out;
  const std::string file = tree.Write("drivers/cxl/port.c",
                                      "#define EXPORT_SYMBOL_NS_GPL(s, ns)\n"
                                      "#define EXPORT_SYMBOL(s)\n"
                                      "int cxl_probe(int id) { return id; }\n"
                                      "EXPORT_SYMBOL_NS_GPL(cxl_probe, CXL);\n"
                                      "long cxl_count;\n"
                                      "EXPORT_SYMBOL(cxl_count);\n"
                                      "int cxl_hidden(void);\n"
                                      "EXPORT_SYMBOL_NS_GPL(cxl_gone,CXL);\n");
  const Outcome run = RunWith({"-json_path=" + out / "o.json",
                               "-filter_funs=cxl_count,cxl_probe, CXL,cxl_gone,CXL,",
                               "-source_dir=" + tree.path() + "/", file, "--"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(ReadFile(out / "o.json"));
  ASSERT_EQ(lines.size(), 3u) << ReadFile(out / "o.json");
  EXPECT_NE(lines[0].find(R"j("name":"cxl_count","found":true,"file":"drivers/cxl/port.c")j"),
            std::string::npos);
  EXPECT_NE(lines[1].find(R"j("signature":"int cxl_probe(int id)")j"), std::string::npos);
  EXPECT_EQ(lines[2],
            R"j({"kind":"unknown","name":"cxl_gone","found":false,"file":"drivers/cxl/port.c"})j");
}

TEST(RunTest, DefinitionClashingWithAStubForAnOffConfigurationIsKept) {
  TempDir tree;
  TempDir out;
  // The header's #else branch: what a kernel header offers when the option is off.
  tree.Write("include/req.h",
             "struct req;\n"
             "static inline void req_complete(struct req *r) {}\n"
             "static inline int req_count(int a) { return 0; }\n");
  const std::string file = tree.Write("req.c",
                                      "#include \"include/req.h\"\n"
                                      "void req_complete(struct req *r) { }\n"
                                      "long req_count(long a) { return a; }\n");
  ASSERT_EQ(RunWith({"-json_path=" + out / "o.json", "-filter_funs=req_complete,req_count,",
                     "-source_dir=" + tree.path(), file})
                .status,
            0);
  const std::vector<std::string> lines = Lines(ReadFile(out / "o.json"));
  ASSERT_EQ(lines.size(), 2u);
  // Invalid only as a redefinition: kept, and not inline although the stub is.
  EXPECT_NE(
      lines[0].find(
          R"j("static":false,"inline":false,"signature":"void req_complete(struct req *r)")j"),
      std::string::npos)
      << lines[0];
  // Conflicting types: which one is right cannot be told, so none is written.
  EXPECT_EQ(lines[1], R"j({"kind":"unknown","name":"req_count","found":false,"file":"req.c"})j");
}

TEST(RunTest, KernelModeParsesCxxSourcesAsCxx) {
  TempDir tree;
  TempDir out;
  const std::string source = "int swap_refs(int &a, int &b);\n";
  const std::string cc = tree.Write("a.cc", source);
  const std::string c = tree.Write("a.c", source);
  ASSERT_EQ(RunWith({"-json_path=" + out / "cc.json", "-filter_funs=swap_refs,",
                     "-source_dir=" + tree.path(), cc, "--"})
                .status,
            0);
  EXPECT_EQ(Signatures(ReadFile(out / "cc.json")),
            std::vector<std::string>{"int swap_refs(int &a, int &b)"});
  // As C the references are errors: the parameters fall back to int, which shows which
  // language was used; -x after "--" overrides the extension.
  ASSERT_EQ(RunWith({"-json_path=" + out / "c.json", "-filter_funs=swap_refs,",
                     "-source_dir=" + tree.path(), c, "--"})
                .status,
            0);
  EXPECT_EQ(ReadFile(out / "c.json").find("int &"), std::string::npos);
  ASSERT_EQ(RunWith({"-json_path=" + out / "x.json", "-filter_funs=swap_refs,",
                     "-source_dir=" + tree.path(), c, "--", "-x", "c++"})
                .status,
            0);
  EXPECT_EQ(Signatures(ReadFile(out / "x.json")),
            std::vector<std::string>{"int swap_refs(int &a, int &b)"});
}

TEST(RunTest, ExitStatusesAndOneLineErrors) {
  TempDir tree;
  const std::string file = tree.Write("a.c", "int a;\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case kCases[] = {
      {{"-json_path=" + tree / "o.json", "-bogus", file},
       2,
       "analyze_tool: unknown option -bogus (see analyze_tool -h)\n"},
      {{"-json_path=" + tree / "o.json", "--"},
       2,
       "analyze_tool: missing file to analyze (see analyze_tool -h)\n"},
      {{"-json_path=" + tree / "o.json", tree / "nope.c", "--"},
       1,
       "analyze_tool: open " + tree / "nope.c" + ": no such file or directory\n"},
      {{"-json_path=" + tree / "no/dir/o.json", file, "--"},
       1,
       "analyze_tool: open " + tree / "no/dir/o.json" + ": no such file or directory\n"},
      {{"-json_path=" + tree.path(), file, "--"},
       1,
       "analyze_tool: open " + tree.path() + ": is a directory\n"},
      {{"-json_path=" + tree / "o.json", tree.path(), "--"},
       1,
       "analyze_tool: read " + tree.path() + ": is a directory\n"},
      // A compiler flag the driver refuses: the file cannot be parsed at all.
      {{"-json_path=" + tree / "o.json", file, "--", "-x", "no-such-language"},
       1,
       "analyze_tool: parse " + file + ": invalid arguments\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.err);
    const Outcome run = RunWith(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  const Outcome help = RunWith({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: analyze_tool"), std::string::npos);
  EXPECT_EQ(help.err, "");
}

// What is not a regular file, or is larger than any source, is never opened blocking nor read
// whole: an #include of it is an include that fails, and the rest of the file is parsed; a
// sibling of a source that includes nothing is passed over in the search for its includer.
TEST(RunTest, FilesThatAreNotSourcesNeitherHoldNorFloodARun) {
  struct Plant {
    const char* what;
    std::function<void(const std::string& path)> make;
  };
  const Plant kPlants[] = {
      {"a named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a link to /dev/zero",
       [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }},
      {"a sparse file larger than any source",
       [](const std::string& path) {
         const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, off_t{1} << 34), 0);
         ::close(fd);
       }},
  };
  // Where the odd file lies: each source is parsed whole, its function found.
  struct Place {
    const char* what;
    const char* source;
    const char* text;
    const char* odd;
    const char* filter;
    const char* signature;
  };
  const Place kPlaces[] = {
      {"an #include of it", "drivers/a.c",
       "#include \"odd.h\"\nint after_fn(int x) { return x; }\n", "drivers/odd.h", "after_fn,",
       "int after_fn(int x)"},
      {"a sibling of a source that includes nothing", "kernel/sched/wait_bit.c",
       "unsigned bit_fn(void) { return 0; }\n", "kernel/sched/b.c", "bit_fn,",
       "unsigned int bit_fn(void)"},
  };
  for (const Plant& plant : kPlants) {
    for (const Place& place : kPlaces) {
      SCOPED_TRACE(std::string(plant.what) + ", " + place.what);
      TempDir tree;
      TempDir out;
      const std::string file = tree.Write(place.source, place.text);
      plant.make(tree / place.odd);
      const Outcome run =
          RunWith({"-json_path=" + out / "o.json", std::string("-filter_funs=") + place.filter,
                   "-source_dir=" + tree.path(), file, "--"});
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(Signatures(ReadFile(out / "o.json")), std::vector<std::string>{place.signature});
    }
  }
}

TEST(RunTest, AnEntryTheDriverRefusesFallsBackToTheAnalyzersOwnFlags) {
  TempDir tree;
  TempDir out;
  const std::string file = tree.Write("lib/a.c", "int twice(int a) { return 2 * a; }\n");
  // Another architecture's CPU: clang's driver for this one refuses the whole command line.
  tree.Write("compile_commands.json",
             R"j([{"directory":")j" + tree.path() +
                 R"j(","file":"lib/a.c","arguments":["cc","-march=armv8-a","-c","lib/a.c"]}])j");
  const Outcome run = RunWith({"-json_path=" + out / "o.json", "-filter_funs=twice,",
                               "-source_dir=" + tree.path(), file, "--"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Signatures(ReadFile(out / "o.json")), std::vector<std::string>{"int twice(int a)"});
}

TEST(RunTest, SuccessiveRunsAppendToOneFile) {
  TempDir tree;
  const std::string a = tree.Write("a.c", "int a;\n");
  const std::string b = tree.Write("b.c", "int b;\n");
  for (const std::string& file : {a, b}) {
    ASSERT_EQ(RunWith({"-json_path=" + tree / "o.json", "-source_dir=" + tree.path(), file}).status,
              0);
  }
  EXPECT_EQ(Signatures(ReadFile(tree / "o.json")), (std::vector<std::string>{"int a", "int b"}));
}

// Each test runs in a scratch directory of its own as the current directory, and goes back
// afterwards.
class RelativeToSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    back_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(back_, 0);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    // The system's name for it, which differs from dir_.path() if a link leads there.
    char buffer[PATH_MAX];
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    cwd_ = buffer;
  }
  void TearDown() override {
    EXPECT_EQ(::fchdir(back_), 0);
    ::close(back_);
  }

  TempDir dir_;
  std::string cwd_;
  int back_ = -1;
};

TEST_F(RelativeToSourceTest, StripsTheSourceDirectoryLexically) {
  struct Case {
    const char* file;
    const char* dir;
    const char* relative;
  };
  const Case kCases[] = {
      {"/src/linux/lib/string.c", "/src/linux", "lib/string.c"},
      {"/src/linux/lib/string.c", "/src/linux/", "lib/string.c"},
      {"/src/linux//lib/./string.c", "/src/linux", "lib/string.c"},
      {"/other/lib/string.c", "/src/linux", "/other/lib/string.c"},
      {"/src/linux2/a.c", "/src/linux", "/src/linux2/a.c"},
      {"/src/linux/../linux/a.c", "/src/linux", "a.c"},
      {"/src/linux/../a.c", "/src/linux", "/src/linux/../a.c"},
      {"/src/linux/a.c", "/src/linux/..", "linux/a.c"},
      {"/src/linux", "/src/linux", "."},
      {"/a.c", "/", "a.c"},
      {"/a.c", "//", "a.c"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + " in " + c.dir);
    EXPECT_EQ(RelativeToSource(c.file, c.dir), c.relative);
  }
}

TEST_F(RelativeToSourceTest, RelativePathsAreTakenFromTheCurrentDirectory) {
  const std::string& cwd = cwd_;
  struct Case {
    std::string file;
    std::string dir;
    std::string relative;
  };
  const Case kCases[] = {
      {"lib/a.c", "", "lib/a.c"},
      {"lib/a.c", ".", "lib/a.c"},
      {"./lib//a.c", "./", "lib/a.c"},
      {"linux/lib/a.c", "linux", "lib/a.c"},
      {cwd + "/linux/lib/a.c", "linux", "lib/a.c"},
      {"linux/lib/a.c", cwd + "/linux", "lib/a.c"},
      {"linux", "linux", "."},
      {"../a.c", "", "../a.c"},
      {"linux/../a.c", "linux", "linux/../a.c"},
      {"a.c", "..", cwd.substr(cwd.rfind('/') + 1) + "/a.c"},
      {"", "linux", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file + " in " + c.dir);
    EXPECT_EQ(RelativeToSource(c.file, c.dir), c.relative);
  }
}

TEST_F(RelativeToSourceTest, WithoutACurrentDirectoryOnlyAbsolutePathsAreCompared) {
  const std::string gone = dir_ / "gone";
  ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  EXPECT_EQ(RelativeToSource("lib/a.c", ""), "lib/a.c");
  EXPECT_EQ(RelativeToSource("linux/lib/a.c", "linux"), "linux/lib/a.c");
  EXPECT_EQ(RelativeToSource("/src/linux/lib/a.c", "linux"), "/src/linux/lib/a.c");
  EXPECT_EQ(RelativeToSource("/src/linux/lib/a.c", "/src/linux"), "lib/a.c");
}

}  // namespace
}  // namespace analyzer
