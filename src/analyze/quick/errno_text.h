#pragma once
// The words of the errors analyze_tool reports itself (a write that failed after part of the
// records went out, a parser that could not be executed), as the rest of the analyzer words
// them (quorlin::ErrnoDescription, from the C library's strerrordesc_np): for a program without
// a C library, a table of the ones such a failure meets. Others are "errno N".

#include <cerrno>
#include <charconv>
#include <string_view>

namespace analyzer::quick {

struct ErrnoText {
  int error;
  std::string_view text;
};

inline constexpr ErrnoText kErrnoTexts[] = {
    {ENOSPC, "no space left on device"},   {EDQUOT, "disk quota exceeded"},
    {EIO, "input/output error"},           {EFBIG, "file too large"},
    {ESTALE, "stale file handle"},         {EBADF, "bad file descriptor"},
    {ENOENT, "no such file or directory"}, {EACCES, "permission denied"},
    {ENOEXEC, "exec format error"},        {ENOMEM, "cannot allocate memory"},
    {ETXTBSY, "text file busy"},           {E2BIG, "argument list too long"},
};

/// The words of `error`; `number` holds them when they are "errno N".
inline std::string_view DescribeErrno(int error, char (&number)[32]) {
  for (const ErrnoText& known : kErrnoTexts) {
    if (known.error == error) return known.text;
  }
  constexpr std::string_view kPrefix = "errno ";
  for (size_t i = 0; i < kPrefix.size(); ++i) number[i] = kPrefix[i];
  const auto [end, ec] = std::to_chars(number + kPrefix.size(), number + sizeof(number), error);
  return {number, static_cast<size_t>(end - number)};
}

}  // namespace analyzer::quick
