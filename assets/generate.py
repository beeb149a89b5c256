#!/usr/bin/python3
"""Makes the launcher's pictures, its local page and the application icon.

Run it from anywhere with Debian's own Python, which has the cairo and Pango bindings:

    scripts/deps.sh assets          # python3-gi, python3-gi-cairo, python3-cairo, Pango, GTK
    /usr/bin/python3 assets/generate.py

(A Python from pyenv or a virtualenv usually lacks the "gi" module.)  Every output is
rewritten; the same inputs give the same bytes, so a regenerated file only shows up in
"git status" when something really changed.  Chinese text is set in "WenQuanYi Zen Hei"
(fonts-wqy-zenhei).

Outputs (all below assets/):
  launcher/skin.png              1000 x 550 RGBA, the skinned window's picture
  launcher/skin-geometry.json    sample points of the skin for tests (transparent, opaque, soft)
  launcher/btnWeb.png, btnMall.png, btnBBS.png, btnCS.png
                                 388 x 47 RGB, four faces: normal, hover, pressed, disabled
  launcher/btnClose.png          104 x 26 RGB, the same four faces
  launcher/imgTxtLayer.png       564 x 16 RGB, the band behind the status and version texts
  launcher/*@2x.png              each of the above drawn at twice the size, for screens of two
                                 device pixels per pixel (GDK_SCALE=2, a Wayland output scale 2)
  pages/start/images/scene.png   the start page's picture (source of the archive)
  pages/霁岩.mht                  the local start page, an MHTML archive of pages/start/
  icons/zor-16.png ... zor-256.png, zor.svg
                                 the application icon
  demo/server/images/            copies for the demo site's pages: scene.png, emblem.png (the
                                 48 px icon) and the four large button strips
"""

import base64
import json
import math
import os
import quopri
import random
import sys

try:
    import cairo
    import gi
    gi.require_version("Pango", "1.0")
    gi.require_version("PangoCairo", "1.0")
    from gi.repository import Pango, PangoCairo
except (ImportError, ValueError) as e:  # pragma: no cover - tells how to get the bindings
    sys.exit(f"generate.py: {e}\n"
             "Install the bindings with 'scripts/deps.sh assets' and run this script with "
             "/usr/bin/python3 (Debian's Python), not a pyenv or virtualenv one.")

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = "WenQuanYi Zen Hei"

# ---------------------------------------------------------------------------
# Palette
# ---------------------------------------------------------------------------

INK_TOP = (0x16, 0x27, 0x38)      # night-blue paper at the top of the scroll
INK_BOTTOM = (0x0a, 0x13, 0x1c)   # near black at its foot
PANEL = (0x0c, 0x16, 0x1f)        # flat console behind every control; button and strip
                                  # backgrounds use exactly this colour so they blend in
GOLD = (0xc8, 0xa4, 0x5a)
GOLD_LIGHT = (0xf0, 0xd0, 0x80)
PARCHMENT = (0xf0, 0xe6, 0xc8)
SEAL_RED = (0xa8, 0x22, 0x1c)


def rgb(c, a=None):
    """cairo colour components of an 8-bit triple."""
    r, g, b = (v / 255.0 for v in c)
    return (r, g, b) if a is None else (r, g, b, a)


# ---------------------------------------------------------------------------
# Overlay controls as the skin sees them: name -> (left, top, width, height)
# ---------------------------------------------------------------------------

CONTROLS = {
    "btnMall": (400, 110, 97, 47),
    "btnWeb": (498, 110, 97, 47),
    "btnBBS": (597, 110, 97, 47),
    "btnCS": (696, 110, 97, 47),
    "btnClose": (872, 100, 26, 26),
    "imgTxtLayer": (315, 352, 564, 16),
    "lblInfo": (567, 354, 280, 12),
    "lblVer": (368, 354, 120, 12),
    "pnlWeb": (331, 167, 532, 179),
    "DownProgress": (361, 369, 470, 12),
}
CONTROL_MARGIN = 12               # opaque skin kept around every control

SKIN_W, SKIN_H = 1000, 550
CONSOLE = (300, 86, 618, 314)     # the flat panel that carries the controls (x, y, w, h)
MOON_HOLE = (178, 432, 36)        # cut-out in the scroll: centre x, centre y, radius
NOTCH = (612, 668, 642, 446)      # notch in the lower edge: left x, right x, tip x, tip y

# ---------------------------------------------------------------------------
# Helpers
# ---------------------------------------------------------------------------


def font_options():
    """Fixed rendering options, so text looks the same whatever the desktop's settings."""
    o = cairo.FontOptions()
    o.set_antialias(cairo.ANTIALIAS_GRAY)
    o.set_hint_style(cairo.HINT_STYLE_NONE)
    o.set_hint_metrics(cairo.HINT_METRICS_OFF)
    return o


def text_layout(cr, text, px, bold=False, spacing=0):
    layout = PangoCairo.create_layout(cr)
    PangoCairo.context_set_font_options(layout.get_context(), font_options())
    desc = Pango.FontDescription.from_string(FONT)
    desc.set_absolute_size(px * Pango.SCALE)
    if bold:
        desc.set_weight(Pango.Weight.BOLD)
    layout.set_font_description(desc)
    if spacing:
        attrs = Pango.AttrList()
        attrs.insert(Pango.attr_letter_spacing_new(spacing * Pango.SCALE))
        layout.set_attributes(attrs)
    layout.set_text(text, -1)
    return layout


def ink_extents(layout):
    ink, _ = layout.get_pixel_extents()
    return ink.x, ink.y, ink.width, ink.height


def draw_text_centered(cr, text, px, cx, cy, colour, bold=False, spacing=0):
    """Draws text with its inked box centred on (cx, cy)."""
    layout = text_layout(cr, text, px, bold, spacing)
    x, y, w, h = ink_extents(layout)
    cr.move_to(cx - w / 2.0 - x, cy - h / 2.0 - y)
    cr.set_source_rgba(*colour)
    PangoCairo.show_layout(cr, layout)


def rounded_rect(cr, x, y, w, h, r):
    cr.new_sub_path()
    cr.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    cr.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    cr.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    cr.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    cr.close_path()


def write_png(surface, rel):
    path = os.path.join(HERE, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    # cairo writes no time stamp or other varying chunk, so reruns give the same bytes.
    surface.write_to_png(path)
    return path


def write_bytes(rel, data):
    path = os.path.join(HERE, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def ridge(x, layers):
    """Height of a mountain line at x: a sum of sines, one (amplitude, period, phase) each."""
    return sum(a * math.sin(2 * math.pi * x / p + ph) for a, p, ph in layers)


def pixel_alpha(surface, x, y):
    surface.flush()
    data = surface.get_data()
    stride = surface.get_stride()
    return data[y * stride + x * 4 + 3]   # ARGB32, native little-endian: alpha is byte 3


# ---------------------------------------------------------------------------
# Skin
# ---------------------------------------------------------------------------


def skin_outline(cr):
    """The scroll's outline: a mountain ridge on top, rods at both ends, a cloudy lower edge
    with a notch, and a round moon cut out of the lower left (even-odd fill)."""
    top_base = 58
    ridge_layers = [(10, 260, 0.4), (6, 97, 1.3), (3, 41, 2.2)]
    left, right = 36, 964
    bottom_base = 496

    cr.new_path()
    cr.move_to(left, top_base + 20)
    # Top: ridge with two main peaks (over the title and over the right half).
    for x in range(left, right + 1, 4):
        peak1 = 42 * math.exp(-((x - 226) / 70.0) ** 2)
        peak2 = 24 * math.exp(-((x - 700) / 90.0) ** 2)
        y = top_base - peak1 - peak2 + ridge(x, ridge_layers)
        y = min(y, 64.0)  # the console area needs paper above it
        if x == left:
            cr.line_to(x, y + 20)
        cr.line_to(x, y)
    cr.line_to(right, top_base + 20)
    # Right rod.
    cr.line_to(right, 40)
    cr.curve_to(right, 28, right + 22, 28, right + 22, 40)
    cr.line_to(right + 22, 510)
    cr.curve_to(right + 22, 522, right, 522, right, 510)
    # Bottom: cloud scallops from right to left, with the notch.
    nl, nr, ntx, nty = NOTCH
    cr.line_to(right, bottom_base)
    x = right
    while x > left:
        if nl < x <= nr + 24:
            # Into the notch and out again.
            cr.line_to(nr, bottom_base)
            cr.curve_to(nr - 4, bottom_base - 20, ntx + 8, nty + 6, ntx, nty)
            cr.curve_to(ntx - 8, nty + 6, nl + 4, bottom_base - 20, nl, bottom_base)
            x = nl
            continue
        step = 48
        nx = max(left, x - step)
        if nl < nx < nr:
            nx = nr
        mid = (x + nx) / 2.0
        depth = 9 + 5 * math.sin(x / 37.0)
        cr.curve_to(x - 6, bottom_base + depth, mid + 6, bottom_base + depth, mid, bottom_base + 2)
        cr.curve_to(mid - 6, bottom_base + depth * 0.7, nx + 6, bottom_base + depth * 0.7, nx, bottom_base)
        x = nx
    # Left rod.
    cr.line_to(left, 510)
    cr.curve_to(left, 522, left - 22, 522, left - 22, 510)
    cr.line_to(left - 22, 40)
    cr.curve_to(left - 22, 28, left, 28, left, 40)
    cr.close_path()
    # The moon hole.
    mx, my, mr = MOON_HOLE
    cr.new_sub_path()
    cr.arc(mx, my, mr, 0, 2 * math.pi)
    cr.close_path()


def skin_mask(scale=1):
    """Alpha of the skin: the outline filled, feathered outwards by a few pixels."""
    mask = cairo.ImageSurface(cairo.FORMAT_A8, SKIN_W * scale, SKIN_H * scale)
    cr = cairo.Context(mask)
    cr.scale(scale, scale)
    cr.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    skin_outline(cr)
    cr.set_source_rgba(0, 0, 0, 1)
    cr.fill_preserve()
    # Feather: strokes of growing width, each faint; a pixel d outside the edge is covered
    # by the strokes wider than 2d, so its alpha falls off smoothly to 0 about 7 px out.
    cr.set_line_join(cairo.LINE_JOIN_ROUND)
    for k in range(1, 8):
        cr.set_line_width(2.0 * k)
        cr.set_source_rgba(0, 0, 0, 0.22)
        cr.stroke_preserve()
    cr.new_path()
    return mask


def paint_paper(cr, rnd):
    g = cairo.LinearGradient(0, 0, 0, SKIN_H)
    g.add_color_stop_rgb(0, *rgb(INK_TOP))
    g.add_color_stop_rgb(1, *rgb(INK_BOTTOM))
    cr.set_source(g)
    cr.paint()
    # Ink wash: soft blots of a lighter blue.
    for _ in range(60):
        x, y = rnd.uniform(0, SKIN_W), rnd.uniform(0, SKIN_H)
        r = rnd.uniform(20, 90)
        rg = cairo.RadialGradient(x, y, 0, x, y, r)
        rg.add_color_stop_rgba(0, 0.35, 0.50, 0.62, rnd.uniform(0.02, 0.06))
        rg.add_color_stop_rgba(1, 0.35, 0.50, 0.62, 0)
        cr.set_source(rg)
        cr.arc(x, y, r, 0, 2 * math.pi)
        cr.fill()
    # Paper fibres.
    cr.set_line_width(0.6)
    for _ in range(900):
        x, y = rnd.uniform(0, SKIN_W), rnd.uniform(0, SKIN_H)
        a = rnd.uniform(0, math.pi)
        ln = rnd.uniform(3, 12)
        cr.set_source_rgba(0.8, 0.85, 0.9, rnd.uniform(0.02, 0.05))
        cr.move_to(x, y)
        cr.line_to(x + ln * math.cos(a), y + ln * math.sin(a))
        cr.stroke()


def paint_mountains(cr):
    """Three ranges of ink mountains, far to near, with mist between them."""
    ranges = [
        (300, (0x3a, 0x58, 0x70), 0.6, [(38, 310, 0.3), (22, 140, 1.9), (8, 53, 0.7)]),
        (380, (0x1f, 0x34, 0x47), 0.75, [(46, 420, 2.1), (18, 170, 0.2), (7, 61, 1.1)]),
        (450, (0x12, 0x22, 0x30), 0.95, [(40, 360, 4.0), (20, 120, 2.6), (6, 37, 0.9)]),
    ]
    for base, colour, alpha, layers in ranges:
        cr.move_to(0, SKIN_H)
        for x in range(0, SKIN_W + 1, 3):
            cr.line_to(x, base - abs(ridge(x, layers)) - 20 * math.exp(-((x - 140) / 120.0) ** 2))
        cr.line_to(SKIN_W, SKIN_H)
        cr.close_path()
        g = cairo.LinearGradient(0, base - 80, 0, base + 60)
        g.add_color_stop_rgba(0, *rgb(colour, alpha))
        g.add_color_stop_rgba(1, *rgb(colour, alpha * 0.35))
        cr.set_source(g)
        cr.fill()
        # Mist along the foot of the range.
        mg = cairo.LinearGradient(0, base - 10, 0, base + 40)
        mg.add_color_stop_rgba(0, 0.85, 0.9, 0.95, 0)
        mg.add_color_stop_rgba(0.5, 0.85, 0.9, 0.95, 0.07)
        mg.add_color_stop_rgba(1, 0.85, 0.9, 0.95, 0)
        cr.set_source(mg)
        cr.rectangle(0, base - 10, SKIN_W, 50)
        cr.fill()


def paint_title(cr):
    """The game's name in large type with a brush-like shadow, a subtitle and a seal."""
    cx, cy = 180, 232
    # Brush shadow: the characters smeared a little down and to the right.
    for i in range(6, 0, -1):
        draw_text_centered(cr, "霁岩", 104, cx + i * 0.9, cy + i * 1.2, (0, 0, 0, 0.10), bold=True)
    draw_text_centered(cr, "霁岩", 104, cx, cy, rgb(PARCHMENT, 1.0), bold=True)
    # Gold rule and subtitle.
    cr.set_source_rgba(*rgb(GOLD, 0.85))
    cr.set_line_width(1.2)
    cr.move_to(92, 312)
    cr.line_to(268, 312)
    cr.stroke()
    draw_text_centered(cr, "云 岫 千 重  一 剑 霜 寒", 15, cx, 332, rgb(GOLD_LIGHT, 0.95))
    # Seal stamp.
    sx, sy, s = 246, 350, 34
    rounded_rect(cr, sx, sy, s, s, 4)
    cr.set_source_rgba(*rgb(SEAL_RED, 0.92))
    cr.fill()
    draw_text_centered(cr, "霁", 24, sx + s / 2.0, sy + s / 2.0, rgb(PARCHMENT, 0.95), bold=True)


def paint_console(cr):
    """The flat panel under the overlay's controls, framed in gold."""
    x, y, w, h = CONSOLE
    # A soft dark halo so the panel sits in the painting.
    for i in range(10, 0, -1):
        rounded_rect(cr, x - i, y - i, w + 2 * i, h + 2 * i, 14 + i)
        cr.set_source_rgba(0, 0, 0, 0.035)
        cr.fill()
    rounded_rect(cr, x, y, w, h, 12)
    cr.set_source_rgb(*rgb(PANEL))
    cr.fill()
    cr.set_line_width(1.5)
    rounded_rect(cr, x + 4.5, y + 4.5, w - 9, h - 9, 9)
    cr.set_source_rgba(*rgb(GOLD, 0.9))
    cr.stroke()
    cr.set_line_width(0.8)
    rounded_rect(cr, x + 8.5, y + 8.5, w - 17, h - 17, 6)
    cr.set_source_rgba(*rgb(GOLD, 0.35))
    cr.stroke()
    # A thin frame around the browser panel.
    px, py, pw, ph = CONTROLS["pnlWeb"]
    cr.set_line_width(1)
    cr.rectangle(px - 3.5, py - 3.5, pw + 7, ph + 7)
    cr.set_source_rgba(*rgb(GOLD, 0.55))
    cr.stroke()


def paint_rods(cr):
    """The scroll's wooden rods at both ends, with gold caps."""
    for x0 in (14, 964):
        g = cairo.LinearGradient(x0, 0, x0 + 22, 0)
        g.add_color_stop_rgb(0, 0.18, 0.10, 0.06)
        g.add_color_stop_rgb(0.45, 0.42, 0.26, 0.14)
        g.add_color_stop_rgb(1, 0.14, 0.08, 0.05)
        cr.set_source(g)
        cr.rectangle(x0, 36, 22, 478)
        cr.fill()
        for y0 in (30, 506):
            rounded_rect(cr, x0 - 1, y0, 24, 12, 4)
            cr.set_source_rgb(*rgb(GOLD))
            cr.fill()


def make_skin(scale=1):
    """The skin at `scale` device pixels per design pixel, drawn at that resolution."""
    rnd = random.Random(20251215)
    content = cairo.ImageSurface(cairo.FORMAT_ARGB32, SKIN_W * scale, SKIN_H * scale)
    cr = cairo.Context(content)
    cr.scale(scale, scale)
    paint_paper(cr, rnd)
    paint_mountains(cr)
    # Moon behind the title, and the rim of the cut-out.
    cr.arc(92, 112, 30, 0, 2 * math.pi)
    cr.set_source_rgba(*rgb(GOLD_LIGHT, 0.30))
    cr.fill()
    mx, my, mr = MOON_HOLE
    cr.arc(mx, my, mr + 4, 0, 2 * math.pi)
    cr.set_source_rgba(*rgb(GOLD, 0.9))
    cr.set_line_width(3)
    cr.stroke()
    paint_title(cr)
    paint_console(cr)
    paint_rods(cr)
    # Gold line along the inner edge of the paper.
    cr.save()
    cr.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    skin_outline(cr)
    cr.clip_preserve()
    cr.set_line_width(5)
    cr.set_source_rgba(*rgb(GOLD, 0.6))
    cr.stroke()
    cr.restore()

    skin = cairo.ImageSurface(cairo.FORMAT_ARGB32, SKIN_W * scale, SKIN_H * scale)
    cr = cairo.Context(skin)
    cr.set_source_surface(content, 0, 0)
    cr.mask_surface(skin_mask(scale), 0, 0)
    skin.flush()
    return skin


def skin_geometry(skin):
    """Checks the skin against the controls and picks the sample points tests use."""
    for name, (x, y, w, h) in CONTROLS.items():
        m = CONTROL_MARGIN
        for yy in range(y - m, y + h + m):
            for xx in range(x - m, x + w + m):
                if pixel_alpha(skin, xx, yy) != 255:
                    sys.exit(f"generate.py: skin not opaque at ({xx},{yy}) near {name}")

    def inside_controls(x, y):
        return any(cx - CONTROL_MARGIN <= x < cx + cw + CONTROL_MARGIN
                   and cy - CONTROL_MARGIN <= y < cy + ch + CONTROL_MARGIN
                   for cx, cy, cw, ch in CONTROLS.values())

    mx, my, _ = MOON_HOLE
    nl, nr, ntx, nty = NOTCH
    transparent = {
        "top-left corner": [2, 2],
        "bottom-right corner": [997, 547],
        "above the ridge": [500, 4],
        "moon hole": [mx, my],
        "notch in the lower edge": [ntx, (nty + SKIN_H) // 2 + 30],
    }
    opaque = {
        "title": [180, 290],
        "left of the title": [80, 160],
        "below the console": [500, 440],
        "right of the console": [940, 260],
        "above the buttons": [600, 74],
    }
    for label, (x, y) in transparent.items():
        if pixel_alpha(skin, x, y) != 0:
            sys.exit(f"generate.py: sample point '{label}' ({x},{y}) is not transparent")
    for label, (x, y) in opaque.items():
        if pixel_alpha(skin, x, y) != 255 or inside_controls(x, y):
            sys.exit(f"generate.py: sample point '{label}' ({x},{y}) is not a free opaque point")
    # A soft edge point: along row 300, coming in from the left, the first pixel with
    # partial alpha.
    soft = None
    for x in range(0, 60):
        a = pixel_alpha(skin, x, 300)
        if 40 <= a <= 215:
            soft = {"point": [x, 300], "alpha": a}
            break
    if soft is None:
        sys.exit("generate.py: no soft edge found on row 300")
    return {
        "image": "skin.png",
        "size": [SKIN_W, SKIN_H],
        "note": "Points are (x, y) in image pixels. 'transparent': alpha 0, clicks pass "
                "through; 'opaque_free': alpha 255 and outside every control of the overlay "
                "(with a margin), a press there drags the window; 'soft_edge': partial alpha. "
                "Every control rectangle and a margin around it is opaque.",
        "control_margin": CONTROL_MARGIN,
        "controls": {k: {"left": v[0], "top": v[1], "width": v[2], "height": v[3]}
                     for k, v in CONTROLS.items()},
        "transparent": transparent,
        "opaque_free": opaque,
        "soft_edge": soft,
    }


# ---------------------------------------------------------------------------
# Button strips and the text strip (RGB without alpha: they lie on the flat console)
# ---------------------------------------------------------------------------

FACES = [
    # name, plaque top, plaque bottom, border, text, text shift
    ("normal", (0x22, 0x44, 0x59), (0x13, 0x2a, 0x3b), GOLD, PARCHMENT, 0),
    ("hover", (0x36, 0x66, 0x82), (0x20, 0x46, 0x5e), GOLD_LIGHT, (0xff, 0xfa, 0xe8), 0),
    ("pressed", (0x0e, 0x20, 0x2d), (0x0a, 0x17, 0x22), (0x9a, 0x7a, 0x3c), (0xd8, 0xc8, 0xa0), 1),
    ("disabled", (0x44, 0x47, 0x4a), (0x33, 0x35, 0x37), (0x6e, 0x6e, 0x6e), (0x8e, 0x8e, 0x8e), 0),
]


def make_face_strip(w, h, draw_face, scale=1):
    """Four faces side by side on the console colour; draw_face(cr, top, bottom, border,
    text) draws one in a w x h cell at the origin, shifted as the face is."""
    strip = cairo.ImageSurface(cairo.FORMAT_RGB24, 4 * w * scale, h * scale)
    cr = cairo.Context(strip)
    cr.scale(scale, scale)
    cr.set_source_rgb(*rgb(PANEL))
    cr.paint()
    for k, (_, top, bottom, border, text, shift) in enumerate(FACES):
        cr.save()
        cr.rectangle(k * w, 0, w, h)
        cr.clip()
        cr.translate(k * w + shift, shift)
        draw_face(cr, top, bottom, border, text)
        cr.restore()
    strip.flush()
    return strip


def make_button_strip(label, w, h, scale=1):
    """Four faces side by side on the console colour, each a plaque with the label."""

    def face(cr, top, bottom, border, text):
        x, y, pw, ph = 3, 3, w - 6, h - 6
        g = cairo.LinearGradient(0, y, 0, y + ph)
        g.add_color_stop_rgb(0, *rgb(top))
        g.add_color_stop_rgb(1, *rgb(bottom))
        rounded_rect(cr, x, y, pw, ph, 7)
        cr.set_source(g)
        cr.fill_preserve()
        cr.set_line_width(1.5)
        cr.set_source_rgb(*rgb(border))
        cr.stroke()
        rounded_rect(cr, x + 3.5, y + 3.5, pw - 7, ph - 7, 4)
        cr.set_line_width(0.7)
        cr.set_source_rgba(*rgb(border, 0.45))
        cr.stroke()
        draw_text_centered(cr, label, 20, w / 2.0, h / 2.0, rgb(text, 1.0), bold=True, spacing=4)

    return make_face_strip(w, h, face, scale)


def make_close_strip(w=26, h=26, scale=1):
    """Four faces of the close button: a round plaque with an x mark."""

    def face(cr, top, bottom, border, text):
        c, r = w / 2.0, w / 2.0 - 2
        g = cairo.LinearGradient(0, 2, 0, h - 2)
        g.add_color_stop_rgb(0, *rgb(top))
        g.add_color_stop_rgb(1, *rgb(bottom))
        cr.arc(c, c, r, 0, 2 * math.pi)
        cr.set_source(g)
        cr.fill_preserve()
        cr.set_line_width(1.3)
        cr.set_source_rgb(*rgb(border))
        cr.stroke()
        d = 5
        cr.set_line_width(2.2)
        cr.set_line_cap(cairo.LINE_CAP_ROUND)
        cr.move_to(c - d, c - d)
        cr.line_to(c + d, c + d)
        cr.move_to(c + d, c - d)
        cr.line_to(c - d, c + d)
        cr.set_source_rgb(*rgb(text))
        cr.stroke()

    return make_face_strip(w, h, face, scale)


def make_text_strip(w=564, h=16, scale=1):
    """A dark band that seems laid over the console, fading out at both ends."""
    strip = cairo.ImageSurface(cairo.FORMAT_RGB24, w * scale, h * scale)
    cr = cairo.Context(strip)
    cr.scale(scale, scale)
    cr.set_source_rgb(*rgb(PANEL))
    cr.paint()
    g = cairo.LinearGradient(0, 0, w, 0)
    for stop, a in ((0, 0), (0.08, 0.75), (0.92, 0.75), (1, 0)):
        g.add_color_stop_rgba(stop, 0.0, 0.0, 0.0, a)
    cr.set_source(g)
    cr.rectangle(0, 1, w, h - 2)
    cr.fill()
    rule = cairo.LinearGradient(0, 0, w, 0)
    for stop, a in ((0, 0), (0.15, 0.7), (0.85, 0.7), (1, 0)):
        rule.add_color_stop_rgba(stop, *rgb(GOLD, a))
    cr.set_source(rule)
    cr.rectangle(0, 0, w, 1)
    cr.rectangle(0, h - 1, w, 1)
    cr.fill()
    strip.flush()
    return strip


# ---------------------------------------------------------------------------
# Start page picture and the MHTML archive
# ---------------------------------------------------------------------------


def make_scene(w=532, h=179):
    """The start page's picture: a night range under the moon, in the skin's palette."""
    s = cairo.ImageSurface(cairo.FORMAT_RGB24, w, h)
    cr = cairo.Context(s)
    g = cairo.LinearGradient(0, 0, 0, h)
    g.add_color_stop_rgb(0, *rgb((0x1b, 0x30, 0x44)))
    g.add_color_stop_rgb(1, *rgb(INK_BOTTOM))
    cr.set_source(g)
    cr.paint()
    rg = cairo.RadialGradient(420, 46, 0, 420, 46, 70)
    rg.add_color_stop_rgba(0, *rgb(GOLD_LIGHT, 0.30))
    rg.add_color_stop_rgba(1, *rgb(GOLD_LIGHT, 0))
    cr.set_source(rg)
    cr.paint()
    cr.arc(420, 46, 20, 0, 2 * math.pi)
    cr.set_source_rgb(*rgb((0xf3, 0xe4, 0xb8)))
    cr.fill()
    for base, colour, layers in (
            (120, (0x2e, 0x48, 0x5e), [(26, 210, 0.5), (12, 77, 1.4)]),
            (150, (0x1c, 0x30, 0x42), [(30, 260, 2.4), (10, 59, 0.3)]),
            (172, (0x0f, 0x1c, 0x28), [(18, 180, 4.1), (6, 33, 1.0)])):
        cr.move_to(0, h)
        for x in range(0, w + 1, 2):
            cr.line_to(x, base - abs(ridge(x, layers)))
        cr.line_to(w, h)
        cr.close_path()
        cr.set_source_rgb(*rgb(colour))
        cr.fill()
    s.flush()
    return s


PAGE_HOST = "http://start.jiyan.invalid/"
BOUNDARY = "----=_ZorStartPage_7b1c2e9d"


def qp(data):
    """Quoted-printable with CRLF line ends (soft breaks included)."""
    enc = quopri.encodestring(data.replace(b"\r\n", b"\n"))
    return enc.replace(b"\n", b"\r\n")


def b64(data):
    text = base64.b64encode(data)
    return b"\r\n".join(text[i:i + 76] for i in range(0, len(text), 76))


def make_mht():
    """The archive of pages/start/: index.html is the root, then style.css and the image.

    The parts carry absolute Content-Location addresses below PAGE_HOST (a name that never
    resolves), so the page's relative references ("style.css", "images/scene.png") resolve
    against the root's address to exactly those parts. The image also has a Content-ID, and
    the page refers to it once by "cid:".
    """
    src = os.path.join(HERE, "pages", "start")
    with open(os.path.join(src, "index.html"), "rb") as f:
        html = f.read()
    with open(os.path.join(src, "style.css"), "rb") as f:
        css = f.read()
    with open(os.path.join(src, "images", "scene.png"), "rb") as f:
        png = f.read()

    subject = base64.b64encode("霁岩".encode()).decode()
    out = [
        f"Subject: =?utf-8?B?{subject}?=",
        "MIME-Version: 1.0",
        "Content-Type: multipart/related;",
        '\ttype="text/html";',
        f'\tboundary="{BOUNDARY}"',
        "",
        "This is a multi-part message in MIME format.",
        "",
    ]
    parts = [
        ("text/html; charset=\"utf-8\"", "quoted-printable", PAGE_HOST + "index.html", None, qp(html)),
        ("text/css; charset=\"utf-8\"", "quoted-printable", PAGE_HOST + "style.css", None, qp(css)),
        ("image/png", "base64", PAGE_HOST + "images/scene.png", "<scene@jiyan.invalid>", b64(png)),
    ]
    body = "\r\n".join(out).encode()
    for ctype, cte, loc, cid, data in parts:
        head = [f"--{BOUNDARY}", f"Content-Type: {ctype}", f"Content-Transfer-Encoding: {cte}",
                f"Content-Location: {loc}"]
        if cid:
            head.append(f"Content-ID: {cid}")
        body += ("\r\n".join(head) + "\r\n\r\n").encode() + data + b"\r\n\r\n"
    body += f"--{BOUNDARY}--\r\n".encode()
    return body


# ---------------------------------------------------------------------------
# Application icon
# ---------------------------------------------------------------------------

# The emblem on a 48-unit grid: a rounded night-blue tile, a gold moon, two ink peaks.
ICON_PEAKS = [(4, 40), (15, 22), (22, 30), (31, 14), (44, 40)]
# The sizes of the PNG icons: the window icons and every size the desktop's menus and
# software centres ask the hicolor theme for.
ICON_SIZES = (16, 32, 48, 64, 128, 256)


def icon_emblem(cr, size):
    s = size / 48.0
    cr.scale(s, s)
    rounded_rect(cr, 1, 1, 46, 46, 9)
    g = cairo.LinearGradient(0, 0, 0, 48)
    g.add_color_stop_rgb(0, *rgb(INK_TOP))
    g.add_color_stop_rgb(1, *rgb(INK_BOTTOM))
    cr.set_source(g)
    cr.fill_preserve()
    cr.set_line_width(2)
    cr.set_source_rgb(*rgb(GOLD))
    cr.stroke()
    cr.arc(33, 15, 7, 0, 2 * math.pi)
    cr.set_source_rgb(*rgb(GOLD_LIGHT))
    cr.fill()
    cr.move_to(*ICON_PEAKS[0])
    for p in ICON_PEAKS[1:]:
        cr.line_to(*p)
    cr.close_path()
    cr.set_source_rgb(*rgb(PARCHMENT))
    cr.fill()


def make_icon_png(size):
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, size, size)
    cr = cairo.Context(s)
    icon_emblem(cr, size)
    s.flush()
    return s


def make_icon_svg():
    def hexc(c):
        return "#%02x%02x%02x" % c
    peaks = " ".join(f"{x},{y}" for x, y in ICON_PEAKS)
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">
  <title>霁岩</title>
  <defs>
    <linearGradient id="ink" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="{hexc(INK_TOP)}"/>
      <stop offset="1" stop-color="{hexc(INK_BOTTOM)}"/>
    </linearGradient>
  </defs>
  <rect x="1" y="1" width="46" height="46" rx="9" fill="url(#ink)" stroke="{hexc(GOLD)}" stroke-width="2"/>
  <circle cx="33" cy="15" r="7" fill="{hexc(GOLD_LIGHT)}"/>
  <polygon points="{peaks}" fill="{hexc(PARCHMENT)}"/>
</svg>
""".encode()


# ---------------------------------------------------------------------------


def main():
    skin = make_skin()
    write_png(skin, "launcher/skin.png")
    # The same pictures for screens of two device pixels per pixel, drawn at that size.
    write_png(make_skin(2), "launcher/skin@2x.png")
    for name, label in (("btnWeb", "官网"), ("btnMall", "商城"), ("btnBBS", "论坛"), ("btnCS", "客服")):
        write_png(make_button_strip(label, 97, 47, 2), f"launcher/{name}@2x.png")
    write_png(make_close_strip(scale=2), "launcher/btnClose@2x.png")
    write_png(make_text_strip(scale=2), "launcher/imgTxtLayer@2x.png")
    geometry = skin_geometry(skin)
    write_bytes("launcher/skin-geometry.json",
                (json.dumps(geometry, ensure_ascii=False, indent=2) + "\n").encode())
    for name, label in (("btnWeb", "官网"), ("btnMall", "商城"), ("btnBBS", "论坛"), ("btnCS", "客服")):
        write_png(make_button_strip(label, 97, 47), f"launcher/{name}.png")
    write_png(make_close_strip(), "launcher/btnClose.png")
    write_png(make_text_strip(), "launcher/imgTxtLayer.png")
    write_png(make_scene(), "pages/start/images/scene.png")
    write_bytes("pages/霁岩.mht", make_mht())
    for size in ICON_SIZES:
        write_png(make_icon_png(size), f"icons/zor-{size}.png")
    write_bytes("icons/zor.svg", make_icon_svg())
    # The demo site uses the same pictures.
    for src, dst in (("pages/start/images/scene.png", "scene.png"), ("icons/zor-48.png", "emblem.png"),
                     ("launcher/btnWeb.png", "btnWeb.png"), ("launcher/btnMall.png", "btnMall.png"),
                     ("launcher/btnBBS.png", "btnBBS.png"), ("launcher/btnCS.png", "btnCS.png")):
        with open(os.path.join(HERE, src), "rb") as f:
            write_bytes(f"demo/server/images/{dst}", f.read())
    print("generate.py: assets written below", HERE)


if __name__ == "__main__":
    main()
