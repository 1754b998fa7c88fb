#include "diff/types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diff/compare.h"
#include "diff/report.h"
#include "record_builder.h"

namespace quorlin::diff {
namespace {

using Lines = std::vector<std::string>;

MemberText Field(std::string name, std::string type, int offset, int bits = 32) {
  MemberText m;
  m.name = std::move(name);
  m.type = std::move(type);
  m.offset = offset;
  m.bits = bits;
  return m;
}

// A member that points at `to`.
MemberText Pointer(std::string name, const TypeText& to, int offset) {
  MemberText m = Field(std::move(name), to.Ref() + " *", offset, 64);
  m.refs = {to.Ref()};
  return m;
}

// A member that holds `type` by value.
MemberText Holds(std::string name, const TypeText& type, int offset, int bits) {
  MemberText m = Field(std::move(name), type.Ref(), offset, bits);
  m.type_id = type.Id();
  return m;
}

TypeText Struct(std::string name, std::vector<MemberText> members, std::string file = "include/s.h",
                std::string size = "64") {
  TypeText t;
  t.name = std::move(name);
  t.members = std::move(members);
  t.file = std::move(file);
  t.size = std::move(size);
  return t;
}

TypeText Typedef(std::string name, std::string type, const TypeText* held) {
  TypeText t;
  t.kind = "typedef";
  t.name = std::move(name);
  t.target.type = std::move(type);
  if (held != nullptr) t.target.type_id = held->Id();
  return t;
}

// An exported function of one parameter for each of `params`, its type_ids the types given,
// its abi standing for `abi_seed`.
RecordText Export(std::string name, std::vector<std::pair<std::string, std::string>> params,
                  std::vector<const TypeText*> types, const std::string& abi_seed) {
  RecordText r;
  r.name = std::move(name);
  r.params = std::move(params);
  for (const TypeText* type : types) r.type_ids.push_back(type->Id());
  r.abi = HexOf(abi_seed);
  return r;
}

// Two files of type records and records, compared as quorlin-diff compares them.
class TypesTest : public ::testing::Test {
 protected:
  void Compare(const std::vector<TypeText>& old_types, const std::vector<RecordText>& old_records,
               const std::vector<TypeText>& new_types, const std::vector<RecordText>& new_records) {
    auto text = [](const std::vector<TypeText>& types, const std::vector<RecordText>& records) {
      std::string out;
      for (const TypeText& t : types) out += t.Json();
      for (const RecordText& r : records) out += r.Json();
      return out;
    };
    old_ = RecordSet();
    new_ = RecordSet();
    ASSERT_TRUE(ReadRecordsFromText("old.json", text(old_types, old_records), pool_, old_).ok());
    ASSERT_TRUE(ReadRecordsFromText("new.json", text(new_types, new_records), pool_, new_).ok());
    changes_ = diff::Compare(old_, new_, Mode::kKernel, pool_);
    report_ = CompareTypes(old_, new_, changes_, pool_);
  }

  // Each changed type's report line.
  Lines TypeLines() const {
    Lines lines;
    for (const ChangedType& type : report_.types) {
      std::string line;
      AppendTypeText(line, type, pool_);
      line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  // Each changed type's --json line.
  Lines JsonLines() const {
    Lines lines;
    for (const ChangedType& type : report_.types) {
      std::string line;
      AppendTypeJson(line, type, pool_);
      lines.push_back(line);
    }
    return lines;
  }

  // Each abi change's line, with the changed types its export reaches.
  Lines ExportLines() const {
    Lines lines;
    for (size_t i = 0; i < changes_.size(); ++i) {
      if (changes_[i].kind != ChangeKind::kAbi) continue;
      std::vector<std::string> through;
      for (uint32_t type : report_.types_of_change[i]) {
        through.push_back(TypeDisplay(*report_.types[type].new_type, pool_));
      }
      std::string line;
      AppendText(line, changes_[i], pool_, through);
      line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  StringPool pool_;
  RecordSet old_;
  RecordSet new_;
  std::vector<Change> changes_;
  TypeReport report_;
};

TEST_F(TypesTest, EachKindOfChangeInATypesOwnDefinition) {
  const TypeText base = Struct("s", {Field("a", "int", 0), Field("b", "int", 32)});
  TypeText bitfields = base;
  bitfields.members[0].bitfield = true;
  bitfields.members[0].bits = 3;
  TypeText e;
  e.kind = "enum";
  e.name = "e";
  e.size = "32";
  e.enumerators = {{"E_A", "0"}, {"E_B", "-1"}, {"E_MAX", "2"}};
  TypeText t_int;
  t_int.kind = "typedef";
  t_int.name = "t_t";
  t_int.target.type = "int";
  TypeText t_struct = Struct("t_t", {Field("v", "int", 0)}, "include/s.h", "32");
  TypeText declared = base;
  declared.declared_only = true;

  struct Case {
    const char* what;
    TypeText old_type;
    TypeText new_type;
    std::vector<TypeText> others;  // in both files
    std::string changes;           // of the report line, before "reached by"
  };
  auto edit = [](TypeText type, auto change) {
    change(type);
    return type;
  };
  const Case cases[] = {
      {"member added",
       base,
       edit(base,
            [](TypeText& t) {
              t.members.push_back(Field("c", "long", 64, 64));
              t.size = "128";
              t.align = "64";
            }),
       {},
       "size 64 -> 128; align 32 -> 64; member added 'c' (type 'long', offset 64)"},
      {"member removed",
       base,
       edit(base,
            [](TypeText& t) {
              t.members.pop_back();
              t.size = "32";
            }),
       {},
       "size 64 -> 32; member removed 'b' (type 'int', offset 32)"},
      {"member retyped",
       base,
       edit(base, [](TypeText& t) { t.members[1].type = "unsigned int"; }),
       {},
       "member 'b' type 'int' -> 'unsigned int'"},
      {"member of another type by the same spelling",
       edit(base, [&](TypeText& t) { t.members[1] = Holds("b", t_int, 32, 32); }),
       edit(base,
            [&](TypeText& t) {
              t.members[1] = Holds("b", t_struct, 32, 32);
              t.members[1].type = "t_t";
            }),
       {t_int, t_struct},
       "member 'b' type 't_t' (t_t) -> 't_t' (struct t_t)"},
      {"members moved",
       base,
       edit(base,
            [](TypeText& t) {
              t.members[0].offset = 32;
              t.members[1].offset = 0;
            }),
       {},
       "member 'a' offset 0 -> 32; member 'b' offset 32 -> 0"},
      {"bitfield width",
       bitfields,
       edit(bitfields, [](TypeText& t) { t.members[0].bits = 4; }),
       {},
       "member 'a' bitfield width 3 -> 4"},
      {"no longer a bitfield",
       bitfields,
       edit(bitfields,
            [](TypeText& t) {
              t.members[0].bitfield = false;
              t.members[0].bits = 32;
            }),
       {},
       "member 'a' bitfield width 3 -> no bitfield"},
      {"defined", declared, base, {}, "now defined, size 64"},
      {"no longer defined", base, declared, {}, "no longer defined, only declared"},
      {"an enum defined",
       edit(e, [](TypeText& t) { t.declared_only = true; }),
       e,
       {},
       "now defined, size 32"},
      {"enumerators added and revalued",
       e,
       edit(e,
            [](TypeText& t) {
              t.enumerators = {{"E_A", "0"}, {"E_B", "-1"}, {"E_C", "2"}, {"E_MAX", "3"}};
            }),
       {},
       "enumerator added 'E_C' (value 2); enumerator 'E_MAX' value 2 -> 3"},
      {"enumerator removed, a negative one revalued, one beyond the signed range",
       e,
       edit(e,
            [](TypeText& t) {
              t.enumerators = {{"E_B", "-2"}, {"E_MAX", "18446744073709551615"}};
            }),
       {},
       "enumerator 'E_B' value -1 -> -2; enumerator 'E_MAX' value 2 -> 18446744073709551615; "
       "enumerator removed 'E_A' (value 0)"},
      {"enum underlying type and size",
       e,
       edit(e,
            [](TypeText& t) {
              t.underlying = "unsigned long";
              t.size = "64";
              t.align = "64";
            }),
       {},
       "size 32 -> 64; align 32 -> 64; underlying type 'unsigned int' -> 'unsigned long'"},
      {"typedef retargeted",
       t_int,
       edit(t_int, [](TypeText& t) { t.target.type = "long"; }),
       {},
       "target 'int' -> 'long'"},
      {"typedef of another type by the same spelling",
       edit(t_int,
            [&](TypeText& t) {
              t.target.type = "struct t_t";
              t.target.type_id = base.Id();
            }),
       edit(t_int,
            [&](TypeText& t) {
              t.target.type = "struct t_t";
              t.target.type_id = t_struct.Id();
            }),
       {base, t_struct},
       "target 'struct t_t' (struct s) -> 'struct t_t' (struct t_t)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TypeText> old_types = c.others;
    old_types.push_back(c.old_type);
    std::vector<TypeText> new_types = c.others;
    new_types.push_back(c.new_type);
    const std::string param = c.old_type.Ref() + " *";
    Compare(old_types, {Export("f", {{"p", param}}, {&c.old_type}, "old")}, new_types,
            {Export("f", {{"p", param}}, {&c.new_type}, "new")});
    EXPECT_EQ(TypeLines(),
              Lines{"include/s.h: " + c.old_type.Ref() + ": " + c.changes +
                    "; reached by 1 export, e.g. f: param 1 'p' -> " + c.old_type.Ref()});
  }
}

TEST_F(TypesTest, AHolderOfAChangedTypeChangesWithIt) {
  // `outer` holds `inner` by value: nothing of its own text or layout moves, but what it holds
  // is another type now. A typedef of it says nothing more than its target does.
  const TypeText inner = Struct("inner", {Field("x", "int", 0)}, "include/s.h", "32");
  TypeText inner2 = inner;
  inner2.members[0].type = "unsigned int";
  const TypeText outer = Struct("outer", {Holds("in", inner, 0, 32), Field("y", "int", 32)});
  const TypeText outer2 = Struct("outer", {Holds("in", inner2, 0, 32), Field("y", "int", 32)});
  const TypeText outer_t = Typedef("outer_t", "struct outer", &outer);
  const TypeText outer2_t = Typedef("outer_t", "struct outer", &outer2);
  ASSERT_NE(outer.Id(), outer2.Id());
  ASSERT_NE(outer_t.Id(), outer2_t.Id());
  Compare({inner, outer, outer_t}, {Export("f", {{"o", "outer_t"}}, {&outer_t}, "old")},
          {inner2, outer2, outer2_t}, {Export("f", {{"o", "outer_t"}}, {&outer2_t}, "new")});
  EXPECT_EQ(TypeLines(), (Lines{"include/s.h: struct inner: member 'x' type 'int' -> 'unsigned "
                                "int'; reached by 1 export, e.g. f: param 1 'o' -> outer_t -> "
                                "struct outer.in -> struct inner",
                                "include/s.h: struct outer: member 'in' holds a changed struct "
                                "inner; reached by 1 export, e.g. f: param 1 'o' -> outer_t -> "
                                "struct outer"}));
  ASSERT_EQ(JsonLines().size(), 2u);
  EXPECT_NE(
      JsonLines()[1].find(R"j({"what":"member_content","member":"in","held":"struct inner"})j"),
      std::string::npos)
      << JsonLines()[1];
}

// A type its source keeps to itself is only declared in its users' records; its definition,
// written beside as private, is told where it differs, beside changed records, and is never
// taken for the target of a pointer.
TEST_F(TypesTest, APrivateDefinitionIsToldBesideChangedRecords) {
  TypeText declared = Struct("hidden", {}, "lib/a.c");
  declared.declared_only = true;
  TypeText hidden = Struct("hidden", {Field("a", "int", 0)}, "lib/a.c", "32");
  hidden.is_private = true;
  TypeText hidden2 = hidden;
  hidden2.members.push_back(Field("b", "int", 32));
  hidden2.size = "64";
  TypeText other = hidden;
  other.name = "other";
  other.file = "lib/b.c";
  TypeText other2 = other;
  other2.members[0].type = "long";
  // A header's type that points at the name: the declared record is its target.
  const TypeText holder = Struct("holder", {Pointer("h", declared, 0)}, "include/h.h");
  const std::vector<std::pair<std::string, std::string>> params = {{"p", "struct holder *"}};
  RecordText g = Export("g", {{"x", "int"}}, {}, "same");
  g.file = "lib/b.c";
  Compare({declared, hidden, other, holder}, {Export("f", params, {&holder}, "old"), g},
          {declared, hidden2, other2, holder}, {Export("f", params, {&holder}, "new"), g});
  EXPECT_EQ(TypeLines(), (Lines{"lib/a.c: struct hidden: size 32 -> 64; member added 'b' (type "
                                "'int', offset 32); private to its source",
                                "lib/b.c: struct other: member 'a' type 'int' -> 'long'; private "
                                "to its source"}));
  EXPECT_EQ(ExportLines(), Lines{"lib/a.c: f: abi changed, no type difference found"});
  ASSERT_EQ(JsonLines().size(), 2u);
  EXPECT_NE(JsonLines()[0].find(R"("private":true,"exports":0})"), std::string::npos)
      << JsonLines()[0];

  // No record changed: nothing is told.
  Compare({declared, hidden, holder}, {Export("f", params, {&holder}, "same")},
          {declared, hidden2, holder}, {Export("f", params, {&holder}, "same")});
  EXPECT_TRUE(changes_.empty());
  EXPECT_EQ(TypeLines(), Lines{});
}

// A definition several parses made is written once, with the first one's config and layout:
// narrowed by them, a pointer's target may be another parse's definition. An export left
// without a changed type is walked again with every definition; one the narrowed walk
// explains is not.
TEST_F(TypesTest, AnExportLeftWithoutAChangedTypeIsWalkedWithEveryDefinition) {
  const TypeText ours = Struct("regs", {Field("a", "int", 0)}, "include/r.h", "32");
  TypeText theirs = Struct("regs", {Field("b", "long", 0, 64)}, "include/r.h", "64");
  theirs.config = R"(["CONFIG_X"])";
  theirs.layout = "stand-in";
  TypeText theirs2 = theirs;
  theirs2.members.push_back(Field("c", "long", 64, 64));
  theirs2.size = "128";
  const TypeText task = Struct("task", {Pointer("regs", ours, 0)}, "include/t.h");
  const TypeText inner = Struct("inner", {Field("x", "int", 0)}, "include/t.h", "32");
  TypeText inner2 = inner;
  inner2.members[0].type = "unsigned int";
  const TypeText other =
      Struct("other", {Pointer("regs", ours, 0), Holds("in", inner, 64, 32)}, "include/t.h", "96");
  const TypeText other2 =
      Struct("other", {Pointer("regs", ours, 0), Holds("in", inner2, 64, 32)}, "include/t.h", "96");
  const std::vector<std::pair<std::string, std::string>> f_params = {{"t", "struct task *"}};
  const std::vector<std::pair<std::string, std::string>> g_params = {{"o", "struct other *"}};
  Compare({ours, theirs, task, inner, other},
          {Export("f", f_params, {&task}, "old"), Export("g", g_params, {&other}, "old")},
          {ours, theirs2, task, inner2, other2},
          {Export("f", f_params, {&task}, "new"), Export("g", g_params, {&other2}, "new")});
  EXPECT_EQ(ExportLines(), (Lines{"lib/a.c: f: abi changed through struct regs",
                                  "lib/a.c: g: abi changed through struct inner, struct other"}));
  const Lines types = TypeLines();
  ASSERT_EQ(types.size(), 3u) << ::testing::PrintToString(types);
  EXPECT_EQ(types[0],
            "include/r.h: struct regs: size 64 -> 128; member added 'c' (type 'long', offset 64); "
            "reached by 1 export, e.g. f: param 1 't' -> struct task.regs -> struct regs");
}

TEST_F(TypesTest, AChangeTwoPointersAwayIsFoundWithItsPath) {
  const TypeText c = Struct("c", {Field("x", "int", 0)}, "include/c.h", "32");
  TypeText c2 = c;
  c2.members[0].type = "long";
  c2.members[0].bits = 64;
  c2.size = "64";
  c2.align = "64";
  // The pointers name their targets by name: `a` and `b` are the same on both sides.
  const TypeText b = Struct("b", {Pointer("leaf", c, 0)}, "include/b.h");
  const TypeText a =
      Struct("a", {Field("n", "int", 0), Pointer("next", b, 64)}, "include/a.h", "128");
  const RecordText f = Export("f", {{"x", "int"}, {"a", "struct a *"}}, {&a}, "old");
  RecordText f2 = f;
  f2.abi = HexOf("new");
  Compare({a, b, c}, {f}, {a, b, c2}, {f2});
  EXPECT_EQ(TypeLines(), (Lines{"include/c.h: struct c: size 32 -> 64; align 32 -> 64; member "
                                "'x' type 'int' -> 'long'; reached by 1 export, e.g. f: param 2 "
                                "'a' -> struct a.next -> struct b.leaf -> struct c"}));
  EXPECT_EQ(ExportLines(), Lines{"lib/a.c: f: abi changed through struct c"});
}

TEST_F(TypesTest, ACycleOfPointersEndsAndAChangeInItIsFound) {
  TypeText list_head = Struct("list_head", {}, "include/linux/types.h", "128");
  list_head.members = {Field("next", "struct list_head *", 0, 64),
                       Field("prev", "struct list_head *", 64, 64)};
  list_head.members[0].refs = list_head.members[1].refs = {"struct list_head"};
  TypeText owner = Struct("owner", {}, "include/o.h", "192");
  TypeText node = Struct("node", {}, "include/o.h", "192");
  // node and owner point at each other and both hold a list_head.
  node.members = {Holds("list", list_head, 0, 128), Field("owner", "struct owner *", 128, 64)};
  node.members[1].refs = {"struct owner"};
  owner.members = {Holds("head", list_head, 0, 128), Field("first", "struct node *", 128, 64),
                   Field("count", "int", 128 + 64)};
  owner.members[1].refs = {"struct node"};
  TypeText owner2 = owner;
  owner2.members[2].type = "long";
  const RecordText f = Export("f", {{"n", "struct node *"}}, {&node}, "old");
  RecordText f2 = f;
  f2.abi = HexOf("new");
  Compare({list_head, node, owner}, {f}, {list_head, node, owner2}, {f2});
  EXPECT_EQ(TypeLines(), (Lines{"include/o.h: struct owner: member 'count' type 'int' -> 'long'; "
                                "reached by 1 export, e.g. f: param 1 'n' -> struct node.owner "
                                "-> struct owner"}));
  // The abi changed, but nothing in the cycle did: said so.
  Compare({list_head, node, owner}, {f}, {list_head, node, owner}, {f2});
  EXPECT_EQ(TypeLines(), Lines{});
  EXPECT_EQ(ExportLines(), Lines{"lib/a.c: f: abi changed, no type difference found"});
}

TEST_F(TypesTest, ALeafSharedByExportsCountsEachOnceWithTheFirstShortestPath) {
  const TypeText k = Struct("k", {Field("x", "int", 0)}, "include/k.h", "32");
  TypeText k2 = k;
  k2.members[0].name = "y";
  const TypeText w =
      Struct("w", {Pointer("k", k, 0), Pointer("again", k, 64)}, "include/w.h", "128");
  const TypeText o = Struct("o", {Field("z", "int", 0)}, "include/o.h", "32");
  TypeText o2 = o;
  o2.members.push_back(Field("extra", "int", 32));
  o2.size = "64";
  auto exports = [&](const char* seed, const TypeText& k_type, const TypeText& o_type) {
    return std::vector<RecordText>{
        Export("alpha", {{"w", "struct w *"}}, {&w}, seed),
        Export("beta", {{"k", "struct k *"}}, {&k_type}, seed),
        Export("gamma", {{"w", "struct w *"}, {"o", "struct o *"}}, {&w, &o_type}, seed),
        // Its abi stays: not an export that the change reaches.
        Export("same", {{"w", "const struct w *"}}, {&w}, "same"),
    };
  };
  Compare({k, w, o}, exports("old", k, o), {k2, w, o2}, exports("new", k2, o2));
  EXPECT_EQ(TypeLines(),
            (Lines{"include/k.h: struct k: member added 'y' (type 'int', offset 0); member "
                   "removed 'x' (type 'int', offset 0); reached by 3 exports, e.g. beta: param 1 "
                   "'k' -> struct k",
                   "include/o.h: struct o: size 32 -> 64; member added 'extra' (type 'int', offset "
                   "32); reached by 1 export, e.g. gamma: param 2 'o' -> struct o"}));
  EXPECT_EQ(ExportLines(), (Lines{"lib/a.c: alpha: abi changed through struct k",
                                  "lib/a.c: beta: abi changed through struct k",
                                  "lib/a.c: gamma: abi changed through struct k, struct o"}));
}

// A definition of `name` for a target whose pointers are `pointer_bits` wide, from a parse of
// `config` under a stand-in layout: a pointer, then a long long where that target aligns it.
TypeText Priv(int pointer_bits, std::string config = "[]") {
  const int at = pointer_bits;
  TypeText t = Struct(
      "priv", {Field("next", "struct priv *", 0, pointer_bits), Field("v", "long long", at, 64)},
      "drivers/x/priv.h", std::to_string(at + 64));
  t.align = std::to_string(pointer_bits);
  t.config = std::move(config);
  t.layout = "stand-in";
  return t;
}

// `type` with `member` added at its end, 32 bits wide, its size grown to `size`.
TypeText WithMember(TypeText type, const std::string& member, int size,
                    std::string type_name = "int") {
  type.members.push_back(Field(member, std::move(type_name), std::stoi(type.size)));
  type.size = std::to_string(size);
  return type;
}

Lines Sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(TypesTest, SeveralDefinitionsOfOneNameAreTold) {
  const TypeText x86 =
      Struct("pt_regs", {Field("ax", "long", 0, 64)}, "arch/x86/include/asm/ptrace.h", "64");
  const TypeText arm = Struct("pt_regs", {Field("regs", "u64[31]", 0, 64 * 31)},
                              "arch/arm64/include/asm/ptrace.h", "1984");
  TypeText x86_2 = x86;
  x86_2.members[0].name = "rax";
  TypeText arm2 = arm;
  arm2.members.push_back(Field("sp", "u64", 1984, 64));
  arm2.size = "2048";
  const TypeText task = Struct("task", {Pointer("regs", x86, 0)}, "include/linux/sched.h");
  const std::string x86_line =
      "arch/x86/include/asm/ptrace.h: struct pt_regs: member added 'rax' (type 'long', offset 0); "
      "member removed 'ax' (type 'long', offset 0); reached by 1 export, e.g. f: ";
  const std::string arm_line =
      "arch/arm64/include/asm/ptrace.h: struct pt_regs: size 1984 -> 2048; member added 'sp' "
      "(type 'u64', offset 1984); reached by 1 export, e.g. f: ";
  const std::vector<std::pair<std::string, std::string>> params = {{"t", "struct task *"}};

  // A pointer from a type in neither file: each definition, old and new paired by file.
  Compare({x86, arm, task}, {Export("f", params, {&task}, "old")}, {x86_2, arm, task},
          {Export("f", params, {&task}, "new")});
  EXPECT_EQ(TypeLines(), Lines{x86_line + "param 1 't' -> struct task.regs -> struct pt_regs"});
  Compare({x86, arm, task}, {Export("f", params, {&task}, "old")}, {x86_2, arm2, task},
          {Export("f", params, {&task}, "new")});
  EXPECT_EQ(TypeLines(), (Lines{arm_line + "param 1 't' -> struct task.regs -> struct pt_regs",
                                x86_line + "param 1 't' -> struct task.regs -> struct pt_regs"}));

  // A pointer from a type of one definition's file: that one.
  TypeText x86_task = task;
  x86_task.file = x86.file;
  Compare({x86, arm, x86_task}, {Export("f", params, {&x86_task}, "old")}, {x86, arm2, x86_task},
          {Export("f", params, {&x86_task}, "new")});
  EXPECT_EQ(TypeLines(), Lines{});
  EXPECT_EQ(ExportLines(), Lines{"lib/a.c: f: abi changed, no type difference found"});

  // A pointer from a type that holds one definition by value: that one.
  auto frame = [](const TypeText& held) {
    return Struct("frame",
                  {Pointer("saved", held, 0), Holds("regs", held, 64, std::stoi(held.size))},
                  "include/f.h");
  };
  const TypeText frame_old = frame(arm);
  const TypeText frame_new = frame(arm2);
  const std::vector<std::pair<std::string, std::string>> frame_params = {{"fr", "struct frame *"}};
  Compare({x86, arm, frame_old}, {Export("f", frame_params, {&frame_old}, "old")},
          {x86_2, arm2, frame_new}, {Export("f", frame_params, {&frame_new}, "new")});
  EXPECT_EQ(TypeLines(), (Lines{arm_line + "param 1 'fr' -> struct frame.saved -> struct pt_regs",
                                "include/f.h: struct frame: member 'regs' holds a changed struct "
                                "pt_regs; reached by 1 export, e.g. f: param 1 'fr' -> struct "
                                "frame"}));

  // Three parses defined `struct action` in one file (a 32-bit target's, two 64-bit ones of two
  // configs), one saw it only declared, and each definition gained a member: the parse of the
  // pointing type finds its own, and each of the three pairs is told.
  auto action = [](int pointer_bits, std::string config, std::string layout, bool msi) {
    const int p = pointer_bits;
    TypeText t =
        Struct("action", {Field("handler", "irq_handler_t *", 0, p), Field("flags", "int", p)},
               "include/linux/interrupt.h", std::to_string(p + 32));
    if (msi) t = WithMember(t, "msi", p + 64);
    t.align = std::to_string(p);
    t.config = std::move(config);
    t.layout = std::move(layout);
    return t;
  };
  const std::vector<TypeText> actions = {action(32, "[]", "stand-in", false),
                                         action(64, R"(["CONFIG_PCI"])", "stand-in", true),
                                         action(64, "[]", "build", false)};
  std::vector<TypeText> desc_types;
  std::vector<TypeText> old_types;
  std::vector<TypeText> new_types;
  TypeText declared = actions[2];
  declared.file = "include/linux/irqdesc.h";
  declared.declared_only = true;
  for (const TypeText& a : actions) {
    const int p = std::stoi(a.align);
    TypeText desc = Struct("desc", {Field("irq", "int", 0), Pointer("action", a, p)},
                           "include/linux/irqdesc.h", std::to_string(2 * p));
    desc.members[1].bits = p;
    if (a.config != "[]") desc = WithMember(desc, "msi_irqs", 3 * p);  // not the other's id
    desc.align = a.align;
    desc.config = a.config;
    desc.layout = a.layout;
    desc_types.push_back(desc);
    old_types.push_back(a);
    new_types.push_back(WithMember(a, "thread_mask", std::stoi(a.size) + 32));
  }
  old_types.insert(old_types.end(), {declared, desc_types[0], desc_types[1], desc_types[2]});
  new_types.insert(new_types.end(), {declared, desc_types[0], desc_types[1], desc_types[2]});
  const std::vector<std::pair<std::string, std::string>> desc_params = {{"d", "struct desc *"}};
  auto desc_exports = [&](const char* seed) {
    return std::vector<RecordText>{Export("f32", desc_params, {&desc_types[0]}, seed),
                                   Export("f_pci", desc_params, {&desc_types[1]}, seed),
                                   Export("f", desc_params, {&desc_types[2]}, seed)};
  };
  Compare(old_types, desc_exports("old"), new_types, desc_exports("new"));
  auto action_line = [](int size, const char* by) {
    return "include/linux/interrupt.h: struct action: size " + std::to_string(size) + " -> " +
           std::to_string(size + 32) + "; member added 'thread_mask' (type 'int', offset " +
           std::to_string(size) + "); reached by 1 export, e.g. " + by +
           ": param 1 'd' -> struct desc.action -> struct action";
  };
  EXPECT_EQ(Sorted(TypeLines()),
            Sorted({action_line(64, "f32"), action_line(128, "f_pci"), action_line(96, "f")}));

  // The export's own type_ids name one exactly.
  const std::vector<std::pair<std::string, std::string>> regs_params = {{"r", "struct pt_regs *"}};
  Compare({x86, arm}, {Export("f", regs_params, {&x86}, "old")}, {x86_2, arm2},
          {Export("f", regs_params, {&x86_2}, "new")});
  EXPECT_EQ(TypeLines(), Lines{x86_line + "param 1 'r' -> struct pt_regs"});
}

TEST_F(TypesTest, SeveralDefinitionsLeftArePairedByHowAlikeTheyAre) {
  // The type that points at them is of another parse (config [], layout "build") and file than
  // any of them: every definition of `struct priv` is a candidate on each side.
  const TypeText task = Struct("task", {Pointer("p", Priv(64), 0)}, "include/linux/sched.h");
  const std::vector<std::pair<std::string, std::string>> params = {{"t", "struct task *"}};
  const std::string tail =
      "; reached by 1 export, e.g. f: param 1 't' -> struct task.p -> struct priv";
  const TypeText p32 = Priv(32);
  const TypeText p64 = Priv(64);
  const TypeText p64_grown = WithMember(p64, "w", 192);
  const std::string grown_line =
      "drivers/x/priv.h: struct priv: size 128 -> 192; member added 'w' (type 'int', offset 128)" +
      tail;
  // Two 64-bit definitions of two parses, one with a member more; in the new file each changed.
  const TypeText plain = p64;
  const TypeText with_x = WithMember(Priv(64, R"(["CONFIG_X"])"), "x", 192);
  TypeText with_x_retyped = with_x;
  with_x_retyped.members[2].type = "long";
  with_x_retyped.members[2].bits = 64;
  // Two of one parse that differ in a member.
  TypeText with_u = p64;
  with_u.members[1] = Field("u", "short", 64, 16);

  struct Case {
    const char* what;
    std::vector<TypeText> old_types;  // in file order
    std::vector<TypeText> new_types;
    Lines lines;
  };
  const Case cases[] = {
      {"a 32-bit and a 64-bit definition, each changed and the new ones in the other order, are "
       "not crossed",
       {p32, p64},
       {p64_grown, WithMember(p32, "w", 128)},
       {grown_line,
        "drivers/x/priv.h: struct priv: size 96 -> 128; member added 'w' (type 'int', offset 96)" +
            tail}},
      {"a 32-bit definition gone: left without a partner, not compared with the 64-bit one",
       {p32, p64},
       {p64_grown},
       {grown_line}},
      {"a 32-bit definition new: the same", {p64}, {p32, p64_grown}, {grown_line}},
      {"the same config and layout first",
       {plain, with_x},
       {with_x_retyped, WithMember(plain, "w", 192)},
       {grown_line, "drivers/x/priv.h: struct priv: member 'x' type 'int' -> 'long'" + tail}},
      {"then the most members in common",
       {p64, with_u},
       {WithMember(with_u, "w", 192), WithMember(p64, "z", 192)},
       {"drivers/x/priv.h: struct priv: size 128 -> 192; member added 'w' (type 'int', offset "
        "128)" +
            tail,
        "drivers/x/priv.h: struct priv: size 128 -> 192; member added 'z' (type 'int', offset "
        "128)" +
            tail}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TypeText> old_types = c.old_types;
    old_types.push_back(task);
    std::vector<TypeText> new_types = c.new_types;
    new_types.push_back(task);
    Compare(old_types, {Export("f", params, {&task}, "old")}, new_types,
            {Export("f", params, {&task}, "new")});
    EXPECT_EQ(Sorted(TypeLines()), Sorted(c.lines));
  }
}

TEST_F(TypesTest, AnAbiChangeWithoutTheTypeRecordsToExplainItSaysSo) {
  const TypeText s = Struct("s", {Field("a", "int", 0)});
  TypeText s2 = s;
  s2.members[0].type = "long";
  // The new file lacks the record of the type its export names.
  Compare({s}, {Export("f", {{"p", "struct s *"}}, {&s}, "old")}, {},
          {Export("f", {{"p", "struct s *"}}, {&s2}, "new")});
  EXPECT_EQ(TypeLines(), Lines{});
  EXPECT_EQ(ExportLines(), Lines{"lib/a.c: f: abi changed, no type difference found"});
  // Equal abi: nothing to explain, whatever the types say.
  Compare({s}, {Export("f", {{"p", "struct s *"}}, {&s}, "same")}, {s2},
          {Export("f", {{"p", "struct s *"}}, {&s2}, "same")});
  EXPECT_TRUE(changes_.empty());
  EXPECT_EQ(TypeLines(), Lines{});
}

TEST_F(TypesTest, TheReturnTypeAndAVariablesTypeStartPaths) {
  const TypeText s = Struct("s", {Field("a", "int", 0)});
  TypeText s2 = s;
  s2.members[0].offset = 32;
  RecordText ret = Export("f", {}, {&s}, "old");
  ret.type = "struct s *";
  RecordText var = Export("v", {}, {&s}, "old");
  var.kind = "variable";
  var.type = "struct s";
  RecordText ret2 = ret;
  ret2.abi = HexOf("new");
  ret2.type_ids = {s2.Id()};
  RecordText var2 = var;
  var2.abi = HexOf("new");
  var2.type_ids = {s2.Id()};
  Compare({s}, {ret, var}, {s2}, {ret2, var2});
  EXPECT_EQ(TypeLines(), (Lines{"include/s.h: struct s: member 'a' offset 0 -> 32; reached by 2 "
                                "exports, e.g. f: return type -> struct s"}));
  ASSERT_EQ(report_.types.size(), 1u);
  EXPECT_EQ(report_.types[0].path.size(), 1u);
}

}  // namespace
}  // namespace quorlin::diff
