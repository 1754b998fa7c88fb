// Covers the option parser (quorlin::FlagSet::TryParse) and the quoting of values in its
// complaints (quorlin::Quote) on arbitrary argument lists. The input is split at NUL bytes into
// arguments and parsed against the tool's own options (-h, -k booleans; -d, -o strings). The
// outcome, the complaint and every option's value must equal a reference model of the command-line
// rules written here; a parsed string value must be an argument or the part of one after "=";
// every complaint starts with one of the four known texts; and Quote must be reversible and
// yield printable, valid UTF-8.

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/flags.h"
#include "common/unicode.h"
#include "fuzz_check.h"

namespace {

using Kind = quorlin::FlagSet::Outcome::Kind;

struct Values {
  bool h = false;
  bool k = false;
  std::string d;
  std::string o;
};

struct ModelResult {
  Kind kind = Kind::kOk;
  std::string complaint;
  Values values;
};

ModelResult Model(const std::vector<std::string_view>& args) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                             "FALSE", "false", "False"};
  ModelResult r;
  const auto fail = [&](std::string complaint) {
    r.kind = Kind::kError;
    r.complaint = std::move(complaint);
    return r;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A non-option, a lone "-" and "--" end the options.
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") break;
    const std::string_view body = arg.substr(arg.starts_with("--") ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return fail("bad flag syntax: " + std::string(arg));
    }
    const size_t eq = body.find('=');
    const std::string name(body.substr(0, eq));
    const bool has_value = eq != std::string_view::npos;
    const std::string_view value = has_value ? body.substr(eq + 1) : std::string_view();
    if (name == "h" || name == "k") {
      bool& target = name == "h" ? r.values.h : r.values.k;
      if (!has_value) {
        target = true;
      } else if (std::find(kTrue.begin(), kTrue.end(), value) != kTrue.end()) {
        target = true;
      } else if (std::find(kFalse.begin(), kFalse.end(), value) != kFalse.end()) {
        target = false;
      } else {
        const std::string q = quorlin::Quote(value);
        return fail("invalid boolean value " + q + " for -" + name + ": ParseBool: parsing " + q +
                    ": invalid syntax");
      }
    } else if (name == "d" || name == "o") {
      std::string& target = name == "d" ? r.values.d : r.values.o;
      if (has_value) {
        target = value;
      } else if (i + 1 < args.size()) {
        target = args[++i];
      } else {
        return fail("flag needs an argument: -" + name);
      }
    } else if (name == "help") {
      r.kind = Kind::kHelp;
      return r;
    } else {
      return fail("flag provided but not defined: -" + name);
    }
  }
  return r;
}

// Whether `value` is an argument, or the text after the first "=" of one.
bool CameFromArguments(std::string_view value, const std::vector<std::string_view>& args) {
  for (std::string_view arg : args) {
    if (arg == value) return true;
    const size_t eq = arg.find('=');
    if (eq != std::string_view::npos && arg.substr(eq + 1) == value) return true;
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
  }
  out += static_cast<char>(0x80 | (c & 0x3f));
}

// Reverses Quote; fails the check on any escape that Quote does not write.
std::string Unquote(std::string_view quoted) {
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    FUZZ_CHECK(c != '"');  // a quote inside is always escaped
    if (c != '\\') {
      out += c;
      continue;
    }
    FUZZ_CHECK(i + 1 < body.size());
    const char e = body[++i];
    static constexpr std::string_view kLetters = "\"\\abfnrtv";
    static constexpr std::string_view kBytes = "\"\\\a\b\f\n\r\t\v";
    if (size_t at = kLetters.find(e); at != std::string_view::npos) {
      out += kBytes[at];
      continue;
    }
    if (e == 'u' || e == 'U') {
      // A character that is no letter, mark, number, punctuation or symbol, by its number.
      const size_t digits = e == 'u' ? 4 : 8;
      FUZZ_CHECK(i + digits < body.size());
      char32_t code_point = 0;
      for (size_t k = 1; k <= digits; ++k) {
        const int digit = HexDigit(body[i + k]);
        FUZZ_CHECK(digit >= 0);
        code_point = code_point * 16 + static_cast<char32_t>(digit);
      }
      FUZZ_CHECK(code_point >= 0x80 && code_point <= 0x10ffff);
      FUZZ_CHECK(code_point < 0xd800 || code_point > 0xdfff);
      FUZZ_CHECK((code_point > 0xffff) == (e == 'U'));
      FUZZ_CHECK(!quorlin::IsGraphic(code_point));
      AppendUtf8(out, code_point);
      i += digits;
      continue;
    }
    FUZZ_CHECK(e == 'x' && i + 2 < body.size());
    const int hi = HexDigit(body[i + 1]);
    const int lo = HexDigit(body[i + 2]);
    FUZZ_CHECK(hi >= 0 && lo >= 0);
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool IsPrintableUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) return false;
      ++i;
      continue;
    }
    const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > s.size()) return false;
    for (size_t j = 1; j < n; ++j) {
      if ((static_cast<unsigned char>(s[i + j]) & 0xC0) != 0x80) return false;
    }
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 > 0x8F)) {
      return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  if (!input.empty()) {
    for (size_t start = 0;;) {
      const size_t end = std::min(input.find('\0', start), input.size());
      args.push_back(input.substr(start, end - start));
      if (end == input.size()) break;
      start = end + 1;
    }
  }

  Values values;
  quorlin::FlagSet flags;
  flags.Bool(&values.h, "h", false, "this help");
  flags.Bool(&values.k, "k", false, "kernel need to filter export symbol");
  flags.String(&values.d, "d", "", "source dir");
  flags.String(&values.o, "o", "", "json path to save");
  const quorlin::FlagSet::Outcome outcome = flags.TryParse(args);

  const ModelResult expected = Model(args);
  FUZZ_CHECK(outcome.kind == expected.kind);
  FUZZ_CHECK(outcome.complaint == expected.complaint);
  FUZZ_CHECK(values.h == expected.values.h && values.k == expected.values.k);
  FUZZ_CHECK(values.d == expected.values.d && values.o == expected.values.o);

  // Checks that hold whatever the model says.
  for (const std::string* value : {&values.d, &values.o}) {
    FUZZ_CHECK(value->empty() || CameFromArguments(*value, args));
  }
  if (outcome.kind == Kind::kError) {
    static constexpr std::string_view kPrefixes[] = {
        "bad flag syntax: ", "flag provided but not defined: -", "invalid boolean value ",
        "flag needs an argument: -"};
    FUZZ_CHECK(std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                           [&](std::string_view p) { return outcome.complaint.starts_with(p); }));
  } else {
    FUZZ_CHECK(outcome.complaint.empty());
  }

  for (std::string_view arg : args) {
    const std::string quoted = quorlin::Quote(arg);
    FUZZ_CHECK(IsPrintableUtf8(quoted));
    FUZZ_CHECK(Unquote(quoted) == arg);
  }
  return 0;
}
