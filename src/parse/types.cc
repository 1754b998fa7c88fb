#include "parse/types.h"

#include <clang/AST/ASTContext.h>
#include <clang/AST/Decl.h>
#include <clang/AST/RecordLayout.h>
#include <clang/AST/Type.h>
#include <clang/Basic/SourceManager.h>
#include <llvm/ADT/SmallString.h>
#include <xxhash.h>

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "parse/json.h"
#include "parse/spell.h"

namespace analyzer {
namespace {

std::string Hex64(uint64_t value) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kHexDigits[value & 0xf];
  return text;
}

std::string HashText(std::string_view text) { return Hex64(XXH3_64bits(text.data(), text.size())); }

// The tag a member holds, where it is a struct, union or enum: its type past arrays and
// pointers; nullptr otherwise. How an anonymous one is found among its enclosing type's members.
const clang::TagDecl* HeldTag(clang::QualType type) {
  while (!type.isNull()) {
    type = type.getCanonicalType();
    if (const auto* array = clang::dyn_cast<clang::ArrayType>(type.getTypePtr())) {
      type = array->getElementType();
    } else if (const auto* pointer = clang::dyn_cast<clang::PointerType>(type.getTypePtr())) {
      type = pointer->getPointeeType();
    } else {
      break;
    }
  }
  if (type.isNull()) return nullptr;
  const auto* tag = clang::dyn_cast<clang::TagType>(type.getTypePtr());
  return tag == nullptr ? nullptr : tag->getDecl()->getCanonicalDecl();
}

}  // namespace

struct TypeWalker::Impl {
  // One named type of the parse, made when first met and defined when a closure reaches it.
  struct Node {
    const clang::NamedDecl* decl = nullptr;  // the canonical declaration
    std::string ref;                         // "struct foo", or the typedef's name
    bool defining = false;
    bool defined = false;
    std::vector<Node*> edges;  // what its definition holds or points to, in order
    TypeRecord record;
    // A type private to the parsed file: its definition, and what that holds or points to.
    std::unique_ptr<TypeRecord> private_record;
    std::vector<Node*> private_edges;
  };

  // What a type reaches: the named type it holds by value (past qualifiers and array bounds),
  // those it reaches only through pointers and function types, and all of them in order.
  struct Reached {
    Node* held = nullptr;
    std::vector<Node*> refs;
    std::vector<Node*> named;
  };

  Impl(const clang::ASTContext& context, clang::FileID main, bool stand_in, bool private_main)
      : context_(context),
        sources_(context.getSourceManager()),
        policy_(context.getLangOpts()),
        stand_in_(stand_in),
        private_main_(private_main) {
    // An anonymous type's place in the file is no part of what it is: it is named by its
    // place among the types (Place), put in for clang's "(anonymous)" below.
    policy_.AnonymousTagLocations = false;
    main_file_ = sources_.getFileEntryForID(main);
  }

  Node* NodeOf(const clang::NamedDecl* decl, std::string_view holder) {
    decl = clang::cast<clang::NamedDecl>(decl->getCanonicalDecl());
    if (const auto it = nodes_.find(decl); it != nodes_.end()) return it->second.get();
    auto made = std::make_unique<Node>();
    Node* node = made.get();
    nodes_.emplace(decl, std::move(made));
    node->decl = decl;
    if (const auto* tag = clang::dyn_cast<clang::TagDecl>(decl)) {
      node->record.kind = tag->isEnum() ? "enum" : tag->isUnion() ? "union" : "struct";
      node->record.name = Place(tag, holder);
      node->ref = node->record.kind + " " + node->record.name;
    } else {
      node->record.kind = "typedef";
      node->record.name = decl->getName().str();
      node->ref = node->record.name;
    }
    return node;
  }

  // The name of a tag: its own, its typedef's for an anonymous one, else its place: the member
  // of its enclosing type that holds it, or the record whose type names it (`holder`).
  std::string Place(const clang::TagDecl* tag, std::string_view holder) {
    if (const clang::IdentifierInfo* id = tag->getIdentifier()) return id->getName().str();
    if (const clang::TypedefNameDecl* typedef_name = tag->getTypedefNameForAnonDecl()) {
      return typedef_name->getName().str();
    }
    if (const auto* parent = clang::dyn_cast<clang::RecordDecl>(tag->getDeclContext())) {
      const std::string enclosing = NodeOf(parent, holder)->record.name;
      unsigned unnamed = 0;
      for (const clang::FieldDecl* field : parent->fields()) {
        const bool no_name = field->getDeclName().isEmpty();
        if (no_name) ++unnamed;
        if (HeldTag(field->getType()) != tag->getCanonicalDecl()) continue;
        return enclosing + "::" +
               (no_name ? "(anonymous " + std::to_string(unnamed) + ")" : field->getName().str());
      }
      return enclosing + "::(unnamed)";
    }
    return "(anonymous " + std::string(tag->getKindName()) + " of " + std::string(holder) + ")";
  }

  void Add(Node* node, bool by_value, Reached& out) {
    if (by_value && out.held == nullptr) {
      out.held = node;
    } else if (!by_value && std::find(out.refs.begin(), out.refs.end(), node) == out.refs.end()) {
      out.refs.push_back(node);
    }
    if (std::find(out.named.begin(), out.named.end(), node) == out.named.end()) {
      out.named.push_back(node);
    }
  }

  // The named types `type` reaches, past every sugar that is not a typedef; a declaration the
  // compiler made itself (__builtin_va_list) is no named type of anyone's.
  void Walk(clang::QualType type, bool by_value, std::string_view holder, Reached& out) {
    while (!type.isNull()) {
      const clang::Type* t = type.getTypePtr();
      if (const auto* typedef_type = clang::dyn_cast<clang::TypedefType>(t)) {
        const clang::TypedefNameDecl* decl = typedef_type->getDecl();
        if (decl->isImplicit()) return;
        Add(NodeOf(decl, holder), by_value, out);
        return;
      }
      if (const auto* tag = clang::dyn_cast<clang::TagType>(t)) {
        if (tag->getDecl()->isImplicit()) return;
        Add(NodeOf(tag->getDecl(), holder), by_value, out);
        return;
      }
      if (const auto* function = clang::dyn_cast<clang::FunctionType>(t)) {
        Walk(function->getReturnType(), false, holder, out);
        if (const auto* proto = clang::dyn_cast<clang::FunctionProtoType>(function)) {
          for (const clang::QualType param : proto->getParamTypes()) {
            Walk(param, false, holder, out);
          }
        }
        return;
      }
      if (const auto* adjusted = clang::dyn_cast<clang::AdjustedType>(t)) {
        type = adjusted->getOriginalType();  // a parameter as written
      } else if (t->isAnyPointerType() || t->isBlockPointerType() || t->isReferenceType() ||
                 t->isMemberPointerType()) {
        if (const clang::QualType plainer = type.getSingleStepDesugaredType(context_);
            plainer != type) {
          type = plainer;
          continue;
        }
        type = t->getPointeeType();
        by_value = false;
      } else if (const auto* array = clang::dyn_cast<clang::ArrayType>(t)) {
        type = array->getElementType();
      } else if (const auto* atomic = clang::dyn_cast<clang::AtomicType>(t)) {
        type = atomic->getValueType();
      } else if (const auto* vector = clang::dyn_cast<clang::VectorType>(t)) {
        type = vector->getElementType();
      } else if (const auto* complex = clang::dyn_cast<clang::ComplexType>(t)) {
        type = complex->getElementType();
      } else if (const clang::QualType plainer = type.getSingleStepDesugaredType(context_);
                 plainer != type) {
        type = plainer;
      } else {
        return;
      }
    }
  }

  // A member's or a typedef's type as the records spell it, an anonymous type by its place.
  std::string SpellHeld(clang::QualType type, std::string_view holder) {
    std::string text = Spell(context_, type, policy_);
    const clang::TagDecl* tag = HeldTag(type);
    if (tag == nullptr || tag->getIdentifier() != nullptr ||
        tag->getTypedefNameForAnonDecl() != nullptr) {
      return text;
    }
    for (const std::string_view mark : {"(anonymous)", "(unnamed)"}) {
      const size_t at = text.find(mark);
      if (at == std::string::npos) continue;
      // Its place names the enclosing types already: clang's scope in front of it goes.
      size_t begin = at;
      while (begin >= 2 && text.compare(begin - 2, 2, "::") == 0) {
        size_t part = begin - 2;
        if (part > 0 && text[part - 1] == ')') {
          const size_t open = text.rfind('(', part - 1);
          part = open == std::string::npos ? part : open;
        } else {
          while (part > 0 && (std::isalnum(static_cast<unsigned char>(text[part - 1])) != 0 ||
                              text[part - 1] == '_')) {
            --part;
          }
        }
        begin = part;
      }
      text.replace(begin, at + mark.size() - begin, NodeOf(tag, holder)->record.name);
      break;
    }
    return text;
  }

  // ,"type":T[,"type_id":I][,"refs":[...]] of a member or typedef holding `type`; its edges go
  // to `edges`.
  std::string HeldJson(clang::QualType type, std::string_view holder, std::vector<Node*>& edges) {
    std::string out = ",\"type\":";
    AppendJsonString(out, SpellHeld(type, holder));
    Reached reached;
    Walk(type, true, holder, reached);
    if (reached.held != nullptr) {
      Define(reached.held);
      edges.push_back(reached.held);
      if (reached.held->defined) out += ",\"type_id\":\"" + reached.held->record.id + "\"";
    }
    if (!reached.refs.empty()) {
      out += ",\"refs\":[";
      for (size_t i = 0; i < reached.refs.size(); ++i) {
        if (i > 0) out += ',';
        AppendJsonString(out, reached.refs[i]->ref);
        edges.push_back(reached.refs[i]);
      }
      out += ']';
    }
    return out;
  }

  std::string RecordBody(const clang::RecordDecl* definition, const std::string& name,
                         std::vector<Node*>& edges) {
    if (definition == nullptr || !definition->isCompleteDefinition() ||
        definition->isInvalidDecl() || definition->isDependentType()) {
      return ",\"size\":null,\"align\":null,\"members\":null";
    }
    const clang::ASTRecordLayout& layout = context_.getASTRecordLayout(definition);
    std::string out = ",\"size\":" + std::to_string(context_.toBits(layout.getSize())) +
                      ",\"align\":" + std::to_string(context_.toBits(layout.getAlignment())) +
                      ",\"members\":[";
    bool first = true;
    for (const clang::FieldDecl* field : definition->fields()) {
      if (!first) out += ',';
      first = false;
      out += "{\"name\":";
      AppendJsonString(out, field->getName());
      const clang::QualType type = field->getType();
      out += HeldJson(type, name, edges);
      uint64_t bits = 0;
      if (field->isBitField()) {
        bits = field->getBitWidthValue(context_);
      } else if (!type->isIncompleteType() && !type->isDependentType()) {
        bits = context_.getTypeSize(type);
      }
      out += ",\"offset\":" + std::to_string(layout.getFieldOffset(field->getFieldIndex())) +
             ",\"bits\":" + std::to_string(bits);
      if (field->isBitField()) out += ",\"bitfield\":true";
      out += '}';
    }
    out += ']';
    return out;
  }

  std::string EnumBody(const clang::EnumDecl* definition, const clang::EnumDecl* declared) {
    // An enum declared and never defined (a GNU extension of C) has no integer type yet: its
    // underlying type is written empty, its size unknown, and it has no enumerators.
    const clang::QualType underlying = declared->getIntegerType();
    std::string out = ",\"underlying\":";
    AppendJsonString(out,
                     underlying.isNull() ? std::string() : Spell(context_, underlying, policy_));
    if (definition == nullptr || underlying.isNull() || definition->isInvalidDecl()) {
      return out + ",\"size\":null,\"align\":null,\"enumerators\":[]";
    }
    out += ",\"size\":" + std::to_string(context_.getTypeSize(underlying)) +
           ",\"align\":" + std::to_string(context_.getTypeAlign(underlying)) + ",\"enumerators\":[";
    bool first = true;
    for (const clang::EnumConstantDecl* constant : definition->enumerators()) {
      if (!first) out += ',';
      first = false;
      out += "{\"name\":";
      AppendJsonString(out, constant->getName());
      llvm::SmallString<24> value;
      constant->getInitVal().toString(value, 10);
      out += ",\"value\":" + std::string(value.str()) + '}';
    }
    out += ']';
    return out;
  }

  // Whether the definition of a struct, union or enum tag is the exporting source's own: no
  // header defines it, so a module sees only its name, as it sees a type only declared; its
  // members are no part of any export's interface. An anonymous one is written where it is
  // used (an exported variable's "enum { ... } mode"), and a module sees it whole.
  bool Private(const clang::TagDecl* definition) const {
    if (!private_main_ || definition == nullptr || definition->getIdentifier() == nullptr) {
      return false;
    }
    const clang::SourceLocation location = sources_.getExpansionLoc(definition->getLocation());
    return location.isValid() && sources_.isInMainFile(location);
  }

  // Makes the record of `node`, after those it holds by value: its id covers theirs.
  void Define(Node* node) {
    if (node->defined || node->defining) return;
    node->defining = true;
    TypeRecord& record = node->record;
    const clang::Decl* where = node->decl;
    std::string body;
    if (const auto* typedef_name = clang::dyn_cast<clang::TypedefNameDecl>(node->decl)) {
      body = HeldJson(typedef_name->getUnderlyingType(), record.name, node->edges);
    } else if (const auto* enum_decl = clang::dyn_cast<clang::EnumDecl>(node->decl)) {
      const clang::EnumDecl* definition = enum_decl->getDefinition();
      if (definition != nullptr) where = definition;
      if (Private(definition)) {
        MakePrivate(node, EnumBody(definition, definition));
        definition = nullptr;
      }
      body = EnumBody(definition, definition != nullptr ? definition : enum_decl);
    } else {
      const auto* record_decl = clang::cast<clang::RecordDecl>(node->decl);
      const clang::RecordDecl* definition = record_decl->getDefinition();
      if (definition != nullptr) where = definition;
      record.layout = stand_in_ ? "stand-in" : "build";
      if (Private(definition)) {
        MakePrivate(node, RecordBody(definition, record.name, node->private_edges));
        definition = nullptr;
      }
      body = RecordBody(definition, record.name, node->edges);
    }
    // Neither place nor configuration: a definition that moved keeps its id.
    std::string canonical = record.kind;
    canonical += '\0';
    canonical += record.name;
    canonical += '\0';
    canonical += body;
    record.id = HashText(canonical);
    record.body = std::move(body);
    const clang::SourceLocation location = sources_.getExpansionLoc(where->getLocation());
    if (location.isValid()) {
      record.line = sources_.getExpansionLineNumber(location);
      const clang::FileEntry* file = sources_.getFileEntryForID(sources_.getFileID(location));
      if (file != nullptr) {
        record.in_main = file == main_file_ || (main_file_ != nullptr &&
                                                file->getUniqueID() == main_file_->getUniqueID());
        if (!record.in_main) record.file = file->getName().str();
      }
    }
    if (node->private_record != nullptr) {
      node->private_record->line = record.line;
      node->private_record->in_main = true;
    }
    node->defining = false;
    node->defined = true;
    defined_.push_back(node);
  }

  // The private definition of `node` (Private), of which `body` is the text.
  static void MakePrivate(Node* node, std::string body) {
    auto made = std::make_unique<TypeRecord>(node->record);
    made->is_private = true;
    // Not yet whole: TypeJson adds the file's name, since another file's definition of the
    // same text is another type.
    made->id = HashText(made->kind + '\0' + made->name + '\0' + body + '\0' + "private");
    made->body = std::move(body);
    node->private_record = std::move(made);
  }

  // The ids of every type reachable from `roots`, each after what it holds and points to where
  // that does not come back to it; `with_private`: private definitions too, each after its
  // declared-only record, and what they reach.
  std::vector<std::string> Closure(const std::vector<Node*>& roots, bool with_private) {
    std::vector<std::string> order;
    std::unordered_set<const Node*> seen;
    std::vector<std::pair<Node*, size_t>> stack;
    for (Node* root : roots) {
      if (!seen.insert(root).second) continue;
      Define(root);
      stack.emplace_back(root, 0);
      while (!stack.empty()) {
        auto& [node, next] = stack.back();
        const size_t private_count =
            with_private && node->private_record != nullptr ? node->private_edges.size() : 0;
        if (next < node->edges.size() + private_count) {
          Node* edge = next < node->edges.size() ? node->edges[next]
                                                 : node->private_edges[next - node->edges.size()];
          ++next;
          if (seen.insert(edge).second) {
            Define(edge);
            stack.emplace_back(edge, 0);
          }
          continue;
        }
        if (node->defined) {
          order.push_back(node->record.id);
          if (with_private && node->private_record != nullptr) {
            order.push_back(node->private_record->id);
          }
        }
        stack.pop_back();
      }
    }
    return order;
  }

  void Describe(const clang::Decl& source, Decl& decl) {
    Reached reached;
    if (const auto* variable = clang::dyn_cast<clang::VarDecl>(&source)) {
      Walk(variable->getType(), true, decl.name, reached);
    } else if (const auto* function = clang::dyn_cast<clang::FunctionDecl>(&source)) {
      Walk(function->getReturnType(), true, decl.name, reached);
      for (const clang::ParmVarDecl* param : function->parameters()) {
        Walk(param->getOriginalType(), true, decl.name, reached);
      }
    }
    decl.closure = Closure(reached.named, false);
    decl.written = Closure(reached.named, true);
    decl.type_ids.clear();
    for (const Node* node : reached.named) {
      if (node->defined) decl.type_ids.push_back(node->record.id);
    }
    std::vector<std::string> sorted = decl.closure;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::string text = TypeWithoutNames(decl);
    for (const std::string& id : sorted) text += ' ' + id;
    decl.abi = HashText(text);
  }

  const clang::ASTContext& context_;
  const clang::SourceManager& sources_;
  clang::PrintingPolicy policy_;
  bool stand_in_;
  bool private_main_;
  const clang::FileEntry* main_file_ = nullptr;
  std::unordered_map<const clang::Decl*, std::unique_ptr<Node>> nodes_;
  std::vector<const Node*> defined_;  // in the order they were defined
};

TypeWalker::TypeWalker(const clang::ASTContext& context, const clang::FileID& main, bool stand_in,
                       bool private_main)
    : impl_(std::make_unique<Impl>(context, main, stand_in, private_main)) {}

TypeWalker::~TypeWalker() = default;

void TypeWalker::Describe(const clang::Decl& source, Decl& decl) { impl_->Describe(source, decl); }

std::vector<TypeRecord> TypeWalker::Records() const {
  std::vector<TypeRecord> records;
  records.reserve(impl_->defined_.size());
  for (const Impl::Node* node : impl_->defined_) {
    records.push_back(node->record);
    if (node->private_record != nullptr) records.push_back(*node->private_record);
  }
  return records;
}

std::string TypeJson(const TypeRecord& type, std::string_view file,
                     const std::vector<std::string>& config) {
  std::string out = "{\"kind\":";
  AppendJsonString(out, type.kind);
  out += ",\"name\":";
  AppendJsonString(out, type.name);
  out += ",\"id\":\"";
  out += type.is_private ? HashText(type.id + '\0' + std::string(file)) : type.id;
  out += "\",\"file\":";
  AppendJsonString(out, file);
  out += ",\"line\":" + std::to_string(type.line) + ",\"config\":[";
  for (size_t i = 0; i < config.size(); ++i) {
    if (i > 0) out += ',';
    AppendJsonString(out, config[i]);
  }
  out += ']';
  if (type.is_private) out += ",\"private\":true";
  if (!type.layout.empty()) out += ",\"layout\":\"" + type.layout + "\"";
  out += type.body;
  out += '}';
  return out;
}

}  // namespace analyzer
