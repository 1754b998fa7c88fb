#!/usr/bin/python3
"""Reads the analyzer's cache directory: how many entries, how large, how many inputs each
records, and which entries rest on a given file (those a change of it makes parse again).

usage: tools/cache_entries.py CACHE_DIR [PATH...]
  Without PATH: a summary of the entries. With PATHs: for each, the number of entries that
  read it, and the files those entries answered for (the "file" field of their records), one
  a line on standard output.
"""
import json
import os
import struct
import sys

import lz4.block  # Debian: python3-lz4

MAGIC = b"QRC3"


def entries(cache_dir):
    for sub in sorted(os.listdir(cache_dir)):
        subdir = os.path.join(cache_dir, sub)
        if len(sub) != 1 or not os.path.isdir(subdir):
            continue
        for name in os.listdir(subdir):
            if len(name) == 32:
                yield os.path.join(subdir, name)


def decode(path):
    """Returns (inputs, records): inputs as (kind, path) pairs, records as text."""
    data = open(path, "rb").read()
    if data[:4] != MAGIC:
        raise ValueError(f"{path}: not an entry")
    raw_size = struct.unpack("<Q", data[4:12])[0]
    try:
        raw = lz4.block.decompress(data[20:], uncompressed_size=raw_size)
    except lz4.block.LZ4BlockError:
        raise ValueError(f"{path}: damaged") from None
    if len(raw) != raw_size:
        raise ValueError(f"{path}: cut short")
    inputs = []
    pos = 0

    def line():
        nonlocal pos
        end = raw.index(b"\n", pos)
        text = raw[pos:end]
        pos = end + 1
        return text

    line()  # key
    line()  # started
    count = int(line().split()[1])
    for _ in range(count):
        # "<kind> <fields...> <length> <path>\n": the path may hold spaces, so it is taken by
        # its length, which is the last field before it.
        start = pos
        kind = chr(raw[pos])
        fields_end = pos
        words = 0
        needed = {"f": 7, "e": 2, "l": 7, "m": 1, "d": 6}[kind]
        while words < needed + 1:
            fields_end = raw.index(b" ", fields_end) + 1
            words += 1
        length = int(raw[start:fields_end].split()[-1])
        inputs.append((kind, raw[fields_end : fields_end + length].decode("utf-8", "replace")))
        pos = fields_end + length + 1
    # "records <length> <bytes>\n": the records are taken by their length too.
    rest = raw[pos:]
    assert rest.startswith(b"records "), rest[:20]
    rest = rest[len(b"records ") :]
    space = rest.index(b" ")
    length = int(rest[:space])
    records = rest[space + 1 : space + 1 + length].decode("utf-8", "replace")
    return inputs, records


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    cache_dir = sys.argv[1]
    wanted = sys.argv[2:]
    total = 0
    sizes = []
    input_counts = []
    users = {path: 0 for path in wanted}
    files = {path: set() for path in wanted}
    for entry in entries(cache_dir):
        total += 1
        sizes.append(os.path.getsize(entry))
        inputs, records = decode(entry)
        input_counts.append(len(inputs))
        paths = {p for _, p in inputs}
        for path in wanted:
            if path in paths:
                users[path] += 1
                files[path].update(json.loads(r).get("file", "") for r in records.splitlines() if r)
    if not wanted:
        sizes.sort()
        input_counts.sort()
        mid = total // 2
        print(f"entries: {total}, bytes: {sum(sizes)}, median entry {sizes[mid] if sizes else 0} "
              f"bytes, median inputs {input_counts[mid] if input_counts else 0}, "
              f"most inputs {input_counts[-1] if input_counts else 0}")
    for path in wanted:
        print(f"{path}: read by {users[path]} entries", file=sys.stderr)
        for name in sorted(files[path]):
            print(name)


if __name__ == "__main__":
    main()
