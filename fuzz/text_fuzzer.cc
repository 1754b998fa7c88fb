// Covers the UTF-8 white-space trimming of platform/text.h (LeadingSpaceLength,
// TrailingSpaceLength, TrimLeftSpace, TrimSpace) on arbitrary bytes: valid and invalid UTF-8,
// truncated sequences, overlong forms and surrogates. Each result is compared with a decoder
// written here from the encoding rules and the list of White_Space code points, and the trimmed
// results are checked for being white-space free at their ends, idempotent and views of the input.

#include <stddef.h>
#include <stdint.h>

#include <string_view>

#include "common/text.h"
#include "fuzz_check.h"

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

bool IsWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

struct Decoded {
  char32_t code_point;
  size_t length;  // bytes consumed; 1 for an invalid byte
};

// Strict forward decoding of the first code point: shortest form only, no surrogates, nothing
// beyond U+10FFFF.
Decoded DecodeFirst(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  size_t length;
  char32_t c;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4;
    c = b0 & 0x07;
  } else {
    return {kInvalid, 1};
  }
  if (s.size() < length) return {kInvalid, 1};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {kInvalid, 1};
    c = (c << 6) | (byte(i) & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {kInvalid, 1};
  return {c, length};
}

// The last code point: back up over at most three continuation bytes to a lead byte and decode
// from there; if that sequence does not end exactly at the end, the last byte stands alone.
Decoded DecodeLast(std::string_view s) {
  const size_t n = s.size();
  size_t start = n - 1;
  while (start > 0 && n - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  Decoded d = DecodeFirst(s.substr(start));
  if (d.code_point != kInvalid && start + d.length == n) return d;
  d = DecodeFirst(s.substr(n - 1));
  return d;
}

size_t ReferenceLeading(std::string_view s) {
  if (s.empty()) return 0;
  Decoded d = DecodeFirst(s);
  return d.code_point != kInvalid && IsWhiteSpace(d.code_point) ? d.length : 0;
}

size_t ReferenceTrailing(std::string_view s) {
  if (s.empty()) return 0;
  Decoded d = DecodeLast(s);
  return d.code_point != kInvalid && IsWhiteSpace(d.code_point) ? d.length : 0;
}

bool IsViewInside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);

  FUZZ_CHECK(quorlin::LeadingSpaceLength(s) == ReferenceLeading(s));
  FUZZ_CHECK(quorlin::TrailingSpaceLength(s) == ReferenceTrailing(s));

  const std::string_view left = quorlin::TrimLeftSpace(s);
  FUZZ_CHECK(IsViewInside(left, s));
  FUZZ_CHECK(left.data() + left.size() == s.data() + s.size());  // a suffix of the input
  FUZZ_CHECK(quorlin::LeadingSpaceLength(left) == 0);
  FUZZ_CHECK(quorlin::TrimLeftSpace(left) == left);
  // Everything cut off is a run of white-space characters.
  for (std::string_view cut = s.substr(0, s.size() - left.size()); !cut.empty();) {
    const size_t n = ReferenceLeading(cut);
    FUZZ_CHECK(n > 0);
    cut.remove_prefix(n);
  }

  const std::string_view both = quorlin::TrimSpace(s);
  FUZZ_CHECK(IsViewInside(both, left));
  FUZZ_CHECK(both.data() == left.data());  // the left trim is the same, the right one only cuts
  FUZZ_CHECK(quorlin::LeadingSpaceLength(both) == 0);
  FUZZ_CHECK(quorlin::TrailingSpaceLength(both) == 0);
  const std::string_view again = quorlin::TrimSpace(both);
  FUZZ_CHECK(again.data() == both.data() && again.size() == both.size());
  for (std::string_view cut = left.substr(both.size()); !cut.empty();) {
    const size_t n = ReferenceTrailing(cut);
    FUZZ_CHECK(n > 0);
    cut.remove_suffix(n);
  }
  return 0;
}
