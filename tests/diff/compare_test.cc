#include "diff/compare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/report.h"
#include "record_builder.h"

namespace quorlin::diff {
namespace {

// A parameter list written "type name, type name"; a parameter without a name is its type alone
// followed by ":" ("int:").
std::vector<Param> Params(StringPool& pool, std::string_view text) {
  std::vector<Param> params;
  while (!text.empty()) {
    const size_t comma = text.find(", ");
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? "" : text.substr(comma + 2);
    if (item.back() == ':') {
      params.push_back({0, pool.Intern(item.substr(0, item.size() - 1))});
      continue;
    }
    const size_t space = item.rfind(' ');
    params.push_back({pool.Intern(item.substr(space + 1)), pool.Intern(item.substr(0, space))});
  }
  return params;
}

// A parameter change in a few words: "+2 long z", "-2 int y", "name 1 count>n",
// "type 3(2) b int>long".
std::string Describe(const Change& c, const StringPool& pool) {
  auto text = [&](uint32_t id) { return std::string(pool.Get(id)); };
  const std::string at = std::to_string(c.position) +
                         (c.old_position != c.position && c.kind != ChangeKind::kParamAdded &&
                                  c.kind != ChangeKind::kParamRemoved
                              ? "(" + std::to_string(c.old_position) + ")"
                              : "");
  switch (c.kind) {
    case ChangeKind::kParamAdded:
      return "+" + at + " " + text(c.param.type) + " " + text(c.param.name);
    case ChangeKind::kParamRemoved:
      return "-" + at + " " + text(c.param.type) + " " + text(c.param.name);
    case ChangeKind::kParamName:
      return "name " + at + " " + text(c.old_value) + ">" + text(c.new_value);
    case ChangeKind::kParamType:
      return "type " + at + " " + text(c.param.name) + " " + text(c.old_value) + ">" +
             text(c.new_value);
    default:
      return "?";
  }
}

TEST(CompareParams, ParametersKeepTheirIdentityByNameThenByPlace) {
  struct Case {
    const char* old_params;
    const char* new_params;
    std::vector<std::string> changes;
  };
  const Case cases[] = {
      {"int a, int b", "int a, int b", {}},
      {"", "", {}},
      {"int a, int b", "int a, long b", {"type 2 b int>long"}},
      {"int count", "int n", {"name 1 count>n"}},
      // Added or removed in the middle: the others keep their names.
      {"int x, int y", "int x, long z, int y", {"+2 long z"}},
      {"int x, int y, int z", "int x, int z", {"-2 int y"}},
      {"int x", "long first, int x", {"+1 long first"}},
      {"int x", "int x, int last", {"+2 int last"}},
      {"", "int a, char * b", {"+1 int a", "+2 char * b"}},
      {"int a, char * b", "", {"-1 int a", "-2 char * b"}},
      // A parameter kept by name whose place and type changed.
      {"int a, int b", "int a, long n, long b", {"+2 long n", "type 3(2) b int>long"}},
      // Unnamed parameters are paired by place.
      {"int:, int:", "int:, long:", {"type 2  int>long"}},
      // As many on both sides between two kept names: paired by place, renamed and retyped.
      {"int a, int b, int c", "int a, long x, int c", {"name 2 b>x", "type 2 x int>long"}},
      // Not as many: those of the same type are one parameter renamed, the rest removed or
      // added.
      {"int a, char * b",
       "long x, char * y, int z",
       {"-1 int a", "+1 long x", "name 2 b>y", "+3 int z"}},
      // A swap keeps one name in place; the other moves as removed and added.
      {"int a, int b", "int b, int a", {"-1 int a", "+2 int a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.old_params) + " -> " + c.new_params);
    StringPool pool;
    const std::vector<Param> a = Params(pool, c.old_params);
    const std::vector<Param> b = Params(pool, c.new_params);
    std::vector<std::string> described;
    for (const Change& change : CompareParams(a, b)) described.push_back(Describe(change, pool));
    EXPECT_EQ(described, c.changes);
  }
}

// Two files of records, compared; each change as its report line.
class CompareTest : public ::testing::Test {
 protected:
  std::vector<std::string> Report(const std::vector<RecordText>& old_records,
                                  const std::vector<RecordText>& new_records, Mode mode,
                                  CategoryMask only = kAllCategories) {
    std::string old_text;
    std::string new_text;
    for (const RecordText& r : old_records) old_text += r.Json();
    for (const RecordText& r : new_records) new_text += r.Json();
    old_ = RecordSet();
    new_ = RecordSet();
    EXPECT_TRUE(ReadRecordsFromText("old.json", old_text, pool_, old_).ok());
    EXPECT_TRUE(ReadRecordsFromText("new.json", new_text, pool_, new_).ok());
    changes_ = Compare(old_, new_, mode, pool_, only);
    std::vector<std::string> lines;
    for (const Change& change : changes_) {
      std::string line;
      AppendText(line, change, pool_);
      line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  static RecordText At(std::string file, std::string name = "f") {
    RecordText r;
    r.file = std::move(file);
    r.name = std::move(name);
    return r;
  }

  StringPool pool_;
  RecordSet old_;
  RecordSet new_;
  std::vector<Change> changes_;
};

using Lines = std::vector<std::string>;

TEST_F(CompareTest, EveryFieldThatChangesIsOneLineInAFixedOrder) {
  RecordText a = At("lib/a.c");
  a.params = {{"x", "int"}};
  RecordText b = a;
  b.type = "long";
  b.params = {{"x", "unsigned int"}};
  b.variadic = true;
  b.is_static = true;
  b.is_inline = true;
  b.definition = false;
  b.config = R"(["CONFIG_A","!CONFIG_B"])";
  b.line = 40;
  EXPECT_EQ(Report({a}, {b}, Mode::kKernel),
            (Lines{"lib/a.c: f: return type 'int' -> 'long'",
                   "lib/a.c: f: parameter 1 'x' type 'int' -> 'unsigned int'",
                   "lib/a.c: f: variadic false -> true", "lib/a.c: f: static false -> true",
                   "lib/a.c: f: inline false -> true", "lib/a.c: f: definition true -> false",
                   "lib/a.c: f: config [] -> [CONFIG_A, !CONFIG_B]"}));
}

TEST_F(CompareTest, OnlyTheLineMovedIsNoDifference) {
  RecordText a = At("lib/a.c");
  RecordText b = a;
  b.line = 99;
  EXPECT_EQ(Report({a}, {b}, Mode::kKernel), Lines{});
  EXPECT_EQ(Report({a}, {b}, Mode::kHeader), Lines{});
}

TEST_F(CompareTest, AVariableThatBecomesAFunctionChangesKindAndSignature) {
  RecordText a = At("lib/a.c");
  a.kind = "variable";
  a.type = "int";
  RecordText b = At("lib/a.c");
  EXPECT_EQ(Report({a}, {b}, Mode::kKernel),
            (Lines{"lib/a.c: f: kind variable -> function",
                   "lib/a.c: f: signature 'int f' -> 'int f(void)'"}));
}

TEST_F(CompareTest, KernelModeMatchesANameThatMovedWhenItIsLeftOnceOnEachSide) {
  RecordText moved = At("lib/new.c");
  moved.type = "long";
  EXPECT_EQ(Report({At("lib/old.c")}, {moved}, Mode::kKernel),
            (Lines{"lib/new.c: f: file 'lib/old.c' -> 'lib/new.c'",
                   "lib/new.c: f: return type 'int' -> 'long'"}));
  // By file first: the x86 definition is the same, the arm one moved.
  EXPECT_EQ(Report({At("arch/x86/a.c"), At("arch/arm/a.c")},
                   {At("arch/arm/b.c"), At("arch/x86/a.c")}, Mode::kKernel),
            (Lines{"arch/arm/b.c: f: file 'arch/arm/a.c' -> 'arch/arm/b.c'"}));
  // Two left on one side: which went where is not known.
  EXPECT_EQ(
      Report({At("arch/x86/a.c"), At("arch/arm/a.c")}, {At("arch/x86/b.c"), At("arch/arm/b.c")},
             Mode::kKernel),
      (Lines{"arch/arm/a.c: f: removed: int f(void)", "arch/arm/b.c: f: added: int f(void)",
             "arch/x86/a.c: f: removed: int f(void)", "arch/x86/b.c: f: added: int f(void)"}));
  EXPECT_EQ(Report({At("lib/old.c")}, {At("lib/new.c"), At("lib/other.c")}, Mode::kKernel),
            (Lines{"lib/new.c: f: added: int f(void)", "lib/old.c: f: removed: int f(void)",
                   "lib/other.c: f: added: int f(void)"}));
}

TEST_F(CompareTest, HeaderModeMatchesByHeaderAndNameOnly) {
  EXPECT_EQ(Report({At("include/a.h")}, {At("include/b.h")}, Mode::kHeader),
            (Lines{"include/a.h: f: removed: int f(void)", "include/b.h: f: added: int f(void)"}));
}

TEST_F(CompareTest, RecordsOfOneNameInOneFileArePairedByKindAndConfiguration) {
  // A header with a function for one configuration and a variable of the same name for another.
  RecordText function = At("include/a.h");
  function.params = {{"m", "int"}};
  RecordText variable = At("include/a.h");
  variable.kind = "variable";
  variable.type = "int (*)(int)";
  variable.config = R"(["!CONFIG_X"])";
  RecordText function_renamed = function;
  function_renamed.params = {{"n", "int"}};
  EXPECT_EQ(Report({function, variable}, {variable, function_renamed}, Mode::kHeader),
            (Lines{"include/a.h: f: parameter 1 name 'm' -> 'n'"}));
  RecordText variable_retyped = variable;
  variable_retyped.type = "long (*)(int)";
  EXPECT_EQ(Report({function, variable}, {function, variable_retyped}, Mode::kHeader),
            (Lines{"include/a.h: f: type 'int (*)(int)' -> 'long (*)(int)'"}));
  EXPECT_EQ(Report({function, variable}, {function}, Mode::kHeader),
            (Lines{"include/a.h: f: removed: int (*)(int) f"}));
}

TEST_F(CompareTest, ANameFoundOnOneSideOnly) {
  RecordText missing = At("drivers/x.c");
  missing.found = false;
  RecordText declared = At("include/linux/x.h");
  declared.definition = false;
  EXPECT_EQ(Report({missing}, {declared}, Mode::kKernel),
            (Lines{"include/linux/x.h: f: now found: int f(void)",
                   "include/linux/x.h: f: file 'drivers/x.c' -> 'include/linux/x.h'"}));
  EXPECT_EQ(Report({At("drivers/x.c")}, {missing}, Mode::kKernel),
            (Lines{"drivers/x.c: f: no longer found"}));
  EXPECT_EQ(Report({}, {missing}, Mode::kKernel), (Lines{"drivers/x.c: f: added, not found"}));
  EXPECT_EQ(Report({missing}, {}, Mode::kKernel), (Lines{"drivers/x.c: f: removed, not found"}));
  EXPECT_EQ(Report({missing}, {missing}, Mode::kKernel), Lines{});
}

TEST_F(CompareTest, ConditionsAndDefinitionAreComparedOnlyWhereBothRecordsCarryThem) {
  RecordText with = At("lib/a.c");
  with.config = R"(["CONFIG_A"])";
  with.definition = false;
  RecordText without = At("lib/a.c");
  without.config = "";
  std::string older = without.Json();
  older.replace(older.find(R"(,"definition":true)"), 18, "");
  old_ = RecordSet();
  new_ = RecordSet();
  ASSERT_TRUE(ReadRecordsFromText("old.json", with.Json(), pool_, old_).ok());
  ASSERT_TRUE(ReadRecordsFromText("new.json", older, pool_, new_).ok());
  EXPECT_TRUE(Compare(old_, new_, Mode::kKernel, pool_).empty());
  with.definition = true;
  RecordText other = with;
  other.config = R"(["CONFIG_B"])";
  EXPECT_EQ(Report({with}, {other}, Mode::kKernel),
            (Lines{"lib/a.c: f: config [CONFIG_A] -> [CONFIG_B]"}));
}

TEST_F(CompareTest, CategoriesFilterTheChanges) {
  RecordText changed = At("lib/a.c", "changed");
  RecordText changed_new = changed;
  changed_new.type = "long";
  RecordText lost = At("lib/a.c", "lost");
  RecordText lost_new = lost;
  lost_new.found = false;
  const std::vector<RecordText> before = {changed, lost, At("lib/a.c", "removed")};
  const std::vector<RecordText> after = {changed_new, lost_new, At("lib/a.c", "added")};
  EXPECT_EQ(Report(before, after, Mode::kKernel).size(), 4u);
  EXPECT_EQ(Report(before, after, Mode::kKernel, MaskOf(Category::kAdded)),
            (Lines{"lib/a.c: added: added: int added(void)"}));
  EXPECT_EQ(Report(before, after, Mode::kKernel, MaskOf(Category::kRemoved)),
            (Lines{"lib/a.c: removed: removed: int removed(void)"}));
  EXPECT_EQ(Report(before, after, Mode::kKernel, MaskOf(Category::kFound)),
            (Lines{"lib/a.c: lost: no longer found"}));
  EXPECT_EQ(
      Report(before, after, Mode::kKernel, MaskOf(Category::kChanged) | MaskOf(Category::kRemoved)),
      (Lines{"lib/a.c: changed: return type 'int' -> 'long'",
             "lib/a.c: removed: removed: int removed(void)"}));
}

TEST_F(CompareTest, ChangesAreSortedByFileThenNameInByteOrder) {
  const std::vector<RecordText> added = {
      At("lib/b.c", "x"), At("lib/a.c", "z"), At("lib/a.c", "\xc3\xa9t\xc3\xa9"),
      At("lib/a.c", "Z"), At("lib/B.c", "x"), At("lib/a.c", "_a")};
  EXPECT_EQ(Report({}, added, Mode::kKernel),
            (Lines{"lib/B.c: x: added: int x(void)", "lib/a.c: Z: added: int Z(void)",
                   "lib/a.c: _a: added: int _a(void)", "lib/a.c: z: added: int z(void)",
                   "lib/a.c: \xc3\xa9t\xc3\xa9: added: int \xc3\xa9t\xc3\xa9(void)",
                   "lib/b.c: x: added: int x(void)"}));
}

TEST(Summary, CountsCategoriesAndTheChangedRecordsByKindOfChange) {
  Record r1, r2, r3;
  const std::vector<Change> changes = {
      {.kind = ChangeKind::kAdded, .new_record = &r1},
      {.kind = ChangeKind::kFound, .old_record = &r1, .new_record = &r2, .new_flag = true},
      {.kind = ChangeKind::kFile, .old_record = &r1, .new_record = &r2},
      {.kind = ChangeKind::kParamType, .old_record = &r2, .new_record = &r3},
      {.kind = ChangeKind::kParamType, .old_record = &r2, .new_record = &r3},
      {.kind = ChangeKind::kStatic, .old_record = &r2, .new_record = &r3},
  };
  const Summary summary = Summarize(changes);
  EXPECT_EQ(SummaryLine(summary, kAllCategories),
            "1 added, 0 removed, 1 now found, 0 no longer found, 2 changed (1 file, 2 parameter "
            "type, 1 static)\n");
  EXPECT_EQ(SummaryLine(summary, MaskOf(Category::kAdded) | MaskOf(Category::kFound)),
            "1 added, 1 now found, 0 no longer found\n");
  EXPECT_EQ(SummaryLine(Summarize({}), kAllCategories), "no differences\n");
  EXPECT_EQ(SummaryLine(Summarize({}), MaskOf(Category::kRemoved)), "0 removed\n");
}

}  // namespace
}  // namespace quorlin::diff
