#!/usr/bin/env python3
"""Paints the twelve photos of the demo site (www/photos.talvenna.example/
2026/photoN.jpg): northern landscapes to go with the news items, drawn pixel
by pixel so that they need nothing but python3 and ImageMagick's convert.
The same run always paints the same pictures.

    tools/demo-site/make_photos.py
"""
import math
import os
import random
import subprocess

W, H = 800, 500
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                   "www", "photos.talvenna.example", "2026")


# ---- small tools ------------------------------------------------------------

def mix(a, b, t):
    t = 0.0 if t < 0 else 1.0 if t > 1 else t
    return (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t,
            a[2] + (b[2] - a[2]) * t)


def smooth(t):
    t = 0.0 if t < 0 else 1.0 if t > 1 else t
    return t * t * (3 - 2 * t)


def hexc(s):
    return (int(s[1:3], 16), int(s[3:5], 16), int(s[5:7], 16))


class Noise:
    """Value noise in one and two dimensions, fixed by its seed."""

    def __init__(self, seed):
        rnd = random.Random(seed)
        self.v = [rnd.random() for _ in range(512)]

    def n1(self, x):
        i = math.floor(x)
        f = smooth(x - i)
        return self.v[i & 511] * (1 - f) + self.v[(i + 1) & 511] * f

    def n2(self, x, y):
        i, j = math.floor(x), math.floor(y)
        fx, fy = smooth(x - i), smooth(y - j)
        v = self.v

        def at(a, b):
            return v[(a * 57 + b * 131) & 511]
        top = at(i, j) * (1 - fx) + at(i + 1, j) * fx
        bottom = at(i, j + 1) * (1 - fx) + at(i + 1, j + 1) * fx
        return top * (1 - fy) + bottom * fy

    def fbm1(self, x, octaves=4):
        return sum(self.n1(x * 2 ** o) / 2 ** o for o in range(octaves)) / 1.875

    def fbm2(self, x, y, octaves=4):
        return sum(self.n2(x * 2 ** o, y * 2 ** o) / 2 ** o
                   for o in range(octaves)) / 1.875


def profile(noise, base, height, scale, octaves=5):
    """A ridge line: for each column, the row where the ground begins."""
    return [base - height * noise.fbm1(x / scale, octaves) for x in range(W)]


def forest(noise, base, height, density=0.06):
    """A skyline of spruces: tall narrow triangles side by side."""
    rnd = random.Random(int(noise.v[0] * 1e6))
    line = [base] * W
    x = -20
    while x < W + 20:
        h = height * (0.55 + 0.45 * rnd.random())
        half = h * 0.22
        for c in range(max(0, int(x - half)), min(W, int(x + half) + 1)):
            top = base - h * (1 - abs(c - x) / half)
            # ragged branches
            top += 3 * math.sin(c * 1.7 + x)
            line[c] = min(line[c], top)
        x += 4 + rnd.random() / density
    return line


class Picture:
    def __init__(self):
        self.px = [[(0, 0, 0)] * W for _ in range(H)]

    def each(self, fn):
        for y in range(H):
            row = self.px[y]
            for x in range(W):
                row[x] = fn(x, y, row[x])

    def sky(self, stops):
        """Vertical gradient through (row fraction, colour) stops."""
        rows = []
        for y in range(H):
            t = y / (H - 1)
            for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
                if t0 <= t <= t1:
                    rows.append(mix(c0, c1, (t - t0) / (t1 - t0 or 1)))
                    break
            else:
                rows.append(stops[-1][1])
        for y in range(H):
            self.px[y] = [rows[y]] * W

    def glow(self, cx, cy, radius, colour, strength=1.0, core=0.0):
        r2 = radius * radius
        for y in range(max(0, int(cy - radius * 3)), min(H, int(cy + radius * 3))):
            row = self.px[y]
            for x in range(max(0, int(cx - radius * 3)),
                           min(W, int(cx + radius * 3))):
                d2 = (x - cx) ** 2 + (y - cy) ** 2
                t = strength * math.exp(-d2 / r2)
                if core and d2 < (radius * core) ** 2:
                    t = 1
                row[x] = mix(row[x], colour, t)

    def ground(self, line, top_colour, bottom_colour, texture=None,
               haze=None, haze_amount=0.0):
        for x in range(W):
            start = max(0, int(math.ceil(line[x])))
            for y in range(start, H):
                t = (y - line[x]) / max(1, H - line[x])
                c = mix(top_colour, bottom_colour, t)
                if texture:
                    c = texture(x, y, c)
                if haze:
                    c = mix(c, haze, haze_amount * (1 - t))
                self.px[y][x] = c
            # soft edge
            if 0 <= start - 1 < H:
                f = start - line[x]
                self.px[start - 1][x] = mix(self.px[start - 1][x],
                                            mix(top_colour, haze or top_colour,
                                                haze_amount), 1 - f)

    def water(self, level, colour, depth_colour, ripple_seed=1,
              reflect=0.55):
        """Water from row `level` down, mirroring what lies above it."""
        noise = Noise(ripple_seed)
        for y in range(int(level), H):
            d = y - level
            t = d / (H - level)
            row = self.px[y]
            for x in range(W):
                wobble = (noise.n2(x / 40.0, y / 3.0) - 0.5) * (4 + d * 0.08)
                sy = int(level - d * 0.9 - 1)
                sx = min(W - 1, max(0, int(x + wobble)))
                src = self.px[max(0, sy)][sx] if sy >= 0 else colour
                base = mix(colour, depth_colour, t)
                row[x] = mix(base, src, reflect * (1 - 0.6 * t))

    def fill_shape(self, inside, colour, alpha=1.0, box=None):
        x0, y0, x1, y1 = box or (0, 0, W, H)
        for y in range(max(0, int(y0)), min(H, int(y1) + 1)):
            row = self.px[y]
            for x in range(max(0, int(x0)), min(W, int(x1) + 1)):
                a = inside(x, y)
                if a:
                    row[x] = mix(row[x], colour, alpha * a)

    def save(self, name):
        data = bytearray()
        for row in self.px:
            for r, g, b in row:
                data += bytes((max(0, min(255, int(r))), max(0, min(255, int(g))),
                               max(0, min(255, int(b)))))
        ppm = b"P6 %d %d 255\n" % (W, H) + bytes(data)
        subprocess.run(["convert", "ppm:-", "-quality", "86", "-strip",
                        os.path.join(OUT, name)], input=ppm, check=True)


def in_rect(x0, y0, x1, y1):
    return lambda x, y: 1 if x0 <= x <= x1 and y0 <= y <= y1 else 0


def in_ellipse(cx, cy, rx, ry):
    return lambda x, y: 1 if ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1 else 0


def in_triangle(ax, ay, bx, by, cx, cy):
    def side(px, py, qx, qy, rx, ry):
        return (px - rx) * (qy - ry) - (qx - rx) * (py - ry)

    def inside(x, y):
        d1 = side(x, y, ax, ay, bx, by)
        d2 = side(x, y, bx, by, cx, cy)
        d3 = side(x, y, cx, cy, ax, ay)
        neg = d1 < 0 or d2 < 0 or d3 < 0
        pos = d1 > 0 or d2 > 0 or d3 > 0
        return 0 if neg and pos else 1
    return inside


def stars(p, seed, count, below):
    rnd = random.Random(seed)
    for _ in range(count):
        x, y = rnd.randrange(W), rnd.randrange(int(below))
        b = 120 + rnd.random() * 135
        p.px[y][x] = mix(p.px[y][x], (b, b, b + 10), 0.9)


# ---- the twelve scenes ------------------------------------------------------

def lake_morning():
    p = Picture()
    p.sky([(0, hexc("#6d8fc4")), (0.35, hexc("#e9b7b0")), (0.55, hexc("#fbd9a6"))])
    p.glow(560, 200, 30, hexc("#fff6d8"), 0.9, core=0.55)
    p.glow(560, 200, 120, hexc("#ffd9a0"), 0.35)
    n = Noise(3)
    p.ground(profile(n, 280, 70, 260), hexc("#9b8aa6"), hexc("#8c7f9b"),
             haze=hexc("#f1c9b4"), haze_amount=0.35)
    p.ground(forest(Noise(4), 300, 38), hexc("#3e4a52"), hexc("#3a444c"))
    p.water(300, hexc("#c9b6c4"), hexc("#4f6378"), 7)
    mist = Noise(9)
    p.each(lambda x, y, c: mix(c, hexc("#fbe9e0"),
                               0.55 * math.exp(-((y - 304) / 16) ** 2)
                               * (0.5 + mist.fbm2(x / 90, y / 30))))
    return p


def aurora():
    p = Picture()
    p.sky([(0, hexc("#050a1c")), (0.6, hexc("#0d2138")), (0.75, hexc("#17334a"))])
    stars(p, 11, 500, 360)
    n = Noise(12)

    def curtain(x, y, c):
        out = c
        for k, (base, amp, col) in enumerate(((150, 50, "#49f59a"),
                                              (210, 35, "#3ad1c9"))):
            centre = base + amp * math.sin(x / 130 + k * 2) + 25 * n.fbm1(x / 60 + k * 9)
            d = y - centre
            if -150 < d < 30:
                falloff = math.exp(-(d / 22) ** 2) if d > 0 else math.exp(-(d / 90) ** 2)
                rays = 0.55 + 0.45 * n.n1(x / 4.0 + k * 40)
                out = mix(out, hexc(col), 0.75 * falloff * rays)
        return out
    p.each(curtain)
    p.ground(profile(Noise(13), 405, 25, 300), hexc("#1b2a36"), hexc("#dfe8ef"))
    p.ground(forest(Noise(14), 420, 75, 0.05), hexc("#05080b"), hexc("#0b1016"))
    p.ground([470] * W, hexc("#aab9c8"), hexc("#6d7f92"))
    return p


def autumn_forest():
    p = Picture()
    p.sky([(0, hexc("#cfe0ea")), (1, hexc("#f2e5c9"))])
    n = Noise(21)
    p.each(lambda x, y, c: mix(c, mix(hexc("#d98f1f"), hexc("#f3c53a"),
                                      n.fbm2(x / 55, y / 55)),
                               smooth((n.fbm2(x / 120, y / 90) - 0.25) * 2.2)
                               * (1 - smooth((y - 330) / 60))))
    rnd = random.Random(22)
    for _ in range(16):
        x0 = rnd.randrange(W)
        w = 6 + rnd.random() * 12
        lean = (rnd.random() - 0.5) * 0.08
        for y in range(0, H):
            cx = x0 + lean * (y - H)
            for x in range(int(cx - w / 2), int(cx + w / 2) + 1):
                if 0 <= x < W:
                    shade = 235 - 60 * abs(x - cx) / w * 2
                    mark = n.n2(x / 3.0, y / 9.0) > 0.78
                    p.px[y][x] = (40, 38, 36) if mark else (shade, shade - 4, shade - 12)
    p.ground(profile(Noise(23), 420, 20, 200), hexc("#a8642a"), hexc("#6b3d1c"),
             texture=lambda x, y, c: mix(c, hexc("#e0a040"), n.n2(x / 6, y / 4) * 0.5))
    return p


def old_mill():
    p = Picture()
    p.sky([(0, hexc("#3f7fc1")), (0.6, hexc("#bcd9ef"))])
    n = Noise(31)
    p.each(lambda x, y, c: mix(c, (250, 250, 252),
                               smooth((n.fbm2(x / 140, y / 50) - 0.5) * 3)
                               * (1 - smooth(y / 300))))
    p.ground(profile(Noise(32), 330, 40, 300), hexc("#5f8f3c"), hexc("#3f6b2a"),
             texture=lambda x, y, c: mix(c, hexc("#88b04b"), n.n2(x / 8, y / 3) * 0.4))
    # the mill: a log house with a dark roof and four sails
    p.fill_shape(in_rect(300, 210, 420, 340), hexc("#6e4a2e"))
    for y in range(214, 340, 9):
        p.fill_shape(in_rect(300, y, 420, y + 1), hexc("#4c321f"))
    p.fill_shape(in_triangle(288, 212, 432, 212, 360, 150), hexc("#3b2c25"))
    p.fill_shape(in_rect(345, 290, 375, 340), hexc("#2f2119"))
    for a in (0.5, 0.5 + math.pi / 2, 0.5 + math.pi, 0.5 + 3 * math.pi / 2):
        ex, ey = 360 + 150 * math.cos(a), 190 + 150 * math.sin(a)

        def sail(x, y, a=a):
            dx, dy = x - 360, y - 190
            along = dx * math.cos(a) + dy * math.sin(a)
            across = -dx * math.sin(a) + dy * math.cos(a)
            return 1 if 10 < along < 150 and -2 < across < 16 else 0
        p.fill_shape(sail, hexc("#d9cdb8"), 0.92,
                     box=(min(360, ex) - 20, min(190, ey) - 20,
                          max(360, ex) + 20, max(190, ey) + 20))
    p.glow(360, 190, 5, hexc("#2b1f18"), 1, core=1)
    p.water(420, hexc("#5d8fb8"), hexc("#2c4f6e"), 33, 0.5)
    return p


def first_snow():
    p = Picture()
    p.sky([(0, hexc("#8b97a8")), (0.6, hexc("#c9d0da"))])
    p.ground(forest(Noise(41), 330, 110, 0.035), hexc("#26332e"), hexc("#1d2925"))
    n = Noise(42)
    # snow on the branches
    p.each(lambda x, y, c: mix(c, (240, 244, 248), 0.8)
           if c[1] < 60 and n.n2(x / 3.0, y / 2.0) > 0.62 else c)
    p.ground(profile(Noise(43), 350, 12, 200), hexc("#f4f7fb"), hexc("#cdd8e6"))
    rnd = random.Random(44)
    for _ in range(700):
        x, y, r = rnd.randrange(W), rnd.randrange(H), 0.8 + rnd.random() * 2.2
        p.fill_shape(in_ellipse(x, y, r, r), (255, 255, 255), 0.85,
                     box=(x - 3, y - 3, x + 3, y + 3))
    return p


def granite():
    p = Picture()
    p.sky([(0, hexc("#7fb0d8")), (0.4, hexc("#d8e7f0"))])
    n = Noise(51)
    line = profile(n, 150, 90, 180, 6)

    def rock(x, y, c):
        crack = abs(n.n2(x / 14.0, y / 70.0) - 0.5) < 0.03
        tone = n.fbm2(x / 30, y / 30)
        c = mix(hexc("#8c4a3a"), hexc("#c98a6a"), tone)
        return mix(c, hexc("#3c201a"), 0.7) if crack else c
    p.ground(line, (0, 0, 0), (0, 0, 0), texture=rock)
    # pines cling to the top of the cliffs
    trees = forest(Noise(52), 0, 30, 0.05)
    p.each(lambda x, y, c: hexc("#2f4a2a")
           if line[x] + trees[x] - 4 <= y < line[x] + 6 else c)
    p.water(320, hexc("#2fa38a"), hexc("#0f4d45"), 53, 0.6)
    return p


def lighthouse():
    p = Picture()
    p.sky([(0, hexc("#2d6fb2")), (0.55, hexc("#a9d0ee"))])
    n = Noise(61)
    p.each(lambda x, y, c: mix(c, (255, 255, 255),
                               smooth((n.fbm2(x / 200, y / 40) - 0.55) * 3)
                               * (1 - smooth(y / 250))))
    p.ground([300] * W, hexc("#2c5f8a"), hexc("#173a5a"))
    island = [300 - 70 * math.exp(-((x - 470) / 140) ** 2)
              - 12 * n.fbm1(x / 30) for x in range(W)]
    p.ground(island, hexc("#4d4a44"), hexc("#2e2c29"),
             texture=lambda x, y, c: mix(c, hexc("#6b675e"), n.n2(x / 7, y / 7) * 0.6))
    p.ground(forest(Noise(62), 250, 30, 0.08),
             hexc("#24402a"), hexc("#24402a"))
    p.fill_shape(lambda x, y: 1 if abs(x - 470) < 14 - (y - 110) * 0.04 else 0,
                 hexc("#f2f2ee"), box=(440, 110, 500, 240))
    for y0 in (140, 190):
        p.fill_shape(lambda x, y: 1 if abs(x - 470) < 15 - (y - 110) * 0.04 else 0,
                     hexc("#c0392b"), box=(440, y0, 500, y0 + 18))
    p.fill_shape(in_rect(458, 96, 482, 112), hexc("#2b2b2b"))
    p.fill_shape(in_triangle(454, 98, 486, 98, 470, 80), hexc("#c0392b"))
    p.glow(470, 104, 14, hexc("#fff3b0"), 0.9)
    p.water(300, hexc("#3b77a6"), hexc("#14324d"), 63, 0.45)
    return p


def moose():
    p = Picture()
    p.sky([(0, hexc("#c9d3cf")), (1, hexc("#e6e1d3"))])
    for k, (base, height, tone, haze) in enumerate(((250, 90, "#7f918c", 0.55),
                                                    (300, 120, "#4f615b", 0.3),
                                                    (360, 160, "#23302b", 0.0))):
        p.ground(forest(Noise(71 + k), base, height, 0.04 + 0.01 * k),
                 hexc(tone), hexc(tone), haze=hexc("#dfe3dc"), haze_amount=haze)
    p.ground([360] * W, hexc("#5a6b45"), hexc("#3d4a2f"))
    # the road runs into the mist
    p.fill_shape(lambda x, y: 1 if y > 360 and abs(x - 420) < 8 + (y - 360) * 1.6 else 0,
                 hexc("#8a8378"))
    p.fill_shape(lambda x, y: 1 if y > 380 and abs(x - 420) < 1 + (y - 360) * 0.03 else 0,
                 hexc("#e8e2d0"), 0.8)

    def beast(cx, cy, s):
        parts = [in_ellipse(cx, cy, 42 * s, 20 * s),
                 in_ellipse(cx + 44 * s, cy - 14 * s, 12 * s, 16 * s),
                 in_ellipse(cx + 58 * s, cy - 4 * s, 14 * s, 8 * s)]
        for lx in (-30, -18, 22, 32):
            parts.append(in_rect(cx + lx * s, cy + 8 * s, cx + (lx + 6) * s, cy + 58 * s))
        return lambda x, y: 1 if any(f(x, y) for f in parts) else 0
    p.fill_shape(beast(230, 372, 1.0), hexc("#2a211b"), box=(170, 330, 320, 440))
    p.fill_shape(beast(300, 396, 0.6), hexc("#3a2d24"), box=(260, 370, 350, 440))
    return p


def ice_drift():
    p = Picture()
    p.sky([(0, hexc("#9fb8cf")), (0.45, hexc("#e3ebf0"))])
    p.ground(forest(Noise(81), 200, 45, 0.07), hexc("#34443d"), hexc("#34443d"),
             haze=hexc("#c6d3dc"), haze_amount=0.4)
    n = Noise(82)

    def river(x, y, c):
        if y < 210:
            return c
        scale = 0.25 + (y - 210) / 290 * 1.4
        v = n.fbm2(x / (40 * scale), y / (14 * scale))
        if v > 0.52:
            edge = smooth((v - 0.52) / 0.03)
            return mix(hexc("#546e82"), mix(hexc("#dfe9f0"), hexc("#ffffff"),
                                            n.n2(x / 5, y / 5)), edge)
        return mix(hexc("#3d5a70"), hexc("#7f9db2"), n.n2(x / 30, y / 3))
    p.each(river)
    return p


def white_nights():
    p = Picture()
    p.sky([(0, hexc("#8e8fc4")), (0.4, hexc("#e5b9c9")), (0.6, hexc("#f6dcc8"))])
    rnd = random.Random(91)
    line = [300] * W
    x = 0
    while x < W:
        w = 30 + rnd.randrange(60)
        h = 40 + rnd.randrange(70)
        for c in range(x, min(W, x + w)):
            line[c] = 300 - h
        if rnd.random() < 0.25:
            cx = x + w // 2
            for c in range(max(0, cx - 10), min(W, cx + 11)):
                line[c] = min(line[c], 300 - h - 40 * math.sqrt(max(0, 1 - ((c - cx) / 10) ** 2)) - 10)
            line[cx] = 300 - h - 80
        x += w
    p.ground(line, hexc("#4a3f5c"), hexc("#3a3149"))
    lit = random.Random(92)
    for _ in range(160):
        wx, wy = lit.randrange(W), 200 + lit.randrange(95)
        if wy > line[wx] + 6:
            p.fill_shape(in_rect(wx, wy, wx + 3, wy + 4), hexc("#ffd88a"), 0.9,
                         box=(wx, wy, wx + 3, wy + 4))
    p.water(300, hexc("#b9a3c0"), hexc("#4a4f72"), 93, 0.6)
    return p


def blueberries():
    p = Picture()
    n = Noise(101)
    p.each(lambda x, y, c: mix(hexc("#2f5a24"), hexc("#7fae48"), n.fbm2(x / 70, y / 70)))
    rnd = random.Random(102)
    for _ in range(60):
        cx, cy = rnd.randrange(W), rnd.randrange(H)
        rx, ry, a = 30 + rnd.random() * 30, 12 + rnd.random() * 8, rnd.random() * math.pi

        def leaf(x, y, cx=cx, cy=cy, rx=rx, ry=ry, a=a):
            dx, dy = x - cx, y - cy
            u = dx * math.cos(a) + dy * math.sin(a)
            v = -dx * math.sin(a) + dy * math.cos(a)
            return 1 if (u / rx) ** 2 + (v / ry) ** 2 <= 1 else 0
        p.fill_shape(leaf, mix(hexc("#3f7a2c"), hexc("#9cc95a"), rnd.random()), 0.9,
                     box=(cx - 60, cy - 60, cx + 60, cy + 60))
    for _ in range(75):
        cx, cy, r = rnd.randrange(40, W - 40), rnd.randrange(40, H - 40), 12 + rnd.random() * 10

        def berry(x, y, cx=cx, cy=cy, r=r):
            d = math.hypot(x - cx, y - cy)
            return 1 if d <= r else 0
        p.fill_shape(berry, hexc("#2a2f5e"), box=(cx - r, cy - r, cx + r, cy + r))
        p.glow(cx - r * 0.35, cy - r * 0.35, r * 0.35, hexc("#8c93c9"), 0.7)
        p.glow(cx, cy, r * 0.9, hexc("#1b1c3a"), 0.0)
    return p


def ice_fishing():
    p = Picture()
    p.sky([(0, hexc("#a9c4dc")), (0.42, hexc("#eef2f5"))])
    p.ground(forest(Noise(111), 205, 28, 0.09), hexc("#3d4b47"), hexc("#3d4b47"),
             haze=hexc("#d5dee4"), haze_amount=0.35)
    n = Noise(112)
    p.ground([212] * W, hexc("#dfe7ee"), hexc("#f7fafc"),
             texture=lambda x, y, c: mix(c, hexc("#c4d2de"),
                                         0.5 * n.fbm2(x / 90, y / 12)))
    rnd = random.Random(113)
    for _ in range(9):
        y = 230 + rnd.random() * 230
        s = 0.3 + (y - 212) / 288 * 1.2
        x = rnd.randrange(40, W - 40)
        p.fill_shape(in_ellipse(x, y - 22 * s, 9 * s, 14 * s), hexc("#2d2a33"),
                     box=(x - 12 * s, y - 40 * s, x + 12 * s, y))
        p.fill_shape(in_ellipse(x, y - 42 * s, 5 * s, 5 * s), hexc("#b23a2e"),
                     box=(x - 6 * s, y - 48 * s, x + 6 * s, y - 36 * s))
        p.fill_shape(in_ellipse(x + 20 * s, y + 2 * s, 7 * s, 2.5 * s),
                     hexc("#1f2a36"), box=(x, y - 2 * s, x + 30 * s, y + 6 * s))
    return p


SCENES = [lake_morning, aurora, autumn_forest, old_mill, first_snow, granite,
          lighthouse, moose, ice_drift, white_nights, blueberries, ice_fishing]

if __name__ == "__main__":
    for i, scene in enumerate(SCENES, 1):
        scene().save("photo%d.jpg" % i)
        print("photo%d.jpg" % i)
