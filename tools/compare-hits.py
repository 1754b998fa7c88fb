#!/usr/bin/env python3
"""Times builds of analyze_tool answering header-mode runs from one filled cache, side by side.

usage: tools/compare-hits.py --tree TREE --cache CACHE --staging FILE [--count N]
                               [--min-size BYTES] [--max-size BYTES] [--block N] FRONT...

A fixed random sample of TREE's headers (sorted, as a tool run meets them) is staged one by one
into FILE, the staging path the cache was filled with (it is part of each key), and each FRONT
answers every staged header, the fronts taking turns in a rotating order, or with --block N
each answering N headers in a row before the next takes over. Prints each front's
total and mean time per run, spawn and wait included, and how many runs missed: every FRONT must
find the parser that filled the cache (an analyze_tool-parse beside it, or a link to one), or
the comparison is of misses.

Runs alternating between programs find each one's pages colder than a tool run does, which
starts the same program thousands of times in a row; and the sample is read within seconds,
where a tool run over a tree may read much of the cache and the tree from disk again. Compare
whole tree runs before drawing conclusions.
"""
import argparse
import os
import random
import re
import subprocess
import time


def hits_and_misses(front, env):
    stats = subprocess.run([front, "--cache-stats"], env=env, capture_output=True, text=True).stdout
    return [int(re.search(rf"^{label}: (\d+)", stats, re.M).group(1)) for label in ("hits", "misses")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tree", required=True)
    parser.add_argument("--cache", required=True)
    parser.add_argument("--staging", required=True)
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--min-size", type=int, default=0)
    parser.add_argument("--max-size", type=int, default=1 << 40)
    parser.add_argument("--block", type=int, default=0)
    parser.add_argument("--json", default="/dev/null")
    parser.add_argument("fronts", nargs="+")
    args = parser.parse_args()

    headers = []
    for directory, _, names in os.walk(args.tree):
        for name in names:
            path = os.path.join(directory, name)
            if name.endswith(".h") and args.min_size <= os.path.getsize(path) < args.max_size:
                headers.append(os.path.relpath(path, args.tree))
    random.seed(7)
    headers = sorted(random.sample(sorted(headers), min(args.count, len(headers))))

    env = dict(os.environ, ANALYZE_TOOL_CACHE=args.cache)
    before = hits_and_misses(args.fronts[0], env)
    devnull = os.open(os.devnull, os.O_RDWR)
    quiet = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
    total = {front: 0.0 for front in args.fronts}

    def run(front, header, data):
        # Rewritten in place and cut, as the tool stages a header.
        with open(args.staging, "r+b" if os.path.exists(args.staging) else "wb") as staged:
            staged.write(data)
            staged.truncate(len(data))
        argv = [front, f"-json_path={args.json}", f"-source_dir={args.tree}",
                f"-rel_path={header}", args.staging, "--"]
        start = time.perf_counter()
        pid = os.posix_spawn(front, argv, env, file_actions=quiet)
        os.waitpid(pid, 0)
        total[front] += time.perf_counter() - start

    def read(header):
        with open(os.path.join(args.tree, header), "rb") as source:
            return source.read()

    if args.block > 0:
        for at in range(0, len(headers), args.block):
            block = [(header, read(header)) for header in headers[at : at + args.block]]
            turn = at // args.block % len(args.fronts)
            for front in args.fronts[turn:] + args.fronts[:turn]:
                for header, data in block:
                    run(front, header, data)
    else:
        for i, header in enumerate(headers):
            data = read(header)
            turn = i % len(args.fronts)
            for front in args.fronts[turn:] + args.fronts[:turn]:
                run(front, header, data)
    after = hits_and_misses(args.fronts[0], env)
    for front in args.fronts:
        print(f"{front}: {total[front]:.2f} s for {len(headers)} runs, "
              f"{total[front] / len(headers) * 1000:.3f} ms a run")
    print(f"misses during the comparison: {after[1] - before[1]} "
          f"(hits: {after[0] - before[0]} of {len(headers) * len(args.fronts)} runs)")


if __name__ == "__main__":
    main()
