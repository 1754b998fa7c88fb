#include "parse/kbuild.h"

#include <cctype>
#include <string_view>

#include "cache/inputs.h"

namespace analyzer {
namespace {

// The makefile of `dir`: its Kbuild if it has one (the build reads that first), else its
// Makefile; empty when neither can be read.
std::string ReadMakefile(const std::string& dir) {
  for (const char* name : {"/Kbuild", "/Makefile"}) {
    auto [text, error] = ReadInput(dir + name);
    if (error.ok()) return std::move(text);
  }
  return {};
}

// `text` with every "$(name)" replaced for an in-tree build; false when it holds another
// variable.
bool Expand(std::string_view text, const std::string& root, const std::string& dir,
            std::string& out) {
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    const size_t close = text.find(')', i);
    if (i + 1 >= text.size() || text[i + 1] != '(' || close == std::string_view::npos) {
      return false;
    }
    const std::string_view name = text.substr(i + 2, close - i - 2);
    if (name == "srctree" || name == "objtree") {
      out += root;
    } else if (name == "src" || name == "obj") {
      out += dir;
    } else {
      return false;
    }
    i = close + 1;
  }
  return true;
}

// Whether the makefile variable `name` adds compiler flags to `stem`.o of this directory
// (`own` true) or to the files of the directories below (`own` false).
bool AppliesTo(std::string_view name, std::string_view stem, bool own) {
  if (name.starts_with("subdir-ccflags-")) return true;
  if (!own) return false;
  if (name.starts_with("ccflags-") || name == "EXTRA_CFLAGS") return true;
  return name.starts_with("CFLAGS_") && name.substr(7) == std::string(stem) + ".o";
}

void AddFlags(const std::string& text, const std::string& root, const std::string& dir,
              std::string_view stem, bool own, std::vector<std::string>& flags) {
  // Lines continued with a backslash are one.
  std::string joined;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
      joined += ' ';
      ++i;
    } else {
      joined += text[i];
    }
  }
  size_t begin = 0;
  while (begin < joined.size()) {
    size_t end = joined.find('\n', begin);
    if (end == std::string::npos) end = joined.size();
    std::string_view line(joined.data() + begin, end - begin);
    begin = end + 1;
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    const size_t op = line.find('=');
    if (op == std::string_view::npos) continue;
    std::string_view name = line.substr(0, op);
    if (!name.empty() && (name.back() == '+' || name.back() == ':' || name.back() == '?')) {
      name.remove_suffix(1);
    }
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) {
      name.remove_suffix(1);
    }
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) {
      name.remove_prefix(1);
    }
    if (!AppliesTo(name, stem, own)) continue;

    // The words of the value; "-I dir" is one flag in two words.
    std::vector<std::string_view> words;
    std::string_view value = line.substr(op + 1);
    size_t at = 0;
    while (at < value.size()) {
      while (at < value.size() && std::isspace(static_cast<unsigned char>(value[at]))) ++at;
      size_t stop = at;
      while (stop < value.size() && !std::isspace(static_cast<unsigned char>(value[stop]))) ++stop;
      if (stop > at) words.push_back(value.substr(at, stop - at));
      at = stop;
    }
    for (size_t w = 0; w < words.size(); ++w) {
      std::string_view word = words[w];
      const bool include = word.starts_with("-I");
      if (!include && !word.starts_with("-D")) continue;
      std::string_view argument = word.substr(2);
      if (argument.empty() && w + 1 < words.size()) argument = words[++w];
      std::string expanded;
      if (argument.empty() || !Expand(argument, root, dir, expanded)) continue;
      if (include && !expanded.starts_with('/')) expanded = root + "/" + expanded;
      flags.push_back((include ? "-I" : "-D") + expanded);
    }
  }
}

}  // namespace

std::vector<std::string> KbuildFlags(const std::string& root, const std::string& rel_path) {
  std::vector<std::string> flags;
  const size_t slash = rel_path.rfind('/');
  if (slash == std::string::npos || rel_path.starts_with('/') || rel_path.starts_with("../")) {
    return flags;
  }
  std::string stem = rel_path.substr(slash + 1);
  if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
  // The directories above first, as the build adds their subdir-ccflags before a
  // directory's own.
  std::vector<std::string> dirs;
  for (std::string dir = rel_path.substr(0, slash);;) {
    dirs.insert(dirs.begin(), dir);
    const size_t up = dir.rfind('/');
    if (up == std::string::npos) break;
    dir.resize(up);
  }
  for (size_t i = 0; i < dirs.size(); ++i) {
    AddFlags(ReadMakefile(root + "/" + dirs[i]), root, dirs[i], stem, i + 1 == dirs.size(), flags);
  }
  return flags;
}

}  // namespace analyzer
