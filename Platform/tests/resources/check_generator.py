#!/usr/bin/env python3
"""Runs the resource generator on small bad manifests: each must fail with a
non-zero exit and a message naming the manifest and the line. An escaped
surrogate pair must come out as the one character it stands for. The
dependency file of a binary without manifests names something: Ninja takes
one that names nothing for a missing one and runs the step at every build."""

import concurrent.futures
import os
import subprocess
import sys
import tempfile

CASES = [
    # (name, {manifest file: text}, manifests in order, expected "file:line")
    ("duplicate in one manifest",
     {"a.rc": 'STRING 4 "x"\nSTRING 4 "y"\n'}, ["a.rc"], "a.rc:2"),
    ("duplicate between a module and a linked library",
     {"mod.rc": 'XML 4 f.xml\n', "lib.rc": '# library\nxml 4 f.xml\n'},
     ["mod.rc", "lib.rc"], "lib.rc:2"),
    ("missing file", {"a.rc": '\nXML 9 nothere.xml\n'}, ["a.rc"], "a.rc:2"),
    ("id zero", {"a.rc": 'STRING 0 "x"\n'}, ["a.rc"], "a.rc:1"),
    ("id 65536", {"a.rc": 'STRING 65536 "x"\n'}, ["a.rc"], "a.rc:1"),
    ("unterminated string", {"a.rc": 'STRING 1 "abc\n'}, ["a.rc"], "a.rc:1"),
    ("bad escape", {"a.rc": 'STRING 1 "a\\qb"\n'}, ["a.rc"], "a.rc:1"),
    ("bad type name", {"a.rc": 'X-ML 1 f.xml\n'}, ["a.rc"], "a.rc:1"),
    ("lone high surrogate", {"a.rc": '\nSTRING 1 "a\\uD83Db"\n'}, ["a.rc"], "a.rc:2"),
    ("high surrogate before a plain escape",
     {"a.rc": 'STRING 1 "\\uD83D\\u0041"\n'}, ["a.rc"], "a.rc:1"),
    ("lone low surrogate", {"a.rc": 'STRING 1 "\\uDE00"\n'}, ["a.rc"], "a.rc:1"),
    ("pair in the wrong order", {"a.rc": 'STRING 1 "\\uDE00\\uD83D"\n'}, ["a.rc"], "a.rc:1"),
    ("manifest not UTF-8",
     {"a.rc": b'STRING 1 "fine"\r\nSTRING 2 "caf\xe9"\n'}, ["a.rc"], "a.rc:2"),
    ("encoded surrogate in the text",
     {"a.rc": b'# ok\nSTRING 1 "\xed\xa0\xbd"\n'}, ["a.rc"], "a.rc:2"),
    ("dialog record without a size",
     {"a.rc": '# pages\nDIALOG 5 d.txt\n', "d.txt": 'caption "Page"\n'}, ["a.rc"], "a.rc:2"),
    ("dialog record with a negative size",
     {"a.rc": 'DIALOG 5 d.txt\n', "d.txt": 'size -1 20\n'}, ["a.rc"], "a.rc:1"),
    ("dialog record with an unknown statement",
     {"a.rc": 'DIALOG 5 d.txt\n', "d.txt": 'size 10 20\nstyle 4\n'}, ["a.rc"], "a.rc:1"),
]

# An escaped pair and the character written as it is give the same units.
PAIR = 'STRING 1 "\\uD83D\\uDE00"\nSTRING 2 "\U0001F600"\nSTRING 3 "x\\ud83d\\ude00y"\n'
PAIR_UNITS = ["{55357,56832,0}", "{55357,56832,0}", "{120,55357,56832,121,0}"]


def run_case(generator, case):
    name, files, order, where = case
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "f.xml"), "w") as f:
            f.write("<x/>")
        for file_name, text in files.items():
            with open(os.path.join(tmp, file_name), "wb") as f:
                f.write(text if isinstance(text, bytes) else text.encode("utf-8"))
        result = subprocess.run(
            [sys.executable, generator, "--output", os.path.join(tmp, "out.cpp")]
            + [os.path.join(tmp, m) for m in order],
            capture_output=True, text=True)
        ok = result.returncode != 0 and where in result.stderr
        print(f"{'ok  ' if ok else 'FAIL'} {name}: exit {result.returncode}: {result.stderr.strip()}")
        return ok


def main():
    generator = sys.argv[1]
    # Independent processes: a few at a time keep the test short on a busy machine.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        failures = sum(not ok for ok in pool.map(lambda case: run_case(generator, case), CASES))
    with tempfile.TemporaryDirectory() as tmp:
        manifest, out = os.path.join(tmp, "pair.rc"), os.path.join(tmp, "out.cpp")
        with open(manifest, "w", encoding="utf-8") as f:
            f.write(PAIR)
        result = subprocess.run([sys.executable, generator, "--output", out, manifest],
                                capture_output=True, text=True)
        text = open(out, encoding="utf-8").read() if result.returncode == 0 else ""
        units = [line.split("= ", 1)[1].rstrip(";") for line in text.splitlines()
                 if line.startswith("alignas(2)")]
        ok = units == PAIR_UNITS
        print(f"{'ok  ' if ok else 'FAIL'} escaped surrogate pairs: {units or result.stderr.strip()}")
        failures += not ok
    with tempfile.TemporaryDirectory() as tmp:
        out, depfile = os.path.join(tmp, "out.cpp"), os.path.join(tmp, "out.cpp.d")
        result = subprocess.run([sys.executable, generator, "--output", out, "--depfile", depfile],
                                capture_output=True, text=True)
        rule = open(depfile, encoding="utf-8").read() if result.returncode == 0 else ""
        target, _, inputs = rule.partition(":")
        ok = target == out and os.path.abspath(generator) in inputs.split()
        print(f"{'ok  ' if ok else 'FAIL'} dependency file without manifests: "
              f"{rule.strip() or result.stderr.strip()}")
        failures += not ok
    print(f"{len(CASES) + 2 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
