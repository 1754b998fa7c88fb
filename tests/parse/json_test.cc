#include "parse/json.h"

#include <gtest/gtest.h>

namespace analyzer {
namespace {

std::string Json(std::string_view bytes) {
  std::string out;
  AppendJsonString(out, bytes);
  return out;
}

TEST(JsonStringTest, EscapesEveryByteIntoValidJson) {
  struct Case {
    std::string bytes;
    const char* json;
  };
  const Case kCases[] = {
      {"", R"j("")j"},
      {"struct kobject *", R"j("struct kobject *")j"},
      {"a\"b\\c", R"j("a\"b\\c")j"},
      {"\n\t\r", R"j("\n\t\r")j"},
      {std::string("\0\x01\x1f\x7f", 4), R"j("\u0000\u0001\u001f\u007f")j"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},                       // valid 2-byte UTF-8 kept
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},                     // valid 3-byte
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},             // valid 4-byte
      {"caf\xe9", R"j("caf\u00e9")j"},                          // Latin-1 byte, not UTF-8
      {"\xc3", R"j("\u00c3")j"},                                // cut at the end
      {"\xc3(", R"j("\u00c3(")j"},                              // bad continuation
      {"\xc0\x80", R"j("\u00c0\u0080")j"},                      // overlong NUL
      {"\xe0\x80\xaf", R"j("\u00e0\u0080\u00af")j"},            // overlong '/'
      {"\xed\xa0\x80", R"j("\u00ed\u00a0\u0080")j"},            // UTF-16 surrogate
      {"\xf4\x90\x80\x80", R"j("\u00f4\u0090\u0080\u0080")j"},  // past U+10FFFF
      {"\xff\xfe", R"j("\u00ff\u00fe")j"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(Json(c.bytes), c.json);
  }
}

TEST(JsonStringTest, AppendsAfterWhatIsThere) {
  std::string out = "{\"name\":";
  AppendJsonString(out, "x");
  EXPECT_EQ(out, "{\"name\":\"x\"");
}

}  // namespace
}  // namespace analyzer
