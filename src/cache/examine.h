#pragma once
// The cache as a person looks into it: what its entries are, which of them rest on a file, one
// entry in full, and why a run would hit or miss. Entries are read by DecodeEntry and judged by
// InputsUnchanged, the code a lookup reads and judges them with; nothing here counts a lookup,
// renews an entry's time or removes a damaged one.

#include <string>
#include <string_view>

#include "cache/cache.h"
#include "common/error.h"

namespace analyzer {

/// The text of `--cache-inspect`, `--cache-inspect=PATH` and `--cache-inspect=KEY` (`what`
/// empty, a path, or a key as IsKey takes it): ListEntries, EntriesReading or DescribeEntry.
/// "no cache directory: DIR" when there is none yet. Fails as those do.
Result<std::string> InspectCache(const CacheSettings& settings, std::string_view what);

/// One line per entry, sorted by key: key, stored bytes, records, inputs and the file it answers
/// for (the "file" field of its first record, "-" without records); then a line of totals.
/// Fails when a subdirectory cannot be listed.
Result<std::string> ListEntries(const CacheSettings& settings);

/// The entries with `path` among their inputs, one line each with key and file, then their
/// count. `path` is taken as given and, relative, also made absolute against the current
/// directory; both are compared with each input lexically cleaned, and a path counts for an
/// input missing where its directory is (a missing directory stands for what it would hold).
Result<std::string> EntriesReading(const CacheSettings& settings, std::string_view path);

/// The entry of `key` in full: when its run began, each input with what was recorded of it, and
/// the records as stored. Fails with "open PATH: ..." when there is no such entry and "entry
/// PATH: damaged" when it does not read as one.
Result<std::string> DescribeEntry(const CacheSettings& settings, std::string_view key);

/// Why a lookup of `key` would hit or miss: "no entry", "entry damaged", "hit", or the first
/// input that changed and how ("include/linux/foo.h: bytes changed"), after a line with the
/// key. `just_read`: as for Cache::Lookup.
std::string ExplainLookup(const CacheSettings& settings, std::string_view key,
                          const JustRead& just_read);

/// What `change` says of `file`, as in "bytes changed" or "exists now".
std::string_view DescribeChange(const InputRecord& file, InputChange change);

}  // namespace analyzer
