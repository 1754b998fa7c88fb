// The ABI oracle's scripts over tiny inputs. tools/abi-score.py: the real quorlin-diff for what
// it reports today (recall, false alarms, exports without a record and why), a scripted diff for
// the leaf types it will name, and the troubles that end it with status 2. tools/abi-exports.py:
// two small builds' Module.symvers and symtypes, and the table and leaf sets made of them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

using quorlin::testing::NumberAfter;
using quorlin::testing::Outcome;
using quorlin::testing::TempDir;

// One record of the analyzer's; `type` is the return type.
std::string Record(const std::string& name, const std::string& type, const std::string& param = "x",
                   const std::string& file = "lib/a.c") {
  const std::string signature = type + " " + name + "(int " + param + ")";
  return "{\"kind\":\"function\",\"name\":\"" + name + "\",\"found\":true,\"file\":\"" + file +
         "\",\"line\":1,\"return_type\":\"" + type + "\",\"params\":[{\"name\":\"" + param +
         "\",\"type\":\"int\"}],\"variadic\":false,\"static\":false,\"inline\":false,"
         "\"signature\":\"" +
         signature + "\",\"definition\":true,\"config\":[]}\n";
}

// A variable record of the analyzer's.
std::string Variable(const std::string& name, const std::string& type) {
  return "{\"kind\":\"variable\",\"name\":\"" + name +
         "\",\"found\":true,\"file\":\"lib/a.c\",\"line\":2,\"type\":\"" + type +
         "\",\"params\":[],\"variadic\":false,\"static\":false,\"inline\":false,"
         "\"signature\":\"" +
         type + " " + name + "\",\"definition\":true,\"config\":[]}\n";
}

// name, status, src_old, src_new, crc_changed, abidiff_changed, changed, cause, leaf sets.
const char kExports[] =
    "# name\tstatus\tsrc_old\tsrc_new\tcrc_changed\tabidiff_changed\tchanged\tcause\t"
    "symtypes_leafset\tabidiff_leafset\n"
    "own\tboth\tlib/a.c\tlib/a.c\t1\t0\t1\town declaration\t0\t0\n"
    "own_var\tboth\tlib/a.c\tlib/a.c\t1\t0\t1\town declaration\t0\t0\n"
    "through\tboth\tlib/a.c\tlib/a.c\t1\t1\t1\ttype named directly\t1\t2\n"
    "abi_only\tboth\tlib/a.c\tlib/a.c\t0\t1\t1\tabidiff only\t0\t2\n"
    "renamed\tboth\tlib/a.c\tlib/a.c\t0\t0\t0\t-\t0\t0\n"
    "same\tboth\tlib/a.c\tlib/a.c\t0\t0\t0\t-\t0\t0\n"
    "asm_copy\tboth\tarch/x86/lib/copy.S\tarch/x86/lib/copy.S\t0\t0\t0\t-\t0\t0\n"
    "__tracepoint_probe\tboth\tlib/trace.c\tlib/trace.c\t0\t0\t0\t-\t0\t0\n"
    "acpi_get\tboth\tlib/acpi.c\tlib/acpi.c\t0\t0\t0\t-\t0\t0\n"
    "per_cpu_count\tboth\tlib/acpi.c\tlib/acpi.c\t0\t0\t0\t-\t0\t0\n"
    "made_x\tboth\tlib/made.c\tlib/made.c\t0\t0\t0\t-\t0\t0\n"
    "in_body\tboth\tlib/made.c\tlib/made.c\t0\t0\t0\t-\t0\t0\n"
    "missed\tboth\tlib/a.c\tlib/a.c\t0\t0\t0\t-\t0\t0\n"
    "__SCT__tick\tboth\tlib/a.c\tlib/a.c\t0\t0\t0\t-\t0\t0\n"
    "included\tboth\tlib/made.c\tlib/made.c\t0\t0\t0\t-\t0\t0\n"
    "gone\tremoved\tlib/gone.S\t-\t0\t0\t0\t-\t0\t0\n"
    "fresh\tadded\t-\tlib/a.c\t0\t0\t0\t-\t0\t0\n";

const char kLeafsets[] =
    "# id\tleaf types (comma-separated; id 0 = none)\n"
    "0\t\n"
    "1\tstruct a\n"
    "2\tstruct a,struct b\n";

const char kLeafTypes[] =
    "# type\tsource\twhere (abidiff)\n"
    "struct a\tabidiff+symtypes\ta.h:1:1\n"
    "struct b\tabidiff\tb.h:1:1\n"
    "struct c\tsymtypes\t-\n"
    "t\tabidiff\tt.h:1:1\n";

const char kSources[] =
    "int own(int x) { return x; }\n"
    "EXPORT_SYMBOL(own);\n"
    "EXPORT_SYMBOL_GPL(missed);\n";

class AbiScoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("oracle/exports.tsv", kExports);
    dir_.Write("oracle/leafsets.tsv", kLeafsets);
    dir_.Write("oracle/leaf-types.tsv", kLeafTypes);
    dir_.Write("oracle/META", "old_version: 1.0 (a)\nnew_version: 1.1 (b)\n");
    // The old and the new record of `own` differ in type, as do those of the variable `own_var`
    // (a "change" of "type" that names no type), of `renamed` in a parameter's name;
    // `through` and `abi_only` changed only below their signatures; `fresh` is added. `same`
    // changed only in another source than the one the oracle's build compiled.
    dir_.Write("json/old.json", Record("own", "int") + Variable("own_var", "int") +
                                    Record("through", "int") + Record("abi_only", "int") +
                                    Record("renamed", "int", "a") + Record("same", "int") +
                                    Record("same", "int", "x", "arch/arm/same.c"));
    dir_.Write("json/new.json", Record("own", "long") + Variable("own_var", "long") +
                                    Record("through", "int") + Record("abi_only", "int") +
                                    Record("renamed", "int", "b") + Record("same", "int") +
                                    Record("same", "long", "x", "arch/arm/same.c") +
                                    Record("fresh", "int"));
    for (const char* tree : {"1.0", "1.1"}) {
      const std::string root = std::string(tree) + "/";
      dir_.Write(root + "lib/a.c", kSources);
      dir_.Write(root + "lib/made.h", "EXPORT_SYMBOL_GPL(included);\n");
      dir_.Write(root + "lib/trace.c", "EXPORT_TRACEPOINT_SYMBOL_GPL(probe);\n");
      dir_.Write(root + "lib/acpi.c",
                 "ACPI_EXPORT_SYMBOL(acpi_get)\nEXPORT_PER_CPU_SYMBOL(per_cpu_count);\n");
      dir_.Write(root + "lib/made.c",
                 "#include \"made.h\"\n#define MAKE(n) EXPORT_SYMBOL(n##_x)\nMAKE(made);\n"
                 "#define BODY \\\n  int in_body;\\\n  EXPORT_SYMBOL(in_body)\nBODY\n");
    }
  }

  Outcome Score(std::vector<std::string> args) {
    args.insert(args.begin(), {PYTHON3, ABI_SCORE, dir_ / "oracle", dir_ / "json/old.json",
                               dir_ / "json/new.json"});
    return quorlin::testing::RunProgram(args, dir_.path(), nullptr, dir_.path());
  }

  // A diff that writes `lines` whatever it is given, and says they differ.
  // A diff that prints `lines`; given `per_type`, it prints that unless --exports is among its
  // arguments.
  std::string ScriptedDiff(const std::string& lines, const std::string* per_type = nullptr) {
    dir_.Write("diff.out", lines);
    std::string body = "#!/bin/sh\n";
    if (per_type != nullptr) {
      dir_.Write("diff-types.out", *per_type);
      body += "case \" $* \" in *' --exports '*) ;; *) cat '" + (dir_ / "diff-types.out") +
              "'; exit 1 ;; esac\n";
    }
    const std::string script =
        dir_.Write("diff.sh", body + "cat '" + (dir_ / "diff.out") + "'\nexit 1\n");
    chmod(script.c_str(), 0755);
    return script;
  }

  TempDir dir_;
};

TEST_F(AbiScoreTest, TodaysDiffScoresRecallFalseAlarmsAndMissingRecords) {
  const Outcome outcome = Score({std::string("--diff=") + QUORLIN_DIFF});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::string& out = outcome.out;
  EXPECT_NE(out.find("oracle: 15 exports in both versions, 4 changed (3 by CRC, 2 by abidiff)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(NumberAfter(out, "quorlin-diff"), 3) << out;
  EXPECT_NE(out.find("recall: 2 of 4 (50.00 %)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  own declaration: 2 of 2\n  type named directly: 0 of 1\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("false alarms (changed by neither CRC nor abidiff): 1\n  renamed\n"),
            std::string::npos)
      << out;
  const std::string old_path = dir_ / "json/old.json";
  const std::string new_path = dir_ / "json/new.json";
  const std::string expected[] = {
      "no record in " + old_path + ": 10 of 16 exports\n",
      "  assembly source (.S): 2, e.g. asm_copy (arch/x86/lib/copy.S), gone (lib/gone.S)\n",
      "  tracepoint export macro: 1, e.g. __tracepoint_probe (lib/trace.c)\n",
      "  ACPI export macro: 1, e.g. acpi_get (lib/acpi.c)\n",
      "  export macro not read (EXPORT_PER_CPU_SYMBOL): 1, e.g. per_cpu_count (lib/acpi.c)\n",
      "  export made by a macro (name not written): 1, e.g. made_x (lib/made.c)\n",
      "  export inside a macro's body: 1, e.g. in_body (lib/made.c)\n",
      "  export macro read, no record: 1, e.g. missed (lib/a.c)\n",
      "  static call export macro: 1, e.g. __SCT__tick (lib/a.c)\n",
      "  export in a file the source includes: 1, e.g. included (lib/made.c)\n",
      "no record in " + new_path + ": 9 of 16 exports\n",
      "reported changed, not an export of both versions: 0\n",
      "exports reported with leaf types: 0, with one the oracle's leaf sets name: 0\n",
      "abidiff leaf types named: 0 of 3\n",
  };
  for (const std::string& line : expected) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
  }
}

TEST_F(AbiScoreTest, LeafTypesAreCheckedAgainstTheOraclesLeafSets) {
  struct Case {
    const char* name;
    std::string lines;
    std::vector<std::string> args;
    long reported, recall, with_leaves, agreeing, named;
    const char* per_type = nullptr;  // what the diff prints without --exports, if not `lines`
  };
  // A changed type's object names a type, not an export: `b` and `t` are no exports reported.
  const Case cases[] = {
      {"exports with their leaf types, and changed types",
       R"({"change":"abi","name":"through","types":["struct a"]})"
       "\n"
       R"({"change":"abi","name":"abi_only","types":["struct c"]})"
       "\n"
       R"({"change":"type","kind":"struct","name":"b","exports":2})"
       "\n"
       R"({"change":"type","kind":"typedef","name":"t","exports":1})"
       "\n",
       {},
       2,
       2,
       2,
       1,
       3},
      {"field names from --types",
       R"({"change":"abi_change","sym":"own","leaves":["struct z"]})"
       "\n"
       R"({"change":"changed_type","kind":"struct","type":"struct a"})"
       "\n",
       {"--types=types.json"},
       1,
       1,
       1,
       0,
       1},
      // The view per export has no lines per type: those come from the diff run without it.
      {"the view per export, and the types from the view per type",
       R"({"change":"abi","name":"through","types":["struct a"]})"
       "\n"
       R"({"change":"abi","name":"abi_only","types":["struct c"]})"
       "\n",
       {"--diff-arg=--exports"},
       2,
       2,
       2,
       1,
       3,
       R"({"change":"type","kind":"struct","name":"b","private":true,"exports":0})"
       "\n"
       R"({"change":"type","kind":"typedef","name":"t","exports":1})"
       "\n"},
  };
  dir_.Write(
      "types.json",
      R"({"type_change":"changed_type","type_name_fields":["type"],)"
      R"("export_change":"abi_change","export_name_field":"sym","leaf_list_field":"leaves"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    const std::string per_type = c.per_type != nullptr ? c.per_type : "";
    args.push_back("--diff=" + ScriptedDiff(c.lines, c.per_type != nullptr ? &per_type : nullptr));
    const Outcome outcome = Score(args);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(NumberAfter(outcome.out, "quorlin-diff"), c.reported) << outcome.out;
    EXPECT_EQ(NumberAfter(outcome.out, "recall"), c.recall) << outcome.out;
    EXPECT_EQ(NumberAfter(outcome.out, "exports reported with leaf types"), c.with_leaves)
        << outcome.out;
    EXPECT_EQ(NumberAfter(outcome.out, "with one the oracle's leaf sets name"), c.agreeing)
        << outcome.out;
    EXPECT_EQ(NumberAfter(outcome.out, "abidiff leaf types named"), c.named) << outcome.out;
  }
}

TEST_F(AbiScoreTest, TroubleEndsWithStatusTwo) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* err;
  };
  const std::string failing = dir_.Write("fail.sh", "#!/bin/sh\necho 'bad file' >&2\nexit 2\n");
  chmod(failing.c_str(), 0755);
  const Case cases[] = {
      {"the diff in trouble", {"--diff=" + failing}, "ended with status 2: bad file"},
      {"no such diff", {"--diff=" + (dir_ / "none")}, "abi-score: run "},
      {"a diff that writes no JSON",
       {"--diff=" + ScriptedDiff("{\"change\":\n")},
       "line 1 of its output is not valid JSON"},
      {"an unknown option", {"--frobnicate"}, "usage: tools/abi-score.py ORACLE_DIR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Score(c.args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
  }
  ASSERT_EQ(unlink((dir_ / "oracle/exports.tsv").c_str()), 0);
  const Outcome outcome = Score({std::string("--diff=") + QUORLIN_DIFF});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("exports.tsv: no such file or directory"), std::string::npos)
      << outcome.err;
}

// One build's symtypes: `b` holds what `a` reaches through a pointer, and enum `k`'s constant
// `B` a value of its own; `f` reaches `b` through `a`, `g` names `b` and `c`, which the old
// file only declares, `h` is only its own line.
const char kSymtypes[] =
    "s#c struct c { UNKNOWN } \n"
    "s#b struct b { int x ; }\n"
    "s#a struct a { s#b * p ; e#k k ; }\n"
    "e#k enum k { A , B = E#B }\n"
    "E#B 1\n"
    "f int f ( s#a * )\n"
    "g int g ( s#b * , s#c * )\n"
    "h int h ( int )\n"
    "same int same ( s#a * )\n";

TEST(AbiExportsTest, CrcsAndSymtypesGiveTheTableAndItsLeafSets) {
  TempDir dir;
  dir.Write("old/Module.symvers",
            "0x1\tf\tvmlinux\tEXPORT_SYMBOL\t\n0x2\tg\tvmlinux\tEXPORT_SYMBOL\t\n"
            "0x3\th\tvmlinux\tEXPORT_SYMBOL_GPL\t\n0x4\tsame\tvmlinux\tEXPORT_SYMBOL\t\n"
            "0x5\tgone\tvmlinux\tEXPORT_SYMBOL\t\n");
  dir.Write("new/Module.symvers",
            "0x6\tf\tvmlinux\tEXPORT_SYMBOL\t\n0x7\tg\tvmlinux\tEXPORT_SYMBOL\t\n"
            "0x8\th\tvmlinux\tEXPORT_SYMBOL_GPL\t\n0x4\tsame\tvmlinux\tEXPORT_SYMBOL\t\n"
            "0x9\tfresh\tsound/x\tEXPORT_SYMBOL\t\n");
  dir.Write("old/lib/a.symtypes", std::string(kSymtypes) + "gone void gone ( void )\n");
  std::string changed = kSymtypes;
  for (const auto& [from, to] :
       {std::pair{"int x", "long x"}, std::pair{"h ( int )", "h ( long )"},
        std::pair{"E#B 1", "E#B 2"}, std::pair{"{ UNKNOWN } ", "{ int y ; }"}}) {
    changed.replace(changed.find(from), std::string(from).size(), to);
  }
  dir.Write("new/lib/a.symtypes", changed);
  dir.Write("new/sound/x.symtypes", "fresh int fresh ( void )\n");
  dir.Write("old/lib/a.c", "");
  dir.Write("new/lib/a.c", "");
  dir.Write("new/sound/x.S", "");
  const Outcome outcome = quorlin::testing::RunProgram(
      {PYTHON3, ABI_EXPORTS, "--leafsets=" + (dir / "leafsets.tsv"), dir / "old", dir / "new"},
      dir.path());
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "# name\tstatus\tsrc_old\tsrc_new\tcrc_changed\tabidiff_changed\tchanged\tcause\t"
            "symtypes_leafset\tabidiff_leafset\n"
            "f\tboth\tlib/a.c\tlib/a.c\t1\t0\t1\ttype reached through another type\t1\t0\n"
            "fresh\tadded\t-\tsound/x.S\t0\t0\t0\t-\t0\t0\n"
            "g\tboth\tlib/a.c\tlib/a.c\t1\t0\t1\ttype named directly\t2\t0\n"
            "gone\tremoved\tlib/a.c\t-\t0\t0\t0\t-\t0\t0\n"
            "h\tboth\tlib/a.c\tlib/a.c\t1\t0\t1\town declaration\t0\t0\n"
            "same\tboth\tlib/a.c\tlib/a.c\t0\t0\t0\t-\t0\t0\n");
  const std::string leafsets = quorlin::testing::ReadFile(dir / "leafsets.tsv");
  EXPECT_EQ(leafsets,
            "# id\tleaf types (comma-separated; id 0 = none)\n0\t\n1\tenum k,struct b\n"
            "2\tstruct b\n");

  // abidiff's report: every export whose CRC changed has an entry saying so, and counts as
  // changed by abidiff only when its entry says more.
  dir.Write("abidiff.txt",
            "Functions changes summary: 0 Removed, 2 Changed, 0 Added functions\n\n"
            "  [C] 'function int f(a*)' at a.c:1:1 has some indirect sub-type changes:\n"
            "    CRC (modversions) changed from 0x1 to 0x6\n\n"
            "  [C] 'function int g(b*, c*)' at a.c:2:1 has some indirect sub-type changes:\n"
            "    CRC (modversions) changed from 0x2 to 0x7\n"
            "    parameter 1 of type 'b*' has sub-type changes:\n"
            "      in pointed to type 'struct b' at a.h:1:1:\n"
            "        type size changed from 32 to 64 (in bits)\n\n"
            "  [C] 'int same' was changed at a.c:3:1:\n"
            "    size of symbol changed from 4 to 8\n");
  const Outcome with_abidiff = quorlin::testing::RunProgram(
      {PYTHON3, ABI_EXPORTS, "--abidiff=" + (dir / "abidiff.txt"), dir / "old", dir / "new"},
      dir.path());
  ASSERT_EQ(with_abidiff.status, 0) << with_abidiff.err;
  for (const char* row : {"f\tboth\tlib/a.c\tlib/a.c\t1\t0\t1\t",
                          "g\tboth\tlib/a.c\tlib/a.c\t1\t1\t1\ttype named directly\t2\t0\n",
                          "same\tboth\tlib/a.c\tlib/a.c\t0\t1\t1\tabidiff only\t0\t0\n"}) {
    EXPECT_NE(with_abidiff.out.find(row), std::string::npos) << row << " in:\n" << with_abidiff.out;
  }

  // The table against itself with one CRC change and one leaf set taken back.
  dir.Write("mine/exports.tsv", outcome.out);
  dir.Write("mine/leafsets.tsv", leafsets);
  std::string other = outcome.out;
  const std::string g_row = "g\tboth\tlib/a.c\tlib/a.c\t1\t0\t1\ttype named directly\t2";
  ASSERT_NE(other.find(g_row), std::string::npos);
  other.replace(other.find(g_row), g_row.size(),
                "g\tboth\tlib/a.c\tlib/a.c\t0\t0\t1\ttype named directly\t0");
  dir.Write("other/exports.tsv", other);
  dir.Write("other/leafsets.tsv", leafsets);
  const Outcome compared = quorlin::testing::RunProgram(
      {PYTHON3, ABI_EXPORTS, "--compare", dir / "mine", dir / "other"}, dir.path());
  ASSERT_EQ(compared.status, 0) << compared.err;
  EXPECT_EQ(compared.out,
            "exports: 6 and 6, 6 in both tables; only in the first: 0, only in the second: 0\n"
            "status: 6 of 6 agree\nsrc_old: 6 of 6 agree\nsrc_new: 6 of 6 agree\n"
            "crc_changed: 5 of 6 agree; e.g. g (1 / 0)\nabidiff_changed: 6 of 6 agree\n"
            "changed: 6 of 6 agree\ncause: 6 of 6 agree\n"
            "symtypes leaf sets: 3 of 4 name the same types; e.g. g\n");
}

}  // namespace
