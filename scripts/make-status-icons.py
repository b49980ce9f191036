#!/usr/bin/env python3
"""Draws the schedule editor's status icons (16 x 16 RGBA PNG) into
resources/tools. Run again after changing a shape; the PNGs are committed.

    python3 scripts/make-status-icons.py
"""
import math
import os
import struct
import zlib

SIZE = 16
SAMPLES = 4  # per axis, for smooth edges

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "resources", "tools")


def disc(x, y):
    return math.hypot(x - 8, y - 8) <= 7


def segment(x, y, ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= width / 2


def check(x, y):
    return segment(x, y, 4.5, 8.5, 7, 11, 2) or segment(x, y, 7, 11, 11.5, 5, 2)


def cross(x, y):
    return segment(x, y, 5, 5, 11, 11, 2) or segment(x, y, 11, 5, 5, 11, 2)


def bang(x, y):
    return segment(x, y, 8, 4, 8, 9, 2) or math.hypot(x - 8, y - 11.8) <= 1.1


def bar(x, y):
    return segment(x, y, 4.5, 8, 11.5, 8, 2)


def icon(fill, mark):
    """Rows of RGBA bytes: a disc of the fill colour with a white mark."""
    rows = []
    for py in range(SIZE):
        row = bytearray()
        for px in range(SIZE):
            totals = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    if fill is None or not disc(x, y):
                        continue
                    colour = (255, 255, 255) if mark(x, y) else fill
                    for i in range(3):
                        totals[i] += colour[i]
                    totals[3] += 1
            n = SAMPLES * SAMPLES
            if totals[3]:
                row += bytes(int(round(totals[i] / totals[3])) for i in range(3))
            else:
                row += b"\0\0\0"
            row.append(int(round(255 * totals[3] / n)))
        rows.append(bytes(row))
    return rows


def png(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


ICONS = {
    "playlistOK": ((40, 170, 60), check),
    "missingPlaylist": ((210, 40, 40), cross),
    "missingClip": ((235, 150, 20), bang),
    "clipCut": ((50, 110, 210), bar),
    "empty": (None, None),
}

os.makedirs(OUT, exist_ok=True)
for name, (fill, mark) in ICONS.items():
    with open(os.path.join(OUT, name + ".png"), "wb") as f:
        f.write(png(icon(fill, mark)))
