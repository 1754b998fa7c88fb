// Analyzer records for the tests, written as the analyzer writes them: one JSON object per line,
// its fields in the analyzer's order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace quorlin::diff {

/// 16 hexadecimal digits that stand for `text`: equal texts, equal digits.
inline std::string HexOf(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

inline std::string JsonList(const std::vector<std::string>& items) {
  std::string json = "[";
  for (size_t i = 0; i < items.size(); ++i) json += (i > 0 ? ",\"" : "\"") + items[i] + "\"";
  return json + "]";
}

struct MemberText {
  std::string name;
  std::string type = "int";
  int offset = 0;
  int bits = 32;
  bool bitfield = false;
  std::string type_id;  // empty: none
  std::vector<std::string> refs;

  std::string Json() const {
    std::string json = R"({"name":")" + name + R"(","type":")" + type + R"(","offset":)" +
                       std::to_string(offset) + R"(,"bits":)" + std::to_string(bits);
    if (bitfield) json += R"(,"bitfield":true)";
    if (!type_id.empty()) json += R"(,"type_id":")" + type_id + "\"";
    if (!refs.empty()) json += R"(,"refs":)" + JsonList(refs);
    return json + "}";
  }
};

/// A type record, its fields in the analyzer's order. Its id stands for its definition, as the
/// analyzer's does: everything but the file, the line and the configuration.
struct TypeText {
  std::string kind = "struct";
  std::string name = "s";
  std::string file = "include/s.h";
  int line = 1;
  std::string size = "64";
  std::string align = "32";
  std::vector<MemberText> members;
  bool declared_only = false;
  std::string underlying = "unsigned int";
  std::vector<std::pair<std::string, std::string>> enumerators;  // name, value as JSON
  MemberText target;                                             // a typedef's: type, type_id, refs
  std::string config = "[]";                                     // JSON text
  std::string layout = "build";
  bool is_private = false;  // the definition of a type its source keeps to itself

  /// Everything after the kind and name but the id, the file, the line, the configuration and the
  /// layout's source: what the id stands for.
  std::string Body() const {
    std::string text;
    if (kind == "typedef") {
      text += R"(,"type":")" + target.type + "\"";
      if (!target.type_id.empty()) text += R"(,"type_id":")" + target.type_id + "\"";
      if (!target.refs.empty()) text += R"(,"refs":)" + JsonList(target.refs);
      return text;
    }
    if (declared_only && kind == "enum") {
      return text + R"(,"underlying":"","size":null,"align":null,"enumerators":[])";
    }
    if (declared_only) return text + R"(,"size":null,"align":null,"members":null)";
    if (kind == "enum") text += R"(,"underlying":")" + underlying + "\"";
    text += R"(,"size":)" + size + R"(,"align":)" + align;
    if (kind == "enum") {
      text += R"(,"enumerators":[)";
      for (size_t i = 0; i < enumerators.size(); ++i) {
        text += (i > 0 ? "," : "") + std::string(R"({"name":")") + enumerators[i].first +
                R"(","value":)" + enumerators[i].second + "}";
      }
      return text + "]";
    }
    text += R"(,"members":[)";
    for (size_t i = 0; i < members.size(); ++i) text += (i > 0 ? "," : "") + members[i].Json();
    return text + "]";
  }
  std::string Id() const {
    return HexOf(kind + " " + name + Body() + (is_private ? " private " + file : ""));
  }
  /// "struct s", or a typedef's name, as refs spell it.
  std::string Ref() const { return kind == "typedef" ? name : kind + " " + name; }

  /// The record's line, line feed included.
  std::string Json() const {
    return R"({"kind":")" + kind + R"(","name":")" + name + R"(","id":")" + Id() + R"(","file":")" +
           file + R"(","line":)" + std::to_string(line) + R"(,"config":)" + config +
           (is_private ? R"(,"private":true)" : "") +
           (kind == "struct" || kind == "union" ? R"(,"layout":")" + layout + "\"" : "") + Body() +
           "}\n";
  }
};

struct RecordText {
  std::string kind = "function";
  std::string name = "f";
  std::string file = "lib/a.c";
  int line = 1;
  std::string type = "int";                                 // return type, or a variable's type
  std::vector<std::pair<std::string, std::string>> params;  // name, type
  bool variadic = false;
  bool is_static = false;
  bool is_inline = false;
  bool definition = true;
  bool found = true;
  std::string config = "[]";  // JSON text; empty: no "config" field
  std::vector<std::string> type_ids;
  std::string abi;  // empty: neither "type_ids" nor "abi"

  /// The record's line, line feed included.
  std::string Json() const {
    if (!found) {
      return R"({"kind":"unknown","name":")" + name + R"(","found":false,"file":")" + file +
             "\"}\n";
    }
    std::string signature = type + " " + name;
    std::string params_json;
    if (kind == "function") {
      signature += "(";
      for (size_t i = 0; i < params.size(); ++i) {
        if (i > 0) {
          signature += ", ";
          params_json += ",";
        }
        signature += params[i].second + (params[i].first.empty() ? "" : " " + params[i].first);
        params_json +=
            R"({"name":")" + params[i].first + R"(","type":")" + params[i].second + "\"}";
      }
      signature += params.empty() ? "void)" : ")";
    }
    auto flag = [](bool b) { return b ? "true" : "false"; };
    std::string json = R"({"kind":")" + kind + R"(","name":")" + name +
                       R"(","found":true,"file":")" + file + R"(","line":)" + std::to_string(line) +
                       ",\"" + (kind == "function" ? "return_type" : "type") + R"(":")" + type +
                       R"(","params":[)" + params_json + R"(],"variadic":)" + flag(variadic) +
                       R"(,"static":)" + flag(is_static) + R"(,"inline":)" + flag(is_inline) +
                       R"(,"signature":")" + signature + R"(","definition":)" + flag(definition);
    if (!config.empty()) json += R"(,"config":)" + config;
    if (!abi.empty()) json += R"(,"type_ids":)" + JsonList(type_ids) + R"(,"abi":")" + abi + "\"";
    return json + "}\n";
  }
};

}  // namespace quorlin::diff
