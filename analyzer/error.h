#pragma once
// Errors travel as values, as in the tool: the analyzer uses the same types, and the texts of
// failed system calls come from quorlin::PathError and quorlin::CallError.

#include "platform/error.h"

namespace analyzer {

using Error = quorlin::Error;
template <typename T>
using Result = quorlin::Result<T>;

}  // namespace analyzer
