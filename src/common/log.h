// The logger: "YYYY/MM/DD HH:MM:SS <message>" on stderr in the local time zone, one write a line.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace quorlin {

/// The log line for `message` at `when`, local time, ending in exactly one line feed.
std::string FormatLogLine(std::time_t when, std::string_view message);

/// Writes the log line for `message` at the current time to standard error in one write.
void Log(std::string_view message);

}  // namespace quorlin
