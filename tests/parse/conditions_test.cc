#include "parse/conditions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace analyzer {
namespace {

// Macros as the first parse left them: defined as 1 when listed with true, as 0 with false,
// undefined when not listed.
std::function<MacroState(std::string_view)> StateOf(std::map<std::string, bool> macros) {
  return [macros = std::move(macros)](std::string_view name) {
    const auto it = macros.find(std::string(name));
    if (it == macros.end()) return MacroState::kUndefined;
    return it->second ? MacroState::kNonZero : MacroState::kZero;
  };
}

std::string Text(const Settings& settings) {
  std::string text;
  for (const Setting& setting : settings) {
    if (!text.empty()) text += ' ';
    text += Describe(setting);
  }
  return text;
}

// The settings that make the parse reach `marker` in `source`: every arm around it taken.
std::string ReachSettings(const std::string& source, const std::map<std::string, bool>& state,
                          const std::string& marker = "HERE") {
  const Conditionals conditions = Conditionals::Scan(source);
  const size_t at = source.find(marker);
  EXPECT_NE(at, std::string::npos);
  Settings settings;
  if (!conditions.Solve(conditions.Enclosing(at), {}, StateOf(state), settings)) return "none";
  return Text(settings);
}

TEST(ConditionsTest, SettingsThatReachAnArm) {
  struct Case {
    const char* what;
    std::string source;
    std::map<std::string, bool> state;
    std::string settings;
  };
  const Case kCases[] = {
      {"#ifdef", "#ifdef CONFIG_A\nint HERE;\n#endif\n", {}, "CONFIG_A"},
      {"#ifndef of an option that is on",
       "#ifndef CONFIG_A\nHERE\n#endif\n",
       {{"CONFIG_A", true}},
       "!CONFIG_A"},
      {"IS_ENABLED()", "#if IS_ENABLED(CONFIG_A)\nHERE\n#endif\n", {}, "CONFIG_A"},
      {"IS_MODULE() needs the module's macro",
       "#if IS_MODULE(CONFIG_A)\nHERE\n#endif\n",
       {},
       "CONFIG_A_MODULE"},
      {"defined(A) && !defined(B)",
       "#if defined(CONFIG_A) && !defined(CONFIG_B)\nHERE\n#endif\n",
       {{"CONFIG_B", true}},
       "CONFIG_A !CONFIG_B"},
      {"one side of || is enough, the fewest changes win",
       "#if defined(CONFIG_A) || (defined(CONFIG_B) && defined(CONFIG_C))\nHERE\n#endif\n",
       {},
       "CONFIG_A"},
      {"an #else arm turns the #if's option off",
       "#ifdef CONFIG_A\nint real;\n#else\nHERE\n#endif\n",
       {{"CONFIG_A", true}},
       "!CONFIG_A"},
      {"an #elif arm: its own condition, and not those before it",
       "#if defined(CONFIG_A)\n#elif defined(CONFIG_B)\nHERE\n#else\n#endif\n",
       {{"CONFIG_A", true}},
       "!CONFIG_A CONFIG_B"},
      {"nested conditions all hold",
       "#ifdef CONFIG_A\n#if IS_ENABLED(CONFIG_B)\nHERE\n#endif\n#endif\n",
       {},
       "CONFIG_A CONFIG_B"},
      {"a closed group before the position does not enclose it",
       "#ifdef CONFIG_X\nint x;\n#endif\n#ifdef CONFIG_A\nHERE\n#endif\n",
       {},
       "CONFIG_A"},
      {"a bare name in #if is its value",
       "#if CONFIG_A\nHERE\n#endif\n",
       {{"CONFIG_A", false}},
       "CONFIG_A"},
      {"#if 0 is never reached", "#if 0\nHERE\n#endif\n", {}, "none"},
      {"a comparison is not ours to decide", "#if CONFIG_NR_CPUS > 4\nHERE\n#endif\n", {}, "none"},
      {"but an || around it is",
       "#if CONFIG_NR_CPUS > 4 || defined(CONFIG_A)\nHERE\n#endif\n",
       {},
       "CONFIG_A"},
      {"reserved macros are never changed",
       "#ifndef __ASSEMBLY__\n#else\nHERE\n#endif\n",
       {},
       "none"},
      {"directives in comments are not directives",
       "/* #ifdef CONFIG_B\n */\n#ifdef CONFIG_A // #endif\nHERE\n#endif\n",
       {},
       "CONFIG_A"},
      {"a condition continued over lines",
       "#if defined(CONFIG_A) && \\\n    defined(CONFIG_B)\nHERE\n#endif\n",
       {},
       "CONFIG_A CONFIG_B"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ReachSettings(c.source, c.state), c.settings) << c.what;
  }
}

// What settings that reach an arm rely on staying as they are: a parse that serves another arm
// too must not change it.
TEST(ConditionsTest, TheMacrosAReachKeeps) {
  struct Case {
    const char* what;
    std::string source;
    std::map<std::string, bool> state;
    std::string settings;
    std::string kept;
  };
  const Case kCases[] = {
      {"the other side of an && that holds already",
       "#if defined(CONFIG_A) && defined(CONFIG_B)\nHERE\n#endif\n",
       {{"CONFIG_A", true}},
       "CONFIG_B",
       "CONFIG_A"},
      {"an option that must stay off",
       "#if defined(CONFIG_A) && !defined(CONFIG_B)\nHERE\n#endif\n",
       {},
       "CONFIG_A",
       "!CONFIG_B"},
      {"the other side of an || is free",
       "#if defined(CONFIG_A) || defined(CONFIG_B)\nHERE\n#endif\n",
       {},
       "CONFIG_A",
       ""},
      {"an #elif needs the #if before it false",
       "#if defined(CONFIG_A)\n#elif defined(CONFIG_B)\nHERE\n#endif\n",
       {},
       "CONFIG_B",
       "!CONFIG_A"},
      {"reserved macros are never changed, so never kept",
       "#if defined(__KERNEL__) && defined(CONFIG_A)\nHERE\n#endif\n",
       {{"__KERNEL__", true}},
       "CONFIG_A",
       ""},
  };
  for (const Case& c : kCases) {
    const Conditionals conditions = Conditionals::Scan(c.source);
    Settings settings;
    Settings kept;
    ASSERT_TRUE(conditions.Solve(conditions.Enclosing(c.source.find("HERE")), {}, StateOf(c.state),
                                 settings, &kept))
        << c.what;
    EXPECT_EQ(Text(settings), c.settings) << c.what;
    EXPECT_EQ(Text(kept), c.kept) << c.what;
  }
}

TEST(ConditionsTest, SettingsThatLeaveAStubsArm) {
  const std::string header =
      "#ifdef CONFIG_ACPI\n"
      "int acpi_check(const struct resource *res);\n"
      "#elif defined(CONFIG_FAKE)\n"
      "int acpi_check(struct resource *res);\n"
      "#else\n"
      "static inline int acpi_check(struct resource *res) { return 0; }\n"
      "#endif\n";
  const Conditionals conditions = Conditionals::Scan(header);
  const std::vector<size_t> chain = conditions.Enclosing(header.find("static inline"));
  ASSERT_EQ(chain.size(), 1u);
  Settings settings;
  ASSERT_TRUE(conditions.Solve({}, {chain.back()}, StateOf({}), settings));
  EXPECT_EQ(Text(settings), "CONFIG_ACPI");
  EXPECT_TRUE(conditions.Enclosing(header.find("#endif")).empty());
}

TEST(ConditionsTest, ArmsAtFileScopeThatMayDeclare) {
  const std::string header =
      "struct s {\n"
      "#ifdef CONFIG_A\n"
      "  int field;\n"
      "#endif\n"
      "};\n"
      "#ifdef CONFIG_B\n"
      "#define ONLY_A_MACRO(x) (x)\n"
      "#endif\n"
      "#ifdef CONFIG_C\n"
      "int c_probe(void);\n"
      "#endif\n";
  const Conditionals conditions = Conditionals::Scan(header);
  ASSERT_EQ(conditions.arm_count(), 3u);
  EXPECT_FALSE(conditions.at_file_scope(0));
  EXPECT_TRUE(conditions.at_file_scope(1));
  EXPECT_FALSE(conditions.may_declare(1));  // a #define is not a declaration
  EXPECT_TRUE(conditions.at_file_scope(2));
  EXPECT_TRUE(conditions.may_declare(2));
  EXPECT_EQ(
      header.substr(conditions.body_begin(2), conditions.body_end(2) - conditions.body_begin(2)),
      "int c_probe(void);\n");
}

// A comment over several lines inside a #define is one space of its body: the macro goes on
// after it, and its braces are not code that the scan counts.
TEST(ConditionsTest, AMacroBodyGoesOnPastAComment) {
  const std::string header =
      "#define EMIT(fmt) do { \\\n"
      "\t/* the format, \\\n"
      "\t * kept */ \\\n"
      "\tputs(fmt); /* one\n"
      "\t\t\tline */ \\\n"
      "} while (0)\n"
      "#ifdef CONFIG_PRINTK\n"
      "int print_hex(const char *s);\n"
      "#endif\n";
  const Conditionals conditions = Conditionals::Scan(header);
  ASSERT_EQ(conditions.arm_count(), 1u);
  EXPECT_TRUE(conditions.at_file_scope(0));
  EXPECT_TRUE(conditions.may_declare(0));
  EXPECT_EQ(
      header.substr(conditions.body_begin(0), conditions.body_end(0) - conditions.body_begin(0)),
      "int print_hex(const char *s);\n");
}

TEST(ConditionsTest, SettingsMergeOnlyWhenTheyAgree) {
  Settings merged{{"CONFIG_B", true}};
  EXPECT_TRUE(MergeSettings(merged, {{"CONFIG_A", true}, {"CONFIG_B", true}}));
  EXPECT_EQ(Text(merged), "CONFIG_A CONFIG_B");
  EXPECT_FALSE(MergeSettings(merged, {{"CONFIG_C", true}, {"CONFIG_A", false}}));
  EXPECT_EQ(Text(merged), "CONFIG_A CONFIG_B");  // unchanged by the refused merge
  EXPECT_EQ(SettingsHeader({{"CONFIG_A", true}, {"CONFIG_B", false}}),
            "#undef CONFIG_A\n#define CONFIG_A 1\n#undef CONFIG_B\n");
}

// Where a file writes a declaration of its own that no parse handed over.
TEST(ConditionsTest, DeclarationsAtFileScope) {
  struct Case {
    const char* what;
    std::string text;
    bool declares;
    std::vector<TextRange> skipped = {};
  };
  const Case kCases[] = {
      {"a definition", "int f(void)\n{\n\treturn 0;\n}\n", true},
      {"its name on a line of its own", "static int __init\nf(int x)\n{ }\n", true},
      {"returning a pointer", "struct s *f (int x);\n", true},
      {"a call in a body", "int g(void)\n{\n\treturn f(1);\n}\n", false},
      {"an export", "EXPORT_SYMBOL(f);\n", false},
      {"an initializer", "static int v = f(1);\n", false},
      {"a comment", "/* int f(void) */\n// int f(void)\n", false},
      {"a comment over lines in the declaration", "int /* the\n result */ f(void);\n", true},
      {"a string", "const char *s = \"int f(void)\";\n", false},
      {"a directive, over its escaped newlines", "#define M \\\n  int f(void)\nint g;\n", false},
      {"another name that begins with it", "int f2(void);\n", false},
      {"an arm the parse skipped", "#ifdef A\nint f(void);\n#endif\n", false, {{9, 20}}},
      {"after an arm the parse skipped", "#ifdef A\n{\n#endif\nint f(void);\n", true, {{9, 10}}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(DeclaresAtFileScope(c.text, "f", 0, c.skipped), c.declares) << c.what;
  }
  // Only from the offset given on.
  const std::string text = "int f(void);\nint g;\n";
  EXPECT_TRUE(DeclaresAtFileScope(text, "f", 4, {}));
  EXPECT_FALSE(DeclaresAtFileScope(text, "f", 5, {}));
}

}  // namespace
}  // namespace analyzer
