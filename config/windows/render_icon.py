#!/usr/bin/env python3
"""Renders the shield logo at the six sizes of the executable's icon and packs
them, in resource order, into config/icons/icon.ico (needs ImageMagick).

Same drawing as the window icon: a deep blue shield, a lighter inner field and
a white quill stroke, on a 32-unit grid, supersampled for smooth edges."""
import math
import os
import subprocess
import tempfile

SIZES = [32, 16, 24, 48, 64, 256]
SAMPLES = 4
OUTER = (30, 58, 138)
INNER = (59, 130, 246)
QUILL = (255, 255, 255)


def inside_shield(x, y, inset):
    top, bottom, half_width, centre = 3.0 + inset, 30.0 - inset, 12.0 - inset, 16.0
    if y < top or y > bottom:
        return False
    dip = 1.5 * (1.0 - (abs(x - centre) / half_width) ** 2)
    if y < top + dip:
        return False
    shoulder = 16.0
    if y <= shoulder:
        return abs(x - centre) <= half_width
    t = (y - shoulder) / (bottom - shoulder)
    return abs(x - centre) <= half_width * math.sqrt(max(0.0, 1.0 - t * t))


def colour_at(x, y):
    if not inside_shield(x, y, 0.0):
        return None
    inner = inside_shield(x, y, 2.0)
    quill = abs((x - 16.0) + (y - 16.0) * 0.6) < 1.1 and 8.0 < y < 25.0
    if quill and inner:
        return QUILL
    return INNER if inner else OUTER


def render(size):
    scale = 32.0 / size
    pixels = bytearray()
    for row in range(size):
        for col in range(size):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (col + (sx + 0.5) / SAMPLES) * scale
                    y = (row + (sy + 0.5) / SAMPLES) * scale
                    c = colour_at(x, y)
                    if c:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            if a:
                pixels += bytes((r // a, g // a, b // a, 255 * a // (SAMPLES * SAMPLES)))
            else:
                pixels += bytes(4)
    return bytes(pixels)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = os.path.join(here, "..", "icons", "icon.ico")
    with tempfile.TemporaryDirectory() as work:
        pngs = []
        for size in SIZES:
            raw = os.path.join(work, f"{size}.rgba")
            with open(raw, "wb") as out:
                out.write(render(size))
            png = os.path.join(work, f"{size}.png")
            subprocess.run(["convert", "-size", f"{size}x{size}", "-depth", "8", f"rgba:{raw}", png], check=True)
            pngs.append(png)
        subprocess.run(["convert", *pngs, target], check=True)


if __name__ == "__main__":
    main()
