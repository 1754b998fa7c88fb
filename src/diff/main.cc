// quorlin-diff: compares two JSON files that the analyzer wrote, of one tree at two versions or
// in two configurations, and reports what each exported name (kernel mode) or each header's
// name (header mode) gained, lost or changed.

#include <signal.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/file.h"
#include "common/flags.h"
#include "common/output.h"
#include "diff/compare.h"
#include "diff/records.h"
#include "diff/report.h"
#include "diff/types.h"

namespace quorlin::diff {
namespace {

constexpr int kSame = 0;
constexpr int kDifferent = 1;
constexpr int kTrouble = 2;

constexpr std::string_view kUsage =
    "Usage: quorlin-diff [-h] [--json] [--only=categories] [--mode=kernel|header] [--exports] "
    "OLD.json NEW.json\n";

// The options. Written only while the command line is parsed.
bool h;
bool json;
bool exports;
std::string only;
std::string mode;
FlagSet flags;

void PrintUsage(int fd) {
  std::string text(kUsage);
  text.append("Options:\n");
  for (const std::string& entry : flags.DefaultsEntries()) text.append(entry);
  WriteAll(fd, text);
}

void usage() { PrintUsage(2); }

void init() {
  flags.Bool(&h, "h", false, "this help");
  flags.Bool(&json, "json", false,
             "write the changes as JSON Lines, one object per change and per changed type");
  flags.Bool(&exports, "exports", false,
             "list each export whose abi changed with the changed types it reaches, instead of "
             "each changed type");
  flags.String(&only, "only", "added,removed,found,changed",
               "report only these categories, separated by commas: added, removed, found, changed");
  flags.String(&mode, "mode", "",
               "match records as in kernel or header mode (default: as the records show)");
  flags.SetUsage(usage);
}

int Trouble(std::string_view message) {
  WriteAll(2, "quorlin-diff: " + std::string(message) + "\n");
  return kTrouble;
}

int Rejected(std::string_view complaint) {
  WriteAll(2, std::string(complaint) + "\n");
  usage();
  return kTrouble;
}

Result<CategoryMask> ParseOnly(std::string_view list) {
  CategoryMask mask = 0;
  while (true) {
    const size_t comma = list.find(',');
    const std::string_view word = list.substr(0, comma);
    if (word == "added") {
      mask |= MaskOf(Category::kAdded);
    } else if (word == "removed") {
      mask |= MaskOf(Category::kRemoved);
    } else if (word == "found") {
      mask |= MaskOf(Category::kFound);
    } else if (word == "changed") {
      mask |= MaskOf(Category::kChanged);
    } else {
      return {0,
              {"invalid value " + Quote(word) +
               " for -only: the categories are added, removed, found and changed"}};
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return {mask, {}};
}

// The mode the records of `set` were written in, if they tell it.
const char* ModeName(const RecordSet& set) {
  if (set.kernel_line != 0) return "kernel";
  return set.records.empty() ? nullptr : "header";
}

// Output goes through one buffer, written out in large whole writes. A write that fails (a
// closed pipe, a closed descriptor, a full disk) ends the run as trouble.
class Output {
 public:
  std::string& buffer() { return buffer_; }
  bool Flush(bool all) {
    if (!ok_ || (!all && buffer_.size() < (size_t{1} << 16))) return ok_;
    if (Error error = quorlin::WriteAll(1, buffer_, "standard output"); !error.ok()) {
      error_ = error.text;
      ok_ = false;
    }
    buffer_.clear();
    return ok_;
  }
  const std::string& error() const { return error_; }

 private:
  std::string buffer_;
  std::string error_;
  bool ok_ = true;
};

int Run(const std::vector<std::string_view>& args) {
  FlagSet::Outcome outcome = flags.TryParse(args);
  if (outcome.kind == FlagSet::Outcome::Kind::kError) return Rejected(outcome.complaint);
  if (outcome.kind == FlagSet::Outcome::Kind::kHelp || h) {
    PrintUsage(1);
    return kSame;
  }
  const std::vector<std::string_view> operands(
      args.begin() + static_cast<std::ptrdiff_t>(outcome.operands), args.end());
  if (operands.size() != 2) return Rejected("two files to compare are needed: OLD.json NEW.json");
  auto [categories, only_error] = ParseOnly(only);
  if (!only_error.ok()) return Rejected(only_error.text);
  if (!mode.empty() && mode != "kernel" && mode != "header") {
    return Rejected("invalid value " + Quote(mode) + " for -mode: kernel or header");
  }

  StringPool pool;
  RecordSet old_set;
  RecordSet new_set;
  for (auto [path, set] : {std::pair{operands[0], &old_set}, std::pair{operands[1], &new_set}}) {
    // The new file's type records are mostly the old file's, by id: taken from there.
    const RecordSet* known = set == &new_set ? &old_set : nullptr;
    if (Error error = ReadRecords(path, pool, *set, known); !error.ok()) {
      return Trouble(error.text);
    }
    if (const std::string warning = CutLineWarning(*set); !warning.empty()) {
      WriteAll(2, "quorlin-diff: warning: " + warning + "\n");
    }
  }
  const char* old_mode = ModeName(old_set);
  const char* new_mode = ModeName(new_set);
  if (mode.empty() && old_mode != nullptr && new_mode != nullptr &&
      std::string_view(old_mode) != new_mode) {
    const RecordSet& kernel_set = old_set.kernel_line != 0 ? old_set : new_set;
    return Trouble(old_set.path + " holds " + old_mode + "-mode records and " + new_set.path + " " +
                   new_mode + "-mode records (kernel mode from line " +
                   std::to_string(kernel_set.kernel_line) + " of " + kernel_set.path +
                   "): compare two files of one mode, or name the mode with --mode");
  }
  // Files of two modes were refused above: one that shows kernel mode makes both kernel mode.
  const bool kernel =
      mode == "kernel" || (mode.empty() && (old_set.kernel_line != 0 || new_set.kernel_line != 0));

  const std::vector<Change> changes =
      Compare(old_set, new_set, kernel ? Mode::kKernel : Mode::kHeader, pool, categories);
  const TypeReport types = CompareTypes(old_set, new_set, changes, pool);
  Output output;
  std::vector<std::string> through;
  for (size_t i = 0; i < changes.size(); ++i) {
    const Change& change = changes[i];
    through.clear();
    if (change.kind == ChangeKind::kAbi) {
      // The changed types explain the abi changes that reach one, each in one line of its own,
      // unless the exports are listed.
      if (!exports && !types.types_of_change[i].empty()) continue;
      for (uint32_t type : types.types_of_change[i]) {
        through.push_back(TypeDisplay(*types.types[type].new_type, pool));
      }
    }
    if (json) {
      AppendJson(output.buffer(), change, pool, through);
    } else {
      AppendText(output.buffer(), change, pool, through);
    }
    if (!output.Flush(false)) break;
  }
  if (!exports) {
    for (const ChangedType& type : types.types) {
      if (json) {
        AppendTypeJson(output.buffer(), type, pool);
      } else {
        AppendTypeText(output.buffer(), type, pool);
      }
      if (!output.Flush(false)) break;
    }
  }
  if (!json) {
    Summary summary = Summarize(changes);
    summary.types = types.types.size();
    output.buffer().append(SummaryLine(summary, categories));
  }
  if (!output.Flush(true)) return Trouble(output.error());
  return changes.empty() ? kSame : kDifferent;
}

}  // namespace
}  // namespace quorlin::diff

int main(int argc, char** argv) {
  // A closed pipe on standard output is a failed write, reported as such, not a silent end.
  signal(SIGPIPE, SIG_IGN);
  quorlin::diff::init();
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return quorlin::diff::Run(args);
}
