#!/usr/bin/env python3
# Draws tovi's icon, windows/tovi.ico: a prompt (a chevron and a bar) in
# white on a slate square with rounded corners, at 16, 32 and 48 pixels, in
# the 32-bit format every Windows since XP reads.
#
#   python3 windows/tovi-icon.py > windows/tovi.ico
import struct
import sys

SLATE = (0x55, 0x3A, 0x2B)  # blue-grey, as BGR


def inside_rounded_square(x, y, size, radius):
    # The distance from the nearest corner's centre, where there is one.
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def near_segment(px, py, ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    qx, qy = ax + t * dx, ay + t * dy
    return (px - qx) ** 2 + (py - qy) ** 2 <= (width / 2) ** 2


def pixel(x, y, size):
    # Sampled at the pixel's centre, on a 48-unit drawing.
    s = 48 / size
    u, v = (x + 0.5) * s, (y + 0.5) * s
    if not inside_rounded_square(u, v, 48, 9):
        return None
    stroke = 6.5
    white = (near_segment(u, v, 12, 14, 24, 24, stroke) or
             near_segment(u, v, 24, 24, 12, 34, stroke) or
             near_segment(u, v, 27, 34, 37, 34, stroke))
    return (0xFF, 0xFF, 0xFF) if white else SLATE


def image(size):
    # Bottom-up rows of BGRA, then the AND mask (all 0: alpha decides).
    rows = []
    for y in reversed(range(size)):
        row = b""
        for x in range(size):
            colour = pixel(x, y, size)
            row += bytes(colour) + b"\xff" if colour else b"\0\0\0\0"
        rows.append(row)
    mask_row = b"\0" * (((size + 31) // 32) * 4)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0,
                         0, 0, 0, 0, 0)
    return header + b"".join(rows) + mask_row * size


sizes = [16, 32, 48]
images = [image(size) for size in sizes]
out = struct.pack("<HHH", 0, 1, len(sizes))
offset = 6 + 16 * len(sizes)
for size, data in zip(sizes, images):
    out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
sys.stdout.buffer.write(out + b"".join(images))
