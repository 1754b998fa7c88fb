#include "parse/json_reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace analyzer {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A byte that a string holds as it is: anything but the quote, the backslash, a control
// character or the start of a multi-byte sequence (which is checked).
bool IsPlain(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
}

constexpr uint64_t kOnes = 0x0101010101010101;
constexpr uint64_t kHighs = 0x8080808080808080;

// Marks, by its high bit, each byte of `word` that is not plain. A subtraction's borrow can
// mark a plain byte only above one that is marked rightly, so the lowest mark is always right.
uint64_t NotPlain(uint64_t word) {
  const uint64_t quote = word ^ (kOnes * '"');
  const uint64_t backslash = word ^ (kOnes * '\\');
  return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
          ((word - kOnes * 0x20) & ~word) | word) &
         kHighs;
}

// The length of the plain bytes that [p, p + n) starts with: most of a command line, so taken
// sixteen bytes at a time where SSE2 is (every x86-64), eight elsewhere.
size_t PlainRun(const char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // A signed comparison: the bytes from 0x80 on are negative, below the space too.
    const __m128i marked =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmplt_epi8(bytes, space));
    const unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(marked));
    if (marks != 0) return i + static_cast<size_t>(std::countr_zero(marks));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    const uint64_t marks = NotPlain(word);
    if (marks != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<size_t>(std::countr_zero(marks)) / 8;
      }
      break;
    }
  }
  while (i < n && IsPlain(p[i])) ++i;
  return i;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

Error JsonReader::Fail(std::string_view what, size_t at) const {
  at = std::min(at, text_.size());
  const std::string_view before = text_.substr(0, at);
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t line_start = before.rfind('\n');
  const size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
  return {std::string(what) + " at line " + std::to_string(line) + ", column " +
          std::to_string(column)};
}

Error JsonReader::Unexpected(std::string_view wanted) const {
  std::string found;
  if (pos_ >= text_.size()) {
    found = "the end of the text";
  } else if (const char c = text_[pos_]; c > 0x20 && c < 0x7F) {
    found = std::string("'") + c + "'";
  } else {
    char hex[16];
    std::snprintf(hex, sizeof hex, "byte 0x%02x", static_cast<unsigned char>(c));
    found = hex;
  }
  return Fail("expected " + std::string(wanted) + ", found " + found, pos_);
}

void JsonReader::SkipSpace() {
  while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
}

Error JsonReader::Enter(char open, std::string_view what) {
  SkipSpace();
  if (pos_ >= text_.size() || text_[pos_] != open) return Unexpected(what);
  if (depth_ == kMaxDepth) {
    return Fail("arrays and objects nested deeper than " + std::to_string(kMaxDepth), pos_);
  }
  ++pos_;
  ++depth_;
  just_entered_ = true;
  return {};
}

Error JsonReader::EnterArray() { return Enter('[', "an array"); }

Error JsonReader::EnterObject() { return Enter('{', "an object"); }

Result<bool> JsonReader::NextElement() {
  SkipSpace();
  const bool first = std::exchange(just_entered_, false);
  if (pos_ < text_.size() && text_[pos_] == ']') {
    ++pos_;
    --depth_;
    return {false, {}};
  }
  if (first) return {true, {}};
  if (pos_ >= text_.size() || text_[pos_] != ',') return {false, Unexpected("',' or ']'")};
  ++pos_;
  return {true, {}};
}

Result<std::optional<std::string>> JsonReader::NextMember() {
  SkipSpace();
  const bool first = std::exchange(just_entered_, false);
  if (pos_ < text_.size() && text_[pos_] == '}') {
    ++pos_;
    --depth_;
    return {};
  }
  if (!first) {
    if (pos_ >= text_.size() || text_[pos_] != ',') return {{}, Unexpected("',' or '}'")};
    ++pos_;
    SkipSpace();
  }
  // After a comma, a '}' is "{"a": 1,}": the comma promised a member.
  if (pos_ >= text_.size() || text_[pos_] != '"') return {{}, Unexpected("a member's name")};
  std::string key;
  if (Error error = ScanString(&key); !error.ok()) return {{}, error};
  SkipSpace();
  if (pos_ >= text_.size() || text_[pos_] != ':') return {{}, Unexpected("':'")};
  ++pos_;
  return {std::move(key), {}};
}

Result<std::string> JsonReader::ReadString() {
  SkipSpace();
  if (pos_ >= text_.size() || text_[pos_] != '"') return {{}, Unexpected("a string")};
  std::string text;
  Error error = ScanString(&text);
  return {std::move(text), std::move(error)};
}

Error JsonReader::Skip() {
  SkipSpace();
  if (pos_ >= text_.size()) return Unexpected("a value");
  switch (text_[pos_]) {
    case '"':
      return ScanString(nullptr);
    case '[': {
      if (Error error = EnterArray(); !error.ok()) return error;
      for (;;) {
        auto [more, error] = NextElement();
        if (!error.ok()) return error;
        if (!more) return {};
        if (Error skip_error = Skip(); !skip_error.ok()) return skip_error;
      }
    }
    case '{': {
      if (Error error = EnterObject(); !error.ok()) return error;
      for (;;) {
        auto [key, error] = NextMember();
        if (!error.ok()) return error;
        if (!key) return {};
        if (Error skip_error = Skip(); !skip_error.ok()) return skip_error;
      }
    }
    case 't':
      return ScanLiteral("true");
    case 'f':
      return ScanLiteral("false");
    case 'n':
      return ScanLiteral("null");
    default:
      if (text_[pos_] == '-' || IsDigit(text_[pos_])) return ScanNumber();
      return Unexpected("a value");
  }
}

Error JsonReader::Finish() {
  SkipSpace();
  if (pos_ < text_.size()) return Unexpected("the end of the text");
  return {};
}

Error JsonReader::ScanString(std::string* out) {
  const size_t start = pos_++;  // the opening quote
  const size_t size = text_.size();
  for (;;) {
    const size_t run = pos_;
    pos_ += PlainRun(text_.data() + pos_, size - pos_);
    if (out != nullptr) out->append(text_, run, pos_ - run);
    if (pos_ == size) return Fail("a string without its closing quote", start);
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    Error error;
    if (c == '\\') {
      error = ScanEscape(out);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      error = Fail("a control character in a string", pos_);
    } else {
      const size_t sequence = pos_;
      error = ScanUtf8();
      if (error.ok() && out != nullptr) out->append(text_, sequence, pos_ - sequence);
    }
    if (!error.ok()) return error;
  }
}

Error JsonReader::ScanEscape(std::string* out) {
  const size_t start = pos_++;  // the backslash
  if (pos_ == text_.size()) return Fail("a string without its closing quote", start);
  const char c = text_[pos_++];
  char plain;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      plain = c;
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      // Four hexadecimal digits after the "\u" at `at`, or -1.
      auto hex4 = [this](size_t at) -> int32_t {
        if (at + 6 > text_.size()) return -1;
        int32_t code = 0;
        for (size_t i = at + 2; i < at + 6; ++i) {
          const int digit = HexDigit(text_[i]);
          if (digit < 0) return -1;
          code = code * 16 + digit;
        }
        return code;
      };
      const int32_t high = hex4(start);
      if (high < 0) return Fail("\\u without four hexadecimal digits", start);
      pos_ = start + 6;
      uint32_t code = static_cast<uint32_t>(high);
      if (code >= 0xDC00 && code <= 0xDFFF) {
        return Fail("a low surrogate " + std::string(text_.substr(start, 6)) +
                        " without a high one before it",
                    start);
      }
      if (code >= 0xD800 && code <= 0xDBFF) {
        const bool escape_follows = text_.substr(pos_, 2) == "\\u";
        const int32_t low = escape_follows ? hex4(pos_) : -1;
        if (low < 0xDC00 || low > 0xDFFF) {
          return Fail("a high surrogate " + std::string(text_.substr(start, 6)) +
                          " without a low one after it",
                      start);
        }
        pos_ += 6;
        code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
      }
      if (out != nullptr) AppendUtf8(*out, code);
      return {};
    }
    default:
      if (c > 0x20 && c < 0x7F) return Fail(std::string("an unknown escape \\") + c, start);
      return Fail("a backslash before a byte that no escape begins with", start);
  }
  if (out != nullptr) out->push_back(plain);
  return {};
}

Error JsonReader::ScanUtf8() {
  // The well-formed sequences of Unicode's table 3-7: no overlong forms, no surrogates,
  // nothing above U+10FFFF.
  const auto byte = [this](size_t at) -> unsigned {
    return at < text_.size() ? static_cast<unsigned char>(text_[at]) : 0;
  };
  const unsigned lead = byte(pos_);
  size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  bool valid = length > 0 && byte(pos_ + 1) >= low && byte(pos_ + 1) <= high;
  for (size_t i = 2; valid && i < length; ++i) {
    valid = byte(pos_ + i) >= 0x80 && byte(pos_ + i) <= 0xBF;
  }
  if (!valid) return Fail("bytes that are not UTF-8 in a string", pos_);
  pos_ += length;
  return {};
}

Error JsonReader::ScanNumber() {
  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  const size_t start = pos_;
  const auto digits = [this] {
    const size_t first = pos_;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    return pos_ > first;
  };
  if (text_[pos_] == '-') ++pos_;
  if (pos_ < text_.size() && text_[pos_] == '0') {
    ++pos_;
  } else if (!digits()) {
    return Fail("a number without digits", start);
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (!digits()) return Fail("a number without digits after its '.'", start);
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digits()) return Fail("a number without digits in its exponent", start);
  }
  return {};
}

Error JsonReader::ScanLiteral(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) {
    return Fail("expected a value, found a word that is not true, false or null", pos_);
  }
  pos_ += word.size();
  return {};
}

}  // namespace analyzer
