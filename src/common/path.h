// Lexical path operations: nothing here looks at the file system.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace quorlin {

/// The shortest equivalent of `path` by lexical rules: single separators, no "." elements, ".."
/// folded into its parent where there is one, no trailing "/", and "." for an empty result.
std::string CleanPath(std::string_view path);

/// The path that, joined to `base`, names `target`, computed lexically on the cleaned paths. It
/// fails when one path is absolute and the other is not, or when `base` would need to climb out
/// of a ".." element.
Result<std::string> RelativePath(std::string_view base, std::string_view target);

}  // namespace quorlin
