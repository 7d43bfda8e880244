#!/usr/bin/env python3
"""Resource generator: turns resource manifests into one C++ source.

Manifest format (one entry per line; blank lines and lines starting with '#'
are ignored):

    STRING <id> "<text>"     UTF-8 text with the escapes \\" \\\\ \\n \\r \\t \\uXXXX,
                             stored as UTF-16; a character beyond U+FFFF
                             may be escaped as its surrogate pair, a lone
                             surrogate is refused
    ICON <id> <file>         PNG or ICO bytes
    BITMAP <id> <file>       PNG or BMP bytes
    DIALOG <id> <file>       a dialog record, embedded verbatim and checked:
                             UTF-8 lines "size <w> <h>" (required, 0-32767),
                             'caption "<text>"' and 'font "<face>" <points>'
                             (optional, points 1-144), '#' comment lines
    <TYPE> <id> <file>       any other type (XML above all): the file's bytes,
                             verbatim

Ids run from 1 to 65535. Type names are ASCII letters, digits and '_',
compared without regard to case. File paths are relative to the manifest.
The same id may exist under different types; a (type, id) pair may appear
once in the merged table of one binary (its own manifest plus those of the
libraries it links).

Usage: zl_resources.py --output OUT.cpp [--depfile OUT.d] MANIFEST...
Errors name the manifest and line and exit with status 1.
"""

import argparse
import os
import re
import sys

TYPE_RE = re.compile(r"^[A-Za-z0-9_]+$")


class ManifestError(Exception):
    pass


def escaped_unit(text, i, where):
    """The UTF-16 code unit of the \\uXXXX escape at text[i]."""
    digits = text[i + 2:i + 6]
    if len(digits) != 4 or not all(d in "0123456789abcdefABCDEF" for d in digits):
        raise ManifestError(f"{where}: bad escape \\u{digits}")
    return int(digits, 16)


def parse_string(text, where):
    if not text.startswith('"'):
        raise ManifestError(f"{where}: string text must start with '\"'")
    out = []
    i = 1
    while i < len(text):
        c = text[i]
        if c == '"':
            if text[i + 1:].strip():
                raise ManifestError(f"{where}: unexpected text after the closing quote")
            return "".join(out)
        if c == "\\":
            if i + 1 >= len(text):
                break
            e = text[i + 1]
            simple = {'"': '"', "\\": "\\", "n": "\n", "r": "\r", "t": "\t"}
            if e in simple:
                out.append(simple[e])
                i += 2
                continue
            if e == "u":
                unit = escaped_unit(text, i, where)
                i += 6
                if 0xDC00 <= unit <= 0xDFFF:
                    raise ManifestError(f"{where}: \\u{unit:04X} is a lone low surrogate")
                if 0xD800 <= unit <= 0xDBFF:
                    # UTF-16 text may spell a character beyond the BMP as an
                    # escaped pair; it stands for one character.
                    low = escaped_unit(text, i, where) if text.startswith("\\u", i) else None
                    if low is None or not 0xDC00 <= low <= 0xDFFF:
                        raise ManifestError(f"{where}: \\u{unit:04X} is a high surrogate "
                                            "without its low half")
                    out.append(chr(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)))
                    i += 6
                    continue
                out.append(chr(unit))
                continue
            raise ManifestError(f"{where}: bad escape \\{e}")
        out.append(c)
        i += 1
    raise ManifestError(f"{where}: unterminated string")


def dialog_words(line):
    """The words of one record statement; a quoted word is kept with a
    leading '"' so that it cannot pass for a number. None when malformed."""
    words = []
    i = 0
    while i < len(line):
        if line[i] in " \t":
            i += 1
            continue
        if line[i] == '"':
            i += 1
            word = []
            while i < len(line) and line[i] != '"':
                if line[i] == "\\":
                    if i + 1 >= len(line) or line[i + 1] not in '"\\':
                        return None
                    i += 1
                word.append(line[i])
                i += 1
            if i >= len(line):
                return None
            i += 1
            words.append('"' + "".join(word))
            continue
        start = i
        while i < len(line) and line[i] not in " \t":
            i += 1
        words.append(line[start:i])
    return words


def dialog_number(word, low, high):
    if not re.fullmatch(r"[0-9]+", word):
        return None
    value = int(word)
    return value if low <= value <= high else None


def check_dialog_record(data, where):
    """The same grammar platform::ParseDialogRecord accepts."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise ManifestError(f"{where}: dialog record is not UTF-8")
    seen = set()
    for number, raw in enumerate(text.split("\n"), 1):
        line = raw.rstrip("\r").lstrip(" \t")
        if not line or line.startswith("#"):
            continue
        words = dialog_words(line)
        bad = ManifestError(f"{where}: dialog record line {number} is malformed: {line}")
        if not words or words[0] in seen:
            raise bad
        keyword = words[0]
        if keyword == "size" and len(words) == 3:
            if dialog_number(words[1], 0, 32767) is None or dialog_number(words[2], 0, 32767) is None:
                raise bad
        elif keyword == "caption" and len(words) == 2:
            if not words[1].startswith('"'):
                raise bad
        elif keyword == "font" and len(words) == 3:
            if (not words[1].startswith('"') or len(words[1]) < 2
                    or dialog_number(words[2], 1, 144) is None):
                raise bad
        else:
            raise bad
        seen.add(keyword)
    if "size" not in seen:
        raise ManifestError(f"{where}: dialog record has no size line")


def parse_manifest(path, deps):
    entries = []
    base = os.path.dirname(os.path.abspath(path))
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise ManifestError(f"{path}: cannot read manifest: {e.strerror}")
    try:
        lines = data.decode("utf-8").splitlines()
    except UnicodeDecodeError as e:
        # The bad byte sits on the last line of what decodes before it.
        before = data[:e.start].decode("utf-8")
        line = len((before + "x").splitlines())
        raise ManifestError(f"{path}:{line}: the manifest is not UTF-8 text")
    for number, raw in enumerate(lines, 1):
        where = f"{path}:{number}"
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        parts = line.split(None, 2)
        if len(parts) < 3:
            raise ManifestError(f"{where}: expected TYPE ID SOURCE")
        rtype, rid, source = parts
        if not TYPE_RE.match(rtype):
            raise ManifestError(f"{where}: bad type name '{rtype}'")
        rtype = rtype.upper()
        if not rid.isdigit() or not 1 <= int(rid) <= 65535:
            raise ManifestError(f"{where}: id '{rid}' is not between 1 and 65535")
        rid = int(rid)
        if rtype == "STRING":
            data = parse_string(source, where).encode("utf-16-le")
        else:
            file_path = os.path.join(base, source)
            try:
                with open(file_path, "rb") as f:
                    data = f.read()
            except OSError:
                raise ManifestError(f"{where}: missing file '{source}'")
            deps.append(file_path)
            if rtype == "DIALOG":
                check_dialog_record(data, where)
        entries.append((rtype, rid, data, where))
    return entries


def emit(entries, out):
    lines = [
        "// Generated by zl_resources.py; do not edit.",
        '#include "platform/resources.h"',
        "",
        "namespace {",
    ]
    for n, (rtype, rid, data, _) in enumerate(entries):
        if rtype == "STRING":
            units = [data[i] | (data[i + 1] << 8) for i in range(0, len(data), 2)] + [0]
            body = ",".join(str(u) for u in units)
            lines.append(f"alignas(2) const char16_t zl_res_{n}[] = {{{body}}};")
        else:
            body = ",".join(str(b) for b in data + b"\0")
            lines.append(f"alignas(8) const unsigned char zl_res_{n}[] = {{{body}}};")
    lines.append("const platform::ResourceEntry zl_resource_table[] = {")
    for n, (rtype, rid, data, _) in enumerate(entries):
        lines.append(f'  {{"{rtype}", {rid}, zl_res_{n}, {len(data)}}},')
    if not entries:
        lines.append('  {"", 0, nullptr, 0},')
    lines += [
        "};",
        "struct ZlResourceRegistration {",
        "  ZlResourceRegistration() {",
        f"    platform::RegisterResourceTable(ThisModule(), zl_resource_table, {len(entries)});",
        "  }",
        "  ~ZlResourceRegistration() {",
        "    platform::UnregisterResourceTable(ThisModule(), zl_resource_table);",
        "  }",
        "} zl_resource_registration;",
        "}  // namespace",
        "",
    ]
    text = "\n".join(lines)
    try:
        with open(out, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    parser.add_argument("--depfile")
    parser.add_argument("manifests", nargs="*")
    args = parser.parse_args()

    # The generator itself heads the list: a depfile naming nothing is never
    # taken as read, so a binary without manifests would be embedded again at
    # every build.
    deps = [os.path.abspath(__file__)] + list(args.manifests)
    entries = []
    seen = {}
    try:
        for manifest in args.manifests:
            for entry in parse_manifest(manifest, deps):
                key = (entry[0], entry[1])
                if key in seen:
                    raise ManifestError(
                        f"{entry[3]}: duplicate {entry[0]} {entry[1]} (first at {seen[key]})")
                seen[key] = entry[3]
                entries.append(entry)
    except ManifestError as e:
        print(f"zl_resources: error: {e}", file=sys.stderr)
        return 1

    entries.sort(key=lambda e: (e[0], e[1]))
    emit(entries, args.output)
    if args.depfile:
        def esc(p):
            return p.replace(" ", "\\ ")
        with open(args.depfile, "w", encoding="utf-8") as f:
            f.write(f"{esc(args.output)}: " + " ".join(esc(os.path.abspath(d)) for d in deps) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
