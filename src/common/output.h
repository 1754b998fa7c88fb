// Unbuffered writes to the standard streams: each call is one write(2) wherever the kernel takes
// the bytes whole, so lines on stdout and stderr keep their order when both go to one file.
#pragma once

#include <string_view>

namespace quorlin {

/// Writes all of `bytes` to `fd`, retrying partial writes and interrupts. Other write failures are
/// ignored; a broken pipe ends the process through the default action of SIGPIPE.
void WriteAll(int fd, std::string_view bytes);

inline void WriteStdout(std::string_view bytes) { WriteAll(1, bytes); }
inline void WriteStderr(std::string_view bytes) { WriteAll(2, bytes); }

}  // namespace quorlin
