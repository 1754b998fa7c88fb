#pragma once
// Errors travel as values, as in the tool: the analyzer uses the same types and the same texts
// for failed system calls.

#include <string>

#include "platform/error.h"

namespace analyzer {

using Error = quorlin::Error;
template <typename T>
using Result = quorlin::Result<T>;

/// Returns "<what> <path>: <description>", the one shape of system-call errors.
inline Error SystemError(const char* what, const std::string& path, int errnum) {
  return quorlin::PathError(what, path, errnum);
}

}  // namespace analyzer
