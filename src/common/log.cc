#include "common/log.h"

#include <stdio.h>
#include <time.h>

#include "common/output.h"

namespace quorlin {

std::string FormatLogLine(std::time_t when, std::string_view message) {
  // localtime_r is not required to look at TZ; tzset makes it. Log lines are few (a missing
  // option, a failed run), so the zone is read for each rather than kept.
  tzset();
  struct tm local {};
  localtime_r(&when, &local);
  char stamp[64];
  int n = snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                   local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line;
  line.reserve(static_cast<size_t>(n) + message.size() + 1);
  line.append(stamp, static_cast<size_t>(n)).append(message);
  if (message.empty() || message.back() != '\n') line.push_back('\n');
  return line;
}

void Log(std::string_view message) { WriteStderr(FormatLogLine(std::time(nullptr), message)); }

}  // namespace quorlin
