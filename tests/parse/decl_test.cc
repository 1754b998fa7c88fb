#include "parse/decl.h"

#include <gtest/gtest.h>

namespace analyzer {
namespace {

TEST(DeclaratorTest, PutsTheNameWhereCWouldWriteIt) {
  struct Case {
    const char* type;
    const char* name;
    const char* text;
  };
  const Case kCases[] = {
      {"int", "x", "int x"},
      {"char *", "p", "char *p"},
      {"const char *const", "names", "const char *const names"},
      {"struct kobject **", "kobj", "struct kobject **kobj"},
      {"int &", "a", "int &a"},
      {"void (*)(int)", "fn", "void (*fn)(int)"},
      {"void (*const)(int)", "fn", "void (*const fn)(int)"},
      {"int (**)(void)", "fp", "int (**fp)(void)"},
      {"void (*(*)(int))(char)", "f", "void (*(*f)(int))(char)"},
      {"int [16]", "buf", "int buf[16]"},
      {"char *[4]", "argv", "char *argv[4]"},
      {"int (*)[4]", "table", "int (*table)[4]"},
      {"int [][3]", "m", "int m[][3]"},
      {"void (^)(int)", "block", "void (^block)(int)"},
      {"std::function<void (*)(int)>", "f", "std::function<void (*)(int)> f"},
      {"unsigned long", "", "unsigned long"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(Declarator(c.type, c.name), c.text);
  }
}

Decl Function(std::string name, std::string result, std::vector<Param> params) {
  Decl decl;
  decl.name = std::move(name);
  decl.type = std::move(result);
  decl.params = std::move(params);
  return decl;
}

TEST(SignatureTest, WritesOneCanonicalDeclaration) {
  Decl kobject_add = Function(
      "kobject_add", "int",
      {{"kobj", "struct kobject *"}, {"parent", "struct kobject *"}, {"fmt", "const char *"}});
  kobject_add.variadic = true;
  EXPECT_EQ(Signature(kobject_add),
            "int kobject_add(struct kobject *kobj, struct kobject *parent, const char *fmt, ...)");

  Decl name = Function("kobject_name", "const char *", {{"kobj", "const struct kobject *"}});
  name.is_static = true;
  name.is_inline = true;
  EXPECT_EQ(Signature(name), "static inline const char *kobject_name(const struct kobject *kobj)");

  Decl signal = Function("signal", "void (*)(int)", {{"sig", "int"}, {"", "void (*)(int)"}});
  EXPECT_EQ(Signature(signal), "void (*signal(int sig, void (*)(int)))(int)");

  Decl only_dots = Function("printf_like", "int", {});
  only_dots.variadic = true;
  only_dots.is_cxx = true;
  EXPECT_EQ(Signature(only_dots), "int printf_like(...)");
}

TEST(SignatureTest, AnEmptyListIsVoidInCButNotInCxxNorWithoutPrototype) {
  Decl decl = Function("f", "int", {});
  EXPECT_EQ(Signature(decl), "int f(void)");
  decl.is_cxx = true;
  EXPECT_EQ(Signature(decl), "int f()");
  decl.is_cxx = false;
  decl.has_prototype = false;
  EXPECT_EQ(Signature(decl), "int f()");
}

TEST(SignatureTest, VariablesHaveNoInlineAndKeepStatic) {
  Decl counter;
  counter.kind = DeclKind::kVariable;
  counter.name = "counter";
  counter.type = "int [4]";
  counter.is_static = true;
  EXPECT_EQ(Signature(counter), "static int counter[4]");
}

// The type as "abi" hashes it: no names, neither static nor inline, which are no part of an
// interface.
TEST(TypeWithoutNamesTest, IsTheSignatureWithoutNames) {
  Decl signal = Function("signal", "void (*)(int)", {{"sig", "int"}, {"", "void (*)(int)"}});
  signal.is_static = true;
  EXPECT_EQ(TypeWithoutNames(signal), "void (*(int, void (*)(int)))(int)");
  Decl add =
      Function("kobject_add", "int", {{"kobj", "struct kobject *"}, {"fmt", "const char *"}});
  add.variadic = true;
  add.is_inline = true;
  EXPECT_EQ(TypeWithoutNames(add), "int (struct kobject *, const char *, ...)");
  EXPECT_EQ(TypeWithoutNames(Function("f", "int", {})), "int (void)");
  Decl table;
  table.kind = DeclKind::kVariable;
  table.name = "table";
  table.type = "int (*)[4]";
  EXPECT_EQ(TypeWithoutNames(table), "int (*)[4]");
}

TEST(DeclJsonTest, WritesEveryFieldInAFixedOrder) {
  Decl decl =
      Function("kset_find_obj", "struct kobject *", {{"", "struct kset *"}, {"n", "const char *"}});
  decl.line = 206;
  EXPECT_EQ(DeclJson(decl, "include/linux/kobject.h"),
            R"j({"kind":"function","name":"kset_find_obj","found":true,)j"
            R"j("file":"include/linux/kobject.h","line":206,"return_type":"struct kobject *",)j"
            R"j("params":[{"name":"","type":"struct kset *"},{"name":"n","type":"const char *"}],)j"
            R"j("variadic":false,"static":false,"inline":false,)j"
            R"j("signature":"struct kobject *kset_find_obj(struct kset *, const char *n)",)j"
            R"j("definition":false,"config":[]})j");

  Decl variable;
  variable.kind = DeclKind::kVariable;
  variable.name = "kernel_kobj";
  variable.type = "struct kobject *";
  variable.line = 209;
  EXPECT_EQ(DeclJson(variable, "a\"b.h"),
            R"j({"kind":"variable","name":"kernel_kobj","found":true,"file":"a\"b.h","line":209,)j"
            R"j("type":"struct kobject *","params":[],"variadic":false,"static":false,)j"
            R"j("inline":false,"signature":"struct kobject *kernel_kobj","definition":false,)j"
            R"j("config":[]})j");

  // A definition found with settings, declared in a file other than the one analyzed.
  variable.definition = true;
  variable.file = "include/linux/kobject.h";
  variable.config = {"CONFIG_SYSFS", "!CONFIG_SMP"};
  EXPECT_EQ(DeclJson(variable, "lib/kobject.c"),
            R"j({"kind":"variable","name":"kernel_kobj","found":true,)j"
            R"j("file":"include/linux/kobject.h","line":209,"type":"struct kobject *",)j"
            R"j("params":[],"variadic":false,"static":false,"inline":false,)j"
            R"j("signature":"struct kobject *kernel_kobj","definition":true,)j"
            R"j("config":["CONFIG_SYSFS","!CONFIG_SMP"]})j");
}

TEST(DeclJsonTest, MissingNamesSayFoundFalse) {
  EXPECT_EQ(MissingJson("gadget_legacy_probe", "drivers/gadget/gadget.c"),
            R"j({"kind":"unknown","name":"gadget_legacy_probe","found":false,)j"
            R"j("file":"drivers/gadget/gadget.c"})j");
}

}  // namespace
}  // namespace analyzer
