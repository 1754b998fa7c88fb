#pragma once
// The cache as the environment sets it: where it is, and its size limit.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace analyzer {

/// Returns the bytes of "123", "64K", "512M", "2G" (binary units, an optional "iB" or "B"
/// after the letter); nullopt for anything else or for 0.
inline std::optional<uint64_t> ParseSize(std::string_view text) {
  uint64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end == text.data() || number == 0) return std::nullopt;
  std::string_view unit = text.substr(static_cast<size_t>(end - text.data()));
  int shift = 0;
  if (!unit.empty()) {
    constexpr std::string_view kUnits = "KMGT";
    const char letter =
        unit[0] >= 'a' && unit[0] <= 'z' ? static_cast<char>(unit[0] - 'a' + 'A') : unit[0];
    const size_t at = kUnits.find(letter);
    if (at == std::string_view::npos) return std::nullopt;
    shift = 10 * static_cast<int>(at + 1);
    unit.remove_prefix(1);
    if (unit != "" && unit != "B" && unit != "iB") return std::nullopt;
  }
  if (shift > 0 && number > (UINT64_MAX >> shift)) return std::nullopt;
  return number << shift;
}

/// Whether `value` is one of the words that mean "off", in any case: "off", "no", "false", "0".
inline bool MeansOff(std::string_view value) {
  for (const std::string_view word : {"off", "no", "false", "0"}) {
    if (value.size() != word.size()) continue;
    bool same = true;
    for (size_t i = 0; i < word.size() && same; ++i) same = (value[i] | 0x20) == word[i];
    if (same) return true;
  }
  return false;
}

/// Where the cache is: `head` followed by `tail`; not enabled when it is off or nowhere, and
/// not `valid` when ANALYZE_TOOL_CACHE names no absolute path (the cache is then off too).
struct CacheLocation {
  bool enabled = false;
  bool valid = true;
  std::string_view head;
  std::string_view tail;
};

/// ANALYZE_TOOL_CACHE (a word that means off, or an absolute directory), else
/// $XDG_CACHE_HOME/quorlin, else $HOME/.cache/quorlin, else nowhere. `getenv` returns a
/// variable's value, empty when unset.
template <typename GetEnv>
CacheLocation LocateCache(GetEnv getenv) {
  const std::string_view dir = getenv("ANALYZE_TOOL_CACHE");
  if (MeansOff(dir)) return {};
  if (!dir.empty()) {
    // A relative directory would be another cache in every directory a run starts from, and
    // "OFF" or "none" a directory no one means.
    if (!dir.starts_with('/')) return {false, false, dir, {}};
    std::string_view trimmed = dir;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    return {true, true, trimmed, {}};
  }
  // The XDG rule: a relative XDG_CACHE_HOME is invalid and ignored.
  if (const std::string_view xdg = getenv("XDG_CACHE_HOME"); xdg.starts_with('/')) {
    return {true, true, xdg, "/quorlin"};
  }
  if (const std::string_view home = getenv("HOME"); !home.empty()) {
    return {true, true, home, "/.cache/quorlin"};
  }
  return {};
}

}  // namespace analyzer
