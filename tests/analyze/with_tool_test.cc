// The tool and this analyzer together: quorlin-generate-with-analyzer (the tool built with this
// build's analyze_tool and a staging file in the build tree) run over examples/kernel-mini.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cache/append.h"
#include "test_util.h"

namespace analyzer {
namespace {

using quorlin::testing::Lines;
using quorlin::testing::NumberAfter;
using quorlin::testing::Outcome;
using quorlin::testing::ReadFile;
using quorlin::testing::TempDir;

// Runs `args` with standard output and error in files of `dir`.
Outcome Exec(const std::vector<std::string>& args, const TempDir& dir) {
  return quorlin::testing::RunProgram(args, dir.path());
}

// Returns "file: signature" for every record, or "file: name (missing)"; type records are none.
std::vector<std::string> Summary(const std::string& json) {
  const auto field = [](const std::string& line, const std::string& key) {
    const std::string marker = "\"" + key + "\":\"";
    const size_t at = line.find(marker);
    if (at == std::string::npos) return std::string();
    const size_t start = at + marker.size();
    return line.substr(start, line.find('"', start) - start);
  };
  std::vector<std::string> summary;
  for (const std::string& line : Lines(json)) {
    EXPECT_TRUE(line.starts_with("{\"kind\":") && line.ends_with("}")) << line;
    if (!TypeRecordId(line).empty()) continue;
    if (line.find("\"found\":false") != std::string::npos) {
      summary.push_back(field(line, "file") + ": " + field(line, "name") + " (missing)");
    } else {
      summary.push_back(field(line, "file") + ": " + field(line, "signature"));
    }
  }
  return summary;
}

const std::vector<std::string> kWidgetHeader = {
    "u64 widget_seqnum",
    "int widget_add(struct widget *w, struct widget *parent, const char *fmt, ...)",
    "int widget_register(struct widget *w)",
    "struct widget *widget_find(const char *name, gfp_t flags)",
    "void widget_set_notify(struct widget *w, void (*notify)(struct widget *, int))",
    "long widget_ioctl(struct widget *w, struct widget_request *req)",
    "int widget_rename(struct widget *new, const char *class)",
    "int widget_vprintf(struct widget *w, const char *fmt, va_list args)",
    "widget_slot_t widget_slot(const struct widget *w, unsigned int index)",
    "static inline const char *widget_name(const struct widget *w)",
};

TEST(ToolWithAnalyzerTest, HeaderModeRecordsEveryHeaderOfTheTree) {
  TempDir out;
  const std::string json = out / "headers.json";
  const Outcome run = Exec({TOOL_WITH_ANALYZER, "-d", ANALYZER_EXAMPLE_TREE, "-o", json}, out);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("-rel_path=include/linux/widget.h\n"), std::string::npos) << run.out;

  std::vector<std::string> widget;
  std::vector<std::string> compat;
  for (const std::string& record : Summary(ReadFile(json))) {
    // The quilt backup under .pc/ holds widget_add_old(); dot-directories are never walked.
    EXPECT_EQ(record.find(".pc/"), std::string::npos) << record;
    EXPECT_EQ(record.find("widget_add_old"), std::string::npos) << record;
    if (record.starts_with("include/linux/widget.h: ")) widget.push_back(record.substr(24));
    if (record.starts_with("include/linux/widget_compat.h: ")) compat.push_back(record.substr(31));
  }
  // Each type shows which include path was searched: u64 and gfp_t come from include/,
  // widget_request from include/uapi via <uapi/...>, widget_slot_t from arch/<arch>/include,
  // and widget_register parses at all only with compiler_types.h forced in.
  EXPECT_EQ(widget, kWidgetHeader);
  // A symbolic link to a header is a header of the tree under its own name: the tool copies
  // what it points to.
  EXPECT_EQ(compat, kWidgetHeader);
}

TEST(ToolWithAnalyzerTest, KernelModeRecordsTheExportsOfEverySource) {
  TempDir out;
  const std::string json = out / "exports.json";
  const Outcome run =
      Exec({TOOL_WITH_ANALYZER, "-k", "-d", ANALYZER_EXAMPLE_TREE, "-o", json}, out);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  std::vector<std::string> records = Summary(ReadFile(json));
  // Files are visited in the tool's order; within a file the filter's order holds.
  std::sort(records.begin(), records.end(), [](const std::string& a, const std::string& b) {
    return a.substr(0, a.find(':')) < b.substr(0, b.find(':'));
  });
  const std::vector<std::string> expected = {
      "drivers/gadget/gadget.c: int gadget_probe(int id, unsigned int flags)",
      // Compiled out by its option, found with the option set.
      "drivers/gadget/gadget.c: int gadget_legacy_probe(int id)",
      "drivers/gadget/gadget.c: const char *const gadget_names[2]",
      "drivers/gadget/gadget_ops.cc: int gadget_swap(int &a, int &b)",
      "lib/widget.c: u64 widget_seqnum",
      "lib/widget.c: int widget_add(struct widget *w, struct widget *parent, const char *fmt, ...)",
      "lib/widget.c: int widget_register(struct widget *w)",
      "lib/widget.c: struct widget *widget_find(const char *name, gfp_t flags)",
      "lib/widget.c: void widget_set_notify(struct widget *w, void (*notify)(struct widget *, "
      "int))",
      "lib/widget.c: int widget_rename(struct widget *new, const char *class)",
  };
  EXPECT_EQ(records, expected);
}

TEST(ToolWithAnalyzerTest, ASecondRunOfBothModesIsAnsweredFromTheCache) {
  TempDir out;
  // This test's own cache, for the runs the tool starts.
  const char* saved = std::getenv("ANALYZE_TOOL_CACHE");
  const std::string saved_value = saved == nullptr ? "" : saved;
  ::setenv("ANALYZE_TOOL_CACHE", (out / "cache").c_str(), 1);
  for (const bool kernel : {false, true}) {
    SCOPED_TRACE(kernel ? "kernel mode" : "header mode");
    std::vector<std::string> outputs;
    for (const char* name : {"first.json", "second.json"}) {
      const std::string json = out / ((kernel ? "k-" : "h-") + std::string(name));
      std::vector<std::string> args = {TOOL_WITH_ANALYZER, "-d", ANALYZER_EXAMPLE_TREE, "-o", json};
      if (kernel) args.insert(args.begin() + 1, "-k");
      const Outcome run = Exec(args, out);
      ASSERT_EQ(run.status, 0) << run.err;
      outputs.push_back(ReadFile(json));
    }
    ASSERT_FALSE(outputs[0].empty());
    // The same bytes, each header through the one staging file as before.
    EXPECT_EQ(outputs[1], outputs[0]);
  }
  const Outcome stats = Exec({ANALYZE_TOOL_PROGRAM, "--cache-stats"}, out);
  if (saved == nullptr) {
    ::unsetenv("ANALYZE_TOOL_CACHE");
  } else {
    ::setenv("ANALYZE_TOOL_CACHE", saved_value.c_str(), 1);
  }
  // Every run of the second pass of each mode was a hit, every run of the first a miss.
  EXPECT_GT(NumberAfter(stats.out, "hits"), 0) << stats.out;
  EXPECT_EQ(NumberAfter(stats.out, "hits"), NumberAfter(stats.out, "misses")) << stats.out;
  EXPECT_EQ(NumberAfter(stats.out, "entries"), NumberAfter(stats.out, "misses")) << stats.out;
}

// A named pipe in the tree holds neither the tool nor any run it starts: not as a source the
// analyzer reads while it looks for the includer of a source that includes nothing, not as a
// header that another includes. The job ends, with the records of everything else.
TEST(ToolWithAnalyzerTest, ANamedPipeInTheTreeHoldsNoRun) {
  TempDir tree;
  TempDir out;
  tree.Write("lib/alone.c", "int alone_fn(int x) { return x; }\nEXPORT_SYMBOL(alone_fn);\n");
  tree.Write("lib/user.h", "#include \"pipe.h\"\nint user_fn(int x);\n");
  ASSERT_EQ(::mkfifo((tree / "lib/pipe.c").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((tree / "lib/pipe.h").c_str(), 0600), 0);
  struct Case {
    bool kernel;
    const char* record;
  };
  const Case kCases[] = {{true, "lib/alone.c: int alone_fn(int x)"},
                         {false, "lib/user.h: int user_fn(int x)"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.kernel ? "kernel mode" : "header mode");
    const std::string json = out / (c.kernel ? "k.json" : "h.json");
    std::vector<std::string> args = {TOOL_WITH_ANALYZER, "-d", tree.path(), "-o", json};
    if (c.kernel) args.insert(args.begin() + 1, "-k");
    const Outcome run = Exec(args, out);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> records = Summary(ReadFile(json));
    EXPECT_NE(std::find(records.begin(), records.end(), c.record), records.end()) << ReadFile(json);
  }
}

// clang's own headers come from the installation, whatever directory the analyzer runs in: a
// lib/clang/<version>/include there, where a driver named without a directory would look first,
// is nobody's.
TEST(AnalyzerTest, ReadsClangsOwnHeadersFromItsInstallationWhereverItRuns) {
  TempDir dir;
  const std::string header = "#include <stddef.h>\nsize_t sd_len(const char *s);\n";
  dir.Write("tree/sd.h", header);
  dir.Write("staged_tmp.cpp", header);
  const std::string version = std::filesystem::path(ANALYZER_CLANG_RESOURCE_DIR).filename();
  dir.Write("run/lib/clang/" + version + "/include/stddef.h",
            "typedef long decoy_size;\n#define size_t decoy_size\n");
  const std::vector<std::string> env = {"ANALYZE_TOOL_CACHE=off", "PATH=/usr/bin:/bin"};
  const std::string json = dir / "out.json";
  const Outcome run = quorlin::testing::RunProgram(
      {ANALYZE_TOOL_PROGRAM, "-json_path=" + json, "-source_dir=" + (dir / "tree"),
       "-rel_path=sd.h", dir / "staged_tmp.cpp", "--"},
      dir.path(), &env, dir / "run");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Summary(ReadFile(json)),
            std::vector<std::string>{"sd.h: size_t sd_len(const char *s)"});
}

}  // namespace
}  // namespace analyzer
