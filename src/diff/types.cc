#include "diff/types.h"

#include <algorithm>
#include <bit>
#include <map>
#include <tuple>
#include <utility>

namespace quorlin::diff {

std::string TypeDisplay(const TypeRecord& type, const StringPool& pool) {
  if (type.kind == TypeKind::kTypedef) return std::string(pool.Get(type.name));
  std::string text(TypeKindName(type.kind));
  return text.append(" ").append(pool.Get(type.name));
}

namespace {

bool SameName(const TypeRecord& a, const TypeRecord& b) {
  return a.kind == b.kind && a.name == b.name;
}

bool IsIdentifierByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether `spelling` holds `name` as whole words.
bool Names(std::string_view spelling, std::string_view name) {
  for (size_t at = spelling.find(name); at != std::string_view::npos;
       at = spelling.find(name, at + 1)) {
    const size_t end = at + name.size();
    if ((at == 0 || !IsIdentifierByte(spelling[at - 1])) &&
        (end == spelling.size() || !IsIdentifierByte(spelling[end]))) {
      return true;
    }
  }
  return false;
}

// Where the signature of `record` names `type`: "return type", "param 2 'len'", "type" (a
// variable's), or "signature" when no part of it spells the type's name (a typeof, say).
std::string RootLabel(const RecordSet& set, const Record& record, const TypeRecord& type,
                      const StringPool& pool) {
  const std::string name = TypeDisplay(type, pool);
  if (Names(pool.Get(record.type), name)) {
    return record.kind == Kind::kFunction ? "return type" : "type";
  }
  const Param* params = set.ParamsOf(record);
  for (uint32_t i = 0; i < record.param_count; ++i) {
    if (!Names(pool.Get(params[i].type), name)) continue;
    std::string label = "param " + std::to_string(i + 1);
    if (params[i].name != 0) label.append(" '").append(pool.Get(params[i].name)).append("'");
    return label;
  }
  return "signature";
}

// The members of two definitions paired by name, in the new definition's order: each new
// member with the first old one of its name not paired yet. Unnamed members pair in order.
template <typename T, typename F>
void PairByName(std::span<const T> old_items, std::span<const T> new_items, F pair) {
  std::vector<bool> used(old_items.size(), false);
  for (size_t j = 0; j < new_items.size(); ++j) {
    const T* match = nullptr;
    // Most members stay where they were: look there first.
    for (size_t k = 0; k < old_items.size(); ++k) {
      const size_t i = (j + k) % old_items.size();
      if (!used[i] && old_items[i].name == new_items[j].name) {
        used[i] = true;
        match = &old_items[i];
        break;
      }
    }
    pair(match, &new_items[j]);
  }
  for (size_t i = 0; i < old_items.size(); ++i) {
    if (!used[i]) pair(&old_items[i], nullptr);
  }
}

void SortReport(TypeReport& report, const StringPool& pool) {
  std::vector<uint32_t> order(report.types.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Several definitions of one name in one file (one per configuration) go by their ids.
  auto key = [&](const ChangedType& type) {
    return std::tuple(pool.Get(type.new_type->file), TypeKindName(type.new_type->kind),
                      pool.Get(type.new_type->name), type.new_type->id, type.old_type->id);
  };
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return key(report.types[a]) < key(report.types[b]); });
  std::vector<uint32_t> position(order.size());
  std::vector<ChangedType> sorted;
  sorted.reserve(order.size());
  for (uint32_t i = 0; i < order.size(); ++i) {
    position[order[i]] = i;
    sorted.push_back(std::move(report.types[order[i]]));
  }
  report.types = std::move(sorted);
  for (std::vector<uint32_t>& list : report.types_of_change) {
    for (uint32_t& leaf : list) leaf = position[leaf];
    std::sort(list.begin(), list.end());
  }
}

// A node of the walk is a pair of definitions of one kind and name, the old file's and the new
// file's; its edges go to the pairs its members (or its target) hold by value or reach through
// a pointer.
struct Node {
  uint32_t old_type = 0;
  uint32_t new_type = 0;
  uint32_t edges = 0;  // the first of its edges in Walk::edges_
  uint32_t edge_count = 0;
  uint32_t leaf = kNoIndex;  // its index among the changed types, when its definition differs
};

struct Edge {
  uint32_t to = 0;
  uint32_t member = 0;  // the name of the member it goes through (0: a typedef's target)
};

class Walk {
 public:
  // `by_parse`: a pointer's targets are narrowed to those of the parse that made the pointing
  // type, as their config and layout say (Resolve).
  Walk(const RecordSet& old_set, const RecordSet& new_set, const StringPool& pool, bool by_parse)
      : old_(old_set), new_(new_set), pool_(pool), by_parse_(by_parse) {}

  // The changed types that the abi changes among `changes` reach; `only`, when given, says which
  // of them to walk from, and then the private definitions are left out.
  TypeReport Run(const std::vector<Change>& changes, const std::vector<bool>* only = nullptr) {
    TypeReport report;
    report.types_of_change.resize(changes.size());
    // The roots of each changed export: its old and new type_ids paired by kind and name.
    struct Root {
      uint32_t change;
      uint32_t node;
    };
    std::vector<Root> roots;
    std::vector<const TypeRecord*> old_roots;
    for (size_t c = 0; c < changes.size(); ++c) {
      if (changes[c].kind != ChangeKind::kAbi || (only != nullptr && !(*only)[c])) continue;
      const Record& o = *changes[c].old_record;
      const Record& n = *changes[c].new_record;
      old_roots.clear();
      for (uint64_t id : old_.TypeIdsOf(o)) old_roots.push_back(old_.TypeOfId(id));
      for (uint64_t id : new_.TypeIdsOf(n)) {
        const TypeRecord* nt = new_.TypeOfId(id);
        if (nt == nullptr) continue;  // a type record missing: nothing to follow
        for (const TypeRecord*& ot : old_roots) {
          if (ot == nullptr || !SameName(*ot, *nt)) continue;
          roots.push_back({static_cast<uint32_t>(c), NodeOf(Index(old_, ot), Index(new_, nt))});
          ot = nullptr;
          break;
        }
      }
    }
    for (uint32_t i = 0; i < nodes_.size(); ++i) Expand(i);
    std::vector<ChangedType> private_types;
    if (only == nullptr) private_types = PrivateTypes(changes);
    if (leaves_.empty()) {
      report.types = std::move(private_types);
      SortReport(report, pool_);
      return report;
    }

    ReachedLeaves();
    std::vector<uint32_t> counts(leaves_.size(), 0);
    std::vector<uint64_t> reached(words_);
    for (size_t r = 0; r < roots.size();) {
      const uint32_t c = roots[r].change;
      std::fill(reached.begin(), reached.end(), 0);
      for (; r < roots.size() && roots[r].change == c; ++r) {
        const uint64_t* bits = BitsOf(roots[r].node);
        for (size_t w = 0; w < words_; ++w) reached[w] |= bits[w];
      }
      for (size_t w = 0; w < words_; ++w) {
        for (uint64_t bits = reached[w]; bits != 0; bits &= bits - 1) {
          const auto leaf = static_cast<uint32_t>(w * 64 + std::countr_zero(bits));
          ++counts[leaf];
          report.types_of_change[c].push_back(leaf);
        }
      }
    }

    // One path to each changed type: a breadth-first search from every export's roots at once,
    // the exports in the report's order, so the path is a shortest one from the first export
    // that has one that short.
    struct Reached {
      uint32_t from = kNoIndex;  // the node before, kNoIndex for a root
      uint32_t edge = 0;
      uint32_t root = kNoIndex;  // the index in `roots` of the root it was reached from
    };
    std::vector<Reached> seen(nodes_.size());
    std::vector<uint32_t> queue;
    for (uint32_t r = 0; r < roots.size(); ++r) {
      if (seen[roots[r].node].root != kNoIndex) continue;
      seen[roots[r].node].root = r;
      queue.push_back(roots[r].node);
    }
    for (size_t q = 0; q < queue.size(); ++q) {
      const Node& node = nodes_[queue[q]];
      for (uint32_t e = node.edges; e < node.edges + node.edge_count; ++e) {
        Reached& next = seen[edges_[e].to];
        if (next.root != kNoIndex) continue;
        next = {queue[q], e, seen[queue[q]].root};
        queue.push_back(edges_[e].to);
      }
    }

    report.types.resize(leaves_.size());
    for (uint32_t leaf = 0; leaf < leaves_.size(); ++leaf) {
      const uint32_t at = leaves_[leaf].node;
      ChangedType& type = report.types[leaf];
      type.old_type = &old_.types[nodes_[at].old_type];
      type.new_type = &new_.types[nodes_[at].new_type];
      type.changes = std::move(leaves_[leaf].changes);
      type.exports = counts[leaf];
      const Root& root = roots[seen[at].root];
      type.example = &changes[root.change];
      type.root =
          RootLabel(new_, *type.example->new_record, new_.types[nodes_[root.node].new_type], pool_);
      for (uint32_t node = at, member = 0; node != kNoIndex;) {
        type.path.push_back({&new_.types[nodes_[node].new_type], member});
        member = seen[node].from == kNoIndex ? 0 : edges_[seen[node].edge].member;
        node = seen[node].from;
      }
      std::reverse(type.path.begin(), type.path.end());
    }
    for (ChangedType& type : private_types) report.types.push_back(std::move(type));
    SortReport(report, pool_);
    return report;
  }

 private:
  struct Leaf {
    uint32_t node;
    std::vector<TypeChange> changes;
  };

  static uint32_t Index(const RecordSet& set, const TypeRecord* type) {
    return static_cast<uint32_t>(type - set.types.data());
  }

  uint32_t NodeOf(uint32_t old_type, uint32_t new_type) {
    const auto index = static_cast<uint32_t>(nodes_.size());
    const uint32_t found = node_of_.Insert((uint64_t{old_type} << 32) | new_type, index);
    if (found == index) nodes_.push_back({old_type, new_type});
    return found;
  }

  // The definitions of `ref` in `set` that a pointer of `from` reaches. One definition of that
  // kind and name: that one. Several: the one that `from` also holds by value, if it does; else
  // those left of them all by each of these in turn, where it leaves any: the defined ones (a
  // parse that saw only a declaration says nothing of the layout), those of the parse that
  // produced `from` (its config and layout), those in `from`'s file.
  void Resolve(const RecordSet& set, TypeRef ref, const TypeRecord& from,
               std::vector<uint32_t>& out) const {
    out.clear();
    const uint32_t first = set.first_type_by_name.Find(TypeNameKey(ref.kind, ref.name));
    if (first == KeyIndex::kNone) return;
    if (set.types[first].next_same_name == kNoIndex) {
      out.push_back(first);
      return;
    }
    for (const Member& member : set.MembersOf(from)) {
      if (!member.has_type_id) continue;
      const TypeRecord* held = set.TypeOfId(member.type_id);
      if (held != nullptr && held->kind == ref.kind && held->name == ref.name) {
        out.push_back(Index(set, held));
        return;
      }
    }
    for (uint32_t i = first; i != kNoIndex; i = set.types[i].next_same_name) out.push_back(i);
    auto narrow = [&](auto keep) {
      if (std::none_of(out.begin(), out.end(), [&](uint32_t i) { return keep(set.types[i]); }))
        return;
      std::erase_if(out, [&](uint32_t i) { return !keep(set.types[i]); });
    };
    narrow([](const TypeRecord& t) { return t.complete; });
    if (by_parse_) {
      narrow(
          [&](const TypeRecord& t) { return t.config == from.config && t.layout == from.layout; });
    }
    narrow([&](const TypeRecord& t) { return t.file == from.file; });
  }

  // The pointer size of the target that laid `type` out, as its pointer members show it; 0
  // when none does.
  uint64_t PointerBits(const RecordSet& set, const TypeRecord& type) const {
    for (const Member& member : set.MembersOf(type)) {
      if (!member.bitfield && pool_.Get(member.type).ends_with('*')) return member.bits;
    }
    return 0;
  }

  // How many members two definitions have in common, by name and type spelling (an enum's
  // enumerators: by name and value).
  uint32_t CommonMembers(const TypeRecord& o, const TypeRecord& n) const {
    uint32_t common = 0;
    PairByName(old_.EnumeratorsOf(o), new_.EnumeratorsOf(n),
               [&](const Enumerator* oe, const Enumerator* ne) {
                 if (oe != nullptr && ne != nullptr && *oe == *ne) ++common;
               });
    PairByName(old_.MembersOf(o), new_.MembersOf(n), [&](const Member* om, const Member* nm) {
      if (om != nullptr && nm != nullptr && om->type == nm->type) ++common;
    });
    return common;
  }

  // Pairs the old definitions with the new ones, each at most once: equal ids first; then, of
  // the pairs left, the most alike one after the other: the same file (two sources' own
  // `struct priv`), then the same config and layout, then the same alignment and target, then
  // the most members in common, then the first in each file. Two definitions laid out for
  // targets of different pointer sizes are never paired: one left without a partner is not
  // compared. Each pair made goes to `pair` (old index, new index).
  template <typename Pair>
  void PairDefinitions(std::vector<uint32_t>& olds, std::vector<uint32_t>& news, Pair pair) {
    for (uint32_t& o : olds) {
      for (uint32_t& n : news) {
        if (o == kNoIndex || n == kNoIndex || old_.types[o].id != new_.types[n].id) continue;
        pair(o, n);
        o = n = kNoIndex;
      }
    }
    std::erase(olds, kNoIndex);
    std::erase(news, kNoIndex);
    if (olds.empty() || news.empty()) return;
    struct Candidate {
      uint32_t old_at;
      uint32_t new_at;
      bool same_file;
      bool same_parse;
      bool same_target;
      uint32_t common;
    };
    std::vector<Candidate> candidates;
    for (uint32_t i = 0; i < olds.size(); ++i) {
      const TypeRecord& o = old_.types[olds[i]];
      const uint64_t old_pointer = PointerBits(old_, o);
      for (uint32_t j = 0; j < news.size(); ++j) {
        const TypeRecord& n = new_.types[news[j]];
        const uint64_t new_pointer = PointerBits(new_, n);
        if (old_pointer != 0 && new_pointer != 0 && old_pointer != new_pointer) continue;
        candidates.push_back({i, j, o.file == n.file, o.config == n.config && o.layout == n.layout,
                              o.align == n.align && old_pointer == new_pointer,
                              CommonMembers(o, n)});
      }
    }
    // Stable: among equals, the first old definition, then the first new one.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) {
                       return std::tuple(a.same_file, a.same_parse, a.same_target, a.common) >
                              std::tuple(b.same_file, b.same_parse, b.same_target, b.common);
                     });
    for (const Candidate& c : candidates) {
      if (olds[c.old_at] == kNoIndex || news[c.new_at] == kNoIndex) continue;
      pair(olds[c.old_at], news[c.new_at]);
      olds[c.old_at] = news[c.new_at] = kNoIndex;
    }
  }

  // The private definitions that differ, beside changed records: paired by kind, name and
  // file, as PairDefinitions pairs a pointer's targets. No export's abi covers them, so no
  // export is said to reach them; they tell what else changed in the sources.
  std::vector<ChangedType> PrivateTypes(const std::vector<Change>& changes) {
    std::vector<ChangedType> out;
    if (old_.private_types.empty() || new_.private_types.empty() ||
        std::none_of(changes.begin(), changes.end(), [](const Change& change) {
          return CategoryOf(change.kind) == Category::kChanged;
        })) {
      return out;
    }
    auto key = [](const TypeRecord& type) {
      return std::tuple(type.file, static_cast<uint8_t>(type.kind), type.name);
    };
    std::map<std::tuple<uint32_t, uint8_t, uint32_t>, std::vector<uint32_t>> olds;
    for (uint32_t i : old_.private_types) olds[key(old_.types[i])].push_back(i);
    std::map<std::tuple<uint32_t, uint8_t, uint32_t>, std::vector<uint32_t>> news;
    for (uint32_t i : new_.private_types) news[key(new_.types[i])].push_back(i);
    for (auto& [name, new_list] : news) {
      const auto it = olds.find(name);
      if (it == olds.end()) continue;
      PairDefinitions(it->second, new_list, [&](uint32_t old_at, uint32_t new_at) {
        const TypeRecord& o = old_.types[old_at];
        const TypeRecord& n = new_.types[new_at];
        if (o.id == n.id) return;
        std::vector<TypeChange> type_changes = CompareDefinitions(o, n);
        if (type_changes.empty()) return;
        ChangedType& type = out.emplace_back();
        type.old_type = &o;
        type.new_type = &n;
        type.changes = std::move(type_changes);
      });
    }
    return out;
  }

  void AddEdge(uint32_t old_type, uint32_t new_type, uint32_t member) {
    // NodeOf may grow nodes_: no reference into it is held across the call.
    edges_.push_back({NodeOf(old_type, new_type), member});
  }

  // The identity of the type `member` holds by value in `set`, or null.
  static const TypeRecord* Held(const RecordSet& set, const Member& member) {
    return member.has_type_id ? set.TypeOfId(member.type_id) : nullptr;
  }

  static bool SameHeld(const TypeRecord* a, const TypeRecord* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return SameName(*a, *b);
  }

  void Expand(uint32_t index) {
    const TypeRecord& o = old_.types[nodes_[index].old_type];
    const TypeRecord& n = new_.types[nodes_[index].new_type];
    nodes_[index].edges = static_cast<uint32_t>(edges_.size());
    if (o.id != n.id) {
      std::vector<TypeChange> changes = CompareDefinitions(o, n);
      if (!changes.empty()) {
        nodes_[index].leaf = static_cast<uint32_t>(leaves_.size());
        leaves_.push_back({index, std::move(changes)});
      }
    }
    // Equal ids mean equal definitions down every by-value path, but a pointer names its target
    // by name alone: the walk goes on below them all the same.
    PairByName(old_.MembersOf(o), new_.MembersOf(n), [&](const Member* om, const Member* nm) {
      if (om == nullptr || nm == nullptr) return;
      const TypeRecord* oh = Held(old_, *om);
      const TypeRecord* nh = Held(new_, *nm);
      if (oh != nullptr && nh != nullptr && SameName(*oh, *nh)) {
        AddEdge(Index(old_, oh), Index(new_, nh), nm->name);
      }
      for (const TypeRef& ref : old_.RefsOf(*om)) {
        const std::span<const TypeRef> new_refs = new_.RefsOf(*nm);
        if (std::find(new_refs.begin(), new_refs.end(), ref) == new_refs.end()) continue;
        Resolve(old_, ref, o, old_candidates_);
        Resolve(new_, ref, n, new_candidates_);
        if (old_candidates_.size() == 1 && new_candidates_.size() == 1) {
          AddEdge(old_candidates_[0], new_candidates_[0], nm->name);
        } else {
          PairDefinitions(old_candidates_, new_candidates_, [&](uint32_t old_at, uint32_t new_at) {
            AddEdge(old_at, new_at, nm->name);
          });
        }
      }
    });
    nodes_[index].edge_count = static_cast<uint32_t>(edges_.size()) - nodes_[index].edges;
  }

  std::vector<TypeChange> CompareDefinitions(const TypeRecord& o, const TypeRecord& n) const {
    std::vector<TypeChange> out;
    auto add = [&](TypeChangeKind kind) -> TypeChange& {
      return out.emplace_back(TypeChange{kind});
    };
    if (o.kind == TypeKind::kTypedef) {
      const Member& om = old_.MembersOf(o)[0];
      const Member& nm = new_.MembersOf(n)[0];
      const TypeRecord* oh = Held(old_, om);
      const TypeRecord* nh = Held(new_, nm);
      if (om.type != nm.type || !SameHeld(oh, nh)) {
        TypeChange& change = add(TypeChangeKind::kTarget);
        change.old_member = &om;
        change.new_member = &nm;
        change.old_held = oh;
        change.new_held = nh;
      }
      return out;
    }
    if (o.complete != n.complete) {
      add(TypeChangeKind::kDefined);
      return out;
    }
    if (!o.complete) return out;
    if (o.size != n.size) add(TypeChangeKind::kSize);
    if (o.align != n.align) add(TypeChangeKind::kAlign);
    if (o.kind == TypeKind::kEnum) {
      if (o.underlying != n.underlying) add(TypeChangeKind::kUnderlying);
      PairByName(old_.EnumeratorsOf(o), new_.EnumeratorsOf(n),
                 [&](const Enumerator* oe, const Enumerator* ne) {
                   if (oe != nullptr && ne != nullptr && *oe == *ne) return;
                   TypeChange& change = add(oe == nullptr   ? TypeChangeKind::kEnumeratorAdded
                                            : ne == nullptr ? TypeChangeKind::kEnumeratorRemoved
                                                            : TypeChangeKind::kEnumeratorValue);
                   change.old_enumerator = oe;
                   change.new_enumerator = ne;
                 });
      return out;
    }
    PairByName(old_.MembersOf(o), new_.MembersOf(n), [&](const Member* om, const Member* nm) {
      auto member_change = [&](TypeChangeKind kind) {
        TypeChange& change = add(kind);
        change.old_member = om;
        change.new_member = nm;
        if (om != nullptr) change.old_held = Held(old_, *om);
        if (nm != nullptr) change.new_held = Held(new_, *nm);
      };
      if (om == nullptr) return member_change(TypeChangeKind::kMemberAdded);
      if (nm == nullptr) return member_change(TypeChangeKind::kMemberRemoved);
      const TypeRecord* oh = Held(old_, *om);
      const TypeRecord* nh = Held(new_, *nm);
      if (om->type != nm->type || !SameHeld(oh, nh)) member_change(TypeChangeKind::kMemberType);
      if (om->offset != nm->offset) member_change(TypeChangeKind::kMemberOffset);
      if ((om->bitfield || nm->bitfield) &&
          (om->bitfield != nm->bitfield || om->bits != nm->bits)) {
        member_change(TypeChangeKind::kMemberWidth);
      }
      // A type that holds a changed one by value has changed with it, even where nothing in its
      // own text or layout moved: what the member holds is part of what a module builds against.
      if (om->type == nm->type && oh != nullptr && nh != nullptr && SameName(*oh, *nh) &&
          oh->id != nh->id) {
        member_change(TypeChangeKind::kMemberContent);
      }
    });
    return out;
  }

  // For every node, the changed types it reaches (itself included), as bits: the components of
  // the graph (a pointer graph is cyclic all over a kernel) found by Tarjan's algorithm, each
  // completed after every component it reaches, so each set is the union of its successors'.
  void ReachedLeaves() {
    words_ = (leaves_.size() + 63) / 64;
    const auto count = static_cast<uint32_t>(nodes_.size());
    component_.assign(count, kNoIndex);
    std::vector<uint32_t> order(count, kNoIndex);
    std::vector<uint32_t> low(count, 0);
    std::vector<uint32_t> stack;
    struct Frame {
      uint32_t node;
      uint32_t next_edge;
    };
    std::vector<Frame> frames;
    uint32_t counter = 0;
    for (uint32_t start = 0; start < count; ++start) {
      if (order[start] != kNoIndex) continue;
      frames.push_back({start, nodes_[start].edges});
      order[start] = low[start] = counter++;
      stack.push_back(start);
      while (!frames.empty()) {
        Frame& frame = frames.back();
        const Node& node = nodes_[frame.node];
        if (frame.next_edge < node.edges + node.edge_count) {
          const uint32_t to = edges_[frame.next_edge++].to;
          if (order[to] == kNoIndex) {
            order[to] = low[to] = counter++;
            stack.push_back(to);
            frames.push_back({to, nodes_[to].edges});
          } else if (component_[to] == kNoIndex) {
            low[frame.node] = std::min(low[frame.node], order[to]);
          }
          continue;
        }
        const uint32_t done = frame.node;
        frames.pop_back();
        if (!frames.empty()) low[frames.back().node] = std::min(low[frames.back().node], low[done]);
        if (low[done] != order[done]) continue;
        const auto component = static_cast<uint32_t>(bits_.size() / words_);
        bits_.resize(bits_.size() + words_, 0);
        size_t first = stack.size();
        do {
          --first;
        } while (stack[first] != done);
        for (size_t s = first; s < stack.size(); ++s) component_[stack[s]] = component;
        for (size_t s = first; s < stack.size(); ++s) {
          const Node& member = nodes_[stack[s]];
          uint64_t* bits = bits_.data() + size_t{component} * words_;
          if (member.leaf != kNoIndex) bits[member.leaf / 64] |= uint64_t{1} << (member.leaf % 64);
          for (uint32_t e = member.edges; e < member.edges + member.edge_count; ++e) {
            const uint32_t other = component_[edges_[e].to];
            if (other == component) continue;
            const uint64_t* from = bits_.data() + size_t{other} * words_;
            for (size_t w = 0; w < words_; ++w) bits[w] |= from[w];
          }
        }
        stack.resize(first);
      }
    }
  }

  const uint64_t* BitsOf(uint32_t node) const {
    return bits_.data() + size_t{component_[node]} * words_;
  }

  const RecordSet& old_;
  const RecordSet& new_;
  const StringPool& pool_;
  bool by_parse_;
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  KeyIndex node_of_;
  std::vector<Leaf> leaves_;
  std::vector<uint32_t> old_candidates_;
  std::vector<uint32_t> new_candidates_;
  size_t words_ = 0;
  std::vector<uint64_t> bits_;  // words_ per component
  std::vector<uint32_t> component_;
};

}  // namespace

TypeReport CompareTypes(const RecordSet& old_set, const RecordSet& new_set,
                        const std::vector<Change>& changes, const StringPool& pool) {
  TypeReport report = Walk(old_set, new_set, pool, true).Run(changes);
  // A definition that several parses made is written once, with the config and layout of the
  // first: a pointer's target narrowed by them may be another parse's definition, and a change
  // the export's own parse saw is missed. The exports left without a changed type are walked
  // again with every definition of each target.
  std::vector<bool> unexplained(changes.size(), false);
  bool any = false;
  for (size_t c = 0; c < changes.size(); ++c) {
    if (changes[c].kind == ChangeKind::kAbi && report.types_of_change[c].empty()) {
      unexplained[c] = any = true;
    }
  }
  if (!any) return report;
  TypeReport more = Walk(old_set, new_set, pool, false).Run(changes, &unexplained);
  if (more.types.empty()) return report;
  std::map<std::pair<const TypeRecord*, const TypeRecord*>, uint32_t> index;
  for (uint32_t i = 0; i < report.types.size(); ++i) {
    index.emplace(std::pair(report.types[i].old_type, report.types[i].new_type), i);
  }
  std::vector<uint32_t> position(more.types.size());
  for (uint32_t i = 0; i < more.types.size(); ++i) {
    ChangedType& type = more.types[i];
    const auto [it, added] = index.emplace(std::pair(type.old_type, type.new_type),
                                           static_cast<uint32_t>(report.types.size()));
    position[i] = it->second;
    if (added) {
      report.types.push_back(std::move(type));
    } else {
      report.types[it->second].exports += type.exports;
    }
  }
  for (size_t c = 0; c < changes.size(); ++c) {
    if (!unexplained[c]) continue;
    for (uint32_t type : more.types_of_change[c])
      report.types_of_change[c].push_back(position[type]);
  }
  SortReport(report, pool);
  return report;
}

}  // namespace quorlin::diff
