"""The build-wide uuid check. One generation sees a file and its imports
only; two files that never import each other could still give one uuid to
different things, which would show only at run time (a class registered over
another, an interface answered for the wrong one). This check reads every
declaration file of the build and refuses such a pair, naming both places.

Usage: zl_idl.py --check-uuids LIST [--stamp FILE] [--depfile FILE]
                 [--platform-idl FILE]
LIST has one line per declaration file of the build: its path, then the
directories its imports are searched in, separated by tabs.
"""

import argparse
import os
import sys

from .errors import IdlError
from .program import Program

KIND_WORDS = {"interface": "interface", "dispinterface": "dispinterface",
              "coclass": "class", "library": "library", "guid": "GUID constant"}


def read_list(path):
    entries = []
    try:
        with open(path, encoding="utf-8") as f:
            for line in f.read().splitlines():
                fields = [x for x in line.split("\t") if x]
                if fields:
                    entries.append((fields[0], fields[1:]))
    except (OSError, UnicodeDecodeError) as e:
        raise IdlError(path, f"cannot read the list of declaration files: {e}")
    return entries


def check(entries, platform_idl):
    """Every declaration with a uuid across the files, each read with its own
    imports; raises at the first uuid that two different declarations share.
    Returns the files read."""
    seen = {}       # uuid -> Decl
    depends = set()
    for path, include_dirs in entries:
        program = Program([os.path.abspath(d) for d in include_dirs], platform_idl)
        program.load(path)
        depends.update(program.depends)
        # Declarations in file order, so the message is the same on every run.
        for decl in sorted(program.uuids.values(), key=lambda d: site(d.uuid[1])):
            text, where = decl.uuid
            old = seen.get(text)
            if old is None:
                seen[text] = decl
            elif site(old.uuid[1]) != site(where):
                raise IdlError(where, f"uuid {text} of {KIND_WORDS[decl.kind]} '{decl.name}' is "
                                      f"already used by {KIND_WORDS[old.kind]} '{old.name}' "
                                      f"at {old.uuid[1]}")
    return sorted(depends)


def site(where):
    return (os.path.realpath(where.file), where.line, where.col)


def main(argv):
    ap = argparse.ArgumentParser(prog="zl_idl.py --check-uuids",
                                 description="Build-wide uuid check")
    ap.add_argument("list")
    ap.add_argument("--stamp")
    ap.add_argument("--depfile")
    ap.add_argument("--platform-idl")
    args = ap.parse_args(argv)
    try:
        depends = check(read_list(args.list), args.platform_idl)
    except IdlError as e:
        if args.stamp and os.path.exists(args.stamp):
            os.remove(args.stamp)
        print(e, file=sys.stderr)
        return 1
    if args.depfile:
        deps = " ".join(d.replace(" ", "\\ ") for d in depends)
        with open(args.depfile, "w", encoding="utf-8") as f:
            f.write(f"{args.stamp or args.list}: {deps}\n")
    if args.stamp:
        with open(args.stamp, "w", encoding="utf-8") as f:
            f.write(f"{len(depends)} declaration files checked\n")
    return 0
