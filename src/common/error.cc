#include "common/error.h"

#include <string.h>

namespace quorlin {

std::string ErrnoDescription(int err) {
  // strerrordesc_np gives the untranslated text and, unlike strerror, nothing for an unknown
  // number, so "errno N" is ours to write.
  const char* text = strerrordesc_np(err);
  if (text == nullptr || text[0] == '\0') return "errno " + std::to_string(err);
  std::string description(text);
  if (description.size() >= 2 && description[0] >= 'A' && description[0] <= 'Z' &&
      description[1] >= 'a' && description[1] <= 'z') {
    description[0] = static_cast<char>(description[0] - 'A' + 'a');
  }
  return description;
}

Error PathError(std::string_view op, std::string_view path, int err) {
  std::string text;
  text.reserve(op.size() + path.size() + 40);
  text.append(op).append(" ").append(path).append(": ").append(ErrnoDescription(err));
  return {std::move(text)};
}

Error CallError(std::string_view op, int err) {
  return {std::string(op) + ": " + ErrnoDescription(err)};
}

}  // namespace quorlin
