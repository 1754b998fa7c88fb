#include "parse/filter.h"

#include <cctype>

namespace analyzer {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool IsIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> SplitAtCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

bool IsIdentifier(std::string_view text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  for (char c : text) {
    if (!IsIdentChar(c)) return false;
  }
  return true;
}

bool IsPastedName(std::string_view text) {
  size_t paste = text.find("##");
  if (paste == std::string_view::npos) return false;
  for (;; paste = text.find("##")) {
    if (!IsIdentifier(Trim(text.substr(0, paste)))) return false;
    if (paste == std::string_view::npos) return true;
    text.remove_prefix(paste + 2);
  }
}

std::unordered_set<std::string> ScanExportNamespaces(std::string_view source) {
  std::unordered_set<std::string> namespaces;
  size_t pos = 0;
  while ((pos = source.find("EXPORT_", pos)) != std::string_view::npos) {
    // Only whole identifiers: "MY_EXPORT_SYMBOL_NS" is some other macro.
    if (pos > 0 && IsIdentChar(source[pos - 1])) {
      pos += 7;
      continue;
    }
    size_t end = pos;
    while (end < source.size() && IsIdentChar(source[end])) ++end;
    const std::string_view macro = source.substr(pos, end - pos);
    pos = end;
    if (macro.find("_NS") == std::string_view::npos) continue;
    size_t open = end;
    while (open < source.size() && IsSpace(source[open])) ++open;
    if (open >= source.size() || source[open] != '(') continue;
    int depth = 0;
    size_t close = open;
    for (; close < source.size(); ++close) {
      if (source[close] == '(') ++depth;
      if (source[close] == ')' && --depth == 0) break;
      // Export arguments never hold these; meeting one means the ")" is missing (a macro's
      // definition, a comment) and the rest of the file is not our argument list.
      if (source[close] == ';' || source[close] == '{') break;
    }
    if (close >= source.size() || source[close] != ')') continue;
    const std::vector<std::string_view> args =
        SplitAtCommas(source.substr(open + 1, close - open - 1));
    for (size_t i = 1; i < args.size(); ++i) {
      const std::string_view arg = Trim(args[i]);
      if (!arg.empty()) namespaces.emplace(arg);
    }
    pos = close;
  }
  return namespaces;
}

std::vector<std::string> FilterNames(std::string_view filter,
                                     const std::function<bool(std::string_view)>& declared,
                                     const std::unordered_set<std::string>& namespaces) {
  const std::vector<std::string_view> entries = SplitAtCommas(filter);

  // First pass: the tokens the filter itself marks as namespaces, those that follow a name
  // after ", " as the tool's whole-argument copy leaves them.
  std::unordered_set<std::string_view> following;
  bool previous_is_name = false;
  for (const std::string_view raw : entries) {
    const std::string_view entry = Trim(raw);
    if (entry.empty()) {
      previous_is_name = false;
      continue;
    }
    const bool leading_space = IsSpace(raw.front());
    if (!declared(entry) && previous_is_name && leading_space) {
      following.insert(entry);
      previous_is_name = false;
      continue;
    }
    previous_is_name = true;
  }

  std::vector<std::string> names;
  std::unordered_set<std::string_view> seen;
  for (const std::string_view raw : entries) {
    const std::string_view entry = Trim(raw);
    if (entry.empty()) continue;
    if (!declared(entry)) {
      if ((!IsIdentifier(entry) && !IsPastedName(entry)) || following.contains(entry) ||
          namespaces.contains(std::string(entry))) {
        continue;
      }
    }
    if (seen.insert(entry).second) names.emplace_back(entry);
  }
  return names;
}

}  // namespace analyzer
