#!/usr/bin/env python3
"""Runs the resource generator on small bad manifests: each must fail with a
non-zero exit and a message naming the manifest and the line."""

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
    ("dialog record without a size",
     {"a.rc": '# pages\nDIALOG 5 d.txt\n', "d.txt": 'caption "Page"\n'}, ["a.rc"], "a.rc:2"),
    ("dialog record with a negative size",
     {"a.rc": 'DIALOG 5 d.txt\n', "d.txt": 'size -1 20\n'}, ["a.rc"], "a.rc:1"),
    ("dialog record with an unknown statement",
     {"a.rc": 'DIALOG 5 d.txt\n', "d.txt": 'size 10 20\nstyle 4\n'}, ["a.rc"], "a.rc:1"),
]


def main():
    generator = sys.argv[1]
    failures = 0
    for name, files, order, where in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "f.xml"), "w") as f:
                f.write("<x/>")
            for file_name, text in files.items():
                with open(os.path.join(tmp, file_name), "w", encoding="utf-8") as f:
                    f.write(text)
            result = subprocess.run(
                [sys.executable, generator, "--output", os.path.join(tmp, "out.cpp")]
                + [os.path.join(tmp, m) for m in order],
                capture_output=True, text=True)
            ok = result.returncode != 0 and where in result.stderr
            print(f"{'ok  ' if ok else 'FAIL'} {name}: exit {result.returncode}: {result.stderr.strip()}")
            failures += not ok
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
