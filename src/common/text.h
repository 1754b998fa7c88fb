// Byte-string helpers. White space is the Unicode White_Space set, recognised in UTF-8; a byte
// that is not part of a valid UTF-8 sequence is never white space.
#pragma once

#include <string>
#include <string_view>

namespace quorlin {

/// Length of the white-space character that `s` starts with, or 0.
size_t LeadingSpaceLength(std::string_view s);

/// Length of the white-space character that `s` ends with, or 0.
size_t TrailingSpaceLength(std::string_view s);

/// `s` without white space at either end.
std::string_view TrimSpace(std::string_view s);

/// `s` without white space at its start.
std::string_view TrimLeftSpace(std::string_view s);

/// `prefix` followed by `value`, in one allocation.
std::string Prefixed(std::string_view prefix, std::string_view value);

}  // namespace quorlin
