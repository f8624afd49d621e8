#!/usr/bin/env python3
"""Draws icon 207 of Automation.dll: a 48x48, 256-colour icon with a cube
(the 3D engine) on a rounded blue tile and a green arrow (the update).

    python3 make_icon.py Automation.ico
"""
import math
import struct
import sys

SIZE = 48


def inside_rounded(x, y, r=8):
    cx = min(max(x, r), SIZE - 1 - r)
    cy = min(max(y, r), SIZE - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_poly(x, y, pts):
    c = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            c = not c
        j = i
    return c


def pixel(x, y):
    """RGB of the pixel, or None when it is transparent."""
    px, py = x + 0.5, y + 0.5
    if not inside_rounded(px, py):
        return None
    # Cube: top, left and right faces around the centre.
    c = (24, 25)
    top = [(c[0], c[1] - 15), (c[0] + 13, c[1] - 8), (c[0], c[1] - 1), (c[0] - 13, c[1] - 8)]
    left = [(c[0] - 13, c[1] - 8), (c[0], c[1] - 1), (c[0], c[1] + 15), (c[0] - 13, c[1] + 8)]
    right = [(c[0], c[1] - 1), (c[0] + 13, c[1] - 8), (c[0] + 13, c[1] + 8), (c[0], c[1] + 15)]
    # Arrow: a green ring segment with a head, lower right.
    ax, ay, ar = 35, 35, 8
    d = math.hypot(px - ax, py - ay)
    ang = math.degrees(math.atan2(py - ay, px - ax)) % 360
    if 6 <= d <= 9.5 and (ang <= 200 or ang >= 300):
        return (40, 190, 70)
    head = [(ax + 2, ay - 14), (ax + 9, ay - 8), (ax + 1, ay - 3)]
    if in_poly(px, py, head):
        return (40, 190, 70)
    if in_poly(px, py, top):
        return (235, 240, 250)
    if in_poly(px, py, left):
        return (150, 185, 235)
    if in_poly(px, py, right):
        return (90, 130, 200)
    # Tile: vertical gradient.
    t = y / (SIZE - 1)
    return (int(20 + 20 * t), int(60 + 30 * t), int(140 + 60 * (1 - t)))


def main(out):
    pixels = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    palette = []
    for row in pixels:
        for p in row:
            if p is not None and p not in palette:
                palette.append(p)
    if len(palette) > 255:
        raise SystemExit("too many colours: %d" % len(palette))
    index = {p: i + 1 for i, p in enumerate(palette)}  # 0: transparent (black)
    colours = [(0, 0, 0)] + palette
    colours += [(0, 0, 0)] * (256 - len(colours))

    xor = bytearray()
    mask = bytearray()
    for y in reversed(range(SIZE)):  # bottom-up
        xor += bytes(index.get(p, 0) if p is not None else 0 for p in pixels[y])
        bits = 0
        row = bytearray()
        for x in range(SIZE):
            bits = (bits << 1) | (1 if pixels[y][x] is None else 0)
            if x % 8 == 7:
                row.append(bits)
                bits = 0
        row += b"\0" * ((4 - len(row) % 4) % 4)
        mask += row
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 8, 0, len(xor) + len(mask), 0, 0, 256, 0)
    pal = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in colours)
    image = header + pal + bytes(xor) + bytes(mask)
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(image), 6 + 16)
    with open(out, "wb") as f:
        f.write(icondir + entry + image)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "Automation.ico")
