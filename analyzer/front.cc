#include "front.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include "append.h"
#include "inputs.h"
#include "platform/file.h"

#ifndef ANALYZER_PARSER_PATH
#define ANALYZER_PARSER_PATH "/usr/libexec/quorlin/analyze_tool-parse"
#define ANALYZER_PARSER_RELATIVE "../libexec/quorlin/analyze_tool-parse"
#endif

namespace analyzer {
namespace {

// What the cache needs of the file a run parses, and the file's bytes where they are kept.
struct Source {
  std::string bytes;
  uint64_t size = 0;
  uint64_t hash = 0;  // ContentHash; set with `key`
  std::string key;    // empty: not to be looked up
};

// The file a run parses, held whole as `bytes`, with what the cache needs of it when `program`
// is set.
Source FromBytes(std::string bytes, std::string_view program, const Options& options) {
  Source source;
  source.size = bytes.size();
  if (!program.empty()) {
    source.hash = ContentHash(bytes);
    source.key = CacheKey(program, options, bytes);
  }
  source.bytes = std::move(bytes);
  return source;
}

// How much of a file of `file_size` bytes HashSource reads at a time. In a virtual machine the
// first touch of each page of the buffer costs a run about as much as several reads, once by the
// kernel that copies into it and once by the program that hashes it: the piece is one page for a
// file of up to 32 KiB, and beyond that grows with the square root of the file's size, where the
// reads saved outweigh the pages added.
size_t PieceSize(uint64_t file_size) {
  constexpr uint64_t kPage = 4096;
  constexpr uint64_t kMostPages = 16;
  const uint64_t pages = file_size / kPage;
  uint64_t piece_pages = 1;
  while (piece_pages * piece_pages * 8 < pages && piece_pages < kMostPages) piece_pages *= 2;
  return static_cast<size_t>(piece_pages * kPage);
}

// Reads the file a run parses a piece at a time through one buffer and keeps none of it; when
// `program` is set, it hashes each piece for the key and for the file's ContentHash. The largest
// headers of a kernel tree are megabytes: held whole, each of their pages would be zeroed and
// faulted in for bytes that are only hashed. A file that is not regular, or whose length changed
// while it was read, is read whole instead. Fails as ReadInput does.
Result<Source> HashSource(const std::string& path, std::string_view program,
                          const Options& options) {
  quorlin::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {{}, quorlin::PathError("open", path, errno)};
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    Source source;
    std::optional<CacheKeyBuilder> key;
    std::optional<ContentHasher> hash;
    if (!program.empty()) {
      key.emplace(program, options, static_cast<uint64_t>(st.st_size));
      hash.emplace();
    }
    // From the heap, whose first pages are mapped already; not from the stack, whose are not.
    const size_t piece_size = PieceSize(static_cast<uint64_t>(st.st_size));
    const auto piece = std::make_unique_for_overwrite<char[]>(piece_size);
    for (;;) {
      const ssize_t got = ::read(fd.get(), piece.get(), piece_size);
      if (got < 0) {
        if (errno == EINTR) continue;
        return {{}, quorlin::PathError("read", path, errno)};
      }
      if (got == 0) break;
      const std::string_view bytes(piece.get(), static_cast<size_t>(got));
      source.size += bytes.size();
      if (key) {
        key->AddFileBytes(bytes);
        hash->Add(bytes);
      }
    }
    if (source.size == static_cast<uint64_t>(st.st_size)) {
      if (key) {
        source.key = key->Finish();
        source.hash = hash->Digest();
      }
      return {std::move(source), {}};
    }
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return {{}, quorlin::PathError("read", path, errno)};
  }
  auto [bytes, error] = quorlin::ReadAll(fd.get(), path);
  if (!error.ok()) return {{}, std::move(error)};
  Source source = FromBytes(std::move(bytes), program, options);
  source.bytes.clear();  // kept by no one
  return {std::move(source), {}};
}

// The file a run parses, read whole and kept, as a parse in the same process needs it; with
// what the cache needs of it when `program` is set.
Result<Source> KeepSource(const std::string& path, std::string_view program,
                          const Options& options) {
  auto [bytes, error] = ReadInput(path);
  if (!error.ok()) return {{}, std::move(error)};
  return {FromBytes(std::move(bytes), program, options), {}};
}

}  // namespace

std::optional<int> RunWithoutParser(int argc, const char* const* argv, std::string_view program,
                                    std::string_view looked_up, std::string& out, std::string& err,
                                    PendingRun& pending, SourceBytes source_bytes) {
  auto [options, usage_error] = ParseArgs(argc, argv);
  if (!usage_error.ok()) {
    err = "analyze_tool: " + usage_error.text + " (see analyze_tool -h)\n";
    return kExitUsage;
  }
  if (options.help) {
    out = Usage();
    return 0;
  }
  auto [cache_settings, cache_error] = CacheSettingsFromEnvironment();
  if (!cache_error.ok()) {
    err = "analyze_tool: " + cache_error.text + "\n";
    return kExitUsage;
  }
  Cache cache(cache_settings);
  if (options.cache_stats || options.cache_clear) {
    if (!cache_settings.enabled) {
      out = DescribeCache(cache_settings, {});
      return 0;
    }
    auto [stats, error] = options.cache_stats ? cache.Stats() : cache.Clear();
    if (!error.ok()) {
      err = "analyze_tool: " + error.text + "\n";
      return kExitFailure;
    }
    out = options.cache_stats ? DescribeCache(cache_settings, stats)
                              : "removed " + std::to_string(stats.entries) + " entries from " +
                                    cache_settings.dir + "\n";
    return 0;
  }

  // A run that is to print the compiler's command and diagnostics parses, always.
  const char* debug = std::getenv("ANALYZE_TOOL_DEBUG");
  const bool debugging = debug != nullptr && *debug != '\0' && *debug != '0';
  const bool caching = cache_settings.enabled && !debugging && !program.empty();
  // Reading the file is also the first check that it exists, with the system's own words.
  const std::string_view keyed = caching ? program : std::string_view();
  auto [source, read_error] = source_bytes == SourceBytes::kHashOnly
                                  ? HashSource(options.file, keyed, options)
                                  : KeepSource(options.file, keyed, options);
  if (!read_error.ok()) {
    err = "analyze_tool: " + read_error.text + "\n";
    return kExitFailure;
  }
  if (!source.key.empty() && source.key != looked_up) {
    const JustRead just_read{options.file, source.size, source.hash};
    if (std::optional<CachedRecords> records = cache.Lookup(source.key, just_read)) {
      if (Error error = AppendLocked(options.json_path, records->view()); !error.ok()) {
        err = "analyze_tool: " + error.text + "\n";
        return kExitFailure;
      }
      return 0;
    }
  }
  pending = {std::move(options), std::move(source.bytes), std::move(cache_settings),
             std::move(source.key), debugging};
  return std::nullopt;
}

std::string ParserPath() {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length > 0) {
    std::string dir(self, static_cast<size_t>(length));
    dir.erase(dir.rfind('/') + 1);
    // Beside this program in a build tree; where the installation put it relative to this
    // program, wherever the installed tree was unpacked.
    for (const char* relative : {"analyze_tool-parse", ANALYZER_PARSER_RELATIVE}) {
      const std::string candidate = dir + relative;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return ANALYZER_PARSER_PATH;
}

}  // namespace analyzer
