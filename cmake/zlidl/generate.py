"""One generation: reads a declaration file with its imports, checks it and
writes the header, the type-information source and the depfile."""

import argparse
import os
import sys

from .analysis import Analyzer
from .checks import check_file, mark_typeinfo
from .emit_header import HeaderEmitter
from .emit_typeinfo import TypeInfoEmitter
from .emit_util import header_name
from .errors import IdlError
from .program import Program
from . import uuids


def generate(args):
    program = Program([os.path.abspath(d) for d in args.include], args.platform_idl)
    main = program.load(args.input)
    analyzer = Analyzer(program, main)
    for idl in program.files.values():
        check_file(program, analyzer, idl)
    for idl in program.files.values():
        mark_typeinfo(program, idl)
    analyzer.headers = set()
    if program.platform_idl and os.path.abspath(program.platform_idl) == main.path:
        header_include = "platform/" + header_name(main.path)
    else:
        header_include = header_name(main.path)
    # The tables first: the header's includes cover what they name too.
    source = TypeInfoEmitter(program, analyzer, main, header_include).source()
    header = HeaderEmitter(program, analyzer, main).header()
    return header, source, sorted(program.depends)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main(argv=None):
    if argv is None:
        argv = sys.argv[1:]
    if argv[:1] == ["--check-uuids"]:
        return uuids.main(argv[1:])
    ap = argparse.ArgumentParser(description="Interface generator")
    ap.add_argument("--header", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--depfile")
    ap.add_argument("--platform-idl")
    ap.add_argument("-I", dest="include", action="append", default=[])
    ap.add_argument("input")
    args = ap.parse_args(argv)
    try:
        header, source, depends = generate(args)
    except IdlError as e:
        print(e, file=sys.stderr)
        return 1
    write_if_changed(args.header, header)
    write_if_changed(args.source, source)
    if args.depfile:
        deps = " ".join(d.replace(" ", "\\ ") for d in depends)
        write_if_changed(args.depfile, f"{args.header} {args.source}: {deps}\n")
    return 0
