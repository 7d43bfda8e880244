"""Spelling helpers shared by the emitters."""

import os
import re


def guid_init(text):
    parts = text.split("-")
    d1, d2, d3 = parts[0], parts[1], parts[2]
    d4 = parts[3] + parts[4]
    bytes_ = ", ".join(f"0x{d4[i:i + 2]}" for i in range(0, 16, 2))
    return f"{{0x{d1}, 0x{d2}, 0x{d3}, {{{bytes_}}}}}"


def u16(text):
    if text is None:
        return "nullptr"
    out = []
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif 32 <= ord(ch) < 127:
            out.append(ch)
        else:
            out.append(f"\\u{ord(ch):04X}")
    return 'u"' + "".join(out) + '"'


def unescape(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), text)


def header_name(path):
    return os.path.splitext(os.path.basename(path))[0] + ".h"


def fold_hash(name):
    h = 0x811C9DC5
    for ch in name:
        c = ord(ch)
        if 0x41 <= c <= 0x5A:
            c += 0x20
        h ^= c
        h = (h * 0x01000193) & 0xFFFFFFFF
    return h


def cpp_int(v):
    if v == -(1 << 31):
        return "(-2147483647 - 1)"
    return str(v)
