#pragma once
// The type records: the definitions of the named types (struct, union, enum, typedef) that a
// parse's records reach through pointers, arrays, function types, typedefs and members, with
// clang's layout for the target, each named by its tag or by its place and identified by a hash
// of its definition; and what each record reaches (docs/analyzer.md, Type records).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "parse/decl.h"

namespace clang {
class ASTContext;
class Decl;
class FileID;
}  // namespace clang

namespace analyzer {

/// One type record as a parse made it; the writer adds the config of the parse that reached it.
struct TypeRecord {
  std::string kind;  // "struct", "union", "enum" or "typedef"
  std::string name;
  std::string id;        // 16 hex digits of the hash of the canonical text
  std::string file;      // as clang names it; empty with `in_main`
  bool in_main = false;  // defined in the parsed file itself, named as its records name it
  unsigned line = 0;
  std::string layout;  // "build" or "stand-in" for a struct or union, empty otherwise
  // The definition of a type private to the parsed file (written beside the declared-only
  // record that its users' ids cover); its id is made whole with the file's name when written.
  bool is_private = false;
  // The rest of the JSON object from the field after "layout" (or after "config") on, without
  // the closing brace: ",\"size\":...".
  std::string body;
};

/// The types of one parse: every named type the declarations given to Describe reach, each
/// defined once.
class TypeWalker {
 public:
  /// `main`: the file whose declarations are the records (its types are named as they are);
  /// `stand_in`: the layouts are those of the analyzer's stand-in configuration;
  /// `private_main`: the structs, unions and enums that the translation unit's main file (an
  /// exporting source, not a header) defines are written as only declared, since that is all a
  /// module sees of them; their definitions are written too, as private ones, which no id or
  /// abi covers.
  TypeWalker(const clang::ASTContext& context, const clang::FileID& main, bool stand_in,
             bool private_main);
  ~TypeWalker();
  TypeWalker(const TypeWalker&) = delete;
  TypeWalker& operator=(const TypeWalker&) = delete;

  /// Sets `decl.type_ids`, `decl.closure`, `decl.abi` and `decl.written` for `source`, the
  /// function or variable `decl` was made from.
  void Describe(const clang::Decl& source, Decl& decl);

  /// Returns the records of the types that Describe reached, each once.
  std::vector<TypeRecord> Records() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Returns the JSON object (no newline) of `type` as reached by a parse with `config`, its file
/// named `file`.
std::string TypeJson(const TypeRecord& type, std::string_view file,
                     const std::vector<std::string>& config);

}  // namespace analyzer
