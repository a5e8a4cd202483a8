#!/usr/bin/env python3
"""Draws the window's images into images/: the logo banner, the dial, the two
monitor switch icons and the window icon.

Standard library only. Shapes are simple geometric primitives; each layer is
rasterised with 4 x 4 supersampling per pixel and composited "over" onto a
transparent canvas, then written as 8-bit RGBA PNG.

Usage: python3 scripts/draw_images.py [output-dir]   (default: images/)
"""

import math
import os
import struct
import sys
import zlib

SUPERSAMPLE = 4


# ---------------------------------------------------------------- primitives
# Each primitive has a bounding box (x0, y0, x1, y1) in pixel coordinates and
# contains(x, y) for a sample point. Pixel (i, j) covers [i, i+1) x [j, j+1).


class Disk:
    def __init__(self, cx, cy, r):
        self.cx, self.cy, self.r2 = cx, cy, r * r
        self.bbox = (cx - r, cy - r, cx + r, cy + r)

    def contains(self, x, y):
        dx, dy = x - self.cx, y - self.cy
        return dx * dx + dy * dy <= self.r2


class Ring:
    def __init__(self, cx, cy, r_outer, r_inner):
        self.cx, self.cy = cx, cy
        self.ro2, self.ri2 = r_outer * r_outer, r_inner * r_inner
        self.bbox = (cx - r_outer, cy - r_outer, cx + r_outer, cy + r_outer)

    def contains(self, x, y):
        dx, dy = x - self.cx, y - self.cy
        d2 = dx * dx + dy * dy
        return self.ri2 <= d2 <= self.ro2


class Capsule:
    """A straight stroke of half-width r with round ends."""

    def __init__(self, x0, y0, x1, y1, r):
        self.x0, self.y0, self.r2 = x0, y0, r * r
        self.dx, self.dy = x1 - x0, y1 - y0
        self.len2 = self.dx * self.dx + self.dy * self.dy
        self.bbox = (min(x0, x1) - r, min(y0, y1) - r, max(x0, x1) + r, max(y0, y1) + r)

    def contains(self, x, y):
        px, py = x - self.x0, y - self.y0
        t = 0.0 if self.len2 == 0 else max(0.0, min(1.0, (px * self.dx + py * self.dy) / self.len2))
        ex, ey = px - t * self.dx, py - t * self.dy
        return ex * ex + ey * ey <= self.r2


def _polar(cx, cy, r, deg):
    """Point on a circle; angles in degrees, counter-clockwise, 0 = right."""
    a = math.radians(deg)
    return cx + r * math.cos(a), cy - r * math.sin(a)


class Arc:
    """A circular stroke of half-width w from angle a0 counter-clockwise to a1
    (degrees, 0 = right, 90 = up), with round ends."""

    def __init__(self, cx, cy, r, w, a0, a1):
        self.cx, self.cy, self.r, self.w = cx, cy, r, w
        self.a0 = a0 % 360.0
        self.span = (a1 - a0) % 360.0 or 360.0
        self.caps = [Disk(*_polar(cx, cy, r, a0), w), Disk(*_polar(cx, cy, r, a1), w)]
        ro = r + w
        self.bbox = (cx - ro, cy - ro, cx + ro, cy + ro)

    def contains(self, x, y):
        dx, dy = x - self.cx, self.cy - y
        if abs(math.hypot(dx, dy) - self.r) <= self.w:
            ang = (math.degrees(math.atan2(dy, dx)) - self.a0) % 360.0
            if ang <= self.span:
                return True
        return any(c.contains(x, y) for c in self.caps)


class Polygon:
    def __init__(self, points):
        self.pts = points
        xs, ys = [p[0] for p in points], [p[1] for p in points]
        self.bbox = (min(xs), min(ys), max(xs), max(ys))

    def contains(self, x, y):
        inside = False
        n = len(self.pts)
        for i in range(n):
            x0, y0 = self.pts[i]
            x1, y1 = self.pts[(i + 1) % n]
            if (y0 > y) != (y1 > y) and x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
                inside = not inside
        return inside


# ---------------------------------------------------------------- canvas


class Canvas:
    """RGBA canvas with premultiplied float channels, transparent at start."""

    def __init__(self, width, height):
        self.w, self.h = width, height
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def fill(self, shapes, colour, alpha=1.0):
        """Paints the union of `shapes` in `colour` (r, g, b in 0..255)."""
        x0 = max(0, int(math.floor(min(s.bbox[0] for s in shapes))))
        y0 = max(0, int(math.floor(min(s.bbox[1] for s in shapes))))
        x1 = min(self.w, int(math.ceil(max(s.bbox[2] for s in shapes))) + 1)
        y1 = min(self.h, int(math.ceil(max(s.bbox[3] for s in shapes))) + 1)
        offsets = [(k + 0.5) / SUPERSAMPLE for k in range(SUPERSAMPLE)]
        total = SUPERSAMPLE * SUPERSAMPLE
        r, g, b = (c / 255.0 for c in colour)
        for j in range(y0, y1):
            for i in range(x0, x1):
                near = [s for s in shapes
                        if s.bbox[0] <= i + 1 and s.bbox[2] >= i and s.bbox[1] <= j + 1
                        and s.bbox[3] >= j]
                if not near:
                    continue
                hits = 0
                for oy in offsets:
                    for ox in offsets:
                        x, y = i + ox, j + oy
                        if any(s.contains(x, y) for s in near):
                            hits += 1
                if hits == 0:
                    continue
                a = alpha * hits / total
                p = self.px[j * self.w + i]
                keep = 1.0 - a
                p[0] = r * a + p[0] * keep
                p[1] = g * a + p[1] * keep
                p[2] = b * a + p[2] * keep
                p[3] = a + p[3] * keep

    def png(self):
        rows = bytearray()
        for j in range(self.h):
            rows.append(0)  # filter type: none
            for i in range(self.w):
                r, g, b, a = self.px[j * self.w + i]
                if a <= 0.0:
                    rows += b"\x00\x00\x00\x00"
                    continue
                rows += bytes(min(255, int(round(c / a * 255.0))) for c in (r, g, b))
                rows.append(min(255, int(round(a * 255.0))))
        return encode_png(self.w, self.h, bytes(rows))


def encode_png(width, height, raw_rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw_rows, 9)) + chunk(b"IEND", b""))


# ---------------------------------------------------------------- artwork

NAVY = (31, 45, 61)
TEAL = (14, 124, 134)
WHITE = (255, 255, 255)


def emblem(canvas, cx, cy, radius):
    """The brand mark: a teal disk with a white bird in flight."""
    canvas.fill([Disk(cx, cy, radius)], TEAL)
    k = radius / 38.0
    w = 3.6 * k
    wing = 12.5 * k
    base = cy + 6.0 * k
    canvas.fill([
        Arc(cx - wing, base, wing, w, 15, 165),
        Arc(cx + wing, base, wing, w, 15, 165),
    ], WHITE)


def word_corvane(x, baseline, stroke):
    """Strokes spelling "Corvane" in a geometric sans; returns (shapes, right edge).

    Cap height 56 px and x-height 40 px above `baseline`, starting at `x`."""
    s = stroke
    gap = 10.0
    shapes = []
    xh_mid = baseline - 20.0  # centre of the x-height bowls
    bowl = 20.0 - s           # bowl centreline radius

    # C: an arc open to the right.
    r_c = 28.0 - s
    cx = x + 28.0
    shapes.append(Arc(cx, baseline - 28.0, r_c, s, 45, 315))
    right = cx + r_c * math.cos(math.radians(45)) + s

    # o
    cx = right + gap + 20.0
    shapes.append(Ring(cx, xh_mid, 20.0, 20.0 - 2 * s))
    right = cx + 20.0

    # r: stem and shoulder.
    sx = right + gap + s
    shapes.append(Capsule(sx, baseline - 40.0 + s, sx, baseline - s, s))
    shapes.append(Arc(sx + 15.0, xh_mid + 1.0, 15.0, s, 60, 180))
    right = sx + 15.0 + 15.0 * math.cos(math.radians(60)) + s

    # v
    vx = right + gap * 0.6 + s
    shapes.append(Capsule(vx, baseline - 40.0 + s, vx + 15.0, baseline - s, s))
    shapes.append(Capsule(vx + 15.0, baseline - s, vx + 30.0, baseline - 40.0 + s, s))
    right = vx + 30.0 + s

    # a: bowl and right stem.
    cx = right + gap * 0.6 + 20.0
    shapes.append(Ring(cx, xh_mid, 20.0, 20.0 - 2 * s))
    shapes.append(Capsule(cx + 20.0 - s, baseline - 40.0 + s, cx + 20.0 - s, baseline - s, s))
    right = cx + 20.0

    # n: stem, arch, right leg.
    sx = right + gap + s
    arch = 14.0
    shapes.append(Capsule(sx, baseline - 40.0 + s, sx, baseline - s, s))
    shapes.append(Arc(sx + arch, xh_mid, arch, s, 0, 180))
    shapes.append(Capsule(sx + 2 * arch, xh_mid, sx + 2 * arch, baseline - s, s))
    right = sx + 2 * arch + s

    # e: bowl open at the lower right, and the bar.
    cx = right + gap + 20.0
    shapes.append(Arc(cx, xh_mid, bowl, s, 0, 320))
    shapes.append(Capsule(cx - bowl, xh_mid, cx + bowl, xh_mid, s))
    right = cx + 20.0
    return shapes, right


def draw_logo():
    """600 x 100 banner: the emblem and the word "Corvane", centred."""
    width, height = 600, 100
    stroke = 4.2
    _, text_right = word_corvane(0.0, 0.0, stroke)
    emblem_d, spacing = 76.0, 22.0
    total = emblem_d + spacing + text_right
    left = (width - total) / 2.0
    canvas = Canvas(width, height)
    emblem(canvas, left + emblem_d / 2.0, height / 2.0, emblem_d / 2.0)
    shapes, _ = word_corvane(left + emblem_d + spacing, 78.0, stroke)
    canvas.fill(shapes, NAVY)
    return canvas


def draw_dial():
    """60 x 60 dial: dark rim, light face, 12 ticks, a red pointer pointing up.

    Centred exactly on (30, 30) so that it turns about its own centre."""
    c = 30.0
    canvas = Canvas(60, 60)
    canvas.fill([Disk(c, c, 29.5)], (38, 42, 48))
    canvas.fill([Disk(c, c, 26.0)], (246, 247, 249))
    major, minor = [], []
    for k in range(12):
        deg = 90 - 30 * k
        if k % 3 == 0:
            major.append(Capsule(*_polar(c, c, 17.5, deg), *_polar(c, c, 23.5, deg), 1.5))
        else:
            minor.append(Capsule(*_polar(c, c, 20.5, deg), *_polar(c, c, 23.5, deg), 0.9))
    canvas.fill(major + minor, (38, 42, 48))
    # Pointer: a tapered needle from the centre up to the inner end of the top
    # tick, so that the tick still marks zero when the dial turns.
    tip = c - 16.5
    canvas.fill([Polygon([(c - 3.4, c), (c - 1.4, tip), (c + 1.4, tip), (c + 3.4, c)]),
                 Disk(c, tip, 1.4)], (222, 40, 28))
    canvas.fill([Disk(c, c, 5.0)], (38, 42, 48))
    canvas.fill([Disk(c, c, 1.8)], (222, 40, 28))
    return canvas


def draw_switch(face, rim, with_bar):
    """60 x 60 round switch: coloured disk with a white plus or minus."""
    c = 30.0
    canvas = Canvas(60, 60)
    canvas.fill([Disk(c, c, 29.0)], rim)
    canvas.fill([Disk(c, c, 26.0)], face)
    glyph = [Capsule(c - 14.0, c, c + 14.0, c, 3.8)]
    if with_bar:
        glyph.append(Capsule(c, c - 14.0, c, c + 14.0, 3.8))
    canvas.fill(glyph, WHITE)
    return canvas


def draw_icon():
    """64 x 64 window icon: the emblem on its own."""
    canvas = Canvas(64, 64)
    emblem(canvas, 32.0, 32.0, 31.0)
    return canvas


IMAGES = {
    "CorvaneLogoScaled-NoBG.png": draw_logo,
    "dialnobgcroppedscaled.png": draw_dial,
    "plus+.png": lambda: draw_switch((46, 184, 75), (28, 128, 50), True),
    "negative-.png": lambda: draw_switch((217, 52, 43), (150, 32, 26), False),
    "CorvaneIcon.png": draw_icon,
}


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.normpath(
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "images"))
    os.makedirs(out_dir, exist_ok=True)
    for name, draw in IMAGES.items():
        path = os.path.join(out_dir, name)
        with open(path, "wb") as f:
            f.write(draw().png())
        print(path)


if __name__ == "__main__":
    main()
