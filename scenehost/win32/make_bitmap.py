#!/usr/bin/env python3
"""Draws bitmap 250 of scenehost.dll: 250 x 48 pixels, 24 bits per pixel,
no colour table: a dusk sky over a city skyline with lit windows, and a
road with a dashed line.

    python3 make_bitmap.py scenehost.bmp
"""
import struct
import sys

W, H = 250, 48

# Buildings: (left, width, top); the ground is at y = 40.
BUILDINGS = [(2, 14, 22), (18, 10, 12), (30, 18, 26), (50, 12, 8), (64, 20, 18), (86, 8, 28),
             (96, 16, 14), (114, 22, 6), (138, 12, 20), (152, 18, 11), (172, 10, 24), (184, 20, 16),
             (206, 12, 4), (220, 16, 21), (238, 10, 15)]
GROUND = 40


def sky(y):
    # Deep blue at the top to orange at the horizon.
    t = y / GROUND
    top, low = (24, 32, 86), (236, 140, 64)
    return tuple(int(a + (b - a) * t) for a, b in zip(top, low))


def pixel(x, y):
    if y >= GROUND:
        if y == 44 and (x // 6) % 2 == 0:
            return (230, 220, 120)
        return (50, 50, 56)
    for i, (left, width, top) in enumerate(BUILDINGS):
        if left <= x < left + width and y >= top:
            # Windows: 2 x 2 on a 4 x 4 grid, some lit.
            wx, wy = x - left - 2, y - top - 2
            if 0 <= wx < width - 3 and wy >= 0 and y < GROUND - 2 and wx % 4 < 2 and wy % 4 < 2:
                lit = ((wx // 4) * 7 + (wy // 4) * 3 + i) % 5 < 2
                return (255, 214, 90) if lit else (40, 44, 70)
            shade = 20 + (i % 3) * 8
            return (shade, shade + 4, shade + 18)
    # A moon.
    if (x - 200) ** 2 + (y - 9) ** 2 <= 16:
        return (250, 248, 220)
    return sky(y)


def main(path):
    stride = (W * 3 + 3) & ~3
    rows = []
    for y in range(H - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(W):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (stride - W * 3)
        rows.append(bytes(row))
    data = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(data), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(header + info + data)


if __name__ == "__main__":
    main(sys.argv[1])
