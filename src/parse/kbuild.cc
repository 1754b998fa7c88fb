#include "parse/kbuild.h"

#include <cctype>
#include <string>
#include <string_view>

#include "cache/inputs.h"

namespace analyzer {
namespace {

// The lines of the makefile of `dir` as make reads them, continued lines joined and comments
// cut: its Kbuild if it has one (the build reads that first), else its Makefile; none when
// neither can be read.
std::vector<std::string> ReadMakefile(const std::string& dir) {
  std::string text;
  for (const char* name : {"/Kbuild", "/Makefile"}) {
    auto [bytes, error] = ReadInput(dir + name);
    if (error.ok()) {
      text = std::move(bytes);
      break;
    }
  }
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
      lines.back() += ' ';
      ++i;
    } else if (text[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += text[i];
    }
  }
  for (std::string& line : lines) {
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
  }
  return lines;
}

// The words of `text`, split at white space.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    size_t stop = at;
    while (stop < text.size() && !std::isspace(static_cast<unsigned char>(text[stop]))) ++stop;
    if (stop > at) words.push_back(text.substr(at, stop - at));
    at = stop;
  }
  return words;
}

// Whether `pattern`, in which each "$(...)" stands for any run of characters, matches the
// whole of `name`; neither holds a '/'. The last "$(...)" seen is the only one taken back to
// match more, which is enough for runs that match anything.
bool SegmentMatches(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t resume_p = std::string_view::npos;
  size_t resume_n = 0;
  while (n < name.size()) {
    if (pattern.substr(p).starts_with("$(")) {
      const size_t close = pattern.find(')', p);
      if (close == std::string_view::npos) return false;
      p = close + 1;
      resume_p = p;
      resume_n = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (resume_p != std::string_view::npos) {
      p = resume_p;
      n = ++resume_n;
    } else {
      return false;
    }
  }
  while (pattern.substr(p).starts_with("$(")) {
    const size_t close = pattern.find(')', p);
    if (close == std::string_view::npos) return false;
    p = close + 1;
  }
  return p == pattern.size();
}

// Whether the makefile word `word` names `object`, a path from the makefile's directory: as
// it is, after "$(obj)/" or "$(src)/", or through variables in its names ("process_$(BITS).o"
// names process_64.o), which stand for no '/'. A word ending in anything but ".o" names no
// object, so "$(foo-y)" names none.
bool NamesObject(std::string_view word, std::string_view object) {
  // "obj-y+=a.o", "$(obj)/a.o:", "$(sort a.o b.o)".
  if (const size_t op = word.rfind('='); op != std::string_view::npos) word.remove_prefix(op + 1);
  while (!word.empty() && !word.ends_with(".o") &&
         std::string_view(":;,)").find(word.back()) != std::string_view::npos) {
    word.remove_suffix(1);
  }
  for (std::string_view prefix : {"$(obj)/", "$(src)/"}) {
    if (word.starts_with(prefix)) word.remove_prefix(prefix.size());
  }
  if (!word.ends_with(".o")) return false;
  while (true) {
    const size_t word_slash = word.find('/');
    const size_t object_slash = object.find('/');
    if ((word_slash == std::string_view::npos) != (object_slash == std::string_view::npos)) {
      return false;
    }
    if (!SegmentMatches(word.substr(0, word_slash), object.substr(0, object_slash))) return false;
    if (word_slash == std::string_view::npos) return true;
    word.remove_prefix(word_slash + 1);
    object.remove_prefix(object_slash + 1);
  }
}

// Whether a word of `lines` names `object`.
bool ListsObject(const std::vector<std::string>& lines, std::string_view object) {
  for (const std::string& line : lines) {
    if (line.find(".o") == std::string::npos) continue;
    for (std::string_view word : Words(line)) {
      if (NamesObject(word, object)) return true;
    }
  }
  return false;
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

// Whether the makefile variable `name` adds compiler flags to `object` (its path from the
// makefile's directory) when that makefile builds it (`builds` true), or to the files of the
// directories below.
bool AppliesTo(std::string_view name, std::string_view object, bool builds) {
  if (name.starts_with("subdir-ccflags-")) return true;
  if (!builds) return false;
  if (name.starts_with("ccflags-") || name == "EXTRA_CFLAGS") return true;
  return name.starts_with("CFLAGS_") && name.substr(7) == object;
}

void AddFlags(const std::vector<std::string>& lines, const std::string& root,
              const std::string& dir, std::string_view object, bool builds,
              std::vector<std::string>& flags) {
  for (std::string_view line : lines) {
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
    if (!AppliesTo(name, object, builds)) continue;

    // "-I dir" is one flag in two words.
    const std::vector<std::string_view> words = Words(line.substr(op + 1));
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

// The directories of the tree that hold `rel_path`, from the top one down to its own, and the
// name of its object; false for a path outside a directory of the tree.
bool Place(const std::string& rel_path, std::vector<std::string>& dirs, std::string& stem) {
  const size_t slash = rel_path.rfind('/');
  if (slash == std::string::npos || rel_path.starts_with('/') || rel_path.starts_with("../")) {
    return false;
  }
  stem = rel_path.substr(slash + 1);
  if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
  for (std::string dir = rel_path.substr(0, slash);;) {
    dirs.insert(dirs.begin(), dir);
    const size_t up = dir.rfind('/');
    if (up == std::string::npos) break;
    dir.resize(up);
  }
  return true;
}

// The object of the file with `stem` in the last of `dirs`, by its path from `dirs[i]`
// ("pcie/drv.o").
std::string ObjectFrom(const std::vector<std::string>& dirs, size_t i, const std::string& stem) {
  const std::string& own = dirs.back();
  return (i + 1 == dirs.size() ? std::string() : own.substr(dirs[i].size() + 1) + "/") + stem +
         ".o";
}

}  // namespace

std::vector<std::string> KbuildFlags(const std::string& root, const std::string& rel_path) {
  std::vector<std::string> flags;
  std::vector<std::string> dirs;
  std::string stem;
  if (!Place(rel_path, dirs, stem)) return flags;
  // The directories above first, as the build adds their subdir-ccflags before a
  // directory's own.
  for (size_t i = 0; i < dirs.size(); ++i) {
    const std::vector<std::string> lines = ReadMakefile(root + "/" + dirs[i]);
    const std::string object = ObjectFrom(dirs, i, stem);
    // The file's own directory's flags count even when its makefile does not name the file
    // (a name made of variables that are not expanded here).
    const bool builds = i + 1 == dirs.size() || ListsObject(lines, object);
    AddFlags(lines, root, dirs[i], object, builds, flags);
  }
  return flags;
}

int KbuildObjectBits(const std::string& root, const std::string& rel_path) {
  constexpr std::string_view kBits = "$(BITS)";
  // The options that say the build's width, as the architectures' Kconfig files define them.
  struct Width {
    std::string_view option;
    int bits;
  };
  constexpr Width kWidths[] = {{"$(CONFIG_32BIT)", 32},   {"$(CONFIG_X86_32)", 32},
                               {"$(CONFIG_SPARC32)", 32}, {"$(CONFIG_PPC32)", 32},
                               {"$(CONFIG_64BIT)", 64},   {"$(CONFIG_X86_64)", 64},
                               {"$(CONFIG_SPARC64)", 64}, {"$(CONFIG_PPC64)", 64}};
  std::vector<std::string> dirs;
  std::string stem;
  if (!Place(rel_path, dirs, stem)) return 0;
  int named_bits = -1;  // what the lines that name the object say so far; -1 before the first
  const auto named = [&](int bits) {
    named_bits = named_bits < 0 || named_bits == bits ? bits : 0;
  };
  for (size_t i = dirs.size(); i-- > 0;) {
    const std::string object = ObjectFrom(dirs, i, stem);
    for (const std::string& line : ReadMakefile(root + "/" + dirs[i])) {
      if (line.find(".o") == std::string::npos) continue;
      // A line under a width's option ("obj-$(CONFIG_SPARC32) += ioport.o") builds what it
      // names in builds of that width only.
      const std::string_view target = std::string_view(line).substr(0, line.find('='));
      int line_bits = 0;
      for (const Width& width : kWidths) {
        if (target.find(width.option) != std::string_view::npos) line_bits = width.bits;
      }
      for (std::string_view word : Words(line)) {
        if (word.find(kBits) == std::string_view::npos) {
          if (NamesObject(word, object)) named(line_bits);
          continue;
        }
        for (const int bits : {32, 64}) {
          std::string spelled(word);
          for (size_t at = spelled.find(kBits); at != std::string::npos; at = spelled.find(kBits)) {
            spelled.replace(at, kBits.size(), std::to_string(bits));
          }
          if (NamesObject(spelled, object)) named(bits);
        }
      }
    }
  }
  return named_bits < 0 ? 0 : named_bits;
}

bool IsKbuildObject(const std::string& root, const std::string& rel_path) {
  std::vector<std::string> dirs;
  std::string stem;
  if (!Place(rel_path, dirs, stem)) return false;
  // Its own directory first: that is where nearly every object is named.
  for (size_t i = dirs.size(); i-- > 0;) {
    if (ListsObject(ReadMakefile(root + "/" + dirs[i]), ObjectFrom(dirs, i, stem))) return true;
  }
  return false;
}

}  // namespace analyzer
