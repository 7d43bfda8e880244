#!/usr/bin/env python3
"""Draws the type icons of the data drivers (and of the core's dataset, which the
driver wizard lists with them) and of the transports that had none of their own, as 32x32 RGBA PNGs in the look of the project's other icons:
hard pixel edges, a one-pixel navy outline, the same few colours. Each icon is
a simple pictogram of the sport or of the way the bytes travel; none is a mark
of a league, a provider or a product.

    scripts/draw_icons.py          writes every icon into its module's resources/
    scripts/draw_icons.py --check  fails when a committed icon differs from its drawing

Only the standard library: the PNG is written by hand (one IDAT, no filter).
"""
import math
import os
import struct
import sys
import zlib

SIZE = 32

NAVY = (0x28, 0x46, 0x8C, 255)
DEEP = (0x14, 0x46, 0x8C, 255)
PAPER = (0xFA, 0xFA, 0xF5, 255)
SKY = (0x78, 0xBE, 0xF0, 255)
BLUE = (0x28, 0x6E, 0xC8, 255)
YELLOW = (0xFA, 0xDC, 0x3C, 255)
GREEN = (0x1E, 0x96, 0x3C, 255)
RED = (0xC8, 0x1E, 0x1E, 255)
INK = (0x14, 0x14, 0x14, 255)
GREY = (0x5A, 0x5A, 0x6E, 255)
WOOD = (0xC8, 0x96, 0x28, 255)
LEATHER = (0x96, 0x5A, 0x28, 255)
DARK_LEATHER = (0x50, 0x28, 0x14, 255)
TABLE_LINE = (0x28, 0x5A, 0xAA, 255)
TABLE_HEAD = (0x5A, 0x8C, 0xD2, 255)
TABLE_CELL = (0xE1, 0xEB, 0xFA, 255)
CLEAR = (0, 0, 0, 0)


class Canvas:
    """A 32x32 picture; shapes are predicates on a pixel's centre."""

    def __init__(self):
        self.px = [[CLEAR] * SIZE for _ in range(SIZE)]

    def paint(self, inside, colour):
        for y in range(SIZE):
            for x in range(SIZE):
                if inside(x + 0.5, y + 0.5):
                    self.px[y][x] = colour

    def shape(self, inside, fill, outline=NAVY):
        """Fills the shape and draws its edge: every pixel of it with a
        side-neighbour outside it."""
        mask = [[inside(x + 0.5, y + 0.5) for x in range(SIZE)] for y in range(SIZE)]

        def at(x, y):
            return 0 <= x < SIZE and 0 <= y < SIZE and mask[y][x]

        for y in range(SIZE):
            for x in range(SIZE):
                if not mask[y][x]:
                    continue
                edge = not (at(x - 1, y) and at(x + 1, y) and at(x, y - 1) and at(x, y + 1))
                self.px[y][x] = outline if edge else fill

    def png(self):
        raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in self.px)

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
                chunk(b"IEND", b""))


# ---- Shapes ------------------------------------------------------------------------------

def box(x0, y0, x1, y1):
    """The pixels x0..x1, y0..y1 (inclusive)."""
    return lambda x, y: x0 <= x < x1 + 1 and y0 <= y < y1 + 1


def rounded(x0, y0, x1, y1):
    """A box without its four corner pixels."""
    inner = box(x0, y0, x1, y1)
    corners = {(x0, y0), (x1, y0), (x0, y1), (x1, y1)}
    return lambda x, y: inner(x, y) and (int(x), int(y)) not in corners


def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def segment(x0, y0, x1, y1, width):
    """A straight stroke `width` pixels wide between two points."""
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        return math.hypot(x - (x0 + t * dx), y - (y0 + t * dy)) <= width / 2

    return inside


def polyline(points, width):
    strokes = [segment(*a, *b, width) for a, b in zip(points, points[1:])]
    return lambda x, y: any(s(x, y) for s in strokes)


def polygon(points):
    """Even-odd fill of a closed outline."""

    def inside(x, y):
        hit = False
        for (xa, ya), (xb, yb) in zip(points, points[1:] + points[:1]):
            if (ya > y) != (yb > y) and x < xa + (y - ya) * (xb - xa) / (yb - ya):
                hit = not hit
        return hit

    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


# ---- Drivers: the sport's ball or gear, or what the feed gives ------------------------------

def baseball():
    c = Canvas()
    ball = ellipse(16, 16, 13.6, 13.6)
    c.shape(ball, PAPER)
    inner = ellipse(16, 16, 12.4, 12.4)
    for side in (-1, 1):
        centre = 16 + side * 19.0
        seam = lambda x, y, m=centre: abs(math.hypot(x - m, y - 16) - 12.0) <= 0.55
        c.paint(lambda x, y, s=seam: inner(x, y) and s(x, y), RED)
        # The stitches: short ticks across each seam.
        for degrees in (-50, -30, -10, 10, 30, 50):
            a = math.radians(degrees)
            ux, uy = -side * math.cos(a), math.sin(a)
            tick = segment(centre + ux * 10.8, 16 + uy * 10.8, centre + ux * 13.2, 16 + uy * 13.2, 1.0)
            c.paint(lambda x, y, t=tick: inner(x, y) and t(x, y), RED)
    return c


def football():
    c = Canvas()
    half_width, half_height = 14.0, 8.5
    radius = (half_width ** 2 + half_height ** 2) / (2 * half_height)
    lens = lambda x, y: (math.hypot(x - 16, y - (16 + radius - half_height)) <= radius and
                         math.hypot(x - 16, y - (16 - radius + half_height)) <= radius)
    c.shape(lens, LEATHER, DARK_LEATHER)
    inner = lambda x, y: lens(x - 1, y) and lens(x + 1, y) and lens(x, y - 1) and lens(x, y + 1)
    marks = union(box(10, 15, 21, 16), *[box(x0, 13, x0, 18) for x0 in (11, 14, 17, 20)])
    c.paint(lambda x, y: inner(x, y) and marks(x, y), PAPER)
    return c


def hockey():
    c = Canvas()
    for mirror in (1, -1):
        def m(x, mirror=mirror):
            return x if mirror == 1 else 32 - x

        stick = union(segment(m(7), 2.5, m(20), 22.5, 3.2), segment(m(19), 22.5, m(27.5), 22.5, 4.2))
        c.shape(stick, WOOD)
    c.shape(ellipse(16, 27.5, 5.6, 2.8), INK, INK)
    c.paint(box(12, 26, 19, 26), GREY)
    return c


def streak():
    c = Canvas()
    c.shape(rounded(2, 4, 29, 27), PAPER)
    c.paint(union(box(5, 8, 5, 23), box(5, 23, 26, 23)), GREY)
    line = polyline([(7.5, 20.5), (12.5, 14.5), (16.5, 17.5), (22, 11)], 2.2)
    c.paint(line, RED)
    c.paint(polygon([(19, 8.5), (25.5, 7), (24.5, 13.5)]), RED)
    return c


def bar_chart():
    c = Canvas()
    for (x0, top, colour) in ((6, 17, BLUE), (13, 11, YELLOW), (20, 5, GREEN)):
        c.shape(box(x0, top, x0 + 6, 26), colour)
    c.paint(union(box(3, 3, 4, 28), box(3, 27, 29, 28)), NAVY)
    return c


def television():
    c = Canvas()
    c.paint(union(segment(16, 8.5, 10, 2.5, 1.5), segment(16, 8.5, 22, 2.5, 1.5)), NAVY)
    c.shape(rounded(2, 8, 29, 27), NAVY)
    c.shape(box(5, 11, 26, 24), SKY, DEEP)
    c.paint(box(6, 21, 25, 23), GREEN)
    c.shape(ellipse(16, 17, 4.1, 4.1), PAPER, DEEP)
    c.paint(union(box(6, 28, 9, 29), box(22, 28, 25, 29)), NAVY)
    return c


def tables():
    """The core's dataset, listed among the drivers: two tables, one behind the other."""
    c = Canvas()
    for (x0, y0) in ((9, 3), (2, 11)):
        c.shape(box(x0, y0, x0 + 20, y0 + 17), TABLE_CELL, TABLE_LINE)
        c.paint(box(x0 + 1, y0 + 1, x0 + 19, y0 + 4), TABLE_HEAD)
        c.paint(union(box(x0, y0 + 5, x0 + 20, y0 + 5), box(x0, y0 + 11, x0 + 20, y0 + 11),
                      box(x0 + 7, y0 + 5, x0 + 7, y0 + 17), box(x0 + 14, y0 + 5, x0 + 14, y0 + 17)),
                TABLE_LINE)
    return c


# ---- Transports: how the bytes travel -------------------------------------------------------

def plug():
    c = Canvas()
    for x0 in (10, 18):
        c.shape(box(x0, 2, x0 + 3, 12), YELLOW)
    c.shape(rounded(7, 11, 24, 25), NAVY)
    c.paint(box(10, 15, 21, 16), SKY)
    c.paint(box(14, 25, 17, 30), NAVY)
    return c


def envelope():
    c = Canvas()
    c.shape(box(2, 7, 29, 25), PAPER)
    c.paint(polyline([(2.5, 7.5), (16, 18), (29.5, 7.5)], 1.3), NAVY)
    c.paint(union(segment(2.5, 25, 12.5, 15.5, 1.1), segment(29.5, 25, 19.5, 15.5, 1.1)), GREY)
    return c


def fan_out():
    c = Canvas()
    targets = ((25.5, 6.5), (25.5, 16), (25.5, 25.5))
    for (x1, y1) in targets:
        c.paint(segment(7, 16, x1, y1, 1.6), NAVY)
    for (x1, y1) in targets:
        c.shape(ellipse(x1, y1, 4.2, 4.2), SKY)
    c.shape(ellipse(7, 16, 5.2, 5.2), GREEN)
    return c


def network():
    c = Canvas()
    c.paint(box(1, 15, 30, 16), NAVY)
    for (x0, y0, stub) in ((2, 3, (7, 11, 14)), (18, 3, (23, 11, 14)), (10, 21, (15, 17, 20))):
        c.paint(box(stub[0], stub[1], stub[0] + 1, stub[2]), NAVY)
        c.shape(box(x0, y0, x0 + 11, y0 + 8), NAVY)
        c.paint(box(x0 + 2, y0 + 2, x0 + 9, y0 + 6), SKY)
    return c


ICONS = {
    "Kiv2/source/Drivers/Kiv2MLB/resources/driver.png": baseball,
    "Kiv2/source/Drivers/Kiv2NFL/resources/driver.png": football,
    "Kiv2/source/Drivers/Kiv2NHL/resources/driver.png": hockey,
    "Kiv2/source/Drivers/Kiv2Pointstreak/resources/driver.png": streak,
    "Kiv2/source/Drivers/Kiv2STATS/resources/driver.png": bar_chart,
    "Kiv2/source/Drivers/Kiv2TSN/resources/driver.png": television,
    "Kiv2/source/Kiv2/dataset.png": tables,
    "ZL_Streams/Components/ZLSTcp/resources/stream.png": plug,
    "ZL_Streams/Components/ZLSUdp/resources/udp.png": envelope,
    "ZL_Streams/Components/ZLSUdpM/resources/udpm.png": fan_out,
    "ZL_Streams/Components/ZLSIpx/resources/ipx.png": network,
}


def main(argv):
    check = argv[1:] == ["--check"]
    if argv[1:] and not check:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    stale = []
    for path, draw in ICONS.items():
        data = draw().png()
        target = os.path.join(root, path)
        if check:
            with open(target, "rb") as f:
                if f.read() != data:
                    stale.append(path)
        else:
            with open(target, "wb") as f:
                f.write(data)
    for path in stale:
        print(f"{path}: differs from its drawing (run scripts/draw_icons.py)", file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
