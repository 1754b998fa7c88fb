#pragma once
// The libclang front: parses one file and collects the functions and variables it declares.

#include <string>
#include <string_view>
#include <vector>

#include "compile_flags.h"
#include "decl.h"
#include "error.h"

namespace analyzer {

/// Returns the functions and variables declared in `file` itself (not in what it includes),
/// one per name and kind in order of first appearance. Parse errors are not failures: a
/// standalone header always has some. Fails only when libclang produces no translation unit
/// ("parse FILE: ..."). `source` is the file's text; `incomplete` marks a header that is not a
/// whole program. `debug` prints the compiler command and its diagnostics on stderr.
Result<std::vector<Decl>> ParseDecls(const std::string& file, std::string_view source,
                                     const CompileFlags& flags, bool incomplete, bool debug);

}  // namespace analyzer
