#include "diff/report.h"

#include <cstdio>

namespace quorlin::diff {

std::string_view ChangeName(ChangeKind kind) {
  static constexpr std::string_view kNames[kChangeKindCount] = {
      "added",       "removed", "found",       "file",          "kind",       "signature",
      "return_type", "type",    "param_added", "param_removed", "param_name", "param_type",
      "variadic",    "static",  "inline",      "definition",    "config",     "abi",
  };
  return kNames[static_cast<int>(kind)];
}

namespace {

// How a change kind is counted in the summary line.
constexpr std::string_view kSummaryNames[kChangeKindCount] = {
    "added",
    "removed",
    "found",
    "file",
    "kind",
    "signature",
    "return type",
    "type",
    "parameter added",
    "parameter removed",
    "parameter name",
    "parameter type",
    "variadic",
    "static",
    "inline",
    "definition",
    "config",
    "abi",
};

const Record& Shown(const Change& change) {
  return change.new_record != nullptr ? *change.new_record : *change.old_record;
}

void AppendHexByte(std::string& out, const char* prefix, unsigned char byte) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%s%02x", prefix, byte);
  out.append(hex);
}

// `text` for a line of the report: control characters as \xNN.
void AppendPlain(std::string& out, std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      AppendHexByte(out, "\\x", byte);
    } else {
      out.push_back(c);
    }
  }
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('\'');
  AppendPlain(out, text);
  out.push_back('\'');
}

const char* Bool(bool flag) { return flag ? "true" : "false"; }

// The config list in brackets, each entry written by `append` and followed by `separator` but
// the last.
template <typename Append>
void AppendConfigList(std::string& out, std::string_view encoded, std::string_view separator,
                      Append append) {
  out.push_back('[');
  const std::vector<std::string_view> entries = DecodeConfig(encoded);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out.append(separator);
    append(out, entries[i]);
  }
  out.push_back(']');
}

void AppendConfigText(std::string& out, std::string_view encoded) {
  AppendConfigList(out, encoded, ", ", AppendPlain);
}

void AppendFromTo(std::string& out, const StringPool& pool, const Change& change) {
  AppendQuoted(out, pool.Get(change.old_value));
  out.append(" -> ");
  AppendQuoted(out, pool.Get(change.new_value));
}

void AppendParamLabel(std::string& out, const StringPool& pool, uint32_t position, uint32_t name) {
  out.append("parameter ").append(std::to_string(position));
  if (name != 0) {
    out.push_back(' ');
    AppendQuoted(out, pool.Get(name));
  }
}

void AppendWasPosition(std::string& out, const Change& change) {
  if (change.old_position != change.position) {
    out.append(" (was parameter ").append(std::to_string(change.old_position)).push_back(')');
  }
}

}  // namespace

void AppendText(std::string& out, const Change& change, const StringPool& pool,
                std::span<const std::string> through) {
  const Record& shown = Shown(change);
  AppendPlain(out, pool.Get(shown.file));
  out.append(": ");
  AppendPlain(out, pool.Get(shown.name));
  out.append(": ");
  switch (change.kind) {
    case ChangeKind::kAdded:
    case ChangeKind::kRemoved:
      out.append(change.kind == ChangeKind::kAdded ? "added" : "removed");
      if (shown.found) {
        out.append(": ");
        AppendPlain(out, pool.Get(shown.signature));
      } else {
        out.append(", not found");
      }
      break;
    case ChangeKind::kFound:
      if (change.new_flag) {
        out.append("now found: ");
        AppendPlain(out, pool.Get(shown.signature));
      } else {
        out.append("no longer found");
      }
      break;
    case ChangeKind::kFile:
      out.append("file ");
      AppendFromTo(out, pool, change);
      break;
    case ChangeKind::kKind:
      out.append("kind ")
          .append(KindName(change.old_record->kind))
          .append(" -> ")
          .append(KindName(change.new_record->kind));
      break;
    case ChangeKind::kSignature:
      out.append("signature ");
      AppendFromTo(out, pool, change);
      break;
    case ChangeKind::kReturnType:
      out.append("return type ");
      AppendFromTo(out, pool, change);
      break;
    case ChangeKind::kType:
      out.append("type ");
      AppendFromTo(out, pool, change);
      break;
    case ChangeKind::kParamAdded:
    case ChangeKind::kParamRemoved:
      AppendParamLabel(out, pool, change.position, change.param.name);
      out.append(change.kind == ChangeKind::kParamAdded ? " added, type " : " removed, type ");
      AppendQuoted(out, pool.Get(change.param.type));
      break;
    case ChangeKind::kParamName:
      AppendParamLabel(out, pool, change.position, 0);
      out.append(" name ");
      AppendFromTo(out, pool, change);
      AppendWasPosition(out, change);
      break;
    case ChangeKind::kParamType:
      AppendParamLabel(out, pool, change.position, change.param.name);
      out.append(" type ");
      AppendFromTo(out, pool, change);
      AppendWasPosition(out, change);
      break;
    case ChangeKind::kVariadic:
    case ChangeKind::kStatic:
    case ChangeKind::kInline:
    case ChangeKind::kDefinition:
      out.append(ChangeName(change.kind))
          .append(" ")
          .append(Bool(change.old_flag))
          .append(" -> ")
          .append(Bool(change.new_flag));
      break;
    case ChangeKind::kConfig:
      out.append("config ");
      AppendConfigText(out, pool.Get(change.old_value));
      out.append(" -> ");
      AppendConfigText(out, pool.Get(change.new_value));
      break;
    case ChangeKind::kAbi:
      if (through.empty()) {
        out.append("abi changed, no type difference found");
        break;
      }
      out.append("abi changed through ");
      for (size_t i = 0; i < through.size(); ++i) {
        if (i > 0) out.append(", ");
        AppendPlain(out, through[i]);
      }
      break;
  }
  out.push_back('\n');
}

namespace {

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (byte < 0x20 || byte == 0x7f) {
      AppendHexByte(out, "\\u00", byte);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// Fields are written in the order they are appended: `,"key":` before each but the first.
class JsonObject {
 public:
  // `line`: the object is a line of its own, not one inside another.
  explicit JsonObject(std::string& out, bool line = true) : out_(out), line_(line) {
    out_.push_back('{');
  }
  ~JsonObject() { out_.append(line_ ? "}\n" : "}"); }

  std::string& Key(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    AppendJsonString(out_, key);
    out_.push_back(':');
    return out_;
  }
  void String(std::string_view key, std::string_view value) { AppendJsonString(Key(key), value); }
  void Number(std::string_view key, uint64_t value) { Key(key).append(std::to_string(value)); }
  void Flag(std::string_view key, bool value) { Key(key).append(Bool(value)); }
  void Signed(std::string_view key, int64_t value) { Key(key).append(std::to_string(value)); }
  void Null(std::string_view key) { Key(key).append("null"); }
  void Config(std::string_view key, std::string_view encoded) {
    AppendConfigList(Key(key), encoded, ",", AppendJsonString);
  }

 private:
  std::string& out_;
  bool line_;
  bool first_ = true;
};

std::string Hex(uint64_t id) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(id));
  return hex;
}

}  // namespace

void AppendJson(std::string& out, const Change& change, const StringPool& pool,
                std::span<const std::string> through) {
  const Record& shown = Shown(change);
  JsonObject object(out);
  object.String("change", ChangeName(change.kind));
  object.String("file", pool.Get(shown.file));
  object.String("name", pool.Get(shown.name));
  object.String("kind", KindName(shown.kind));
  if (shown.found) object.Number("line", shown.line);
  switch (change.kind) {
    case ChangeKind::kAdded:
    case ChangeKind::kRemoved:
      object.Flag("found", shown.found);
      if (shown.found) object.String("signature", pool.Get(shown.signature));
      break;
    case ChangeKind::kFound:
      object.Flag("old", change.old_flag);
      object.Flag("new", change.new_flag);
      if (shown.found) object.String("signature", pool.Get(shown.signature));
      break;
    case ChangeKind::kKind:
      object.String("old", KindName(change.old_record->kind));
      object.String("new", KindName(change.new_record->kind));
      break;
    case ChangeKind::kFile:
    case ChangeKind::kSignature:
    case ChangeKind::kReturnType:
    case ChangeKind::kType:
      object.String("old", pool.Get(change.old_value));
      object.String("new", pool.Get(change.new_value));
      break;
    case ChangeKind::kParamAdded:
    case ChangeKind::kParamRemoved:
      object.Number("position", change.position);
      object.String("param", pool.Get(change.param.name));
      object.String("type", pool.Get(change.param.type));
      break;
    case ChangeKind::kParamName:
    case ChangeKind::kParamType:
      object.Number("position", change.position);
      object.Number("old_position", change.old_position);
      object.String("param", pool.Get(change.param.name));
      object.String("old", pool.Get(change.old_value));
      object.String("new", pool.Get(change.new_value));
      break;
    case ChangeKind::kVariadic:
    case ChangeKind::kStatic:
    case ChangeKind::kInline:
    case ChangeKind::kDefinition:
      object.Flag("old", change.old_flag);
      object.Flag("new", change.new_flag);
      break;
    case ChangeKind::kConfig:
      object.Config("old", pool.Get(change.old_value));
      object.Config("new", pool.Get(change.new_value));
      break;
    case ChangeKind::kAbi: {
      object.String("old", Hex(change.old_record->abi));
      object.String("new", Hex(change.new_record->abi));
      std::string& list = object.Key("types");
      list.push_back('[');
      for (size_t i = 0; i < through.size(); ++i) {
        if (i > 0) list.push_back(',');
        AppendJsonString(list, through[i]);
      }
      list.push_back(']');
      break;
    }
  }
}

namespace {

std::string_view TypeChangeName(TypeChangeKind kind) {
  static constexpr std::string_view kNames[] = {
      "defined",
      "size",
      "align",
      "underlying",
      "member_added",
      "member_removed",
      "member_type",
      "member_offset",
      "member_width",
      "member_content",
      "enumerator_added",
      "enumerator_removed",
      "enumerator_value",
      "target",
  };
  return kNames[static_cast<int>(kind)];
}

const Member& ShownMember(const TypeChange& change) {
  return change.new_member != nullptr ? *change.new_member : *change.old_member;
}

const Enumerator& ShownEnumerator(const TypeChange& change) {
  return change.new_enumerator != nullptr ? *change.new_enumerator : *change.old_enumerator;
}

std::string EnumeratorValue(const Enumerator& enumerator) {
  return enumerator.is_unsigned ? std::to_string(static_cast<uint64_t>(enumerator.value))
                                : std::to_string(enumerator.value);
}

// A member's type and, when `held` says so, the type it holds by value: "'T' (struct a)".
void AppendMemberType(std::string& out, const Member& member, const TypeRecord* held,
                      bool with_held, const StringPool& pool) {
  AppendQuoted(out, pool.Get(member.type));
  if (!with_held) return;
  out.append(" (");
  AppendPlain(out, held != nullptr ? TypeDisplay(*held, pool) : "no named type");
  out.push_back(')');
}

// "<label><old> -> <new>".
void AppendNumbers(std::string& out, std::string_view label, uint64_t old_number,
                   uint64_t new_number) {
  out.append(label)
      .append(std::to_string(old_number))
      .append(" -> ")
      .append(std::to_string(new_number));
}

void AppendWidth(std::string& out, const Member& member) {
  out.append(member.bitfield ? std::to_string(member.bits) : "no bitfield");
}

void AppendTypeChangeText(std::string& out, const TypeChange& change, const ChangedType& type,
                          const StringPool& pool) {
  const TypeRecord& o = *type.old_type;
  const TypeRecord& n = *type.new_type;
  switch (change.kind) {
    case TypeChangeKind::kDefined:
      if (n.complete) {
        out.append("now defined, size ").append(std::to_string(n.size));
      } else {
        out.append("no longer defined, only declared");
      }
      return;
    case TypeChangeKind::kSize:
      AppendNumbers(out, "size ", o.size, n.size);
      return;
    case TypeChangeKind::kAlign:
      AppendNumbers(out, "align ", o.align, n.align);
      return;
    case TypeChangeKind::kUnderlying:
      out.append("underlying type ");
      AppendQuoted(out, pool.Get(o.underlying));
      out.append(" -> ");
      AppendQuoted(out, pool.Get(n.underlying));
      return;
    case TypeChangeKind::kMemberAdded:
    case TypeChangeKind::kMemberRemoved: {
      const Member& member = ShownMember(change);
      out.append(change.kind == TypeChangeKind::kMemberAdded ? "member added " : "member removed ");
      AppendQuoted(out, pool.Get(member.name));
      out.append(" (type ");
      AppendQuoted(out, pool.Get(member.type));
      out.append(", offset ").append(std::to_string(member.offset));
      if (member.bitfield) out.append(", bitfield ").append(std::to_string(member.bits));
      out.push_back(')');
      return;
    }
    case TypeChangeKind::kMemberType:
    case TypeChangeKind::kTarget: {
      const bool same_spelling = change.old_member->type == change.new_member->type;
      if (change.kind == TypeChangeKind::kTarget) {
        out.append("target ");
      } else {
        out.append("member ");
        AppendQuoted(out, pool.Get(change.new_member->name));
        out.append(" type ");
      }
      AppendMemberType(out, *change.old_member, change.old_held, same_spelling, pool);
      out.append(" -> ");
      AppendMemberType(out, *change.new_member, change.new_held, same_spelling, pool);
      return;
    }
    case TypeChangeKind::kMemberOffset:
      out.append("member ");
      AppendQuoted(out, pool.Get(change.new_member->name));
      AppendNumbers(out, " offset ", change.old_member->offset, change.new_member->offset);
      return;
    case TypeChangeKind::kMemberWidth:
      out.append("member ");
      AppendQuoted(out, pool.Get(change.new_member->name));
      out.append(" bitfield width ");
      AppendWidth(out, *change.old_member);
      out.append(" -> ");
      AppendWidth(out, *change.new_member);
      return;
    case TypeChangeKind::kMemberContent:
      out.append("member ");
      AppendQuoted(out, pool.Get(change.new_member->name));
      out.append(" holds a changed ");
      AppendPlain(out, TypeDisplay(*change.new_held, pool));
      return;
    case TypeChangeKind::kEnumeratorAdded:
    case TypeChangeKind::kEnumeratorRemoved: {
      const Enumerator& enumerator = ShownEnumerator(change);
      out.append(change.kind == TypeChangeKind::kEnumeratorAdded ? "enumerator added "
                                                                 : "enumerator removed ");
      AppendQuoted(out, pool.Get(enumerator.name));
      out.append(" (value ").append(EnumeratorValue(enumerator)).push_back(')');
      return;
    }
    case TypeChangeKind::kEnumeratorValue:
      out.append("enumerator ");
      AppendQuoted(out, pool.Get(change.new_enumerator->name));
      out.append(" value ")
          .append(EnumeratorValue(*change.old_enumerator))
          .append(" -> ")
          .append(EnumeratorValue(*change.new_enumerator));
      return;
  }
}

// One step of a path: "struct a.member", or the type alone.
std::string StepText(const PathStep& step, const StringPool& pool) {
  std::string text = TypeDisplay(*step.type, pool);
  if (step.member != 0) text.append(".").append(pool.Get(step.member));
  return text;
}

}  // namespace

void AppendTypeText(std::string& out, const ChangedType& type, const StringPool& pool) {
  AppendPlain(out, pool.Get(type.new_type->file));
  out.append(": ");
  AppendPlain(out, TypeDisplay(*type.new_type, pool));
  out.append(": ");
  for (const TypeChange& change : type.changes) {
    AppendTypeChangeText(out, change, type, pool);
    out.append("; ");
  }
  if (type.example == nullptr) {
    out.append("private to its source\n");
    return;
  }
  out.append("reached by ")
      .append(std::to_string(type.exports))
      .append(type.exports == 1 ? " export, e.g. " : " exports, e.g. ");
  AppendPlain(out, pool.Get(type.example->new_record->name));
  out.append(": ");
  AppendPlain(out, type.root);
  for (const PathStep& step : type.path) {
    out.append(" -> ");
    AppendPlain(out, StepText(step, pool));
  }
  out.push_back('\n');
}

void AppendTypeJson(std::string& out, const ChangedType& type, const StringPool& pool) {
  const TypeRecord& n = *type.new_type;
  JsonObject object(out);
  object.String("change", "type");
  object.String("file", pool.Get(n.file));
  object.Number("line", n.line);
  object.String("kind", TypeKindName(n.kind));
  object.String("name", pool.Get(n.name));
  object.String("old_id", Hex(type.old_type->id));
  object.String("new_id", Hex(n.id));
  std::string& list = object.Key("changes");
  list.push_back('[');
  for (size_t i = 0; i < type.changes.size(); ++i) {
    if (i > 0) list.push_back(',');
    const TypeChange& change = type.changes[i];
    JsonObject item(list, false);
    item.String("what", TypeChangeName(change.kind));
    const TypeRecord& o = *type.old_type;
    switch (change.kind) {
      case TypeChangeKind::kDefined:
        item.Flag("old", o.complete);
        item.Flag("new", n.complete);
        break;
      case TypeChangeKind::kSize:
        item.Number("old", o.size);
        item.Number("new", n.size);
        break;
      case TypeChangeKind::kAlign:
        item.Number("old", o.align);
        item.Number("new", n.align);
        break;
      case TypeChangeKind::kUnderlying:
        item.String("old", pool.Get(o.underlying));
        item.String("new", pool.Get(n.underlying));
        break;
      case TypeChangeKind::kMemberAdded:
      case TypeChangeKind::kMemberRemoved: {
        const Member& member = ShownMember(change);
        item.String("member", pool.Get(member.name));
        item.String("type", pool.Get(member.type));
        item.Number("offset", member.offset);
        item.Number("bits", member.bits);
        item.Flag("bitfield", member.bitfield);
        break;
      }
      case TypeChangeKind::kMemberType:
      case TypeChangeKind::kTarget:
        if (change.kind == TypeChangeKind::kMemberType) {
          item.String("member", pool.Get(change.new_member->name));
        }
        item.String("old", pool.Get(change.old_member->type));
        item.String("new", pool.Get(change.new_member->type));
        if (change.old_held != nullptr) {
          item.String("old_held", TypeDisplay(*change.old_held, pool));
        }
        if (change.new_held != nullptr) {
          item.String("new_held", TypeDisplay(*change.new_held, pool));
        }
        break;
      case TypeChangeKind::kMemberOffset:
        item.String("member", pool.Get(change.new_member->name));
        item.Number("old", change.old_member->offset);
        item.Number("new", change.new_member->offset);
        break;
      case TypeChangeKind::kMemberWidth:
        item.String("member", pool.Get(change.new_member->name));
        for (const auto& [key, member] :
             {std::pair{"old", change.old_member}, std::pair{"new", change.new_member}}) {
          if (member->bitfield) {
            item.Number(key, member->bits);
          } else {
            item.Null(key);
          }
        }
        break;
      case TypeChangeKind::kMemberContent:
        item.String("member", pool.Get(change.new_member->name));
        item.String("held", TypeDisplay(*change.new_held, pool));
        break;
      case TypeChangeKind::kEnumeratorAdded:
      case TypeChangeKind::kEnumeratorRemoved: {
        const Enumerator& enumerator = ShownEnumerator(change);
        item.String("enumerator", pool.Get(enumerator.name));
        item.Key("value").append(EnumeratorValue(enumerator));
        break;
      }
      case TypeChangeKind::kEnumeratorValue:
        item.String("enumerator", pool.Get(change.new_enumerator->name));
        item.Key("old").append(EnumeratorValue(*change.old_enumerator));
        item.Key("new").append(EnumeratorValue(*change.new_enumerator));
        break;
    }
  }
  list.push_back(']');
  if (type.example == nullptr) {
    object.Flag("private", true);
    object.Number("exports", 0);
    return;
  }
  object.Number("exports", type.exports);
  const Record& example = *type.example->new_record;
  JsonObject via(object.Key("example"), false);
  via.String("file", pool.Get(example.file));
  via.String("name", pool.Get(example.name));
  via.String("kind", KindName(example.kind));
  via.String("root", type.root);
  std::string& path = via.Key("path");
  path.push_back('[');
  for (size_t i = 0; i < type.path.size(); ++i) {
    if (i > 0) path.push_back(',');
    AppendJsonString(path, StepText(type.path[i], pool));
  }
  path.push_back(']');
}

Summary Summarize(const std::vector<Change>& changes) {
  Summary summary;
  const Record* last_old = nullptr;
  const Record* last_new = nullptr;
  for (const Change& change : changes) {
    ++summary.count[static_cast<int>(change.kind)];
    if (change.kind == ChangeKind::kFound) {
      ++(change.new_flag ? summary.now_found : summary.no_longer_found);
    }
    if (CategoryOf(change.kind) != Category::kChanged) continue;
    // A record's changes come one after the other.
    if (change.old_record != last_old || change.new_record != last_new) ++summary.changed;
    last_old = change.old_record;
    last_new = change.new_record;
  }
  return summary;
}

std::string SummaryLine(const Summary& summary, CategoryMask only) {
  uint64_t total = 0;
  for (uint64_t count : summary.count) total += count;
  if (total == 0 && only == kAllCategories) return "no differences\n";
  std::string line;
  auto add = [&](Category category, uint64_t count, std::string_view what) {
    if (!(only & MaskOf(category))) return;
    if (!line.empty()) line.append(", ");
    line.append(std::to_string(count)).append(" ").append(what);
  };
  add(Category::kAdded, summary.count[int(ChangeKind::kAdded)], "added");
  add(Category::kRemoved, summary.count[int(ChangeKind::kRemoved)], "removed");
  add(Category::kFound, summary.now_found, "now found");
  add(Category::kFound, summary.no_longer_found, "no longer found");
  add(Category::kChanged, summary.changed, "changed");
  if ((only & MaskOf(Category::kChanged)) && summary.changed > 0) {
    line.append(" (");
    bool first = true;
    for (int kind = 0; kind < kChangeKindCount; ++kind) {
      if (CategoryOf(ChangeKind(kind)) != Category::kChanged || summary.count[kind] == 0) {
        continue;
      }
      if (!first) line.append(", ");
      first = false;
      line.append(std::to_string(summary.count[kind])).append(" ").append(kSummaryNames[kind]);
    }
    line.push_back(')');
  }
  if ((only & MaskOf(Category::kChanged)) &&
      (summary.count[int(ChangeKind::kAbi)] > 0 || summary.types > 0)) {
    line.append("; ")
        .append(std::to_string(summary.types))
        .append(summary.types == 1 ? " type changed" : " types changed");
  }
  line.push_back('\n');
  return line;
}

}  // namespace quorlin::diff
