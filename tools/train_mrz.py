#!/usr/bin/python3
"""Trains the MRZ line recogniser ("ocrv3_mrz.p") on synthetic OCR-B lines.

The network is a small conv-only CTC recogniser (about 0.5 M parameters):
input 1x3x48xW (BGR, (v - 127.5) / 127.5), output 1xTxKx1 softmax scores with
T = W / 4 time steps and K = 38 classes (blank, '0'-'9', '<', 'A'-'Z'), which
is the column layout of "ocrv3_mrz.txt". Conv-only so that OpenCV 4.6 runs the
ONNX export at any width with no graph edits.

Training data is generated on the fly: MRZ-like text rendered with the OCR-B
font of fonts-ocr-b on security-print backgrounds, neighbouring lines above and
below, loose crops, perspective, blur, noise, JPEG, uneven light, and the same
3x3 blur and bilinear scaling to height 48 that the library applies before a
recognition. Training also mixes in the print conditions of real zones
(CONDITIONS): binarised lines, tight and loose framing with uneven side
margins, small glyphs, ink spread and erosion, dot-like and broken strokes,
field-structured lines (TD3, TD2, MRV-A/B, 2 x 30, 3 x 30) whose digit
runs are real dates and check digits, and squeezed lines; each has its own
held-out set.

  train:   /usr/bin/python3 tools/train_mrz.py train --minutes 60
  export:  /usr/bin/python3 tools/train_mrz.py export
  measure: /usr/bin/python3 tools/train_mrz.py eval --harsh [--clipped] --count 1000   # or --cond NAME
  report:  /usr/bin/python3 tools/train_mrz.py report   # training report without an export

Checkpoints: tools/models/mrz_ckpt.pt (last) and tools/models/mrz_best.pt (best
validation); the export writes tools/models/ocrv3_mrz.onnx.
"""
import argparse
import io
import math
import os
import random
import sys
import time

import numpy as np
import cv2
from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from render_pages import check_digit, doc_number, random_date  # noqa: E402
MODELS = os.path.join(HERE, "models")
FONT = "/usr/share/fonts/opentype/ocr-b/OCRB.otf"
ALPHABET = "0123456789<ABCDEFGHIJKLMNOPQRSTUVWXYZ"  # class k+1 is ALPHABET[k]
NCLASS = len(ALPHABET) + 1
CHAR_TO_CLASS = {c: i + 1 for i, c in enumerate(ALPHABET)}
HEIGHT = 48
STRIDE = 4
TRAIN_FRAG = 0.25
TRAIN_RUNS = 0.0
TRAIN_MIX = False  # training draws the print conditions below; the older held-out sets stay as they were
DATA_VERSION = 13  # bump when the training data or the network changes, so the best-checkpoint mark resets

# OCR-B cap height and advance as fractions of the font size.
CAP_RATIO = 0.73
ADV_RATIO = 0.723

_fonts = {}


def font(size):
    f = _fonts.get(size)
    if f is None:
        f = ImageFont.truetype(FONT, size)
        _fonts[size] = f
    return f


# ---------------------------------------------------------------- text
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
DIGITS = "0123456789"
COUNTRIES = ["UTO", "D<<", "GBR", "USA", "FRA", "CHN", "JPN", "NLD", "CAN", "AUS", "IND", "BRA",
             "RUS", "ITA", "ESP", "KOR", "SWE", "NOR", "CHE", "AUT", "POL", "TUR", "MEX", "ZAF"]


def _name(rng, lo=2, hi=10):
    return "".join(rng.choice(LETTERS) for _ in range(rng.randint(lo, hi)))


def _digits(rng, n):
    return "".join(rng.choice(DIGITS) for _ in range(n))


def _alnum(rng, n):
    return "".join(rng.choice(DIGITS + LETTERS + "<") for _ in range(n))


def _fill(s, n):
    return (s + "<" * n)[:n]


def _names_field(rng, n):
    parts = [_name(rng)]
    if rng.random() < 0.6:
        parts.append(_name(rng, 1, 8))
    s = "<".join(parts) + "<<" + "<".join(_name(rng, 2, 9) for _ in range(rng.randint(0, 3)))
    return _fill(s, n)


def mrz_line(rng, length=None, frag=0.25):
    """An MRZ-like line: real layouts, random content, or random fragments."""
    r = rng.random()
    kind = rng.choice(["td3a", "td3b", "td1a", "td1b", "td1c", "td2a", "td2b", "rand"]) if length is None else None
    if length is not None:
        return "".join(rng.choice(ALPHABET) if rng.random() < 0.8 else "<" for _ in range(length))
    if kind == "td3a":
        s = rng.choice("PV") + rng.choice("<<<<ADS") + rng.choice(COUNTRIES) + _names_field(rng, 39)
    elif kind == "td3b":
        s = (_alnum(rng, 9) + _digits(rng, 1) + rng.choice(COUNTRIES) + _digits(rng, 7) + rng.choice("MF<")
             + _digits(rng, 7) + _fill(_alnum(rng, rng.randint(0, 14)), 14) + _digits(rng, 2))
    elif kind == "td1a":
        s = rng.choice(["I<", "ID", "AC", "IR", "C<"]) + rng.choice(COUNTRIES) + _alnum(rng, 9) + _digits(rng, 1) \
            + _fill(_alnum(rng, rng.randint(0, 15)), 15)
    elif kind == "td1b":
        s = _digits(rng, 7) + rng.choice("MF<") + _digits(rng, 7) + rng.choice(COUNTRIES) + _fill(_alnum(rng, rng.randint(0, 11)), 11) + _digits(rng, 1)
    elif kind == "td1c":
        s = _names_field(rng, 30)
    elif kind == "td2a":
        s = rng.choice("IPAV") + rng.choice("<D") + rng.choice(COUNTRIES) + _names_field(rng, 31)
    elif kind == "td2b":
        s = _alnum(rng, 9) + _digits(rng, 1) + rng.choice(COUNTRIES) + _digits(rng, 7) + rng.choice("MF<") + _digits(rng, 7) + _fill(_alnum(rng, rng.randint(0, 7)), 7) + _digits(rng, 1)
    else:
        n = rng.randint(10, 44)
        s = ""
        while len(s) < n:
            t = rng.random()
            if t < 0.25:
                s += "<" * rng.randint(1, 20)
            elif t < 0.6:
                s += _digits(rng, rng.randint(1, 8))
            else:
                s += _name(rng, 1, 8)
        s = s[:n]
    if r < frag:
        # Fragments: items and single characters are re-read on their own,
        # and shorter lines make cheaper batches for a fully convolutional net.
        a = rng.randint(0, len(s) - 1)
        b = min(len(s), a + rng.choice([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16]))
        s = s[a:b]
    return s


# Field-structured lines: the layouts the reader meets, with real dates, check
# digits and numbers, so that digit runs look as they do on documents (a 0
# inside a date, O and 0 side by side in a number).
def _number(rng):
    r = rng.random()
    if r < 0.5:
        return doc_number(rng)
    if r < 0.75:
        return _fill(_digits(rng, rng.randint(7, 9)), 9)
    # Numbers with O, I and zeros mixed, as some issuers print them.
    return "".join(rng.choice("0O0O1I" + DIGITS + LETTERS) for _ in range(9))


def _date(rng):
    r = rng.random()
    if r < 0.45:
        return random_date(rng, 1930, 2012)
    if r < 0.9:
        return random_date(rng, 2020, 2040)
    return "%02d%02d%02d" % (rng.randint(0, 99), rng.randint(1, 12), rng.randint(1, 31))


def _optional(rng, n):
    r = rng.random()
    if r < 0.45:
        return "<" * n
    if r < 0.8:
        return _fill(_digits(rng, rng.randint(1, n)), n)
    return _fill(_alnum(rng, rng.randint(1, n)), n)


def _dates_block(rng, nat):
    dob, exp = _date(rng), _date(rng)
    return dob + check_digit(dob) + rng.choice("MF<") + exp + check_digit(exp), nat + dob + check_digit(dob)


def field_line(rng):
    """One line of a TD3, TD2, MRV-A/B, mainland permit (2 x 30) or APEC/TD1 (3 x 30) zone."""
    kind = rng.choice(["td3", "td2", "mrva", "mrvb", "p30", "td1"])
    nat = rng.choice(COUNTRIES)
    num = _number(rng)
    dob, exp = _date(rng), _date(rng)
    sex = rng.choice("MF<")
    second = rng.random() < 0.6  # the line of numbers, more often than the line of names
    if kind in ("td3", "td2", "mrva", "mrvb"):
        n = 44 if kind in ("td3", "mrva") else 36
        if not second:
            head = {"td3": rng.choice(["P<", "PD", "PO", "PS"]), "td2": rng.choice(["I<", "ID", "AC", "IR"]),
                    "mrva": rng.choice(["V<", "VD", "VL", "VS"]), "mrvb": rng.choice(["V<", "VM", "VX"])}[kind]
            return head + rng.choice(COUNTRIES) + _names_field(rng, n - 5)
        s = num + check_digit(num) + nat + dob + check_digit(dob) + sex + exp + check_digit(exp)
        if kind == "td3":
            opt = _optional(rng, 14)
            s += opt + (check_digit(opt) if opt.strip("<") else "<")
            return s + check_digit(s[0:10] + s[13:20] + s[21:43])
        if kind == "td2":
            s += _optional(rng, 7)
            return s + check_digit(s[0:10] + s[13:20] + s[21:35])
        return s + _optional(rng, n - len(s))
    if kind == "p30":
        if not second:
            return _names_field(rng, 30)
        # The back of a mainland travel permit: card code, number, dates.
        head = rng.choice(["CS", "CT", "CR", "CW"])
        num = rng.choice("CHMT") + _digits(rng, 8)
        s = head + num + "<" + exp + check_digit(exp) + "<" + dob + check_digit(dob) + "<"
        s = _fill(s + _digits(rng, rng.randint(0, 3)), 29)
        return s + check_digit(s)
    line = rng.randint(0, 2)
    if line == 0:
        s = rng.choice(["I<", "ID", "AC", "IR", "C<", "A<"]) + rng.choice(COUNTRIES) + num + check_digit(num)
        return s + _optional(rng, 15)
    if line == 1:
        s = dob + check_digit(dob) + sex + exp + check_digit(exp) + nat + _optional(rng, 11)
        return s + check_digit(s)
    return _names_field(rng, 30)


# ---------------------------------------------------------------- rendering
def background(rng, h, w):
    """Paper with security print: tint, gradients, guilloche curves, fine lines, speckle."""
    base = np.array([rng.uniform(170, 250) for _ in range(3)], np.float32)
    if rng.random() < 0.5:
        base[:] = base.mean() + np.array([rng.uniform(-12, 12) for _ in range(3)], np.float32)
    img = np.ones((h, w, 3), np.float32) * base
    yy = np.arange(h, dtype=np.float32)[:, None]
    xx = np.arange(w, dtype=np.float32)[None, :]
    if rng.random() < 0.6:
        ang = rng.uniform(0, 2 * math.pi)
        g = (np.cos(ang) * xx + np.sin(ang) * yy) / max(h, w)
        col = np.array([rng.uniform(-40, 40) for _ in range(3)], np.float32)
        img = img + g[..., None] * col
    if rng.random() < 0.75:
        # Guilloche: families of sine curves in a light colour.
        layer = np.zeros((h, w), np.uint8)
        n = rng.randint(3, 14)
        period = rng.uniform(20, 200)
        amp = rng.uniform(3, 30)
        spacing = rng.uniform(4, 18)
        phase = rng.uniform(0, 6.3)
        th = rng.choice([1, 1, 2])
        xs = np.arange(0, w, 2, dtype=np.float32)
        for k in range(-n, int(h / spacing) + n):
            ys = k * spacing + amp * np.sin(xs / period * 2 * math.pi + phase + k * 0.3)
            pts = np.stack([xs, ys], 1).astype(np.int32)
            cv2.polylines(layer, [pts], False, 255, th, cv2.LINE_AA)
        col = np.array([rng.uniform(-90, 10) for _ in range(3)], np.float32) * rng.uniform(0.3, 1.0)
        img += (layer.astype(np.float32) / 255.0)[..., None] * col
    if rng.random() < 0.3:
        # Fine straight hatching.
        layer = np.zeros((h, w), np.uint8)
        step = rng.randint(3, 9)
        ang = rng.uniform(-1.2, 1.2)
        for k in range(-w, w + h, step):
            x1 = int(k)
            cv2.line(layer, (x1, 0), (int(x1 + h * math.tan(ang)), h), 255, 1, cv2.LINE_AA)
        img -= (layer.astype(np.float32) / 255.0)[..., None] * rng.uniform(10, 50)
    if rng.random() < 0.5:
        sm = cv2.resize(np.random.default_rng(rng.randint(0, 1 << 30)).normal(0, 1, (max(2, h // 8), max(2, w // 8), 1)).astype(np.float32),
                        (w, h), interpolation=cv2.INTER_CUBIC)
        img += (sm if sm.ndim == 3 else sm[..., None]) * rng.uniform(2, 12)
    return img


def render_ink(rng, lines, cap, pitch_chars, line_pitch, width, height, x0, y_tops):
    """Ink coverage (0..1) for the given lines; each line starts at x0 with its cap top at y_tops[i]."""
    fs = max(6, int(round(cap / CAP_RATIO)))
    f = font(fs)
    top_off = f.getbbox("H")[1]
    im = Image.new("L", (width, height), 0)
    d = ImageDraw.Draw(im)
    adv = fs * ADV_RATIO * pitch_chars
    for text, yt in zip(lines, y_tops):
        if text is None:
            continue
        for i, ch in enumerate(text):
            x = x0 + i * adv + rng.uniform(-0.04, 0.04) * adv
            y = yt - top_off + rng.uniform(-0.03, 0.03) * cap
            d.text((x, y), ch, font=f, fill=255)
    a = np.asarray(im, np.float32) / 255.0
    return a, adv


# "squeeze" (from step 151104): the line narrowed to 0.6-0.95 of its width, as a
# page squeezed in the scan or seen at a slant leaves it; the glyphs are then
# narrower and closer than any pitch the font gives, and filler runs are where
# neighbouring chevrons run together.
CONDITIONS = ("binary", "framing", "small", "ink", "broken", "fields", "squeeze")
# When TRAIN_MIX is on, a training line gets none, one or two of the conditions
# that change its look (MIX_COUNT: their odds), picked by MIX weight, and is
# field-structured with odds MIX_FIELDS. Drawn independently (step 29530 to 32227)
# a fifth of the lines stacked three or more, many of them unreadable, and only
# a quarter were plain print: the harsh set, which has none, fell from 0.975 to 0.966.
# From step 41781 framing and broken strokes, the two conditions furthest from
# their mark, are drawn more often (were 0.25 and 0.2; binarised 0.25, small
# and ink 0.15). From step 53486 ink spread is drawn more often and binarised
# lines, now past their mark, less (were 0.13 and 0.2); from step 66082 small
# glyphs and broken strokes more often (were 0.12 and 0.25); from step 91164
# broken strokes, the one condition left below its mark, more often still (was 0.3),
# and from step 141216 again (was 0.45); squeezed lines from step 151104 (0.2),
# and from step 157674, once learnt, less often (0.12) and broken strokes more (was 0.55).
MIX = {"binary": 0.15, "framing": 0.3, "small": 0.16, "ink": 0.18, "broken": 0.6, "squeeze": 0.12}
MIX_COUNT = (0.35, 0.45, 0.2)
MIX_FIELDS = 0.45
# From step 72395 a share of the training lines has O and 0 written where their
# neighbours do not tell which it is (a 0 among letters, an O among digits, the
# two side by side): most misses left on the held-out conditions are one read as
# the other. In this OCR-B the two are equally wide; only the glyph's own shape
# (the 0 taller, straighter at the sides) tells them apart. A quarter of
# the changes are the other pairs real print confuses (0 and U or D, 1 and I,
# 3 and 8, N and M, 5 and S).
# From the sixteenth run a tenth of the lines (was 0.3): where holes had taken
# the shape away, the network read an O or a 0 against neighbours that told
# which it was (23 of the 33 such misses on 2000 broken-stroke lines), having
# learnt that neighbours lie. On documents they seldom do: names are letters,
# dates and check digits digits.
CONFUSE = 0.1
CONFUSE_OTHER = "QDUC1I38BNM5S"

# Small pages saved with heavy JPEG ("tiny"): the line drawn as usual, shrunk
# to glyphs 5.5-9 px tall, saved at JPEG quality 8-30 and scaled back up as the
# reader scales a small frame. Off unless `train --tiny SHARE` draws it among
# the conditions of MIX with that weight (held out: `eval --cond tiny`). One
# run with it (report.md, "Small compressed lines in training") read more
# small rendered pages but lost real copies: not part of the released data.
TRAIN_TINY = 0.0


def confuse(rng, text):
    t = list(text)
    for _ in range(rng.randint(1, max(1, len(t) // 8))):
        i = rng.randrange(len(t))
        if rng.random() < 0.75:
            t[i] = rng.choice("O0")
            if i + 1 < len(t) and rng.random() < 0.4:
                t[i + 1] = rng.choice("O0")
        else:
            t[i] = rng.choice(CONFUSE_OTHER)
    return "".join(t)


def draw_conditions(rng, harsh, cond):
    """The print conditions of one line: `cond` alone for a held-out set, a random
    mix in training; none (and no draw, so the older sets keep their lines) otherwise."""
    if cond is not None:
        return {cond}
    if harsh or not TRAIN_MIX:
        return set()
    out = {"fields"} if rng.random() < MIX_FIELDS else set()
    r = rng.random()
    n = 0 if r < MIX_COUNT[0] else 1 if r < MIX_COUNT[0] + MIX_COUNT[1] else 2
    pool = dict(MIX)
    if TRAIN_TINY > 0:
        pool["tiny"] = TRAIN_TINY
    for _ in range(n):
        k = rng.choices(list(pool), weights=list(pool.values()))[0]
        out.add(k)
        del pool[k]
    return out


def spread_ink(rng, ink, cap):
    """Ink spread (bleeding toner, a dark scan) or erosion (thin print, a light
    scan): the coverage re-thresholded after a blur moves every edge by a
    fraction of the stroke width."""
    s = max(0.6, cap * rng.uniform(0.03, 0.07))
    b = cv2.GaussianBlur(ink, (0, 0), s)
    if rng.random() < 0.5:
        t = rng.uniform(0.12, 0.32)
    else:
        t = rng.uniform(0.55, 0.72)
    if rng.random() < 0.25:
        # Bleeding along the paper's grain: wider than tall.
        k = max(2, int(round(cap * rng.uniform(0.04, 0.1))))
        b = cv2.dilate(b, np.ones((1, k), np.uint8))
    return np.clip((b - t) / 0.12 + 0.5, 0, 1)


# The share of dot-like strokes and of holes among the broken-stroke lines. From
# step 91164 training draws holes (worn ribbon, faint toner) more often: dots
# were read right on every held-out line and holes on 84 %. From step 141216
# holes more often still (were 0.6, dots 0.2 and scan lines 0.2): on 2000
# held-out lines they are read right on 88 %, dots and scan lines on 98 %.
BREAK_SPLIT = (0.4, 0.8)
BREAK_SPLIT_TRAIN = (0.15, 0.85)


def break_ink(rng, ink, cap, split=BREAK_SPLIT):
    """Dot-like strokes (dot-matrix and inkjet print) or broken ones (worn ribbon,
    faint toner, scan lines); `split` gives the odds of dots and of dots or holes."""
    h, w = ink.shape
    r = rng.random()
    if r < split[0]:
        p = max(1.6, cap * rng.uniform(0.08, 0.14))
        yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
        ox, oy = rng.uniform(0, p), rng.uniform(0, p)
        d = np.hypot((xx + ox) % p - p / 2, (yy + oy) % p - p / 2)
        rad = p * rng.uniform(0.42, 0.62)
        mask = np.clip(rad - d + 0.5, 0, 1)
        out = np.maximum(ink * mask, cv2.GaussianBlur(ink * mask, (0, 0), 0.6) * 0.8)
    elif r < split[1]:
        g = np.random.default_rng(rng.randint(0, 1 << 30))
        cell = max(1.5, cap * rng.uniform(0.05, 0.12))
        sm = cv2.resize(g.normal(0, 1, (max(2, int(h / cell)), max(2, int(w / cell)))).astype(np.float32), (w, h),
                        interpolation=cv2.INTER_CUBIC)
        thr = rng.uniform(-0.9, -0.2)  # a fifth to two fifths of the ink falls out
        out = ink * np.clip((sm - thr) * 3 + 0.5, 0, 1)
    else:
        # White scan lines across the glyphs.
        step = max(3, int(cap * rng.uniform(0.12, 0.3)))
        th = max(1, int(step * rng.uniform(0.2, 0.4)))
        mask = np.ones((h, 1), np.float32)
        off = rng.randint(0, step - 1)
        for y in range(off, h, step):
            mask[y:y + th] = 0.0
        out = ink * mask
    return out


def binarise(rng, crop, cap, glyphs=None):
    """A black-and-white line as scanners and page binarisers give it: global
    (Otsu or a fixed level) or adaptive thresholds, with or without blur first.
    With `glyphs` (the crop's ink mask) a threshold that blacks out or washes
    away part of the line is drawn again, up to four times."""
    g0 = cv2.cvtColor(crop, cv2.COLOR_BGR2GRAY)
    for attempt in range(4):
        g = g0
        if rng.random() < 0.5:
            g = cv2.GaussianBlur(g, (0, 0), rng.uniform(0.4, 1.2) * max(cap, 12) / 24)
        r = rng.random()
        if r < 0.35:
            _, b = cv2.threshold(g, 0, 255, cv2.THRESH_BINARY | cv2.THRESH_OTSU)
        elif r < 0.55:
            t, _ = cv2.threshold(g, 0, 255, cv2.THRESH_BINARY | cv2.THRESH_OTSU)
            _, b = cv2.threshold(g, float(np.clip(t + rng.uniform(-25, 25), 1, 254)), 255, cv2.THRESH_BINARY)
        else:
            blk = int(cap * rng.uniform(0.7, 3.0)) | 1
            meth = cv2.ADAPTIVE_THRESH_MEAN_C if rng.random() < 0.5 else cv2.ADAPTIVE_THRESH_GAUSSIAN_C
            b = cv2.adaptiveThreshold(g, 255, meth, cv2.THRESH_BINARY, max(3, blk), rng.uniform(4, 25))
        if glyphs is None or readable_binary(b == 0, glyphs, cap):
            break
    return cv2.cvtColor(b, cv2.COLOR_GRAY2BGR)


def readable_binary(black, glyphs, cap):
    """False when a threshold has blacked out part of the line (uneven light,
    glare, a dark blotch) or washed its glyphs away: a line no reader could
    read, which the binarised crops that reach the recogniser are not."""
    step = max(2, int(cap))
    for x in range(0, max(1, black.shape[1] - step + 1), max(1, step // 2)):
        b = black[:, x:x + 2 * step]
        g = glyphs[:, x:x + 2 * step]
        n_ink = int(g.sum())
        n_bg = g.size - n_ink
        if n_bg > 0 and (b & ~g).sum() > 0.35 * n_bg:
            return False
        if n_ink > 0.02 * g.size and (b & g).sum() < 0.45 * n_ink:
            return False
    return True


def make_sample(rng, harsh=False, clipped=False, cond=None):
    """Returns (BGR uint8 crop, text) for one synthetic line. Harsh lines are
    loose crops whose glyphs are whole; with `clipped` their crop corners may
    also be jittered into the glyphs (the earlier, harder held-out set).
    `cond` names one print condition of CONDITIONS for a held-out set of it:
    whole lines of 16-40 px glyphs (12-17 px for "small"), half of them
    field-structured (all for "fields"), with that condition always on."""
    aug = draw_conditions(rng, harsh, cond)
    if cond is not None:
        text = field_line(rng) if cond == "fields" or rng.random() < 0.5 else mrz_line(rng, frag=0.0)
    elif "fields" in aug:
        text = field_line(rng)
        if rng.random() < TRAIN_FRAG:
            a = rng.randint(0, len(text) - 1)
            text = text[a:a + rng.randint(1, 16)]
    else:
        text = mrz_line(rng, frag=0.25 if harsh else TRAIN_FRAG)
    if cond is None and not harsh and TRAIN_MIX and rng.random() < CONFUSE:
        text = confuse(rng, text)
    if harsh:
        cap = rng.uniform(10, 40)
        if rng.random() < 0.3:
            text = text[:1] + "<" * rng.randint(10, 30)
            text = text[: rng.randint(20, 44)]
    elif cond is not None:
        cap = rng.uniform(12, 17) if cond == "small" else rng.uniform(14, 28) if cond == "tiny" else rng.uniform(16, 40)
    else:
        r = rng.random()
        cap = rng.uniform(9, 42) if r < 0.55 else rng.uniform(9, 18) if r < 0.8 else rng.uniform(13, 30)
        if "small" in aug:
            cap = rng.uniform(10, 17)
        if "tiny" in aug:
            cap = rng.uniform(14, 28)
        if rng.random() < TRAIN_RUNS:
            # Short names and empty optional data leave long filler runs, which
            # must be counted exactly.
            text = text[:rng.randint(1, 4)] + "<" * rng.randint(8, 32) + text[:rng.randint(0, 6)]
            text = text[:44]
    pitch_chars = rng.uniform(0.92, 1.12)
    line_pitch = cap * rng.uniform(1.45, 2.3)
    fs = max(6, int(round(cap / CAP_RATIO)))
    adv = fs * ADV_RATIO * pitch_chars
    text_w = adv * len(text)
    # Canvas just large enough for the crop and its jitter; the neighbouring
    # lines are drawn at +-line_pitch and show only where they reach in.
    pad = int((6 if "framing" in aug else 2) * adv + 0.5 * cap + 6)
    W = int(text_w + 2 * pad)
    H = int(cap * 4.4 + 10)
    y_t = int((H - cap) / 2)
    neighbours = []
    for _ in range(2):
        r = rng.random()
        if r < 0.6:
            neighbours.append(mrz_line(rng, max(1, len(text) + rng.randint(-2, 8))))
        elif r < 0.75:
            neighbours.append("".join(rng.choice(LETTERS + "   ") for _ in range(max(1, len(text) // 2))))
        else:
            neighbours.append(None)
    if "framing" in aug and rng.random() < 0.6:
        # Loose crops of a clean zone: white paper above and below.
        neighbours = [n if rng.random() < 0.3 else None for n in neighbours]
    x0 = pad
    ink, _ = render_ink(rng, [neighbours[0], text, neighbours[1]], cap, pitch_chars, line_pitch, W, H, x0,
                        [y_t - line_pitch, y_t, y_t + line_pitch])
    # Stroke weight: thin or bold print.
    if rng.random() < 0.3:
        k = max(1, int(cap / 14))
        if rng.random() < 0.5:
            ink = cv2.dilate(ink, np.ones((k, k), np.uint8))
        else:
            ink = cv2.erode(ink, np.ones((k, k), np.uint8)) * 0.5 + ink * 0.5
    if "ink" in aug:
        ink = spread_ink(rng, ink, cap)
    if "broken" in aug:
        ink = break_ink(rng, ink, cap, BREAK_SPLIT_TRAIN if cond is None and TRAIN_MIX else BREAK_SPLIT)
    bg = background(rng, H, W)
    inkcol = np.array([rng.uniform(0, 90) for _ in range(3)], np.float32)
    if rng.random() < 0.6:
        inkcol[:] = inkcol.mean()
    alpha = rng.uniform(0.7, 1.0)
    img = bg * (1 - ink[..., None] * alpha) + inkcol * ink[..., None] * alpha

    # Crop box around the target line, loose or tight, with perspective.
    loose = 0.9 if harsh else 0.7
    mt = cap * rng.uniform(0.05, loose if rng.random() < 0.4 else 0.45)
    mb = cap * rng.uniform(0.05, loose if rng.random() < 0.4 else 0.45)
    ml = adv * rng.uniform(-0.1, 1.5)
    mr = adv * rng.uniform(-0.1, 1.5)
    if "framing" in aug:
        # Tight (the ink's own box) or loose (up to 1.2 cap heights, the glyphs
        # under half the crop's height) on each side, and one side margin wide.
        mt, mb = (cap * (rng.uniform(0.0, 0.06) if rng.random() < 0.35 else rng.uniform(0.3, 1.2)) for _ in range(2))
        ml, mr = adv * rng.uniform(0.0, 0.4), adv * rng.uniform(0.6, 5.0)
        if rng.random() < 0.5:
            ml, mr = mr, ml
    if len(text) <= 2:
        ml = adv * rng.uniform(0.0, 0.5)
        mr = adv * rng.uniform(0.0, 0.5)
    x1, x2 = x0 - ml, x0 + text_w + mr
    y1, y2 = y_t - mt, y_t + cap + mb
    box = np.array([[x1, y1], [x2, y1], [x2, y2], [x1, y2]], np.float32)
    ow = max(4, int(round(x2 - x1)))
    oh = max(4, int(round(y2 - y1)))
    dst = np.array([[0, 0], [ow, 0], [ow, oh], [0, oh]], np.float32)
    # The glyphs' own box (less a sliver of the outer characters' advance):
    # a loose crop keeps it whole, so harsh lines retry their jitter until it does.
    glyphs = np.array([[[x0 + 0.15 * adv, y_t], [x0 + text_w - 0.15 * adv, y_t],
                        [x0 + text_w - 0.15 * adv, y_t + cap], [x0 + 0.15 * adv, y_t + cap]]], np.float32)
    jit = cap * (0.25 if harsh else 0.06 if "framing" in aug else 0.18)
    whole = (not clipped) if harsh else True if cond is not None else rng.random() < 0.9
    for _ in range(30):
        src = box + np.array([[rng.uniform(-jit, jit), rng.uniform(-jit, jit)] for _ in range(4)], np.float32)
        # Small rotation of the whole box.
        ang = math.radians(rng.uniform(-1.5, 1.5) if rng.random() < 0.8 else rng.uniform(-3, 3))
        c = src.mean(0)
        rot = np.array([[math.cos(ang), -math.sin(ang)], [math.sin(ang), math.cos(ang)]], np.float32)
        src = (src - c) @ rot.T + c
        M = cv2.getPerspectiveTransform(src, dst)
        if not whole:
            break
        g = cv2.perspectiveTransform(glyphs, M)[0]
        if g[:, 0].min() >= 0 and g[:, 0].max() <= ow and g[:, 1].min() >= 0 and g[:, 1].max() <= oh:
            break
        jit *= 0.9
    else:
        # (Reached only for whole lines: the others break on the first draw.)
        # No jitter and tilt kept the glyphs inside (tight framing of a long
        # line: a degree of tilt moves its ends by more than the margin). The
        # plain box does; without it the line's label would name glyphs cut in
        # half. Draws nothing, so later lines stay as they were.
        M = cv2.getPerspectiveTransform(box, dst)
    crop = cv2.warpPerspective(img, M, (ow, oh), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    glyph_mask = cv2.warpPerspective(ink, M, (ow, oh), flags=cv2.INTER_LINEAR) > 0.4 if "binary" in aug else None
    if "squeeze" in aug:
        ow = max(4, int(round(ow * rng.uniform(0.6, 0.95))))
        crop = cv2.resize(crop, (ow, oh), interpolation=cv2.INTER_AREA)
        if glyph_mask is not None:
            glyph_mask = cv2.resize(glyph_mask.astype(np.uint8), (ow, oh), interpolation=cv2.INTER_NEAREST) > 0

    # Uneven light.
    if rng.random() < 0.6:
        yy = np.arange(oh, dtype=np.float32)[:, None]
        xx = np.arange(ow, dtype=np.float32)[None, :]
        cx, cy = rng.uniform(-0.5, 1.5) * ow, rng.uniform(-1, 2) * oh
        rr = np.sqrt((xx - cx) ** 2 + ((yy - cy) * 3) ** 2) / max(ow, 1)
        gain = 1.0 + rng.uniform(-0.45, 0.35) * np.clip(rr, 0, 1.5) + rng.uniform(-0.2, 0.2)
        crop = crop * gain[..., None]
    if rng.random() < 0.15:
        # Specular glare band.
        xx = np.arange(ow, dtype=np.float32)
        cx = rng.uniform(0, ow)
        band = np.exp(-((xx - cx) / (rng.uniform(0.05, 0.3) * ow + 1)) ** 2) * rng.uniform(40, 140)
        crop = crop + band[None, :, None]
    # Blur.
    r = rng.random()
    if r < 0.45:
        s = rng.uniform(0.3, 1.6 if not harsh else 2.0) * max(cap, 12) / 24
        crop = cv2.GaussianBlur(crop, (0, 0), s)
    elif r < 0.6:
        k = rng.randint(2, 5)
        kern = np.zeros((k, k), np.float32)
        if rng.random() < 0.5:
            kern[k // 2, :] = 1.0 / k
        else:
            kern[:, k // 2] = 1.0 / k
        crop = cv2.filter2D(crop, -1, kern)
    # Resolution loss.
    if rng.random() < 0.3:
        f = rng.uniform(0.45, 0.9)
        small = cv2.resize(crop, (max(2, int(ow * f)), max(2, int(oh * f))), interpolation=cv2.INTER_AREA)
        crop = cv2.resize(small, (ow, oh), interpolation=rng.choice([cv2.INTER_LINEAR, cv2.INTER_CUBIC, cv2.INTER_NEAREST]))
    # Noise.
    if rng.random() < 0.7:
        sigma = rng.uniform(1, 14 if not harsh else 18)
        crop = crop + np.random.default_rng(rng.randint(0, 1 << 30)).normal(0, sigma, crop.shape).astype(np.float32)
    # Contrast change.
    if rng.random() < 0.3:
        m = crop.mean()
        crop = (crop - m) * rng.uniform(0.45, 1.1) + m + rng.uniform(-30, 30)
    crop = np.clip(crop, 0, 255).astype(np.uint8)
    if rng.random() < 0.2:
        crop = cv2.cvtColor(cv2.cvtColor(crop, cv2.COLOR_BGR2GRAY), cv2.COLOR_GRAY2BGR)
    if "tiny" in aug:
        f = min(1.0, rng.uniform(5.5, 9.0) / cap)
        small = cv2.resize(crop, (max(2, int(round(ow * f))), max(2, int(round(oh * f)))), interpolation=cv2.INTER_AREA)
        if rng.random() < 0.9:
            ok, enc = cv2.imencode(".jpg", small, [cv2.IMWRITE_JPEG_QUALITY, rng.randint(8, 30)])
            if ok:
                small = cv2.imdecode(enc, cv2.IMREAD_COLOR)
        return cv2.resize(small, (ow, oh), interpolation=rng.choice([cv2.INTER_LINEAR, cv2.INTER_CUBIC])), text
    if "binary" in aug:
        crop = binarise(rng, crop, cap, glyph_mask)
        # In training some binarised lines are rescaled or saved as JPEG afterwards.
        if cond is None and rng.random() < 0.3:
            f = rng.uniform(0.6, 1.5)
            crop = cv2.resize(crop, (max(4, int(ow * f)), max(4, int(oh * f))),
                              interpolation=rng.choice([cv2.INTER_NEAREST, cv2.INTER_AREA, cv2.INTER_LINEAR]))
        if cond is not None or rng.random() < 0.8:
            return crop, text
    if rng.random() < 0.6:
        q = rng.randint(25 if not harsh else 20, 95)
        ok, enc = cv2.imencode(".jpg", crop, [cv2.IMWRITE_JPEG_QUALITY, q])
        if ok:
            crop = cv2.imdecode(enc, cv2.IMREAD_COLOR)
    return crop, text


def prepare(crop):
    """What the library does before a recognition: 3x3 blur, bilinear scaling to height 48."""
    b = cv2.GaussianBlur(crop, (3, 3), 1.0)
    w = int(np.float32(HEIGHT) / np.float32(crop.shape[0]) * np.float32(crop.shape[1]))
    w = max(w, 8)
    return cv2.resize(b, (w, HEIGHT), interpolation=cv2.INTER_LINEAR)


def to_input(img48):
    return (img48.astype(np.float32) - 127.5) / 127.5  # HWC, BGR


# ---------------------------------------------------------------- network
def build_model():
    import torch.nn as nn

    def cbr(cin, cout, k=3, p=1, s=1, d=1, g=1):
        return [nn.Conv2d(cin, cout, k, s, p, dilation=d, groups=g, bias=False), nn.BatchNorm2d(cout),
                nn.ReLU(inplace=True)]

    class MrzNet(nn.Module):
        def __init__(self):
            super().__init__()
            self.body = nn.Sequential(
                # Strided convolutions in place of the first two 2x2 max-pools:
                # full resolution is where a line's time goes. The Identity
                # layers keep the layer numbers of earlier checkpoints.
                *cbr(3, 16, s=2),                    # 24 x W/2
                nn.Identity(),
                *cbr(16, 32, s=2),                   # 12 x W/4
                nn.Identity(),
                *cbr(32, 64),
                nn.MaxPool2d((2, 1), (2, 1)),        # 6
                *cbr(64, 96),
                nn.MaxPool2d((2, 1), (2, 1)),        # 3
                *cbr(96, 128),
                # To height 1. Three columns wide from step 108349 (was (3,1)):
                # a glyph a hole has taken a stroke piece from is told by the
                # strokes beside the gap as well as by those above and below it.
                *cbr(128, 160, k=(3, 3), p=(0, 1)),  # 1
                *cbr(160, 160, k=(1, 5), p=(0, 2)),
                *cbr(160, 160, k=(1, 5), p=(0, 2)),
                # Wider context (from step 32227): taps 3 steps apart reach about
                # two characters either side, so "UTO" or a date's run of digits
                # can tell O from 0. Four groups keep it at a quarter of a dense
                # layer's time (a dense one cost about a tenth of a line's).
                # Grown from earlier checkpoints as an identity.
                *cbr(160, 160, k=(1, 5), p=(0, 6), d=(1, 3), g=4),
            )
            self.head = nn.Conv2d(160, NCLASS, 1)

        def forward(self, x):
            return self.head(self.body(x))  # N x K x 1 x T logits

    return MrzNet()


# Layers added to the network after a checkpoint was made: (index of the Conv in
# `body`). A checkpoint without them is grown by `load_grown`.
GROWN = (28,)
# Convolutions whose kernel grew wider after a checkpoint was made: the old
# kernel becomes the centre columns, the new ones start at zero.
WIDENED = (19,)


def load_grown(model, sd, batches=()):
    """Loads state dict `sd` into `model`; layers of GROWN it lacks start as an
    identity (the conv's centre tap the unit matrix, the batch norm undoing its
    own normalisation with the statistics of its input over `batches`, or 0 and 1
    without), and kernels of WIDENED it has narrower are padded with zeros, so the
    grown network reads as the old one did. Returns True if grown or widened."""
    import torch
    sd = dict(sd)
    widened = False
    for i in WIDENED:
        key = "body.%d.weight" % i
        want = model.body[i].weight
        have = sd.get(key)
        if have is not None and have.shape != want.shape:
            # Same padding either side, so the old kernel in the middle reads as before.
            assert have.shape[:3] == want.shape[:3] and (want.shape[3] - have.shape[3]) % 2 == 0, key
            w = torch.zeros_like(want)
            o = (want.shape[3] - have.shape[3]) // 2
            w[:, :, :, o:o + have.shape[3]] = have
            sd[key] = w
            widened = True
    missing = [i for i in GROWN if "body.%d.weight" % i not in sd]
    model.load_state_dict(sd, strict=not missing)
    if not missing:
        return widened
    for i in missing:
        conv, bn = model.body[i], model.body[i + 1]
        c = conv.out_channels
        mean, var = torch.zeros(c), torch.ones(c)
        if batches:
            model.eval()
            with torch.no_grad():
                feats = [model.body[:i](x) for x in batches]
            f = torch.cat([t.permute(1, 0, 2, 3).reshape(c, -1) for t in feats], 1)
            mean, var = f.mean(1), f.var(1)
            model.train()
        with torch.no_grad():
            conv.weight.zero_()
            kh, kw = conv.kernel_size
            per_group = conv.in_channels // conv.groups
            # Output o of a group sees that group's inputs: its own is input o % per_group.
            conv.weight[torch.arange(c), torch.arange(c) % per_group, kh // 2, kw // 2] = 1.0
            bn.running_mean.copy_(mean)
            bn.running_var.copy_(var)
            bn.weight.copy_(torch.sqrt(var + bn.eps))
            bn.bias.copy_(mean)
    return True


class Exported(object):
    pass


def export_wrapper(model):
    import torch

    class Wrap(torch.nn.Module):
        def __init__(self, m):
            super().__init__()
            self.m = m

        def forward(self, x):
            y = torch.softmax(self.m(x), dim=1)      # over classes
            return y.permute(0, 3, 1, 2)              # 1 x T x K x 1

    return Wrap(model)


# ---------------------------------------------------------------- data
def batch_iter(seed, bs, harsh=False, pool=4):
    # Batches of similar widths waste less compute on padding.
    rng = random.Random(seed)
    while True:
        items = []
        for _ in range(bs * pool):
            crop, text = make_sample(rng, harsh)
            items.append((to_input(prepare(crop)), text))
        items.sort(key=lambda it: it[0].shape[1])
        order = list(range(pool))
        rng.shuffle(order)
        for k in order:
            yield collate(items[k * bs:(k + 1) * bs])


def collate(items):
    import torch
    wmax = max(x.shape[1] for x, _ in items)
    wmax = (wmax + STRIDE - 1) // STRIDE * STRIDE
    xs = np.zeros((len(items), 3, HEIGHT, wmax), np.float32)
    lens, targets, tl = [], [], []
    for i, (x, t) in enumerate(items):
        w = x.shape[1]
        xs[i, :, :, :w] = x.transpose(2, 0, 1)
        if w < wmax:
            xs[i, :, :, w:] = x[:, w - 1:w].transpose(2, 0, 1)  # replicate the last column
        lens.append(w // STRIDE)
        targets.extend(CHAR_TO_CLASS[c] for c in t)
        tl.append(len(t))
    return (torch.from_numpy(xs), torch.tensor(lens, dtype=torch.long), torch.tensor(targets, dtype=torch.long),
            torch.tensor(tl, dtype=torch.long), [t for _, t in items])


class Stream(object):
    """Endless batches from a worker process."""

    def __init__(self, seed, bs, workers=2):
        import torch.utils.data as tud
        import torch

        class DS(tud.IterableDataset):
            def __iter__(self_inner):
                wi = tud.get_worker_info()
                cv2.setNumThreads(1)
                s = seed + (wi.id if wi else 0) * 7919 + int(time.time())
                return batch_iter(s, bs)

        self.loader = iter(tud.DataLoader(DS(), batch_size=None, num_workers=workers, prefetch_factor=3))

    def next(self):
        return next(self.loader)


def greedy(scores_tk):
    """scores T x K -> text by greedy CTC."""
    idx = scores_tk.argmax(1)
    out, last = [], 0
    for i in idx:
        if i != 0 and i != last:
            out.append(ALPHABET[i - 1])
        last = i
    return "".join(out)


def fixed_set(seed, n, harsh, clipped=False, cond=None):
    rng = random.Random(seed)
    return [make_sample(rng, harsh, clipped, cond) for _ in range(n)]


# Seeds of the held-out condition sets of tools/models/report.md; training validates on other seeds.
COND_SEEDS = {c: 20261300 + i for i, c in enumerate(CONDITIONS)}


def evaluate(model, samples):
    import torch
    model.eval()
    ok = 0
    chars = 0
    errs = 0
    with torch.no_grad():
        for crop, text in samples:
            x = torch.from_numpy(to_input(prepare(crop)).transpose(2, 0, 1)[None].copy())
            y = model(x)[0, :, 0, :].numpy().T
            got = greedy(y)
            ok += got == text
            chars += len(text)
            errs += edit_distance(got, text)
    model.train()
    return ok / max(1, len(samples)), 1.0 - errs / max(1, chars)


def edit_distance(a, b):
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i] + [0] * len(b)
        for j, cb in enumerate(b, 1):
            cur[j] = min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb))
        prev = cur
    return prev[-1]


# ---------------------------------------------------------------- commands
def cmd_train(args):
    import torch
    global TRAIN_FRAG, TRAIN_RUNS, TRAIN_MIX, TRAIN_TINY
    TRAIN_FRAG = args.frag
    TRAIN_RUNS = args.runs
    TRAIN_MIX = not args.no_mix
    TRAIN_TINY = args.tiny if TRAIN_MIX else 0.0
    torch.set_num_threads(args.threads)
    torch.manual_seed(1)
    os.makedirs(MODELS, exist_ok=True)
    model = build_model()
    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    # An exponential moving average of the weights (and the batch-norm
    # statistics), kept beside them: it smooths the step-to-step wander that
    # makes kept states differ by a few lines in 400.
    ema = build_model()
    # Summed over characters: a whole line weighs as much as its characters,
    # not as much as one fragment.
    ctc = torch.nn.CTCLoss(blank=0, zero_infinity=True, reduction="sum")
    ckpt_path = os.path.join(MODELS, "mrz_ckpt.pt")
    best_path = os.path.join(MODELS, "mrz_best.pt")
    state = {"step": 0, "samples": 0, "seconds": 0.0, "best": -1.0, "history": []}
    n_harsh = args.val_harsh or args.val
    n_cond = args.val_cond or max(1, args.val // 6)
    data = (DATA_VERSION, args.runs, args.val, TRAIN_MIX) + ((tuple(sorted(MIX.items())),) if TRAIN_MIX else ()) + ((("tiny", TRAIN_TINY),) if TRAIN_TINY > 0 else ()) + ((n_harsh, n_cond) if (n_harsh, n_cond) != (args.val, max(1, args.val // 6)) else ())
    ema_sd = None
    if os.path.exists(ckpt_path) and not args.fresh:
        ck = torch.load(ckpt_path)
        state = ck["state"]
        stats = [collate(b)[0] for b in zip(*[iter([(to_input(prepare(c)), t) for c, t in
                                                    fixed_set(99, 96, False)])] * 32)]
        if load_grown(model, ck["model"], stats):
            # New parameters: the optimiser and the average start afresh (the warm-up covers it).
            print("network grown (layers %s, kernels %s) at step %d" % (GROWN, WIDENED, state["step"]), flush=True)
        else:
            opt.load_state_dict(ck["opt"])
            ema_sd = ck.get("ema")
        print("resumed at step", state["step"], flush=True)
        if state.get("frag", 0.88) != args.frag or tuple(state.get("data", (1,))) != data:
            # The validation sets follow the fragment share and the data, so earlier bests no longer compare.
            state["best"] = -1.0
            print("fragment share %.2f -> %.2f, data %s -> %s from step %d: best mark reset"
                  % (state.get("frag", 0.88), args.frag, state.get("data", 1), data, state["step"]), flush=True)
    state["frag"] = args.frag
    state["data"] = data
    ema.load_state_dict(ema_sd if ema_sd is not None else model.state_dict())
    # Pairs (average, live tensor): the state dict's tensors share the live ones' storage.
    ema_pairs = list(zip(ema.state_dict().values(), model.state_dict().values()))

    def save_ckpt():
        # Written aside and renamed, so an interrupted save leaves the last checkpoint whole.
        state["seconds"] = sec0 + time.time() - t_start
        torch.save({"model": model.state_dict(), "opt": opt.state_dict(), "ema": ema.state_dict(), "state": state},
                   ckpt_path + ".tmp")
        os.replace(ckpt_path + ".tmp", ckpt_path)
    nparam = sum(p.numel() for p in model.parameters())
    print("parameters:", nparam, flush=True)
    val = fixed_set(12345, args.val, False)
    val_harsh = fixed_set(54321, n_harsh, True, clipped=False)
    # The print conditions, on seeds apart from the report's.
    val_cond = [x for i, c in enumerate(CONDITIONS) for x in fixed_set(4242 + i, n_cond, False, cond=c)]
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
    stream = Stream(args.seed + state["step"], args.batch, args.workers)
    step0 = state["step"]
    t_start = time.time()
    sec0 = state["seconds"]
    budget = args.minutes * 60.0
    last_ckpt = time.time()
    last_eval = time.time()
    run_loss = None
    while True:
        elapsed = time.time() - t_start
        if elapsed > budget:
            break
        frac = min(1.0, elapsed / budget)
        warm = min(1.0, (state["step"] - step0 + 1) / 200.0)  # each run warms up (Adam restarts after a growth)
        lr = args.lr * warm * (0.04 + 0.96 * 0.5 * (1 + math.cos(math.pi * frac)))
        for g in opt.param_groups:
            g["lr"] = lr
        x, lens, tg, tl, _ = stream.next()
        logits = model(x)[:, :, 0, :]                    # N K T
        lp = torch.log_softmax(logits, 1).permute(2, 0, 1)  # T N K
        loss = ctc(lp, tg, lens, tl) / float(tl.sum())
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
        opt.step()
        with torch.no_grad():
            # The usual short-run ramp, so a fresh average is not held at its start.
            n = state["step"] - step0
            d = min(args.ema, (1.0 + n) / (10.0 + n))
            for e, v in ema_pairs:
                if e.dtype.is_floating_point:
                    e.mul_(d).add_(v, alpha=1.0 - d)
                else:
                    e.copy_(v)
        state["step"] += 1
        state["samples"] += x.shape[0]
        lv = float(loss)
        run_loss = lv if run_loss is None else 0.98 * run_loss + 0.02 * lv
        if state["step"] % 25 == 0:
            print("step %d samples %d loss %.4f lr %.2e  %.0fs" % (state["step"], state["samples"], run_loss, lr,
                                                               time.time() - t_start), flush=True)
        if time.time() - last_eval > args.eval_every * 60 or time.time() - t_start > budget:
            acc, cacc = evaluate(model, val)
            hacc, hcacc = evaluate(model, val_harsh)
            kacc, kcacc = evaluate(model, val_cond)
            state["seconds"] = sec0 + time.time() - t_start
            state["history"].append({"step": state["step"], "samples": state["samples"],
                                     "minutes": state["seconds"] / 60.0, "loss": run_loss,
                                     "val_line": acc, "val_char": cacc, "harsh_line": hacc, "harsh_char": hcacc,
                                     "cond_line": kacc, "cond_char": kcacc})
            print("EVAL step %d: val line %.4f char %.4f | harsh line %.4f char %.4f | conditions line %.4f char %.4f"
                  % (state["step"], acc, cacc, hacc, hcacc, kacc, kcacc), flush=True)
            print("EVAL average step %d: harsh line %.4f | conditions line %.4f"
                  % (state["step"], evaluate(ema, val_harsh)[0], evaluate(ema, val_cond)[0]), flush=True)
            if acc + hacc + kacc > state["best"]:
                state["best"] = acc + hacc + kacc
                torch.save({"model": model.state_dict(), "state": state}, best_path + ".tmp")
                os.replace(best_path + ".tmp", best_path)
            if args.keep:
                # Every evaluated state and its average, to be compared on the selection sets afterwards.
                torch.save({"model": model.state_dict(), "state": state},
                           os.path.join(args.keep, "step_%d.pt" % state["step"]))
                torch.save({"model": ema.state_dict(), "state": state},
                           os.path.join(args.keep, "step_%d_ema.pt" % state["step"]))
            last_eval = time.time()
        if time.time() - last_ckpt > args.ckpt_every * 60:
            save_ckpt()
            last_ckpt = time.time()
    save_ckpt()
    acc, cacc = evaluate(model, val)
    hacc, hcacc = evaluate(model, val_harsh)
    kacc, kcacc = evaluate(model, val_cond)
    print("FINAL: val line %.4f char %.4f | harsh line %.4f char %.4f | conditions line %.4f char %.4f"
          % (acc, cacc, hacc, hcacc, kacc, kcacc), flush=True)
    if acc + hacc + kacc > state["best"]:
        state["best"] = acc + hacc + kacc
        torch.save({"model": model.state_dict(), "state": state}, best_path)


def load_best(path=None):
    import torch
    model = build_model()
    p = path or os.path.join(MODELS, "mrz_best.pt")
    if not os.path.exists(p):
        p = os.path.join(MODELS, "mrz_ckpt.pt")
    ck = torch.load(p)
    load_grown(model, ck["model"])
    model.eval()
    return model, ck["state"]


def cmd_export(args):
    import torch
    torch.set_num_threads(args.threads)
    model, state = load_best(args.ckpt)
    wrap = export_wrapper(model).eval()
    out = args.out or os.path.join(MODELS, "ocrv3_mrz.onnx")
    x = torch.zeros(1, 3, HEIGHT, 320)
    torch.onnx.export(wrap, x, out, opset_version=11, input_names=["x"], output_names=["scores"],
                      dynamic_axes={"x": {3: "W"}, "scores": {1: "T"}}, do_constant_folding=True)
    drop_identities(out)
    # Same numbers in OpenCV at several widths, one re-used net.
    net = cv2.dnn.readNetFromONNX(out)
    worst = 0.0
    rng = np.random.default_rng(3)
    for w in (320, 800, 96, 1600, 1152, 8, 320):
        xin = rng.uniform(-1, 1, (1, 3, HEIGHT, w)).astype(np.float32)
        net.setInput(xin)
        got = net.forward()
        with torch.no_grad():
            ref = wrap(torch.from_numpy(xin)).numpy()
        if got.shape != ref.shape:
            print("shape mismatch at width", w, got.shape, ref.shape)
            sys.exit(1)
        worst = max(worst, float(np.abs(got - ref).max()))
    print("exported %s, OpenCV vs torch max |diff| %.2e" % (out, worst))
    if worst > 1e-4:
        sys.exit(1)
    if args.out is None:
        write_report(model, state, os.path.join(MODELS, "mrz_training_report.md"), worst)


def write_report(model, state, path, worst):
    nparam = sum(p.numel() for p in model.parameters())
    L = ["# MRZ recogniser: training report", "",
         "Model `tools/models/ocrv3_mrz.onnx` (packed by `tools/build_models.sh` as \"ocrv3_mrz.p\", version 3.20,",
         "dictionary \"ocrv3_mrz.txt\": '0'-'9', '<', 'A'-'Z'), made by `tools/train_mrz.py`.", "",
         "## Network", "",
         "Conv-only CTC recogniser, %d parameters: five 3x3 Conv-BN-ReLU blocks, the first two with stride 2," % nparam,
         "the next two followed by (2,1) pooling (48xW to 3 x W/4),",
         "a convolution to height 1 ((3,3) from step 108349, grown from the (3,1) one with its kernel as the",
         "centre column), two (1,5) convolutions as sequence context, from step 32227 a third",
         "(1,5) one dilated by 3 in four groups of 40 channels (taps 3 steps apart: about two characters either",
         "side, for 0/O in digit runs; grown from the checkpoint as an identity), a 1x1 classifier over 38",
         "classes (0 = blank). The export adds a softmax and a transpose: input `x` 1x3x48xW (BGR,",
         "(v - 127.5) / 127.5), output 1x(W/4)x38x1. ONNX opset 11, dynamic width, only Conv, Relu, MaxPool,",
         "Transpose and Softmax; OpenCV 4.6 runs it with no graph edits (max |diff| against PyTorch %.1e," % worst,
         "one re-used net, widths 8 to 1600).", "",
         "## Data (generated on the fly)", "",
         "- Text: TD1/TD2/TD3-like lines with random names, numbers and '<' fillers, random MRZ strings, and",
         "  fragments (items and single characters, which the reader re-reads on their own); from step 4664 also",
         "  12 % lines with long '<' runs (1-4 characters, 8-32 fillers, a few characters).",
         "- OCR-B (fonts-ocr-b `OCRB.otf`), cap height 9-42 px (more of them at 9-18 px from step 7032),",
         "  character pitch 0.92-1.12 of the font's, small",
         "  per-glyph jitter, thin/bold strokes.",
         "- Background: paper tint, colour gradients, guilloche curves, fine hatching, blotches.",
         "- Neighbouring MRZ or printed lines above and below at 1.45-2.3 cap heights; loose crops (margins up to",
         "  0.7 cap height) catch part of them; horizontal margins up to 1.5 characters; corner jitter of 0.18",
         "  cap height, which in a tenth of the crops (a fifth before step 11395) may cut into the glyphs.",
         "- Perspective corner jitter, rotation up to 3 degrees, uneven light, glare bands, Gaussian and motion",
         "  blur, resolution loss, noise, contrast change, grey conversion, JPEG quality 25-95.",
         "- From step 29530, print conditions per training line (`MIX`; the shares are those of steps 29530-32227,",
         "  drawn independently): binarised (30 %;",
         "  Otsu, Otsu shifted by up to 25 levels, adaptive mean or Gaussian with blocks of 0.7-3 cap heights,",
         "  half blurred first; some then rescaled or saved as JPEG; from step 37186 a threshold that blacks out",
         "  (over 35 % of the background black) or washes away (under 45 % of the ink kept) any stretch of two",
         "  cap heights, measured against the glyphs' own mask, is drawn again, up to four times), framing (30 %; top and bottom margins tight,",
         "  0-0.06 cap, or loose, 0.3-1.2 cap, mostly without neighbouring lines; one side margin 0.6-5",
         "  characters), small glyphs (15 %; 10-17 px), ink spread or erosion (25 %; the coverage blurred and",
         "  re-thresholded, sometimes spread along the grain), dot-like or broken strokes (12 %; dot grids, holes",
         "  from smoothed noise, white scan lines), field-structured lines (45 %; TD3, TD2, MRV-A/B, the 2 x 30",
         "  permit back and the 3 x 30 card with real dates, check digits and document numbers that mix 0/O, 1/I).",
         "- From step 32227 a line gets none (35 %), one (45 %) or two (20 %) of the five conditions that change",
         "  its look, picked by weight (binarised 0.25, framing 0.25, broken 0.2, small 0.15, ink 0.15), and is",
         "  field-structured with odds 0.45 (`MIX_COUNT`, `MIX_FIELDS`): drawn independently, a fifth of the lines",
         "  had stacked three or more, many unreadable, and only a quarter were plain print. From step 41781",
         "  the weights are framing 0.3, broken 0.25, binarised 0.2, ink 0.13 and small 0.12: the two conditions",
         "  furthest from their mark are drawn more often; from step 53486 ink 0.18 and binarised 0.15; from step",
         "  66082 small 0.16 and broken 0.3 (framing 0.3, ink 0.18, binarised 0.15); from step 91164 broken",
         "  0.45 and from step 141216 0.55. From step 151104 a sixth condition, squeezed lines (0.2; the crop",
         "  narrowed to 0.6-0.95 of its width, so that glyphs are narrower and closer than any pitch gives), with",
         "  its own held-out set; on that set (400 lines) step 108349 reads 0.9025, the average of step 151104",
         "  0.915 and step 141216 0.9125, most misses an O/0 or a '<<' read as one '<'. From step 157674,",
         "  squeezed lines learnt, squeeze 0.12 and broken 0.6.",
         "- Then the library's own preparation: 3x3 Gaussian blur (sigma 1), bilinear scaling to height 48.", "",
         "## Training", "",
         "CTC loss, AdamW (weight decay 1e-4, warm-up, cosine decay over each run), batches of 32 lines of",
         "similar width, `torch.set_num_threads(3)` on a machine shared with other builds and training jobs.",
         "First run: lr 2e-3, 88 % fragments (steps 0-1819). Second run, resumed from its checkpoint: lr 8e-4 and",
         "50 % fragments, so that whole lines (and their long '<' runs) are seen more often; the training-like",
         "validation set follows the fragment share, so its figures change meaning at step 1819. Third run, from",
         "step 4664: 6 threads on a quiet machine, lr 5e-4, the long-run lines above, and the CTC loss summed over",
         "characters (was averaged per line, which made a character of a whole line weigh less than one of a",
         "fragment); the harsh validation set grew to 240 lines, so figures change meaning again at step 4664.",
         "Fourth run, from step 7032: lr 3.5e-4, a quarter of the lines with 9-18 px glyphs, and 80 % of the",
         "training crops keep their glyphs whole (the rest may still cut into them); the harsh validation set is",
         "now the whole-glyph one, as held out in `tools/models/report.md`. Fifth run, from step 11395: lr 2.5e-4",
         "for 120 minutes, and 90 % of the training crops keep their glyphs whole (the training-like validation",
         "set follows that share, so its figures change meaning at step 11395). Sixth run, from step 17724: the",
         "2x2 max-pools after the first two blocks became stride-2 convolutions of the same weights, which saves",
         "a quarter of the time of a line; 110 minutes at lr 4e-4, 3 threads and one data worker, to recover and go",
         "beyond (the harsh validation set fell to 0.858 and was back at 0.954 after 100 minutes). Seventh run,",
         "from step 29530: the print conditions above, lr 3e-4, 2 threads and 2 data workers for 85 minutes (after",
         "a 20-minute start with 3 threads that a load of 30-40 on 8 cores held to 44 steps), on a machine shared",
         "with other builds; the training-like validation set now carries the conditions too, and a third set of",
         "240 print-condition lines joins the validation (best = sum of the three). Its best checkpoint (step",
         "32085) read 0.966 exact on the 1000 held-out harsh lines against 0.975, so it was not released: the",
         "exported weights are still the sixth run's best (step 28414). Eighth run, from step 32227: at most two",
         "look-changing conditions per line (above) and the grouped dilated context layer, grown as an identity",
         "(the optimiser restarts, so the run warms up again); lr 3e-4 with cosine decay over 95 minutes, 3",
         "threads and one data worker under `nice` on a machine at load 25-40, 4443 steps, 142176 lines. On 1000",
         "held-out harsh lines its last state (step 36670, also the best of the training validation) read",
         "0.973 against 0.975 for the released weights, and 0.954 against 0.958 on the training-like set, while",
         "every print condition rose (binarised 0.818 to 0.900, framing 0.768 to 0.893, small 0.925 to 0.943,",
         "ink 0.875 to 0.930, broken 0.740 to 0.850, fields 0.985 to 0.988; 400 lines each): not released, the",
         "checkpoint carries the run on. Ninth run, from step 37186: binarised lines that the threshold blacked",
         "out or washed away (uneven light, glare or a blotch under a global threshold: 8 of the 20 binarised",
         "lines the step 36670 state missed in a 200-line selection set were such, unreadable to anyone) are",
         "drawn again (above); held-out binarised sets are drawn the same way from now on (tools/models/report.md",
         "keeps the old set's figures until it is next measured) and the training validation's condition set changes meaning at step",
         "37186. lr 2.5e-4 with cosine decay over 105 minutes, 4 threads and two data workers under `nice`, on a",
         "machine at load 12-45 (five other developers' builds and benchmarks), 4595 steps, 147040 lines.",
         "Selection sets (seeds apart from training validation and the report's held-out sets; 400 harsh lines,",
         "200 per condition; `torch` evaluation, exact lines), step 36670 / step 38893 / step 41781 (last):",
         "harsh 0.978 / 0.983 / 0.975; binarised (readable) 0.945 / 0.955 / 0.950, the old binarised set",
         "0.900 / 0.905 / 0.905; framing 0.920 / 0.905 / 0.925; small 0.950 / 0.950 / 0.955; ink 0.945 / 0.950 /",
         "0.950; broken 0.885 / 0.890 / 0.900; fields 0.990 / 0.990 / 0.990. Framing (tight crops that cut into the glyph tops, neighbouring lines reaching",
         "in) and broken strokes stay below 0.95: not released, the checkpoint carries the run on.",
         "Tenth run, from step 41781: framing and broken strokes drawn more often (`MIX` above), lr 2.2e-4 with",
         "cosine decay over 100 minutes, 4 threads and two data workers under `nice`, 11705 steps, 374560 lines",
         "(a quieter machine: load 5-8). Selection sets, step 41781 / step 47372 / step 50883 / step 53486 (last):",
         "harsh 0.975 / 0.980 / 0.983 / 0.980; binarised 0.950 / 0.945 / 0.960 / 0.960; framing 0.925 / 0.955 /",
         "0.960 / 0.960; small 0.955 / 0.960 / 0.965 / 0.965; ink 0.950 / 0.945 / 0.955 / 0.955; broken 0.900 /",
         "0.900 / 0.925 / 0.935; fields 0.990 / 0.990 / 0.985 / 0.985. The last state on the report's held-out",
         "sets (`tools/measure_models.py --old-mrz`, OpenCV dnn; 1000 harsh lines, 400 per condition), against",
         "the released weights (step 28414): harsh 0.980 (0.975), harsh with clipped corners 0.885 (0.867),",
         "training-like 0.962 (0.958), binarised 0.955 (0.853), framing 0.925 (0.768), small 0.953 (0.925), ink",
         "0.938 (0.875), broken 0.910 (0.740), fields 0.998 (0.985). Better than the released weights on every",
         "set, but framing, ink and broken strokes are still below 0.95 on the held-out sets; most of the",
         "remaining broken-stroke misses are one O read as 0 or the reverse in a random letter run. Not",
         "released yet: the checkpoint (step 53486) carries the run on.",
         "Eleventh run, from step 53486: ink spread drawn more often and binarised lines less (`MIX` above), lr",
         "2e-4 with cosine decay over 75 minutes, 4 threads and two data workers under `nice`, 12596 steps, 403072",
         "lines (load 5-8). The earlier runs' selection sets were drawn by a script lost with its machine; from",
         "this run on they are `tools/train_mrz.py select` (seeds `SELECT_HARSH_SEED`, `SELECT_COND_SEED`; 400",
         "harsh lines, 200 per condition), so the figures below do not compare with the earlier runs'. Step 53486",
         "/ 56446 / 59499 / 62631 / 64199 / 66082 (last): harsh 0.978 / 0.980 / 0.980 / 0.978 / 0.975 / 0.978;",
         "binarised 0.970 / 0.930 / 0.960 / 0.955 / 0.955 / 0.955; framing 0.925 / 0.915 / 0.925 / 0.935 / 0.930",
         "/ 0.930; small 0.955 / 0.950 / 0.955 / 0.960 / 0.965 / 0.960; ink 0.975 / 0.965 / 0.980 / 0.975 / 0.975",
         "/ 0.975; broken 0.880 / 0.880 / 0.875 / 0.890 / 0.885 / 0.880; fields 0.985 / 0.990 / 0.990 / 0.995 /",
         "0.995 / 0.990. Step 62631 has the highest sum and is released (`tools/models/ocrv3_mrz.onnx`); on the",
         "report's held-out sets (1000 harsh lines, 400 per condition; OpenCV dnn), against the weights released",
         "before (step 28414): harsh 0.977 (0.975), clipped 0.904 (0.867), training-like 0.962 (0.958), binarised",
         "0.950 (0.853), framing 0.938 (0.768), small 0.943 (0.925), ink 0.948 (0.875), broken 0.908 (0.740),",
         "fields 0.998 (0.985). Step 64199 reads 0.981, 0.899, 0.965, 0.955, 0.933, 0.945, 0.953, 0.910, 0.998 on",
         "the same sets, and the last state, which the checkpoint carries on, 0.977, 0.896, 0.965, 0.960, 0.933,",
         "0.945, 0.950, 0.910, 0.998: the three differ by a few lines in 400. Framing, small glyphs, ink and",
         "broken strokes are below 0.95; most broken misses are still an O read as 0 or the reverse where scan",
         "lines or dots take the letter's width away.",
         "Twelfth run, from step 66082: small glyphs and broken strokes drawn more often (`MIX` above), lr 1.5e-4",
         "with cosine decay over 42 minutes (the first 10 beside a full test build), 6313 steps, 202016 lines.",
         "Selection sets, step 67332 / 68611 / 69943 / 72395 (last): harsh 0.973 / 0.985 / 0.978 / 0.975;",
         "binarised 0.960 / 0.945 / 0.955 / 0.960; framing 0.935 / 0.940 / 0.935 / 0.935; small 0.955 / 0.970 /",
         "0.965 / 0.965; ink 0.980 / 0.980 / 0.970 / 0.975; broken 0.895 / 0.895 / 0.905 / 0.890; fields 0.995 /",
         "0.995 / 0.990 / 0.990. Step 68611, the best sum, on",
         "the held-out sets against the released step 62631: harsh 0.978 (0.977), clipped 0.894 (0.904),",
         "training-like 0.963 (0.962), binarised 0.955 (0.950), framing 0.928 (0.938), small 0.953 (0.943), ink",
         "0.945 (0.948), broken 0.903 (0.908), fields 0.998 (0.998): no better, so not released. The conditions",
         "below their mark have stopped rising with more of the same data; the checkpoint (step 72395) carries",
         "the training on.",
         "Thirteenth run, from step 72395: a share of the lines has O and 0 (and other pairs real print",
         "confuses) where the neighbours do not tell which it is (`CONFUSE` above), and a line whose glyphs",
         "should stay whole falls back to the plain crop box when no drawn jitter and tilt keeps them inside;",
         "before, such lines kept the last draw and their cut glyphs under the whole line's text: 62 of the 400",
         "held-out framing lines (a degree of tilt moves a tight crop's long line out at its ends), 1 to 3 in",
         "the other sets. The sets change there only, and the selection and held-out figures from now on are",
         "on the mended sets; on them step 62631 reads harsh 0.977, clipped 0.904, training-like 0.964,",
         "binarised 0.950, framing 0.980 (0.938 on the old set), small 0.9475 (0.943), ink 0.9475 (0.948),",
         "broken 0.9075 (0.908), fields 1.000 (0.998). lr 2.5e-4 with cosine decay over 90 minutes after 10",
         "minutes on the unmended data (steps 72395-73940), 4 threads and two data workers under `nice`, 17224",
         "steps, 551168 lines. Selection sets, step 62631 / 76649 / 83994 / 89319 / 90497 / 91164 (last):",
         "harsh 0.978 / 0.975 / 0.975 / 0.980 / 0.980 / 0.978; binarised 0.955 / 0.955 / 0.965 / 0.970 / 0.970",
         "/ 0.970; framing 0.985 / 0.985 / 0.995 / 1.000 / 1.000 / 1.000; small 0.960 / 0.965 / 0.965 / 0.965",
         "/ 0.970 / 0.965; ink 0.975 / 0.970 / 0.980 / 0.980 / 0.980 / 0.980; broken 0.895 / 0.890 / 0.905 /",
         "0.905 / 0.905 / 0.910; fields 1.000 / 1.000 / 1.000 / 0.995 / 0.995 / 1.000. Step 91164, the best",
         "sum, is released; on the held-out sets against step 62631: harsh 0.986 (0.977), clipped 0.900",
         "(0.904), training-like 0.964 (0.964), binarised 0.960 (0.950), framing 0.9875 (0.980), small 0.9525",
         "(0.9475), ink 0.965 (0.9475), broken 0.9225 (0.9075), fields 1.000 (1.000). Broken strokes stay",
         "below 0.95: most of their misses are still an O read as 0 or the reverse. In this OCR-B the two are",
         "as wide as each other; the 0 is about 8 % taller and straighter at the sides, which scan lines and",
         "dots across its top and bottom take away.",
         "Fourteenth run, from step 91164: broken strokes drawn more often (`MIX` above), and among them holes",
         "(worn ribbon, faint toner) more often than dots (`BREAK_SPLIT_TRAIN`: dots 0.2, holes 0.6, scan lines",
         "0.2; the held-out and selection sets keep 0.4, 0.4, 0.2). Step 91164 read every dot-like held-out line",
         "right, 84 of 87 with scan lines and 144 of 172 with holes. lr 2e-4 with cosine decay over 90 minutes,",
         "4 threads and two data workers under `nice`, 17185 steps, 549920 lines. Selection sets, step 91164 /",
         "100701 / 104755 / 107561 / 108349 (last): harsh 0.978 / 0.978 / 0.975 / 0.975 / 0.975; binarised",
         "0.970 / 0.965 / 0.965 / 0.970 / 0.970; framing 1.000 / 0.990 / 1.000 / 1.000 / 1.000; small 0.965 /",
         "0.955 / 0.970 / 0.970 / 0.970; ink 0.980 / 0.975 / 0.975 / 0.980 / 0.980; broken 0.910 / 0.940 /",
         "0.940 / 0.935 / 0.935; fields 1.000 on all. Step 108349, the last of the two best sums, is released;",
         "on the held-out sets against step 91164: harsh 0.987 (0.986), clipped 0.900 (0.900), training-like",
         "0.975 (0.964), binarised 0.9625 (0.960), framing 0.980 (0.9875), small 0.9725 (0.9525), ink 0.9675",
         "(0.965), broken 0.945 (0.9225), fields 1.000 (1.000); dots 141 of 141, scan lines 85 of 87, holes",
         "152 of 172. Broken strokes stay just below 0.95, and the misses left are nearly all lines with holes:",
         "of the 25 characters misread on them, six have lost a whole stroke piece, so that the glyph left is",
         "another one (the side of a P's bowl: F; the top of an O or 0: U; an O's right side: C; half a T's",
         "bar: 1), and six are an O read as 0 or the reverse.",
         "Fifteenth run, from step 108349: the convolution to height 1 three columns wide (was one; the old",
         "kernel is its centre column and the new ones start at zero, so that it first reads as before; 669750",
         "parameters), so that a glyph a hole has cut is told by the strokes beside the gap as well, and a moving",
         "average of the weights and batch-norm statistics (decay 0.9995 per step) kept beside them and saved",
         "with every kept state. lr 2e-4 with cosine decay over 110 minutes, 4 threads and three data workers,",
         "19465 steps. The 400-line held-out sets can no longer tell such runs apart (a line in 400 is 0.25",
         "points; the broken-stroke figure of step 108349 is 0.940 on 2000 lines against 0.945 on the first",
         "400), so the states are compared on the held-out sets drawn to 2000 lines each (the first 400 are",
         "those of `tools/models/report.md`) and on a second broken-stroke set of 2000 (seed 555001). Best",
         "selection sum: step 127527 and the average at 127814 (6.843 against 6.820 for step 108349); on the",
         "2000-line sets against step 108349: broken 0.9405 / 0.9395 (0.9400), the others within 0.006 either",
         "way. Not released; the checkpoint carries the run on.",
         "Sixteenth run, from step 127814: a tenth of the lines with O and 0 their neighbours do not tell",
         "(`CONFUSE`, was 0.3): 23 of the 33 O/0 misses on 2000 broken-stroke lines had neighbours that did.",
         "lr 1.5e-4 with cosine decay over 80 minutes; the session ended at step 141216, seven minutes short",
         "of the schedule, where the checkpoint was saved. On the 2000-line sets, step 108349 / 141216 / its",
         "average: harsh 0.9805 / 0.9800 / 0.9820; clipped 0.9055 / 0.9150 / 0.9120; training-like 0.9720 /",
         "0.9730 / 0.9700; binarised 0.9540 / 0.9585 / 0.9585; framing 0.9820 / 0.9845 / 0.9845; small 0.9750",
         "/ 0.9760 / 0.9745; ink 0.9705 / 0.9725 / 0.9720; broken 0.9400 / 0.9490 / 0.9485; fields 0.9965 /",
         "0.9960 / 0.9965; second broken set 0.9345 / 0.9465 / 0.9470.",
         "Seventeenth run, from step 141216: broken strokes drawn more often (`MIX` above, 0.55) and holes",
         "most of them (`BREAK_SPLIT_TRAIN`: dots 0.15, holes 0.7, scan lines 0.15); on 2000 held-out lines",
         "step 141216 read holes on 88 %, dots and scan lines on 98 %. lr 1.5e-4 with cosine decay over 70",
         "minutes, 4 threads and three data workers under `nice`, 9888 steps, 316416 lines. On the 2000-line",
         "sets, step 151104 (last) / its average / step 149333 / its average: harsh 0.9825 / 0.9815 / 0.9820 /",
         "0.9820; clipped 0.9115 / 0.9110 / 0.9095 / 0.9115; training-like 0.9725 / 0.9720 / 0.9710 / 0.9705;",
         "binarised 0.9585 / 0.9585 / 0.9580 / 0.9565; framing 0.9845 / 0.9855 / 0.9845 / 0.9850; small 0.9750",
         "/ 0.9760 / 0.9765 / 0.9745; ink 0.9720 / 0.9715 / 0.9710 / 0.9720; broken 0.9525 / 0.9510 / 0.9490 /",
         "0.9515; fields 0.9960 / 0.9965 / 0.9960 / 0.9965; second broken set 0.9515 / 0.9510 / 0.9510 /",
         "0.9510. The last state and its average tie on the sum over the print conditions and the second",
         "broken set (6.790 each). On the report's held-out sets (the first 400 or 1000 lines) the average",
         "reads every condition at its mark (harsh 0.986, binarised 0.9725, framing 0.985, small 0.9725, ink",
         "0.9725, broken 0.950, fields 0.9975), rendered held-out and committed pages as step 108349 does, and",
         "the soak's 10,200 frames with 1744 right successes against 1741, none wrong. But not released: on",
         "the degraded copies of the rendered pages it reads squeezed pages (0.6 to 0.95 of their width) worse",
         "than step 108349, the recogniser alone 0.7533 / 0.7433 of the pages in detect mode 1 / 2 against",
         "0.7667 / 0.7533, and the full reader refuses one squeezed visa page (-38) that step 108349 reads;",
         "the last state, step 149333's average and step 141216 do no better (the full reader 0.7100 in mode",
         "2 with each). Nearly every line it newly misreads there is a run of fillers read one to three '<'",
         "short, or a '<<' between names read as one: at that pitch (the training pitch is 0.92 to 1.12 of",
         "the font's) neighbouring chevrons run together, in every widened state and not in step 108349.",
         "Synthetic held-out lines squeezed alike (600 harsh and 400 framing lines, widths 0.6-0.75 /",
         "0.75-0.95) read 0.691 / 0.956 against 0.685 / 0.944 for step 108349 and do not show it: few of them",
         "have long filler runs. The next run is to draw squeezed lines with such runs, and a held-out set of",
         "them to tell it.",
         "Eighteenth run, from step 151104: squeezed lines in the data (`MIX` squeeze 0.2, filler runs as the",
         "field layouts give them) with their own held-out set. lr 1.5e-4 with cosine decay over 48 minutes,",
         "beside two clean-clone builds for part of it, 6570 steps to step 157674. On the 2000-line sets, step",
         "108349 / 151104's average / 157674 / its average: harsh 0.9805 / 0.9815 / 0.9820 / 0.9820; clipped",
         "0.9055 / 0.9110 / 0.9140 / 0.9140; training-like 0.9720 / 0.9720 / 0.9715 / 0.9720; binarised 0.9540",
         "/ 0.9585 / 0.9560 / 0.9565; framing 0.9820 / 0.9855 / 0.9800 / 0.9805; small 0.9750 / 0.9760 / 0.9745",
         "/ 0.9745; ink 0.9705 / 0.9715 / 0.9705 / 0.9705; broken 0.9400 / 0.9510 / 0.9470 / 0.9495; fields",
         "0.9965 / 0.9965 / 0.9970 / 0.9965; second broken set 0.9345 / 0.9510 / 0.9430 / 0.9465; squeezed",
         "0.9030 / 0.9020 / 0.9885 / 0.9895. Squeezed lines are learnt within the run, broken strokes lose a",
         "little. On the degraded page copies the average reads as step 108349 with the full reader (0.7300 /",
         "0.7133 in detect modes 1 / 2, none wrong) and better with the recogniser alone (0.7767 / 0.7567",
         "against 0.7667 / 0.7533): the squeezed-page loss of the earlier widened states is gone.",
         "Nineteenth run, from step 157674: squeezed lines, now learnt, drawn less often and broken strokes",
         "more (`MIX` squeeze 0.12, broken 0.6), lr 1.3e-4 with cosine decay over 62 minutes, 8770 steps to",
         "step 166444. On the 2000-line sets, step 166444 (last) / its average / step 165986: harsh 0.9845 /",
         "0.9840 / 0.9840; clipped 0.9115 / 0.9120 / 0.9105; training-like 0.9715 / 0.9710 / 0.9710; binarised",
         "0.9545 / 0.9540 / 0.9570; framing 0.9810 / 0.9825 / 0.9825; small 0.9740 / 0.9725 / 0.9720; ink",
         "0.9700 / 0.9710 / 0.9715; broken 0.9505 / 0.9500 / 0.9515; fields 0.9960 on all; second broken set",
         "0.9470 / 0.9485 / 0.9475; squeezed 0.9870 / 0.9865 / 0.9865. Within a line or two of step 157674's",
         "average on every set, but the report's 400 broken-stroke lines read 0.9425 to 0.9475 in each of",
         "its states against 0.9575: not released; the checkpoint holds step 166444 and its average and",
         "carries the training on from the last state.",
         "Released: the average of step 157674 (eighteenth run, three-column convolution, 669750",
         "parameters), replacing step 108349; the report's figures are in `tools/models/report.md`.",
         ""]
    L.append("Training so far: %d steps, %d lines, %.0f minutes of CPU training. Resume with"
             " `tools/train_mrz.py train --minutes N` (it continues from `tools/models/mrz_ckpt.pt`)."
             % (state.get("step", 0), state.get("samples", 0), state.get("seconds", 0) / 60.0))
    L.append("")
    L.append("Validation during training (fixed synthetic sets: 240 training-like lines, 120 harsh lines; 240 from step 4664;"
             " from step 29530 also 240 print-condition lines, 40 of each condition):")
    L.append("")
    L.append("| step | lines seen | minutes | loss | val exact line | val char | harsh exact line | harsh char |"
             " conditions exact line | conditions char |")
    L.append("|---|---|---|---|---|---|---|---|---|---|")
    for h in state.get("history", []):
        L.append("| %d | %d | %.0f | %.3f | %.3f | %.3f | %.3f | %.3f | %s | %s |" % (
            h["step"], h["samples"], h["minutes"], h["loss"] or 0, h["val_line"], h["val_char"], h["harsh_line"],
            h["harsh_char"], "%.3f" % h["cond_line"] if "cond_line" in h else "",
            "%.3f" % h["cond_char"] if "cond_char" in h else ""))
    L.append("")
    L.append("Figures on 1000 held-out harsh lines: see `tools/models/report.md` (`tools/measure_models.py`).")
    with open(path, "w") as f:
        f.write("\n".join(L) + "\n")


def drop_identities(path):
    """The exporter shares equal constants through Identity nodes, which OpenCV
    4.6 cannot import; give each consumer its own initializer instead."""
    import onnx
    from onnx import numpy_helper
    m = onnx.load(path)
    g = m.graph
    inits = {i.name: i for i in g.initializer}
    keep = []
    for n in g.node:
        if n.op_type == "Identity" and n.input[0] in inits:
            t = numpy_helper.from_array(numpy_helper.to_array(inits[n.input[0]]).copy(), n.output[0])
            g.initializer.append(t)
        else:
            keep.append(n)
    del g.node[:]
    g.node.extend(keep)
    used = {i for n in g.node for i in n.input}
    live = [i for i in g.initializer if i.name in used]
    del g.initializer[:]
    g.initializer.extend(live)
    onnx.save(m, path)


def cmd_report(args):
    """Rewrites the training report from the last checkpoint's history, for a
    run whose weights are not exported (the export writes it otherwise)."""
    import torch
    ck = torch.load(os.path.join(MODELS, "mrz_ckpt.pt"))
    model = build_model()
    load_grown(model, ck["model"])
    write_report(model, ck["state"], os.path.join(MODELS, "mrz_training_report.md"), args.worst)


def cmd_eval(args):
    import torch
    torch.set_num_threads(args.threads)
    model, state = load_best(args.ckpt)
    samples = fixed_set(args.seed, args.count, args.harsh, args.clipped, args.cond)
    acc, cacc = evaluate(model, samples)
    print("lines %d harsh %s clipped %s cond %s: exact line %.4f, char %.4f"
          % (args.count, args.harsh, args.clipped, args.cond, acc, cacc))


# Seeds of the selection sets: kept states of a run are compared on these, apart
# from training validation (12345, 54321, 4242 on) and the report's held-out sets.
SELECT_HARSH_SEED = 31337
SELECT_COND_SEED = 7700


def cmd_select(args):
    """Exact lines of each given state on the selection sets, one row per state."""
    import torch
    torch.set_num_threads(args.threads)
    sets = [("harsh", fixed_set(SELECT_HARSH_SEED, args.harsh, True))]
    sets += [(c, fixed_set(SELECT_COND_SEED + i, args.per_cond, False, cond=c)) for i, c in enumerate(CONDITIONS)]
    # The sum over the sets is what a run's states are chosen by.
    print("| state | step | " + " | ".join(n for n, _ in sets) + " | sum |")
    print("|---|---|" + "---|" * (len(sets) + 1))
    for path in args.ckpts:
        model, state = load_best(path)
        figs = [evaluate(model, samples)[0] for _, samples in sets]
        print("| %s | %d | %s | %.3f |" % (os.path.basename(path), state.get("step", 0),
                                         " | ".join("%.3f" % f for f in figs), sum(figs)), flush=True)


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    t = sub.add_parser("train")
    t.add_argument("--minutes", type=float, default=60)
    t.add_argument("--threads", type=int, default=6)
    t.add_argument("--workers", type=int, default=2)
    t.add_argument("--batch", type=int, default=32)
    t.add_argument("--lr", type=float, default=2e-3)
    t.add_argument("--seed", type=int, default=7)
    t.add_argument("--val", type=int, default=240)
    t.add_argument("--val-harsh", type=int, default=0, help="harsh validation lines (default: --val)")
    t.add_argument("--val-cond", type=int, default=0, help="validation lines per print condition (default: --val / 6)")
    t.add_argument("--keep", default=None, help="directory for a copy of the model at every evaluation")
    t.add_argument("--eval-every", type=float, default=8)
    t.add_argument("--ckpt-every", type=float, default=3)
    t.add_argument("--fresh", action="store_true")
    t.add_argument("--ema", type=float, default=0.9995, help="decay of the weights' moving average per step")
    t.add_argument("--frag", type=float, default=0.5)
    t.add_argument("--runs", type=float, default=0.12)
    t.add_argument("--no-mix", action="store_true", help="train without the print conditions (binarised, framing, ...)")
    t.add_argument("--tiny", type=float, default=0.0, help="weight of small compressed lines among the conditions (0: none)")
    e = sub.add_parser("export")
    e.add_argument("--threads", type=int, default=3)
    e.add_argument("--ckpt", default=None)
    e.add_argument("--out", default=None)
    v = sub.add_parser("eval")
    v.add_argument("--threads", type=int, default=3)
    v.add_argument("--ckpt", default=None)
    v.add_argument("--count", type=int, default=1000)
    v.add_argument("--seed", type=int, default=999)
    v.add_argument("--harsh", action="store_true")
    v.add_argument("--clipped", action="store_true", help="harsh lines whose crops may cut into the glyphs")
    v.add_argument("--cond", choices=CONDITIONS + ("tiny",), default=None, help="a held-out set of one print condition")
    c = sub.add_parser("select", help="compare kept states on the selection sets")
    c.add_argument("ckpts", nargs="+")
    c.add_argument("--threads", type=int, default=3)
    c.add_argument("--harsh", type=int, default=400)
    c.add_argument("--per-cond", type=int, default=200)
    r = sub.add_parser("report")
    r.add_argument("--worst", type=float, default=9.8e-07, help="OpenCV vs torch max |diff| of the last export")
    args = ap.parse_args()
    {"train": cmd_train, "export": cmd_export, "eval": cmd_eval, "select": cmd_select,
     "report": cmd_report}[args.cmd](args)


if __name__ == "__main__":
    main()
