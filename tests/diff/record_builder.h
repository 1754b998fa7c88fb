// Analyzer records for the tests, written as the analyzer writes them: one JSON object per line,
// its fields in the analyzer's order.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorlin::diff {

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
    return json + "}\n";
  }
};

}  // namespace quorlin::diff
