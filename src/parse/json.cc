#include "parse/json.h"

#include "common/utf8.h"

namespace analyzer {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscapedByte(std::string& out, unsigned char byte) {
  out += "\\u00";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xf];
}

// JSON's two-character escape for `byte`, or nullptr where it has none.
const char* ShortEscape(unsigned char byte) {
  switch (byte) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\t':
      return "\\t";
    case '\r':
      return "\\r";
    default:
      return nullptr;
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view bytes) {
  out += '"';
  for (size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      if (const char* escape = ShortEscape(byte)) {
        out += escape;
      } else if (byte < 0x20 || byte == 0x7f) {
        AppendEscapedByte(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    // Overlong forms, surrogates and code points past U+10FFFF count as invalid: strict readers
    // reject those, so they are escaped byte by byte instead.
    const size_t length = quorlin::Utf8SequenceLength(bytes.substr(i));
    if (length == 0) {
      AppendEscapedByte(out, byte);
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  out += '"';
}

}  // namespace analyzer
