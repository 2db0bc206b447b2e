#!/usr/bin/env python3
"""Draws the Windows program's icon and writes it as an .ico file.

A white "T" over a teal rounded square, with an amber node at the foot of the
stem: the connector between the shop and its catalogue. Sizes 16, 32 and 48
are 32-bit BMP images (what every Windows shell reads), 256 a PNG image (what
Windows expects at that size). Only the standard library; the output is the
same byte for byte on every run, so the committed src/resources/telvora.ico
can be checked against it:

    scripts/make-icon.py src/resources/telvora.ico
"""
import struct
import sys
import zlib

TEAL = (0x0F, 0x6E, 0x6E)
TEAL_LIGHT = (0x1A, 0x93, 0x8A)
WHITE = (0xFF, 0xFF, 0xFF)
AMBER = (0xF5, 0xA6, 0x23)
SIZES = (16, 32, 48, 256)


def in_rounded_square(x, y, inset, radius):
    lo, hi = inset, 1.0 - inset
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def colour_at(x, y):
    """The colour of the design at (x, y) in the unit square, or None."""
    # Edges on sixteenths: sharp at 16, 32, 48 and 256 pixels alike.
    if (x - 0.5) ** 2 + (y - 12.5 / 16) ** 2 <= (1.6 / 16) ** 2:
        return AMBER
    if 3 / 16 <= x <= 13 / 16 and 3 / 16 <= y <= 5 / 16:
        return WHITE
    if 7 / 16 <= x <= 9 / 16 and 3 / 16 <= y <= 11 / 16:
        return WHITE
    if in_rounded_square(x, y, 1 / 32, 0.20):
        # Lighter towards the top.
        t = y
        return tuple(round(a + (b - a) * t) for a, b in zip(TEAL_LIGHT, TEAL))
    return None


def render(size):
    """Rows of RGBA pixels, top row first, each edge smoothed by 4x4 samples."""
    n = 4
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(n):
                for sx in range(n):
                    c = colour_at((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if c is not None:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            if a:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / (n * n))))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bmp(rows):
    """A DIB as icons hold it: double height, colours bottom-up, then the mask."""
    size = len(rows)
    mask_stride = (size + 31) // 32 * 4
    colours = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, pixel in enumerate(row):
            if pixel[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(colours) + len(mask), 0, 0, 0, 0)
    return header + colours + mask


def ico(images):
    """images: (size, encoded image) pairs."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-icon.py OUTPUT.ico")
    images = [(s, png(render(s)) if s == 256 else bmp(render(s))) for s in SIZES]
    with open(sys.argv[1], "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
