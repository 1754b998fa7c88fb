// The comparison of two record sets: which records of the old file and of the new one are the
// same declaration, and what changed between them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "diff/records.h"

namespace quorlin::diff {

/// How records are matched. Kernel mode: by file and name, then what is left by name alone
/// where the name is left once on each side. Header mode: by header and name only.
enum class Mode { kKernel, kHeader };

/// Every kind of change, in the order in which a record's changes are reported.
enum class ChangeKind : uint8_t {
  kAdded,
  kRemoved,
  kFound,
  kFile,
  kKind,
  kSignature,
  kReturnType,
  kType,
  kParamAdded,
  kParamRemoved,
  kParamName,
  kParamType,
  kVariadic,
  kStatic,
  kInline,
  kDefinition,
  kConfig,
  kAbi,  // the "abi" of both records differs: CompareTypes says through which types
};
inline constexpr int kChangeKindCount = 18;

/// What --only selects: added, removed, found in one file and not the other, changed.
enum class Category : uint8_t { kAdded, kRemoved, kFound, kChanged };
inline constexpr int kCategoryCount = 4;
Category CategoryOf(ChangeKind kind);

/// A set of categories, one bit each.
using CategoryMask = uint8_t;
inline constexpr CategoryMask kAllCategories = (1 << kCategoryCount) - 1;
inline CategoryMask MaskOf(Category category) { return CategoryMask(1 << int(category)); }

struct Change {
  ChangeKind kind = ChangeKind::kAdded;
  const Record* old_record = nullptr;  // null for an added record
  const Record* new_record = nullptr;  // null for a removed record
  // Parameter changes: `position` is 1-based in the new list (in the old one for a removed
  // parameter), `old_position` in the old list; `param` is the new parameter (the old one for
  // a removed parameter).
  uint32_t position = 0;
  uint32_t old_position = 0;
  Param param{};
  // The string ids of what changed (file, signature, type, parameter name or type, config).
  uint32_t old_value = 0;
  uint32_t new_value = 0;
  // What changed for found, variadic, static, inline and definition.
  bool old_flag = false;
  bool new_flag = false;
};

/// The parameter changes between two lists of parameters, in list order. A parameter is the
/// same parameter on both sides when it keeps its name (not empty), aligned by the longest
/// common subsequence of names. The parameters left between two aligned ones form a gap: when
/// both sides of a gap hold as many, they are paired in order (each renamed, of another type,
/// or both); otherwise those of the same type are paired in order (renamed), and the rest are
/// removed from the old list and added to the new one.
std::vector<Change> CompareParams(std::span<const Param> old_params,
                                  std::span<const Param> new_params);

/// The changes from `old_set` to `new_set` in the categories of `only`, sorted by file (the new
/// record's, else the old one's), then name, kind and line, each record's changes in the order
/// of ChangeKind. The pointers point into the two sets.
std::vector<Change> Compare(const RecordSet& old_set, const RecordSet& new_set, Mode mode,
                            const StringPool& pool, CategoryMask only = kAllCategories);

}  // namespace quorlin::diff
