#include "diff/compare.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

namespace quorlin::diff {

Category CategoryOf(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::kAdded:
      return Category::kAdded;
    case ChangeKind::kRemoved:
      return Category::kRemoved;
    case ChangeKind::kFound:
      return Category::kFound;
    default:
      return Category::kChanged;
  }
}

namespace {

// The pairs (i, j) of a longest common subsequence of a[i] and b[j] that `same` calls equal,
// in order.
template <typename Same>
std::vector<std::pair<size_t, size_t>> CommonSubsequence(std::span<const Param> a,
                                                         std::span<const Param> b, Same same) {
  const size_t n = a.size();
  const size_t m = b.size();
  // length[i][j]: the longest common subsequence of a[i..] and b[j..].
  std::vector<uint32_t> length((n + 1) * (m + 1), 0);
  auto at = [&](size_t i, size_t j) -> uint32_t& { return length[i * (m + 1) + j]; };
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      at(i, j) = same(a[i], b[j]) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  std::vector<std::pair<size_t, size_t>> pairs;
  size_t i = 0;
  size_t j = 0;
  while (i < n && j < m) {
    if (same(a[i], b[j]) && at(i, j) == at(i + 1, j + 1) + 1) {
      pairs.emplace_back(i++, j++);
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      ++i;
    } else {
      ++j;
    }
  }
  return pairs;
}

// The changes of one parameter that is the same on both sides: old_params[i], new_params[j].
void CompareParam(std::span<const Param> a, std::span<const Param> b, size_t i, size_t j,
                  std::vector<Change>& out) {
  Change change;
  change.position = static_cast<uint32_t>(j + 1);
  change.old_position = static_cast<uint32_t>(i + 1);
  change.param = b[j];
  if (a[i].name != b[j].name) {
    change.kind = ChangeKind::kParamName;
    change.old_value = a[i].name;
    change.new_value = b[j].name;
    out.push_back(change);
  }
  if (a[i].type != b[j].type) {
    change.kind = ChangeKind::kParamType;
    change.old_value = a[i].type;
    change.new_value = b[j].type;
    out.push_back(change);
  }
}

// Old parameters [i0, i1) removed and new ones [j0, j1) added.
void RemovedAndAdded(std::span<const Param> a, std::span<const Param> b, size_t i0, size_t i1,
                     size_t j0, size_t j1, std::vector<Change>& out) {
  for (size_t i = i0; i < i1; ++i) {
    out.push_back({.kind = ChangeKind::kParamRemoved,
                   .position = static_cast<uint32_t>(i + 1),
                   .old_position = static_cast<uint32_t>(i + 1),
                   .param = a[i]});
  }
  for (size_t j = j0; j < j1; ++j) {
    out.push_back(
        {.kind = ChangeKind::kParamAdded, .position = static_cast<uint32_t>(j + 1), .param = b[j]});
  }
}

// The parameters between two that kept their name: old [i0, i1), new [j0, j1).
void CompareGap(std::span<const Param> a, std::span<const Param> b, size_t i0, size_t i1, size_t j0,
                size_t j1, std::vector<Change>& out) {
  if (i1 - i0 == j1 - j0) {
    for (size_t k = 0; k < i1 - i0; ++k) CompareParam(a, b, i0 + k, j0 + k, out);
    return;
  }
  const auto same_type = [](const Param& x, const Param& y) { return x.type == y.type; };
  size_t i = i0;
  size_t j = j0;
  for (auto [di, dj] :
       CommonSubsequence(a.subspan(i0, i1 - i0), b.subspan(j0, j1 - j0), same_type)) {
    RemovedAndAdded(a, b, i, i0 + di, j, j0 + dj, out);
    CompareParam(a, b, i0 + di, j0 + dj, out);
    i = i0 + di + 1;
    j = j0 + dj + 1;
  }
  RemovedAndAdded(a, b, i, i1, j, j1, out);
}

}  // namespace

std::vector<Change> CompareParams(std::span<const Param> old_params,
                                  std::span<const Param> new_params) {
  std::vector<Change> out;
  const auto same_name = [](const Param& x, const Param& y) {
    return x.name != 0 && x.name == y.name;  // id 0: no name, which says nothing
  };
  size_t i = 0;
  size_t j = 0;
  for (auto [ai, bj] : CommonSubsequence(old_params, new_params, same_name)) {
    CompareGap(old_params, new_params, i, ai, j, bj, out);
    CompareParam(old_params, new_params, ai, bj, out);
    i = ai + 1;
    j = bj + 1;
  }
  CompareGap(old_params, new_params, i, old_params.size(), j, new_params.size(), out);
  return out;
}

namespace {

struct Pair {
  const Record* old_record;
  const Record* new_record;
};

class Comparer {
 public:
  Comparer(const RecordSet& old_set, const RecordSet& new_set, const StringPool& pool,
           CategoryMask only)
      : old_(old_set), new_(new_set), pool_(pool), only_(only) {}

  std::vector<Change> Run(Mode mode) {
    new_matched_.assign(new_.records.size(), false);
    std::vector<const Record*> old_left;
    std::vector<const Record*> old_group;
    std::vector<const Record*> new_group;
    old_.first_by_key.ForEach([&](uint64_t key, uint32_t first) {
      Chain(old_, first, old_group);
      new_group.clear();
      if (const uint32_t new_first = new_.first_by_key.Find(key); new_first != KeyIndex::kNone) {
        Chain(new_, new_first, new_group);
      }
      MatchGroup(old_group, new_group, old_left);
    });
    std::vector<const Record*> new_left;
    for (size_t i = 0; i < new_.records.size(); ++i) {
      if (!new_matched_[i]) new_left.push_back(&new_.records[i]);
    }
    if (mode == Mode::kKernel) MatchByName(old_left, new_left);
    for (const Record* record : old_left) {
      if (record != nullptr) pairs_.push_back({record, nullptr});
    }
    for (const Record* record : new_left) {
      if (record != nullptr) pairs_.push_back({nullptr, record});
    }
    return Changes();
  }

 private:
  static void Chain(const RecordSet& set, uint32_t first, std::vector<const Record*>& out) {
    out.clear();
    for (uint32_t i = first; i != UINT32_MAX; i = set.records[i].next_same_key) {
      out.push_back(&set.records[i]);
    }
  }

  bool SameParams(const Record& a, const Record& b) const {
    return a.param_count == b.param_count &&
           std::equal(old_.ParamsOf(a), old_.ParamsOf(a) + a.param_count, new_.ParamsOf(b));
  }

  // Whether nothing that is reported differs between a and b (their line may).
  bool Same(const Record& a, const Record& b) const {
    return a.file == b.file && a.kind == b.kind && a.found == b.found && a.type == b.type &&
           a.variadic == b.variadic && a.is_static == b.is_static && a.is_inline == b.is_inline &&
           a.definition == b.definition &&
           (a.config == b.config || a.config == kNoConfig || b.config == kNoConfig) &&
           (a.abi == b.abi || !a.has_abi || !b.has_abi) && SameParams(a, b);
  }

  // Pairs the records of one file and name: equal ones first, then those of the same kind and
  // configuration, then of the same kind, then any, each time in the order they were read. What
  // is left of `old_group` goes to `old_left`; what is left of `new_group` stays non-null there.
  void MatchGroup(std::vector<const Record*>& old_group, std::vector<const Record*>& new_group,
                  std::vector<const Record*>& old_left) {
    const auto equal = [this](const Record& a, const Record& b) { return Same(a, b); };
    const auto kind_and_config = [](const Record& a, const Record& b) {
      return a.kind == b.kind && a.config == b.config;
    };
    const auto kind = [](const Record& a, const Record& b) { return a.kind == b.kind; };
    const auto any = [](const Record&, const Record&) { return true; };
    MatchPass(old_group, new_group, equal, /*report=*/false);
    MatchPass(old_group, new_group, kind_and_config, true);
    MatchPass(old_group, new_group, kind, true);
    MatchPass(old_group, new_group, any, true);
    for (const Record* record : old_group) {
      if (record != nullptr) old_left.push_back(record);
    }
  }

  template <typename Fits>
  void MatchPass(std::vector<const Record*>& old_group, std::vector<const Record*>& new_group,
                 Fits fits, bool report) {
    for (const Record*& o : old_group) {
      if (o == nullptr) continue;
      for (const Record*& n : new_group) {
        if (n == nullptr || !fits(*o, *n)) continue;
        // An equal pair has nothing to report; any other has at least one change.
        if (report) pairs_.push_back({o, n});
        new_matched_[n - new_.records.data()] = true;
        o = nullptr;
        n = nullptr;
        break;
      }
    }
  }

  // Kernel mode: a name left once in the old file and once in the new one is one declaration
  // that moved (or was found, or lost); any other number of records left is ambiguous, and
  // those are removed and added.
  void MatchByName(std::vector<const Record*>& old_left, std::vector<const Record*>& new_left) {
    struct Left {
      uint32_t old_count = 0;
      uint32_t new_count = 0;
      size_t old_index = 0;
      size_t new_index = 0;
    };
    std::unordered_map<uint32_t, Left> by_name;
    for (size_t i = 0; i < old_left.size(); ++i) {
      Left& left = by_name[old_left[i]->name];
      ++left.old_count;
      left.old_index = i;
    }
    for (size_t j = 0; j < new_left.size(); ++j) {
      auto it = by_name.find(new_left[j]->name);
      if (it == by_name.end()) continue;
      ++it->second.new_count;
      it->second.new_index = j;
    }
    for (const auto& [name, left] : by_name) {
      if (left.old_count != 1 || left.new_count != 1) continue;
      pairs_.push_back({old_left[left.old_index], new_left[left.new_index]});
      old_left[left.old_index] = nullptr;
      new_left[left.new_index] = nullptr;
    }
  }

  std::vector<Change> Changes() {
    std::vector<Pair>& pairs = pairs_;
    const auto shown = [](const Pair& p) { return p.new_record ? p.new_record : p.old_record; };
    std::sort(pairs.begin(), pairs.end(), [&](const Pair& x, const Pair& y) {
      const Record& a = *shown(x);
      const Record& b = *shown(y);
      if (a.file != b.file) return pool_.Get(a.file) < pool_.Get(b.file);
      if (a.name != b.name) return pool_.Get(a.name) < pool_.Get(b.name);
      if (a.kind != b.kind) return a.kind < b.kind;
      if (a.line != b.line) return a.line < b.line;
      // Removed before added, then the order of the records in their files.
      const auto rank = [](const Pair& p) { return p.old_record ? (p.new_record ? 1 : 0) : 2; };
      if (rank(x) != rank(y)) return rank(x) < rank(y);
      return std::less<const Record*>()(shown(x), shown(y));  // both in one file's records
    });
    std::vector<Change> changes;
    for (const Pair& pair : pairs) AddChanges(pair, changes);
    return changes;
  }

  void Add(Change change, const Pair& pair, std::vector<Change>& out) const {
    if (!(only_ & MaskOf(CategoryOf(change.kind)))) return;
    change.old_record = pair.old_record;
    change.new_record = pair.new_record;
    out.push_back(change);
  }

  void AddFlag(ChangeKind kind, bool old_flag, bool new_flag, const Pair& pair,
               std::vector<Change>& out) const {
    if (old_flag != new_flag) {
      Add({.kind = kind, .old_flag = old_flag, .new_flag = new_flag}, pair, out);
    }
  }

  void AddValue(ChangeKind kind, uint32_t old_value, uint32_t new_value, const Pair& pair,
                std::vector<Change>& out) const {
    if (old_value != new_value) {
      Add({.kind = kind, .old_value = old_value, .new_value = new_value}, pair, out);
    }
  }

  void AddChanges(const Pair& pair, std::vector<Change>& out) const {
    const Record* o = pair.old_record;
    const Record* n = pair.new_record;
    if (n == nullptr) return Add({.kind = ChangeKind::kRemoved}, pair, out);
    if (o == nullptr) return Add({.kind = ChangeKind::kAdded}, pair, out);
    AddFlag(ChangeKind::kFound, o->found, n->found, pair, out);
    AddValue(ChangeKind::kFile, o->file, n->file, pair, out);
    if (!o->found || !n->found) return;  // a name not found has nothing more to compare
    if (o->kind != n->kind) {
      Add({.kind = ChangeKind::kKind}, pair, out);
      AddValue(ChangeKind::kSignature, o->signature, n->signature, pair, out);
    } else {
      AddValue(n->kind == Kind::kFunction ? ChangeKind::kReturnType : ChangeKind::kType, o->type,
               n->type, pair, out);
      if (!SameParams(*o, *n)) {
        for (const Change& change : CompareParams({old_.ParamsOf(*o), o->param_count},
                                                  {new_.ParamsOf(*n), n->param_count})) {
          Add(change, pair, out);
        }
      }
      AddFlag(ChangeKind::kVariadic, o->variadic, n->variadic, pair, out);
    }
    AddFlag(ChangeKind::kStatic, o->is_static, n->is_static, pair, out);
    AddFlag(ChangeKind::kInline, o->is_inline, n->is_inline, pair, out);
    if (o->has_definition && n->has_definition) {
      AddFlag(ChangeKind::kDefinition, o->definition, n->definition, pair, out);
    }
    if (o->config != kNoConfig && n->config != kNoConfig) {
      AddValue(ChangeKind::kConfig, o->config, n->config, pair, out);
    }
    if (o->has_abi && n->has_abi && o->abi != n->abi) Add({.kind = ChangeKind::kAbi}, pair, out);
  }

  const RecordSet& old_;
  const RecordSet& new_;
  const StringPool& pool_;
  CategoryMask only_;
  std::vector<Pair> pairs_;  // the pairs with something to report, and the records left alone
  std::vector<bool> new_matched_;
};

}  // namespace

std::vector<Change> Compare(const RecordSet& old_set, const RecordSet& new_set, Mode mode,
                            const StringPool& pool, CategoryMask only) {
  return Comparer(old_set, new_set, pool, only).Run(mode);
}

}  // namespace quorlin::diff
