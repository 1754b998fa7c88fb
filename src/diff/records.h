// The records that the analyzer writes, read from its JSON Lines files into a compact form that
// keeps only what a comparison needs. Every string goes through one StringPool shared by both
// files, so equal strings have equal ids and the memory grows with the distinct strings, not
// with the size of the files.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quorlin::diff {

/// Interned strings: each distinct byte string is stored once and named by a small id.
class StringPool {
 public:
  StringPool();
  /// The id of `text`, storing it the first time it is seen. Id 0 is the empty string.
  uint32_t Intern(std::string_view text);
  std::string_view Get(uint32_t id) const { return strings_[id]; }
  size_t size() const { return strings_.size(); }

 private:
  void Grow();

  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t block_used_ = 0;
  size_t block_size_ = 0;
  std::vector<std::string_view> strings_;
  // Open addressing with linear probing, at most half full. A slot holds the string's hash, so
  // that a probe reads the string only when the hashes agree.
  struct Slot {
    uint32_t id_plus_one = 0;  // 0: free
    uint32_t hash = 0;
  };
  std::vector<Slot> slots_;
};

/// A map from 64-bit keys to 32-bit indexes, in one array: a few bytes a key where a node-based
/// map takes forty, and one cache miss a look-up.
class KeyIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  /// The index stored for `key`, or kNone.
  uint32_t Find(uint64_t key) const;
  /// Stores `index` for `key` unless the key has one; returns the index stored for it.
  uint32_t Insert(uint64_t key, uint32_t index);
  size_t size() const { return count_; }
  /// Calls `f(key, index)` for every key, in no particular order.
  template <typename F>
  void ForEach(F f) const {
    for (const Slot& slot : slots_) {
      if (slot.index != kNone) f(slot.key, slot.index);
    }
  }

 private:
  struct Slot {
    uint64_t key = 0;
    uint32_t index = kNone;
  };
  size_t SlotOf(uint64_t key) const;

  std::vector<Slot> slots_;
  size_t count_ = 0;
};

enum class Kind : uint8_t { kFunction, kVariable, kUnknown };

/// "function", "variable" or "unknown", as the records spell them.
std::string_view KindName(Kind kind);

struct Param {
  uint32_t name;
  uint32_t type;
  bool operator==(const Param&) const = default;
};

/// The kinds of type records, as the records spell them: "struct", "union", "enum", "typedef".
enum class TypeKind : uint8_t { kStruct, kUnion, kEnum, kTypedef };
std::string_view TypeKindName(TypeKind kind);

inline constexpr uint32_t kNoIndex = UINT32_MAX;

/// A named type that a member or a typedef reaches through a pointer or a function type:
/// "struct foo" is {kStruct, "foo"}, a typedef's name is {kTypedef, name}.
struct TypeRef {
  TypeKind kind = TypeKind::kStruct;
  uint32_t name = 0;
  bool operator==(const TypeRef&) const = default;
};

/// A member of a struct or union; a typedef's target is kept as its one member without a name.
struct Member {
  uint32_t name = 0;
  uint32_t type = 0;  // as records spell types
  uint64_t offset = 0;
  uint64_t bits = 0;
  uint64_t type_id = 0;  // of the type held by value, when has_type_id
  uint32_t refs = 0;     // index of the first in RecordSet::refs
  uint32_t ref_count = 0;
  bool has_type_id = false;
  bool bitfield = false;
};

struct Enumerator {
  uint32_t name = 0;
  int64_t value = 0;  // as uint64_t when is_unsigned: a value above INT64_MAX
  bool is_unsigned = false;
  bool operator==(const Enumerator&) const = default;
};

/// The id a record has for `config` when the record carries no "config" field.
inline constexpr uint32_t kNoConfig = UINT32_MAX;

/// Where a struct's or union's layout came from: the tree's own configuration ("build"), or a
/// stand-in one ("stand-in"); kNone for the other kinds and lines without "layout".
enum class TypeLayout : uint8_t { kNone, kBuild, kStandIn, kOther };

/// One definition of a named type. Several definitions of one kind and name are chained.
struct TypeRecord {
  uint64_t id = 0;
  uint32_t name = 0;
  uint32_t file = 0;
  uint32_t line = 0;
  uint32_t underlying = 0;  // an enum's
  uint64_t size = 0;        // in bits, when complete
  uint64_t align = 0;
  uint32_t members = 0;  // index of the first member (enum: enumerator), in RecordSet's lists
  uint32_t member_count = 0;
  uint32_t next_same_name = kNoIndex;  // the next definition of the same kind and name
  uint32_t config = kNoConfig;         // as a record's
  TypeKind kind = TypeKind::kStruct;
  TypeLayout layout = TypeLayout::kNone;
  bool complete = true;  // false for a struct or union declared and never defined
  // The definition of a type that the source defining it keeps to itself: its users' records
  // name it as only declared, so it is in no index by name, and no walk reaches it.
  bool is_private = false;
};

/// The key of a kind and name in RecordSet::first_type_by_name.
inline uint64_t TypeNameKey(TypeKind kind, uint32_t name) {
  return (uint64_t{static_cast<uint8_t>(kind)} << 32) | name;
}

struct Record {
  uint32_t name = 0;
  uint32_t file = 0;
  uint32_t type = 0;  // a function's return type, a variable's type
  uint32_t signature = 0;
  uint32_t config = kNoConfig;  // the list, encoded by AppendConfigEntry and interned
  uint32_t line = 0;
  uint32_t params = 0;  // index of the first parameter in RecordSet::params
  uint32_t param_count = 0;
  uint32_t next_same_key = UINT32_MAX;  // the next record of the same file and name
  Kind kind = Kind::kUnknown;
  bool found = false;
  bool variadic = false;
  bool is_static = false;
  bool is_inline = false;
  bool definition = false;
  bool has_definition = false;  // whether the record carries "definition" (older ones do not)
  bool has_abi = false;         // whether it carries "abi" (and "type_ids")
  uint64_t abi = 0;
  uint32_t type_ids = 0;  // index of the first in RecordSet::type_ids
  uint32_t type_id_count = 0;
};

/// The records of one file. Records that repeat another of the same file and name exactly (the
/// same declaration seen from two exporting sources, a file appended to twice) are kept once.
struct RecordSet {
  std::string path;
  std::vector<Record> records;
  std::vector<Param> params;
  /// The first record of each file and name: key FileNameKey(file, name).
  KeyIndex first_by_key;
  std::vector<uint64_t> type_ids;
  /// The type records, each id once (the first line of an id is kept), and what they hold.
  std::vector<TypeRecord> types;
  std::vector<Member> members;
  std::vector<Enumerator> enumerators;
  std::vector<TypeRef> refs;
  /// The type of each id, and the first definition of each kind and name (TypeNameKey).
  KeyIndex type_by_id;
  KeyIndex first_type_by_name;
  /// The private definitions (TypeRecord::is_private), in the order read.
  std::vector<uint32_t> private_types;
  /// The line of the first record that only kernel mode writes (one not found, or one whose
  /// file does not end in ".h"); 0 when there is none.
  uint64_t kernel_line = 0;
  /// Lines read, function and variable records among them and type records apart (before
  /// repeats were dropped).
  uint64_t lines = 0;
  uint64_t records_read = 0;
  uint64_t types_read = 0;
  /// The last line when no line feed ends it and it is not blank, else 0. The analyzer ends
  /// every record in one, so its writer was cut off there (a full disk, a crash).
  uint64_t cut_line = 0;
  /// Whether the cut line is a whole record, which is kept; part of one is passed over.
  bool cut_line_whole = false;

  const Param* ParamsOf(const Record& record) const { return params.data() + record.params; }
  std::span<const uint64_t> TypeIdsOf(const Record& record) const {
    return {type_ids.data() + record.type_ids, record.type_id_count};
  }
  std::span<const Member> MembersOf(const TypeRecord& type) const {
    if (type.kind == TypeKind::kEnum) return {};
    return {members.data() + type.members, type.member_count};
  }
  std::span<const Enumerator> EnumeratorsOf(const TypeRecord& type) const {
    if (type.kind != TypeKind::kEnum) return {};
    return {enumerators.data() + type.members, type.member_count};
  }
  std::span<const TypeRef> RefsOf(const Member& member) const {
    return {refs.data() + member.refs, member.ref_count};
  }
  /// The type record of `id`, or null.
  const TypeRecord* TypeOfId(uint64_t id) const {
    const uint32_t index = type_by_id.Find(id);
    return index == KeyIndex::kNone ? nullptr : &types[index];
  }
};

inline uint64_t FileNameKey(uint32_t file, uint32_t name) { return (uint64_t{file} << 32) | name; }

/// Appends one config entry to `encoded`, a string that keeps each entry's bytes and boundaries.
void AppendConfigEntry(std::string& encoded, std::string_view entry);
/// The entries of a string made by AppendConfigEntry.
std::vector<std::string_view> DecodeConfig(std::string_view encoded);

/// The id of 16 hexadecimal digits as a number; false when `text` is not one.
bool ParseTypeId(std::string_view text, uint64_t& id);

/// Reads the records of the file at `path` into `out`, one line at a time through a buffer that
/// is reused, interning every string in `pool`. Blank lines are passed over, and so is a last
/// line without a line feed that is not a record (`out.cut_line` names it). Fails with "open
/// <path>: ..." or "read <path>: ..." when the file cannot be read, and with "<path>:<line>:
/// <what is wrong>" at the first other line that is not one of the analyzer's records. A type
/// record whose id `known` (the other file, read with the same pool) or `out` holds already is
/// read for its place alone: the rest of its line, which must be whole, is the definition that
/// the id stands for.
Error ReadRecords(std::string_view path, StringPool& pool, RecordSet& out,
                  const RecordSet* known = nullptr);

/// Reads records from the bytes of `text` as ReadRecords reads a file named `path`.
Error ReadRecordsFromText(std::string_view path, std::string_view text, StringPool& pool,
                          RecordSet& out, const RecordSet* known = nullptr);

/// "<path>:<line>: the last line is cut ..." for a set read from a file whose last line is cut,
/// saying whether its record was compared; empty when the last line is not cut.
std::string CutLineWarning(const RecordSet& set);

}  // namespace quorlin::diff
