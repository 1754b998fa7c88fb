#include "parse/spell.h"

#include <llvm/Support/raw_ostream.h>

namespace analyzer {
namespace {

// Returns `type` with a typeof of a type name ("__typeof__(u64)", as the per-CPU macros declare
// their variables) replaced by that name, at the top and under pointers: the same type, as its
// writer wrote it.
clang::QualType WithoutTypeOfTypes(const clang::ASTContext& context, clang::QualType type) {
  if (type.isNull()) return type;
  const clang::Qualifiers qualifiers = type.getLocalQualifiers();
  if (const auto* type_of = clang::dyn_cast<clang::TypeOfType>(type.getTypePtr())) {
    return context.getQualifiedType(WithoutTypeOfTypes(context, type_of->getUnderlyingType()),
                                    qualifiers);
  }
  if (const auto* pointer = clang::dyn_cast<clang::PointerType>(type.getTypePtr())) {
    const clang::QualType pointee = WithoutTypeOfTypes(context, pointer->getPointeeType());
    if (pointee == pointer->getPointeeType()) return type;
    return context.getQualifiedType(context.getPointerType(pointee), qualifiers);
  }
  return type;
}

}  // namespace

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

std::string Spell(const clang::ASTContext& context, clang::QualType type,
                  const clang::PrintingPolicy& policy) {
  type = WithoutTypeOfTypes(context, Plain(type));
  if (type.isNull()) return {};
  std::string text;
  llvm::raw_string_ostream out(text);
  type.print(out, policy);
  return out.str();
}

}  // namespace analyzer
