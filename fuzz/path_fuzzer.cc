// Covers the lexical path operations of platform/path.h (CleanPath, RelativePath) on pairs of
// arbitrary byte strings. The input is split into a base and a target; its first byte chooses
// whether the bytes are used as they are or mapped onto the alphabet {a, b, /, .}, where
// separators, "." and ".." elements are dense. CleanPath is compared with a stack model written
// here and checked for idempotence; RelativePath is checked for joining back to the cleaned target,
// for failing exactly where it must, and for naming every file "dir/names" as CleanPath(names).

#include <fuzzer/FuzzedDataProvider.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/path.h"
#include "fuzz_check.h"

namespace {

std::vector<std::string> Split(std::string_view path) {
  std::vector<std::string> elements;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    elements.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return elements;
}

// The cleaned path as a stack of elements: "" and "." vanish, ".." pops a name, and stays at the
// front of a relative path when there is no name left to pop.
std::string ReferenceClean(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string> stack;
  for (const std::string& element : Split(path)) {
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!stack.empty() && stack.back() != "..") {
        stack.pop_back();
      } else if (!rooted) {
        stack.push_back(element);
      }
      continue;
    }
    stack.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < stack.size(); ++i) {
    if (i > 0) out += '/';
    out += stack[i];
  }
  return out.empty() ? "." : out;
}

std::vector<std::string> Elements(const std::string& cleaned) {
  if (cleaned == "." || cleaned == "/") return {};
  return Split(cleaned.starts_with('/') ? std::string_view(cleaned).substr(1) : cleaned);
}

std::string Join(std::string_view base, std::string_view rel) {
  if (base.empty()) return quorlin::CleanPath(rel);
  return quorlin::CleanPath(std::string(base) + "/" + std::string(rel));
}

void CheckClean(std::string_view path) {
  const std::string clean = quorlin::CleanPath(path);
  FUZZ_CHECK(clean == ReferenceClean(path));
  FUZZ_CHECK(quorlin::CleanPath(clean) == clean);
  FUZZ_CHECK(clean.starts_with('/') == path.starts_with('/'));
}

void CheckRelative(std::string_view base, std::string_view target) {
  auto [rel, err] = quorlin::RelativePath(base, target);
  const std::string clean_base = quorlin::CleanPath(base);
  const std::string clean_target = quorlin::CleanPath(target);
  // It must fail exactly when the roots differ or when the part of the base below the shared
  // elements holds a "..", whose parent no lexical rule can name.
  bool must_fail = clean_base.starts_with('/') != clean_target.starts_with('/');
  if (!must_fail) {
    const std::vector<std::string> from = Elements(clean_base);
    const std::vector<std::string> to = Elements(clean_target);
    size_t shared = 0;
    while (shared < from.size() && shared < to.size() && from[shared] == to[shared]) ++shared;
    for (size_t i = shared; i < from.size(); ++i) must_fail |= from[i] == "..";
  }
  FUZZ_CHECK(err.ok() != must_fail);
  if (!err.ok()) {
    FUZZ_CHECK(rel.empty());
    FUZZ_CHECK(err.text.starts_with("can't make "));
    return;
  }
  FUZZ_CHECK(!rel.starts_with('/'));
  FUZZ_CHECK(quorlin::CleanPath(rel) == rel);
  FUZZ_CHECK(Join(base, rel) == clean_target);
}

// The shape of every call the driver makes: a non-empty directory, "/", and names below it.
void CheckBelow(std::string_view dir, std::string_view names) {
  const std::string clean_names = quorlin::CleanPath(names);
  if (dir.empty() || clean_names.starts_with('/') || clean_names == ".." ||
      clean_names.starts_with("../")) {
    return;
  }
  auto [rel, err] = quorlin::RelativePath(dir, std::string(dir).append("/").append(names));
  FUZZ_CHECK(err.ok());
  FUZZ_CHECK(rel == clean_names);
}

std::string Mapped(std::string bytes) {
  static constexpr char kAlphabet[] = {'a', 'b', '/', '.'};
  for (char& c : bytes) c = kAlphabet[static_cast<unsigned char>(c) & 3];
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const bool mapped = provider.ConsumeBool();
  std::string base = provider.ConsumeRandomLengthString(4096);
  std::string target = provider.ConsumeRemainingBytesAsString();
  if (mapped) {
    base = Mapped(std::move(base));
    target = Mapped(std::move(target));
  }
  CheckClean(base);
  CheckClean(target);
  CheckRelative(base, target);
  CheckRelative(target, base);
  CheckBelow(base, target);
  return 0;
}
