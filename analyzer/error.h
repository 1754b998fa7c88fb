#pragma once
// Errors travel as values: a fallible call returns its result beside an error that is empty on
// success. The analyzer is its own program, so it keeps its own copy of these two types.

#include <string>
#include <utility>

namespace analyzer {

struct [[nodiscard]] Error {
  std::string text;  // empty: success
  bool ok() const { return text.empty(); }
};

template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error error;
};

/// Returns "<what> <path>: <lower-cased strerror(errnum)>", the one shape of system-call errors.
Error SystemError(const char* what, const std::string& path, int errnum);

}  // namespace analyzer
