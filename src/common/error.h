// Errors travel as values: a fallible operation returns its result together with an Error that is
// empty on success. The texts are the ones the user sees, so they are built here and nowhere else.
#pragma once

#include <string>
#include <string_view>

namespace quorlin {

struct [[nodiscard]] Error {
  std::string text;  // empty: success
  bool ok() const { return text.empty(); }
};

template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error error;
};

/// The system's description of `err`: its standard text with the first letter lowered when the
/// second is lower case ("no such file or directory"), or "errno N" where there is no text.
std::string ErrnoDescription(int err);

/// "<op> <path>: <description>", the shape of every failed system call on a path.
Error PathError(std::string_view op, std::string_view path, int err);

/// "<op>: <description>", for a failed system call that names no path.
Error CallError(std::string_view op, int err);

}  // namespace quorlin

namespace analyzer {

// The analyzer's programs use the same types.
using Error = quorlin::Error;
template <typename T>
using Result = quorlin::Result<T>;

}  // namespace analyzer
