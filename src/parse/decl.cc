#include "parse/decl.h"

#include <cctype>

#include "parse/json.h"

namespace analyzer {
namespace {

bool IsDeclaratorChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '*' || c == '&' ||
         c == '^' || c == ' ';
}

// Finds where a name goes in an abstract declarator as clang spells it: just before the ")"
// of the first empty pointer group "(*)", "(*const)", "(**)", or else before the first "[" of
// an array. Returns npos when the name simply goes at the end.
size_t NameSlot(std::string_view type) {
  int angle = 0;  // C++ template arguments may hold their own "(*)" that is not ours
  for (size_t i = 0; i < type.size(); ++i) {
    const char c = type[i];
    if (c == '<') ++angle;
    if (c == '>') --angle;
    if (angle != 0 || c != '(' || i + 1 >= type.size()) continue;
    const char next = type[i + 1];
    if (next != '*' && next != '&' && next != '^') continue;
    size_t k = i + 1;
    while (k < type.size() && IsDeclaratorChar(type[k])) ++k;
    if (k < type.size() && type[k] == ')') return k;
  }
  angle = 0;
  for (size_t i = 0; i < type.size(); ++i) {
    if (type[i] == '<') ++angle;
    if (type[i] == '>') --angle;
    if (angle == 0 && type[i] == '[') return i;
  }
  return std::string_view::npos;
}

void AppendBool(std::string& out, const char* key, bool value) {
  out += ",\"";
  out += key;
  out += "\":";
  out += value ? "true" : "false";
}

void AppendKeyString(std::string& out, const char* key, std::string_view value) {
  out += ",\"";
  out += key;
  out += "\":";
  AppendJsonString(out, value);
}

// A function's parameter list, "(int a, ...)", the names left out without `names`.
std::string Call(const Decl& decl, bool names) {
  std::string call = "(";
  for (size_t i = 0; i < decl.params.size(); ++i) {
    if (i > 0) call += ", ";
    call += names ? Declarator(decl.params[i].type, decl.params[i].name) : decl.params[i].type;
  }
  if (decl.variadic) {
    call += decl.params.empty() ? "..." : ", ...";
  } else if (decl.params.empty() && decl.has_prototype && !decl.is_cxx) {
    call += "void";
  }
  call += ")";
  return call;
}

}  // namespace

std::string Declarator(std::string_view type, std::string_view name) {
  if (name.empty()) return std::string(type);
  const size_t slot = NameSlot(type);
  std::string left(type.substr(0, slot));
  const std::string_view right = slot == std::string_view::npos ? "" : type.substr(slot);
  while (!left.empty() && left.back() == ' ') left.pop_back();
  if (!left.empty()) {
    const char last = left.back();
    if (last != '*' && last != '&' && last != '^' && last != '(') left += ' ';
  }
  left += name;
  left += right;
  return left;
}

std::string Signature(const Decl& decl) {
  std::string prefix;
  if (decl.is_static) prefix += "static ";
  if (decl.kind == DeclKind::kVariable) return prefix + Declarator(decl.type, decl.name);
  if (decl.is_inline) prefix += "inline ";
  return prefix + Declarator(decl.type, decl.name + Call(decl, true));
}

std::string TypeWithoutNames(const Decl& decl) {
  if (decl.kind == DeclKind::kVariable) return decl.type;
  return Declarator(decl.type, Call(decl, false));
}

std::string DeclJson(const Decl& decl, std::string_view file) {
  const bool function = decl.kind == DeclKind::kFunction;
  std::string out = "{\"kind\":";
  out += function ? "\"function\"" : "\"variable\"";
  AppendKeyString(out, "name", decl.name);
  AppendBool(out, "found", true);
  AppendKeyString(out, "file", decl.file.empty() ? file : std::string_view(decl.file));
  out += ",\"line\":" + std::to_string(decl.line);
  AppendKeyString(out, function ? "return_type" : "type", decl.type);
  out += ",\"params\":[";
  for (size_t i = 0; i < decl.params.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"name\":";
    AppendJsonString(out, decl.params[i].name);
    out += ",\"type\":";
    AppendJsonString(out, decl.params[i].type);
    out += '}';
  }
  out += ']';
  AppendBool(out, "variadic", decl.variadic);
  AppendBool(out, "static", decl.is_static);
  AppendBool(out, "inline", decl.is_inline);
  AppendKeyString(out, "signature", Signature(decl));
  AppendBool(out, "definition", decl.definition);
  out += ",\"config\":[";
  for (size_t i = 0; i < decl.config.size(); ++i) {
    if (i > 0) out += ',';
    AppendJsonString(out, decl.config[i]);
  }
  out += ']';
  if (!decl.abi.empty()) {
    out += ",\"type_ids\":[";
    for (size_t i = 0; i < decl.type_ids.size(); ++i) {
      if (i > 0) out += ',';
      AppendJsonString(out, decl.type_ids[i]);
    }
    out += ']';
    AppendKeyString(out, "abi", decl.abi);
  }
  out += '}';
  return out;
}

std::string MissingJson(std::string_view name, std::string_view file) {
  std::string out = "{\"kind\":\"unknown\"";
  AppendKeyString(out, "name", name);
  AppendBool(out, "found", false);
  AppendKeyString(out, "file", file);
  out += '}';
  return out;
}

}  // namespace analyzer
