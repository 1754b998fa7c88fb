#!/usr/bin/env python3
"""Edits a handful of exported prototypes of a linux-6.1 tree, and puts the tree back.

usage: tools/edit-prototypes.py apply TREE BACKUP_DIR
       tools/edit-prototypes.py restore TREE BACKUP_DIR

The edits cover the kinds of change quorlin-diff reports: a parameter of another type, a
parameter added, a parameter renamed, a return type, a function made inline, a variable of
another type, a name no longer exported and a newly exported one. Each .c definition changes
with its prototype in a header that few files include (a definition that disagrees with its
prototype is an error, and the analyzer drops such a record).

The tree's files may be hard links into another tree, so no existing file is ever written:
`apply` links each original into BACKUP_DIR (which must be on the same file system), writes the
edited text to a new file there and renames it over the original; `restore` renames each
original back, so that the tree holds the very same files (inode, bytes and times) again.
BACKUP_DIR/manifest lists the files edited; `restore` with no manifest does nothing.
"""

import os
import sys

# (file, old text, new text): each old text must occur exactly once in its file.
EDITS = [
    # crc_itu_t: parameter 3 'len' of another type.
    ("lib/crc-itu-t.c",
     "u16 crc_itu_t(u16 crc, const u8 *buffer, size_t len)",
     "u16 crc_itu_t(u16 crc, const u8 *buffer, unsigned int len)"),
    ("include/linux/crc-itu-t.h",
     "extern u16 crc_itu_t(u16 crc, const u8 *buffer, size_t len);",
     "extern u16 crc_itu_t(u16 crc, const u8 *buffer, unsigned int len);"),
    # crc7_be: a parameter added in the middle; crc7_be_syndrome_table: a variable's type.
    ("lib/crc7.c",
     "u8 crc7_be(u8 crc, const u8 *buffer, size_t len)",
     "u8 crc7_be(u8 crc, u8 seed, const u8 *buffer, size_t len)"),
    ("lib/crc7.c",
     "const u8 crc7_be_syndrome_table[256] = {",
     "const u16 crc7_be_syndrome_table[256] = {"),
    ("include/linux/crc7.h",
     "extern u8 crc7_be(u8 crc, const u8 *buffer, size_t len);",
     "extern u8 crc7_be(u8 crc, u8 seed, const u8 *buffer, size_t len);"),
    ("include/linux/crc7.h",
     "extern const u8 crc7_be_syndrome_table[256];",
     "extern const u16 crc7_be_syndrome_table[256];"),
    # crc4: parameter 1 renamed, in the definition and its body.
    ("lib/crc4.c",
     "uint8_t crc4(uint8_t c, uint64_t x, int bits)",
     "uint8_t crc4(uint8_t crc, uint64_t x, int bits)"),
    ("lib/crc4.c",
     "\t\tc = crc4_tab[c ^ ((x >> i) & 0xf)];\n\n\treturn c;",
     "\t\tcrc = crc4_tab[crc ^ ((x >> i) & 0xf)];\n\n\treturn crc;"),
    ("include/linux/crc4.h",
     "extern uint8_t crc4(uint8_t c, uint64_t x, int bits);",
     "extern uint8_t crc4(uint8_t crc, uint64_t x, int bits);"),
    # crc8: another return type.
    ("lib/crc8.c",
     "u8 crc8(const u8 table[CRC8_TABLE_SIZE], const u8 *pdata, size_t nbytes, u8 crc)",
     "u16 crc8(const u8 table[CRC8_TABLE_SIZE], const u8 *pdata, size_t nbytes, u8 crc)"),
    ("include/linux/crc8.h",
     "u8 crc8(const u8 table[CRC8_TABLE_SIZE], const u8 *pdata, size_t nbytes, u8 crc);",
     "u16 crc8(const u8 table[CRC8_TABLE_SIZE], const u8 *pdata, size_t nbytes, u8 crc);"),
    # crc16: made inline; crc16_table no longer exported; crc16_seeded newly exported.
    ("lib/crc16.c",
     "u16 crc16(u16 crc, u8 const *buffer, size_t len)\n{",
     "inline u16 crc16(u16 crc, u8 const *buffer, size_t len)\n{"),
    ("lib/crc16.c",
     "EXPORT_SYMBOL(crc16_table);\n",
     ""),
    ("lib/crc16.c",
     "EXPORT_SYMBOL(crc16);\n",
     "EXPORT_SYMBOL(crc16);\n\nu16 crc16_seeded(u16 seed, u8 const *buffer, size_t len)\n"
     "{\n\treturn crc16(seed, buffer, len);\n}\nEXPORT_SYMBOL(crc16_seeded);\n"),
]


def fail(message):
    print(f"edit-prototypes: {message}", file=sys.stderr)
    sys.exit(1)


def edited_texts(tree):
    """Every edited file's new bytes, or a failure before anything is touched."""
    texts = {}
    for rel, old, new in EDITS:
        if rel not in texts:
            with open(os.path.join(tree, rel), "rb") as f:
                texts[rel] = f.read()
        count = texts[rel].count(old.encode())
        if count != 1:
            fail(f"{rel}: expected the text once, found it {count} times: {old!r}")
        texts[rel] = texts[rel].replace(old.encode(), new.encode())
    return texts


def apply(tree, backup):
    texts = edited_texts(tree)
    os.makedirs(backup, exist_ok=True)
    manifest = os.path.join(backup, "manifest")
    if os.path.exists(manifest):
        fail(f"{manifest} exists: restore the tree first")
    if os.stat(backup).st_dev != os.stat(tree).st_dev:
        fail(f"{backup} is not on the file system of {tree}")
    with open(manifest, "w") as f:
        f.write("".join(rel + "\n" for rel in texts))
    for i, (rel, text) in enumerate(texts.items()):
        original = os.path.join(tree, rel)
        saved = os.path.join(backup, f"{i}.orig")
        new = os.path.join(backup, f"{i}.new")
        os.link(original, saved)
        with open(new, "xb") as f:
            f.write(text)
        os.chmod(new, os.stat(original).st_mode & 0o7777)
        os.rename(new, original)
        print(f"edited {rel}")


def restore(tree, backup):
    manifest = os.path.join(backup, "manifest")
    if not os.path.exists(manifest):
        return
    with open(manifest) as f:
        files = [line.rstrip("\n") for line in f if line.strip()]
    for i, rel in enumerate(files):
        original = os.path.join(tree, rel)
        saved = os.path.join(backup, f"{i}.orig")
        new = os.path.join(backup, f"{i}.new")
        if os.path.exists(new):
            os.unlink(new)
        if not os.path.exists(saved):
            continue  # never edited
        if os.path.exists(original) and os.path.samefile(saved, original):
            os.unlink(saved)  # linked, never replaced: rename would leave both names
            continue
        os.rename(saved, original)
        print(f"restored {rel}")
    os.unlink(manifest)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("apply", "restore"):
        fail("usage: edit-prototypes.py apply|restore TREE BACKUP_DIR")
    action, tree, backup = sys.argv[1:]
    (apply if action == "apply" else restore)(tree, backup)


if __name__ == "__main__":
    main()
