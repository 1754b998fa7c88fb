#include "diff/records.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>

#include "common/file.h"
#include "common/open.h"

namespace quorlin::diff {

StringPool::StringPool() : slots_(1024) { Intern(""); }

void StringPool::Grow() {
  std::vector<Slot> slots(slots_.size() * 2);
  const size_t mask = slots.size() - 1;
  for (const Slot& slot : slots_) {
    if (slot.id_plus_one == 0) continue;
    size_t i = slot.hash & mask;
    while (slots[i].id_plus_one != 0) i = (i + 1) & mask;
    slots[i] = slot;
  }
  slots_ = std::move(slots);
}

uint32_t StringPool::Intern(std::string_view text) {
  const auto hash = static_cast<uint32_t>(std::hash<std::string_view>()(text));
  const size_t mask = slots_.size() - 1;
  size_t slot = hash & mask;
  for (; slots_[slot].id_plus_one != 0; slot = (slot + 1) & mask) {
    if (slots_[slot].hash != hash) continue;
    const uint32_t id = slots_[slot].id_plus_one - 1;
    if (strings_[id] == text) return id;
  }
  // Blocks never move, so the views into them stay valid as the pool grows.
  constexpr size_t kBlockSize = 1 << 20;
  if (block_size_ - block_used_ < text.size()) {
    block_size_ = std::max(kBlockSize, text.size());
    blocks_.push_back(std::make_unique<char[]>(block_size_));
    block_used_ = 0;
  }
  char* stored = blocks_.empty() ? nullptr : blocks_.back().get() + block_used_;
  if (!text.empty()) std::memcpy(stored, text.data(), text.size());
  block_used_ += text.size();
  const std::string_view view(stored, text.size());
  const auto id = static_cast<uint32_t>(strings_.size());
  strings_.push_back(view);
  slots_[slot] = {id + 1, hash};
  if (strings_.size() * 2 > slots_.size()) Grow();
  return id;
}

size_t KeyIndex::SlotOf(uint64_t key) const {
  // Fibonacci hashing: the high bits of the product depend on every bit of the key.
  const uint64_t mixed = key * 0x9e3779b97f4a7c15ull;
  return static_cast<size_t>(mixed >> 32) & (slots_.size() - 1);
}

uint32_t KeyIndex::Find(uint64_t key) const {
  if (slots_.empty()) return kNone;
  const size_t mask = slots_.size() - 1;
  for (size_t i = SlotOf(key); slots_[i].index != kNone; i = (i + 1) & mask) {
    if (slots_[i].key == key) return slots_[i].index;
  }
  return kNone;
}

uint32_t KeyIndex::Insert(uint64_t key, uint32_t index) {
  if ((count_ + 1) * 2 > slots_.size()) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.index == kNone) continue;
      size_t i = SlotOf(slot.key);
      while (slots_[i].index != kNone) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  const size_t mask = slots_.size() - 1;
  size_t i = SlotOf(key);
  for (; slots_[i].index != kNone; i = (i + 1) & mask) {
    if (slots_[i].key == key) return slots_[i].index;
  }
  slots_[i] = {key, index};
  ++count_;
  return index;
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kFunction:
      return "function";
    case Kind::kVariable:
      return "variable";
    case Kind::kUnknown:
      break;
  }
  return "unknown";
}

std::string_view TypeKindName(TypeKind kind) {
  switch (kind) {
    case TypeKind::kStruct:
      return "struct";
    case TypeKind::kUnion:
      return "union";
    case TypeKind::kEnum:
      return "enum";
    case TypeKind::kTypedef:
      break;
  }
  return "typedef";
}

bool ParseTypeId(std::string_view text, uint64_t& id) {
  if (text.size() != 16) return false;
  id = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    id = (id << 4) | static_cast<uint64_t>(digit);
  }
  return true;
}

void AppendConfigEntry(std::string& encoded, std::string_view entry) {
  // The entry's length in four bytes, then its bytes: no byte of an entry can be taken for a
  // boundary.
  const auto size = static_cast<uint32_t>(entry.size());
  encoded.append(reinterpret_cast<const char*>(&size), sizeof size);
  encoded.append(entry);
}

std::vector<std::string_view> DecodeConfig(std::string_view encoded) {
  std::vector<std::string_view> entries;
  while (encoded.size() >= sizeof(uint32_t)) {
    uint32_t size;
    std::memcpy(&size, encoded.data(), sizeof size);
    encoded.remove_prefix(sizeof size);
    entries.push_back(encoded.substr(0, size));
    encoded.remove_prefix(std::min<size_t>(size, encoded.size()));
  }
  return entries;
}

namespace {

namespace od = simdjson::ondemand;

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool IsBlankLine(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// Turns one line into a record of `out`, or says what is wrong with it.
class LineParser {
 public:
  LineParser(StringPool& pool, RecordSet& out, const RecordSet* known)
      : pool_(pool), out_(out), known_(known) {}

  // The next line is the last one and no line feed ends it: read it whole, whatever it is.
  void LastLineIsCut() { cut_ = true; }

  // `line` has SIMDJSON_PADDING readable bytes after it. Returns the complaint, empty when the
  // line was a record (or blank).
  std::string Parse(const char* line, size_t size, size_t capacity) {
    ++out_.lines;
    if (IsBlankLine({line, size})) return {};
    od::document doc;
    if (auto error = parser_.iterate(line, size, capacity).get(doc)) return JsonError(error);
    od::object object;
    if (auto error = doc.get_object().get(object)) {
      return error == simdjson::INCORRECT_TYPE ? "not a JSON object" : JsonError(error);
    }
    Record record;
    TypeRecord type;
    params_.clear();
    config_.clear();
    type_ids_.clear();
    members_.clear();
    enumerators_.clear();
    refs_.clear();
    if (std::string complaint = ReadFields(object, record, type); !complaint.empty()) {
      return complaint;
    }
    // Past the object's end the document has nothing left: "out of bounds".
    const char* rest = nullptr;
    if (doc.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) return "text after the record";
    if (known_type_ != nullptr) {
      ++out_.types_read;
      AddKnownType(record, type);
      return {};
    }
    if (IsTypeKind()) {
      if (std::string complaint = CheckType(record, type); !complaint.empty()) return complaint;
      ++out_.types_read;
      AddType(type);
      return {};
    }
    if (std::string complaint = Check(record); !complaint.empty()) return complaint;
    ++out_.records_read;
    Add(record);
    return {};
  }

 private:
  enum Field : uint32_t {
    kKindField = 1 << 0,
    kName = 1 << 1,
    kFound = 1 << 2,
    kFile = 1 << 3,
    kLine = 1 << 4,
    kReturnType = 1 << 5,
    kType = 1 << 6,
    kParams = 1 << 7,
    kVariadic = 1 << 8,
    kStatic = 1 << 9,
    kInline = 1 << 10,
    kSignature = 1 << 11,
    kDefinition = 1 << 12,
    kConfig = 1 << 13,
    kTypeIds = 1 << 14,
    kAbi = 1 << 15,
    kId = 1 << 16,
    kSize = 1 << 17,
    kAlign = 1 << 18,
    kMembers = 1 << 19,
    kUnderlying = 1 << 20,
    kEnumerators = 1 << 21,
    kTypeId = 1 << 22,
    kRefs = 1 << 23,
    kLayout = 1 << 24,
    // What a type record holds besides its definition, which its id stands for ("layout" is
    // read wherever it stands).
    kKnownFields = kKindField | kName | kId | kFile | kLine | kConfig,
  };

  static std::string JsonError(simdjson::error_code error) {
    return std::string("not valid JSON: ") + simdjson::error_message(error);
  }

  static std::string Mistyped(std::string_view key, std::string_view what) {
    return "field \"" + std::string(key) + "\" is not " + std::string(what);
  }

  std::string ReadString(od::value& value, std::string_view key, uint32_t& id) {
    std::string_view text;
    if (value.get_string().get(text)) return Mistyped(key, "a string");
    id = pool_.Intern(text);
    return {};
  }

  static std::string ReadBool(od::value& value, std::string_view key, bool& flag) {
    if (value.get_bool().get(flag)) return Mistyped(key, "true or false");
    return {};
  }

  static std::string ReadLayout(od::value& value, TypeLayout& layout) {
    std::string_view text;
    if (value.get_string().get(text)) return Mistyped("layout", "a string");
    layout = text == "build"      ? TypeLayout::kBuild
             : text == "stand-in" ? TypeLayout::kStandIn
                                  : TypeLayout::kOther;
    return {};
  }

  std::string ReadParams(od::value& value) {
    od::array array;
    if (value.get_array().get(array)) return Mistyped("params", "a list of parameters");
    for (auto element : array) {
      od::object param;
      if (element.get_object().get(param)) return Mistyped("params", "a list of parameters");
      Param p{};
      uint32_t seen = 0;
      for (auto field : param) {
        std::string_view key;
        if (auto error = field.unescaped_key().get(key)) return JsonError(error);
        od::value member;
        if (auto error = field.value().get(member)) return JsonError(error);
        uint32_t* target = key == "name" ? &p.name : key == "type" ? &p.type : nullptr;
        if (target == nullptr) continue;
        std::string_view text;
        if (member.get_string().get(text)) {
          return "parameter " + std::to_string(params_.size() + 1) + ": " +
                 Mistyped(key, "a string");
        }
        *target = pool_.Intern(text);
        seen |= key == "name" ? 1 : 2;
      }
      if (seen != 3) {
        return "parameter " + std::to_string(params_.size() + 1) + " without " +
               ((seen & 1) ? "\"type\"" : "\"name\"");
      }
      params_.push_back(p);
    }
    return {};
  }

  std::string ReadConfig(od::value& value) {
    od::array array;
    if (value.get_array().get(array)) return Mistyped("config", "a list of strings");
    config_.clear();
    for (auto element : array) {
      std::string_view text;
      if (element.get_string().get(text)) return Mistyped("config", "a list of strings");
      AppendConfigEntry(config_, text);
    }
    return {};
  }

  static std::string ReadId(od::value& value, std::string_view key, uint64_t& id) {
    std::string_view text;
    if (value.get_string().get(text) || !ParseTypeId(text, id)) {
      return Mistyped(key, "16 hexadecimal digits");
    }
    return {};
  }

  static std::string ReadNumber(od::value& value, std::string_view key, uint64_t& number) {
    if (value.get_uint64().get(number)) return Mistyped(key, "a number of bits");
    return {};
  }

  // A size or an alignment: a number, or null for a type declared and never defined.
  static std::string ReadLayoutNumber(od::value& value, std::string_view key, uint64_t& number,
                                      bool& known) {
    bool null = false;
    if (!value.is_null().get(null) && null) {
      known = false;
      return {};
    }
    return ReadNumber(value, key, number);
  }

  std::string ReadTypeIds(od::value& value) {
    od::array array;
    if (value.get_array().get(array)) return Mistyped("type_ids", "a list of type ids");
    for (auto element : array) {
      std::string_view text;
      uint64_t id;
      if (element.get_string().get(text) || !ParseTypeId(text, id)) {
        return Mistyped("type_ids", "a list of type ids");
      }
      type_ids_.push_back(id);
    }
    return {};
  }

  // "struct foo", "union foo", "enum foo" or a typedef's name, into refs_.
  std::string ReadRefs(od::value& value, uint32_t& first, uint32_t& count) {
    od::array array;
    if (value.get_array().get(array)) return Mistyped("refs", "a list of type names");
    first = static_cast<uint32_t>(refs_.size());
    for (auto element : array) {
      std::string_view text;
      if (element.get_string().get(text)) return Mistyped("refs", "a list of type names");
      TypeRef ref{TypeKind::kTypedef, 0};
      for (const TypeKind kind : {TypeKind::kStruct, TypeKind::kUnion, TypeKind::kEnum}) {
        const std::string_view tag = TypeKindName(kind);
        if (text.size() > tag.size() + 1 && text.substr(0, tag.size()) == tag &&
            text[tag.size()] == ' ') {
          ref.kind = kind;
          text.remove_prefix(tag.size() + 1);
          break;
        }
      }
      ref.name = pool_.Intern(text);
      refs_.push_back(ref);
    }
    count = static_cast<uint32_t>(refs_.size()) - first;
    return {};
  }

  std::string ReadMembers(od::value& value) {
    bool null = false;
    if (!value.is_null().get(null) && null) {
      members_null_ = true;
      return {};
    }
    od::array array;
    if (value.get_array().get(array)) return Mistyped("members", "a list of members");
    for (auto element : array) {
      od::object object;
      if (element.get_object().get(object)) return Mistyped("members", "a list of members");
      Member member;
      uint32_t seen = 0;
      const std::string where = "member " + std::to_string(members_.size() + 1) + ": ";
      for (auto field : object) {
        std::string_view key;
        if (auto error = field.unescaped_key().get(key)) return JsonError(error);
        od::value item;
        if (auto error = field.value().get(item)) return JsonError(error);
        std::string complaint;
        if (key == "name") {
          complaint = ReadString(item, key, member.name);
          seen |= 1;
        } else if (key == "type") {
          complaint = ReadString(item, key, member.type);
          seen |= 2;
        } else if (key == "offset") {
          complaint = ReadNumber(item, key, member.offset);
          seen |= 4;
        } else if (key == "bits") {
          complaint = ReadNumber(item, key, member.bits);
          seen |= 8;
        } else if (key == "bitfield") {
          complaint = ReadBool(item, key, member.bitfield);
        } else if (key == "type_id") {
          complaint = ReadId(item, key, member.type_id);
          member.has_type_id = true;
        } else if (key == "refs") {
          complaint = ReadRefs(item, member.refs, member.ref_count);
        }
        if (!complaint.empty()) return where + complaint;
      }
      for (const auto& [bit, name] :
           {std::pair{1, "name"}, {2, "type"}, {4, "offset"}, {8, "bits"}}) {
        if (!(seen & bit)) return where + Missing(name);
      }
      members_.push_back(member);
    }
    return {};
  }

  std::string ReadEnumerators(od::value& value) {
    od::array array;
    if (value.get_array().get(array)) return Mistyped("enumerators", "a list of enumerators");
    for (auto element : array) {
      od::object object;
      if (element.get_object().get(object)) {
        return Mistyped("enumerators", "a list of enumerators");
      }
      Enumerator enumerator;
      uint32_t seen = 0;
      const std::string where = "enumerator " + std::to_string(enumerators_.size() + 1) + ": ";
      for (auto field : object) {
        std::string_view key;
        if (auto error = field.unescaped_key().get(key)) return JsonError(error);
        od::value item;
        if (auto error = field.value().get(item)) return JsonError(error);
        if (key == "name") {
          if (std::string complaint = ReadString(item, key, enumerator.name); !complaint.empty()) {
            return where + complaint;
          }
          seen |= 1;
        } else if (key == "value") {
          od::number number;
          if (item.get_number().get(number)) return where + Mistyped(key, "an integer");
          if (number.get_number_type() == od::number_type::signed_integer) {
            enumerator.value = number.get_int64();
          } else if (number.get_number_type() == od::number_type::unsigned_integer) {
            enumerator.value = static_cast<int64_t>(number.get_uint64());
            enumerator.is_unsigned = true;
          } else {
            return where + Mistyped(key, "an integer");
          }
          seen |= 2;
        }
      }
      if (!(seen & 1)) return where + Missing("name");
      if (!(seen & 2)) return where + Missing("value");
      enumerators_.push_back(enumerator);
    }
    return {};
  }

  std::string ReadFields(od::object& object, Record& record, TypeRecord& type) {
    seen_ = 0;
    known_type_ = nullptr;
    members_null_ = false;
    size_known_ = true;
    align_known_ = true;
    target_refs_ = 0;
    target_ref_count_ = 0;
    found_ = true;  // records without the field are found ones
    kind_text_.clear();
    for (auto field : object) {
      std::string_view key;
      if (auto error = field.unescaped_key().get(key)) return JsonError(error);
      od::value value;
      if (auto error = field.value().get(value)) return JsonError(error);
      std::string complaint;
      if (key == "layout") {
        complaint = ReadLayout(value, type.layout);
        seen_ |= kLayout;
        if (!complaint.empty()) return complaint;
        continue;
      }
      if (key == "private") {
        complaint = ReadBool(value, key, type.is_private);
        if (!complaint.empty()) return complaint;
        continue;
      }
      // The rest of the line is the definition that the id stands for, read already: its
      // values are passed over, and the line must still be whole.
      if (known_type_ != nullptr) continue;
      if (key == "kind") {
        std::string_view text;
        if (value.get_string().get(text)) return Mistyped(key, "a string");
        kind_text_.assign(text);
        seen_ |= kKindField;
      } else if (key == "name") {
        complaint = ReadString(value, key, record.name);
        seen_ |= kName;
      } else if (key == "found") {
        complaint = ReadBool(value, key, found_);
        seen_ |= kFound;
      } else if (key == "file") {
        complaint = ReadString(value, key, record.file);
        seen_ |= kFile;
      } else if (key == "line") {
        uint64_t line;
        if (value.get_uint64().get(line) || line > UINT32_MAX) {
          return Mistyped(key, "a line number");
        }
        record.line = static_cast<uint32_t>(line);
        seen_ |= kLine;
      } else if (key == "return_type") {
        complaint = ReadString(value, key, return_type_);
        seen_ |= kReturnType;
      } else if (key == "type") {
        complaint = ReadString(value, key, type_);
        seen_ |= kType;
      } else if (key == "params") {
        complaint = ReadParams(value);
        seen_ |= kParams;
      } else if (key == "variadic") {
        complaint = ReadBool(value, key, record.variadic);
        seen_ |= kVariadic;
      } else if (key == "static") {
        complaint = ReadBool(value, key, record.is_static);
        seen_ |= kStatic;
      } else if (key == "inline") {
        complaint = ReadBool(value, key, record.is_inline);
        seen_ |= kInline;
      } else if (key == "signature") {
        complaint = ReadString(value, key, record.signature);
        seen_ |= kSignature;
      } else if (key == "definition") {
        complaint = ReadBool(value, key, record.definition);
        seen_ |= kDefinition;
      } else if (key == "config") {
        complaint = ReadConfig(value);
        seen_ |= kConfig;
      } else if (key == "type_ids") {
        complaint = ReadTypeIds(value);
        seen_ |= kTypeIds;
      } else if (key == "abi") {
        complaint = ReadId(value, key, record.abi);
        seen_ |= kAbi;
      } else if (key == "id") {
        complaint = ReadId(value, key, type.id);
        seen_ |= kId;
      } else if (key == "size") {
        complaint = ReadLayoutNumber(value, key, type.size, size_known_);
        seen_ |= kSize;
      } else if (key == "align") {
        complaint = ReadLayoutNumber(value, key, type.align, align_known_);
        seen_ |= kAlign;
      } else if (key == "members") {
        complaint = ReadMembers(value);
        seen_ |= kMembers;
      } else if (key == "underlying") {
        complaint = ReadString(value, key, type.underlying);
        seen_ |= kUnderlying;
      } else if (key == "enumerators") {
        complaint = ReadEnumerators(value);
        seen_ |= kEnumerators;
      } else if (key == "type_id") {
        complaint = ReadId(value, key, target_id_);
        seen_ |= kTypeId;
      } else if (key == "refs") {
        complaint = ReadRefs(value, target_refs_, target_ref_count_);
        seen_ |= kRefs;
      }
      // Any other field is left unread: a later analyzer may add some.
      if (!complaint.empty()) return complaint;
      if ((seen_ & kKnownFields) == kKnownFields && known_type_ == nullptr && IsTypeKind() &&
          !cut_) {
        known_type_ = KnownType(record, type.id);
      }
    }
    return {};
  }

  static std::string Missing(std::string_view key) {
    return "missing field \"" + std::string(key) + "\"";
  }

  bool IsTypeKind() const {
    return kind_text_ == "struct" || kind_text_ == "union" || kind_text_ == "enum" ||
           kind_text_ == "typedef";
  }

  // Whether the fields read make a type record of the analyzer's; completes `type`.
  std::string CheckType(const Record& record, TypeRecord& type) {
    if (!(seen_ & kName)) return Missing("name");
    if (!(seen_ & kId)) return Missing("id");
    if (!(seen_ & kFile)) return Missing("file");
    if (!(seen_ & kLine)) return Missing("line");
    type.name = record.name;
    type.file = record.file;
    type.line = record.line;
    if (seen_ & kConfig) type.config = pool_.Intern(config_);
    type.kind = kind_text_ == "struct"  ? TypeKind::kStruct
                : kind_text_ == "union" ? TypeKind::kUnion
                : kind_text_ == "enum"  ? TypeKind::kEnum
                                        : TypeKind::kTypedef;
    if (type.kind == TypeKind::kTypedef) {
      if (!(seen_ & kType)) return Missing("type");
      Member target;
      target.type = type_;
      target.has_type_id = (seen_ & kTypeId) != 0;
      target.type_id = target_id_;
      target.refs = target_refs_;
      target.ref_count = target_ref_count_;
      members_.assign(1, target);
      return {};
    }
    if (!(seen_ & kSize)) return Missing("size");
    if (!(seen_ & kAlign)) return Missing("align");
    if (type.kind == TypeKind::kEnum) {
      if (!(seen_ & kUnderlying)) return Missing("underlying");
      if (!(seen_ & kEnumerators)) return Missing("enumerators");
      // An enum declared and never defined ("enum dev_dma_attr;") has no layout either.
      type.complete = size_known_ && align_known_;
      if (!type.complete && (size_known_ || align_known_))
        return "a size and an alignment, or neither";
      return {};
    }
    if (!(seen_ & kMembers)) return Missing("members");
    // A struct declared and never defined has neither a layout nor members.
    type.complete = size_known_ && align_known_ && !members_null_;
    if (!type.complete && (size_known_ || align_known_ || !members_null_)) {
      return "a size, an alignment and members, or none of them";
    }
    return {};
  }

  // The type record of `id` that this file or the known one holds already, when it is of the
  // kind and name read: equal ids are equal definitions, so what is left of the line need not
  // be read. Null when there is none.
  const TypeRecord* KnownType(const Record& record, uint64_t id) const {
    for (const RecordSet* set : {static_cast<const RecordSet*>(&out_), known_}) {
      if (set == nullptr) continue;
      const TypeRecord* type = set->TypeOfId(id);
      if (type != nullptr && type->name == record.name && TypeKindName(type->kind) == kind_text_) {
        return type;
      }
    }
    return nullptr;
  }

  // Adds the definition of known_type_ where this line, read into `record`, puts it.
  void AddKnownType(const Record& record, TypeRecord& type) {
    if (out_.TypeOfId(type.id) != nullptr) return;  // a repeat: kept once
    const RecordSet& from = *known_;
    const TypeRecord& known = *known_type_;
    const TypeLayout layout = type.layout;
    const bool is_private = type.is_private;
    type = known;
    type.is_private = is_private;
    type.file = record.file;
    type.line = record.line;
    type.config = pool_.Intern(config_);  // kConfig is among kKnownFields
    type.layout = layout;
    type.next_same_name = kNoIndex;
    refs_.clear();
    if (type.kind == TypeKind::kEnum) {
      const auto enumerators = from.EnumeratorsOf(known);
      enumerators_.assign(enumerators.begin(), enumerators.end());
    } else {
      members_.clear();
      for (Member member : from.MembersOf(known)) {
        const auto refs = from.RefsOf(member);
        member.refs = static_cast<uint32_t>(refs_.size());
        refs_.insert(refs_.end(), refs.begin(), refs.end());
        members_.push_back(member);
      }
    }
    AddType(type);
  }

  // Keeps the first definition of each id: the analyzer writes each once, or as near once as
  // it can, and equal ids are equal definitions.
  void AddType(TypeRecord& type) {
    const auto index = static_cast<uint32_t>(out_.types.size());
    if (out_.type_by_id.Insert(type.id, index) != index) return;
    const uint32_t ref_base = static_cast<uint32_t>(out_.refs.size());
    out_.refs.insert(out_.refs.end(), refs_.begin(), refs_.end());
    if (type.kind == TypeKind::kEnum) {
      type.members = static_cast<uint32_t>(out_.enumerators.size());
      type.member_count = static_cast<uint32_t>(enumerators_.size());
      out_.enumerators.insert(out_.enumerators.end(), enumerators_.begin(), enumerators_.end());
    } else {
      type.members = static_cast<uint32_t>(out_.members.size());
      type.member_count = static_cast<uint32_t>(members_.size());
      for (Member& member : members_) member.refs += ref_base;
      out_.members.insert(out_.members.end(), members_.begin(), members_.end());
    }
    if (type.is_private) {
      out_.private_types.push_back(index);
      out_.types.push_back(type);
      return;
    }
    const uint32_t first = out_.first_type_by_name.Insert(TypeNameKey(type.kind, type.name), index);
    if (first != index) {
      uint32_t i = first;
      while (out_.types[i].next_same_name != kNoIndex) i = out_.types[i].next_same_name;
      out_.types[i].next_same_name = index;
    }
    out_.types.push_back(type);
  }

  // Whether the fields read make a record of the analyzer's; completes `record`.
  std::string Check(Record& record) {
    if (!(seen_ & kName)) return Missing("name");
    if (!(seen_ & kFile)) return Missing("file");
    record.found = found_;
    if (seen_ & kKindField) {
      if (kind_text_ == "function") {
        record.kind = Kind::kFunction;
      } else if (kind_text_ == "variable") {
        record.kind = Kind::kVariable;
      } else if (kind_text_ == "unknown") {
        record.kind = Kind::kUnknown;
      } else {
        return "unknown kind \"" + kind_text_ + "\"";
      }
    }
    if (!found_) {
      // A name that was exported but not found carries nothing else that counts.
      record = Record{.name = record.name, .file = record.file};
      return {};
    }
    if (!(seen_ & kKindField)) return Missing("kind");
    if (record.kind == Kind::kUnknown) return "kind \"unknown\" on a record that was found";
    const bool function = record.kind == Kind::kFunction;
    const std::pair<Field, const char*> required[] = {
        {kLine, "line"},
        {function ? kReturnType : kType, function ? "return_type" : "type"},
        {kParams, "params"},
        {kVariadic, "variadic"},
        {kStatic, "static"},
        {kInline, "inline"},
        {kSignature, "signature"},
    };
    for (const auto& [field, key] : required) {
      if (!(seen_ & field)) return Missing(key);
    }
    // Records of older analyzers carry neither "definition" nor "config", and those written
    // without type records neither "type_ids" nor "abi".
    record.has_definition = (seen_ & kDefinition) != 0;
    record.has_abi = (seen_ & kAbi) != 0;
    if (record.has_abi != ((seen_ & kTypeIds) != 0))
      return Missing(record.has_abi ? "type_ids" : "abi");
    record.type = function ? return_type_ : type_;
    if (seen_ & kConfig) record.config = pool_.Intern(config_);
    record.params = static_cast<uint32_t>(out_.params.size());
    record.param_count = static_cast<uint32_t>(params_.size());
    record.type_ids = static_cast<uint32_t>(out_.type_ids.size());
    record.type_id_count = static_cast<uint32_t>(type_ids_.size());
    return {};
  }

  // Whether `b` repeats `a` in every field compared. "type_ids" and "abi" are not among them:
  // the same declaration seen from two parses keeps the first one's.
  bool SameRecord(const Record& a, const Record& b) const {
    if (a.kind != b.kind || a.found != b.found || a.type != b.type || a.line != b.line ||
        a.signature != b.signature || a.config != b.config || a.variadic != b.variadic ||
        a.is_static != b.is_static || a.is_inline != b.is_inline || a.definition != b.definition ||
        a.param_count != b.param_count) {
      return false;
    }
    return std::equal(params_.begin(), params_.end(), out_.ParamsOf(a));
  }

  void Add(Record& record) {
    const uint64_t key = FileNameKey(record.file, record.name);
    const auto index = static_cast<uint32_t>(out_.records.size());
    const uint32_t first = out_.first_by_key.Insert(key, index);
    if (first != index) {
      uint32_t i = first;
      while (true) {
        if (SameRecord(out_.records[i], record)) return;  // kept once
        if (out_.records[i].next_same_key == UINT32_MAX) break;
        i = out_.records[i].next_same_key;
      }
      out_.records[i].next_same_key = index;
    }
    if (out_.kernel_line == 0 && (!record.found || !EndsWith(pool_.Get(record.file), ".h"))) {
      out_.kernel_line = out_.lines;
    }
    out_.params.insert(out_.params.end(), params_.begin(), params_.end());
    out_.type_ids.insert(out_.type_ids.end(), type_ids_.begin(), type_ids_.end());
    out_.records.push_back(record);
  }

  StringPool& pool_;
  RecordSet& out_;
  const RecordSet* known_;
  bool cut_ = false;
  const TypeRecord* known_type_ = nullptr;
  od::parser parser_;
  uint32_t seen_ = 0;
  bool found_ = true;
  std::string kind_text_;
  uint32_t return_type_ = 0;
  uint32_t type_ = 0;
  std::vector<Param> params_;
  std::string config_;
  std::vector<uint64_t> type_ids_;
  std::vector<Member> members_;
  std::vector<Enumerator> enumerators_;
  std::vector<TypeRef> refs_;
  bool members_null_ = false;
  bool size_known_ = true;
  bool align_known_ = true;
  uint64_t target_id_ = 0;
  uint32_t target_refs_ = 0;
  uint32_t target_ref_count_ = 0;
};

// Splits what `read_some` delivers into lines and hands each to `parser`, in a buffer that is
// reused and grows only for a line longer than it. `read_some(buffer, room)` returns the bytes
// it put there, 0 at the end, or an error.
template <typename ReadSome>
Error ReadLines(std::string_view path, ReadSome read_some, LineParser& parser, RecordSet& out) {
  constexpr size_t kPadding = simdjson::SIMDJSON_PADDING;
  std::vector<char> buffer((size_t{1} << 20) + kPadding);
  size_t begin = 0;  // the first byte not handed to the parser yet
  size_t end = 0;    // the end of what was read
  size_t scanned = 0;
  uint64_t line_number = 0;
  auto parse = [&](size_t line_end) -> Error {
    ++line_number;
    std::string complaint =
        parser.Parse(buffer.data() + begin, line_end - begin, buffer.size() - begin);
    if (complaint.empty()) return {};
    return {std::string(path) + ":" + std::to_string(line_number) + ": " + complaint};
  };
  while (true) {
    if (end + kPadding == buffer.size()) {
      if (begin > 0) {
        std::memmove(buffer.data(), buffer.data() + begin, end - begin);
        end -= begin;
        scanned -= begin;
        begin = 0;
      } else {
        buffer.resize((buffer.size() - kPadding) * 2 + kPadding);
      }
    }
    auto [n, error] = read_some(buffer.data() + end, buffer.size() - kPadding - end);
    if (!error.ok()) return error;
    if (n == 0) break;
    end += n;
    while (true) {
      const void* newline = std::memchr(buffer.data() + scanned, '\n', end - scanned);
      if (newline == nullptr) {
        scanned = end;
        break;
      }
      const size_t line_end = static_cast<const char*>(newline) - buffer.data();
      if (Error line_error = parse(line_end); !line_error.ok()) return line_error;
      begin = scanned = line_end + 1;
    }
  }
  out.cut_line = 0;
  out.cut_line_whole = false;
  if (begin == end) return {};
  // A last line without a line feed: what lies after it in the buffer is left from earlier.
  std::memset(buffer.data() + end, ' ', kPadding);
  ++line_number;
  parser.LastLineIsCut();
  const std::string complaint =
      parser.Parse(buffer.data() + begin, end - begin, buffer.size() - begin);
  if (IsBlankLine({buffer.data() + begin, end - begin})) return {};
  // The analyzer ends every record in a line feed, so its writer stopped here (a full disk, a
  // crash) and what it had still to write is missing. The lines before are whole and still
  // worth comparing: part of a record is passed over, a whole one kept, and the caller warns.
  // Any other line that is not a record stays trouble: a line feed ends it, so it was written
  // whole.
  out.cut_line = line_number;
  out.cut_line_whole = complaint.empty();
  return {};
}

}  // namespace

Error ReadRecords(std::string_view path, StringPool& pool, RecordSet& out, const RecordSet* known) {
  out.path = std::string(path);
  auto opened = OpenForReading(path);
  if (!opened.error.ok()) return opened.error;
  // A named descriptor: clang 14 cannot capture a structured binding.
  const int fd = opened.value.get();
  LineParser parser(pool, out, known);
  auto read_some = [&](char* to, size_t room) -> Result<size_t> {
    while (true) {
      const ssize_t n = ::read(fd, to, room);
      if (n >= 0) return {static_cast<size_t>(n), {}};
      if (errno != EINTR) return {0, PathError("read", path, errno)};
    }
  };
  return ReadLines(path, read_some, parser, out);
}

Error ReadRecordsFromText(std::string_view path, std::string_view text, StringPool& pool,
                          RecordSet& out, const RecordSet* known) {
  out.path = std::string(path);
  LineParser parser(pool, out, known);
  auto read_some = [&](char* to, size_t room) -> Result<size_t> {
    const size_t n = std::min(room, text.size());
    if (n > 0) std::memcpy(to, text.data(), n);
    text.remove_prefix(n);
    return {n, {}};
  };
  return ReadLines(path, read_some, parser, out);
}

std::string CutLineWarning(const RecordSet& set) {
  if (set.cut_line == 0) return {};
  return set.path + ":" + std::to_string(set.cut_line) + ": the last line is cut (no line feed " +
         (set.cut_line_whole ? "ends it); its record is whole and is compared"
                             : "ends it, and it is not a whole record); the lines before it are "
                               "compared");
}

}  // namespace quorlin::diff
