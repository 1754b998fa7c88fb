#include "common/flags.h"

#include <stdlib.h>

#include <algorithm>
#include <array>

#include "common/output.h"
#include "common/unicode.h"
#include "common/utf8.h"

namespace quorlin {
namespace {

constexpr std::string_view kHelpName = "help";

// The accepted spellings of a boolean value; anything else is invalid syntax.
bool ParseBool(std::string_view text, bool* out) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                             "FALSE", "false", "False"};
  if (std::find(kTrue.begin(), kTrue.end(), text) != kTrue.end()) {
    *out = true;
    return true;
  }
  if (std::find(kFalse.begin(), kFalse.end(), text) != kFalse.end()) {
    *out = false;
    return true;
  }
  return false;
}

// The code point of the well-formed UTF-8 sequence of `length` bytes at the start of `s`.
char32_t DecodeUtf8(std::string_view s, size_t length) {
  static constexpr unsigned char kLeadMask[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
  char32_t code_point = static_cast<unsigned char>(s[0]) & kLeadMask[length];
  for (size_t i = 1; i < length; ++i) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(s[i]) & 0x3f);
  }
  return code_point;
}

FlagSet::Outcome Fail(std::string complaint) {
  return {FlagSet::Outcome::Kind::kError, std::move(complaint)};
}

}  // namespace

std::string Quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (const size_t n = Utf8SequenceLength(text.substr(i)); n > 0) {
        // A character that shows nothing, or nothing distinct (a no-break space, a line
        // separator, a byte order mark, an unassigned code point), is shown by its number.
        const char32_t code_point = DecodeUtf8(text.substr(i), n);
        if (IsGraphic(code_point)) {
          out.append(text.substr(i, n));
        } else {
          const int digits = code_point > 0xffff ? 8 : 4;
          out += digits == 8 ? "\\U" : "\\u";
          for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
            out += kHex[(code_point >> shift) & 0xf];
          }
        }
        i += n;
        continue;
      }
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

void FlagSet::Bool(bool* value, std::string name, bool default_value, std::string help) {
  *value = default_value;
  flags_.push_back({std::move(name), std::move(help), value, nullptr});
}

void FlagSet::String(std::string* value, std::string name, std::string default_value,
                     std::string help) {
  *value = std::move(default_value);
  flags_.push_back({std::move(name), std::move(help), nullptr, value});
}

const FlagSet::Flag* FlagSet::Find(std::string_view name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

void FlagSet::Usage() const {
  if (usage_ != nullptr) {
    usage_();
  } else {
    PrintDefaults();
  }
}

FlagSet::Outcome FlagSet::TryParse(const std::vector<std::string_view>& args) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail("bad flag syntax: " + std::string(arg));
    }
    bool has_value = false;
    std::string_view value;
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const Flag* flag = Find(name);
    if (flag == nullptr) {
      if (name == kHelpName) return {Outcome::Kind::kHelp, {}};
      return Fail("flag provided but not defined: -" + std::string(name));
    }
    if (flag->bool_value != nullptr) {
      if (!has_value) {
        *flag->bool_value = true;
      } else if (!ParseBool(value, flag->bool_value)) {
        std::string quoted = Quote(value);
        return Fail("invalid boolean value " + quoted + " for -" + std::string(name) +
                    ": ParseBool: parsing " + quoted + ": invalid syntax");
      }
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return Fail("flag needs an argument: -" + std::string(name));
      value = args[++i];
    }
    flag->string_value->assign(value);
  }
  Outcome parsed;
  parsed.operands = i;
  return parsed;
}

void FlagSet::Parse(const std::vector<std::string_view>& args) {
  Outcome outcome = TryParse(args);
  if (outcome.kind == Outcome::Kind::kOk) return;
  if (outcome.kind == Outcome::Kind::kError) WriteStderr(outcome.complaint + "\n");
  Usage();
  exit(2);
}

std::vector<std::string> FlagSet::DefaultsEntries() const {
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) sorted.push_back(&flag);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<std::string> entries;
  for (const Flag* flag : sorted) {
    std::string entry = "  -" + flag->name;
    if (flag->string_value != nullptr) entry += " string";
    // A one-letter boolean fits before the tab stop; anything longer gets a line of its own.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    entry += flag->help;
    entry += '\n';
    entries.push_back(std::move(entry));
  }
  return entries;
}

void FlagSet::PrintDefaults() const {
  for (const std::string& entry : DefaultsEntries()) WriteStderr(entry);
}

}  // namespace quorlin
