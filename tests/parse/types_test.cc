// Type records: the definitions the records reach, their ids and each record's "abi", over small
// kernel-like trees; the one output that several runs append to.

#include "parse/types.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cache/append.h"
#include "parse/run.h"
#include "test_util.h"

namespace analyzer {
namespace {

using quorlin::testing::Lines;
using quorlin::testing::ReadFile;
using quorlin::testing::ScopedEnv;
using quorlin::testing::TempDir;

// Every case a kind of member: a struct reached through a pointer, bitfields, an anonymous
// union member, a member of an anonymous struct type, an enum with negative values, a typedef
// chain, a list of itself, an incomplete struct, a flexible array, a function pointer.
constexpr char kThingHeader[] =
    "typedef unsigned int __u32;\n"
    "typedef __u32 u32;\n"
    "struct opaque;\n"
    "enum state { STATE_ERR = -2, STATE_IDLE = 0, STATE_BUSY = 3 };\n"
    "struct node {\n"
    "\tstruct node *next;\n"
    "\tu32 flags : 3;\n"
    "\tu32 mode : 5;\n"
    "\tunion {\n"
    "\t\tlong value;\n"
    "\t\tvoid *ptr;\n"
    "\t};\n"
    "\tstruct {\n"
    "\t\tint a;\n"
    "\t} inner;\n"
    "\tenum state state;\n"
    "\tstruct opaque *priv;\n"
    "\tchar tail[];\n"
    "};\n"
    "struct thing {\n"
    "\tstruct node head;\n"
    "\tint (*fn)(struct thing *, enum state);\n"
    "};\n";

constexpr char kThingSource[] =
    "#include <linux/thing.h>\n"
    "int thing_use(struct thing *t, u32 n) { return 0; }\n"
    "enum { MODE_A = -1, MODE_B } thing_mode;\n"
    "EXPORT_SYMBOL(thing_use);\n"
    "EXPORT_SYMBOL(thing_mode);\n";

// A tree that the analyzer takes for an unconfigured kernel tree, with `header` as
// include/linux/thing.h and `source` as lib/thing.c.
void WriteTree(const TempDir& tree, const std::string& header, const std::string& source) {
  tree.Write("Makefile", "");
  tree.Write("include/linux/kconfig.h",
             "#include <generated/autoconf.h>\n"
             "#define EXPORT_SYMBOL(sym) extern int __export_##sym\n");
  tree.Write("include/linux/thing.h", header);
  tree.Write("lib/thing.c", source);
}

// Runs the analyzer in process, with ANALYZE_TOOL_TYPES set to `types` (unset: type records
// on), and returns its exit status.
int Analyze(const std::vector<std::string>& args, std::string* err = nullptr,
            const char* types = nullptr) {
  ScopedEnv env;
  env.Set("ANALYZE_TOOL_TYPES", types);
  std::vector<const char*> argv = {"/usr/bin/analyze_tool"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::string out;
  std::string error;
  const int status = Run(static_cast<int>(argv.size()), argv.data(), out, error);
  if (err != nullptr) *err = error;
  return status;
}

// A kernel-mode run of `source` (relative to `tree`) for `filter`, appended to `json`.
void RunKernel(const TempDir& tree, const std::string& source, const std::string& filter,
               const std::string& json) {
  std::string err;
  ASSERT_EQ(Analyze({"-json_path=" + json, "-filter_funs=" + filter, "-source_dir=" + tree.path(),
                     tree / source, "--"},
                    &err),
            0)
      << err;
}

std::string KernelRecords(const TempDir& tree, const std::string& filter) {
  TempDir out;
  RunKernel(tree, "lib/thing.c", filter, out / "o.json");
  return ReadFile(out / "o.json");
}

// The lines of `json` with every id written as what it is the id of ("<struct node>"), and
// every "abi" as "*": what the records say, and that each id is of the type it should be.
std::vector<std::string> Named(const std::string& json) {
  std::map<std::string, std::string> names;
  for (const std::string& line : Lines(json)) {
    const std::string_view id = TypeRecordId(line);
    if (id.empty()) continue;
    const size_t kind = line.find("\"kind\":\"") + 8;
    const size_t name = line.find("\"name\":\"") + 8;
    std::string text = "<";
    text.append(line, kind, line.find('"', kind) - kind);
    text += ' ';
    text.append(line, name, line.find('"', name) - name);
    text += '>';
    names[std::string(id)] = text;
  }
  const std::regex id("\"([0-9a-f]{16})\"");
  const std::regex abi("\"abi\":\"[0-9a-f]{16}\"");
  std::vector<std::string> named;
  for (const std::string& line : Lines(json)) {
    std::string text = std::regex_replace(line, abi, "\"abi\":\"*\"");
    std::string result;
    auto begin = std::sregex_iterator(text.begin(), text.end(), id);
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
      const auto found = names.find((*it)[1].str());
      result += text.substr(last, static_cast<size_t>(it->position()) - last);
      result +=
          found == names.end() ? "\"unknown " + (*it)[1].str() + "\"" : "\"" + found->second + "\"";
      last = static_cast<size_t>(it->position() + it->length());
    }
    named.push_back(result + text.substr(last));
  }
  return named;
}

// The value of `field` ("abi", "id") in the line of `json` that holds `marker`.
std::string FieldOf(const std::string& json, const std::string& marker, const std::string& field) {
  for (const std::string& line : Lines(json)) {
    if (line.find(marker) == std::string::npos) continue;
    const std::string key = "\"" + field + "\":\"";
    const size_t at = line.find(key);
    if (at == std::string::npos) return {};
    return line.substr(at + key.size(), 16);
  }
  return {};
}

TEST(TypeRecordsTest, AreWrittenBeforeTheRecordsThatReachThem) {
  TempDir tree;
  WriteTree(tree, kThingHeader, kThingSource);
  const std::vector<std::string> expected = {
      R"j({"kind":"typedef","name":"__u32","id":"<typedef __u32>","file":"include/linux/thing.h","line":1,"config":[],"type":"unsigned int"})j",
      R"j({"kind":"typedef","name":"u32","id":"<typedef u32>","file":"include/linux/thing.h","line":2,"config":[],"type":"__u32","type_id":"<typedef __u32>"})j",
      R"j({"kind":"union","name":"node::(anonymous 1)","id":"<union node::(anonymous 1)>","file":"include/linux/thing.h","line":9,"config":[],"layout":"stand-in","size":64,"align":64,"members":[{"name":"value","type":"long","offset":0,"bits":64},{"name":"ptr","type":"void *","offset":0,"bits":64}]})j",
      R"j({"kind":"struct","name":"node::inner","id":"<struct node::inner>","file":"include/linux/thing.h","line":13,"config":[],"layout":"stand-in","size":32,"align":32,"members":[{"name":"a","type":"int","offset":0,"bits":32}]})j",
      R"j({"kind":"enum","name":"state","id":"<enum state>","file":"include/linux/thing.h","line":4,"config":[],"underlying":"int","size":32,"align":32,"enumerators":[{"name":"STATE_ERR","value":-2},{"name":"STATE_IDLE","value":0},{"name":"STATE_BUSY","value":3}]})j",
      R"j({"kind":"struct","name":"opaque","id":"<struct opaque>","file":"include/linux/thing.h","line":3,"config":[],"layout":"stand-in","size":null,"align":null,"members":null})j",
      R"j({"kind":"struct","name":"node","id":"<struct node>","file":"include/linux/thing.h","line":5,"config":[],"layout":"stand-in","size":320,"align":64,"members":[)j"
      R"j({"name":"next","type":"struct node *","refs":["struct node"],"offset":0,"bits":64},)j"
      R"j({"name":"flags","type":"u32","type_id":"<typedef u32>","offset":64,"bits":3,"bitfield":true},)j"
      R"j({"name":"mode","type":"u32","type_id":"<typedef u32>","offset":67,"bits":5,"bitfield":true},)j"
      R"j({"name":"","type":"union node::(anonymous 1)","type_id":"<union node::(anonymous 1)>","offset":128,"bits":64},)j"
      R"j({"name":"inner","type":"struct node::inner","type_id":"<struct node::inner>","offset":192,"bits":32},)j"
      R"j({"name":"state","type":"enum state","type_id":"<enum state>","offset":224,"bits":32},)j"
      R"j({"name":"priv","type":"struct opaque *","refs":["struct opaque"],"offset":256,"bits":64},)j"
      R"j({"name":"tail","type":"char[]","offset":320,"bits":0}]})j",
      R"j({"kind":"struct","name":"thing","id":"<struct thing>","file":"include/linux/thing.h","line":20,"config":[],"layout":"stand-in","size":384,"align":64,"members":[)j"
      R"j({"name":"head","type":"struct node","type_id":"<struct node>","offset":0,"bits":320},)j"
      R"j({"name":"fn","type":"int (*)(struct thing *, enum state)","refs":["struct thing","enum state"],"offset":320,"bits":64}]})j",
      R"j({"kind":"function","name":"thing_use","found":true,"file":"lib/thing.c","line":2,"return_type":"int","params":[{"name":"t","type":"struct thing *"},{"name":"n","type":"u32"}],"variadic":false,"static":false,"inline":false,"signature":"int thing_use(struct thing *t, u32 n)","definition":true,"config":[],"type_ids":["<struct thing>","<typedef u32>"],"abi":"*"})j",
      R"j({"kind":"enum","name":"(anonymous enum of thing_mode)","id":"<enum (anonymous enum of thing_mode)>","file":"lib/thing.c","line":3,"config":[],"underlying":"int","size":32,"align":32,"enumerators":[{"name":"MODE_A","value":-1},{"name":"MODE_B","value":0}]})j",
  };
  const std::vector<std::string> named = Named(KernelRecords(tree, "thing_use,thing_mode,"));
  ASSERT_EQ(named.size(), expected.size() + 1) << ::testing::PrintToString(named);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(named[i], expected[i]);
  EXPECT_NE(
      named.back().find(R"j("type_ids":["<enum (anonymous enum of thing_mode)>"],"abi":"*"})j"),
      std::string::npos)
      << named.back();
}

// A struct, union or enum that the exporting source defines itself is private to it: a module
// sees its name only, so the record its users' ids cover is that of a type only declared, and a
// change of its members changes no export's abi. Its definition is written beside, as private,
// for a reader to tell what changed in the source; no id covers it. A header's definition, and
// an anonymous type of the source written where an export uses it, are whole (header mode:
// AHeadersOwnTypesAreNamedByItsPlace).
TEST(TypeRecordsTest, ATypeTheSourceDefinesIsOnlyDeclaredToModules) {
  const auto records = [](const std::string& members) {
    TempDir tree;
    WriteTree(tree, "struct shown { int a; };\n",
              "#include <linux/thing.h>\nstruct hidden {" + members +
                  "};\nint use(struct hidden *h, struct shown *s) { return 0; }\n"
                  "EXPORT_SYMBOL(use);\n");
    return Lines(KernelRecords(tree, "use,"));
  };
  const std::vector<std::string> before = records(" int a; ");
  const std::vector<std::string> after = records(" long a; struct shown b; ");
  ASSERT_EQ(before.size(), 4u) << ::testing::PrintToString(before);
  const std::string declared = std::string(TypeRecordId(before[0]));
  const std::string defined = std::string(TypeRecordId(before[1]));
  const std::string shown = std::string(TypeRecordId(before[2]));
  EXPECT_EQ(
      before[0],
      R"j({"kind":"struct","name":"hidden","id":")j" + declared +
          R"j(","file":"lib/thing.c","line":2,"config":[],"layout":"stand-in","size":null,"align":null,"members":null})j");
  EXPECT_EQ(
      before[1],
      R"j({"kind":"struct","name":"hidden","id":")j" + defined +
          R"j(","file":"lib/thing.c","line":2,"config":[],"private":true,"layout":"stand-in","size":32,"align":32,"members":[{"name":"a","type":"int","offset":0,"bits":32}]})j");
  EXPECT_EQ(
      before[2],
      R"j({"kind":"struct","name":"shown","id":")j" + shown +
          R"j(","file":"include/linux/thing.h","line":1,"config":[],"layout":"stand-in","size":32,"align":32,"members":[{"name":"a","type":"int","offset":0,"bits":32}]})j");
  EXPECT_NE(before[3].find(R"j("type_ids":[")j" + declared + "\",\"" + shown + "\"]"),
            std::string::npos)
      << before[3];
  EXPECT_NE(declared, defined);

  // The members changed, one of them a header's type held by value: only the private
  // definition differs, its member's type_id that of the header's record.
  auto split = [](std::vector<std::string> lines) {
    const auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find(R"("private":true)") != std::string::npos;
    });
    std::string definition = at == lines.end() ? std::string() : *at;
    if (at != lines.end()) lines.erase(at);
    std::sort(lines.begin(), lines.end());
    return std::pair(definition, lines);
  };
  const auto [old_definition, old_rest] = split(before);
  const auto [new_definition, new_rest] = split(after);
  EXPECT_EQ(new_rest, old_rest);
  EXPECT_NE(TypeRecordId(new_definition), defined);
  EXPECT_NE(
      new_definition.find(R"j({"name":"b","type":"struct shown","type_id":")j" + shown + "\""),
      std::string::npos)
      << new_definition;
}

// The id is the definition's: the same in every run and every tree where the definition is the
// same, wherever it stands; another for another definition, and for every type holding that one
// by value. A type reached through a pointer is named only: its change is in the abi of the
// records that reach it, not in the id of the types that point to it.
TEST(TypeRecordsTest, IdsAreThoseOfTheDefinitions) {
  TempDir base_tree;
  WriteTree(base_tree, kThingHeader, kThingSource);
  const std::string base = KernelRecords(base_tree, "thing_use,");
  EXPECT_EQ(KernelRecords(base_tree, "thing_use,"), base);

  const std::string header = kThingHeader;
  struct Case {
    const char* what;
    std::string header;
    std::set<std::string> changed;  // the markers of the type records whose id changes
    bool abi_changes;
  };
  const std::string moved = "/* moved */\n\n\n" + header;
  std::string member = header;
  member.replace(member.find("\t\tint a;"), 8, "\t\tlong a;");
  std::string pointed = header;
  pointed.replace(pointed.find("struct opaque;"), 14, "struct opaque { int x; };");
  std::string enumerator = header;
  enumerator.replace(enumerator.find("STATE_BUSY = 3"), 14, "STATE_BUSY = 4");
  const Case kCases[] = {
      {"moved lines", moved, {}, false},
      {"a member of an anonymous struct",
       member,
       {"\"name\":\"node::inner\"", "\"name\":\"node\"", "\"name\":\"thing\""},
       true},
      {"a type reached through a pointer only", pointed, {"\"name\":\"opaque\""}, true},
      {"an enumerator's value",
       enumerator,
       {"\"name\":\"state\"", "\"name\":\"node\"", "\"name\":\"thing\""},
       true},
  };
  const std::vector<std::string> markers = {
      "\"name\":\"__u32\"",       "\"name\":\"u32\"",   "\"name\":\"node::(anonymous 1)\"",
      "\"name\":\"node::inner\"", "\"name\":\"state\"", "\"name\":\"opaque\"",
      "\"name\":\"node\"",        "\"name\":\"thing\""};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir tree;
    WriteTree(tree, c.header, kThingSource);
    const std::string json = KernelRecords(tree, "thing_use,");
    for (const std::string& marker : markers) {
      const auto id_of = [&](const std::string& text) {
        for (const std::string& line : Lines(text)) {
          if (line.find(marker + ",\"id\"") != std::string::npos) return FieldOf(line, "", "id");
        }
        return std::string();
      };
      ASSERT_NE(id_of(base), "") << marker;
      ASSERT_NE(id_of(json), "") << marker;
      EXPECT_EQ(id_of(json) != id_of(base), c.changed.contains(marker)) << marker;
    }
    const std::string abi = FieldOf(json, "\"name\":\"thing_use\"", "abi");
    EXPECT_EQ(abi != FieldOf(base, "\"name\":\"thing_use\"", "abi"), c.abi_changes) << abi;
  }
}

// A record of a second parse, with the settings that reach it, and the types it reaches as that
// parse has them, with the same config.
TEST(TypeRecordsTest, ASecondParsesTypesCarryItsConfig) {
  TempDir tree;
  WriteTree(tree,
            "#ifdef CONFIG_OPT\n"
            "struct opt { int a; long b; };\n"
            "#else\n"
            "struct opt { int a; };\n"
            "#endif\n",
            "#include <linux/thing.h>\n"
            "#ifdef CONFIG_OPT\n"
            "int opt_get(struct opt *o) { return 0; }\n"
            "#endif\n"
            "EXPORT_SYMBOL(opt_get);\n");
  const std::vector<std::string> named = Named(KernelRecords(tree, "opt_get,"));
  ASSERT_EQ(named.size(), 2u) << ::testing::PrintToString(named);
  EXPECT_EQ(named[0],
            R"j({"kind":"struct","name":"opt","id":"<struct opt>","file":"include/linux/thing.h",)j"
            R"j("line":2,"config":["CONFIG_OPT"],"layout":"stand-in","size":128,"align":64,)j"
            R"j("members":[{"name":"a","type":"int","offset":0,"bits":32},)j"
            R"j({"name":"b","type":"long","offset":64,"bits":64}]})j");
  EXPECT_NE(named[1].find(R"j("config":["CONFIG_OPT"],"type_ids":["<struct opt>"],"abi":"*"})j"),
            std::string::npos)
      << named[1];
}

// Header mode: the header's records' types; those the header defines itself are named by its
// place in the tree, never by the staging copy that was parsed.
TEST(TypeRecordsTest, AHeadersOwnTypesAreNamedByItsPlace) {
  TempDir tree;
  TempDir out;
  WriteTree(tree, kThingHeader, kThingSource);
  const std::string header =
      "#include <linux/thing.h>\nstruct pair { u32 a, b; };\n"
      "int pair_add(struct pair *p);\n"
      "enum later;\n"
      "void pair_when(enum later *when);\n";
  tree.Write("include/linux/pair.h", header);
  const std::string staged = out.Write("staged.cpp", header);
  std::string err;
  ASSERT_EQ(Analyze({"-json_path=" + out / "o.json", "-source_dir=" + tree.path(),
                     "-rel_path=include/linux/pair.h", staged, "--"},
                    &err),
            0)
      << err;
  const std::vector<std::string> named = Named(ReadFile(out / "o.json"));
  ASSERT_EQ(named.size(), 6u) << ::testing::PrintToString(named);
  EXPECT_TRUE(named[0].starts_with(R"j({"kind":"typedef","name":"__u32",)j")) << named[0];
  EXPECT_TRUE(named[1].starts_with(R"j({"kind":"typedef","name":"u32",)j")) << named[1];
  EXPECT_EQ(
      named[2],
      R"j({"kind":"struct","name":"pair","id":"<struct pair>","file":"include/linux/pair.h",)j"
      R"j("line":2,"config":[],"layout":"stand-in","size":64,"align":32,"members":[)j"
      R"j({"name":"a","type":"u32","type_id":"<typedef u32>","offset":0,"bits":32},)j"
      R"j({"name":"b","type":"u32","type_id":"<typedef u32>","offset":32,"bits":32}]})j");
  EXPECT_NE(named[3].find(R"j("type_ids":["<struct pair>"],"abi":"*"})j"), std::string::npos)
      << named[3];
  // An enum declared and never defined: nothing known of it but its name.
  EXPECT_EQ(named[4],
            R"j({"kind":"enum","name":"later","id":"<enum later>","file":"include/linux/pair.h",)j"
            R"j("line":4,"config":[],"underlying":"","size":null,"align":null,"enumerators":[]})j");
  EXPECT_NE(named[5].find(R"j("type_ids":["<enum later>"],"abi":"*"})j"), std::string::npos)
      << named[5];
}

// With ANALYZE_TOOL_TYPES off the records are those of a run with type records, without them
// and without "type_ids" and "abi": the analyzer's output as it was before type records.
TEST(TypeRecordsTest, OffLeavesTheRecordsAsTheyWereWithoutThem) {
  TempDir tree;
  WriteTree(tree, kThingHeader, kThingSource);
  const std::string on = KernelRecords(tree, "thing_use,thing_mode,missing,");
  std::string without;
  const std::regex fields(",\"type_ids\":\\[[^\\]]*\\],\"abi\":\"[0-9a-f]{16}\"");
  for (const std::string& line : Lines(on)) {
    if (!TypeRecordId(line).empty()) continue;
    without += std::regex_replace(line, fields, "") + "\n";
  }
  for (const char* off : {"off", "No", "FALSE", "0"}) {
    SCOPED_TRACE(off);
    TempDir out;
    const std::string json = out / "o.json";
    std::string err;
    ASSERT_EQ(Analyze({"-json_path=" + json, "-filter_funs=thing_use,thing_mode,missing,",
                       "-source_dir=" + tree.path(), tree / "lib/thing.c", "--"},
                      &err, off),
              0)
        << err;
    const std::string records = ReadFile(json);
    EXPECT_EQ(records, without);
    EXPECT_EQ(records.find("\"abi\""), std::string::npos);
  }
}

// The ids of the type records of `json`, each as often as it is written.
std::multiset<std::string> TypeIds(const std::string& json) {
  std::multiset<std::string> ids;
  for (const std::string& line : Lines(json)) {
    const std::string_view id = TypeRecordId(line);
    if (!id.empty()) ids.emplace(id);
  }
  return ids;
}

// Every id a record or a type names is among the type records of `json`.
void ExpectResolved(const std::string& json) {
  const std::multiset<std::string> ids = TypeIds(json);
  const std::regex named("\"(type_id|type_ids)\":(\\[[^\\]]*\\]|\"[0-9a-f]{16}\")");
  const std::regex id("[0-9a-f]{16}");
  for (const std::string& line : Lines(json)) {
    for (auto it = std::sregex_iterator(line.begin(), line.end(), named);
         it != std::sregex_iterator(); ++it) {
      const std::string value = (*it)[2].str();
      for (auto one = std::sregex_iterator(value.begin(), value.end(), id);
           one != std::sregex_iterator(); ++one) {
        EXPECT_TRUE(ids.contains(one->str())) << one->str() << " of " << line;
      }
    }
  }
}

// Runs that append to one output write each type once: the first that reaches it. An output
// cut short or replaced between runs lacks what it held: the next run writes those again.
TEST(TypeRecordsTest, EachTypeOnceInAnOutputThatStillHoldsIt) {
  TempDir tree;
  WriteTree(tree, kThingHeader, kThingSource);
  tree.Write("lib/other.c",
             "#include <linux/thing.h>\n"
             "void thing_drop(struct thing *t, enum state s) { }\n"
             "EXPORT_SYMBOL(thing_drop);\n");
  TempDir out;
  const std::string json = out / "o.json";
  RunKernel(tree, "lib/thing.c", "thing_use,", json);
  const std::multiset<std::string> first = TypeIds(ReadFile(json));
  ASSERT_FALSE(first.empty());
  RunKernel(tree, "lib/other.c", "thing_drop,", json);
  RunKernel(tree, "lib/thing.c", "thing_use,", json);
  const std::string all = ReadFile(json);
  const std::multiset<std::string> ids = TypeIds(all);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << all;
  EXPECT_EQ(ids, first) << "thing_drop reaches no type thing_use does not";
  EXPECT_EQ(Lines(all).size(), ids.size() + 3);
  ExpectResolved(all);

  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case kCases[] = {
      {"cut short", [&] { ASSERT_EQ(::truncate(json.c_str(), 0), 0); }},
      {"cut within its type records",
       [&] { ASSERT_EQ(::truncate(json.c_str(), static_cast<off_t>(all.find('\n') + 1)), 0); }},
      {"replaced", [&] {
         const std::string other = out.Write("other.json", "{\"kind\":\"unknown\"}\n");
         ASSERT_EQ(::rename(other.c_str(), json.c_str()), 0);
       }}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    c.change();
    RunKernel(tree, "lib/other.c", "thing_drop,", json);
    const std::string after = ReadFile(json);
    const std::multiset<std::string> again = TypeIds(after);
    EXPECT_EQ(std::set<std::string>(again.begin(), again.end()).size(), again.size()) << after;
    ExpectResolved(after);
  }
}

}  // namespace
}  // namespace analyzer
