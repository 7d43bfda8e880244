#!/usr/bin/env python3
"""Runs the interface generator over the bad declaration files and the
fixture: each bad file must fail with a message naming the file and line,
a pair of files that share a uuid must fail the build-wide check naming
both places, and generating the fixture twice must give byte-identical files.

Usage: check_idl.py GENERATOR FIXTURE.idl PLATFORM.idl
"""

import concurrent.futures
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# file, file named in the message, line, words the message contains
BAD = [
    ("no_id.idl", "no_id.idl", 6, "has no [id]"),
    ("dup_dispid.idl", "dup_dispid.idl", 9, "dispid 5 of 'Second' is already used by 'First'"),
    ("unknown_type.idl", "unknown_type.idl", 4, "unknown type 'Widget'"),
    ("unknown_base.idl", "unknown_base.idl", 2, "unknown base interface 'INowhere'"),
    ("bad_uuid.idl", "bad_uuid.idl", 2, "malformed uuid"),
    ("propput_no_param.idl", "propput_no_param.idl", 4, "has no value parameter"),
    ("retval_not_last.idl", "retval_not_last.idl", 3, "must be the last"),
    ("cycle_a.idl", "cycle_b.idl", 2, "import cycle"),
    ("dup_uuid.idl", "dup_uuid.idl", 3, "already used by 'IA'"),
    ("syntax.idl", "syntax.idl", 1, "preprocessor"),
    ("deep_parens.idl", "deep_parens.idl", 4, "nested deeper than 64 levels"),
    ("deep_signs.idl", "deep_signs.idl", 3, "nested deeper than 64 levels"),
    ("array_negative.idl", "array_negative.idl", 3, "array bound -1 of field 'data'"),
    ("array_zero.idl", "array_zero.idl", 3, "array bound 0 of field 'data'"),
    ("array_huge.idl", "array_huge.idl", 3, "array bound 99999999999999999999 of field 'data'"),
    ("struct_self.idl", "struct_self.idl", 3, "struct 'Node' contains itself by value"),
    ("struct_cycle.idl", "struct_cycle.idl", 4, "(Outer.inner -> Inner.outers)"),
    ("typedef_cycle.idl", "typedef_cycle.idl", 2, "refers to itself"),
]


def run(generator, idl, out, platform=None):
    cmd = [sys.executable, generator, "--header", os.path.join(out, "x.h"),
           "--source", os.path.join(out, "x.cpp")]
    if platform:
        cmd += ["--platform-idl", platform]
    return subprocess.run(cmd + [idl], capture_output=True, text=True)


# Each file of the pair generates alone; listed together they clash.
CLASH = [("uuid_clash_a.idl", 3), ("uuid_clash_b.idl", 4)]


def check_clash(generator, platform, tmp):
    failures = []
    for name, _ in CLASH:
        r = run(generator, os.path.join(HERE, "bad", name), tmp, platform)
        if r.returncode != 0:
            failures.append(f"{name} alone: {r.stderr.strip()}")
    for order in (CLASH, CLASH[::-1]):
        listing = os.path.join(tmp, "files.txt")
        with open(listing, "w", encoding="utf-8") as f:
            f.writelines(os.path.join(HERE, "bad", name) + "\n" for name, _ in order)
        r = subprocess.run([sys.executable, generator, "--check-uuids", listing,
                            "--platform-idl", platform], capture_output=True, text=True)
        msg = r.stderr.strip()
        places = [f"{name}:{line}:" for name, line in CLASH]
        if r.returncode != 1 or not all(p in msg for p in places) or "is already used by" not in msg:
            failures.append(f"uuid clash: expected {places}, got status {r.returncode}: {msg!r}")
    return failures


def check_bad(generator, platform, case, tmp):
    name, named, line, words = case
    r = run(generator, os.path.join(HERE, "bad", name), tmp, platform)
    msg = r.stderr.strip()
    where = f"{named}:{line}:"
    if r.returncode != 1 or where not in msg or words not in msg:
        return [f"{name}: expected '{where}' and '{words}', got status {r.returncode}: {msg!r}"]
    return []


def main():
    generator, fixture, platform = sys.argv[1:4]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        # The runs are independent processes: a few at a time keep the test
        # short on a busy machine.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            clash_dir = os.path.join(tmp, "clash")
            os.mkdir(clash_dir)
            clash = pool.submit(check_clash, generator, platform, clash_dir)
            for found in pool.map(lambda case: check_bad(generator, platform, case, tmp), BAD):
                failures += found
            failures += clash.result()
        outputs = []
        for i in range(2):
            d = os.path.join(tmp, f"run{i}")
            os.mkdir(d)
            r = run(generator, fixture, d, platform)
            if r.returncode != 0:
                failures.append(f"fixture failed: {r.stderr.strip()}")
                break
            outputs.append([open(os.path.join(d, f), "rb").read() for f in ("x.h", "x.cpp")])
        if len(outputs) == 2 and outputs[0] != outputs[1]:
            failures.append("two generations of the fixture differ")
        if outputs:
            header = outputs[0][0].decode()
            # Custom interfaces get no type information wherever they stand;
            # the library's dual interface, dispinterface and class do.
            for name, wanted in (("IFixtureCustom", False), ("IFixture", True),
                                 ("_IFixtureEvents", True), ("Fixture", True)):
                declared = f"TypeInfoObject {name};" in header
                if declared != wanted:
                    failures.append(f"type information of {name}: expected {wanted}")
    for f in failures:
        print(f)
    print(f"{len(BAD)} bad files checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
