#include "common/utf8.h"

namespace quorlin {

size_t Utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  // The lead byte fixes the length; for three of them the second byte's range is narrower than
  // the general 80..BF, which is what rules out overlongs, surrogates and code points past
  // U+10FFFF (the Unicode standard's table of well-formed byte sequences).
  size_t length;
  unsigned char min2 = 0x80;
  unsigned char max2 = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) min2 = 0xa0;  // overlong
    if (lead == 0xed) max2 = 0x9f;  // UTF-16 surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) min2 = 0x90;  // overlong
    if (lead == 0xf4) max2 = 0x8f;  // past U+10FFFF
  } else {
    return 0;  // a continuation byte, C0/C1 (always overlong) or F5..FF
  }
  if (s.size() < length) return 0;
  if (at(1) < min2 || at(1) > max2) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (at(k) < 0x80 || at(k) > 0xbf) return 0;
  }
  return length;
}

}  // namespace quorlin
