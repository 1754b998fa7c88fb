// The two forms of the report: lines for people, sorted as the changes come, with a summary
// line; and JSON Lines, one object per change with fixed field names, for other programs.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "diff/compare.h"
#include "diff/records.h"
#include "diff/types.h"

namespace quorlin::diff {

/// The name of a change kind in the JSON Lines ("param_type").
std::string_view ChangeName(ChangeKind kind);

/// Appends the line for `change`, "<file>: <name>: <what changed>" and a line feed. Control
/// characters in the strings show as \xNN, so that a change is always one line. An abi change
/// names the changed types its export reaches, `through`, or says that none was found.
void AppendText(std::string& out, const Change& change, const StringPool& pool,
                std::span<const std::string> through = {});

/// Appends the JSON object for `change` and a line feed; an abi change lists `through`.
void AppendJson(std::string& out, const Change& change, const StringPool& pool,
                std::span<const std::string> through = {});

/// Appends the line for a changed type: "<file>: <type>: <what changed>; reached by <N>
/// exports, e.g. <name>: <where> -> <type>.<member> -> ... -> <type>" and a line feed.
void AppendTypeText(std::string& out, const ChangedType& type, const StringPool& pool);

/// Appends the JSON object for a changed type and a line feed.
void AppendTypeJson(std::string& out, const ChangedType& type, const StringPool& pool);

struct Summary {
  std::array<uint64_t, kChangeKindCount> count{};
  uint64_t now_found = 0;
  uint64_t no_longer_found = 0;
  uint64_t changed = 0;  // records with at least one change of the category "changed"
  uint64_t types = 0;    // changed types behind the abi changes (CompareTypes)
};

/// Counts `changes`, which Compare sorted.
Summary Summarize(const std::vector<Change>& changes);

/// "no differences" (when nothing differs and every category is shown), or the counts of the
/// categories in `only`, the changed records' by kind of change, and a line feed: "1 added, 0
/// removed, 0 now found, 0 no longer found, 2 changed (1 return type, 1 parameter type)"; where
/// an abi changed, the changed types follow: "...; 3 types changed".
std::string SummaryLine(const Summary& summary, CategoryMask only);

}  // namespace quorlin::diff
