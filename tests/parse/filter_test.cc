#include "parse/filter.h"

#include <gtest/gtest.h>

namespace analyzer {
namespace {

TEST(ScanExportNamespacesTest, CollectsTheArgumentsAfterTheName) {
  struct Case {
    const char* source;
    std::unordered_set<std::string> namespaces;
  };
  const Case kCases[] = {
      {"EXPORT_SYMBOL_NS(foo, NS);", {"NS"}},
      {"\tEXPORT_SYMBOL_NS_GPL( foo ,  CXL );\n", {"CXL"}},
      {"EXPORT_SYMBOL_NS_GPL(foo, \"USB_STORAGE\");", {"\"USB_STORAGE\""}},
      {"EXPORT_SYMBOL_NS(a,A);\nEXPORT_SYMBOL_NS_GPL(b, B);", {"A", "B"}},
      {"EXPORT_SYMBOL_NS\n  (foo,\n   NS);", {"NS"}},
      {"EXPORT_SYMBOL(foo); EXPORT_SYMBOL_GPL(bar);", {}},
      {"MY_EXPORT_SYMBOL_NS(foo, NOT_OURS);", {}},
      {"#define EXPORT_SYMBOL_NS(sym, ns) __EXPORT_SYMBOL(sym, \"\", #ns)", {"ns"}},
      {"#define EXPORT_SYMBOL_NS(sym, ns\nint x;", {}},  // unbalanced: never runs past ";"
      {"EXPORT_SYMBOL_NS(foo, NS", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(ScanExportNamespaces(c.source), c.namespaces);
  }
}

TEST(IsIdentifierTest, Table) {
  EXPECT_TRUE(IsIdentifier("kobject_add"));
  EXPECT_TRUE(IsIdentifier("_x9"));
  EXPECT_TRUE(IsIdentifier("$$divI"));
  EXPECT_TRUE(IsIdentifier("$global$"));
  EXPECT_FALSE(IsIdentifier(""));
  EXPECT_FALSE(IsIdentifier("9x"));
  EXPECT_FALSE(IsIdentifier("\"NS\""));
  EXPECT_FALSE(IsIdentifier("a b"));
  EXPECT_FALSE(IsIdentifier("foo(bar)"));
}

TEST(IsPastedNameTest, Table) {
  struct Case {
    const char* text;
    bool pasted;
  };
  const Case kCases[] = {
      {"param_set_##name", true},
      {"__tsan_atomic##bits##_##op", true},
      {"test_modules_return_ ## i", true},
      {"$$div##x", true},
      {"kobject_add", false},  // an identifier, nothing pasted
      {"##name", false},
      {"name##", false},
      {"a####b", false},
      {"a###b", false},
      {"a#b", false},
      {"\"NS\"##x", false},
      {"a b##c", false},
      {"9a##b", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsPastedName(c.text), c.pasted);
  }
}

TEST(FilterNamesTest, KeepsNamesAndDropsNamespaces) {
  struct Case {
    const char* filter;
    std::vector<std::string> declared;
    std::unordered_set<std::string> namespaces;  // from the file's own export lines
    std::vector<std::string> names;
  };
  const Case kCases[] = {
      {"a,b,", {"a", "b"}, {}, {"a", "b"}},
      {"a,,b,,", {"a"}, {}, {"a", "b"}},  // empty entries ignored; b missing
      {"a", {}, {}, {"a"}},               // no trailing comma
      {"", {}, {}, {}},
      {" a ,\tb\t,", {"a", "b"}, {}, {"a", "b"}},
      {"a,b,a,", {"a", "b"}, {}, {"a", "b"}},  // once per name
      // EXPORT_SYMBOL_NS_GPL(foo, NS) as the tool copies it: " NS" follows a name.
      {"foo, NS,bar,", {"foo", "bar"}, {}, {"foo", "bar"}},
      // ... even when foo itself is missing from this file.
      {"foo, NS,", {}, {}, {"foo"}},
      // Without a space the file's own export lines tell.
      {"foo,NS,", {"foo"}, {"NS"}, {"foo"}},
      {"foo,NS,", {"foo"}, {}, {"foo", "NS"}},
      // A bare token equal to a namespace seen elsewhere in the filter is never a name.
      {"foo, NS,bar,NS,", {"foo", "bar"}, {}, {"foo", "bar"}},
      // String-literal namespaces are not identifiers.
      {"foo, \"NS\",", {"foo"}, {}, {"foo"}},
      {"foo,\"NS\",", {"foo"}, {}, {"foo"}},
      // A declared name is a name, even where a namespace could stand.
      {"foo, bar,", {"foo", "bar"}, {"bar"}, {"foo", "bar"}},
      // A name after a namespace is a name again.
      {"foo, NS,baz,", {"foo"}, {}, {"foo", "baz"}},
      // What an export in a macro's body pastes is a name, declared or not; its namespace is not.
      {"param_set_##name,bar,", {"bar"}, {}, {"param_set_##name", "bar"}},
      {"peci_##x, PECI,", {}, {}, {"peci_##x"}},
      {"$$divI,$$dyncall,", {"$$divI"}, {}, {"$$divI", "$$dyncall"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.filter);
    const auto declared = [&](std::string_view name) {
      for (const std::string& d : c.declared) {
        if (d == name) return true;
      }
      return false;
    };
    EXPECT_EQ(FilterNames(c.filter, declared, c.namespaces), c.names);
  }
}

}  // namespace
}  // namespace analyzer
