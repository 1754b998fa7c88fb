#include "parse/frontend.h"

#include <clang/AST/ASTConsumer.h>
#include <clang/AST/ASTContext.h>
#include <clang/AST/Decl.h>
#include <clang/AST/DeclCXX.h>
#include <clang/AST/Type.h>
#include <clang/Basic/Diagnostic.h>
#include <clang/Basic/DiagnosticOptions.h>
#include <clang/Basic/DiagnosticSema.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Basic/Stack.h>
#include <clang/Frontend/CompilerInstance.h>
#include <clang/Frontend/CompilerInvocation.h>
#include <clang/Frontend/FrontendAction.h>
#include <clang/Frontend/TextDiagnosticPrinter.h>
#include <clang/Frontend/Utils.h>
#include <clang/Lex/Lexer.h>
#include <clang/Lex/MacroArgs.h>
#include <clang/Lex/MacroInfo.h>
#include <clang/Lex/PPCallbacks.h>
#include <clang/Lex/Preprocessor.h>
#include <clang/Lex/PreprocessorOptions.h>
#include <llvm/Support/Chrono.h>
#include <llvm/Support/CrashRecoveryContext.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/Path.h>
#include <llvm/Support/VirtualFileSystem.h>
#include <llvm/Support/raw_ostream.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "cache/inputs.h"
#include "common/open.h"
#include "parse/filter.h"
#include "parse/hints.h"
#include "parse/limits.h"
#include "parse/spell.h"

namespace analyzer {
namespace {

// What is read off the AST follows one set of rules throughout: a declaration's type is taken
// without a top-level attribute or parenthesis and an array parameter as written (not decayed);
// positions are those of the macro expansion that produced a declaration, if any.

std::string NameOf(const clang::NamedDecl& decl) {
  std::string text;
  llvm::raw_string_ostream out(text);
  decl.printName(out);
  return out.str();
}

struct Expansion {
  clang::FileID file;  // invalid when the expansion is not in a file
  unsigned offset = 0;
};

// Where in a file `location` expands to; an invalid file for a location outside any file.
Expansion ExpansionOf(const clang::SourceManager& sources, clang::SourceLocation location) {
  if (location.isInvalid()) return {};
  const auto [file, offset] = sources.getDecomposedExpansionLoc(location);
  bool invalid = false;
  const clang::SrcMgr::SLocEntry& entry = sources.getSLocEntry(file, &invalid);
  if (invalid || !entry.isFile()) return {};
  return {file, offset};
}

// The end of `decl`'s source range as a position one past its last character: the end of its
// last token, or of the macro expansion that token came from.
clang::SourceLocation EndOfLastToken(const clang::Decl& decl, const clang::SourceManager& sources,
                                     const clang::LangOptions& lang) {
  clang::SourceLocation end = decl.getSourceRange().getEnd();
  bool token_range = true;
  if (end.isValid() && end.isMacroID() && !sources.isMacroArgExpansion(end)) {
    const clang::CharSourceRange expansion = sources.getExpansionRange(end);
    end = expansion.getEnd();
    token_range = expansion.isTokenRange();
  }
  if (token_range && end.isValid()) {
    end = end.getLocWithOffset(
        clang::Lexer::MeasureTokenLength(sources.getSpellingLoc(end), sources, lang));
  }
  return end;
}

// Where errors were reported, per file, by offset; forwards every diagnostic to `next` when
// there is one (ANALYZE_TOOL_DEBUG).
class ErrorLog : public clang::DiagnosticConsumer {
 public:
  explicit ErrorLog(std::unique_ptr<clang::DiagnosticConsumer> next) : next_(std::move(next)) {}

  void BeginSourceFile(const clang::LangOptions& lang, const clang::Preprocessor* pp) override {
    if (next_) next_->BeginSourceFile(lang, pp);
  }
  void EndSourceFile() override {
    if (next_) next_->EndSourceFile();
  }
  void finish() override {
    if (next_) next_->finish();
  }

  void HandleDiagnostic(clang::DiagnosticsEngine::Level level,
                        const clang::Diagnostic& info) override {
    clang::DiagnosticConsumer::HandleDiagnostic(level, info);
    if (next_) next_->HandleDiagnostic(level, info);
    // A redefinition is an error about the other declaration, not about how this one parsed.
    if (level < clang::DiagnosticsEngine::Error || info.getID() == clang::diag::err_redefinition ||
        !info.hasSourceManager() || info.getLocation().isInvalid()) {
      return;
    }
    const auto [file, offset] =
        info.getSourceManager().getDecomposedExpansionLoc(info.getLocation());
    errors_[file.getHashValue()].push_back(offset);
  }

  // Where the first error in `file` was reported; npos for none.
  size_t First(clang::FileID file) const {
    const auto it = errors_.find(file.getHashValue());
    if (it == errors_.end()) return std::string_view::npos;
    return *std::min_element(it->second.begin(), it->second.end());
  }

  // Whether an error was reported in [begin, end] of `file`.
  bool Any(clang::FileID file, unsigned begin, unsigned end) const {
    const auto it = errors_.find(file.getHashValue());
    if (it == errors_.end()) return false;
    for (unsigned offset : it->second) {
      if (begin <= offset && offset <= end) return true;
    }
    return false;
  }

 private:
  std::unique_ptr<clang::DiagnosticConsumer> next_;
  std::unordered_map<unsigned, std::vector<unsigned>> errors_;
};

class Collector {
 public:
  // Collects the declarations of `file`: the main file, or one it includes.
  Collector(const clang::ASTContext& context, clang::FileID file, const ErrorLog& errors,
            const std::vector<std::string>& wanted, bool is_cxx)
      : context_(context),
        sources_(context.getSourceManager()),
        policy_(context.getLangOpts()),
        errors_(errors),
        is_cxx_(is_cxx),
        main_id_(file),
        main_file_(sources_.getFileEntryForID(main_id_)),
        source_(sources_.getBufferData(main_id_)) {
    for (const std::string& name : wanted) wanted_.emplace(name, false);
  }

  // Visits the declarations written directly in `context`, in order, and those of the
  // extern "C" blocks and namespaces among them.
  void VisitContext(const clang::DeclContext& context) {
    for (const clang::Decl* decl : context.decls()) {
      if (decl->getLexicalDeclContext() != &context) continue;
      // Implicit declarations (a function called without a prototype, builtins) were not
      // written by anyone.
      if (decl->isImplicit()) continue;
      Visit(*decl);
    }
  }

  std::vector<Decl>& decls() { return decls_; }
  std::vector<Decl>& elsewhere() { return elsewhere_; }
  // What decls()[i] and elsewhere()[i] were made from.
  const clang::Decl& DeclSource(size_t i) const { return *decl_sources_[i]; }
  const clang::Decl& ElsewhereSource(size_t i) const { return *elsewhere_sources_[i]; }
  const Decl* Elsewhere(std::string_view name) const {
    for (const Decl& decl : elsewhere_) {
      if (decl.name == name) return &decl;
    }
    return nullptr;
  }
  clang::SourceLocation ElsewhereLocation(std::string_view name) const {
    for (size_t i = 0; i < elsewhere_.size(); ++i) {
      if (elsewhere_[i].name == name) return elsewhere_locations_[i];
    }
    return {};
  }
  // Whether the file wrote a declaration of `name` that clang rejected.
  bool Rejected(std::string_view name) const { return rejected_.contains(std::string(name)); }
  // The text of the file's rejected declaration of `name`; empty when there is none.
  std::string_view RejectedText(const std::string& name) const {
    const auto it = rejected_.find(name);
    if (it == rejected_.end()) return {};
    return source_.substr(it->second.first, it->second.second - it->second.first);
  }
  bool Declares(std::string_view name) const {
    return index_[0].contains(std::string(name)) || index_[1].contains(std::string(name));
  }

 private:
  void Visit(const clang::Decl& decl) {
    // Declarations that a macro written in this file expands to count as this file's, so the
    // expansion location decides (the spelling of a pasted name is in a scratch buffer).
    // Every declaration of every included header comes by here: only the file is looked up.
    const Expansion where = ExpansionOf(sources_, decl.getLocation());
    if (!InMainFile(where.file)) {
      if (!wanted_.empty()) VisitElsewhere(decl, where);
      return;
    }
    switch (decl.getKind()) {
      case clang::Decl::Function:
      case clang::Decl::Var:
        if (TypedAsItself(decl)) return;
        if (IsUsable(decl, where.file)) {
          Add(decl);
        } else {
          Reject(decl);
        }
        return;
      case clang::Decl::LinkageSpec:  // extern "C" { ... }
        VisitContext(*clang::cast<clang::LinkageSpecDecl>(&decl));
        return;
      case clang::Decl::Namespace:
        VisitContext(*clang::cast<clang::NamespaceDecl>(&decl));
        return;
      default:
        return;
    }
  }

  // A wanted name declared in an included file: the first clean declaration is kept, or a
  // later one that is not a stub (a static inline definition) in place of one that is.
  void VisitElsewhere(const clang::Decl& decl, const Expansion& where) {
    if (decl.getKind() != clang::Decl::Function && decl.getKind() != clang::Decl::Var) return;
    const clang::IdentifierInfo* id = clang::cast<clang::NamedDecl>(&decl)->getIdentifier();
    if (id == nullptr) return;
    const auto wanted = wanted_.find(id->getName());
    if (wanted == wanted_.end() || TypedAsItself(decl) || !IsUsable(decl, where.file)) {
      return;
    }
    const std::string_view text = sources_.getBufferData(where.file);
    Decl made = MakeDecl(decl, text);
    const clang::FileEntry* file = sources_.getFileEntryForID(where.file);
    if (file == nullptr) return;
    made.file = file->getName().str();
    const auto stub = [](const Decl& d) { return d.definition && d.is_static && d.is_inline; };
    for (size_t i = 0; i < elsewhere_.size(); ++i) {
      if (elsewhere_[i].name != made.name || elsewhere_[i].kind != made.kind) continue;
      if (stub(elsewhere_[i]) && !stub(made)) {
        elsewhere_[i] = std::move(made);
        elsewhere_locations_[i] = decl.getLocation();
        elsewhere_sources_[i] = &decl;
      }
      return;
    }
    elsewhere_.push_back(std::move(made));
    elsewhere_locations_.push_back(decl.getLocation());
    elsewhere_sources_.push_back(&decl);
  }

  // Whether `decl` is `extern typeof(sym) sym;`, its type written as that of its own name. From
  // linux 6.5 on every EXPORT_SYMBOL(sym) expands to it (before, with modules on): it has the
  // type of whatever declaration came first, often a header's stub, no parameter names, and
  // says nothing the file wrote. A macro of the file's own that declares the name otherwise
  // (arch/um's EXPORT_SYMBOL_PROTO, "int sym(void);") is the file's declaration.
  static bool TypedAsItself(const clang::Decl& decl) {
    const auto* declarator = clang::dyn_cast<clang::DeclaratorDecl>(&decl);
    const clang::TypeSourceInfo* info =
        declarator == nullptr ? nullptr : declarator->getTypeSourceInfo();
    if (info == nullptr) return false;
    const auto* type_of = clang::dyn_cast<clang::TypeOfExprType>(info->getType().getTypePtr());
    if (type_of == nullptr) return false;
    const auto* ref =
        clang::dyn_cast<clang::DeclRefExpr>(type_of->getUnderlyingExpr()->IgnoreParens());
    return ref != nullptr && ref->getDecl()->getDeclName() == declarator->getDeclName();
  }

  // A file may be reached under several names; what counts is that it is the same file.
  bool InMainFile(clang::FileID id) const {
    if (id == main_id_) return true;
    if (id.isInvalid()) return false;
    const clang::FileEntry* file = sources_.getFileEntryForID(id);
    if (file == main_file_) return true;
    return file != nullptr && main_file_ != nullptr &&
           file->getUniqueID() == main_file_->getUniqueID();
  }

  Decl MakeDecl(const clang::Decl& decl, std::string_view text) const {
    Decl made;
    const auto& named = *clang::cast<clang::NamedDecl>(&decl);
    made.kind = decl.getKind() == clang::Decl::Var ? DeclKind::kVariable : DeclKind::kFunction;
    made.name = NameOf(named);
    made.is_cxx = is_cxx_;
    made.line = sources_.getExpansionLineNumber(decl.getLocation());
    made.offset = ExpansionOf(sources_, decl.getLocation()).offset;
    made.definition = IsDefinition(decl, text);
    if (const auto* variable = clang::dyn_cast<clang::VarDecl>(&decl)) {
      made.is_static = variable->getStorageClass() == clang::SC_Static;
      made.type = Spell(context_, variable->getType(), policy_);
      return made;
    }
    const auto& function = *clang::cast<clang::FunctionDecl>(&decl);
    made.is_static = function.getStorageClass() == clang::SC_Static;
    const clang::QualType type = Plain(function.getType());
    if (!type.isNull()) {
      if (const auto* function_type = type->getAs<clang::FunctionType>()) {
        made.type = Spell(context_, function_type->getReturnType(), policy_);
      }
      made.has_prototype = !clang::isa<clang::FunctionNoProtoType>(type.getTypePtr());
    }
    made.is_inline = function.isInlined();
    made.variadic = function.isVariadic();
    for (const clang::ParmVarDecl* param : function.parameters()) {
      made.params.push_back({NameOf(*param), Spell(context_, param->getType(), policy_)});
    }
    return made;
  }

  // Whether `decl`, written in `text`, is the definition: a function with its body or a
  // variable defined. With skipped bodies a function's body is gone and its range stops before
  // it; a "{" right after the range tells. Declarations from macro expansions have offsets
  // into the invocation, where the test simply fails: they are rare.
  bool IsDefinition(const clang::Decl& decl, std::string_view text) const {
    // A tentative definition ("int v;") is one: the end of the program makes it the definition.
    if (const auto* variable = clang::dyn_cast<clang::VarDecl>(&decl)) {
      return variable->isThisDeclarationADefinition() != clang::VarDecl::DeclarationOnly;
    }
    const auto& function = *clang::cast<clang::FunctionDecl>(&decl);
    const clang::FunctionDecl* definition = nullptr;
    if (function.getBody(definition) != nullptr && definition == &function) return true;
    // Its body skipped, whatever stands between the declarator and the body (an annotation
    // that expands to nothing, "__acquires(lock)").
    if (function.hasSkippedBody()) return true;
    size_t offset =
        ExpansionOf(sources_, EndOfLastToken(decl, sources_, context_.getLangOpts())).offset;
    while (offset < text.size() && std::isspace(static_cast<unsigned char>(text[offset]))) {
      ++offset;
    }
    return offset < text.size() && text[offset] == '{';
  }

  // Returns whether "inline" is written in this declaration itself, before its name.
  // FunctionDecl::isInlined answers for the whole chain of redeclarations, which for a
  // definition clashing with a header's inline stub would wrongly say yes.
  bool WritesInline(const clang::Decl& decl) const {
    const unsigned start = ExpansionOf(sources_, decl.getSourceRange().getBegin()).offset;
    const unsigned name = ExpansionOf(sources_, decl.getLocation()).offset;
    if (start >= name || name > source_.size()) return false;
    return source_.substr(start, name - start).find("inline") != std::string_view::npos;
  }

  void Add(const clang::Decl& decl) {
    Decl made = MakeDecl(decl, source_);
    if (decl.isInvalidDecl()) made.is_inline = WritesInline(decl);
    if (made.name.empty()) return;
    auto& by_name = index_[made.kind == DeclKind::kVariable ? 1 : 0];
    const auto [it, inserted] = by_name.emplace(made.name, decls_.size());
    if (inserted) {
      decls_.push_back(std::move(made));
      decl_sources_.push_back(&decl);
      return;
    }
    // A name declared twice (a prototype, then the definition) gets one record: the
    // definition's, whose parameter names are those its body uses, at its first line; static
    // written on any of them makes it static.
    Decl& kept = decls_[it->second];
    const bool is_static = kept.is_static || made.is_static;
    const unsigned line = kept.line;
    const unsigned offset = kept.offset;
    if (made.definition) {
      kept = std::move(made);
      decl_sources_[it->second] = &decl;
    }
    kept.is_static = is_static;
    kept.line = line;
    kept.offset = offset;
  }

  void Reject(const clang::Decl& decl) {
    const unsigned begin = ExpansionOf(sources_, decl.getSourceRange().getBegin()).offset;
    const unsigned end =
        ExpansionOf(sources_, EndOfLastToken(decl, sources_, context_.getLangOpts())).offset;
    if (begin > end || end > source_.size()) return;
    rejected_.emplace(NameOf(*clang::cast<clang::NamedDecl>(&decl)), std::make_pair(begin, end));
  }

  // A declaration with an error inside it, or that clang rejected (an unknown type, typeof of
  // an undeclared name), would be written with what error recovery made of it ("int" in place
  // of what could not be resolved): a wrong record is worse than none, and in kernel mode the
  // name is then reported as not found. One rejection is kept: a definition that clashes with
  // a header's stub for a configuration that is off ("static inline void f(...) {}" under
  // #else) is invalid only as a redefinition, and its types are those of a valid earlier
  // declaration.
  bool IsUsable(const clang::Decl& decl, clang::FileID file) const {
    const unsigned begin = ExpansionOf(sources_, decl.getSourceRange().getBegin()).offset;
    const unsigned end =
        ExpansionOf(sources_, EndOfLastToken(decl, sources_, context_.getLangOpts())).offset;
    if (errors_.Any(file, std::min(begin, end), std::max(begin, end))) return false;
    if (!decl.isInvalidDecl()) return true;
    const auto* function = clang::dyn_cast<clang::FunctionDecl>(&decl);
    if (function == nullptr) return false;
    const clang::FunctionDecl* first = function->getCanonicalDecl();
    if (first == function || first->isInvalidDecl()) return false;
    if (Plain(first->getType()) != Plain(function->getType())) return false;
    for (const clang::ParmVarDecl* param : function->parameters()) {
      if (param->isInvalidDecl()) return false;
    }
    return true;
  }

  const clang::ASTContext& context_;
  const clang::SourceManager& sources_;
  const clang::PrintingPolicy policy_;  // how types are spelled
  const ErrorLog& errors_;
  bool is_cxx_;
  const clang::FileID main_id_;
  const clang::FileEntry* main_file_;
  std::string_view source_;  // the main file's bytes
  std::vector<Decl> decls_;
  std::unordered_map<std::string, size_t> index_[2];  // by kind, then name
  std::unordered_map<std::string_view, bool> wanted_;
  std::vector<Decl> elsewhere_;
  std::vector<clang::SourceLocation> elsewhere_locations_;
  std::vector<const clang::Decl*> decl_sources_;
  std::vector<const clang::Decl*> elsewhere_sources_;
  std::unordered_map<std::string, std::pair<size_t, size_t>> rejected_;  // name: text range
};

// The exports that the file's macros expand to: an export macro (EXPORT_SYMBOL and every other
// macro whose name starts so, the lines the tool's export scan takes) met inside the expansion
// of another macro. The tool copied the export's argument as that macro's body spells it
// ("param_set_##name"); each expansion says which name it stands for there ("param_set_byte").
class ExportLog : public clang::PPCallbacks {
 public:
  struct Export {
    clang::FileID file;  // where the export macro is written
    MacroExport names;
  };

  explicit ExportLog(const clang::SourceManager& sources) : sources_(sources) {}

  void MacroExpands(const clang::Token& macro, const clang::MacroDefinition&, clang::SourceRange,
                    const clang::MacroArgs* args) override {
    const clang::IdentifierInfo* id = macro.getIdentifierInfo();
    if (args == nullptr || args->getNumMacroArguments() == 0 || !macro.getLocation().isMacroID() ||
        id == nullptr || !id->getName().startswith("EXPORT_SYMBOL")) {
      return;
    }
    // The argument as it reaches the export macro: pasted already, not yet expanded (a name that
    // a macro renames is followed as any wanted name is).
    const clang::Token* arg = args->getUnexpArgument(0);
    if (!arg->is(clang::tok::identifier) || !arg[1].is(clang::tok::eof)) return;
    const auto [file, offset] = sources_.getDecomposedSpellingLoc(macro.getLocation());
    bool invalid = false;
    const std::string_view text = sources_.getBufferData(file, &invalid);
    if (invalid || offset >= text.size()) return;
    std::string written = WrittenName(text.substr(offset));
    if (written.empty()) return;
    std::string name = arg->getIdentifierInfo()->getName().str();
    if (!seen_.insert(std::to_string(file.getHashValue()) + ' ' + written + ' ' + name).second) {
      return;
    }
    exports_.push_back({file, {std::move(written), std::move(name)}});
  }

  const std::vector<Export>& exports() const { return exports_; }

 private:
  // The first argument of the export that `line` starts with, as the tool's scan copies it: the
  // text between the line's first "(" and the first ")" after it, with no "(" between, up to its
  // first ",", trimmed.
  static std::string WrittenName(std::string_view line) {
    // A token right after a line splice begins at its backslash.
    while (line.starts_with('\\')) {
      const size_t splice = line.find('\n');
      if (splice == std::string_view::npos) return {};
      line.remove_prefix(splice + 1);
    }
    line = line.substr(0, line.find('\n'));
    const size_t open = line.find('(');
    if (open == std::string_view::npos) return {};
    std::string_view inner = line.substr(open + 1);
    inner = inner.substr(0, inner.find('('));
    const size_t close = inner.find(')');
    if (close == std::string_view::npos) return {};
    inner = inner.substr(0, std::min(close, inner.find(',')));
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!inner.empty() && space(inner.front())) inner.remove_prefix(1);
    while (!inner.empty() && space(inner.back())) inner.remove_suffix(1);
    return std::string(inner);
  }

  const clang::SourceManager& sources_;
  std::vector<Export> exports_;
  std::unordered_set<std::string> seen_;  // file, written name and name of each export
};

// The name that the object-like macro `name` expands to, when it expands to a single name.
std::string Alias(clang::Preprocessor& preprocessor, const std::string& name) {
  clang::IdentifierInfo* id = preprocessor.getIdentifierInfo(name);
  const clang::MacroInfo* macro = id == nullptr ? nullptr : preprocessor.getMacroInfo(id);
  if (macro == nullptr || macro->isFunctionLike() || macro->getNumTokens() != 1) return {};
  const clang::IdentifierInfo* target = macro->tokens().front().getIdentifierInfo();
  return target == nullptr ? std::string() : target->getName().str();
}

// Collects the declarations, and what another parse could add, once the whole file is parsed,
// before anything is torn down.
class CollectConsumer : public clang::ASTConsumer {
 public:
  CollectConsumer(clang::Preprocessor& preprocessor, const ErrorLog& errors,
                  const ParseRequest& request, bool is_cxx, bool stand_in, ParseResult& out)
      : preprocessor_(preprocessor),
        errors_(errors),
        request_(request),
        is_cxx_(is_cxx),
        stand_in_(stand_in),
        out_(out) {
    if (!request.wanted.empty() || request.arm_hints || request.macro_exports) {
      auto skips = std::make_unique<SkipLog>(preprocessor.getSourceManager());
      skips_ = skips.get();
      preprocessor.addPPCallbacks(std::move(skips));
    }
    if (request.macro_exports) {
      auto exports = std::make_unique<ExportLog>(preprocessor.getSourceManager());
      exports_ = exports.get();
      preprocessor.addPPCallbacks(std::move(exports));
    }
  }

  void HandleTranslationUnit(clang::ASTContext& context) override {
    clang::SourceManager& sources = context.getSourceManager();
    clang::FileID file = sources.getMainFileID();
    if (!request_.collect_from.empty()) {
      // The file is compiled only as part of the one parsed: its first inclusion counts.
      auto entry = sources.getFileManager().getFile(request_.collect_from);
      file = entry ? sources.translateFile(*entry) : clang::FileID();
      if (file.isInvalid()) {
        // Its #include was in an arm that was off: the settings that reach it.
        if (skips_ != nullptr) {
          HintFinder hints(preprocessor_, sources.getMainFileID(), *skips_);
          out_.reach_file = hints.ForInclusion(request_.collect_from);
        }
        return;
      }
    }
    // The names the file's macros export are wanted as those the filter names are.
    std::vector<std::string> wanted = request_.wanted;
    if (exports_ != nullptr) {
      const clang::FileEntry* entry = sources.getFileEntryForID(file);
      std::unordered_set<std::string> known(wanted.begin(), wanted.end());
      for (const ExportLog::Export& made : exports_->exports()) {
        if (entry == nullptr || sources.getFileEntryForID(made.file) != entry) continue;
        out_.exports.push_back(made.names);
        if (known.insert(made.names.name).second) wanted.push_back(made.names.name);
      }
    }
    Collector collector(context, file, errors_, wanted, is_cxx_);
    collector.VisitContext(*context.getTranslationUnitDecl());
    if (skips_ != nullptr) {
      HintFinder hints(preprocessor_, file, *skips_);
      for (const std::string& name : wanted) {
        if (collector.Declares(name)) continue;
        // An export's argument as a macro's body spells it: where would a parse expand it?
        // Also where this one did: the arms that were off may expand it otherwise ("#ifdef
        // CONFIG_A M(a) #endif #ifdef CONFIG_B M(b) #endif").
        if (IsPastedName(name)) {
          NameHint hint = hints.ForWritten(name);
          if (!hint.tries.empty()) out_.name_hints.push_back(std::move(hint));
          continue;
        }
        // A name that a macro renames ("#define foo foo_impl"): the export is of what it
        // expands to. Where the macro is defined only under some setting of options, the
        // setting that removes it is tried: the file may declare the name itself there.
        if (const std::string alias = Alias(preprocessor_, name);
            !alias.empty() && collector.Declares(alias)) {
          out_.aliases.emplace_back(name, alias);
          NameHint hint = hints.ForRename(name, alias);
          if (!hint.tries.empty()) out_.name_hints.push_back(std::move(hint));
          continue;
        }
        NameHint hint =
            hints.ForName(name, {collector.RejectedText(name), collector.Rejected(name),
                                 collector.Elsewhere(name), collector.ElsewhereLocation(name)});
        if (!hint.tries.empty()) out_.name_hints.push_back(std::move(hint));
      }
      if (request_.arm_hints) out_.arm_hints = hints.ForArms();
    }
    if (request_.types) Describe(context, file, wanted, collector);
    out_.decls = std::move(collector.decls());
    // A name the file defines, though with an error, is not reported from another file's
    // declaration: that is not the one the file exports. clang's recovery from an error may
    // also take the declarations after it along, leaving none of them, not even a rejected one:
    // a name the file writes as a declaration past its first error counts as defined there.
    const size_t first_error = errors_.First(file);
    for (Decl& decl : collector.elsewhere()) {
      if (collector.Rejected(decl.name)) continue;
      if (first_error != std::string_view::npos && skips_ != nullptr &&
          DeclaresAtFileScope(sources.getBufferData(file), decl.name, first_error,
                              skips_->Of(file))) {
        continue;
      }
      out_.elsewhere.push_back(std::move(decl));
    }
  }

 private:
  // The types of the records: in kernel mode those of the wanted names only, the file's other
  // functions being no records.
  void Describe(const clang::ASTContext& context, clang::FileID file,
                const std::vector<std::string>& wanted, Collector& collector) {
    const bool kernel = request_.macro_exports || !request_.wanted.empty();
    TypeWalker walker(context, file, stand_in_, kernel);
    std::unordered_set<std::string_view> records(wanted.begin(), wanted.end());
    for (const auto& [name, alias] : out_.aliases) records.insert(alias);
    std::vector<Decl>& decls = collector.decls();
    for (size_t i = 0; i < decls.size(); ++i) {
      if (kernel && !records.contains(decls[i].name)) continue;
      walker.Describe(collector.DeclSource(i), decls[i]);
    }
    std::vector<Decl>& elsewhere = collector.elsewhere();
    for (size_t i = 0; i < elsewhere.size(); ++i) {
      walker.Describe(collector.ElsewhereSource(i), elsewhere[i]);
    }
    out_.types = walker.Records();
  }

  clang::Preprocessor& preprocessor_;
  const ErrorLog& errors_;
  const ParseRequest& request_;
  bool is_cxx_;
  bool stand_in_;
  ParseResult& out_;
  SkipLog* skips_ = nullptr;      // owned by the preprocessor
  ExportLog* exports_ = nullptr;  // owned by the preprocessor
};

class CollectAction : public clang::ASTFrontendAction {
 public:
  CollectAction(const ErrorLog& errors, const ParseRequest& request, bool is_cxx, bool stand_in,
                ParseResult& out)
      : errors_(errors), request_(request), is_cxx_(is_cxx), stand_in_(stand_in), out_(out) {}

  // A header alone is the start of a program, not a whole one: its tentative definitions and
  // incomplete arrays stay as written.
  clang::TranslationUnitKind getTranslationUnitKind() override {
    return request_.incomplete ? clang::TU_Prefix : clang::TU_Complete;
  }

 protected:
  std::unique_ptr<clang::ASTConsumer> CreateASTConsumer(clang::CompilerInstance& compiler,
                                                        llvm::StringRef) override {
    return std::make_unique<CollectConsumer>(compiler.getPreprocessor(), errors_, request_, is_cxx_,
                                             stand_in_, out_);
  }

 private:
  const ErrorLog& errors_;
  const ParseRequest& request_;
  bool is_cxx_;
  bool stand_in_;
  ParseResult& out_;
};

// What an open of something that is not a regular file (a FIFO, a device) fails with: an
// #include of it is an include that fails, and the rest of the file is parsed.
class SourceErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "analyze_tool"; }
  std::string message(int) const override { return "not a regular file"; }
};

std::error_code NotARegularFile() {
  static const SourceErrorCategory category;
  return {1, category};
}

llvm::vfs::Status StatusOf(const llvm::Twine& name, const struct stat& st) {
  namespace fs = llvm::sys::fs;
  return {name,
          fs::UniqueID(st.st_dev, st.st_ino),
          llvm::sys::toTimePoint(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)),
          st.st_uid,
          st.st_gid,
          static_cast<uint64_t>(st.st_size),
          S_ISDIR(st.st_mode) ? fs::file_type::directory_file : fs::file_type::regular_file,
          static_cast<fs::perms>(st.st_mode & fs::all_perms)};
}

// A file the parser opened: a regular file (or a directory, which clang turns away itself),
// whose bytes are noted in the run's input log, when there is one, once they are read.
class SourceFile : public llvm::vfs::File {
 public:
  SourceFile(quorlin::Fd fd, const struct stat& st, std::string path, std::string real_name,
             InputLog* log)
      : fd_(std::move(fd)),
        status_(StatusOf(path, st)),
        path_(std::move(path)),
        real_name_(std::move(real_name)),
        log_(log) {}

  llvm::ErrorOr<llvm::vfs::Status> status() override { return status_; }
  llvm::ErrorOr<std::string> getName() override { return real_name_.empty() ? path_ : real_name_; }
  llvm::ErrorOr<std::unique_ptr<llvm::MemoryBuffer>> getBuffer(const llvm::Twine& name,
                                                               int64_t size,
                                                               bool requires_null_terminator,
                                                               bool is_volatile) override {
    auto buffer = llvm::MemoryBuffer::getOpenFile(fd_.get(), name, static_cast<uint64_t>(size),
                                                  requires_null_terminator, is_volatile);
    // The identity is taken after the read: a change between the two is newer than the run's
    // start, and the cache then compares the bytes, which are those parsed.
    struct stat st;
    if (log_ != nullptr && buffer && ::fstat(fd_.get(), &st) == 0) {
      log_->NoteRead(path_, st, (*buffer)->getBuffer());
    }
    return buffer;
  }
  std::error_code close() override {
    fd_.Reset();
    return {};
  }

 private:
  quorlin::Fd fd_;
  llvm::vfs::Status status_;
  std::string path_;
  std::string real_name_;  // what the descriptor names, as clang's own files report it
  InputLog* log_;
};

// The staged header of a fill, at the staging path: its bytes from memory, noted in the run's
// input log as the tool's staged copy would be when it is read.
class StagedFile : public llvm::vfs::File {
 public:
  StagedFile(const struct stat& st, std::string path, std::string_view bytes, InputLog* log)
      : st_(st), path_(std::move(path)), bytes_(bytes), log_(log) {}

  llvm::ErrorOr<llvm::vfs::Status> status() override { return StatusOf(path_, st_); }
  llvm::ErrorOr<std::string> getName() override { return path_; }
  llvm::ErrorOr<std::unique_ptr<llvm::MemoryBuffer>> getBuffer(const llvm::Twine& name, int64_t,
                                                               bool, bool) override {
    if (log_ != nullptr) log_->NoteRead(path_, st_, bytes_);
    // A copy: clang wants the buffer to end in a NUL, and to own it past this file.
    return llvm::MemoryBuffer::getMemBufferCopy(llvm::StringRef(bytes_.data(), bytes_.size()),
                                                name);
  }
  std::error_code close() override { return {}; }

 private:
  struct stat st_;
  std::string path_;
  std::string_view bytes_;
  InputLog* log_;
};

// The entries of a directory listed once: the names the driver goes through are the names the
// run's input log holds.
class ListedDirectory : public llvm::vfs::detail::DirIterImpl {
 public:
  ListedDirectory(std::string dir, quorlin::DirListing listing)
      : dir_(std::move(dir)), listing_(std::move(listing)) {
    Point();
  }
  std::error_code increment() override {
    ++next_;
    Point();
    return {};
  }

 private:
  void Point() {
    if (next_ >= listing_.size()) {
      CurrentEntry = llvm::vfs::directory_entry();
      return;
    }
    llvm::SmallString<256> path(dir_);
    llvm::sys::path::append(path, listing_.name(next_));
    CurrentEntry = llvm::vfs::directory_entry(
        std::string(path), listing_.is_dir(next_) ? llvm::sys::fs::file_type::directory_file
                                                  : llvm::sys::fs::file_type::type_unknown);
  }

  std::string dir_;
  quorlin::DirListing listing_;
  size_t next_ = 0;
};

// The file system as the driver and the parser see it. Files are opened without blocking, and
// only a regular file of a source's size is read: a FIFO would hold the parse forever, a device
// or a huge sparse file would take all memory. While a run's inputs are logged, every path they
// look at, open or list is noted there: what a cached answer is checked against.
class SourceFileSystem : public llvm::vfs::ProxyFileSystem {
 public:
  SourceFileSystem(llvm::IntrusiveRefCntPtr<llvm::vfs::FileSystem> fs, InputLog* log,
                   const CompileFlags::Staged& staged)
      : ProxyFileSystem(std::move(fs)), log_(log), staged_(staged) {
    // The staged header is a regular file made just now, as the tool's copy would be, on a
    // device no real file is on: clang never takes a file of the tree for it.
    staged_st_.st_mode = S_IFREG | 0644;
    staged_st_.st_size = static_cast<off_t>(staged_.bytes.size());
    staged_st_.st_dev = static_cast<dev_t>(-1);
    staged_st_.st_ino = 1;
    ::clock_gettime(CLOCK_REALTIME, &staged_st_.st_mtim);
    staged_st_.st_ctim = staged_st_.st_mtim;
  }

  llvm::ErrorOr<llvm::vfs::Status> status(const llvm::Twine& path) override {
    std::string name = path.str();
    if (IsStaged(name)) {
      if (log_ != nullptr) log_->NoteOpened(name, staged_st_);
      return StatusOf(name, staged_st_);
    }
    auto status = ProxyFileSystem::status(name);
    if (log_ != nullptr) Note(name, status);
    return status;
  }
  std::error_code getRealPath(const llvm::Twine& path,
                              llvm::SmallVectorImpl<char>& output) const override {
    if (const std::string name = path.str(); IsStaged(name)) {
      output.assign(name.begin(), name.end());
      return {};
    }
    return ProxyFileSystem::getRealPath(path, output);
  }
  llvm::ErrorOr<std::unique_ptr<llvm::vfs::File>> openFileForRead(
      const llvm::Twine& path) override {
    std::string name = path.str();
    if (IsStaged(name)) {
      if (log_ != nullptr) log_->NoteOpened(name, staged_st_);
      return std::unique_ptr<llvm::vfs::File>(
          std::make_unique<StagedFile>(staged_st_, std::move(name), staged_.bytes, log_));
    }
    auto [fd, error] = quorlin::OpenForReading(name);
    struct stat st;
    if (!error.ok() || ::fstat(fd.get(), &st) != 0) {
      const int why = errno != 0 ? errno : EIO;
      if (log_ != nullptr) log_->NoteStat(name, nullptr);
      return std::error_code(why, std::generic_category());
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      if (log_ != nullptr) log_->NoteStat(name, &st);
      return NotARegularFile();
    }
    // A directory where a header is looked for (include/memory for <memory>) is passed over by
    // clang: what the answer rests on is that a directory stands there, not a file's identity.
    if (log_ != nullptr) {
      if (S_ISDIR(st.st_mode)) {
        log_->NoteStat(name, &st);
      } else {
        log_->NoteOpened(name, st);
      }
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxInputBytes) {
      return std::make_error_code(std::errc::file_too_large);
    }
    // As clang's own files do: the name the descriptor has, links resolved.
    char real_name[4096];
    const std::string fd_path = "/proc/self/fd/" + std::to_string(fd.get());
    const ssize_t length = ::readlink(fd_path.c_str(), real_name, sizeof(real_name));
    return std::unique_ptr<llvm::vfs::File>(std::make_unique<SourceFile>(
        std::move(fd), st, std::move(name),
        length > 0 ? std::string(real_name, static_cast<size_t>(length)) : std::string(), log_));
  }
  llvm::vfs::directory_iterator dir_begin(const llvm::Twine& dir, std::error_code& ec) override {
    if (log_ == nullptr) return ProxyFileSystem::dir_begin(dir, ec);
    std::string path = dir.str();
    auto [listing, error] = ListInput(path);
    if (!error.ok()) {
      ec = std::make_error_code(std::errc::io_error);
      return {};
    }
    ec = {};
    return llvm::vfs::directory_iterator(
        std::make_shared<ListedDirectory>(std::move(path), std::move(listing)));
  }

 private:
  // A path clang looked at: a regular file is noted by the identity clang took for it, so that
  // a second name of a file read under another (a link) is checked as that file, not as a name
  // that exists.
  void Note(const std::string& path, const llvm::ErrorOr<llvm::vfs::Status>& status) {
    if (!status) {
      log_->NoteStat(path, nullptr);
      return;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      log_->Spoil();  // there for clang, gone now
      return;
    }
    if (!status->isRegularFile()) {
      log_->NoteStat(path, &st);
      if (status->isDirectory() != S_ISDIR(st.st_mode)) log_->Spoil();
      return;
    }
    if (!S_ISREG(st.st_mode) ||
        status->getUniqueID() != llvm::sys::fs::UniqueID(st.st_dev, st.st_ino) ||
        status->getSize() != static_cast<uint64_t>(st.st_size)) {
      log_->Spoil();  // another file for us than for clang
      return;
    }
    log_->NoteOpened(path, st);
  }

  bool IsStaged(std::string_view name) const {
    return !staged_.path.empty() && name == staged_.path;
  }

  InputLog* log_;
  CompileFlags::Staged staged_;
  struct stat staged_st_ = {};
};

// "parse <file>: <why>", the one failure of a parse.
Error ParseError(const std::string& file, std::string_view why) {
  return {"parse " + file + ": " + std::string(why)};
}

// Where the settings of a second parse are handed to the parser from memory.
constexpr char kSettingsFile[] = "/analyze_tool/settings.h";

}  // namespace

Result<ParseResult> Parse(const std::string& file, const CompileFlags& flags,
                          const ParseRequest& request) {
  clang::noteBottomOfStack();

  // The driver turns the command line into the compiler's settings, as for "clang
  // -fsyntax-only": the same target, include paths and language defaults. A placeholder such as
  // <#name#> is an editor's, never an error of the code. The settings of a second parse come
  // after every forced include, so after the configuration. The driver derives its resource
  // directory (clang's stddef.h and friends) and the places it probes for toolchains from the
  // path of its program: a bare "clang" would make those relative to the current directory, and a
  // lib/clang/ there would change the records.
  std::vector<const char*> argv = {ANALYZER_CLANG_DRIVER_PATH};
  for (const std::string& arg : flags.args) argv.push_back(arg.c_str());
  const std::string settings = SettingsHeader(request.settings);
  if (!settings.empty()) {
    argv.push_back("-include");
    argv.push_back(kSettingsFile);
  }
  argv.push_back(file.c_str());
  argv.push_back("-fallow-editor-placeholders");

  if (request.debug) {
    std::string line = "analyze_tool: clang";
    for (size_t i = 1; i < argv.size(); ++i) line += std::string(" ") + argv[i];
    std::fprintf(stderr, "%s\n", line.c_str());
    for (const VirtualFile& virtual_file : flags.virtual_files) {
      std::fprintf(stderr, "analyze_tool: virtual file %s\n", virtual_file.path.c_str());
    }
    if (!settings.empty()) std::fprintf(stderr, "analyze_tool: settings:\n%s", settings.c_str());
  }

  // Every diagnostic is dropped or, when asked, printed: the one way to see why a type came
  // out as "int". Where errors were is kept either way.
  std::unique_ptr<clang::DiagnosticConsumer> printer;
  if (request.debug) {
    printer = std::make_unique<clang::TextDiagnosticPrinter>(llvm::errs(),
                                                             new clang::DiagnosticOptions());
  }
  ErrorLog errors(std::move(printer));
  llvm::IntrusiveRefCntPtr<clang::DiagnosticsEngine> diagnostics =
      clang::CompilerInstance::createDiagnostics(new clang::DiagnosticOptions(), &errors,
                                                 /*ShouldOwnClient=*/false);
  // A missing #include is a fatal error that would otherwise end the parse, and standalone
  // kernel headers miss generated ones routinely.
  diagnostics->setFatalsAsError(true);

  // The driver and the parser see the file system through SourceFileSystem, and through the
  // run's input log while there is one.
  llvm::IntrusiveRefCntPtr<llvm::vfs::FileSystem> file_system =
      llvm::makeIntrusiveRefCnt<SourceFileSystem>(llvm::vfs::getRealFileSystem(), ActiveInputLog(),
                                                  flags.staged);
  std::shared_ptr<clang::CompilerInvocation> invocation =
      clang::createInvocationFromCommandLine(argv, diagnostics, file_system);
  if (invocation == nullptr) return {{}, ParseError(file, "invalid arguments")};

  // Files the tree lacks are handed over from memory; they stay ours.
  std::vector<std::unique_ptr<llvm::MemoryBuffer>> buffers;
  clang::PreprocessorOptions& preprocessor = invocation->getPreprocessorOpts();
  const auto remap = [&](const std::string& path, std::string_view contents) {
    buffers.push_back(llvm::MemoryBuffer::getMemBuffer(contents, path));
    preprocessor.addRemappedFile(path, buffers.back().get());
  };
  for (const VirtualFile& virtual_file : flags.virtual_files) {
    remap(virtual_file.path, virtual_file.contents);
  }
  if (!settings.empty()) remap(kSettingsFile, settings);
  preprocessor.RetainRemappedFileBuffers = true;
  preprocessor.RemappedFilesKeepOriginalName = true;
  invocation->getHeaderSearchOpts().ResourceDir = ANALYZER_CLANG_RESOURCE_DIR;
  // Declarations are all that is read: function bodies are skipped unparsed.
  invocation->getFrontendOpts().SkipFunctionBodies = true;
  invocation->getFrontendOpts().DisableFree = false;
  // Brackets nest far deeper than clang's default allows (GCC sets no limit): at that depth the
  // parser would stop at a deep macro expansion and lose the rest of the file.
  invocation->getLangOpts()->BracketDepth = kBracketDepth;

  clang::CompilerInstance compiler;
  compiler.setInvocation(std::move(invocation));
  compiler.setDiagnostics(diagnostics.get());
  // The parse starts with no error counted from the driver, and with the command line's own
  // diagnostic settings (-w, -ferror-limit=0) applied.
  diagnostics->Reset();
  clang::ProcessWarningOptions(*diagnostics, compiler.getDiagnosticOpts());
  if (!compiler.createTarget()) return {{}, ParseError(file, "invalid arguments")};
  compiler.createFileManager(
      clang::createVFSFromCompilerInvocation(compiler.getInvocation(), *diagnostics, file_system));

  ParseResult result;
  CollectAction action(errors, request, flags.cxx, flags.stand_in, result);
  bool parsed = false;
  // A crash inside the parser ends this run with an error, not with a signal.
  llvm::CrashRecoveryContext::Enable();
  llvm::CrashRecoveryContext recovery;
  // On a stack that holds the brackets (RunOnParseStack). clang's own check of its stack is not
  // set up there (noteBottomOfStack): it takes a stack of clang's default size for the whole.
  bool survived = false;
  const Error started = RunOnParseStack([&] {
    survived = recovery.RunSafely([&] {
      if (compiler.getFrontendOpts().Inputs.size() != 1) return;
      if (!action.BeginSourceFile(compiler, compiler.getFrontendOpts().Inputs[0])) return;
      llvm::Error error = action.Execute();
      parsed = !error;
      llvm::consumeError(std::move(error));
      action.EndSourceFile();
    });
  });
  if (!started.ok()) return {{}, ParseError(file, started.text)};
  if (!survived) return {{}, ParseError(file, "the parser crashed")};
  if (!parsed) return {{}, ParseError(file, "no translation unit")};
  return {std::move(result), {}};
}

}  // namespace analyzer
