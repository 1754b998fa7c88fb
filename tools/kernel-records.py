#!/usr/bin/env python3
"""Counts what a kernel-mode JSON file of a whole tree says, for docs/kernel-run.md.

  tools/kernel-records.py TREE JSON [--by-dir] [--missing] [--scan=QUORLIN_SCAN]

Prints the records, the filter names found and not found (the found rate; and the rate over the
names that are not an export's argument as a macro's body writes it, "f" of "#define M(f) ...
EXPORT_SYMBOL(f)" or "param_set_##name", whose expansions have records of their own), the records whose
line is an export macro's own line (EXPORT_SYMBOL...: a record of what the macro declares, not
of the file), and the records whose type still reads `typeof`. --by-dir adds the found rate of
each top-level directory and of each arch/<arch>/, --missing lists the names not found, and
--scan (a built quorlin-scan) counts the filter names the tool passes, found and not, apart from
the names of what macros export.
Standard library only.
"""

import collections
import re
import subprocess
import json
import sys

# The kinds of the type records that the analyzer writes beside the records.
TYPE_KINDS = ("struct", "union", "enum", "typedef")


def lines_of_file(tree, name, cache):
    if name not in cache:
        try:
            with open(f"{tree}/{name}", encoding="utf-8", errors="replace") as src:
                cache[name] = src.read().split("\n")
        except OSError:
            cache[name] = []
    return cache[name]


def in_macro_body(text, name):
    """Whether every export of `name` in `text` (the file's lines) is in a #define's body."""
    exports = re.compile(r"EXPORT_\w*\(\s*" + re.escape(name) + r"\s*[,)]")
    seen = False
    for i, line in enumerate(text):
        if not exports.search(line):
            continue
        seen = True
        start = i
        while start > 0 and text[start - 1].rstrip().endswith("\\"):
            start -= 1
        if not text[start].lstrip().startswith("#"):
            return False
    return seen


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    tree, path = args
    by_dir = "--by-dir" in sys.argv
    records = found = export_lines = typeof_types = 0
    per_dir = collections.defaultdict(lambda: [0, 0])
    lines_of = {}
    examples = []
    written = 0  # not found: an export's argument as a macro's body writes it
    found_names = collections.Counter()
    all_names = collections.Counter()
    not_found = []
    missing = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if not line.strip():
                continue
            r = json.loads(line)
            if r.get("kind") in TYPE_KINDS:
                continue  # a type record: what the records reach, no record of an export
            records += 1
            all_names[r["name"]] += 1
            name_file = r.get("file", "")
            parts = name_file.split("/")
            group = "/".join(parts[:2]) if parts[0] == "arch" and len(parts) > 2 else parts[0]
            per_dir[group][1] += 1
            if not r.get("found"):
                not_found.append((name_file, r["name"]))
                if in_macro_body(lines_of_file(tree, name_file, lines_of), r["name"]):
                    written += 1
                elif len(missing) < 400:
                    missing.append(f"{name_file}: {r['name']}")
                continue
            found += 1
            found_names[r["name"]] += 1
            per_dir[group][0] += 1
            types = [r.get("type", ""), r.get("return_type", "")] + [
                p.get("type", "") for p in r.get("params", [])]
            if any(t.startswith("typeof") for t in types):
                typeof_types += 1
            text = lines_of_file(tree, name_file, lines_of)
            line_no = r.get("line", 0)
            if 0 < line_no <= len(text) and text[line_no - 1].lstrip().startswith("EXPORT_SYMBOL"):
                export_lines += 1
                if len(examples) < 5:
                    examples.append(f"{name_file}:{line_no}: {r.get('signature')}")
    print(f"records: {records}, found: {found}, not found: {records - found}, "
          f"found rate: {100.0 * found / max(records, 1):.2f} %")
    print(f"not found, as an export in a macro's body writes it (its expansions have records "
          f"of their own): {written}")
    scan = next((a[len("--scan="):] for a in sys.argv if a.startswith("--scan=")), "")
    if scan:
        # The filter names, as the tool's own export scan gives them, against the records.
        listing = subprocess.run([scan, "."], cwd=tree, stdout=subprocess.PIPE, text=True,
                                 check=True).stdout.split()
        wanted = set()
        for path in listing:
            text = subprocess.run([scan, "--filter", path], cwd=tree, stdout=subprocess.PIPE,
                                  text=True, check=True).stdout
            wanted.update(n for n in text.strip().split(",") if n)
        # A record whose name no filter holds is one of what a macro exports, after the name
        # the filter holds as the macro writes it.
        made = {n: c for n, c in all_names.items() if n not in wanted}
        made_found = sum(c for n, c in found_names.items() if n not in wanted)
        names = records - written - sum(made.values())
        hit = found - made_found
        print(f"records of filter names: {names + written}, of which written in a macro's body: "
              f"{written}; the other {names}: found {hit}, not {names - hit}, found rate "
              f"{100.0 * hit / max(names, 1):.2f} %")
        print(f"records of names that macros export, which no filter names: "
              f"{sum(made.values())}, found {made_found}")
    if "--missing" in sys.argv:
        for m in missing:
            print(f"  not found: {m}")
    print(f"records at an export macro's line: {export_lines}")
    for e in examples:
        print(f"  {e}")
    print(f"found records with a type spelled typeof: {typeof_types}")
    if by_dir:
        arch_ok = arch_total = 0
        for group, (ok, total) in sorted(per_dir.items()):
            print(f"  {group}: {ok} of {total} ({100.0 * ok / total:.1f} %)")
            if group.startswith("arch/"):
                arch_ok += ok
                arch_total += total
        print(f"  arch/ in all: {arch_ok} of {arch_total} "
              f"({100.0 * arch_ok / max(arch_total, 1):.1f} %)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
