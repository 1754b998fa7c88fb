#!/usr/bin/env python3
"""The ABI oracle's table of exports for two kernel builds (tools/abi-oracle.sh --build).

usage: tools/abi-exports.py [--abidiff=REPORT] [--leafsets=FILE] OLD_TREE NEW_TREE > exports.tsv
       tools/abi-exports.py --compare ORACLE_DIR OTHER_DIR

Each tree is built with MODVERSIONS and KBUILD_SYMTYPES=1. Per export of either build
(Module.symvers) it writes: name, status (both, added, removed), the source of each side (the
.c or .S beside the .symtypes file that holds the export), crc_changed (the symbol's CRC
differs), abidiff_changed (REPORT, abidiff's report of the two builds, says more of the export
than that its CRC changed; 0 without one), changed (either), cause, and the ids of its leaf
sets (symtypes; abidiff 0: not computed here). The cause and the symtypes leaf set come from
the export's symtypes, old and new: a type both define whose own line differs is a leaf of the
change (genksyms writes each type by the names of the types it uses, so a type's line changes
only with its own definition; an opaque declaration, UNKNOWN, on either side compares with
nothing); the cause says whether the export's own line differs and whether a leaf is named by
it directly or reached through another type. --leafsets writes the leaf sets, one id a line,
id 0 none.

--compare reads two oracle directories of one pair (exports.tsv and leafsets.tsv each) and
says, per column, for how many exports of both tables the two agree, with the first few that do
not, and for how many exports of both builds the leaf sets name the same types.
Standard library only.
"""

import collections
import os
import re
import sys

# abidiff's line of an export whose symbol version changed.
kCrcLine = "CRC (modversions) changed"

# genksyms' prefixes of a type's key, and how a leaf-types table spells the type.
kKinds = {"s": "struct ", "u": "union ", "e": "enum ", "t": ""}


def read_symvers(tree):
    """Per exported name of a build, its CRC."""
    crcs = {}
    with open(os.path.join(tree, "Module.symvers"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 2:
                crcs[fields[1]] = fields[0]
    return crcs


def symtypes_files(tree):
    for top, dirs, files in os.walk(tree):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for name in files:
            if name.endswith(".symtypes"):
                yield os.path.join(top, name)


def index_exports(tree):
    """Per export of a build, the .symtypes file whose line defines it."""
    where = {}
    for path in symtypes_files(tree):
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                key = line.split(" ", 1)[0]
                if key and "#" not in key:
                    where.setdefault(key, path)
    return where


def source_of(tree, symtypes):
    if symtypes is None:
        return "-"
    stem = os.path.relpath(symtypes, tree)[: -len(".symtypes")]
    for suffix in (".c", ".S"):
        if os.path.exists(os.path.join(tree, stem + suffix)):
            return stem + suffix
    return stem + ".c"


def read_symtypes(path):
    """A .symtypes file as a dict: key (a type's s#name, t#name, ... or an export) -> its line."""
    defs = {}
    if path is None:
        return defs
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            key, _, rest = line.rstrip("\n").partition(" ")
            defs[key] = rest
    return defs


def refs(text):
    return [t for t in text.split(" ") if len(t) > 2 and t[1] == "#" and t[0] in "sueEt"]


def leaf_name(key, defs):
    """How the leaf-types table spells the type of a key; an enumerator is spelled as its enum."""
    kind, name = key.split("#", 1)
    if kind == "E":
        for other, text in defs.items():
            if other.startswith("e#") and key in text.split(" "):
                return "enum " + other[2:]
        return "enum constant " + name
    return kKinds[kind] + name


def defined(defs, key):
    return key in defs and not defs[key].rstrip().endswith("{ UNKNOWN }")


def change_of(name, old, new):
    """The cause of an export's change, and its leaf types, from its old and new symtypes."""
    own = old.get(name) != new.get(name)
    direct = set(refs(old.get(name, "")) + refs(new.get(name, "")))
    seen, todo, leaves = set(direct), list(direct), set()
    while todo:
        key = todo.pop()
        # A type of one side only is new to the export through a type whose line changed,
        # the leaf; so is one that a side declares without its members (genksyms' UNKNOWN: the
        # file saw no definition). A type both define with lines that differ changed itself.
        if defined(old, key) and defined(new, key) and old[key] != new[key]:
            leaves.add(key)
        for ref in refs(old.get(key, "")) + refs(new.get(key, "")):
            if ref not in seen:
                seen.add(ref)
                todo.append(ref)
    parts = []
    if own:
        parts.append("own declaration")
    if leaves & direct:
        parts.append("type named directly")
    elif leaves:
        parts.append("type reached through another type")
    names = sorted({leaf_name(k, new if k in new else old) for k in leaves})
    return " + ".join(parts), names


def abidiff_names(path, exports):
    """The exports abidiff's report names changed by more than their symbol version.

    Each [C] entry, up to the blank line after it, is a function or variable that changed; with
    MODVERSIONS every export whose CRC changed has one, saying so, so an entry counts only when
    it says more than that (its types: a parameter, a member, a size)."""
    names = set()
    entry, body = None, []

    def close():
        if entry and any(not line.startswith(kCrcLine) for line in body):
            names.add(entry)

    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            match = re.match(r"\s*\[C\] '(function|method)? ?([^']*)'", line)
            if match:
                close()
                entry, body = export_of(match, exports), []
            elif not line.strip():
                close()
                entry, body = None, []
            elif entry:
                body.append(line.strip())
    close()
    return names


def export_of(match, exports):
    """The export a [C] line is of: a function's name before its parameters, a variable's last
    word that is an export."""
    text = match.group(2)
    candidates = re.findall(r"(\w+)\(", text) if match.group(1) else re.findall(r"\w+", text)[::-1]
    for word in candidates:
        if word in exports:
            return word
    return None


def read_table(directory):
    """An oracle directory's exports.tsv by name, and its leaf sets as sets of names by id."""
    with open(os.path.join(directory, "exports.tsv"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    header = lines[0].lstrip("# ").split("\t")
    rows = {}
    for line in lines[1:]:
        if line:
            row = dict(zip(header, line.split("\t")))
            rows[row["name"]] = row
    sets = {}
    with open(os.path.join(directory, "leafsets.tsv"), encoding="utf-8") as f:
        for line in f.read().split("\n")[1:]:
            if line:
                key, _, types = line.partition("\t")
                sets[key] = frozenset(filter(None, types.split(",")))
    return rows, sets


def compare(first, second):
    (a, a_sets), (b, b_sets) = read_table(first), read_table(second)
    common = sorted(set(a) & set(b))
    print(f"exports: {len(a)} and {len(b)}, {len(common)} in both tables; only in the first: "
          f"{len(set(a) - set(b))}, only in the second: {len(set(b) - set(a))}")
    for column in ("status", "src_old", "src_new", "crc_changed", "abidiff_changed", "changed",
                   "cause"):
        differ = [n for n in common if a[n].get(column) != b[n].get(column)]
        examples = ", ".join(f"{n} ({a[n].get(column)} / {b[n].get(column)})" for n in differ[:3])
        print(f"{column}: {len(common) - len(differ)} of {len(common)} agree"
              + (f"; e.g. {examples}" if differ else ""))
    both = [n for n in common if a[n]["status"] == "both" and b[n]["status"] == "both"]
    differ = [n for n in both
              if a_sets.get(a[n]["symtypes_leafset"]) != b_sets.get(b[n]["symtypes_leafset"])]
    examples = ", ".join(differ[:3])
    print(f"symtypes leaf sets: {len(both) - len(differ)} of {len(both)} name the same types"
          + (f"; e.g. {examples}" if differ else ""))
    return 0


def main(argv):
    if argv[:1] == ["--compare"] and len(argv) == 3:
        return compare(argv[1], argv[2])
    options = dict(a[2:].partition("=")[::2] for a in argv if a.startswith("--"))
    trees = [a for a in argv if not a.startswith("--")]
    if len(trees) != 2 or set(options) - {"abidiff", "leafsets"}:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    old_tree, new_tree = trees
    old_crc, new_crc = read_symvers(old_tree), read_symvers(new_tree)
    old_at, new_at = index_exports(old_tree), index_exports(new_tree)
    names = set(old_crc) | set(new_crc)
    abidiff = abidiff_names(options["abidiff"], names) if "abidiff" in options else set()

    leafset_ids = {(): 0}
    rows = []
    # Exports in the order of their symtypes files, so each pair of files is read once.
    order = sorted(names, key=lambda n: (old_at.get(n, ""), new_at.get(n, ""), n))
    loaded = (None, None, {}, {})
    for name in order:
        status = ("both" if name in old_crc and name in new_crc
                  else "removed" if name in old_crc else "added")
        crc_changed = int(status == "both" and old_crc[name] != new_crc[name])
        abi_changed = int(status == "both" and name in abidiff)
        cause, leafset = "-", 0
        if status == "both":
            pair = (old_at.get(name), new_at.get(name))
            if pair != loaded[:2]:
                loaded = (*pair, read_symtypes(pair[0]), read_symtypes(pair[1]))
            if crc_changed:
                cause, leaves = change_of(name, loaded[2], loaded[3])
                cause = cause or "-"
                leafset = leafset_ids.setdefault(tuple(leaves), len(leafset_ids))
            elif abi_changed:
                cause = "abidiff only"
        rows.append((name, status, source_of(old_tree, old_at.get(name)) if name in old_crc else "-",
                     source_of(new_tree, new_at.get(name)) if name in new_crc else "-",
                     crc_changed, abi_changed, int(crc_changed or abi_changed), cause, leafset, 0))
    print("# name\tstatus\tsrc_old\tsrc_new\tcrc_changed\tabidiff_changed\tchanged\tcause\t"
          "symtypes_leafset\tabidiff_leafset")
    for row in sorted(rows):
        print("\t".join(str(field) for field in row))
    if "leafsets" in options:
        with open(options["leafsets"], "w", encoding="utf-8") as f:
            f.write("# id\tleaf types (comma-separated; id 0 = none)\n")
            for leaves, key in sorted(leafset_ids.items(), key=lambda item: item[1]):
                f.write(f"{key}\t{','.join(leaves)}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
