#!/usr/bin/env python3
"""Scores quorlin-diff against an ABI oracle (tools/abi-oracle.sh, docs/diff.md).

usage: tools/abi-score.py ORACLE_DIR OLD.json NEW.json [--diff=quorlin-diff] [--diff-arg=ARG]...
                          [--old-tree=DIR] [--new-tree=DIR] [--types=FILE] [--json]

Runs `quorlin-diff --json OLD.json NEW.json` (each --diff-arg added before the files) and
compares what it reports with ORACLE_DIR/exports.tsv, whose exports changed by symbol CRC or by
abidiff:
  - recall: of the exports in both versions that the oracle says changed, how many quorlin-diff
    reports changed, in all and by the oracle's cause;
  - false alarms: the exports it reports changed that changed by neither CRC nor abidiff, listed;
  - the oracle's exports that a JSON file has no record of, counted by cause, which reads the
    export's source in the tree (default: META's version under the directory of OLD.json's
    parent);
  - once quorlin-diff names the types behind a change: whether each export it reports with leaf
    types has one the oracle's leaf sets (leafsets.tsv) name, and which of leaf-types.tsv's
    abidiff leaf types it names (--diff-arg=--exports has it list every export's; the types
    that no export reaches, private definitions, then come from a second run without it). Which JSON
    fields carry them is data, kTypeFields below, and --types=FILE (a JSON object of some of the
    same keys) replaces those it names.
Prints a summary, or with --json one JSON object of the same figures. Exit status 0, or 2 for
a bad command line, an unreadable file or a quorlin-diff that ended in trouble.
Standard library only.
"""

import collections
import json
import os
import re
import subprocess
import sys

# Where quorlin-diff's --json says which types a change went through. An object whose "change"
# is "type_change" and whose "kind" is one of "type_kinds" (a variable's new type is a "change"
# of "type" too, of kind "variable") describes one changed type, named by its
# "type_name_fields" joined by a space (a kind of "unprefixed_kinds" left out: a typedef is
# named by its name alone); one whose "change" is "export_change" describes an export whose ABI
# changed, named by "export_name_field", with its leaf types in "leaf_list_field"
# (quorlin-diff --exports lists every such export). Type names are spelled "struct foo",
# "union foo", "enum foo" or a typedef's name, as leaf-types.tsv spells them.
kTypeFields = {
    "type_change": "type",
    "type_kinds": ["struct", "union", "enum", "typedef"],
    "type_name_fields": ["kind", "name"],
    "unprefixed_kinds": ["typedef"],
    "export_change": "abi",
    "export_name_field": "name",
    "leaf_list_field": "types",
}

# quorlin-diff's record-level changes that say a record of the name is in one file only or was
# found in one only: not a change of an export present in both.
kPresenceChanges = {"added", "removed", "found"}

# The macros that export a tracepoint, with the prefixes of the names they export.
kTracepointPrefixes = ("__tracepoint_", "__traceiter_", "__SCK__tp_func_")
# The prefixes of the trampolines and keys that EXPORT_STATIC_CALL and its kin export.
kStaticCallPrefixes = ("__SCT__", "__SCK__")


def fail(text):
    print(f"abi-score: {text}", file=sys.stderr)
    sys.exit(2)


def read_tsv(path):
    """The rows of a tab-separated file as dicts, its header the first line ("# " before it)."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except OSError as e:
        fail(f"open {path}: {e.strerror.lower()}")
    header = lines[0].lstrip("# ").split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:] if line]


def read_leafsets(path):
    """leafsets.tsv: per id, its set of leaf type names."""
    sets = {}
    for row in read_tsv(path):
        key, _, types = "\t".join(row.values()).partition("\t")
        sets[key] = set(filter(None, types.split(",")))
    return sets


def read_meta(path):
    meta = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                key, _, value = line.partition(":")
                meta[key.strip()] = value.strip()
    except OSError:
        pass
    return meta


def record_files(path):
    """Per name of a function or variable record of an analyzer JSON file, the files of its
    records."""
    names = collections.defaultdict(set)
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                if not line.strip():
                    continue
                try:
                    record = json.loads(line)
                except ValueError:
                    fail(f"{path}:{number}: not valid JSON")
                if record.get("kind") in ("function", "variable"):
                    names[record["name"]].add(record.get("file"))
    except OSError as e:
        fail(f"open {path}: {e.strerror.lower()}")
    return names


def run_diff(diff, diff_args, old, new):
    """quorlin-diff's --json objects for the pair."""
    try:
        done = subprocess.run([diff, "--json", *diff_args, old, new], capture_output=True,
                              text=True, errors="replace", check=False)
    except OSError as e:
        fail(f"run {diff}: {e.strerror.lower()}")
    if done.returncode not in (0, 1):
        fail(f"{diff} ended with status {done.returncode}: {done.stderr.strip()}")
    objects = []
    for number, line in enumerate(done.stdout.split("\n"), 1):
        if line.strip():
            try:
                objects.append(json.loads(line))
            except ValueError:
                fail(f"{diff}: line {number} of its output is not valid JSON")
    return objects


def type_name(obj, types):
    parts = [str(obj.get(field, "")) for field in types["type_name_fields"]]
    if len(parts) > 1 and parts[0] in types["unprefixed_kinds"]:
        parts = parts[1:]
    return " ".join(part for part in parts if part)


def read_diff(objects, types):
    """What the diff reports: per name its changes, per export its leaf types, the types."""
    changes = collections.defaultdict(set)
    files = collections.defaultdict(set)
    leaves = collections.defaultdict(set)
    changed_types = set()
    for obj in objects:
        change = obj.get("change")
        if change == types["type_change"] and obj.get("kind") in types["type_kinds"]:
            changed_types.add(type_name(obj, types))
            continue
        name = obj.get(types["export_name_field"])
        if name is None:
            continue
        if change == types["export_change"]:
            leaf_list = obj.get(types["leaf_list_field"]) or []
            leaves[name].update(leaf_list)
            changed_types.update(leaf_list)
        changes[name].add(change)
        if change not in kPresenceChanges:
            files[name].add(obj.get("file"))
    return changes, files, leaves, changed_types


class Sources:
    """Per file of a tree, the names its lines pass to an export macro, read once each."""

    kUse = re.compile(r"\b(\w*EXPORT\w*)\s*\(\s*(\w+)\s*[,)]")
    kInclude = re.compile(r'\s*#\s*include\s*"([^"]+)"')
    kIncludes = " includes"  # the key of the included files: no name has a space

    def __init__(self, trees):
        self.trees = trees
        self.cache = {}

    def exports(self, side, path):
        """Per name, the export macros that name it, each with whether it is in a #define."""
        key = (side, path)
        if key not in self.cache:
            try:
                with open(os.path.join(self.trees[side], path), encoding="utf-8",
                          errors="replace") as f:
                    lines = f.read().split("\n")
            except (OSError, TypeError):
                self.cache[key] = None
                return None
            uses = collections.defaultdict(list)
            for i, line in enumerate(lines):
                for match in self.kUse.finditer(line):
                    uses[match.group(2)].append((match.group(1), in_define(lines, i)))
                include = self.kInclude.match(line)
                if include:
                    uses[self.kIncludes].append(
                        os.path.normpath(os.path.join(os.path.dirname(path), include.group(1))))
            self.cache[key] = uses
        return self.cache[key]

    def included_uses(self, side, path, name):
        """The uses of `name` in the files that `path` includes with quotes."""
        uses = self.exports(side, path) or {}
        found = []
        for included in uses.get(self.kIncludes, []):
            found += (self.exports(side, included) or {}).get(name, [])
        return found


def in_define(lines, i):
    """Whether line i is in a #define (it, or a line it continues, starts one)."""
    while i > 0 and lines[i - 1].rstrip().endswith("\\"):
        i -= 1
    return lines[i].lstrip().startswith("#")


def missing_cause(name, source, sources, side):
    """Why the analyzer wrote no record of an export: what its source says of it."""
    if name.startswith(kTracepointPrefixes):
        return "tracepoint export macro"
    if name.startswith(kStaticCallPrefixes):
        return "static call export macro"
    if source.endswith(".S"):
        return "assembly source (.S)"
    if not source.endswith(".c"):
        return "source not a .c file"
    uses = sources.exports(side, source)
    if uses is None:
        return "source not in the tree"
    if name not in uses and sources.included_uses(side, source, name):
        return "export in a file the source includes"
    if any(in_body for _, in_body in uses.get(name, [])):
        return "export inside a macro's body"
    macros = {macro for macro, _ in uses.get(name, [])}
    if not macros:
        return "export made by a macro (name not written)"
    if any(m.startswith("ACPI_EXPORT") for m in macros):
        return "ACPI export macro"
    if any(m.startswith("EXPORT_SYMBOL") for m in macros):
        return "export macro read, no record"
    return "export macro not read (" + ", ".join(sorted(macros)) + ")"


def missing_records(exports, side, names, sources):
    """The oracle's exports of one side without a record of their name, by cause."""
    present = ("both", "removed") if side == "old" else ("both", "added")
    source_field = "src_" + side
    counts = collections.Counter()
    examples = collections.defaultdict(list)
    total = 0
    for row in exports:
        if row["status"] not in present:
            continue
        total += 1
        if row["name"] in names:
            continue
        source = row[source_field]
        cause = missing_cause(row["name"], source, sources, side)
        counts[cause] += 1
        if len(examples[cause]) < 3:
            examples[cause].append(f"{row['name']} ({source})")
    return total, counts, examples


def score(oracle_dir, old, new, diff, diff_args, trees, types):
    exports = read_tsv(os.path.join(oracle_dir, "exports.tsv"))
    leafsets = read_leafsets(os.path.join(oracle_dir, "leafsets.tsv"))
    leaf_types = read_tsv(os.path.join(oracle_dir, "leaf-types.tsv"))
    changes, changed_files, leaves, changed_types = read_diff(
        run_diff(diff, diff_args, old, new), types)
    if "--exports" in diff_args:
        # The view per export leaves out the lines per type, and with them the changed types no
        # export's abi covers (a source's private definitions): those come from the view per type.
        changed_types |= read_diff(
            run_diff(diff, [a for a in diff_args if a != "--exports"], old, new), types)[3]
    by_name = {row["name"]: row for row in exports}

    reported = {name for name, kinds in changes.items() if kinds - kPresenceChanges}
    # A name that several sources export (one per architecture or configuration: mutex_lock of
    # kernel/locking/mutex.c and of rtmutex_api.c) is judged by the record of the source the
    # oracle's build compiled, where the JSON has one.
    of_side = {"old": record_files(old), "new": record_files(new)}
    files = collections.defaultdict(set)
    for side_files in of_side.values():
        for name, in_files in side_files.items():
            files[name] |= in_files
    for row in exports:
        built = {row.get("src_old"), row.get("src_new")} & files.get(row["name"], set())
        changed_in = changed_files[row["name"]]
        if row["name"] in reported and built and None not in changed_in and not built & changed_in:
            reported.discard(row["name"])
    both = [row for row in exports if row["status"] == "both"]
    changed = [row for row in both if row["changed"] == "1"]
    hits = [row for row in changed if row["name"] in reported]
    by_cause = collections.defaultdict(lambda: [0, 0])
    for row in changed:
        by_cause[row["cause"]][1] += 1
        if row["name"] in reported:
            by_cause[row["cause"]][0] += 1
    false_alarms = sorted(row["name"] for row in both
                          if row["name"] in reported and row["crc_changed"] == "0"
                          and row["abidiff_changed"] == "0")
    not_in_both = sorted(name for name in reported
                         if by_name.get(name, {}).get("status") != "both")
    # What the analyzer can be asked about: the changed exports with a record on both sides.
    recorded = set(of_side["old"]) & set(of_side["new"])
    changed_recorded = [row for row in changed if row["name"] in recorded]
    hits_recorded = [row for row in changed_recorded if row["name"] in reported]

    with_leaves = [name for name in sorted(reported) if leaves.get(name)]
    agreeing = [name for name in with_leaves
                if name in by_name and leaves[name] &
                (leafsets.get(by_name[name].get("symtypes_leafset"), set()) |
                 leafsets.get(by_name[name].get("abidiff_leafset"), set()))]
    agreeing_names = set(agreeing)
    agreeing_changed = [row["name"] for row in hits if row["name"] in agreeing_names]
    abidiff_leaves = sorted(row["type"] for row in leaf_types if "abidiff" in row["source"])
    covered = [t for t in abidiff_leaves if t in changed_types]

    sources = Sources(trees)
    result = {
        "exports_both": len(both),
        "changed": len(changed),
        "changed_crc": sum(row["crc_changed"] == "1" for row in both),
        "changed_abidiff": sum(row["abidiff_changed"] == "1" for row in both),
        "reported_changed": len(reported),
        "recall": len(hits),
        "changed_with_records": len(changed_recorded),
        "recall_with_records": len(hits_recorded),
        "reported_changed_with_an_oracle_leaf_type": len(agreeing_changed),
        "recall_by_cause": {cause: {"reported": r, "of": n}
                            for cause, (r, n) in sorted(by_cause.items())},
        "false_alarms": false_alarms,
        "reported_not_in_both": not_in_both,
        "exports_with_leaf_types": len(with_leaves),
        "exports_with_an_oracle_leaf_type": len(agreeing),
        "abidiff_leaf_types": len(abidiff_leaves),
        "abidiff_leaf_types_named": len(covered),
        "abidiff_leaf_types_not_named": [t for t in abidiff_leaves if t not in changed_types],
        "no_record": {},
    }
    for side, path in (("old", old), ("new", new)):
        total, counts, examples = missing_records(exports, side, set(of_side[side]), sources)
        result["no_record"][side] = {
            "exports": total, "without_record": sum(counts.values()),
            "by_cause": dict(counts.most_common()), "examples": dict(examples)}
    return result


def percent(part, whole):
    return f"{100.0 * part / whole:.2f} %" if whole else "-"


def print_summary(r, old, new):
    print(f"oracle: {r['exports_both']} exports in both versions, {r['changed']} changed "
          f"({r['changed_crc']} by CRC, {r['changed_abidiff']} by abidiff)")
    print(f"quorlin-diff: {r['reported_changed']} names reported changed")
    print(f"recall: {r['recall']} of {r['changed']} ({percent(r['recall'], r['changed'])})")
    print(f"  of those with a record on both sides: {r['recall_with_records']} of "
          f"{r['changed_with_records']} "
          f"({percent(r['recall_with_records'], r['changed_with_records'])})")
    for cause, c in r["recall_by_cause"].items():
        print(f"  {cause}: {c['reported']} of {c['of']}")
    print(f"false alarms (changed by neither CRC nor abidiff): {len(r['false_alarms'])}")
    for name in r["false_alarms"]:
        print(f"  {name}")
    print(f"reported changed, not an export of both versions: {len(r['reported_not_in_both'])}")
    for side, path in (("old", old), ("new", new)):
        m = r["no_record"][side]
        print(f"no record in {path}: {m['without_record']} of {m['exports']} exports")
        for cause, n in m["by_cause"].items():
            print(f"  {cause}: {n}, e.g. {', '.join(m['examples'][cause])}")
    print(f"exports reported with leaf types: {r['exports_with_leaf_types']}, "
          f"with one the oracle's leaf sets name: {r['exports_with_an_oracle_leaf_type']}")
    print(f"  of the changed exports reported: {r['reported_changed_with_an_oracle_leaf_type']} "
          f"of {r['recall']} have one the oracle's leaf sets name")
    print(f"abidiff leaf types named: {r['abidiff_leaf_types_named']} of "
          f"{r['abidiff_leaf_types']}")
    for name in r["abidiff_leaf_types_not_named"]:
        print(f"  not named: {name}")


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    options = dict(a[2:].partition("=")[::2] for a in argv if a.startswith("--"))
    diff_args = [a[len("--diff-arg="):] for a in argv if a.startswith("--diff-arg=")]
    known = {"diff", "diff-arg", "old-tree", "new-tree", "types", "json"}
    if len(args) != 3 or set(options) - known:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    oracle_dir, old, new = args
    meta = read_meta(os.path.join(oracle_dir, "META"))
    trees = {}
    for side in ("old", "new"):
        version = meta.get(side + "_version", "").split(" ")[0]
        default = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(old))), version)
        trees[side] = options.get(side + "-tree", default)
    types = dict(kTypeFields)
    if "types" in options:
        try:
            with open(options["types"], encoding="utf-8") as f:
                types.update(json.load(f))
        except (OSError, ValueError) as e:
            fail(f"read {options['types']}: {e}")
    result = score(oracle_dir, old, new, options.get("diff", "quorlin-diff"), diff_args, trees,
                   types)
    if "json" in options:
        print(json.dumps(result, indent=1))
    else:
        print_summary(result, old, new)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
