#include "common/text.h"

namespace quorlin {
namespace {

// Every White_Space character beyond ASCII, encoded: U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000. Each is a complete sequence, so matching its bytes
// exactly at either end is the same as decoding there.
bool IsMultiByteSpace(unsigned char b0, unsigned char b1, unsigned char b2, size_t n) {
  if (n == 2) return b0 == 0xC2 && (b1 == 0x85 || b1 == 0xA0);
  switch (b0) {
    case 0xE1:
      return b1 == 0x9A && b2 == 0x80;
    case 0xE2:
      if (b1 == 0x80) return b2 <= 0x8A ? b2 >= 0x80 : (b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF);
      return b1 == 0x81 && b2 == 0x9F;
    case 0xE3:
      return b1 == 0x80 && b2 == 0x80;
    default:
      return false;
  }
}

bool IsAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

size_t LeadingSpaceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  if (p[0] < 0x80) return IsAsciiSpace(p[0]) ? 1 : 0;
  if (s.size() >= 2 && IsMultiByteSpace(p[0], p[1], 0, 2)) return 2;
  if (s.size() >= 3 && IsMultiByteSpace(p[0], p[1], p[2], 3)) return 3;
  return 0;
}

size_t TrailingSpaceLength(std::string_view s) {
  const size_t n = s.size();
  if (n == 0) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  if (p[n - 1] < 0x80) return IsAsciiSpace(p[n - 1]) ? 1 : 0;
  if (n >= 2 && IsMultiByteSpace(p[n - 2], p[n - 1], 0, 2)) return 2;
  if (n >= 3 && IsMultiByteSpace(p[n - 3], p[n - 2], p[n - 1], 3)) return 3;
  return 0;
}

std::string_view TrimLeftSpace(std::string_view s) {
  while (size_t n = LeadingSpaceLength(s)) s.remove_prefix(n);
  return s;
}

std::string_view TrimSpace(std::string_view s) {
  s = TrimLeftSpace(s);
  while (size_t n = TrailingSpaceLength(s)) s.remove_suffix(n);
  return s;
}

std::string Prefixed(std::string_view prefix, std::string_view value) {
  std::string joined;
  joined.reserve(prefix.size() + value.size());
  joined.append(prefix).append(value);
  return joined;
}

}  // namespace quorlin
