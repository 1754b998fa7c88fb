#pragma once
// What the analyzer reports about one declaration, and its canonical text.

#include <string>
#include <string_view>
#include <vector>

namespace analyzer {

struct Param {
  std::string name;  // empty for an unnamed parameter
  std::string type;
};

enum class DeclKind { kFunction, kVariable };

struct Decl {
  DeclKind kind = DeclKind::kFunction;
  std::string name;
  unsigned line = 0;
  std::string type;  // the return type of a function, the type of a variable
  std::vector<Param> params;
  bool variadic = false;
  bool is_static = false;
  bool is_inline = false;
  bool has_prototype = true;  // false for a C function declared as "int f()"
  bool is_cxx = false;        // C++ writes an empty parameter list as "()", C as "(void)"
  bool definition = false;    // a function's body or a variable's definition, not a declaration
  // The file the declaration is in, when it is not the parsed file itself (a name exported by
  // a file but defined elsewhere is reported from the declaration the file sees).
  std::string file;
  unsigned offset = 0;  // where the name is, in the file it is in
  // The macro settings the parse that found it needed, "CONFIG_X" or "!CONFIG_X"; empty for the
  // file's own configuration.
  std::vector<std::string> config;
  // With type records on (types.h), from the parse that made the declaration; empty otherwise.
  // The ids of the named types its type names, in order, each once; the ids of every type it
  // reaches, each after the types it holds by value; and the hash of its type and those ids.
  std::vector<std::string> type_ids;
  std::vector<std::string> closure;
  std::string abi;
  // The ids of the records written before it, in the order they are written: its closure with
  // the private definitions of the types in it that the file itself defines, each after its
  // declared-only record, and what they reach (no part of its abi).
  std::vector<std::string> written;
};

/// Returns `type` as a declarator of `name`: "char *" and "p" give "char *p", "void (*)(int)"
/// and "fn" give "void (*fn)(int)", "int [4]" and "a" give "int a[4]". An empty name gives
/// the type.
std::string Declarator(std::string_view type, std::string_view name);

/// Returns the canonical text of a declaration, e.g.
/// "static inline int kobject_add(struct kobject *kobj, const char *fmt, ...)".
std::string Signature(const Decl& decl);

/// Returns the type of `decl` without names, as its "abi" hashes it: "int (struct key *, ...)"
/// for a function, the type for a variable.
std::string TypeWithoutNames(const Decl& decl);

/// Returns one JSON object (no newline) describing `decl` found in `file` (or in `decl.file`
/// when that is set).
std::string DeclJson(const Decl& decl, std::string_view file);

/// Returns the JSON object written for a filter name that `file` does not declare.
std::string MissingJson(std::string_view name, std::string_view file);

}  // namespace analyzer
