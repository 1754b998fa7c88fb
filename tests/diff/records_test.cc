#include "diff/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_builder.h"
#include "test_util.h"

namespace quorlin::diff {
namespace {

const char kFunction[] =
    R"({"kind":"function","name":"kobject_add","found":true,"file":"lib/kobject.c","line":95,)"
    R"("return_type":"int","params":[{"name":"kobj","type":"struct kobject *"},)"
    R"({"name":"parent","type":"struct kobject *"},{"name":"fmt","type":"const char *"}],)"
    R"("variadic":true,"static":false,"inline":false,)"
    R"x("signature":"int kobject_add(struct kobject *kobj, struct kobject *parent, const char *fmt, ...)",)x"
    R"("definition":true,"config":["CONFIG_A","!CONFIG_B"]})";

Error Read(std::string_view text, StringPool& pool, RecordSet& set) {
  return ReadRecordsFromText("t.json", text, pool, set);
}

TEST(ReadRecords, KeepsEveryFieldThatIsCompared) {
  StringPool pool;
  RecordSet set;
  const std::string text = std::string(kFunction) + "\n" +
                           R"({"kind":"variable","name":"jiffies","found":true,"file":"k/t.c",)"
                           R"("line":7,"type":"unsigned long","params":[],"variadic":false,)"
                           R"("static":true,"inline":false,"signature":"unsigned long jiffies",)"
                           R"("definition":false,"config":[]})"
                           "\n"
                           R"({"kind":"unknown","name":"gone","found":false,"file":"x.c"})";
  ASSERT_TRUE(Read(text, pool, set).ok());
  ASSERT_EQ(set.records.size(), 3u);

  const Record& f = set.records[0];
  EXPECT_EQ(f.kind, Kind::kFunction);
  EXPECT_TRUE(f.found);
  EXPECT_EQ(pool.Get(f.name), "kobject_add");
  EXPECT_EQ(pool.Get(f.file), "lib/kobject.c");
  EXPECT_EQ(f.line, 95u);
  EXPECT_EQ(pool.Get(f.type), "int");
  ASSERT_EQ(f.param_count, 3u);
  EXPECT_EQ(pool.Get(set.ParamsOf(f)[1].name), "parent");
  EXPECT_EQ(pool.Get(set.ParamsOf(f)[1].type), "struct kobject *");
  // Equal strings are one id.
  EXPECT_EQ(set.ParamsOf(f)[0].type, set.ParamsOf(f)[1].type);
  EXPECT_TRUE(f.variadic);
  EXPECT_FALSE(f.is_static);
  EXPECT_TRUE(f.definition);
  EXPECT_EQ(pool.Get(f.signature).substr(0, 15), "int kobject_add");
  ASSERT_NE(f.config, kNoConfig);
  EXPECT_EQ(DecodeConfig(pool.Get(f.config)),
            (std::vector<std::string_view>{"CONFIG_A", "!CONFIG_B"}));

  const Record& v = set.records[1];
  EXPECT_EQ(v.kind, Kind::kVariable);
  EXPECT_EQ(pool.Get(v.type), "unsigned long");
  EXPECT_TRUE(v.is_static);
  EXPECT_FALSE(v.definition);
  EXPECT_EQ(v.param_count, 0u);
  EXPECT_TRUE(DecodeConfig(pool.Get(v.config)).empty());

  const Record& u = set.records[2];
  EXPECT_FALSE(u.found);
  EXPECT_EQ(u.kind, Kind::kUnknown);
  EXPECT_EQ(pool.Get(u.name), "gone");
  EXPECT_EQ(pool.Get(u.file), "x.c");
}

TEST(ReadRecords, OlderRecordsWithoutFoundDefinitionOrConfigAreFoundWithoutThem) {
  StringPool pool;
  RecordSet set;
  RecordText r;
  r.config = "";
  std::string line = r.Json();
  line.replace(line.find(R"("found":true,)"), 13, "");
  line.replace(line.find(R"(,"definition":true)"), 18, "");
  ASSERT_TRUE(Read(line, pool, set).ok());
  ASSERT_EQ(set.records.size(), 1u);
  EXPECT_TRUE(set.records[0].found);
  EXPECT_FALSE(set.records[0].has_definition);
  EXPECT_EQ(set.records[0].config, kNoConfig);
  ASSERT_TRUE(Read(r.Json(), pool, set).ok());
  EXPECT_TRUE(set.records[1].has_definition);
}

TEST(ReadRecords, ConfigEntriesKeepTheirBoundaries) {
  std::string a, b;
  AppendConfigEntry(a, "AB");
  AppendConfigEntry(b, "A");
  AppendConfigEntry(b, "B");
  EXPECT_NE(a, b);
  EXPECT_EQ(DecodeConfig(b), (std::vector<std::string_view>{"A", "B"}));
  std::string with_nul;
  AppendConfigEntry(with_nul, std::string_view("X\0Y", 3));
  EXPECT_EQ(DecodeConfig(with_nul), (std::vector<std::string_view>{std::string_view("X\0Y", 3)}));
}

TEST(ReadRecords, ALineThatIsNotARecordIsNamedWithItsFileAndLine) {
  RecordText good;
  const std::string function = good.Json();
  auto without = [&](std::string_view field) {
    std::string line = function;
    const size_t at = line.find("\"" + std::string(field) + "\":");
    size_t end = line.find(",\"", at + 1);
    if (end == std::string::npos) end = line.size() - 2;  // the last field
    line.erase(at, end + 1 - at);
    return line;
  };
  auto with = [&](std::string_view from, std::string_view to) {
    std::string line = function;
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  RecordText variable;
  variable.kind = "variable";
  struct Case {
    std::string line;
    std::string complaint;  // what follows "t.json:2: "; a prefix for simdjson's texts
  };
  const Case cases[] = {
      {R"({"kind":"function","name":)", "not valid JSON: "},
      {"[1,2]", "not a JSON object"},
      {R"("kobject_add")", "not a JSON object"},
      {function.substr(0, function.size() - 1) + " {}", "text after the record"},
      {function.substr(0, function.size() - 1) + "}", "text after the record"},
      {function.substr(0, function.size() - 1) + " x", "not valid JSON: "},
      {without("name"), R"(missing field "name")"},
      {without("file"), R"(missing field "file")"},
      {without("kind"), R"(missing field "kind")"},
      {without("line"), R"(missing field "line")"},
      {without("return_type"), R"(missing field "return_type")"},
      {without("params"), R"(missing field "params")"},
      {without("variadic"), R"(missing field "variadic")"},
      {without("static"), R"(missing field "static")"},
      {without("inline"), R"(missing field "inline")"},
      {without("signature"), R"(missing field "signature")"},
      {[&] {
         std::string line = variable.Json();
         return line.replace(line.find(R"("type")"), 6, R"("return_type")");
       }(),
       R"(missing field "type")"},
      {with(R"("kind":"function")", R"("kind":"class")"), R"(unknown kind "class")"},
      // A type record's kind, on a line without a type record's fields.
      {with(R"("kind":"function")", R"("kind":"struct")"), R"(missing field "id")"},
      {with(R"("kind":"function")", R"("kind":"unknown")"),
       R"(kind "unknown" on a record that was found)"},
      {with(R"("kind":"function")", R"("kind":7)"), R"(field "kind" is not a string)"},
      {with(R"("name":"f")", R"("name":null)"), R"(field "name" is not a string)"},
      {with(R"("line":1)", R"("line":"1")"), R"(field "line" is not a line number)"},
      {with(R"("line":1)", R"("line":-1)"), R"(field "line" is not a line number)"},
      {with(R"("line":1)", R"("line":4294967296)"), R"(field "line" is not a line number)"},
      {with(R"("static":false)", R"("static":"no")"), R"(field "static" is not true or false)"},
      {with(R"("found":true)", R"("found":1)"), R"(field "found" is not true or false)"},
      {with(R"("params":[])", R"("params":{})"), R"(field "params" is not a list of parameters)"},
      {with(R"("params":[])", R"("params":["int"])"),
       R"(field "params" is not a list of parameters)"},
      {with(R"("params":[])", R"("params":[{"name":"x"}])"), R"(parameter 1 without "type")"},
      {with(R"("params":[])", R"("params":[{"name":"x","type":"int"},{"type":"int"}])"),
       R"(parameter 2 without "name")"},
      {with(R"("params":[])", R"("params":[{"name":"x","type":3}])"),
       R"(parameter 1: field "type" is not a string)"},
      {with(R"("config":[])", R"("config":[1])"), R"(field "config" is not a list of strings)"},
      {with(R"("config":[])", R"("config":"CONFIG_A")"),
       R"(field "config" is not a list of strings)"},
      {R"({"kind":"unknown","found":false,"file":"x.c"})", R"(missing field "name")"},
      {R"({"kind":"macro","name":"x","found":false,"file":"x.c"})", R"(unknown kind "macro")"},
      {with(R"("config":[])", R"("config":[],"type_ids":[])"), R"(missing field "abi")"},
      {with(R"("config":[])", R"("config":[],"abi":"0123456789abcdef")"),
       R"(missing field "type_ids")"},
      {with(R"("config":[])", R"("config":[],"type_ids":["12"],"abi":"0123456789abcdef")"),
       R"(field "type_ids" is not a list of type ids)"},
      {with(R"("config":[])", R"("config":[],"type_ids":[],"abi":"0123456789ABCDEF")"),
       R"(field "abi" is not 16 hexadecimal digits)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    StringPool pool;
    RecordSet set;
    const Error error = Read(function + c.line + "\n" + function, pool, set);
    const std::string expected = "t.json:2: " + c.complaint;
    EXPECT_EQ(error.text.substr(0, expected.size()), expected);
    if (c.complaint.back() != ' ') {
      EXPECT_EQ(error.text, expected);
    }
  }
}

TEST(ReadRecords, BlankLinesCountButAreNoRecords) {
  StringPool pool;
  RecordSet set;
  RecordText r;
  const Error error = Read(r.Json() + "\n  \t\n" + r.Json() + "{\n", pool, set);
  EXPECT_EQ(error.text.substr(0, 10), "t.json:5: ");
  EXPECT_EQ(set.records.size(), 1u);
}

TEST(ReadRecords, TheLastLineNeedsNoLineFeedAndLinesMayEndInCarriageReturns) {
  for (const char* end : {"", "\r", "\r\n"}) {
    SCOPED_TRACE(::testing::Message() << "ending of " << std::string_view(end).size() << " bytes");
    StringPool pool;
    RecordSet set;
    RecordText a;
    RecordText b;
    b.name = "g";
    std::string text = a.Json();
    text.insert(text.size() - 1, "\r");
    std::string last = b.Json();
    last.pop_back();
    ASSERT_TRUE(Read(text + last + end, pool, set).ok());
    ASSERT_EQ(set.records.size(), 2u);
    EXPECT_EQ(pool.Get(set.records[1].name), "g");
  }
}

TEST(ReadRecords, ALastLineWithoutALineFeedIsCutAndTheLinesBeforeItCount) {
  RecordText a;
  RecordText b;
  b.name = "g";
  const std::string two = a.Json() + b.Json();
  const std::string part = b.Json().substr(0, 20);
  RecordText last;
  last.name = "h";
  const std::string whole = last.Json().substr(0, last.Json().size() - 1);
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // a prefix of it; empty: none
    size_t records;
    uint64_t cut_line;
    bool cut_line_whole;
  };
  const Case cases[] = {
      {"part of a record", two + part, "", 2, 3, false},
      {"a whole record", two + whole, "", 3, 3, true},
      {"a whole record and a carriage return", two + whole + "\r", "", 3, 3, true},
      {"part of a record after a blank line", two + "\n" + part, "", 2, 4, false},
      {"part of the only record", part, "", 0, 1, false},
      {"a line that is no record at all", two + "[]", "", 2, 3, false},
      {"blanks", two + " \t", "", 2, 0, false},
      {"a line feed at the end", two, "", 2, 0, false},
      // A line that a line feed ends was written whole: a damaged one is trouble, even last.
      {"part of a record, its line feed after it", two + part + "\n",
       "t.json:3: not valid JSON: ", 0, 0, false},
      {"part of a record before the last line", a.Json() + part + "\n" + part,
       "t.json:2: not valid JSON: ", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StringPool pool;
    RecordSet set;
    const Error error = Read(c.text, pool, set);
    EXPECT_EQ(error.text.substr(0, c.error.size()), c.error);
    if (!c.error.empty()) {
      EXPECT_GT(error.text.size(), c.error.size());
      continue;
    }
    ASSERT_TRUE(error.ok()) << error.text;
    ASSERT_EQ(set.records.size(), c.records);
    if (c.records == 3) {
      EXPECT_EQ(pool.Get(set.records[2].name), "h");
    }
    EXPECT_EQ(set.cut_line, c.cut_line);
    EXPECT_EQ(set.cut_line_whole, c.cut_line_whole);
  }
}

TEST(ReadRecords, ARecordCutAtAnyByteIsPassedOverAndNamed) {
  // Cut inside a string, a number, a literal, the parameters and the conditions, a part of a
  // record is never taken for one nor for trouble.
  const std::string first = std::string(kFunction) + "\n";
  for (size_t keep = 1; keep < sizeof kFunction - 1; ++keep) {
    SCOPED_TRACE(std::string(kFunction, keep));
    StringPool pool;
    RecordSet set;
    const Error error = Read(first + std::string(kFunction, keep), pool, set);
    ASSERT_TRUE(error.ok()) << error.text;
    EXPECT_EQ(set.records.size(), 1u);
    EXPECT_EQ(set.cut_line, 2u);
    EXPECT_FALSE(set.cut_line_whole);
    EXPECT_EQ(CutLineWarning(set),
              "t.json:2: the last line is cut (no line feed ends it, and it is not a whole "
              "record); the lines before it are compared");
  }
  StringPool pool;
  RecordSet whole;
  ASSERT_TRUE(Read(first + kFunction, pool, whole).ok());
  EXPECT_EQ(whole.records_read, 2u);
  EXPECT_EQ(CutLineWarning(whole),
            "t.json:2: the last line is cut (no line feed ends it); its record is whole and is "
            "compared");
  RecordSet uncut;
  ASSERT_TRUE(Read(first + first, pool, uncut).ok());
  EXPECT_EQ(CutLineWarning(uncut), "");
}

TEST(ReadRecords, ARecordRepeatedIsKeptOnceAndAnotherOfTheSameNameIsChained) {
  StringPool pool;
  RecordSet set;
  RecordText function;
  RecordText variable = function;
  variable.kind = "variable";
  RecordText moved = function;
  moved.line = 2;  // another record: the line is kept
  ASSERT_TRUE(
      Read(function.Json() + variable.Json() + function.Json() + moved.Json() + function.Json(),
           pool, set)
          .ok());
  EXPECT_EQ(set.records_read, 5u);
  ASSERT_EQ(set.records.size(), 3u);
  const uint32_t first =
      set.first_by_key.Find(FileNameKey(pool.Intern("lib/a.c"), pool.Intern("f")));
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(set.records[0].next_same_key, 1u);
  EXPECT_EQ(set.records[1].next_same_key, 2u);
  EXPECT_EQ(set.records[2].next_same_key, UINT32_MAX);
}

TEST(ReadRecords, KernelModeShowsInANotFoundRecordOrAFileThatIsNoHeader) {
  struct Case {
    std::vector<RecordText> records;
    uint64_t kernel_line;
  };
  RecordText header;
  header.file = "include/linux/a.h";
  RecordText source;
  source.file = "lib/a.c";
  RecordText not_found = header;
  not_found.found = false;
  const Case cases[] = {
      {{}, 0},
      {{header, header}, 0},
      {{header, source}, 2},
      {{header, not_found}, 2},
  };
  for (const Case& c : cases) {
    StringPool pool;
    RecordSet set;
    std::string text;
    for (const RecordText& r : c.records) text += r.Json();
    SCOPED_TRACE(text);
    ASSERT_TRUE(Read(text, pool, set).ok());
    EXPECT_EQ(set.kernel_line, c.kernel_line);
  }
}

TEST(ReadRecords, TypeRecordsKeepWhatTheWalkCompares) {
  StringPool pool;
  RecordSet set;
  const std::string text =
      R"({"kind":"struct","name":"inet_bind_bucket","id":"9a4c000000000001","file":"include/net/inet_hashtables.h","line":76,"config":[],"layout":"build","size":576,"align":64,"members":[)"
      R"({"name":"ib_net","type":"possible_net_t","offset":0,"bits":64,"type_id":"11ab000000000002"},)"
      R"({"name":"fastreuse","type":"signed char","offset":128,"bits":3,"bitfield":true},)"
      R"({"name":"owners","type":"struct hlist_head *","offset":384,"bits":64,"refs":["struct hlist_head","union u","enum e","u32"]}]})"
      "\n"
      R"({"kind":"enum","name":"skb_drop_reason","id":"00000000000000ff","file":"include/net/dropreason.h","line":3,"config":[],"underlying":"unsigned int","size":32,"align":32,"enumerators":[{"name":"A","value":-5},{"name":"B","value":18446744073709551615}]})"
      "\n"
      R"({"kind":"typedef","name":"possible_net_t","id":"11ab000000000002","file":"include/net/net_namespace.h","line":9,"config":[],"type":"struct possible_net","type_id":"0000000000000003","refs":["struct net"]})"
      "\n"
      R"({"kind":"union","name":"key::payload","id":"0000000000000004","file":"include/linux/key.h","line":1,"config":["CONFIG_X"],"layout":"stand-in","size":null,"align":null,"members":null})"
      "\n"
      R"x({"kind":"function","name":"f","found":true,"file":"lib/a.c","line":1,"return_type":"int","params":[],"variadic":false,"static":false,"inline":false,"signature":"int f(void)","definition":true,"config":[],"type_ids":["9a4c000000000001","00000000000000ff"],"abi":"0c9d000000000005"})x"
      "\n";
  ASSERT_TRUE(Read(text, pool, set).ok());
  ASSERT_EQ(set.records.size(), 1u);
  ASSERT_EQ(set.types.size(), 4u);
  EXPECT_EQ(set.types_read, 4u);
  EXPECT_EQ(set.records_read, 1u);

  const TypeRecord& s = set.types[0];
  EXPECT_EQ(s.kind, TypeKind::kStruct);
  EXPECT_EQ(s.id, 0x9a4c000000000001u);
  EXPECT_EQ(pool.Get(s.name), "inet_bind_bucket");
  EXPECT_EQ(pool.Get(s.file), "include/net/inet_hashtables.h");
  EXPECT_EQ(s.line, 76u);
  EXPECT_TRUE(s.complete);
  EXPECT_EQ(s.size, 576u);
  EXPECT_EQ(s.align, 64u);
  const auto members = set.MembersOf(s);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(pool.Get(members[0].name), "ib_net");
  EXPECT_TRUE(members[0].has_type_id);
  EXPECT_EQ(members[0].type_id, 0x11ab000000000002u);
  EXPECT_EQ(set.TypeOfId(members[0].type_id), &set.types[2]);
  EXPECT_TRUE(members[1].bitfield);
  EXPECT_EQ(members[1].bits, 3u);
  EXPECT_EQ(members[1].offset, 128u);
  EXPECT_FALSE(members[1].has_type_id);
  const auto refs = set.RefsOf(members[2]);
  ASSERT_EQ(refs.size(), 4u);
  EXPECT_EQ(refs[0], (TypeRef{TypeKind::kStruct, pool.Intern("hlist_head")}));
  EXPECT_EQ(refs[1], (TypeRef{TypeKind::kUnion, pool.Intern("u")}));
  EXPECT_EQ(refs[2], (TypeRef{TypeKind::kEnum, pool.Intern("e")}));
  EXPECT_EQ(refs[3], (TypeRef{TypeKind::kTypedef, pool.Intern("u32")}));

  const TypeRecord& e = set.types[1];
  EXPECT_EQ(e.kind, TypeKind::kEnum);
  EXPECT_EQ(pool.Get(e.underlying), "unsigned int");
  const auto enumerators = set.EnumeratorsOf(e);
  ASSERT_EQ(enumerators.size(), 2u);
  EXPECT_EQ(enumerators[0].value, -5);
  EXPECT_FALSE(enumerators[0].is_unsigned);
  EXPECT_EQ(static_cast<uint64_t>(enumerators[1].value), UINT64_MAX);
  EXPECT_TRUE(enumerators[1].is_unsigned);
  EXPECT_TRUE(set.MembersOf(e).empty());

  // A typedef's target is its one member, without a name.
  const TypeRecord& t = set.types[2];
  EXPECT_EQ(t.kind, TypeKind::kTypedef);
  ASSERT_EQ(set.MembersOf(t).size(), 1u);
  EXPECT_EQ(pool.Get(set.MembersOf(t)[0].type), "struct possible_net");
  EXPECT_EQ(set.MembersOf(t)[0].type_id, 3u);
  ASSERT_EQ(set.RefsOf(set.MembersOf(t)[0]).size(), 1u);
  EXPECT_EQ(pool.Get(set.RefsOf(set.MembersOf(t)[0])[0].name), "net");

  EXPECT_EQ(set.types[3].kind, TypeKind::kUnion);
  EXPECT_FALSE(set.types[3].complete);
  EXPECT_TRUE(set.MembersOf(set.types[3]).empty());
  EXPECT_EQ(set.first_type_by_name.Find(TypeNameKey(TypeKind::kUnion, pool.Intern("key::payload"))),
            3u);

  const Record& f = set.records[0];
  EXPECT_TRUE(f.has_abi);
  EXPECT_EQ(f.abi, 0x0c9d000000000005u);
  EXPECT_EQ(std::vector<uint64_t>(set.TypeIdsOf(f).begin(), set.TypeIdsOf(f).end()),
            (std::vector<uint64_t>{0x9a4c000000000001u, 0xffu}));
}

TEST(ReadRecords, TypeRecordsNeverDecideTheModeAndEachIdCountsOnce) {
  TypeText in_source;
  in_source.file = "lib/a.c";  // a type a source defines: no kernel-mode record
  TypeText other = in_source;
  other.members = {[] {
    MemberText m;
    m.name = "x";
    return m;
  }()};
  other.file = "include/other.h";
  RecordText header;
  header.file = "include/linux/a.h";
  StringPool pool;
  RecordSet set;
  ASSERT_TRUE(
      Read(in_source.Json() + header.Json() + in_source.Json() + other.Json() + in_source.Json(),
           pool, set)
          .ok());
  EXPECT_EQ(set.kernel_line, 0u);
  EXPECT_EQ(set.records.size(), 1u);
  EXPECT_EQ(set.types_read, 4u);
  ASSERT_EQ(set.types.size(), 2u);
  // Two definitions of one name, chained.
  EXPECT_EQ(set.first_type_by_name.Find(TypeNameKey(TypeKind::kStruct, pool.Intern("s"))), 0u);
  EXPECT_EQ(set.types[0].next_same_name, 1u);
  EXPECT_EQ(set.types[1].next_same_name, kNoIndex);
  // A file of type records alone holds no records.
  RecordSet types_only;
  ASSERT_TRUE(Read(in_source.Json() + other.Json(), pool, types_only).ok());
  EXPECT_TRUE(types_only.records.empty());
  EXPECT_EQ(types_only.kernel_line, 0u);
}

TEST(ReadRecords, ATypeRecordThatIsNotTheAnalyzersIsNamedWithItsLine) {
  TypeText s;
  s.members = {[] {
    MemberText m;
    m.name = "x";
    return m;
  }()};
  const std::string good = s.Json();
  auto with = [&](std::string_view from, std::string_view to) {
    std::string line = good;
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  TypeText e;
  e.kind = "enum";
  e.enumerators = {{"A", "1"}};
  TypeText t;
  t.kind = "typedef";
  t.target.type = "int";
  const std::string member = R"({"name":"x","type":"int","offset":0,"bits":32})";
  const std::pair<std::string, std::string> cases[] = {
      {with(R"("id":")", R"("i":")"), R"(missing field "id")"},
      {with(R"("id":")", R"("id":"x)"), R"(field "id" is not 16 hexadecimal digits)"},
      {with(R"("line":1,)", ""), R"(missing field "line")"},
      {with(R"("size":64,)", ""), R"(missing field "size")"},
      {with(R"("align":32)", R"("align":"32")"), R"(field "align" is not a number of bits)"},
      {with(R"("size":64)", R"("size":null)"), "a size, an alignment and members, or none of them"},
      {with(member, R"({"name":"x","type":"int","bits":32})"),
       R"(member 1: missing field "offset")"},
      {with(member, R"({"name":"x","type":"int","offset":0,"bits":32,"type_id":7})"),
       R"(member 1: field "type_id" is not 16 hexadecimal digits)"},
      {with(member, R"({"name":"x","type":"int","offset":0,"bits":32,"refs":"struct a"})"),
       R"(member 1: field "refs" is not a list of type names)"},
      {with(R"("members":[)" + member + "]", R"("members":{})"),
       R"(field "members" is not a list of members)"},
      {[&] {
         std::string line = e.Json();
         return line.replace(line.find(R"("value":1)"), 9, R"("value":1.5)");
       }(),
       R"(enumerator 1: field "value" is not an integer)"},
      {[&] {
         std::string line = e.Json();
         return line.replace(line.find(R"("underlying")"), 12, R"("base")");
       }(),
       R"(missing field "underlying")"},
      {[&] {
         std::string line = e.Json();
         return line.replace(line.find(R"("size":)"), 9, R"("size":null)");
       }(),
       "a size and an alignment, or neither"},
      {[&] {
         std::string line = t.Json();
         return line.replace(line.find(R"("type")"), 6, R"("target")");
       }(),
       R"(missing field "type")"},
  };
  TypeText other;
  other.name = "other";
  for (const auto& [line, complaint] : cases) {
    SCOPED_TRACE(line);
    StringPool pool;
    RecordSet set;
    EXPECT_EQ(Read(other.Json() + line + "\n", pool, set).text, "t.json:2: " + complaint);
  }
  // An id known already, from this file or another, stands for the definition that follows
  // on its line, which is not read again; but the line must still be a whole record.
  StringPool pool;
  RecordSet old_set;
  ASSERT_TRUE(Read(good, pool, old_set).ok());
  const std::string cut = good.substr(0, good.find(R"("members")") + 12) + "\n";
  const RecordSet* const knowns[] = {nullptr, &old_set};
  for (const RecordSet* known : knowns) {
    RecordSet set;
    const std::string text = known == nullptr ? good + cut : cut;
    const Error error = ReadRecordsFromText("t.json", text, pool, set, known);
    EXPECT_EQ(error.text.rfind(known == nullptr ? "t.json:2: " : "t.json:1: ", 0), 0u)
        << error.text;
    EXPECT_NE(error.text, "");
  }
  // Where it is, and the parse that reached it, are this line's.
  RecordSet moved;
  TypeText elsewhere = s;
  elsewhere.file = "include/t.h";
  elsewhere.line = 9;
  elsewhere.config = R"(["CONFIG_A"])";
  elsewhere.layout = "stand-in";
  ASSERT_EQ(elsewhere.Id(), s.Id());
  ASSERT_TRUE(ReadRecordsFromText("t.json", elsewhere.Json(), pool, moved, &old_set).ok());
  ASSERT_EQ(moved.types.size(), 1u);
  EXPECT_EQ(pool.Get(moved.types[0].file), "include/t.h");
  EXPECT_EQ(moved.types[0].line, 9u);
  std::string config;
  AppendConfigEntry(config, "CONFIG_A");
  EXPECT_EQ(moved.types[0].config, pool.Intern(config));
  EXPECT_EQ(moved.types[0].layout, TypeLayout::kStandIn);
  EXPECT_NE(old_set.types[0].config, moved.types[0].config);
  EXPECT_EQ(old_set.types[0].layout, TypeLayout::kBuild);
  ASSERT_EQ(moved.MembersOf(moved.types[0]).size(), 1u);
  EXPECT_EQ(pool.Get(moved.MembersOf(moved.types[0])[0].name), "x");
}

TEST(ReadRecords, AFileIsReadInPiecesWhateverTheLengthOfItsLines) {
  // Far more than the reader's 1 MiB buffer, with lines cut at every buffer boundary, and one
  // line longer than the buffer.
  quorlin::testing::TempDir dir;
  std::string text;
  for (int i = 0; i < 30000; ++i) {
    RecordText r;
    r.name = "function_" + std::to_string(i);
    r.params = {{"argument", "unsigned long"}, {"other", std::string(i % 97, 'x')}};
    text += r.Json();
  }
  RecordText long_one;
  long_one.name = "long_one";
  long_one.type = std::string(3 << 20, 't');
  text += long_one.Json();
  RecordText last;
  last.name = "last";
  text += last.Json();
  ASSERT_GT(text.size(), size_t{6} << 20);
  const std::string path = dir.Write("big.json", text);
  StringPool pool;
  RecordSet set;
  ASSERT_TRUE(ReadRecords(path, pool, set).ok());
  ASSERT_EQ(set.records.size(), 30002u);
  EXPECT_EQ(pool.Get(set.records[12345].name), "function_12345");
  EXPECT_EQ(pool.Get(set.ParamsOf(set.records[12345])[1].type), std::string(12345 % 97, 'x'));
  EXPECT_EQ(pool.Get(set.records[30000].type).size(), size_t{3} << 20);
  EXPECT_EQ(pool.Get(set.records[30001].name), "last");
}

TEST(ReadRecords, AFileThatCannotBeOpenedSaysSo) {
  quorlin::testing::TempDir dir;
  StringPool pool;
  RecordSet set;
  const std::string missing = dir / "missing.json";
  EXPECT_EQ(ReadRecords(missing, pool, set).text,
            "open " + missing + ": no such file or directory");
  EXPECT_EQ(ReadRecords(dir.path(), pool, set).text, "read " + dir.path() + ": is a directory");
}

}  // namespace
}  // namespace quorlin::diff

namespace quorlin::diff {
namespace {

TEST(StringPool, EqualStringsGetOneIdAndTheirViewsStayValid) {
  StringPool pool;
  EXPECT_EQ(pool.Intern(""), 0u);
  std::vector<uint32_t> ids;
  std::vector<std::string_view> views;
  for (int i = 0; i < 100000; ++i) {
    ids.push_back(pool.Intern("name_" + std::to_string(i)));
    views.push_back(pool.Get(ids.back()));
  }
  const std::string big(3 << 20, 'b');  // larger than a block
  const uint32_t big_id = pool.Intern(big);
  for (int i = 0; i < 100000; i += 997) {
    EXPECT_EQ(pool.Intern("name_" + std::to_string(i)), ids[i]);
    EXPECT_EQ(views[i], "name_" + std::to_string(i));
    EXPECT_EQ(views[i].data(), pool.Get(ids[i]).data());
  }
  EXPECT_EQ(pool.Intern(big), big_id);
  EXPECT_EQ(pool.Get(big_id), big);
  EXPECT_EQ(pool.size(), 100002u);
  EXPECT_NE(pool.Intern(std::string_view("a\0b", 3)), pool.Intern("a"));
}

TEST(KeyIndex, KeepsTheFirstIndexOfEachKey) {
  KeyIndex index;
  EXPECT_EQ(index.Find(0), KeyIndex::kNone);
  // Keys that differ only in their high or low half, zero among them.
  for (uint64_t k = 0; k < 50000; ++k) {
    ASSERT_EQ(index.Insert(k << 32, static_cast<uint32_t>(k)), k);
    ASSERT_EQ(index.Insert(k, static_cast<uint32_t>(k + 50000)), k == 0 ? 0 : k + 50000);
  }
  EXPECT_EQ(index.size(), 99999u);
  EXPECT_EQ(index.Insert(uint64_t{7} << 32, 1), 7u);  // already there: kept
  EXPECT_EQ(index.Find(uint64_t{12345} << 32), 12345u);
  EXPECT_EQ(index.Find(12345), 62345u);
  EXPECT_EQ(index.Find(uint64_t{50000} << 32), KeyIndex::kNone);
  size_t seen = 0;
  index.ForEach([&](uint64_t key, uint32_t value) {
    ++seen;
    EXPECT_EQ(index.Find(key), value);
  });
  EXPECT_EQ(seen, index.size());
}

}  // namespace
}  // namespace quorlin::diff
