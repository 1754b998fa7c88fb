#include "diff/report.h"

#include <cstdio>

namespace quorlin::diff {

std::string_view ChangeName(ChangeKind kind) {
  static constexpr std::string_view kNames[kChangeKindCount] = {
      "added",       "removed", "found",       "file",          "kind",       "signature",
      "return_type", "type",    "param_added", "param_removed", "param_name", "param_type",
      "variadic",    "static",  "inline",      "definition",    "config",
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

void AppendText(std::string& out, const Change& change, const StringPool& pool) {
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
  explicit JsonObject(std::string& out) : out_(out) { out_.push_back('{'); }
  ~JsonObject() { out_.append("}\n"); }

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
  void Config(std::string_view key, std::string_view encoded) {
    AppendConfigList(Key(key), encoded, ",", AppendJsonString);
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

void AppendJson(std::string& out, const Change& change, const StringPool& pool) {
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
  }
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
  line.push_back('\n');
  return line;
}

}  // namespace quorlin::diff
