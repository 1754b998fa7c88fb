// UTF-8 recognition, strict as readers that reject ill-formed text are: overlong forms, UTF-16
// surrogates (U+D800..U+DFFF) and code points past U+10FFFF are not UTF-8. Whoever copies bytes
// into text that must be valid UTF-8 (JSON records, quoted option values) uses this one check.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorlin {

/// Length (1 to 4) of the well-formed UTF-8 sequence that `s` starts with, 1 for an ASCII byte;
/// 0 when `s` is empty or does not start with one (a stray continuation byte, a lead byte
/// C0, C1 or F5..FF, a truncated sequence, an overlong form, a surrogate, a code point past
/// U+10FFFF).
size_t Utf8SequenceLength(std::string_view s);

}  // namespace quorlin
