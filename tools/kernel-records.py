#!/usr/bin/env python3
"""Counts what a kernel-mode JSON file of a whole tree says, for docs/kernel-run.md.

  tools/kernel-records.py TREE JSON [--by-dir]

Prints the records, the filter names found and not found (the found rate), the records whose
line is an export macro's own line (EXPORT_SYMBOL...: a record of what the macro declares, not
of the file), and the records whose type still reads `typeof`. --by-dir adds the found rate of
each top-level directory and of each arch/<arch>/. Standard library only.
"""

import collections
import json
import sys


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
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if not line.strip():
                continue
            r = json.loads(line)
            records += 1
            name_file = r.get("file", "")
            parts = name_file.split("/")
            group = "/".join(parts[:2]) if parts[0] == "arch" and len(parts) > 2 else parts[0]
            per_dir[group][1] += 1
            if not r.get("found"):
                continue
            found += 1
            per_dir[group][0] += 1
            types = [r.get("type", ""), r.get("return_type", "")] + [
                p.get("type", "") for p in r.get("params", [])]
            if any(t.startswith("typeof") for t in types):
                typeof_types += 1
            if name_file not in lines_of:
                try:
                    with open(f"{tree}/{name_file}", encoding="utf-8", errors="replace") as src:
                        lines_of[name_file] = src.read().split("\n")
                except OSError:
                    lines_of[name_file] = []
            text = lines_of[name_file]
            line_no = r.get("line", 0)
            if 0 < line_no <= len(text) and text[line_no - 1].lstrip().startswith("EXPORT_SYMBOL"):
                export_lines += 1
                if len(examples) < 5:
                    examples.append(f"{name_file}:{line_no}: {r.get('signature')}")
    print(f"records: {records}, found: {found}, not found: {records - found}, "
          f"found rate: {100.0 * found / max(records, 1):.2f} %")
    print(f"records at an export macro's line: {export_lines}")
    for e in examples:
        print(f"  {e}")
    print(f"found records with a type spelled typeof: {typeof_types}")
    if by_dir:
        for group, (ok, total) in sorted(per_dir.items()):
            print(f"  {group}: {ok} of {total} ({100.0 * ok / total:.1f} %)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
