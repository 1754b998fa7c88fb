// The types behind a changed "abi": for each export whose abi differs between the two files, the
// old and the new type records are walked together from the types its signature names, and each
// type whose own definition differs is a changed type, with the exports that reach it and one
// path from an export to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diff/compare.h"
#include "diff/records.h"

namespace quorlin::diff {

/// What changed in one type's own definition, in the order in which a type's changes are
/// reported.
enum class TypeChangeKind : uint8_t {
  kDefined,  // a struct or union defined on one side and only declared on the other
  kSize,
  kAlign,
  kUnderlying,
  kMemberAdded,
  kMemberRemoved,
  kMemberType,     // the type's spelling, or which type the member holds by value
  kMemberOffset,   // moved
  kMemberWidth,    // a bitfield's width, or a member that became or stopped being one
  kMemberContent,  // spelled the same and holding a type of the same name, whose definition differs
  kEnumeratorAdded,
  kEnumeratorRemoved,
  kEnumeratorValue,
  kTarget,  // a typedef retargeted
};

struct TypeChange {
  TypeChangeKind kind = TypeChangeKind::kSize;
  // Member changes and kTarget (a typedef's target is its one member): the member on each side
  // (null where it is missing), and the types they hold by value, where the records resolve one.
  const Member* old_member = nullptr;
  const Member* new_member = nullptr;
  const TypeRecord* old_held = nullptr;
  const TypeRecord* new_held = nullptr;
  const Enumerator* old_enumerator = nullptr;
  const Enumerator* new_enumerator = nullptr;
};

/// One type on a path, and the member of it through which the path goes on (0: none, as for a
/// typedef's target or the path's last type).
struct PathStep {
  const TypeRecord* type = nullptr;  // the new file's
  uint32_t member = 0;
};

struct ChangedType {
  const TypeRecord* old_type = nullptr;
  const TypeRecord* new_type = nullptr;
  std::vector<TypeChange> changes;
  uint32_t exports = 0;             // the changed exports that reach it
  const Change* example = nullptr;  // the abi change of the export that the path starts from;
                                    // null for a private definition (TypeRecord::is_private)
  std::string root;                 // where that export's signature names the path's first type
  std::vector<PathStep> path;       // from the type the signature names to this one
};

struct TypeReport {
  /// The changed types, sorted by the new definition's file, then kind and name in byte order;
  /// among them the private definitions that differ in the files of the abi changes.
  std::vector<ChangedType> types;
  /// For each of the changes given to CompareTypes, the indexes in `types` of the changed types
  /// that its export reaches, in order; empty but for abi changes.
  std::vector<std::vector<uint32_t>> types_of_change;
};

/// The changed types behind the abi changes (ChangeKind::kAbi) among `changes`, which Compare
/// found between `old_set` and `new_set`. The pointers point into the two sets and `changes`.
TypeReport CompareTypes(const RecordSet& old_set, const RecordSet& new_set,
                        const std::vector<Change>& changes, const StringPool& pool);

/// A type as a reader writes it: "struct foo", "union foo", "enum foo", or a typedef's name.
std::string TypeDisplay(const TypeRecord& type, const StringPool& pool);

}  // namespace quorlin::diff
