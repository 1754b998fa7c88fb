#pragma once
// The kernel-mode filter: the exported names the tool found in a file, each followed by ",".
// The tool copies the text between the parentheses of an export whole, so
// EXPORT_SYMBOL_NS_GPL(foo, NS) contributes "foo, NS," and splitting gives "foo" and " NS":
// the namespace must be told apart from the names.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace analyzer {

/// Returns true when `text` is a C identifier; `$` counts as a letter, as it does for clang and
/// GCC (PA-RISC's millicode is `$$divI`).
bool IsIdentifier(std::string_view text);

/// Returns true when `text` is identifiers joined by `##`, white space around it allowed
/// (`param_set_##name`, `test_ ## i`): the name an export inside a macro's body builds.
bool IsPastedName(std::string_view text);

/// Returns the namespace arguments (every argument after the first, trimmed) of the
/// namespaced export macros written in `source`: EXPORT_SYMBOL_NS(x, NS),
/// EXPORT_SYMBOL_NS_GPL(x, NS) and any other EXPORT_* macro whose name holds "_NS".
std::unordered_set<std::string> ScanExportNamespaces(std::string_view source);

/// Returns the names of `filter` to report, trimmed, once each, in order. An entry is dropped
/// when the file does not declare it (`declared` is false) and it is a namespace: one of
/// `namespaces`, neither an identifier nor a pasted name (a string literal "NS"), or a token
/// that somewhere in the filter follows a name of the same export (", NS"). A declared name is
/// always kept.
std::vector<std::string> FilterNames(std::string_view filter,
                                     const std::function<bool(std::string_view)>& declared,
                                     const std::unordered_set<std::string>& namespaces);

}  // namespace analyzer
