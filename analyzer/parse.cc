#include "parse.h"

#include <clang-c/Index.h>

#include <cctype>
#include <cstdio>
#include <string_view>
#include <unordered_map>

namespace analyzer {
namespace {

std::string Take(CXString text) {
  const char* chars = clang_getCString(text);
  std::string result = chars == nullptr ? "" : chars;
  clang_disposeString(text);
  return result;
}

struct Collector {
  std::string_view source;  // the main file's bytes
  CXFile main_file = nullptr;
  std::vector<Decl> decls;
  std::unordered_map<std::string, size_t> index[2];  // by kind, then name
  bool is_cxx = false;
};

Decl MakeDecl(CXCursor cursor, bool is_cxx) {
  Decl decl;
  const CXCursorKind kind = clang_getCursorKind(cursor);
  decl.kind = kind == CXCursor_VarDecl ? DeclKind::kVariable : DeclKind::kFunction;
  decl.name = Take(clang_getCursorSpelling(cursor));
  decl.is_cxx = is_cxx;
  unsigned line = 0;
  clang_getExpansionLocation(clang_getCursorLocation(cursor), nullptr, &line, nullptr, nullptr);
  decl.line = line;
  decl.is_static = clang_Cursor_getStorageClass(cursor) == CX_SC_Static;
  const CXType type = clang_getCursorType(cursor);
  if (decl.kind == DeclKind::kVariable) {
    decl.type = Take(clang_getTypeSpelling(type));
    return decl;
  }
  decl.type = Take(clang_getTypeSpelling(clang_getResultType(type)));
  decl.is_inline = clang_Cursor_isFunctionInlined(cursor) != 0;
  decl.has_prototype = type.kind != CXType_FunctionNoProto;
  decl.variadic = clang_Cursor_isVariadic(cursor) != 0;
  const int count = clang_Cursor_getNumArguments(cursor);
  for (int i = 0; i < count; ++i) {
    const CXCursor arg = clang_Cursor_getArgument(cursor, static_cast<unsigned>(i));
    decl.params.push_back({Take(clang_getCursorSpelling(arg)),
                           Take(clang_getTypeSpelling(clang_getCursorType(arg)))});
  }
  return decl;
}

// With skipped bodies libclang no longer calls a function with a body a definition, and its
// extent stops before the body; a "{" right after the extent tells. Declarations from macro
// expansions have offsets into the invocation, where the test simply fails: they are rare.
bool IsDefinition(CXCursor cursor, std::string_view source) {
  if (clang_isCursorDefinition(cursor)) return true;
  if (clang_getCursorKind(cursor) != CXCursor_FunctionDecl) return false;
  unsigned offset = 0;
  clang_getExpansionLocation(clang_getRangeEnd(clang_getCursorExtent(cursor)), nullptr, nullptr,
                             nullptr, &offset);
  while (offset < source.size() && std::isspace(static_cast<unsigned char>(source[offset]))) {
    ++offset;
  }
  return offset < source.size() && source[offset] == '{';
}

// Returns whether "inline" is written in this declaration itself, before its name.
// clang_Cursor_isFunctionInlined answers for the whole chain of redeclarations, which for a
// definition clashing with a header's inline stub would wrongly say yes.
bool WritesInline(CXCursor cursor, std::string_view source) {
  unsigned start = 0;
  unsigned name = 0;
  clang_getExpansionLocation(clang_getRangeStart(clang_getCursorExtent(cursor)), nullptr, nullptr,
                             nullptr, &start);
  clang_getExpansionLocation(clang_getCursorLocation(cursor), nullptr, nullptr, nullptr, &name);
  if (start >= name || name > source.size()) return false;
  return source.substr(start, name - start).find("inline") != std::string_view::npos;
}

void Add(Collector& collector, CXCursor cursor) {
  Decl decl = MakeDecl(cursor, collector.is_cxx);
  if (clang_isInvalidDeclaration(cursor)) decl.is_inline = WritesInline(cursor, collector.source);
  if (decl.name.empty()) return;
  auto& by_name = collector.index[decl.kind == DeclKind::kVariable ? 1 : 0];
  const auto [it, inserted] = by_name.emplace(decl.name, collector.decls.size());
  if (inserted) {
    collector.decls.push_back(std::move(decl));
    return;
  }
  // A name declared twice (a prototype, then the definition) gets one record: the
  // definition's, whose parameter names are those its body uses, at its first line; static
  // written on any of them makes it static.
  Decl& kept = collector.decls[it->second];
  const bool is_static = kept.is_static || decl.is_static;
  const unsigned line = kept.line;
  if (IsDefinition(cursor, collector.source)) kept = std::move(decl);
  kept.is_static = is_static;
  kept.line = line;
}

// A declaration clang rejected (an unknown type, typeof of an undeclared name) would be written
// with "int" in place of what it could not resolve: a wrong record is worse than none, and in
// kernel mode the name is then reported as not found. One rejection is kept: a definition that
// clashes with a header's stub for a configuration that is off ("static inline void f(...) {}"
// under #else) is invalid only as a redefinition, and its types are those of a valid earlier
// declaration.
bool IsUsable(CXCursor cursor) {
  if (!clang_isInvalidDeclaration(cursor)) return true;
  if (clang_getCursorKind(cursor) != CXCursor_FunctionDecl) return false;
  const CXCursor first = clang_getCanonicalCursor(cursor);
  if (clang_equalCursors(first, cursor) || clang_isInvalidDeclaration(first)) return false;
  if (!clang_equalTypes(clang_getCursorType(first), clang_getCursorType(cursor))) return false;
  const int count = clang_Cursor_getNumArguments(cursor);
  for (int i = 0; i < count; ++i) {
    if (clang_isInvalidDeclaration(clang_Cursor_getArgument(cursor, static_cast<unsigned>(i)))) {
      return false;
    }
  }
  return true;
}

CXChildVisitResult Visit(CXCursor cursor, CXCursor /*parent*/, CXClientData data) {
  auto& collector = *static_cast<Collector*>(data);
  const CXCursorKind kind = clang_getCursorKind(cursor);
  // Declarations that a macro written in this file expands to count as this file's, so the
  // expansion location decides (clang_Location_isFromMainFile looks at the spelling, which
  // for a pasted name is in a scratch buffer).
  CXFile file = nullptr;
  clang_getExpansionLocation(clang_getCursorLocation(cursor), &file, nullptr, nullptr, nullptr);
  if (file == nullptr || !clang_File_isEqual(file, collector.main_file)) {
    return CXChildVisit_Continue;
  }
  switch (kind) {
    case CXCursor_FunctionDecl:
    case CXCursor_VarDecl:
      if (!IsUsable(cursor)) return CXChildVisit_Continue;
      Add(collector, cursor);
      return CXChildVisit_Continue;
    case CXCursor_LinkageSpec:  // extern "C" { ... }
    case CXCursor_Namespace:
      return CXChildVisit_Recurse;
    default:
      return CXChildVisit_Continue;
  }
}

}  // namespace

Result<std::vector<Decl>> ParseDecls(const std::string& file, std::string_view source,
                                     const CompileFlags& flags, bool incomplete, bool debug) {
  // No precompiled preamble, no detailed preprocessing record, no completion cache: each run
  // parses one file once and exits, so anything kept for a second parse is wasted work.
  CXIndex index = clang_createIndex(/*excludeDeclarationsFromPCH=*/0, /*displayDiagnostics=*/0);
  std::vector<const char*> argv;
  argv.reserve(flags.args.size());
  for (const std::string& arg : flags.args) argv.push_back(arg.c_str());
  std::vector<CXUnsavedFile> unsaved;
  for (const VirtualFile& virtual_file : flags.virtual_files) {
    unsaved.push_back({virtual_file.path.c_str(), virtual_file.contents.data(),
                       static_cast<unsigned long>(virtual_file.contents.size())});
  }
  // KeepGoing: a missing #include is a fatal error that would otherwise end the parse, and
  // standalone kernel headers miss generated ones routinely.
  unsigned options = CXTranslationUnit_SkipFunctionBodies | CXTranslationUnit_KeepGoing |
                     CXTranslationUnit_IgnoreNonErrorsFromIncludedFiles;
  if (incomplete) options |= CXTranslationUnit_Incomplete;
  CXTranslationUnit unit = nullptr;
  const CXErrorCode code =
      clang_parseTranslationUnit2(index, file.c_str(), argv.data(), static_cast<int>(argv.size()),
                                  unsaved.empty() ? nullptr : unsaved.data(),
                                  static_cast<unsigned>(unsaved.size()), options, &unit);
  if (code != CXError_Success || unit == nullptr) {
    clang_disposeIndex(index);
    const char* why = code == CXError_Crashed            ? "the parser crashed"
                      : code == CXError_InvalidArguments ? "invalid arguments"
                      : code == CXError_ASTReadError     ? "cannot read the AST"
                                                         : "no translation unit";
    return {{}, Error{"parse " + file + ": " + why}};
  }

  if (debug) {
    std::string line = "analyze_tool: clang";
    for (const std::string& arg : flags.args) line += " " + arg;
    std::fprintf(stderr, "%s %s\n", line.c_str(), file.c_str());
    for (const VirtualFile& virtual_file : flags.virtual_files) {
      std::fprintf(stderr, "analyze_tool: virtual file %s\n", virtual_file.path.c_str());
    }
    const unsigned count = clang_getNumDiagnostics(unit);
    for (unsigned i = 0; i < count; ++i) {
      CXDiagnostic diagnostic = clang_getDiagnostic(unit, i);
      const std::string text =
          Take(clang_formatDiagnostic(diagnostic, clang_defaultDiagnosticDisplayOptions()));
      std::fprintf(stderr, "%s\n", text.c_str());
      clang_disposeDiagnostic(diagnostic);
    }
  }

  Collector collector;
  collector.source = source;
  collector.main_file = clang_getFile(unit, file.c_str());
  const CXCursor root = clang_getTranslationUnitCursor(unit);
  collector.is_cxx = flags.cxx;
  clang_visitChildren(root, Visit, &collector);
  clang_disposeTranslationUnit(unit);
  clang_disposeIndex(index);
  return {std::move(collector.decls), {}};
}

}  // namespace analyzer
