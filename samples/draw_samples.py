#!/usr/bin/env python3
"""Draws the test pictures of the samples as PBM, PGM and PPM files.

make_samples.sh turns them into TIFF files with libtiff's tools. Everything
here is deterministic, so running it again gives the same pictures.

usage: draw_samples.py OUTDIR
"""
import math
import os
import random
import sys

# A 5 x 7 font: each glyph is seven rows of five bits, most significant first.
FONT = {
    'A': [0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11],
    'B': [0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E],
    'C': [0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E],
    'D': [0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E],
    'E': [0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F],
    'F': [0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10],
    'G': [0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F],
    'H': [0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11],
    'I': [0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E],
    'J': [0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C],
    'K': [0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11],
    'L': [0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F],
    'M': [0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11],
    'N': [0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11],
    'O': [0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E],
    'P': [0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10],
    'Q': [0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D],
    'R': [0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11],
    'S': [0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E],
    'T': [0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04],
    'U': [0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E],
    'V': [0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04],
    'W': [0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A],
    'X': [0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11],
    'Y': [0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04],
    'Z': [0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F],
    '0': [0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E],
    '1': [0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E],
    '2': [0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F],
    '3': [0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E],
    '4': [0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02],
    '5': [0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E],
    '6': [0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E],
    '7': [0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08],
    '8': [0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E],
    '9': [0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C],
    '.': [0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C],
    ',': [0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08],
    ':': [0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00],
    '-': [0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00],
    '/': [0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10],
    ' ': [0x00] * 7,
}

WORDS = ("THE FILTER READS EACH STRIP OF THE PAGE ROW BY ROW AND HANDS EVERY ROW TO THE HOST "
         "WHICH MAY STOP AT ANY BREAK SAVE ITS PLACE AND COME BACK LATER TO GO ON FROM THERE "
         "A FAX PAGE IS CODED AS RUNS OF WHITE AND BLACK WITH EACH ROW MADE FROM THE ONE ABOVE").split()


class Bitmap:
    """A bilevel page; True is black."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.rows = [bytearray(width) for _ in range(height)]

    def fill(self, x0, y0, x1, y1, value=1):
        x0, x1 = max(0, x0), min(self.width, x1)
        for y in range(max(0, y0), min(self.height, y1)):
            row = self.rows[y]
            row[x0:x1] = bytes([value]) * max(0, x1 - x0)

    def text(self, x, y, s, scale):
        for ch in s:
            glyph = FONT.get(ch.upper(), FONT[' '])
            for gy, bits in enumerate(glyph):
                for gx in range(5):
                    if bits & (0x10 >> gx):
                        self.fill(x + gx * scale, y + gy * scale, x + (gx + 1) * scale, y + (gy + 1) * scale)
            x += 6 * scale
        return x

    def write_pbm(self, path):
        with open(path, 'wb') as f:
            f.write(b'P4\n%d %d\n' % (self.width, self.height))
            for row in self.rows:
                packed = bytearray((self.width + 7) // 8)
                for x, v in enumerate(row):
                    if v:
                        packed[x >> 3] |= 0x80 >> (x & 7)
                f.write(packed)


def fax_page(width, height, seed, title):
    """A scanned-looking letter: heading, body text, a rule line, a halftone patch, a signature."""
    rnd = random.Random(seed)
    page = Bitmap(width, height)
    margin = width // 12
    page.text(margin, 80, title, 8)
    page.fill(margin, 160, width - margin, 166)  # rule line under the heading
    y = 200
    scale = 3
    line_height = 9 * scale + 8
    max_x = width - margin
    paragraph = 0
    while y < height * 0.55:
        x = margin + (6 * scale * 4 if paragraph == 0 else 0)
        words_on_line = 0
        while True:
            w = rnd.choice(WORDS)
            if x + len(w) * 6 * scale > max_x:
                break
            x = page.text(x, y, w, scale) + 6 * scale
            words_on_line += 1
        y += line_height
        paragraph = (paragraph + 1) % 7
        if paragraph == 0:
            y += line_height // 2

    # A halftone patch: an ordered-dither gradient, as a scanner makes of a photo.
    bayer = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]
    px0, py0, pw, ph = margin, int(height * 0.6), width // 3, height // 8
    for yy in range(ph):
        row = page.rows[py0 + yy]
        for xx in range(pw):
            dx, dy = xx / pw - 0.5, yy / ph - 0.5
            level = 0.5 + 0.5 * math.cos(math.hypot(dx * 1.6, dy) * 9.0)
            if level * 16 > bayer[yy & 3][xx & 3] + 0.5:
                row[px0 + xx] = 1
    # A caption beside it and a box around a figure number.
    cx = px0 + pw + 40
    page.text(cx, py0 + 10, "FIGURE 1: HALFTONE", 3)
    page.text(cx, py0 + 42, "PATCH FROM A PHOTO", 3)
    rule_y = py0 + max(ph, 80)
    page.fill(cx, rule_y - 6, width - margin, rule_y)
    # A signature: a scribbled stroke.
    sy = int(height * 0.85)
    for t in range(900):
        fx = margin + t * 0.5
        fy = sy + 25 * math.sin(t / 23.0) + 10 * math.sin(t / 7.0)
        page.fill(int(fx), int(fy), int(fx) + 3, int(fy) + 3)
    page.text(margin, sy + 60, "SIGNED, THE PXTIFF PROJECT", 3)
    # Scanner dust: a few isolated specks.
    for _ in range(60):
        x, yy = rnd.randrange(width - 3), rnd.randrange(height - 3)
        page.fill(x, yy, x + rnd.randrange(1, 3), yy + rnd.randrange(1, 3))
    return page


def write_pgm(path, width, height, pixel):
    with open(path, 'wb') as f:
        f.write(b'P5\n%d %d\n255\n' % (width, height))
        for y in range(height):
            f.write(bytes(pixel(x, y) for x in range(width)))


def write_ppm(path, width, height, pixel):
    with open(path, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (width, height))
        for y in range(height):
            row = bytearray()
            for x in range(width):
                row.extend(pixel(x, y))
            f.write(row)


def clamp(v):
    return max(0, min(255, int(round(v))))


def landscape(x, y, w, h):
    """A sky gradient, a sun, two rows of hills and a lake."""
    u, v = x / w, y / h
    hill1 = 0.55 + 0.08 * math.sin(u * 7.0 + 1.0) + 0.04 * math.sin(u * 17.0)
    hill2 = 0.68 + 0.05 * math.sin(u * 5.0 + 2.5) + 0.03 * math.sin(u * 23.0 + 1.0)
    if v > 0.82:  # the lake, with ripples
        ripple = 0.5 + 0.5 * math.sin(y * 1.3 + 4 * math.sin(x / 11.0))
        return (clamp(40 + 30 * ripple), clamp(90 + 40 * ripple), clamp(150 + 50 * ripple))
    if v > hill2:
        return (clamp(40 + 60 * v), clamp(110 + 40 * math.sin(x / 5.0) ** 2), 40)
    if v > hill1:
        return (clamp(70 + 40 * u), clamp(140 - 30 * v), 60)
    sun = math.hypot(u - 0.72, (v - 0.25) * h / w)
    if sun < 0.07:
        return (255, 230, 120)
    glow = max(0.0, 1.0 - sun / 0.25)
    return (clamp(90 + 120 * v + 120 * glow), clamp(150 + 80 * v + 60 * glow), clamp(235 - 40 * v))


def palette_picture(x, y, w, h):
    """Flat-coloured tiles and rings: a picture that a 256-colour palette holds well."""
    tile = (x * 6 // w) + 6 * (y * 4 // h)
    colours = [(230, 60, 50), (250, 180, 40), (250, 240, 90), (90, 190, 80), (40, 150, 200), (80, 70, 180),
               (200, 90, 180), (140, 90, 50), (30, 30, 30), (220, 220, 220), (120, 200, 200), (240, 140, 150)]
    r = math.hypot(x - w / 2, y - h / 2)
    if int(r / 14) % 2 == 0 and r < min(w, h) * 0.42:
        shade = int(r / 14) * 18
        return (clamp(255 - shade), clamp(120 + shade // 2), clamp(shade))
    return colours[tile % len(colours)]


def grey_picture(x, y, w, h):
    """A grey ramp, a shaded ball and bars of flat grey (runs for PackBits)."""
    if y < h // 5:  # ramp
        return clamp(255 * x / (w - 1))
    if y > h * 4 // 5:  # bars of 8 flat greys
        return clamp((x * 8 // w) * 255 / 7)
    cx, cy, rad = w * 0.35, h * 0.5, h * 0.28
    d = math.hypot(x - cx, y - cy)
    if d < rad:
        nx, ny = (x - cx) / rad, (y - cy) / rad
        nz = math.sqrt(max(0.0, 1 - nx * nx - ny * ny))
        return clamp(40 + 215 * max(0.0, -0.5 * nx - 0.5 * ny + 0.7 * nz))
    if x > w * 0.62 and (x // 16 + y // 16) % 2 == 0:  # a checkerboard
        return 200
    return 90 if x > w * 0.62 else 150


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    fax_page(1728, 2200, 1, "PXTIFF FAX TEST PAGE").write_pbm(os.path.join(out, "fax.pbm"))
    fax_page(1728, 1100, 2, "STANDARD RESOLUTION").write_pbm(os.path.join(out, "fax-std.pbm"))
    # Small pages for the two-page file.
    fax_page(864, 560, 3, "PAGE 2").write_pbm(os.path.join(out, "page2.pbm"))
    write_ppm(os.path.join(out, "landscape.ppm"), 320, 220, lambda x, y: landscape(x, y, 320, 220))
    write_ppm(os.path.join(out, "tiles.ppm"), 288, 192, lambda x, y: palette_picture(x, y, 288, 192))
    write_pgm(os.path.join(out, "grey.pgm"), 320, 240, lambda x, y: grey_picture(x, y, 320, 240))
    return 0


if __name__ == "__main__":
    sys.exit(main())
