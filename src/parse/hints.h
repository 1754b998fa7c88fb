#pragma once
// The hints of a parse: once a file is parsed, where a parse with other macro settings would see
// what this one did not (a wanted name defined in an arm that was off, the real prototype in
// place of a header's stub, an arm of a header that its configuration leaves out). The settings
// come from conditions.h's reading of the conditions around each place.

#include <clang/Basic/SourceLocation.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Lex/PPCallbacks.h>
#include <clang/Lex/Preprocessor.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parse/conditions.h"
#include "parse/decl.h"
#include "parse/frontend.h"

namespace analyzer {

// The ranges of every file that the preprocessor skipped: the arms of conditions that were off.
class SkipLog : public clang::PPCallbacks {
 public:
  using Range = TextRange;

  explicit SkipLog(const clang::SourceManager& sources) : sources_(sources) {}

  void SourceRangeSkipped(clang::SourceRange range, clang::SourceLocation) override {
    const auto [file, begin] = sources_.getDecomposedLoc(range.getBegin());
    const unsigned end = sources_.getDecomposedLoc(range.getEnd()).second;
    FileRanges& skipped = skipped_[file.getHashValue()];
    skipped.file = file;
    skipped.ranges.push_back({begin, end});
  }

  const std::vector<Range>& Of(clang::FileID file) const {
    static const std::vector<Range> kNone;
    const auto it = skipped_.find(file.getHashValue());
    return it == skipped_.end() ? kNone : it->second.ranges;
  }

  bool Skipped(clang::FileID file, size_t offset) const {
    for (const Range& range : Of(file)) {
      if (range.begin <= offset && offset <= range.end) return true;
    }
    return false;
  }

  template <typename Visit>
  void ForEachFile(const Visit& visit) const {
    for (const auto& [key, skipped] : skipped_) visit(skipped.file, skipped.ranges);
  }

 private:
  struct FileRanges {
    clang::FileID file;
    std::vector<Range> ranges;
  };
  const clang::SourceManager& sources_;
  std::unordered_map<unsigned, FileRanges> skipped_;
};

/// What the parse knows of a wanted name that the file itself does not declare.
struct NameEvidence {
  std::string_view rejected_text;   // the file's declaration of it that clang rejected, or empty
  bool rejected = false;            // whether the file wrote one
  const Decl* elsewhere = nullptr;  // as a file it includes declares it, or nullptr
  clang::SourceLocation elsewhere_location;  // where that one is
};

// Looks, once the file is parsed, for macro settings under which a second parse would see what
// this one did not: a wanted name's definition in an arm that was off, or the real prototype
// in place of a stub that a header declares (or #defines) for an option that is off.
class HintFinder {
 public:
  HintFinder(clang::Preprocessor& preprocessor, clang::FileID file, const SkipLog& skips);

  /// Settings to try for `name`, most promising first.
  NameHint ForName(const std::string& name, const NameEvidence& evidence);
  /// Settings to try for `name`, which an object-like macro renames to `target` ("#define
  /// sock_edemux sock_efree"): those under which the arm holding that macro is not taken, so that
  /// the file may declare the name itself. None that change `name` or `target` (the arm of
  /// "#ifndef name" is not an option's).
  NameHint ForRename(const std::string& name, const std::string& target);
  /// Settings to try for `written`, an export's argument as a macro's body spells it
  /// ("param_set_##name") that no expansion of this parse exported: the arms that were off where
  /// the file writes it, or invokes a macro whose body does (through up to a few of the file's
  /// own macros).
  NameHint ForWritten(const std::string& written);
  /// Settings under which the parsed file includes `path` ("#include \"base\"" in an arm that
  /// was off).
  std::vector<Settings> ForInclusion(const std::string& path);
  /// The arms of the file at file scope that the parse skipped and that may declare something,
  /// each with settings that take it.
  std::vector<ArmHint> ForArms();

 private:
  std::function<MacroState(std::string_view)> State();
  const Conditionals& Of(clang::FileID file);
  std::vector<size_t> Untaken(clang::FileID file, const std::vector<size_t>& chain);
  void AddTry(Settings settings, NameHint& hint);
  void AddMakeTrue(clang::FileID file, size_t offset, NameHint& hint);
  void AddMakeFalse(clang::SourceLocation location, NameHint& hint);
  bool SolveNotTaken(clang::SourceLocation location, Settings& settings);

  clang::Preprocessor& preprocessor_;
  const clang::SourceManager& sources_;
  const SkipLog& skips_;
  const clang::FileID main_id_;
  std::unordered_map<unsigned, Conditionals> cache_;  // by file
};

}  // namespace analyzer
