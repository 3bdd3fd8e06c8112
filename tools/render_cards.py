#!/usr/bin/python3
"""Renders permit card scenes for the card path: camera frames 1600 pixels
wide holding one travel permit for Hong Kong/Macau residents (document code
CR), for Taiwan residents (CT) or an APEC business travel card (CP), photo
side or back side, with a truth file per scene.

  render_cards.py OUTDIR [--count N] [--seed S] [--camera new|old|both]
                  [--side front|back|both] [--doc CR|CT|CP|any]
                  [--size F] [--quality Q] [--clean]
                  [--background scene|plain|textured] [--hide-corners I,J]
                  [--no-card] [--photo-fields] [--cut [--cut-scale F]]
                  [--photos plain|varied] [--sizes camera|window] [--upside P]

Cards (drawn at 10 px/mm on an ID-1 texture, 856 x 540):
  photo side: title line (Chinese for the permits, Latin for the APEC card)
    across the top, the holder's photograph on the left (a real face from
    tests/data/real_face), printed fields right of it and the card number;
  back side: printed notes in the upper half and, at the bottom, three
    OCR-B lines of 30 characters at a 2.54 mm pitch: for CR and CT the two
    MRZ lines the permit reader reads (card number, expiry, sex and birth
    date with ICAO check digits; the Chinese name as letter-coded GBK and the
    century letter) and a third line with the Latin name; for CP the card's
    three lines (issuing state, number and check digit; birth date, sex,
    expiry with check digits and nationality; the Latin name).
Frames: the card is pasted with perspective and a small rotation, upside
down in 30 % of the scenes, on the cluttered backgrounds of the card
detector's training (card_scene.py, shared with train_card.py), with shadow
and the camera degradations (light ramp, cast, glare, blur, noise, JPEG).
The card's long side in the frame: new camera 850-960 px, old camera
965-1085 px (the sizes at which each generation's card path takes the card
and its back lines), times --size (e.g. 0.7 for a card too small).

Each scene is <name>.jpg with <name>.txt ("key:value" lines): side, camera,
doc, upside_down, corners (the card's own top-left, top-right,
bottom-right, bottom-left in frame pixels), title_box and photo_box (front)
or mrz1..mrz3 with mrzK_box (back), boxes as x0 y0 x1 y1 fractions of the
upright card, and the fields the back's MRZ encodes under the names of the
result record (cert_type, id, name, name_en, birthday, sex, valid_to,
issue_country, nationality).

Options for the classic corner search (off by default; a seed draws the
same scene without them):
  --background plain: a plain dark table instead of the scene background;
    textured: the scene background forced to stripes;
  --hide-corners 1,2: skin-coloured thumbs over those of the card's own
    corners (0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left);
  --no-card: the background alone (no corners in the truth).
--photo-fields draws the photo side of the permits (CR, CT) as the
photo-side reader takes it: the printed Chinese name (WenQuanYi Micro Hei,
about 4 mm a character) with the Latin name below it, the birth date and
the sex on one row, the period of validity ("YYYY.MM.DD-YYYY.MM.DD"), the
issuing authority and the card number in the lower middle of the card. Its
truth adds the fields as the photo side gives them (id, name, name_en,
birthday, sex, valid_from, valid_to: the dates as YYYYMMDD) and the line
rectangles the reader is handed, as fractions of the upright card:
name_area, birth_line, sex_line, period_line, number_line. APEC fronts stay
as they are.
--cut writes, in place of the frame, the card cut out upright by its truth
corners at its size in the frame (as the card path hands a card to its
readers); the boxes of the truth stay fractions of that image.

--cut-scale F (with --cut) shrinks the cut card by F: 0.25 gives the card
at the resolution the card location's side decision sees it.

Options for held-out sets of the side decision (off by default; a seed
draws the same scene without them, each from a generator of its own):
  --photos varied: the photo side's photograph is a head-and-shoulders cut
    of a face fixture (tests/data/real_face, by the person's outline) on a
    pale ground, 20.5-22.5 x 26.5-28.5 mm (today's permits) 4-6.5 mm from
    the left and 11-15 mm from the top edge, the face about half the
    photograph's width, mirrored half the time, in one of five prints:
    colour (saturation 0.5-1.3), grey, pale and washed out (0.4-0.65 of the
    contrast, lifted towards white), low contrast (0.3-0.5 around a mid
    grey) or a colour cast; half the cards also print a small grey ghost
    image of it on the right, and a fifth of the scenes have a portrait
    print lying beside the card. The truth adds face_box (the face as the
    face detector boxes it, a fraction of the card), photo_tone,
    photo_mirrored, ghost_box and frame_portrait.
  --sizes window: the card's long side drawn across the whole window the
    card location accepts (new camera 805-975 px, old 940-1100 px).
  --upside P: a share P of the cards lies upside down (else 0.3).

With --expected, the fields of every back side are also appended to
OUTDIR/test_ocr_result.txt as the driver's expected results ("-check").

--blur K1,K2,... writes every scene once per Gaussian kernel size K (odd;
1 leaves the frame as rendered) as <name>_blurK.jpg, the frame blurred as a
whole (cv2.GaussianBlur with the sigma OpenCV derives from K) before it is
written, its truth with blur:K; --blur-sweep is --blur 1,3,5,...,45, from
sharp to well past where the card path stops reading a back. The blur
draws nothing from the scene's random numbers: a seed draws the same scene
with or without it.

Seeds: test fixtures 7,000,000 (tests/data/cards) and 7,100,000 (photo
sides, tests/data/photo_sides), 7,250,000 and 7,260,000 (tests/data/card_faces,
card_7260230 of tests/data/cards); the one-pixel crop search over old-camera
CR backs 7,240,000 to 7,240,999; held-out card-path measurements 8,000,000
to 8,500,000 (tools/models/card_path_report.md); held-out photo sides
drawn with --photo-fields 8,200,000 (CR) and 8,200,100 (CT), 60 each
(tools/models/photo_side_report.md; 8,100,000 served while their layout
was drawn; the flag draws other scenes than the card path's of the same
seed); the classic corner search against the card detector 8,600,000 to
8,600,299 (tools/models/card_corners_report.md); blurred APEC backs
7,400,000 to 7,400,299 (the fixtures of tests/data/cards_blur were picked
there); held-out backs, the blur sweep and the card soak 9,100,000 to
9,310,039; the side decision's development sets 8,740,000 (photo sides)
and 8,745,000 (backs) and its held-out sets 8,760,000 and 8,765,000, 400
each with --photos varied --sizes window --upside 0.5 (both in
tools/models/card_path_report.md); nothing else uses seeds of this
renderer.
"""
import argparse
import math
import os
import sys

import numpy as np
import cv2
from PIL import Image, ImageDraw, ImageFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from card_scene import (DEJAVU, OCRB, background, drop_shadow, gradient, guilloche, paste,  # noqa: E402
                        photometrics, rounded_mask, skin_thumb)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CJK = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
FACES = os.path.join(ROOT, "tests", "data", "real_face")

PX_MM = 10.0
TW, TH = 856, 540  # ID-1, 85.6 x 54 mm
FRAME_W = 1600
CARD_LONG = {"new": (850, 960), "old": (965, 1085)}
# The whole window of long sides the card location accepts (the card
# detector's post-processing: 199-249 and 234-284 pixels on the 400-column
# working image), less a few pixels for the corners' spread.
CARD_WINDOW = {"new": (805, 975), "old": (940, 1100)}

MRZ_PITCH_MM = 2.54
MRZ_X_MM = 4.6
MRZ_LINE_Y_MM = (40.6, 45.2, 49.8)  # centres of the three OCR-B lines
OCRB_ADVANCE = 0.723  # advance of an OCR-B glyph per em

CERT = {"CR": 3, "CT": 4, "CP": 11}
TITLE = {"CR": "港澳居民来往内地通行证", "CT": "台湾居民来往大陆通行证", "CP": "APEC BUSINESS TRAVEL CARD"}
SURNAMES = [("张", "ZHANG"), ("王", "WANG"), ("李", "LI"), ("陈", "CHEN"), ("刘", "LIU"), ("黄", "HUANG"),
            ("林", "LIN"), ("吴", "WU"), ("何", "HE"), ("梁", "LIANG"), ("郭", "GUO"), ("周", "ZHOU")]
GIVEN = [("伟", "WEI"), ("芳", "FANG"), ("明", "MING"), ("丽", "LI"), ("强", "QIANG"), ("敏", "MIN"),
         ("静", "JING"), ("杰", "JIE"), ("小", "XIAO"), ("文", "WEN"), ("华", "HUA"), ("玲", "LING"),
         ("三", "SAN"), ("大", "DA"), ("国", "GUO"), ("家", "JIA")]
LATIN_SURNAMES = ["SMITH", "TANAKA", "NGUYEN", "KIM", "TAN", "LEE", "BROWN", "GARCIA", "WONG", "PATEL"]
LATIN_GIVEN = ["JOHN", "MARY", "HIROSHI", "ANNA", "MIN", "DAVID", "SARAH", "WEI", "LUCAS", "EMMA"]
APEC_STATES = ["CHN", "HKG", "AUS", "JPN", "KOR", "SGP", "USA", "CAN", "NZL", "THA", "MYS", "PHL"]
NOTES_CN = ["持证人须知", "本证件是持证人往来内地的旅行证件", "请妥善保管，不得涂改、转让、故意损毁",
            "如有遗失应及时报告", "签发机关：公安部出入境管理局", "本证有效期内可多次使用"]
NOTES_EN = ["This card is valid for multiple journeys", "Keep this card in a safe place",
            "Issued by the National Immigration Administration", "Not transferable",
            "The holder must present this card on entry", "Report loss or theft at once"]

_fonts = {}


def font(path, size):
    key = (path, size)
    if key not in _fonts:
        _fonts[key] = ImageFont.truetype(path, size)
    return _fonts[key]


# ---------------------------------------------------------------- check digits and MRZ lines
def char_value(c):
    if c.isdigit():
        return ord(c) - 48
    if "A" <= c <= "Z":
        return ord(c) - 55
    return 0


def check_digit(s):
    return str(sum(char_value(c) * (7, 3, 1)[i % 3] for i, c in enumerate(s)) % 10)


def pad(s, n):
    return (s + "<" * n)[:n]


def gbk_letters(name):
    """The Chinese name as letters: 'A' + nibble, high nibble first."""
    return "".join(chr(65 + (b >> 4)) + chr(65 + (b & 15)) for b in name.encode("gbk"))


def random_date(rng, y0, y1):
    y = int(rng.integers(y0, y1 + 1))
    m = int(rng.integers(1, 13))
    d = int(rng.integers(1, 29))
    return y, "%02d%02d%02d" % (y % 100, m, d)


def permit_fields(rng, doc):
    """Lines and result fields of a CR or CT permit."""
    sur = SURNAMES[int(rng.integers(len(SURNAMES)))]
    given = [GIVEN[int(i)] for i in rng.integers(0, len(GIVEN), int(rng.integers(1, 3)))]
    name = sur[0] + "".join(g[0] for g in given)
    name_en = sur[1] + "<<" + "".join(g[1] for g in given)
    if doc == "CR":
        letter = "H" if rng.random() < 0.6 else "M"
        digits = "".join(str(int(d)) for d in rng.integers(0, 10, 8))
        number = letter + digits if rng.random() < 0.75 else letter + digits[:7] + "<"
    else:
        number = "".join(str(int(d)) for d in rng.integers(0, 10, 8)) + "<"
    by, birth = random_date(rng, 1935, 2012)
    _, expiry = random_date(rng, 2025, 2036)
    sex = "M" if rng.random() < 0.5 else "F"
    century = "A" if by < 1900 else ("B" if by < 2000 else "C")
    l1 = "C" + doc[1] + number + check_digit(number) + "000" + expiry + check_digit(expiry) + sex + birth + \
        check_digit(birth)
    l2 = pad(gbk_letters(name), 18) + century + "<" + "0" * 10
    l3 = pad(name_en, 30)
    assert len(l1) == 30 and len(l2) == 30
    fields = {"cert_type": CERT[doc], "id": number.rstrip("<"), "name": name, "name_en": name_en.replace("<", " "),
              "birthday": str(by // 100) + birth, "sex": "男" if sex == "M" else "女", "valid_to": expiry}
    return [l1, l2, l3], fields


def apec_fields(rng):
    state = APEC_STATES[int(rng.integers(len(APEC_STATES)))]
    nationality = APEC_STATES[int(rng.integers(len(APEC_STATES)))]
    digits = "".join(str(int(d)) for d in rng.integers(0, 10, 9))
    number = digits if rng.random() < 0.7 else digits[:8] + "<"
    _, birth = random_date(rng, 1940, 2005)
    _, expiry = random_date(rng, 2025, 2031)
    sex = "M" if rng.random() < 0.5 else "F"
    sur = LATIN_SURNAMES[int(rng.integers(len(LATIN_SURNAMES)))]
    given = LATIN_GIVEN[int(rng.integers(len(LATIN_GIVEN)))]
    l1 = pad("CP" + state + number + check_digit(number) + "000", 30)
    l2 = birth + check_digit(birth) + sex + expiry + check_digit(expiry) + nationality + "0" * 12
    l3 = pad(sur + "<<" + given, 30)
    assert len(l1) == 30 and len(l2) == 30
    fields = {"cert_type": 11, "id": number.rstrip("<"), "name_en": sur + "  " + given, "birthday": birth,
              "sex": "男" if sex == "M" else "女", "valid_to": expiry, "issue_country": state,
              "nationality": nationality}
    return [l1, l2, l3], fields


# ---------------------------------------------------------------- card textures
def mm(v):
    return int(round(v * PX_MM))


def card_ground(rng, clear_from_mm=None):
    """Pale card ground with guilloche in pale colours, so that print stands
    out; below clear_from_mm the pattern fades almost away, as in the clear
    zone an MRZ is printed on."""
    base = np.array([rng.uniform(200, 245), rng.uniform(215, 250), rng.uniform(200, 245)])
    c0 = tuple(float(v) for v in base)
    c1 = tuple(float(v) for v in np.clip(base + rng.uniform(-25, 10, 3), 170, 255))
    img = gradient(rng, TW, TH, c0, c1).astype(np.uint8)
    layer = img.copy()
    guilloche(rng, layer)
    # guilloche in its own colours, then faded towards the ground
    w = np.full((TH, 1, 1), 0.45, np.float32)
    if clear_from_mm is not None:
        w[mm(clear_from_mm):] = 0.08
    return (img * (1 - w) + layer * w).astype(np.uint8)


def ink(rng):
    return tuple(int(v) for v in rng.integers(10, 70, 3))


def portrait(rng):
    """A head-and-shoulders crop of one of the face fixtures (BGR)."""
    faces = {}
    with open(os.path.join(FACES, "faces.txt")) as f:
        for line in f:
            p = line.split()
            if len(p) == 5 and p[0].startswith("photo_"):
                faces[p[0]] = [int(v) for v in p[1:]]
    names = sorted(faces)
    name = names[int(rng.integers(len(names)))]
    img = cv2.imread(os.path.join(FACES, name))
    x, y, w, h = faces[name]
    cx, cy = x + w / 2, y + h / 2
    pw = w * rng.uniform(1.7, 1.9)  # the face fills most of the photograph, as on a permit
    ph = pw * 4 / 3
    x0 = int(max(0, cx - pw / 2))
    y0 = int(max(0, cy - ph * 0.42))
    x1 = int(min(img.shape[1], x0 + pw))
    y1 = int(min(img.shape[0], y0 + ph))
    return img[y0:y1, x0:x1]


# ---------------------------------------------------------------- varied photographs
# The outline of the person (head, hair and shoulders) in each face fixture,
# in its 256 x 256 pixels, so that the photograph can be set on a pale
# ground as permit photographs are.
SILHOUETTES = {
    "photo_astronaut.jpg": [(112, 7), (130, 9), (143, 18), (150, 32), (151, 50), (147, 62), (141, 72), (150, 82),
                            (156, 96), (166, 110), (178, 130), (183, 160), (186, 256), (8, 256), (12, 170),
                            (20, 130), (40, 112), (58, 95), (68, 84), (80, 73), (76, 55), (76, 35), (84, 18),
                            (97, 10)],
    "photo_camera.jpg": [(100, 33), (118, 35), (130, 45), (134, 60), (129, 72), (127, 84), (121, 94), (128, 100),
                         (140, 104), (145, 150), (0, 160), (0, 120), (30, 75), (62, 58), (80, 50), (88, 38)],
}
PHOTO_W_MM, PHOTO_H_MM = (20.5, 22.5), (26.5, 28.5)  # the photograph of today's permits
TONES = ("colour", "grey", "pale", "low", "cast")


def face_photos():
    """(file name, BGR photograph, face box x y w h) of the face fixtures."""
    out = []
    with open(os.path.join(FACES, "faces.txt")) as f:
        for line in f:
            p = line.split()
            if len(p) == 5 and p[0] in SILHOUETTES:
                out.append((p[0], cv2.imread(os.path.join(FACES, p[0])), [int(v) for v in p[1:]]))
    return sorted(out, key=lambda t: t[0])


def tone(var, img, kind):
    """A printed photograph's tone (float BGR in, uint8 out): colour with its
    saturation varied, grey, pale and washed out, low contrast, or a colour
    cast."""
    f = img.astype(np.float32)
    grey = np.repeat(cv2.cvtColor(img, cv2.COLOR_BGR2GRAY).astype(np.float32)[..., None], 3, 2)
    if kind == "colour":
        f = grey + (f - grey) * var.uniform(0.5, 1.3)
    elif kind == "grey":
        f = grey * np.array(var.uniform(0.96, 1.04, 3), np.float32)
    elif kind == "pale":
        base = grey if var.random() < 0.5 else grey + (f - grey) * var.uniform(0.2, 0.7)
        f = 255 - (255 - base) * var.uniform(0.4, 0.65)
    elif kind == "low":
        m = float(f.mean())
        f = var.uniform(110, 190) + (f - m) * var.uniform(0.3, 0.5)
    else:
        tint = np.array([(90, 150, 230), (230, 170, 120), (140, 210, 140), (200, 120, 210), (60, 200, 255)][
            int(var.integers(5))], np.float32)
        t = var.uniform(0.2, 0.45)
        f = f * (1 - t) + tint * t
    return np.clip(f, 0, 255).astype(np.uint8)


def varied_photo(var, w, h, kind=None, faces=None):
    """A head-and-shoulders photograph of w x h pixels: one of the face
    fixtures cut out by its outline, set on a pale ground, the face taking
    about half the photograph's width, mirrored half the time, in one of the
    printed tones. Returns the photograph (BGR), the face box in it (x0, y0,
    x1, y1 pixels), the tone and whether it is mirrored."""
    faces = faces or face_photos()
    name, img, (fx, fy, fw, fh) = faces[int(var.integers(len(faces)))]
    matte = np.zeros(img.shape[:2], np.float32)
    cv2.fillPoly(matte, [np.array(SILHOUETTES[name], np.int32)], 1.0, cv2.LINE_AA)
    matte = cv2.GaussianBlur(matte, (0, 0), 1.2)[..., None]
    ground = np.array([var.uniform(205, 250)] * 3, np.float32) + var.uniform(-8, 8, 3)
    sat = img.astype(np.float32) * matte + ground * (1 - matte)
    cw = fw / var.uniform(0.46, 0.58)  # the face's share of the photograph's width
    ch = cw * h / w
    cx = fx + fw / 2 + var.normal(0, 0.03) * cw
    y0 = fy + fh / 2 - var.uniform(0.38, 0.46) * ch
    x0 = cx - cw / 2
    # the cut at the photograph's resolution; the ground fills what lies beyond the fixture
    M = np.array([[cw / w, 0, x0], [0, ch / h, y0]], np.float64)
    photo = cv2.warpAffine(np.clip(sat, 0, 255).astype(np.uint8), M, (w, h),
                           flags=cv2.INTER_CUBIC | cv2.WARP_INVERSE_MAP, borderMode=cv2.BORDER_CONSTANT,
                           borderValue=tuple(float(v) for v in np.clip(ground, 0, 255)))
    box = [(fx - x0) * w / cw, (fy - y0) * h / ch, (fx + fw - x0) * w / cw, (fy + fh - y0) * h / ch]
    mirrored = var.random() < 0.5
    if mirrored:
        photo = photo[:, ::-1].copy()
        box = [w - box[2], box[1], w - box[0], box[3]]
    kind = kind or TONES[int(var.integers(len(TONES)))]
    photo = tone(var, photo, kind)
    if var.random() < 0.5:  # the print's softness
        photo = cv2.GaussianBlur(photo, (0, 0), var.uniform(0.5, 1.2))
    return photo, box, kind, mirrored


def put_varied_photo(var, img, x_mm, y_mm, ghost_mm=None):
    """Prints a varied photograph (varied_photo) on the card texture img at
    x_mm, y_mm, at 20.5-22.5 x 26.5-28.5 mm; with ghost_mm (x, y) half the
    time also a small pale copy of it (a ghost image, 10-12 mm wide) there.
    Returns the truth of the photograph: photo_box, face_box (fractions of
    the card), photo_tone, photo_mirrored and ghost_box."""
    pw, ph = mm(var.uniform(*PHOTO_W_MM)), mm(var.uniform(*PHOTO_H_MM))
    px0, py0 = mm(x_mm), mm(y_mm)
    photo, fb, kind, mirrored = varied_photo(var, pw, ph)
    img[py0:py0 + ph, px0:px0 + pw] = photo
    truth = {"photo_box": [px0 / TW, py0 / TH, (px0 + pw) / TW, (py0 + ph) / TH],
             "face_box": [(px0 + fb[0]) / TW, (py0 + fb[1]) / TH, (px0 + fb[2]) / TW, (py0 + fb[3]) / TH],
             "photo_tone": kind, "photo_mirrored": int(mirrored)}
    if ghost_mm is not None and var.random() < 0.5:
        gw = mm(var.uniform(10, 12))
        gh = int(round(gw * 4 / 3))
        gx, gy = mm(ghost_mm[0]), mm(ghost_mm[1])
        ghost = cv2.resize(photo, (gw, gh), interpolation=cv2.INTER_AREA).astype(np.float32)
        ghost = 255 - (255 - cv2.cvtColor(cv2.cvtColor(ghost.astype(np.uint8), cv2.COLOR_BGR2GRAY),
                                          cv2.COLOR_GRAY2BGR).astype(np.float32)) * var.uniform(0.35, 0.6)
        # printed over the card's ground, which shows through it
        region = img[gy:gy + gh, gx:gx + gw].astype(np.float32)
        img[gy:gy + gh, gx:gx + gw] = np.clip(region * ghost / 255.0, 0, 255).astype(np.uint8)
        truth["ghost_box"] = [gx / TW, gy / TH, (gx + gw) / TW, (gy + gh) / TH]
    return truth


def text_box(d, xy, text, f):
    b = d.textbbox(xy, text, font=f)
    return [b[0] / TW, b[1] / TH, b[2] / TW, b[3] / TH]


def draw_front(rng, doc, fields, var=None):
    """The photo side; with var (the photographs' own generator) the
    photograph is a varied one (put_varied_photo), the rest of the card as
    without it."""
    img = card_ground(rng)
    px0, py0, px1, py1 = mm(5), mm(13), mm(29), mm(45)
    photo = portrait(rng)
    bgc = np.array([rng.uniform(200, 250)] * 3)
    if var is None:
        img[py0:py1, px0:px1] = bgc
        ph = cv2.resize(photo, (px1 - px0, py1 - py0), interpolation=cv2.INTER_AREA)
        img[py0:py1, px0:px1] = ph
        truth = {"photo_box": [px0 / TW, py0 / TH, px1 / TW, py1 / TH]}
    else:
        truth = put_varied_photo(var, img, var.uniform(4, 6.5), var.uniform(11, 15),
                                 (var.uniform(69, 71.5), var.uniform(21, 23)))
    pil = Image.fromarray(img)
    d = ImageDraw.Draw(pil)
    tcol = (int(rng.integers(110, 170)), int(rng.integers(10, 50)), int(rng.integers(10, 50)))  # dark red print
    if doc == "CP":
        f = font(DEJAVU + "DejaVuSansCondensed-Bold.ttf", mm(rng.uniform(4.2, 4.5)))
        title_xy = (mm(rng.uniform(6, 9)), mm(rng.uniform(2.0, 3.0)))
    else:
        f = font(CJK, mm(rng.uniform(4.0, 4.4)))
        title_xy = (mm(rng.uniform(26, 30)), mm(rng.uniform(2.0, 3.2)))
    d.text(title_xy, TITLE[doc], fill=tcol, font=f)
    truth["title_box"] = text_box(d, title_xy, TITLE[doc], f)
    col = ink(rng)
    lab = font(CJK, mm(2.0))
    val = font(DEJAVU + "DejaVuSans.ttf", mm(2.6))
    cjk_val = font(CJK, mm(2.9))
    y = 14.0
    rows = [("姓名 Name", fields.get("name", ""), fields["name_en"]),
            ("出生日期 Date of birth", fields["birthday"], ""),
            ("性别 Sex", fields["sex"], ""),
            ("有效期限 Date of expiry", fields["valid_to"], "")]
    for label, v, extra in rows:
        d.text((mm(33), mm(y)), label, fill=col, font=lab)
        if v:
            d.text((mm(33), mm(y + 2.6)), v, fill=col, font=cjk_val if not v.isascii() else val)
        if extra:
            d.text((mm(50), mm(y + 2.8)), extra, fill=col, font=val)
        y += 7.5
    num_f = font(DEJAVU + "DejaVuSans-Bold.ttf", mm(3.2))
    d.text((mm(rng.uniform(52, 58)), mm(47.5)), fields["id"], fill=(40, 30, 160), font=num_f)
    return np.asarray(pil).copy(), truth


AUTHORITY = "公安部出入境管理局"
NAME_EM_MM = (3.9, 4.1)  # the name's character size, as the reader's 44 / 51 px cells expect
LINE_PAD_MM = (0.8, 0.5)  # the margin a line finder leaves round the ink, x and y


def photo_side_fields(rng, fields):
    """The photo side's own fields of a permit: the dates in full, the
    period of validity (10 or 5 years up to the expiry of the MRZ) and the
    card number as current cards print it (for CR a letter and 8 digits)."""
    by = fields["birthday"]
    ey = 2000 + int(fields["valid_to"][:2])
    years = 10 if rng.random() < 0.7 else 5
    out = dict(fields)
    out["birthday"] = by
    out["valid_to"] = "%04d%s" % (ey, fields["valid_to"][2:])
    out["valid_from"] = "%04d%s" % (ey - years, fields["valid_to"][2:])
    if fields["cert_type"] == CERT["CR"] and len(fields["id"]) == 8:
        out["id"] += str(int(rng.integers(0, 10)))  # current cards: H or M and eight digits
    return out


def dotted(d8):
    return "%s.%s.%s" % (d8[:4], d8[4:6], d8[6:])


def padded_box(b, pad=LINE_PAD_MM):
    return [(b[0] - mm(pad[0])) / TW, (b[1] - mm(pad[1])) / TH, (b[2] + mm(pad[0])) / TW, (b[3] + mm(pad[1])) / TH]


def draw_front_fields(rng, doc, fields, var=None):
    """The permit photo side with its printed fields (see --photo-fields);
    var as for draw_front."""
    img = card_ground(rng)
    px0, py0, px1, py1 = mm(5), mm(13), mm(29), mm(45)
    photo = portrait(rng)
    if var is None:
        img[py0:py1, px0:px1] = cv2.resize(photo, (px1 - px0, py1 - py0), interpolation=cv2.INTER_AREA)
        truth = {"photo_box": [px0 / TW, py0 / TH, px1 / TW, py1 / TH]}
    else:
        truth = put_varied_photo(var, img, var.uniform(4, 6.5), var.uniform(11, 15),
                                 (var.uniform(69, 71.5), var.uniform(35.5, 36.5)))
    pil = Image.fromarray(img)
    d = ImageDraw.Draw(pil)
    tcol = (int(rng.integers(110, 170)), int(rng.integers(10, 50)), int(rng.integers(10, 50)))  # dark red print
    f = font(CJK, mm(rng.uniform(4.0, 4.4)))
    title_xy = (mm(rng.uniform(26, 30)), mm(rng.uniform(2.0, 3.2)))
    d.text(title_xy, TITLE[doc], fill=tcol, font=f)
    truth["title_box"] = text_box(d, title_xy, TITLE[doc], f)
    col = ink(rng)
    lab = font(CJK, mm(1.9))
    lab_en = font(DEJAVU + "DejaVuSans.ttf", mm(1.6))
    val = font(DEJAVU + "DejaVuSans.ttf", mm(rng.uniform(2.7, 3.0)))
    cjk_val = font(CJK, mm(rng.uniform(2.9, 3.2)))
    x0 = mm(rng.uniform(32.5, 33.5))
    dy = rng.uniform(-0.4, 0.4)

    def label(xy, cn, en):
        d.text(xy, cn, fill=col, font=lab)
        d.text((xy[0] + d.textlength(cn, font=lab) + mm(1.0), xy[1] + mm(0.2)), en, fill=col, font=lab_en)

    def value(xy, text, f):
        d.text(xy, text, fill=col, font=f)
        return d.textbbox(xy, text, font=f)

    label((x0, mm(10.2 + dy)), "姓名", "Name")
    name_f = font(CJK, mm(rng.uniform(*NAME_EM_MM)))
    nb = value((x0, mm(13.0 + dy)), fields["name"], name_f)
    truth["name_area"] = padded_box(nb, (1.2, 0.5))
    value((x0, mm(18.4 + dy)), fields["name_en"].replace("  ", ", ", 1), val)
    label((x0, mm(22.0 + dy)), "出生日期", "Date of birth")
    truth["birth_line"] = padded_box(value((x0, mm(24.2 + dy)), dotted(fields["birthday"]), val))
    sx = x0 + mm(rng.uniform(22, 25))
    label((sx, mm(22.0 + dy)), "性别", "Sex")
    truth["sex_line"] = padded_box(value((sx, mm(24.0 + dy)), fields["sex"], cjk_val))
    label((x0, mm(28.2 + dy)), "有效期限", "Period of validity")
    period = dotted(fields["valid_from"]) + "-" + dotted(fields["valid_to"])
    truth["period_line"] = padded_box(value((x0, mm(30.4 + dy)), period, val))
    label((x0, mm(34.4 + dy)), "签发机关", "Issuing authority")
    value((x0, mm(36.6 + dy)), AUTHORITY, cjk_val)
    # the number in OCR-B, as on the back, which the reader's MRZ recogniser
    # expects, where the card-number probe looks for it (24 to 56 mm across,
    # 42 to 49 mm down)
    num_f = font(OCRB, int(round(rng.uniform(2.3, 2.4) * PX_MM / OCRB_ADVANCE)))
    truth["number_line"] = padded_box(
        value((mm(rng.uniform(31, 32.5)), mm(rng.uniform(43.0, 44.0))), fields["id"], num_f))
    return np.asarray(pil).copy(), truth


def cut_card(frame, truth):
    """The card cut out upright by its truth corners, at its size in the frame."""
    q = np.array(truth["corners"], np.float32).reshape(4, 2)
    w = int(round((np.linalg.norm(q[1] - q[0]) + np.linalg.norm(q[2] - q[3])) / 2))
    h = int(round((np.linalg.norm(q[3] - q[0]) + np.linalg.norm(q[2] - q[1])) / 2))
    dst = np.array([[0, 0], [w, 0], [w, h], [0, h]], np.float32) - 0.5
    M = cv2.getPerspectiveTransform(q, dst)
    return cv2.warpPerspective(frame, M, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)


def draw_back(rng, lines, doc):
    img = card_ground(rng, MRZ_LINE_Y_MM[0] - 4.0)
    pil = Image.fromarray(img)
    d = ImageDraw.Draw(pil)
    col = ink(rng)
    # printed notes in the upper half, none of them as wide as the OCR-B lines
    y = rng.uniform(3.5, 6.0)
    cn = font(CJK, mm(rng.uniform(2.4, 3.0)))
    en = font(DEJAVU + "DejaVuSans.ttf", mm(rng.uniform(2.0, 2.4)))
    order = rng.permutation(len(NOTES_CN))
    for k in order[:int(rng.integers(2, 5))]:
        if y > 27:
            break
        if doc != "CP":  # the APEC card's notes are in English only
            d.text((mm(rng.uniform(5, 9)), mm(y)), NOTES_CN[k], fill=col, font=cn)
            y += 3.8
        if rng.random() < 0.7 and y <= 27:
            d.text((mm(rng.uniform(5, 9)), mm(y)), NOTES_EN[k], fill=col, font=en)
            y += 3.4
    f = font(OCRB, int(round(MRZ_PITCH_MM * PX_MM / OCRB_ADVANCE)))
    pitch = MRZ_PITCH_MM * PX_MM
    boxes = []
    x0 = (MRZ_X_MM + rng.uniform(-0.4, 0.4)) * PX_MM
    dy = rng.uniform(-0.5, 0.5)
    mrz_ink = tuple(int(v) for v in rng.integers(0, 40, 3))
    for k, line in enumerate(lines):
        cy = (MRZ_LINE_Y_MM[k] + dy) * PX_MM
        bx0 = by0 = 1e9
        bx1 = by1 = -1e9
        for i, c in enumerate(line):
            xy = (x0 + i * pitch, cy)
            d.text(xy, c, fill=mrz_ink, font=f, anchor="lm")
            b = d.textbbox(xy, c, font=f, anchor="lm")
            bx0, by0, bx1, by1 = min(bx0, b[0]), min(by0, b[1]), max(bx1, b[2]), max(by1, b[3])
        boxes.append([bx0 / TW, by0 / TH, bx1 / TW, by1 / TH])
    return np.asarray(pil).copy(), {"mrz%d_box" % (k + 1): b for k, b in enumerate(boxes)}


# ---------------------------------------------------------------- blur sweep
BLUR_SWEEP = tuple(range(1, 47, 2))


def blur_kernels(a):
    """The Gaussian kernel sizes of --blur / --blur-sweep; None without them."""
    if a.blur_sweep:
        return BLUR_SWEEP
    if not a.blur:
        return None
    ks = tuple(int(v) for v in a.blur.split(",") if v.strip())
    if not ks or any(k < 1 or k % 2 == 0 for k in ks):
        raise SystemExit("--blur takes odd kernel sizes of 1 or more")
    return ks


def blurred(frame, k):
    """The frame under a k x k Gaussian blur (the whole frame: a camera out of
    focus); k 1 is the frame itself."""
    return frame if k == 1 else cv2.GaussianBlur(frame, (k, k), 0)


# ---------------------------------------------------------------- scenes
def frame_portrait(var, frame, quad):
    """A portrait print lying in the frame beside the card (a second face in
    the scene), about as large as a permit photograph there; where the card
    leaves no room, none. Returns its box (x0 y0 x1 y1 frame pixels) or None."""
    L = float(np.linalg.norm(quad[1] - quad[0]))
    w = int(L * var.uniform(0.22, 0.3))
    h = int(w * 4 / 3)
    photo, _, _, _ = varied_photo(var, w, h)
    H, W = frame.shape[:2]
    lo, hi = quad.min(0) - 10, quad.max(0) + 10
    for _ in range(20):
        x, y = int(var.integers(0, max(1, W - w))), int(var.integers(0, max(1, H - h)))
        if x + w < lo[0] or x > hi[0] or y + h < lo[1] or y > hi[1]:
            frame[y:y + h, x:x + w] = photo
            return [x, y, x + w, y + h]
    return None


def scene(seed, camera, side, doc, size=1.0, clean=False, bg_kind="scene", hide=(), no_card=False,
          photo_fields=False, photos="plain", sizes="camera", upside_share=None):
    rng = np.random.default_rng(seed)
    extra = np.random.default_rng([seed, 1])  # the options' own draws leave the scene's alone
    photo_var = np.random.default_rng([seed, 2]) if photos == "varied" else None
    if doc == "any":
        doc = ["CR", "CT", "CP"][int(rng.integers(3))]
    lines, fields = apec_fields(rng) if doc == "CP" else permit_fields(rng, doc)
    if side == "front" and photo_fields and doc != "CP":
        fields = photo_side_fields(rng, fields)
        tex, truth = draw_front_fields(rng, doc, fields, photo_var)
    elif side == "front":
        tex, truth = draw_front(rng, doc, fields, photo_var)
    else:
        tex, truth = draw_back(rng, lines, doc)
    H = 1200 if rng.random() < 0.8 else int(rng.integers(900, 1200))
    # background at the detector's working scale, enlarged to the frame
    bg = background(rng, FRAME_W // 4, H // 4, 0.4 if bg_kind == "textured" else None)
    frame = cv2.resize(bg, (FRAME_W, H), interpolation=cv2.INTER_CUBIC)
    if bg_kind == "plain":
        # a bluish table, outside the skin colours of the corner search
        frame[:] = np.array([extra.uniform(80, 120), extra.uniform(60, 90), extra.uniform(40, 70)], np.uint8)
    lo, hi = CARD_LONG[camera]
    L = rng.uniform(lo, hi) * size
    if sizes == "window":
        L = np.random.default_rng([seed, 3]).uniform(*CARD_WINDOW[camera]) * size
    S = L * TH / TW
    ang = rng.normal(0, 2.0)
    upside = rng.random() < 0.3
    if upside_share is not None:
        upside = np.random.default_rng([seed, 4]).random() < upside_share
    if upside:
        ang += 180.0
    a = math.radians(ang)
    c, s = math.cos(a), math.sin(a)
    base = np.array([[-L / 2, -S / 2], [L / 2, -S / 2], [L / 2, S / 2], [-L / 2, S / 2]], np.float64)
    quad = base @ np.array([[c, s], [-s, c]]) + rng.normal(0, 0.008 * L, (4, 2))
    span_lo = -quad.min(0) + 8
    span_hi = np.array([FRAME_W - 8, H - 8]) - quad.max(0)
    centre = np.array([FRAME_W / 2, H / 2]) + rng.normal(0, [60, 40])
    centre = np.clip(centre, span_lo, np.maximum(span_lo, span_hi))
    quad = (quad + centre).astype(np.float32)
    src = np.array([[0, 0], [TW, 0], [TW, TH], [0, TH]], np.float32) - 0.5
    M = cv2.getPerspectiveTransform(src, quad)
    shadow = rng.random() < 0.6
    if shadow and not no_card:
        drop_shadow(rng, frame, quad, 12, (6, 25), (0.2, 0.55))
    if not no_card:
        paste(frame, tex, rounded_mask(TW, TH, 3.18 * PX_MM), M)
        for k in hide:
            skin_thumb(extra, frame, quad[k], quad.mean(0), 0.28 * L)
    if photos == "varied":
        frame_var = np.random.default_rng([seed, 5])
        if frame_var.random() < 0.2:
            at = frame_portrait(frame_var, frame, quad)
            if at is not None:
                truth["frame_portrait"] = at
    if not clean:
        frame = photometrics(rng, frame)
    truth.update({"side": side, "camera": camera, "doc": doc, "upside_down": int(upside),
                  "frame": [FRAME_W, H], "corners": quad.reshape(-1).tolist(), "angle": ang})
    if no_card:
        del truth["corners"]
        truth["no_card"] = 1
    if hide:
        truth["hidden_corners"] = list(hide)
    if size != 1.0:
        truth["size"] = size
    if side == "back":
        for k, line in enumerate(lines):
            truth["mrz%d" % (k + 1)] = line
        truth.update(fields)
    elif "name_area" in truth:
        truth.update(fields)
    return frame, truth


def fmt(v):
    if isinstance(v, list):
        return " ".join(("%.4f" % x) if isinstance(x, float) else str(x) for x in v)
    if isinstance(v, float):
        return "%.3f" % v
    return str(v)


CERT_NAME = {"CR": "港澳居民来往内地通行证", "CT": "台湾居民来往大陆通行证", "CP": "APEC商务旅行卡"}


def expected_record(truth):
    """The driver's expected-results record of a back side: what the reader
    hands out (the APEC category is longer than the file's field, so it is
    left out)."""
    doc = truth["doc"]
    rec = [("certificate_name", CERT_NAME[doc]), ("id", truth["id"])]
    if doc == "CP":
        rec += [("name_en", truth["name_en"]), ("nationality", truth["nationality"]),
                ("issue_country", truth["issue_country"])]
    else:
        rec += [("name", truth["name"])]
    rec += [("birthday", truth["birthday"]), ("sex", truth["sex"]), ("valid_to", truth["valid_to"])]
    if doc != "CP":
        rec += [("category", "其它")]
    rec += [("mrz", truth["mrz1"] + " " * 14 + truth["mrz2"] + " " * 14)]
    return "item_start:\n" + "".join("%s:%s\n" % kv for kv in rec) + "item_end.\n\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("--count", type=int, default=20)
    ap.add_argument("--seed", type=int, default=8_000_000)
    ap.add_argument("--camera", default="both", choices=["new", "old", "both"])
    ap.add_argument("--side", default="both", choices=["front", "back", "both"])
    ap.add_argument("--doc", default="any", choices=["CR", "CT", "CP", "any"])
    ap.add_argument("--size", type=float, default=1.0, help="card size against the camera's range")
    ap.add_argument("--quality", type=int, default=88, help="JPEG quality of the written scene")
    ap.add_argument("--prefix", default="card", help="first part of the scene names")
    ap.add_argument("--clean", action="store_true", help="skip the camera degradations (for debugging)")
    ap.add_argument("--background", default="scene", choices=["scene", "plain", "textured"])
    ap.add_argument("--hide-corners", default="", help="card corners (0-3, comma-separated) under a thumb")
    ap.add_argument("--no-card", action="store_true", help="the background alone")
    ap.add_argument("--photo-fields", action="store_true", help="permit photo sides with the reader's printed fields")
    ap.add_argument("--cut", action="store_true", help="write the upright card instead of the frame")
    ap.add_argument("--blur", default="", help="Gaussian kernel sizes (odd, comma-separated): one scene each")
    ap.add_argument("--blur-sweep", action="store_true", help="--blur 1,3,...,45")
    ap.add_argument("--cut-scale", type=float, default=1.0,
                    help="with --cut, the card resized by this factor (0.25: as the side decision sees it)")
    ap.add_argument("--photos", default="plain", choices=["plain", "varied"],
                    help="the photo side's photograph as before or varied (tone, mirror, ghost image, box size)")
    ap.add_argument("--sizes", default="camera", choices=["camera", "window"],
                    help="card sizes of the camera's usual range or across the card location's whole window")
    ap.add_argument("--upside", type=float, default=None, help="share of the cards upside down (default 0.3)")
    ap.add_argument("--expected", action="store_true",
                    help="append the back sides' fields to OUTDIR/test_ocr_result.txt")
    a = ap.parse_args()
    hide = tuple(int(v) for v in a.hide_corners.split(",") if v.strip())
    kernels = blur_kernels(a)
    os.makedirs(a.out, exist_ok=True)
    cv2.setNumThreads(2)
    for i in range(a.count):
        seed = a.seed + i
        camera = a.camera if a.camera != "both" else ("new", "old")[i % 2]
        side = a.side if a.side != "both" else ("front", "back")[(i // 2) % 2]
        frame, truth = scene(seed, camera, side, a.doc, a.size, a.clean, a.background, hide, a.no_card,
                             a.photo_fields, a.photos, a.sizes, a.upside)
        if a.cut:
            frame = cut_card(frame, truth)
            if a.cut_scale != 1.0:
                frame = cv2.resize(frame, (int(round(frame.shape[1] * a.cut_scale)),
                                           int(round(frame.shape[0] * a.cut_scale))), interpolation=cv2.INTER_LINEAR)
            truth["card"] = [frame.shape[1], frame.shape[0]]
        name = "%s_%d_%s_%s_%s" % (a.prefix, seed, camera, side, truth["doc"])
        for k in kernels or (None,):
            shown, stem, told = frame, name, truth
            if k is not None:
                shown, stem, told = blurred(frame, k), "%s_blur%d" % (name, k), dict(truth, blur=k)
            cv2.imwrite(os.path.join(a.out, stem + ".jpg"), shown, [cv2.IMWRITE_JPEG_QUALITY, a.quality])
            with open(os.path.join(a.out, stem + ".txt"), "w") as f:
                f.write("seed:%d\n" % seed)
                for key, v in told.items():
                    f.write("%s:%s\n" % (key, fmt(v)))
            if a.expected and side == "back":
                with open(os.path.join(a.out, "test_ocr_result.txt"), "a") as f:
                    f.write(expected_record(told))
            print(stem)


if __name__ == "__main__":
    main()
