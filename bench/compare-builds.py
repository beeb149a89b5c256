#!/usr/bin/env python3
"""Side by side, in one run: the XML parse benchmark of two builds (a build before a change
and one after it), taking turns, each against pugixml in its own process.

    bench/compare-builds.py BEFORE_BUILD AFTER_BUILD [--turns N]

Each build folder holds bench/zorxml_parse_bench (cmake -DZOR_BUILD_BENCH=ON). Prints, per
file, the CPU time ratio zorxml / pugixml of each build (median over the turns, with the
spread) and the tree memory per input byte. A build whose bench has paired/ (zorxml and
pugixml parsing in turns, one right after the other) gives that ratio; an older one the
ratio of its zorxml/ and pugixml/ runs."""

import argparse
import json
import statistics
import subprocess
import sys


def run(build, turn_filter):
    out = subprocess.run(
        [f"{build}/bench/zorxml_parse_bench", f"--benchmark_filter={turn_filter}", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    rows = {}
    for b in json.loads(out)["benchmarks"]:
        parser, _, name = b["name"].partition("/")
        rows.setdefault(name, {})[parser] = b
    return rows


def ratio(r):
    if "paired" in r:
        return r["paired"]["ratio"]
    if "zorxml" in r and "pugixml" in r:
        return r["zorxml"]["cpu_time"] / r["pugixml"]["cpu_time"]
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("--turns", type=int, default=5)
    ap.add_argument("--filter", default="", help="a file name part to keep")
    args = ap.parse_args()
    ratios = {"before": {}, "after": {}}
    memory = {"before": {}, "after": {}, "pugixml": {}}
    paired = {}
    for which, build in (("before", args.before), ("after", args.after)):
        listing = subprocess.run([f"{build}/bench/zorxml_parse_bench", "--benchmark_list_tests"],
                                 check=True, capture_output=True, text=True).stdout
        paired[which] = any(line.startswith("paired/") for line in listing.split())
    for turn in range(args.turns):
        order = ["before", "after"] if turn % 2 == 0 else ["after", "before"]
        for which in order:
            build = args.before if which == "before" else args.after
            # Tree memory does not change from turn to turn: the first turn measures it.
            parsers = ["paired"] if paired[which] else ["zorxml", "pugixml"]
            if turn == 0:
                parsers = sorted(set(parsers) | {"zorxml", "pugixml"})
            pattern = "^(" + "|".join(parsers) + ")/.*" + args.filter
            for name, r in run(build, pattern).items():
                value = ratio(r)
                if value is not None:
                    ratios[which].setdefault(name, []).append(value)
                if "zorxml" in r and "pugixml" in r:
                    memory[which][name] = r["zorxml"].get("tree_bytes_per_input_byte", 0)
                    memory["pugixml"][name] = r["pugixml"].get("tree_bytes_per_input_byte", 0)
        print(f"turn {turn + 1}/{args.turns} done", file=sys.stderr)
    print("| file | before: zorxml/pugixml CPU | after | tree bytes per input byte, before / after / pugixml |")
    print("|---|---|---|---|")
    for name in sorted(ratios["after"]):
        cells = []
        for which in ("before", "after"):
            v = ratios[which].get(name, [])
            cells.append(f"{statistics.median(v):.2f} [{min(v):.2f}-{max(v):.2f}]" if v else "-")
        mem = " / ".join(f"{memory[w].get(name, 0):.2f}" for w in ("before", "after", "pugixml"))
        print(f"| {name} | {cells[0]} | {cells[1]} | {mem} |")


if __name__ == "__main__":
    main()
