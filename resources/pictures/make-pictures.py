#!/usr/bin/python3
# Draws the editor's ten vector pictures as small SVG 1.1 files beside this script. Run by hand
# when the artwork changes (the output is committed): /usr/bin/python3 make-pictures.py [FONT.ttf]
# The masthead's lettering is converted to outlines from our own sans face, because the editor's
# SVG reader draws text poorly; python3-fonttools reads the face.
import math
import os
import sys

from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

HERE = os.path.dirname(os.path.abspath(__file__))
INK = "#d5dde6"      # light lettering and glyphs on the dark panel
ACCENT = "#9fb4c8"   # the quieter half of two-tone pictures


def svg(name, width, height, body):
    text = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" version="1.1" '
            f'width="{width}" height="{height}" viewBox="0 0 {width} {height}">\n'
            f'{body}</svg>\n')
    with open(os.path.join(HERE, name + ".svg"), "w", newline="\n") as f:
        f.write(text)


def fmt(v):
    return f"{v:.3f}".rstrip("0").rstrip(".")


def polyline(points, width, colour=INK, closed=False):
    tag = "polygon" if closed else "polyline"
    pts = " ".join(f"{fmt(x)},{fmt(y)}" for x, y in points)
    return (f'  <{tag} points="{pts}" fill="none" stroke="{colour}" stroke-width="{fmt(width)}" '
            'stroke-linejoin="round" stroke-linecap="round"/>\n')


def masthead(font_path):
    # The product's name, its letters spread over the whole strip, one path per letter.
    font = TTFont(font_path)
    glyphs = font.getGlyphSet()
    cmap = font.getBestCmap()
    units = font["head"].unitsPerEm
    cap = getattr(font["OS/2"], "sCapHeight", 0) or int(units * 0.73)
    width, height = 155.242, 14.854
    scale = (height * 0.94) / cap
    word = "VELKO"
    advances = [glyphs[cmap[ord(c)]].width * scale for c in word]
    gap = (width - sum(advances)) / (len(word) - 1)
    body, x = "", 0.0
    for c, advance in zip(word, advances):
        pen = SVGPathPen(glyphs)
        # Font units grow upwards from the baseline; the picture's y grows downwards.
        glyphs[cmap[ord(c)]].draw(TransformPen(pen, (scale, 0, 0, -scale, x, height * 0.97)))
        # A hairline stroke in the same ink gives the thin face a little more weight.
        body += (f'  <path fill="{INK}" stroke="{INK}" stroke-width="0.5" stroke-linejoin="round" '
                 f'd="{pen.getCommands()}"/>\n')
        x += advance + gap
    svg("masthead", fmt(width), fmt(height), body)


def arrows():
    w, h = 144, 287.5
    left = [(128, 24), (24, h / 2), (128, h - 24)]
    svg("arrowleft", w, h, polyline(left, 30))
    right = [(w - x, y) for x, y in left]
    svg("arrowright", w, h, polyline(right, 30))


def gear():
    # A toothed wheel with a hole, centred in its tall frame.
    w, h = 612, 792
    cx, cy, teeth = w / 2, h / 2, 8
    outer, inner, hole = 250, 196, 88
    pts = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4) - math.pi / 2
        r = outer if i % 4 in (1, 2) else inner
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    d = "M" + " L".join(f"{fmt(x)},{fmt(y)}" for x, y in pts) + " Z"
    d += (f" M{fmt(cx + hole)},{fmt(cy)} A{hole},{hole} 0 1,0 {fmt(cx - hole)},{fmt(cy)}"
          f" A{hole},{hole} 0 1,0 {fmt(cx + hole)},{fmt(cy)} Z")
    svg("gear", w, h, f'  <path fill="{INK}" fill-rule="evenodd" d="{d}"/>\n')


def wave(kind, x0, y0, w, h, n=48):
    pts = []
    for i in range(n + 1):
        t = i / n
        if kind == "sine":
            v = math.sin(2 * math.pi * t)
        elif kind == "triangle":
            v = 1 - 4 * abs(t - 0.25) if t < 0.75 else -1 + 4 * (t - 0.75)
        elif kind == "saw":
            v = 1 - 2 * t
        else:
            v = 0
        pts.append((x0 + t * w, y0 + h / 2 - v * h / 2))
    return pts


def waveforms():
    # Sine, triangle, square and saw side by side: the oscillator's shape travels along them.
    w, h, line = 57.312, 10.75, 1.1
    cell, pad = w / 4, 1.4
    body = polyline(wave("sine", pad, pad, cell - 2 * pad, h - 2 * pad), line)
    body += polyline(wave("triangle", cell + pad, pad, cell - 2 * pad, h - 2 * pad), line)
    x, top, bot, cw = 2 * cell + pad, pad, h - pad, cell - 2 * pad
    body += polyline([(x, bot), (x, top), (x + cw / 2, top), (x + cw / 2, bot), (x + cw, bot), (x + cw, top)], line)
    x = 3 * cell + pad
    body += polyline([(x, bot), (x + cw, top), (x + cw, bot)], line)
    svg("waveforms", fmt(w), fmt(h), body)


def curves():
    # From a steep exponential through a straight line to a logarithmic bow: timbre and shape.
    w, h, line = 53.877, 9.941, 1.1
    cell, pad, n = w / 3, 1.2, 32
    body = ""
    for k, power in enumerate((3.0, 1.0, 1 / 3.0)):
        x0, cw, ch = k * cell + pad, cell - 2 * pad, h - 2 * pad
        pts = [(x0 + cw * i / n, pad + ch - ch * (i / n) ** power) for i in range(n + 1)]
        body += polyline(pts, line, INK if k != 1 else ACCENT)
    svg("curves", fmt(w), fmt(h), body)


def glyphs():
    line = 1.2
    w, h = 12.668, 8.994
    p = 1.0
    svg("square", fmt(w), fmt(h), polyline(
        [(p, h - p), (p, p), (w / 2, p), (w / 2, h - p), (w - p, h - p), (w - p, p)], line))
    w, h = 13.342, 9.955
    svg("sine", fmt(w), fmt(h), polyline(wave("sine", p, p, w - 2 * p, h - 2 * p), line))
    w, h = 12.326, 9.856
    svg("saw", fmt(w), fmt(h), polyline([(p, h - p), (w / 2, p), (w / 2, h - p), (w - p, p), (w - p, h - p)], line))
    # Random: dots scattered over a narrow upright frame, like a throw of dice.
    w, h = 4.046, 8.839
    dots = [(0.3, 0.12), (0.75, 0.33), (0.25, 0.55), (0.7, 0.86), (0.35, 0.8)]
    body = "".join(f'  <circle cx="{fmt(x * w)}" cy="{fmt(y * h)}" r="0.62" fill="{INK}"/>\n' for x, y in dots)
    svg("random", fmt(w), fmt(h), body)


if __name__ == "__main__":
    default_font = os.path.join(HERE, "..", "fonts", "KestrowSans-Regular.ttf")
    font_path = sys.argv[1] if len(sys.argv) > 1 else default_font
    masthead(font_path)
    arrows()
    gear()
    waveforms()
    curves()
    glyphs()
