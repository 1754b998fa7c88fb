#include "parse.h"

#include <clang/AST/ASTConsumer.h>
#include <clang/AST/ASTContext.h>
#include <clang/AST/Decl.h>
#include <clang/AST/DeclCXX.h>
#include <clang/AST/Type.h>
#include <clang/Basic/Diagnostic.h>
#include <clang/Basic/DiagnosticOptions.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Basic/Stack.h>
#include <clang/Frontend/CompilerInstance.h>
#include <clang/Frontend/CompilerInvocation.h>
#include <clang/Frontend/FrontendAction.h>
#include <clang/Frontend/TextDiagnosticPrinter.h>
#include <clang/Frontend/Utils.h>
#include <clang/Lex/Lexer.h>
#include <clang/Lex/PreprocessorOptions.h>
#include <llvm/Support/CrashRecoveryContext.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/raw_ostream.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace analyzer {
namespace {

// What is read off the AST follows one set of rules throughout: a declaration's type is taken
// without a top-level attribute or parenthesis and an array parameter as written (not decayed);
// positions are those of the macro expansion that produced a declaration, if any.

// Returns `type` without what only decorates it at the top: attributes (the type they stand
// for), parentheses and parameter decay (the type as written).
clang::QualType Plain(clang::QualType type) {
  if (type.isNull()) return type;
  if (const auto* attributed = type->getAs<clang::AttributedType>()) {
    return Plain(attributed->getEquivalentType());
  }
  if (const auto* paren = type->getAs<clang::ParenType>()) return Plain(paren->getInnerType());
  if (const auto* decayed = type->getAs<clang::DecayedType>()) {
    return Plain(decayed->getOriginalType());
  }
  return type;
}

std::string Spell(clang::QualType type, const clang::PrintingPolicy& policy) {
  type = Plain(type);
  if (type.isNull()) return {};
  std::string text;
  llvm::raw_string_ostream out(text);
  type.print(out, policy);
  return out.str();
}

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

class Collector {
 public:
  Collector(const clang::ASTContext& context, std::string_view source, bool is_cxx)
      : context_(context),
        sources_(context.getSourceManager()),
        policy_(context.getLangOpts()),
        source_(source),
        is_cxx_(is_cxx),
        main_id_(sources_.getMainFileID()),
        main_file_(sources_.getFileEntryForID(main_id_)) {}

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

  std::vector<Decl> Take() { return std::move(decls_); }

 private:
  void Visit(const clang::Decl& decl) {
    // Declarations that a macro written in this file expands to count as this file's, so the
    // expansion location decides (the spelling of a pasted name is in a scratch buffer).
    // Every declaration of every included header comes by here: only the file is looked up.
    if (!InMainFile(ExpansionOf(sources_, decl.getLocation()).file)) return;
    switch (decl.getKind()) {
      case clang::Decl::Function:
      case clang::Decl::Var:
        if (IsUsable(decl)) Add(decl);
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

  // A file may be reached under several names; what counts is that it is the same file.
  bool InMainFile(clang::FileID id) const {
    if (id == main_id_) return true;
    if (id.isInvalid()) return false;
    const clang::FileEntry* file = sources_.getFileEntryForID(id);
    if (file == main_file_) return true;
    return file != nullptr && main_file_ != nullptr &&
           file->getUniqueID() == main_file_->getUniqueID();
  }

  Decl MakeDecl(const clang::Decl& decl) const {
    Decl made;
    const auto& named = *clang::cast<clang::NamedDecl>(&decl);
    made.kind = decl.getKind() == clang::Decl::Var ? DeclKind::kVariable : DeclKind::kFunction;
    made.name = NameOf(named);
    made.is_cxx = is_cxx_;
    made.line = sources_.getExpansionLineNumber(decl.getLocation());
    if (const auto* variable = clang::dyn_cast<clang::VarDecl>(&decl)) {
      made.is_static = variable->getStorageClass() == clang::SC_Static;
      made.type = Spell(variable->getType(), policy_);
      return made;
    }
    const auto& function = *clang::cast<clang::FunctionDecl>(&decl);
    made.is_static = function.getStorageClass() == clang::SC_Static;
    const clang::QualType type = Plain(function.getType());
    if (!type.isNull()) {
      if (const auto* function_type = type->getAs<clang::FunctionType>()) {
        made.type = Spell(function_type->getReturnType(), policy_);
      }
      made.has_prototype = !clang::isa<clang::FunctionNoProtoType>(type.getTypePtr());
    }
    made.is_inline = function.isInlined();
    made.variadic = function.isVariadic();
    for (const clang::ParmVarDecl* param : function.parameters()) {
      made.params.push_back({NameOf(*param), Spell(param->getType(), policy_)});
    }
    return made;
  }

  // Whether `decl` is the definition: a function with its body or a variable defined. With
  // skipped bodies a function's body is gone and its range stops before it; a "{" right after
  // the range tells. Declarations from macro expansions have offsets into the invocation, where
  // the test simply fails: they are rare.
  bool IsDefinition(const clang::Decl& decl) const {
    if (const auto* variable = clang::dyn_cast<clang::VarDecl>(&decl)) {
      return variable->getDefinition() == variable;
    }
    const auto& function = *clang::cast<clang::FunctionDecl>(&decl);
    const clang::FunctionDecl* definition = nullptr;
    if (function.getBody(definition) != nullptr && definition == &function) return true;
    size_t offset =
        ExpansionOf(sources_, EndOfLastToken(decl, sources_, context_.getLangOpts())).offset;
    while (offset < source_.size() && std::isspace(static_cast<unsigned char>(source_[offset]))) {
      ++offset;
    }
    return offset < source_.size() && source_[offset] == '{';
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
    Decl made = MakeDecl(decl);
    if (decl.isInvalidDecl()) made.is_inline = WritesInline(decl);
    if (made.name.empty()) return;
    auto& by_name = index_[made.kind == DeclKind::kVariable ? 1 : 0];
    const auto [it, inserted] = by_name.emplace(made.name, decls_.size());
    if (inserted) {
      decls_.push_back(std::move(made));
      return;
    }
    // A name declared twice (a prototype, then the definition) gets one record: the
    // definition's, whose parameter names are those its body uses, at its first line; static
    // written on any of them makes it static.
    Decl& kept = decls_[it->second];
    const bool is_static = kept.is_static || made.is_static;
    const unsigned line = kept.line;
    if (IsDefinition(decl)) kept = std::move(made);
    kept.is_static = is_static;
    kept.line = line;
  }

  // A declaration clang rejected (an unknown type, typeof of an undeclared name) would be
  // written with "int" in place of what it could not resolve: a wrong record is worse than
  // none, and in kernel mode the name is then reported as not found. One rejection is kept: a
  // definition that clashes with a header's stub for a configuration that is off ("static
  // inline void f(...) {}" under #else) is invalid only as a redefinition, and its types are
  // those of a valid earlier declaration.
  static bool IsUsable(const clang::Decl& decl) {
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
  std::string_view source_;             // the main file's bytes
  bool is_cxx_;
  const clang::FileID main_id_;
  const clang::FileEntry* main_file_;
  std::vector<Decl> decls_;
  std::unordered_map<std::string, size_t> index_[2];  // by kind, then name
};

// Collects the declarations once the whole file is parsed, before anything is torn down.
class CollectConsumer : public clang::ASTConsumer {
 public:
  CollectConsumer(std::string_view source, bool is_cxx, std::vector<Decl>& out)
      : source_(source), is_cxx_(is_cxx), out_(out) {}

  void HandleTranslationUnit(clang::ASTContext& context) override {
    Collector collector(context, source_, is_cxx_);
    collector.VisitContext(*context.getTranslationUnitDecl());
    out_ = collector.Take();
  }

 private:
  std::string_view source_;
  bool is_cxx_;
  std::vector<Decl>& out_;
};

class CollectAction : public clang::ASTFrontendAction {
 public:
  CollectAction(std::string_view source, bool is_cxx, clang::TranslationUnitKind kind,
                std::vector<Decl>& out)
      : source_(source), is_cxx_(is_cxx), kind_(kind), out_(out) {}

  // A header alone is the start of a program, not a whole one: its tentative definitions and
  // incomplete arrays stay as written.
  clang::TranslationUnitKind getTranslationUnitKind() override { return kind_; }

 protected:
  std::unique_ptr<clang::ASTConsumer> CreateASTConsumer(clang::CompilerInstance&,
                                                        llvm::StringRef) override {
    return std::make_unique<CollectConsumer>(source_, is_cxx_, out_);
  }

 private:
  std::string_view source_;
  bool is_cxx_;
  clang::TranslationUnitKind kind_;
  std::vector<Decl>& out_;
};

// "parse <file>: <why>", the one failure of a parse.
Error ParseError(const std::string& file, std::string_view why) {
  return {"parse " + file + ": " + std::string(why)};
}

// Drops every diagnostic or, when asked, prints it: the one way to see why a type came out as
// "int".
clang::DiagnosticConsumer* MakeDiagnosticConsumer(bool debug) {
  if (!debug) return new clang::IgnoringDiagConsumer();
  return new clang::TextDiagnosticPrinter(llvm::errs(), new clang::DiagnosticOptions());
}

}  // namespace

Result<std::vector<Decl>> ParseDecls(const std::string& file, std::string_view source,
                                     const CompileFlags& flags, bool incomplete, bool debug) {
  clang::noteBottomOfStack();

  // The driver turns the command line into the compiler's settings, as for "clang
  // -fsyntax-only": the same target, include paths and language defaults. A placeholder such as
  // <#name#> is an editor's, never an error of the code.
  std::vector<const char*> argv = {"clang"};
  for (const std::string& arg : flags.args) argv.push_back(arg.c_str());
  argv.push_back(file.c_str());
  argv.push_back("-fallow-editor-placeholders");

  if (debug) {
    std::string line = "analyze_tool: clang";
    for (const std::string& arg : flags.args) line += " " + arg;
    std::fprintf(stderr, "%s %s\n", line.c_str(), file.c_str());
    for (const VirtualFile& virtual_file : flags.virtual_files) {
      std::fprintf(stderr, "analyze_tool: virtual file %s\n", virtual_file.path.c_str());
    }
  }

  llvm::IntrusiveRefCntPtr<clang::DiagnosticsEngine> diagnostics =
      clang::CompilerInstance::createDiagnostics(new clang::DiagnosticOptions(),
                                                 MakeDiagnosticConsumer(debug));
  // A missing #include is a fatal error that would otherwise end the parse, and standalone
  // kernel headers miss generated ones routinely.
  diagnostics->setFatalsAsError(true);

  std::shared_ptr<clang::CompilerInvocation> invocation =
      clang::createInvocationFromCommandLine(argv, diagnostics);
  if (invocation == nullptr) return {{}, ParseError(file, "invalid arguments")};

  // Files the tree lacks are handed over from memory; they stay ours.
  std::vector<std::unique_ptr<llvm::MemoryBuffer>> buffers;
  clang::PreprocessorOptions& preprocessor = invocation->getPreprocessorOpts();
  for (const VirtualFile& virtual_file : flags.virtual_files) {
    buffers.push_back(llvm::MemoryBuffer::getMemBuffer(virtual_file.contents, virtual_file.path));
    preprocessor.addRemappedFile(virtual_file.path, buffers.back().get());
  }
  preprocessor.RetainRemappedFileBuffers = true;
  preprocessor.RemappedFilesKeepOriginalName = true;
  invocation->getHeaderSearchOpts().ResourceDir = ANALYZER_CLANG_RESOURCE_DIR;
  // Declarations are all that is read: function bodies are skipped unparsed.
  invocation->getFrontendOpts().SkipFunctionBodies = true;
  invocation->getFrontendOpts().DisableFree = false;

  clang::CompilerInstance compiler;
  compiler.setInvocation(std::move(invocation));
  compiler.setDiagnostics(diagnostics.get());
  // The parse starts with no error counted from the driver, and with the command line's own
  // diagnostic settings (-w, -ferror-limit=0) applied.
  diagnostics->Reset();
  clang::ProcessWarningOptions(*diagnostics, compiler.getDiagnosticOpts());
  if (!compiler.createTarget()) return {{}, ParseError(file, "invalid arguments")};

  std::vector<Decl> decls;
  CollectAction action(source, flags.cxx, incomplete ? clang::TU_Prefix : clang::TU_Complete,
                       decls);
  bool parsed = false;
  // A crash inside the parser ends this run with an error, not with a signal.
  llvm::CrashRecoveryContext::Enable();
  llvm::CrashRecoveryContext recovery;
  const bool survived = recovery.RunSafely([&] {
    if (compiler.getFrontendOpts().Inputs.size() != 1) return;
    if (!action.BeginSourceFile(compiler, compiler.getFrontendOpts().Inputs[0])) return;
    llvm::Error error = action.Execute();
    parsed = !error;
    llvm::consumeError(std::move(error));
    action.EndSourceFile();
  });
  if (!survived) return {{}, ParseError(file, "the parser crashed")};
  if (!parsed) return {{}, ParseError(file, "no translation unit")};
  return {std::move(decls), {}};
}

}  // namespace analyzer
