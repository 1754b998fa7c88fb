#pragma once
// The parses of one run: the first with the file's own configuration, then, for what that one
// did not see, as few more as the hints need (frontend.h's NameHint and ArmHint), each with the
// settings of several hints merged where they agree (conditions.h). What each record needed is
// written in its "config", and in that of the type records written for it.

#include <string>
#include <string_view>

#include "analyze/answer.h"
#include "analyze/args.h"
#include "common/error.h"
#include "parse/compile_flags.h"
#include "parse/frontend.h"
#include "parse/types.h"

namespace analyzer {

class Search {
 public:
  /// `host`: the source that compiles `options.file` as part of itself, parsed in its place;
  /// empty for none. `base`: kernel mode, settings for every parse, which every record's
  /// "config" lists (the options an unconfigured tree's makefiles build the file under).
  Search(const Options& options, const CompileFlags& flags, bool debug, std::string host,
         Settings base = {})
      : options_(options),
        flags_(flags),
        debug_(debug),
        types_(TypeRecordsOn()),
        host_(std::move(host)),
        base_(std::move(base)) {}

  /// Kernel mode: one record per filter name, in filter order; a name the file does not declare
  /// as the files it includes do, or as not found. `source` is the file's text, `file` its name
  /// in the records. Fails when the first parse fails.
  Result<std::string> KernelRecords(std::string_view source, const std::string& file) const;

  /// Header mode: every declaration of the header, also those of the arms its configuration
  /// leaves out. Fails when the first parse fails.
  Result<std::string> HeaderRecords(const std::string& file) const;

  /// Every declaration of the file, as its configuration has it.
  Result<std::string> PlainRecords(const std::string& file) const;

 private:
  Result<ParseResult> Parse(ParseRequest request) const;

  const Options& options_;
  const CompileFlags& flags_;
  bool debug_;
  bool types_;  // type records (types.h)
  std::string host_;
  Settings base_;
};

}  // namespace analyzer
