#pragma once
// The key of a cached run: the material a run is keyed by, hashed as a stream.

#define XXH_STATIC_LINKING_ONLY  // XXH3_state_t by value
#include <sys/stat.h>
#include <xxhash.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cache/input_record.h"

namespace analyzer {

/// The hash of a key's material: each field with its length in front, so that no two runs run
/// together alike. Fed as a stream: a file's bytes are hashed where they lie, never copied.
class KeyHash {
 public:
  KeyHash() { XXH3_128bits_reset(&state_); }
  void Add(std::string_view field) {
    AddLength(field.size());
    AddBytes(field);
  }
  // A field in pieces: its length, then its bytes.
  void AddLength(uint64_t length) {
    char text[24];
    const auto [end, ec] = std::to_chars(text, text + sizeof(text) - 1, length);
    *end = ':';
    XXH3_128bits_update(&state_, text, static_cast<size_t>(end + 1 - text));
  }
  void AddBytes(std::string_view bytes) {
    XXH3_128bits_update(&state_, bytes.data(), bytes.size());
  }
  /// The key: 32 lowercase hex digits of the 128-bit hash, written to `out`.
  void Finish(char (&out)[32]) const {
    constexpr char kHexDigits[] = "0123456789abcdef";
    const XXH128_hash_t hash = XXH3_128bits_digest(&state_);
    for (int i = 0; i < 16; ++i) {
      const uint64_t half = i < 8 ? hash.high64 : hash.low64;
      const auto byte = static_cast<unsigned>((half >> (8 * (7 - i % 8))) & 0xff);
      out[2 * i] = kHexDigits[byte >> 4];
      out[2 * i + 1] = kHexDigits[byte & 0xf];
    }
  }

 private:
  XXH3_state_t state_;
};

/// Whether `text` is a key as KeyHash::Finish writes it: 32 lowercase hex digits.
inline bool IsKey(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

/// The identity of a parser's program file without a build id, from its stat(2):
/// "device:inode:size:mtime", in decimal, written to `out`.
inline std::string_view FormatProgramIdentity(const struct stat& st, char (&out)[96]) {
  // At most four fields of 20 digits and a sign, and three colons: they always fit.
  char* at = out;
  char* const end = out + sizeof(out);
  const auto field = [&](auto value) {
    if (at != out && at < end) *at++ = ':';
    at = std::to_chars(at, end, value).ptr;
  };
  field(st.st_dev);
  field(st.st_ino);
  field(st.st_size);
  field(Nanoseconds(st.st_mtim));
  return {out, static_cast<size_t>(at - out)};
}

/// What a run's key is made of, besides the bytes of its file.
struct KeyFields {
  std::string_view program;    // ProgramIdentity of the parser
  std::string_view directory;  // the current directory where DependsOnDirectory, else "-"
  std::string_view machine;    // uname(2)'s machine
  // The variables clang's driver reads that are set, "NAME=value" each followed by a NUL, in a
  // fixed order (DriverEnvironment in analyze/answer.h).
  std::string_view environment;
  int mode = 0;       // the Mode, as a number
  bool types = true;  // type records are written (ANALYZE_TOOL_TYPES)
  std::string_view filter;
  std::string_view source_dir;
  std::string_view rel_path;
  std::string_view file;
};

/// Returns true when what a run means depends on the current directory: a relative source
/// directory or file, or any compiler flag.
inline bool DependsOnDirectory(std::string_view source_dir, std::string_view file,
                               size_t flag_count) {
  return !source_dir.starts_with('/') || !file.starts_with('/') || flag_count > 0;
}

/// Feeds `hash` the material of a run's key, up to the length of its file; the file's bytes
/// follow through AddBytes. `flags`: the compiler flags, a range of what converts to
/// std::string_view.
template <typename Flags>
void AddKeyMaterial(KeyHash& hash, const KeyFields& fields, const Flags& flags,
                    uint64_t file_size) {
  hash.Add("quorlin analyzer cache 5");
  hash.Add(fields.program);
  // Relative paths among the options mean what they mean from here. Absolute ones mean the same
  // from anywhere: a parse then looks nothing up relative to its directory, and a path it did
  // would be among the entry's inputs, checked from the directory of the run that uses the
  // entry. Flags after "--" keep the directory in the key: too many of their forms name paths.
  hash.Add(fields.directory);
  hash.Add(fields.machine);
  hash.Add(fields.environment);
  const char mode = static_cast<char>('0' + fields.mode);
  hash.Add(std::string_view(&mode, 1));
  hash.Add(fields.types ? "types" : "no types");
  hash.Add(fields.filter);
  hash.Add(fields.source_dir);
  hash.Add(fields.rel_path);
  hash.Add(fields.file);
  size_t count = 0;
  for (const auto& flag : flags) {
    static_cast<void>(flag);
    ++count;
  }
  char count_text[24];
  const auto [end, ec] = std::to_chars(count_text, count_text + sizeof(count_text), count);
  hash.Add(std::string_view(count_text, static_cast<size_t>(end - count_text)));
  for (const auto& flag : flags) hash.Add(std::string_view(flag));
  hash.AddLength(file_size);
}

}  // namespace analyzer
