// The two forms of the report: lines for people, sorted as the changes come, with a summary
// line; and JSON Lines, one object per change with fixed field names, for other programs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "diff/compare.h"
#include "diff/records.h"

namespace quorlin::diff {

/// The name of a change kind in the JSON Lines ("param_type").
std::string_view ChangeName(ChangeKind kind);

/// Appends the line for `change`, "<file>: <name>: <what changed>" and a line feed. Control
/// characters in the strings show as \xNN, so that a change is always one line.
void AppendText(std::string& out, const Change& change, const StringPool& pool);

/// Appends the JSON object for `change` and a line feed.
void AppendJson(std::string& out, const Change& change, const StringPool& pool);

struct Summary {
  std::array<uint64_t, kChangeKindCount> count{};
  uint64_t now_found = 0;
  uint64_t no_longer_found = 0;
  uint64_t changed = 0;  // records with at least one change of the category "changed"
};

/// Counts `changes`, which Compare sorted.
Summary Summarize(const std::vector<Change>& changes);

/// "no differences" (when nothing differs and every category is shown), or the counts of the
/// categories in `only`, the changed records' by kind of change, and a line feed: "1 added, 0
/// removed, 0 now found, 0 no longer found, 2 changed (1 return type, 1 parameter type)".
std::string SummaryLine(const Summary& summary, CategoryMask only);

}  // namespace quorlin::diff
