// The key of a run, from its command line and its file's bytes.

#include "analyze/answer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace analyzer {
namespace {

TEST(CacheKeyTest, IsTheSameTakenInPieces) {
  Options options;
  options.mode = Mode::kHeader;
  options.source_dir = "/tree";
  options.rel_path = "include/linux/a.h";
  options.file = "/staging/a_tmp.cpp";
  constexpr char kProgram[] = "2049:77:1000:1700000000000000000";
  std::string bytes(200'003, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 4099);
  const std::string whole = CacheKey(kProgram, options, bytes);
  for (const size_t piece : {size_t{1}, size_t{4096}, size_t{65536}, bytes.size()}) {
    SCOPED_TRACE(piece);
    CacheKeyBuilder key(kProgram, options, bytes.size());
    XXH3_state_t hash;  // as analyze_tool hashes the file it reads
    XXH3_64bits_reset(&hash);
    for (size_t at = 0; at < bytes.size(); at += piece) {
      key.AddFileBytes(std::string_view(bytes).substr(at, piece));
      const std::string_view part = std::string_view(bytes).substr(at, piece);
      XXH3_64bits_update(&hash, part.data(), part.size());
    }
    EXPECT_EQ(key.Finish(), whole);
    EXPECT_EQ(XXH3_64bits_digest(&hash), ContentHash(bytes));
  }
  // The bytes, not only their length, and the length, not only the bytes.
  std::string last_changed = bytes;
  last_changed.back() = static_cast<char>(last_changed.back() ^ 1);
  EXPECT_NE(CacheKey(kProgram, options, last_changed), whole);
  CacheKeyBuilder longer(kProgram, options, bytes.size() + 1);
  longer.AddFileBytes(bytes);
  EXPECT_NE(longer.Finish(), whole);
}

}  // namespace
}  // namespace analyzer
