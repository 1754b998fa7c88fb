#include "error.h"

#include <cctype>
#include <cstring>

namespace analyzer {

Error SystemError(const char* what, const std::string& path, int errnum) {
  std::string description = std::strerror(errnum);
  // The system's texts start with a capital ("No such file or directory"); ours are lower case
  // so that they read as the tail of one sentence.
  if (!description.empty()) {
    description[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(description[0])));
  }
  return Error{std::string(what) + " " + path + ": " + description};
}

}  // namespace analyzer
