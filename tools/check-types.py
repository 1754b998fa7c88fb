#!/usr/bin/env python3
"""check-types.py JSON: the type records of an analyzer output, and whether every reference resolves.

Counts the records (functions, variables, names not found) and the type records, the distinct
ids among them and the repeats of an id (lines beyond its first); then checks that every
"type_id" of a member or typedef and every id of a record's "type_ids" is the id of a type
record of the file, and that every name in "refs" is the kind and name of one. Each type record
must come before the first record that names it. Exit status 0 when everything resolves.
"""

import json
import sys

TYPE_KINDS = ("struct", "union", "enum", "typedef")


def ref_key(kind, name):
    """A type record's name as "refs" spells it: "struct foo", or a typedef's name."""
    return name if kind == "typedef" else f"{kind} {name}"


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    records = types = repeats = 0
    ids = set()
    names = set()
    pending = []  # (line number, what, id) to resolve once the whole file is read
    late = 0  # ids a record names before their type record is written
    with open(sys.argv[1], encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip():
                continue
            r = json.loads(line)
            if r.get("kind") in TYPE_KINDS:
                types += 1
                if r["id"] in ids:
                    repeats += 1
                ids.add(r["id"])
                names.add(ref_key(r["kind"], r["name"]))
                held = list(r.get("members") or [])
                if r["kind"] == "typedef":
                    held.append(r)
                for m in held:
                    if "type_id" in m:
                        pending.append((number, "type_id", m["type_id"]))
                    for ref in m.get("refs", []):
                        pending.append((number, "refs", ref))
                continue
            records += 1
            for type_id in r.get("type_ids", []):
                if type_id not in ids:
                    late += 1
                pending.append((number, "type_ids", type_id))
    unresolved = 0
    for number, what, value in pending:
        known = names if what == "refs" else ids
        if value not in known:
            unresolved += 1
            if unresolved <= 20:
                print(f"line {number}: {what} {value} resolves to no type record")
    print(f"records: {records}; type records: {types}, distinct ids: {len(ids)}, "
          f"repeats: {repeats}")
    print(f"references: {len(pending)}, unresolved: {unresolved}; "
          f"type_ids named before their type record: {late}")
    return 0 if unresolved == 0 and late == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
