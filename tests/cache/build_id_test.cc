// The parser's identity: its build id, read from the ELF notes, and the file's identity without
// one.

#include "cache/build_id.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "common/file.h"
#include "test_util.h"

namespace analyzer {
namespace {

using quorlin::testing::TempDir;

// One note as the linker lays it out: sizes, type, the owner's name and the description, each
// padded to `align`.
std::string Note(std::string_view owner, uint32_t type, std::string_view desc, size_t align = 4) {
  const auto pad = [align](std::string& s) { s.resize((s.size() + align - 1) / align * align); };
  std::string note(12, '\0');
  const uint32_t words[3] = {static_cast<uint32_t>(owner.size()),
                             static_cast<uint32_t>(desc.size()), type};
  std::memcpy(note.data(), words, sizeof(words));
  std::string name(owner);
  pad(name);
  std::string body(desc);
  pad(body);
  return note + name + body;
}

// A 64-bit ELF file of this machine whose program headers are one PT_LOAD and a PT_NOTE segment
// holding `notes`, aligned to `align`.
std::string Elf64(const std::string& notes, uint64_t align = 4) {
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_phoff = sizeof(Elf64_Ehdr);
  header.e_phentsize = sizeof(Elf64_Phdr);
  header.e_phnum = 2;
  Elf64_Phdr segments[2]{};
  segments[0].p_type = PT_LOAD;
  segments[1].p_type = PT_NOTE;
  segments[1].p_offset = sizeof(Elf64_Ehdr) + sizeof(segments);
  segments[1].p_filesz = notes.size();
  segments[1].p_align = align;
  std::string file(reinterpret_cast<const char*>(&header), sizeof(header));
  file.append(reinterpret_cast<const char*>(segments), sizeof(segments));
  return file + notes;
}

std::string BuildIdOfBytes(const TempDir& dir, const std::string& bytes) {
  const std::string path = dir.Write("program", bytes);
  quorlin::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return ReadBuildId(fd.get());
}

TEST(BuildIdTest, ReadsTheGnuBuildIdNoteAndNothingElse) {
  const std::string id("\x12\x34\xab\xcd\xef\x00\x01\x02", 8);
  const std::string gnu("GNU", 4);
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  };
  const std::string good = Elf64(Note(gnu, NT_GNU_BUILD_ID, id));
  const Case kCases[] = {
      {"the note alone", good, "1234abcdef000102"},
      {"after another note",
       Elf64(Note(gnu, NT_GNU_ABI_TAG, "abcdefghijklmnop") + Note(gnu, NT_GNU_BUILD_ID, id)),
       "1234abcdef000102"},
      {"notes aligned to 8", Elf64(Note(gnu, 5, "abc", 8) + Note(gnu, NT_GNU_BUILD_ID, id, 8), 8),
       "1234abcdef000102"},
      {"another owner's note of that type", Elf64(Note(std::string("XYZ", 4), NT_GNU_BUILD_ID, id)),
       ""},
      {"no note segment", Elf64(""), ""},
      {"a note cut short", good.substr(0, good.size() - 3), ""},
      {"a note whose size runs past its segment",
       Elf64(Note(gnu, NT_GNU_BUILD_ID, id).substr(0, 12) + "GNU"), ""},
      {"not ELF", "#!/bin/sh\nexit 0\n", ""},
      {"empty", "", ""},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BuildIdOfBytes(dir, c.bytes), c.expected);
  }
  std::string other_order = good;
  other_order[EI_DATA] = ELFDATA2MSB;
  EXPECT_EQ(BuildIdOfBytes(dir, other_order), "");
}

TEST(BuildIdTest, TheParserIsBuiltWithOne) {
  const std::string parser =
      std::filesystem::path(ANALYZE_TOOL_FRONT).parent_path() / "analyze_tool-parse";
  quorlin::Fd fd(::open(parser.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid()) << parser;
  // SHA-1, as its link asks: 20 bytes.
  EXPECT_EQ(ReadBuildId(fd.get()).size(), 40u);
}

TEST(ProgramIdentityTest, IsTheBuildWhereverTheFileLies) {
  TempDir dir;
  const std::string built = dir.Write("a/program", Elf64(Note({"GNU", 4}, NT_GNU_BUILD_ID, "id1")));
  const std::string copy = dir.Write("b/program", quorlin::testing::ReadFile(built));
  const std::string rebuilt =
      dir.Write("c/program", Elf64(Note({"GNU", 4}, NT_GNU_BUILD_ID, "id2")));
  EXPECT_EQ(ProgramIdentity(built), "build 696431");
  EXPECT_EQ(ProgramIdentity(copy), ProgramIdentity(built));
  EXPECT_NE(ProgramIdentity(rebuilt), ProgramIdentity(built));

  // Without a build id, the file is what is known: a copy is another program.
  const std::string plain = dir.Write("d/program", "#!/bin/sh\n");
  const std::string plain_copy = dir.Write("e/program", "#!/bin/sh\n");
  EXPECT_FALSE(ProgramIdentity(plain).empty());
  EXPECT_NE(ProgramIdentity(plain), ProgramIdentity(plain_copy));

  EXPECT_EQ(ProgramIdentity(dir / "missing"), "");
  EXPECT_EQ(ProgramIdentity(dir.path()), "");  // a directory is no program
}

}  // namespace
}  // namespace analyzer
