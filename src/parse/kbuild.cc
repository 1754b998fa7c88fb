#include "parse/kbuild.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <string_view>

#include "cache/inputs.h"
#include "common/text.h"

namespace analyzer {
namespace {

// The lines of the makefile at `path` as make reads them, continued lines joined and comments
// cut; false when it cannot be read.
bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
  auto [text, error] = ReadInput(path);
  lines.assign(1, std::string());
  if (!error.ok()) return false;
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
  return true;
}

// The lines of the makefile of `dir`: its Kbuild if it has one (the build reads that first),
// else its Makefile; none when neither can be read.
std::vector<std::string> ReadMakefile(const std::string& dir) {
  std::vector<std::string> lines;
  if (!ReadLines(dir + "/Kbuild", lines)) ReadLines(dir + "/Makefile", lines);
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

// The path that the makefile word `word` names, ending in `ending` (".o" for an object, "/" for
// a directory): as it is, after an "=" it is joined to ("obj-y+=a.o"), before what ends a rule's
// target or a function's argument ("a.o:", "$(sort a.o b.o)"), after "$(obj)/" or "$(src)/";
// empty for a word that names none, so "$(foo-y)" names no object.
std::string_view NamedPath(std::string_view word, std::string_view ending) {
  if (const size_t op = word.rfind('='); op != std::string_view::npos) word.remove_prefix(op + 1);
  while (!word.empty() && !word.ends_with(ending) &&
         std::string_view(":;,)").find(word.back()) != std::string_view::npos) {
    word.remove_suffix(1);
  }
  for (std::string_view prefix : {"$(obj)/", "$(src)/"}) {
    if (word.starts_with(prefix)) word.remove_prefix(prefix.size());
  }
  return word.size() > ending.size() && word.ends_with(ending) ? word : std::string_view();
}

// Whether the path `named` of a makefile word names `path`, its path from the makefile's
// directory: segment by segment, with variables in its names, which stand for no '/'
// ("process_$(BITS).o" names process_64.o).
bool PathMatches(std::string_view named, std::string_view path) {
  while (true) {
    const size_t named_slash = named.find('/');
    const size_t path_slash = path.find('/');
    if ((named_slash == std::string_view::npos) != (path_slash == std::string_view::npos)) {
      return false;
    }
    if (!SegmentMatches(named.substr(0, named_slash), path.substr(0, path_slash))) return false;
    if (named_slash == std::string_view::npos) return true;
    named.remove_prefix(named_slash + 1);
    path.remove_prefix(path_slash + 1);
  }
}

// Whether the makefile word `word` names `object`, a path from the makefile's directory.
bool NamesObject(std::string_view word, std::string_view object) {
  const std::string_view named = NamedPath(word, ".o");
  return !named.empty() && PathMatches(named, object);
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

// The variable that `line` assigns to ("obj-$(CONFIG_X)" of "obj-$(CONFIG_X) += a.o") and the
// value it assigns; false for a line that assigns nothing (a rule, a directive).
bool SplitAssignment(std::string_view line, std::string_view& name, std::string_view& value) {
  const size_t op = line.find('=');
  if (op == std::string_view::npos) return false;
  name = line.substr(0, op);
  value = line.substr(op + 1);
  if (!name.empty() && (name.back() == '+' || name.back() == ':' || name.back() == '?')) {
    name.remove_suffix(1);
  }
  name = quorlin::TrimSpace(name);
  return true;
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
    std::string_view name;
    std::string_view value;
    if (!SplitAssignment(line, name, value) || !AppliesTo(name, object, builds)) continue;

    // "-I dir" is one flag in two words.
    const std::vector<std::string_view> words = Words(value);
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

// The list a build line adds to and the option it adds under, read from the name it assigns:
// "obj" and "CONFIG_X" of "obj-$(CONFIG_X)", "acpi" and nothing of "acpi-y" (a composite
// object's parts), "lib-m", "foo-objs". False for a name not read so: one that is no list
// ("targets"), or whose list or option a variable or a function makes
// ("obj-$(subst m,y,$(CONFIG_X))", "$(MODULE_NAME)-y").
bool SplitListName(std::string_view name, std::string_view& list, std::string_view& option) {
  size_t dash = std::string_view::npos;
  option = {};
  if (name.ends_with(')')) {
    const size_t open = name.rfind("$(");
    if (open == std::string_view::npos || open == 0 || name[open - 1] != '-') return false;
    option = name.substr(open + 2, name.size() - open - 3);
    if (!option.starts_with("CONFIG_") || option.size() == 7) return false;
    for (const char c : option) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    dash = open - 1;
  } else {
    dash = name.rfind('-');
    if (dash == std::string_view::npos) return false;
    const std::string_view under = name.substr(dash + 1);
    if (under != "y" && under != "m" && under != "objs") return false;
  }
  list = name.substr(0, dash);
  return !list.empty() && list.find('$') == std::string_view::npos &&
         std::none_of(list.begin(), list.end(),
                      [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// Whether `list` is one of the build's own lists, of what the build links or enters; any other
// is a composite object's ("acpi-y": the parts of acpi.o). The top Makefile and an
// architecture's add to "core", "drivers", "libs" and "head".
bool IsBuildList(std::string_view list) {
  for (std::string_view own : {"obj", "lib", "extra", "core", "drivers", "libs", "head"}) {
    if (list == own) return true;
  }
  return false;
}

// What the build lines that name one thing need set to build it, taken line by line: the
// options of the first that needs any, unless a line needs none, which builds it as things are.
class Need {
 public:
  void Add(std::vector<std::string> options) {
    if (options.empty()) satisfied_ = true;
    if (!named_) options_ = std::move(options);
    named_ = true;
  }
  bool named() const { return named_; }
  std::vector<std::string> options() const {
    return satisfied_ ? std::vector<std::string>() : options_;
  }

 private:
  bool named_ = false;
  bool satisfied_ = false;
  std::vector<std::string> options_;
};

// A composite object's parts may make another composite; past this depth, a line needs nothing.
constexpr int kMaxCompositeDepth = 4;

// Adds to `need` the build lines of `lines` that name `path` (an object "a.o" or a directory
// "acpi/", by its path from their makefile's directory), each with the options it is under that
// `is_on` says are off. A composite object's part ("acpi-y += glue.o") needs the options of the
// composite's own lines besides ("obj-$(CONFIG_ACPI) += acpi.o"). A line whose name cannot be
// read so, or a composite no line builds, needs none: what it depends on is not known here,
// and no option is set for a guess.
void AddNeeds(const std::vector<std::string>& lines, std::string_view path,
              const std::function<bool(std::string_view)>& is_on, int depth, Need& need) {
  const std::string_view ending = path.ends_with('/') ? "/" : ".o";
  for (std::string_view line : lines) {
    std::string_view name;
    std::string_view value;
    if (line.find(ending) == std::string_view::npos || !SplitAssignment(line, name, value)) {
      continue;
    }
    // A word that a variable makes ("$(name).o") may name it or another: either way the
    // options of a line that names it as it is build it, and without one nothing is set.
    const std::vector<std::string_view> words = Words(value);
    if (std::none_of(words.begin(), words.end(), [&](std::string_view word) {
          const std::string_view named = NamedPath(word, ending);
          return !named.empty() && named.find('$') == std::string_view::npos && named == path;
        })) {
      continue;
    }
    std::string_view list;
    std::string_view option;
    std::vector<std::string> options;
    if (!SplitListName(name, list, option)) {
      need.Add({});
      continue;
    }
    if (!option.empty() && !is_on(option)) options.emplace_back(option);
    if (!IsBuildList(list)) {
      Need composite;
      if (depth > 0) AddNeeds(lines, std::string(list) + ".o", is_on, depth - 1, composite);
      if (!composite.named()) {
        need.Add({});
        continue;
      }
      for (std::string& more : composite.options()) options.push_back(std::move(more));
    }
    need.Add(std::move(options));
  }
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

std::vector<std::string> KbuildObjectOptions(const std::string& root, const std::string& rel_path,
                                             const std::function<bool(std::string_view)>& is_on) {
  std::vector<std::string> dirs;
  std::string stem;
  std::vector<std::string> options;
  if (!Place(rel_path, dirs, stem)) return options;
  std::vector<std::vector<std::string>> makefiles;
  for (const std::string& dir : dirs) makefiles.push_back(ReadMakefile(root + "/" + dir));
  // The top directories are entered from the tree's top Kbuild, and an architecture's from its
  // Makefile too, which the top Makefile includes and which names them by their paths from the
  // top ("drivers-$(CONFIG_PCI) += arch/x86/pci/").
  std::vector<std::vector<std::string>> top = {ReadMakefile(root)};
  if (dirs.size() > 1 && dirs.front() == "arch") {
    top.emplace_back();
    ReadLines(root + "/" + dirs[1] + "/Makefile", top.back());
  }
  const auto take = [&](const Need& need) {
    for (std::string& option : need.options()) options.push_back(std::move(option));
  };
  // The object, its own directory's makefile first, then every directory on the way down.
  Need object;
  for (size_t i = dirs.size(); i-- > 0;) {
    AddNeeds(makefiles[i], ObjectFrom(dirs, i, stem), is_on, kMaxCompositeDepth, object);
  }
  take(object);
  for (size_t k = 0; k < dirs.size(); ++k) {
    Need dir;
    for (const std::vector<std::string>& lines : top) {
      AddNeeds(lines, dirs[k] + "/", is_on, kMaxCompositeDepth, dir);
    }
    for (size_t i = 0; i < k; ++i) {
      AddNeeds(makefiles[i], dirs[k].substr(dirs[i].size() + 1) + "/", is_on, kMaxCompositeDepth,
               dir);
    }
    take(dir);
  }
  std::sort(options.begin(), options.end());
  options.erase(std::unique(options.begin(), options.end()), options.end());
  return options;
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
