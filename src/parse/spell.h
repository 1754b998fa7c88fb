#pragma once
// How the records spell a type: one set of rules for every type the analyzer writes, those of
// functions and variables and those of the members of the types they reach.

#include <clang/AST/ASTContext.h>
#include <clang/AST/PrettyPrinter.h>
#include <clang/AST/Type.h>

#include <string>

namespace analyzer {

/// Returns `type` without what only decorates it at the top: attributes (the type they stand
/// for), parentheses and parameter decay (the type as written).
clang::QualType Plain(clang::QualType type);

/// Returns `type` as the records spell it: Plain, a typeof of a type name as that name (at the
/// top and under pointers), printed with `policy`; empty for a null type.
std::string Spell(const clang::ASTContext& context, clang::QualType type,
                  const clang::PrintingPolicy& policy);

}  // namespace analyzer
