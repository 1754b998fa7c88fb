#include "common/path.h"

#include <vector>

namespace quorlin {
namespace {

// Splits a cleaned path into its elements; the root and "." have none.
std::vector<std::string_view> Elements(std::string_view cleaned) {
  std::vector<std::string_view> elements;
  if (cleaned == "." || cleaned == "/") return elements;
  if (!cleaned.empty() && cleaned[0] == '/') cleaned.remove_prefix(1);
  size_t start = 0;
  while (start <= cleaned.size()) {
    size_t end = cleaned.find('/', start);
    if (end == std::string_view::npos) end = cleaned.size();
    elements.push_back(cleaned.substr(start, end - start));
    start = end + 1;
  }
  return elements;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::string out;
  out.reserve(path.size() + 1);
  if (rooted) out.push_back('/');
  // `floor` is where ".." can no longer remove an element: after the root, or after leading ".."s.
  size_t floor = out.size();
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(i, end - i);
    i = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (out.size() > floor) {
        size_t cut = out.rfind('/');
        cut = (cut == std::string::npos || cut < floor) ? floor : cut;
        out.resize(cut);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        floor = out.size();
      }
      continue;
    }
    if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
    out.append(element);
  }
  // push_back rather than assigning ".": g++ 12 at -O2 reports a false -Wrestrict on the latter.
  if (out.empty()) out.push_back('.');
  return out;
}

Result<std::string> RelativePath(std::string_view base, std::string_view target) {
  const std::string clean_base = CleanPath(base);
  const std::string clean_target = CleanPath(target);
  if (clean_base == clean_target) return {".", {}};
  const bool base_rooted = clean_base[0] == '/';
  if (base_rooted != (clean_target[0] == '/')) {
    return {{}, {"can't make " + std::string(target) + " relative to " + std::string(base)}};
  }
  const std::vector<std::string_view> from = Elements(clean_base);
  const std::vector<std::string_view> to = Elements(clean_target);
  size_t shared = 0;
  while (shared < from.size() && shared < to.size() && from[shared] == to[shared]) ++shared;
  std::string out;
  for (size_t i = shared; i < from.size(); ++i) {
    if (from[i] == "..") {
      return {{}, {"can't make " + std::string(target) + " relative to " + std::string(base)}};
    }
    if (!out.empty()) out.push_back('/');
    out.append("..");
  }
  for (size_t i = shared; i < to.size(); ++i) {
    if (!out.empty()) out.push_back('/');
    out.append(to[i]);
  }
  return {std::move(out), {}};
}

}  // namespace quorlin
