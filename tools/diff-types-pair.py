#!/usr/bin/env python3
"""Writes two kernel-mode JSON files of records with type records, shaped like a whole tree's,
for timing quorlin-diff: OLD and NEW differ in a few leaf types that most exports reach.

  tools/diff-types-pair.py OLD.json NEW.json [--exports N] [--types N] [--leaves N] [--seed S]

The types form the graphs a kernel's do: structs hold lower-numbered structs by value (a tree
without cycles) and point at any struct (cycles all over, through a few hub structs that most
types point at), beside typedefs and enums. NEW changes --leaves types of their own (a member
retyped, an enumerator revalued, a typedef retargeted). An export's abi differs
exactly when a changed type is in its closure, as the analyzer's does. Every run with the same
arguments writes the same bytes.
"""

import argparse
import hashlib
import json
import random


def type_id(text):
    return hashlib.blake2b(text.encode(), digest_size=8).hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--exports", type=int, default=12000)
    parser.add_argument("--types", type=int, default=40000)
    parser.add_argument("--leaves", type=int, default=100)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)

    n_structs = args.types * 8 // 10
    n_typedefs = args.types // 10
    n_enums = args.types - n_structs - n_typedefs
    hubs = max(1, n_structs // 1000)
    headers = [f"include/linux/h{i}.h" for i in range(max(1, args.types // 20))]

    # The shape, shared by both files: members of each struct, by index.
    structs = []
    shape_sizes = []
    for i in range(n_structs):
        members = []
        size = 0
        for k in range(rng.randint(3, 16)):
            roll = rng.random()
            held = rng.randrange(max(0, i - 2000), i) if i > 0 else 0
            if roll < 0.25 and i > 0 and shape_sizes[held] <= 4096:
                members.append(("value", held))
                size += shape_sizes[held]
                continue
            size += 64
            if roll < 0.45:
                target = rng.randrange(hubs) if rng.random() < 0.3 else rng.randrange(n_structs)
                members.append(("pointer", target))
            elif roll < 0.5:
                members.append(("typedef", rng.randrange(n_typedefs)))
            elif roll < 0.53:
                members.append(("enum", rng.randrange(n_enums)))
            else:
                members.append(("int", rng.choice(["int", "unsigned long", "u32", "bool"])))
        structs.append(members)
        shape_sizes.append((size + 63) // 64 * 64)
    typedef_targets = [rng.choice(["unsigned int", "unsigned long", "int"]) for _ in range(n_typedefs)]
    enum_sizes = [rng.randint(2, 30) for _ in range(n_enums)]
    leaves = rng.sample(range(args.types), args.leaves)

    # Which types reach a changed leaf, through anything: the exports whose abi changes.
    reaches = [False] * args.types  # structs, then typedefs, then enums
    users = [[] for _ in range(args.types)]
    for i, members in enumerate(structs):
        for kind, target in members:
            if kind in ("value", "pointer"):
                users[target].append(i)
            elif kind == "typedef":
                users[n_structs + target].append(i)
            elif kind == "enum":
                users[n_structs + n_typedefs + target].append(i)
    stack = list(leaves)
    for leaf in leaves:
        reaches[leaf] = True
    while stack:
        for user in users[stack.pop()]:
            if not reaches[user]:
                reaches[user] = True
                stack.append(user)

    exports = []
    for e in range(args.exports):
        params = [rng.randrange(hubs) if rng.random() < 0.5 else rng.randrange(n_structs)
                  for _ in range(rng.randint(1, 4))]
        exports.append(params)

    for new, path in ((False, args.old), (True, args.new)):
        changed = set(leaves) if new else set()
        lines = []
        typedef_ids = []
        for t in range(n_typedefs):
            target = typedef_targets[t]
            if n_structs + t in changed:
                target = "unsigned long long"
            record = {"kind": "typedef", "name": f"t{t}_t", "file": headers[t % len(headers)],
                      "line": 10 + t % 500, "config": [], "type": target}
            canonical = json.dumps([record["kind"], record["name"], target])
            typedef_ids.append(type_id(canonical))
            record = {"kind": "typedef", "name": f"t{t}_t", "id": typedef_ids[-1],
                      "file": record["file"], "line": record["line"], "config": [], "type": target}
            lines.append(record)
        enum_ids = []
        for n in range(n_enums):
            count = enum_sizes[n]
            values = [{"name": f"E{n}_{v}", "value": v} for v in range(count)]
            values.append({"name": f"E{n}_MAX", "value": count + (2 if n_structs + n_typedefs + n in changed else 0)})
            enum_ids.append(type_id(json.dumps(["enum", n, values])))
            lines.append({"kind": "enum", "name": f"e{n}", "id": enum_ids[-1],
                          "file": headers[(n * 7) % len(headers)], "line": 20 + n % 400,
                          "config": [], "underlying": "unsigned int", "size": 32, "align": 32,
                          "enumerators": values})
        struct_ids = []
        sizes = []
        for i, shape in enumerate(structs):
            members = []
            offset = 0
            for k, (kind, target) in enumerate(shape):
                if kind == "value":
                    m = {"name": f"m{k}", "type": f"struct s{target}", "offset": offset,
                         "bits": sizes[target], "type_id": struct_ids[target]}
                elif kind == "pointer":
                    m = {"name": f"m{k}", "type": f"struct s{target} *", "offset": offset,
                         "bits": 64, "refs": [f"struct s{target}"]}
                elif kind == "typedef":
                    m = {"name": f"m{k}", "type": f"t{target}_t", "offset": offset, "bits": 64,
                         "type_id": typedef_ids[target]}
                elif kind == "enum":
                    m = {"name": f"m{k}", "type": f"enum e{target}", "offset": offset,
                         "bits": 64, "type_id": enum_ids[target]}
                else:
                    m = {"name": f"m{k}", "type": target, "offset": offset, "bits": 64}
                members.append(m)
                offset += m["bits"]
            if i in changed:
                # A member retyped in place: the layout stays, so the types that hold this one
                # change only through it.
                members[0] = dict(members[0], type=members[0]["type"] + " const")
            size = (offset + 63) // 64 * 64
            sizes.append(size)
            struct_ids.append(type_id(json.dumps(["struct", i, size, members])))
            lines.append({"kind": "struct", "name": f"s{i}", "id": struct_ids[-1],
                          "file": headers[(i * 13) % len(headers)], "line": 30 + i % 900,
                          "config": [], "layout": "build", "size": size, "align": 64,
                          "members": members})
        for e, params in enumerate(exports):
            changes = new and any(reaches[p] for p in params)
            signature = f"int export_{e}(" + ", ".join(f"struct s{p} *a{k}" for k, p in enumerate(params)) + ")"
            ids = []
            for p in params:
                if struct_ids[p] not in ids:
                    ids.append(struct_ids[p])
            lines.append({"kind": "function", "name": f"export_{e}", "found": True,
                          "file": f"drivers/d{e % 1500}.c", "line": 100 + e % 700,
                          "return_type": "int",
                          "params": [{"name": f"a{k}", "type": f"struct s{p} *"} for k, p in enumerate(params)],
                          "variadic": False, "static": False, "inline": False,
                          "signature": signature, "definition": True, "config": [],
                          "type_ids": ids, "abi": type_id(signature + ("changed" if changes else ""))})
        with open(path, "w") as out:
            for line in lines:
                out.write(json.dumps(line, separators=(",", ":")) + "\n")


if __name__ == "__main__":
    main()
