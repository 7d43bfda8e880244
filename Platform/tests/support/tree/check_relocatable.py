#!/usr/bin/env python3
"""Fails when a compiled unit's definitions name this checkout's folders.

Such a unit's command differs from one clone to the next, so no clone reuses
it from the compiler cache (see zl_relocate_test_paths). The roots' own unit
is the one that may.

    check_relocatable.py BUILD_NINJA SOURCE_DIR BINARY_DIR
"""
import sys


def main(build_ninja, source_dir, binary_dir):
    roots = (source_dir.rstrip("/") + "/", binary_dir.rstrip("/") + "/")
    offenders = []
    units = 0
    unit = None
    with open(build_ninja, encoding="utf-8", errors="replace") as ninja:
        for line in ninja:
            if line.startswith("build "):
                head = line[len("build "):].split(":", 1)[0]
                unit = head if head.endswith(".o") else None
            elif unit and line.lstrip().startswith("DEFINES = "):
                units += 1
                if "/zl_tree_paths.dir/" not in unit and any(root in line for root in roots):
                    offenders.append(unit)
                unit = None
    for unit in offenders:
        print(f"{unit}: a definition names the checkout's folders", file=sys.stderr)
    print(f"{len(offenders)} of {units} units with the checkout's folders in their definitions")
    if units == 0:
        # Nothing read is no proof: the file's layout is not the one expected.
        print(f"{build_ninja}: no compiled unit's definitions found", file=sys.stderr)
        return 1
    return 1 if offenders else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
