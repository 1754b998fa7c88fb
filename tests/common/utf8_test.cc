// Tests of the strict UTF-8 check (platform/utf8.h).
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quorlin {
namespace {

struct Case {
  const char* what;
  std::string bytes;
  size_t length;
};

TEST(Utf8Test, SequenceLengthAtTheBoundaries) {
  const Case cases[] = {
      {"empty", "", 0},
      {"ASCII", "a", 1},
      {"NUL", std::string(1, '\0'), 1},
      {"DEL", "\x7f", 1},
      {"U+0080, smallest two-byte", "\xc2\x80", 2},
      {"U+07FF, largest two-byte", "\xdf\xbf", 2},
      {"U+0800, smallest three-byte", "\xe0\xa0\x80", 3},
      {"U+D7FF, below the surrogates", "\xed\x9f\xbf", 3},
      {"U+E000, above the surrogates", "\xee\x80\x80", 3},
      {"U+FFFF", "\xef\xbf\xbf", 3},
      {"U+10000, smallest four-byte", "\xf0\x90\x80\x80", 4},
      {"U+10FFFF, largest code point", "\xf4\x8f\xbf\xbf", 4},
      {"only the first sequence counts", "\xc3\xa9\xc3\xa9", 2},
      {"followed by an invalid byte", "\xc3\xa9\xff", 2},
      {"stray continuation byte", "\x80", 0},
      {"C0 lead (overlong)", "\xc0\x80", 0},
      {"C1 lead (overlong)", "\xc1\xbf", 0},
      {"overlong three-byte", "\xe0\x9f\xbf", 0},
      {"overlong four-byte", "\xf0\x8f\xbf\xbf", 0},
      {"U+D800, first surrogate", "\xed\xa0\x80", 0},
      {"U+DFFF, last surrogate", "\xed\xbf\xbf", 0},
      {"U+110000, past the last code point", "\xf4\x90\x80\x80", 0},
      {"F5 lead", "\xf5\x80\x80\x80", 0},
      {"FF", "\xff", 0},
      {"two-byte cut short", "\xc3", 0},
      {"three-byte cut short", "\xe2\x82", 0},
      {"four-byte cut short", "\xf0\x9f\x98", 0},
      {"ASCII where a continuation belongs", "\xe2\x41\x82", 0},
      {"lead byte where a continuation belongs", "\xe2\x82\xc3\xa9", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf8SequenceLength(c.bytes), c.length);
  }
}

// The length that a plain decoder finds: the bit pattern of the lead byte, continuation bytes
// 10xxxxxx, then the code point must need that many bytes, be no surrogate and be at most
// U+10FFFF. Written from the definition, independently of the range table under test.
size_t ModelLength(const unsigned char* b, size_t size) {
  if (size == 0) return 0;
  if (b[0] < 0x80) return 1;
  size_t n;
  uint32_t cp;
  if ((b[0] & 0xe0) == 0xc0) {
    n = 2, cp = b[0] & 0x1f;
  } else if ((b[0] & 0xf0) == 0xe0) {
    n = 3, cp = b[0] & 0x0f;
  } else if ((b[0] & 0xf8) == 0xf0) {
    n = 4, cp = b[0] & 0x07;
  } else {
    return 0;
  }
  if (size < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b[k] & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b[k] & 0x3f);
  }
  const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[n] || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return 0;
  return n;
}

TEST(Utf8Test, AgreesWithADecoderOnEveryLeadAndSecondByte) {
  // Every first and second byte, and for the bytes after them the values at the edges of the
  // continuation range and just outside it, at every length from 1 to 4.
  const unsigned char tails[] = {0x41, 0x7f, 0x80, 0xbf, 0xc0, 0xff};
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      for (unsigned char third : tails) {
        for (unsigned char fourth : tails) {
          const unsigned char b[] = {static_cast<unsigned char>(first),
                                     static_cast<unsigned char>(second), third, fourth};
          for (size_t size = 1; size <= 4; ++size) {
            const std::string_view s(reinterpret_cast<const char*>(b), size);
            ASSERT_EQ(Utf8SequenceLength(s), ModelLength(b, size))
                << std::hex << first << " " << second << " " << int{third} << " " << int{fourth}
                << " size " << size;
          }
        }
      }
    }
  }
}

std::string Encode(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return out;
}

TEST(Utf8Test, AcceptsEveryScalarValueWholeAndNoPrefixOfIt) {
  for (uint32_t cp = 0; cp <= 0x10ffff; ++cp) {
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    const std::string bytes = Encode(cp);
    ASSERT_EQ(Utf8SequenceLength(bytes), bytes.size()) << std::hex << cp;
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
      ASSERT_EQ(Utf8SequenceLength(std::string_view(bytes).substr(0, cut)), 0u)
          << std::hex << cp << " cut to " << cut;
    }
  }
}

}  // namespace
}  // namespace quorlin
