#pragma once
// A reader of one JSON text (RFC 8259), walked value by value as a cursor: the caller enters
// the arrays and objects it wants, reads the strings it wants and skips everything else, which
// is still checked. Made for compile_commands.json, whose one wanted entry may lie anywhere in
// megabytes of others: nothing is built for a skipped value.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace analyzer {

/// A cursor over a JSON text; a copy is a bookmark, to come back to a value skipped. Every error
/// says what was wrong and where ("... at line L, column C", the column counted in bytes);
/// after one, the reader's position is unspecified.
class JsonReader {
 public:
  /// How deep arrays and objects may nest, the outermost counting one.
  static constexpr int kMaxDepth = 1024;

  /// A reader at the start of `text`, which must outlive it.
  explicit JsonReader(std::string_view text) : text_(text) {}

  /// Consumes the '[' that opens the next value; fails when it is no array or nests too deep.
  Error EnterArray();
  /// Consumes the '{' that opens the next value; fails when it is no object or nests too deep.
  Error EnterObject();
  /// In the innermost array open: true when an element follows (its ',' consumed), false once
  /// the closing ']' is consumed. The caller consumes each element before asking again.
  Result<bool> NextElement();
  /// In the innermost object open: the next member's key, decoded, with its ':' consumed;
  /// nothing once the closing '}' is consumed. The caller consumes each value before asking
  /// again.
  Result<std::optional<std::string>> NextMember();
  /// Consumes the next value, which must be a string, and returns it decoded to UTF-8.
  Result<std::string> ReadString();
  /// Consumes the next value of any kind, checked as thoroughly as if it were read.
  Error Skip();
  /// Fails unless only white space is left.
  Error Finish();

 private:
  void SkipSpace();
  Error ScanString(std::string* out);
  Error ScanEscape(std::string* out);
  Error ScanUtf8();
  Error ScanNumber();
  Error ScanLiteral(std::string_view word);
  Error Enter(char open, std::string_view what);
  Error Fail(std::string_view what, size_t at) const;
  Error Unexpected(std::string_view wanted) const;

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  bool just_entered_ = false;  // the last array or object entered has had no Next* call yet
};

}  // namespace analyzer
