#!/usr/bin/env python3
"""Instructions of a parse to a tree, counted by cachegrind: two builds of the XML reader
side by side, each against pugixml. Counts do not depend on the machine's load, so this
shows a change's effect where timings on a shared machine spread too widely; they are not
times (a cache miss counts as one instruction).

    bench/count-instructions.py BEFORE_BUILD AFTER_BUILD [--filter TEXT]

Each build folder holds bench/zorxml_parse_once (cmake -DZOR_BUILD_BENCH=ON); valgrind comes
with scripts/deps.sh bench. Prints, per corpus entry, the instructions of zorxml's parse and
its ratio to pugixml's in each build (the corpus loading counted apart and left out)."""

import argparse
import os
import re
import subprocess
import sys
import tempfile


def instructions(program, parser, entry):
    with tempfile.NamedTemporaryFile() as out:
        run = subprocess.run(
            ["valgrind", "--tool=cachegrind", "--cache-sim=no", f"--cachegrind-out-file={out.name}",
             program, parser, entry], capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"{program} {parser} {entry} failed:\n{run.stderr}")
        found = re.search(r"I\s+refs:\s+([\d,]+)", run.stderr)
        return int(found.group(1).replace(",", ""))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("--filter", default="")
    args = ap.parse_args()
    print("| entry | zorxml before (M instr.) | after | ratio to pugixml before | after |")
    print("|---|---|---|---|---|")
    listing = subprocess.run([os.path.join(args.after, "bench", "zorxml_parse_once"), "--list"],
                             check=True, capture_output=True, text=True).stdout
    for entry in listing.split():
        if args.filter not in entry:
            continue
        row = []
        for build in (args.before, args.after):
            program = os.path.join(build, "bench", "zorxml_parse_once")
            base = instructions(program, "read", entry)
            zor = instructions(program, "zorxml", entry) - base
            pugi = instructions(program, "pugixml", entry) - base
            row.append((zor, zor / pugi))
        print(f"| {entry} | {row[0][0] / 1e6:.1f} | {row[1][0] / 1e6:.1f} | {row[0][1]:.2f} | {row[1][1]:.2f} |")


if __name__ == "__main__":
    main()
