#!/usr/bin/python3
"""Renders synthetic passport and visa data pages for the scan tests.

Each page is a document photographed or scanned flat: a light page with a
header, a photo area, printed field labels and values, and the two OCR-B lines
of the machine-readable zone (MRZ) in the bottom band. The MRZ holds random but
valid data: known nationality codes, plausible dates and correct ICAO 9303
check digits. A page may be tilted by a few degrees, blurred, noised, darkened
or rendered at another width than the 1600 pixels the scanner works at.

For every page two files are written into the output directory:

  <name>.png   the page (RGB, or grey when the variant asks for it)
  <name>.txt   the expected fields, one "key:value" line each:
               kind       passport, visa_a (2 x 44), visa_b (2 x 36),
                          visa_chn (2 x 44, see below) or odd_lengths (no
                          MRZ, see below)
               mrz1, mrz2 the two MRZ lines
               cert_type  1 passport, 7 visa
               id         document number without its check digit and fillers
               name_en    the name as the reader gives it (fillers as blanks,
                          surname and given names two blanks apart)
               nationality, birthday (YYMMDD), sex (M or F), valid_to (YYMMDD),
               issue_country
               tilt, blur, noise, width, height: how the page was made

Usage (Debian's python with PIL and numpy):

  /usr/bin/python3 tools/render_pages.py tests/data/pages [--seed N]

The output is a function of the seed: the same seed gives the same pages.
Two pages of kind "odd_lengths" carry lines of 48 / 44 and 44 / 40
characters: no MRZ, they make the segmentation's retries run.

Held-out pages for measuring the readers (not committed):

  /usr/bin/python3 tools/render_pages.py /tmp/pages --count 300 --seed 11

renders 300 random pages instead of the committed set: passports (2 x 44),
visas of both layouts (2 x 44, 2 x 36) and residence permits (2 x 44, code R,
some issued by China with a visa number in the optional data), each with a
random mix of the committed set's degradations (tilt, blur, noise, low
contrast, a worn run, specks, another width or pitch, grey). Names are
r0000_<kind>.png ...; the .txt also gives cert_type 8 for permits and, for a
Chinese permit, add_id and category; for a visa issued by China, the category
its MRZ letter stands for.

Chinese visa data pages (kind "visa_chn", see draw_chn_visa): a 2 x 44 visa
issued by China with its visa number printed in red and its category, at the
places the reader looks for them relative to MRZ line 1, in either layout
(number just above the MRZ or high above it). The .txt adds add_id (the
printed number), category and layout. The committed set (tests/data/
visa_pages) and a held-out set of this kind only:

  /usr/bin/python3 tools/render_pages.py tests/data/visa_pages --chn
  /usr/bin/python3 tools/render_pages.py /tmp/visas --count 200 --seed 31 --kind visa_chn

Held-out Chinese visa pages get the degradations above except grey (the
number is found by its red print) and are stored without the 64-colour
palette, which can merge the red into the dark ink.

Held-out conditions (--condition NAME, with --count and --seed; mixed into
nothing else): "low_resolution", the page as a cheap scan of 500 to 700
pixels width (blurred, JPEG-softened, stored without the palette; a quarter
give the sex as '<' or X), and "sex_unspecified", the sex given as '<' or X
(the .txt then says sex:< or sex:X; the reader leaves its sex empty). The
figures in tools/models/report.md come from

  /usr/bin/python3 tools/render_pages.py /tmp/lowres --count 150 --seed 4101 --condition low_resolution
  /usr/bin/python3 tools/render_pages.py /tmp/sexes --count 150 --seed 4102 --condition sex_unspecified

and the committed pages of both (tests/data/condition_pages) from

  /usr/bin/python3 tools/render_pages.py tests/data/condition_pages --condition-set

Print around the zone (see ZONE_CONDITIONS and zone_condition_variant):
held-out pages that all carry one such condition on top of the random
degradations above, 100 or more per condition, on seeds the tests do not
use:

  /usr/bin/python3 tools/render_pages.py /tmp/band --count 200 --seed 202 --condition tinted_band
  /usr/bin/python3 tools/render_pages.py /tmp/faint --count 200 --seed 202 --condition faint_lines
  /usr/bin/python3 tools/render_pages.py /tmp/stamp --count 200 --seed 202 --condition stamp
  /usr/bin/python3 tools/render_pages.py /tmp/nozone --count 200 --seed 202 --condition band_no_mrz

tinted_band: a coloured band under both lines, plain or patterned (light
cells as on a seaman's passport, guilloche, waves, straight or slanted
lines). faint_lines: a faint grey zone on dense fine lines (a visa foil
scan); its pages keep the paper and ink of the plain set. stamp: a stamp in
partly transparent ink across line 1 (a red, blue or violet word, framed or
not, or a round stamp); its pages stay in colour (a grey copy has lost what
tells the stamp from the print) and are stored without the palette.
band_no_mrz: a band as tinted_band with nothing printed in it; the .txt says
kind no_mrz and carries no MRZ lines. Without --condition the held-out pages
are exactly those of before. The committed pages of these conditions
(tests/data/zone_pages, ZONE_PAGES):

  /usr/bin/python3 tools/render_pages.py tests/data/zone_pages --zone-pages

Damaged pages (held out, not committed; see DAMAGE_CONDITIONS), as pictures
found on the web and phone photos show them:

  /usr/bin/python3 tools/render_pages.py /tmp/smalljpeg --count 200 --seed 4701 --condition small_jpeg
  /usr/bin/python3 tools/render_pages.py /tmp/turned --count 200 --seed 4702 --condition small_turned
  /usr/bin/python3 tools/render_pages.py /tmp/dark --count 200 --seed 4703 --condition dark_surroundings
  /usr/bin/python3 tools/render_pages.py /tmp/damaged --count 2000 --seed 4801 --condition damaged

small_jpeg: the page 270 to 800 pixels wide, half of them lightly blurred,
saved as a colour JPEG of quality 5 to 30. small_turned: the page 270 to 800
pixels wide, turned by 3 to 6 degrees either way with the desk in the
corners, JPEG of quality 30 to 85. dark_surroundings: one of a table under
the page (dark, wood or light; its edge 20 to 150 pixels under line 2), a
stock photo's dark caption strip 10 to 120 pixels under line 2, a shadow
darkening the bottom 100 to 300 rows (at line 2 taking at most 35% of the
paper's lightness), a dark photo or dense guilloche ending 5 to 30 pixels
above line 1; half of these pages are a photo's JPEG (900 to 1400 pixels
wide, a camera's colour noise of 4 to 14 levels in each channel, quality 15
to 50),
the zone's ink tinted by the light, whose colour noise breaks its strokes
on a plane that takes colour for paper. damaged: each page one of these
three, in equal shares. The development sets use seeds 4701 to 4799; 4801
was the first large held-out set (a few of its failures were looked at
while tuning), 4802 the final one, not looked at.
These pages are stored without the palette; the .txt adds a "condition:"
line saying what was drawn.

Damaged copies of pages that exist (real pages, another set):

  /usr/bin/python3 tools/render_pages.py /tmp/realdamaged --damage ../shared/realpages/truth.tsv --copies 25
  /usr/bin/python3 tools/render_pages.py /tmp/setdamaged --damage /tmp/pages --copies 5

SRC is a directory of <name>.png or .jpg with <name>.txt, or a TSV with a
header row "file line1 line2" (tab-separated, paths relative to its folder),
whose .txt is made from the two lines as for a rendered page (kind passport,
visa_a, visa_b or permit; lines of other layouts are left out). Each page
gives --copies copies <name>_<k>_<kinds>.png with their .txt, each a random
combination of a turn of up to 8 degrees (the canvas grown, desk in the
corners), a width of 270 to 900 pixels (never enlarged), a blur of 0.5 to 2
pixels, a colour cast, noise of sigma 3 to 12, 1 to 3 pixels cut off an edge
and a JPEG of quality 5 to 60; the .txt names them in a "damage:" line and
gives the copy's width and height. The same seed gives the same copies.
"""
import argparse
import colorsys
import io
import os
import random

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

OCRB = "/usr/share/fonts/opentype/ocr-b/OCRB.otf"
SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
SANS_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

SURNAMES = ["ERIKSSON", "MUELLER", "DUPONT", "ROSSI", "GARCIA", "NOWAK", "SILVA",
            "JOHANSSON", "PETROV", "TANAKA", "OKAFOR", "HANSEN", "MARTIN", "BERNARD",
            "FISCHER", "SCHMIDT", "NGUYEN", "LARSEN", "MORENO", "WANG", "LINDQVIST",
            "ANDERSEN", "HUBER", "BAUER", "MEYER", "JENSEN", "VARGA", "HORVAT"]
GIVEN = ["ANNA", "MARIA", "JOHN", "PETER", "LUCAS", "SOFIA", "ELENA", "DAVID", "LEA",
         "NOAH", "EMMA", "OLIVER", "MIA", "JONAS", "CLARA", "HUGO", "IRIS", "MILAN",
         "NORA", "PAUL", "SARA", "TOBIAS", "JULIA", "VERA"]
STATES = ["UTO", "GBR", "FRA", "DEU", "ITA", "ESP", "NLD", "SWE", "NOR", "POL", "CAN",
          "AUS", "NZL", "JPN", "KOR", "USA", "BRA", "ARG", "MEX", "CHE", "AUT", "IRL",
          "FIN", "DNK", "PRT", "BEL", "GRC", "HUN", "CZE", "ZAF"]
# Letters that stand for a visa type on Chinese visas.
CHN_VISA_TYPES = "LMFXZQSDGRC"
# Letters of document numbers: O and I are left out, as most issuers do.
DOC_LETTERS = "ABCDEFGHJKLMNPRSTUVWXYZ"

MRZ_VALUES = {c: i for i, c in enumerate("0123456789")}
MRZ_VALUES.update({c: 10 + i for i, c in enumerate("ABCDEFGHIJKLMNOPQRSTUVWXYZ")})
MRZ_VALUES["<"] = 0


def check_digit(text):
    weights = (7, 3, 1)
    return str(sum(MRZ_VALUES[c] * weights[i % 3] for i, c in enumerate(text)) % 10)


def random_date(rng, first_year, last_year):
    year = rng.randint(first_year, last_year)
    month = rng.randint(1, 12)
    day = rng.randint(1, 28)
    return "%02d%02d%02d" % (year % 100, month, day)


def doc_number(rng):
    letters = rng.randint(1, 2)
    n = "".join(rng.choice(DOC_LETTERS) for _ in range(letters))
    n += "".join(rng.choice("0123456789") for _ in range(9 - letters))
    if rng.random() < 0.25:  # a shorter number filled up with '<'
        n = n[:8] + "<"
    return n


def name_field(surname, given, width):
    field = surname + "<<" + "<".join(given)
    assert len(field) <= width - 4, field
    return field + "<" * (width - len(field))


def make_identity(rng, kind, issuer=None, chosen=None):
    """Random holder and document data; returns the MRZ lines and the fields.

    `chosen` may fix any of surname, given (a list), nationality, birthday,
    expiry, sex and number; the random draws still happen, so that the other
    fields of a seed stay as they were."""
    chosen = chosen or {}
    surname = chosen.get("surname", rng.choice(SURNAMES))
    given = chosen.get("given", rng.sample(GIVEN, rng.randint(1, 2)))
    nationality = chosen.get("nationality", rng.choice(STATES))
    issuer = issuer or (nationality if rng.random() < 0.7 else rng.choice(STATES))
    birthday = chosen.get("birthday", random_date(rng, 1950, 2005))
    expiry = chosen.get("expiry", random_date(rng, 2026, 2035))
    sex = chosen.get("sex", rng.choice("MF"))
    number = chosen.get("number", doc_number(rng))
    if issuer == "CHN" and kind == "passport":
        # Chinese passport numbers start with E; an R or X there would make
        # the document an exit-entry permit.
        number = "E" + number[1:]

    if kind in ("passport", "permit"):
        code = "P<" if kind == "passport" else "R<"
        visa_no = None
        if kind == "permit" and issuer == "CHN":
            # A Chinese residence permit: five characters, then the number of
            # the visa it was issued on, nine digits and their check digit.
            head = rng.choice(["<<<<<", "".join(rng.choice("0123456789") for _ in range(5))])
            visa_no = "".join(rng.choice("0123456789") for _ in range(9))
            personal = head + visa_no
            personal_cd = check_digit(visa_no)
        else:
            if rng.random() < 0.4:
                personal = "".join(rng.choice("0123456789") for _ in range(rng.randint(6, 12)))
            else:
                personal = ""
            personal = personal + "<" * (14 - len(personal))
            personal_cd = check_digit(personal) if personal.strip("<") else "<"
        width = 44
        line2 = (number + check_digit(number) + nationality + birthday + check_digit(birthday) +
                 sex + expiry + check_digit(expiry) + personal + personal_cd)
        composite = (line2[0:10] + line2[13:20] + line2[21:43])
        line2 += check_digit(composite)
    else:
        code = "V" + (rng.choice(CHN_VISA_TYPES) if issuer == "CHN" else "<")
        width = 44 if kind == "visa_a" else 36
        line2 = (number + check_digit(number) + nationality + birthday + check_digit(birthday) +
                 sex + expiry + check_digit(expiry))
        line2 += "<" * (width - len(line2))
    line1 = code + issuer + name_field(surname, given, width - 5)
    assert len(line1) == width and len(line2) == width, (line1, line2)

    fields = {
        "kind": kind,
        "mrz1": line1,
        "mrz2": line2,
        "cert_type": {"passport": "1", "permit": "8"}.get(kind, "7"),
        "id": number.rstrip("<"),
        "name_en": surname + "  " + " ".join(given),
        "nationality": nationality,
        "birthday": birthday,
        "sex": sex,
        "valid_to": expiry,
        "issue_country": issuer,
    }
    if kind == "permit" and issuer == "CHN":
        fields["add_id"] = visa_no
        fields["category"] = "居留证"
    if kind in ("visa_a", "visa_b") and issuer == "CHN":
        # Nothing else is printed: the category is the one the MRZ's visa-type
        # letter stands for (for these letters the letter itself).
        fields["category"] = code[1]
    return fields


def pretty_date(yymmdd, century):
    months = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"]
    return "%s %s %d%s" % (yymmdd[4:6], months[int(yymmdd[2:4]) - 1], century, yymmdd[0:2])


def draw_photo(img, box, rng):
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    photo = Image.new("RGB", (w, h), rng.choice([(200, 218, 232), (215, 220, 225), (190, 205, 225)]))
    d = ImageDraw.Draw(photo)
    cx = w // 2
    skin = rng.choice([(232, 196, 170), (198, 150, 118), (150, 104, 78), (240, 210, 185)])
    hair = rng.choice([(40, 30, 25), (90, 60, 30), (160, 130, 80), (30, 30, 30)])
    # shoulders, neck, hair, face, eyes, mouth
    d.ellipse([w * 0.1, h * 0.78, w * 0.9, h * 1.4], fill=(60, 70, 95))
    d.rectangle([cx - w * 0.09, h * 0.58, cx + w * 0.09, h * 0.82], fill=skin)
    d.ellipse([cx - w * 0.25, h * 0.12, cx + w * 0.25, h * 0.64], fill=hair)
    d.ellipse([cx - w * 0.21, h * 0.2, cx + w * 0.21, h * 0.66], fill=skin)
    for ex in (-0.09, 0.09):
        d.ellipse([cx + w * ex - 7, h * 0.38 - 4, cx + w * ex + 7, h * 0.38 + 4], fill=(50, 40, 40))
    d.line([cx - w * 0.07, h * 0.54, cx + w * 0.07, h * 0.54], fill=(150, 70, 70), width=4)
    img.paste(photo, (x0, y0))
    ImageDraw.Draw(img).rectangle(box, outline=(120, 120, 130), width=2)


def draw_pattern(draw, width, height, colour):
    # A faint wavy security print over the upper part of the page; the
    # machine-readable zone stays clear of it, as on real documents.
    for k in range(0, height, 22):
        pts = [(x, k + 6 * np.sin(x / 37.0 + k / 50.0)) for x in range(0, width, 8)]
        draw.line(pts, fill=colour, width=1)


def draw_data_fields(img, d, rng, fields, paper, ink, mrz_top):
    """The header, photo and printed fields of a passport, permit or visa page."""
    passport = fields["kind"] in ("passport", "odd_lengths", "permit")
    label_font = ImageFont.truetype(SANS, 19)
    value_font = ImageFont.truetype(SANS_BOLD, 28)
    head_font = ImageFont.truetype(SANS_BOLD, 40)
    label_colour = tuple(int(0.55 * c) for c in paper)
    title = "PASSPORT" if passport else "VISA"
    if fields["kind"] == "permit":
        title = "PERMIT"
    d.text((60, 40), title, fill=(70, 40, 90), font=head_font)
    d.text((60 + 60 * len(title), 52), "UTOPIA  REPUBLIC", fill=label_colour, font=label_font)

    draw_photo(img, (60, 150, 480, 690), rng)

    century_b = 19 if int(fields["birthday"][:2]) > 30 else 20
    rows = [("Type / Type", fields["mrz1"][0]),
            ("Code / Code", fields["issue_country"]),
            ("Document No. / No.", fields["id"]),
            ("Surname / Nom", fields["name_en"].split("  ")[0]),
            ("Given names / Prenoms", fields["name_en"].split("  ")[1]),
            ("Nationality / Nationalite", fields["nationality"]),
            ("Date of birth / Date de naissance", pretty_date(fields["birthday"], century_b)),
            ("Sex / Sexe", fields["sex"]),
            ("Date of expiry / Date d'expiration", pretty_date(fields["valid_to"], 20))]
    # Five rows in one column, then the rest in two columns.
    x, y = 540, 150
    for i, (label, value) in enumerate(rows):
        col = x if i < 5 or (i - 5) % 2 == 0 else x + 520
        d.text((col, y), label, fill=label_colour, font=label_font)
        d.text((col, y + 24), value, fill=ink, font=value_font)
        if i < 5 or (i - 5) % 2 == 1:
            y += 72
    # A signature-like stroke and a short remark line, both short and above
    # the zone.
    d.line([(560, mrz_top - 120), (700, mrz_top - 150), (760, mrz_top - 110), (880, mrz_top - 140)],
           fill=(40, 50, 120), width=3)
    d.text((980, mrz_top - 140), "Authority / Autorite  MFA", fill=label_colour, font=label_font)


def mrz_geometry(fields, variant, page_width):
    """Pitch, OCR-B size and left edge of the MRZ lines."""
    pitch = variant.get("pitch", 26 if len(fields["mrz1"]) == 44 else 30)
    size = variant.get("font_size", 38 if pitch <= 27 else 41)
    left = variant.get("mrz_left", (page_width - pitch * len(fields["mrz1"])) // 2)
    return pitch, size, left


# ---- the Chinese visa data page (kind "visa_chn") ---------------------------------
#
# A visa issued by China prints two items its MRZ (2 x 44, "V" + visa-type
# letter + "CHN") does not hold: the visa number in red and the visa category.
# Both stand at fixed places relative to MRZ line 1, counted in MRZ character
# pitches p from the left edge of character 1 (x) and up from the top of the
# line-1 characters (y); the reader looks for them in these regions:
#
#   layout "bottom": number in characters 36 .. 47, 1 .. 5 p above the line;
#                    category in characters 12 .. 16, 16 .. 19 p above;
#   layout "top":    number in characters 29 .. 51, 20 .. 26 p above;
#                    category in characters 5 .. 13, 17 .. 20 p above.
#
# The page draws each item in the middle of its region, with a little
# placement jitter, at print sizes a visa sticker carries at the MRZ's 10
# characters per inch: the number 2.5 to 3 mm high (about 1.0 to 1.15 p), the
# category about as high as the MRZ characters, narrowed when it has two
# characters as the category field of a sticker is. Nothing else is printed
# in the regions; field labels and values stand clear of them.

# (MRZ visa-type letter, printed category); the two-character categories
# whose digit only the printed item tells are listed twice.
CHN_CATEGORIES = [("C", "C"), ("D", "D"), ("F", "F"), ("G", "G"), ("J", "J1"), ("P", "J2"),
                  ("L", "L"), ("M", "M"), ("R", "R"), ("Z", "Z"),
                  ("Q", "Q1"), ("Q", "Q2"), ("S", "S1"), ("S", "S2"), ("X", "X1"), ("X", "X2")] + \
                 [("Q", "Q1"), ("Q", "Q2"), ("S", "S1"), ("S", "S2"), ("X", "X1"), ("X", "X2")]
# The category an MRZ visa-type letter stands for where it differs from the letter.
MRZ_CATEGORY = {"J": "J1", "P": "J2"}
SANS_MONO_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"
# Fonts of the numbering print: (file, horizontal squeeze).
CHN_NUMBER_FONTS = [(SANS_MONO_BOLD, 1.0), (SANS_BOLD, 0.82), (OCRB, 1.0)]
CITIES = ["LONDON", "PARIS", "BERLIN", "ROME", "MADRID", "OSLO", "OTTAWA", "TOKYO", "SEOUL",
          "CANBERRA", "VIENNA", "WARSAW", "LISBON", "DUBLIN", "PRAGUE", "BUDAPEST"]


def chn_visa_number(rng, layout):
    """A visa number: 2 letters or digits and 6 digits printed just above the
    MRZ, a letter and 7 digits printed high; sometimes nine digits."""
    digits = lambda n: "".join(rng.choice("0123456789") for _ in range(n))
    if rng.random() < 0.15:
        return digits(9)
    if layout == "top":
        return rng.choice(DOC_LETTERS) + digits(7)
    lead = rng.choice(DOC_LETTERS) + rng.choice(DOC_LETTERS if rng.random() < 0.8 else "0123456789")
    return lead + digits(6)


def make_chn_visa(rng, layout=None):
    """A Chinese visa: the MRZ of a 2 x 44 visa issued by China, its layout,
    printed number and category."""
    fields = make_identity(rng, "visa_a", "CHN")
    letter, category = rng.choice(CHN_CATEGORIES)
    fields["mrz1"] = "V" + letter + fields["mrz1"][2:]
    fields["kind"] = "visa_chn"
    fields["layout"] = layout or rng.choice(["bottom", "top"])
    fields["add_id"] = chn_visa_number(rng, fields["layout"])
    fields["category"] = category
    if len(fields["add_id"]) == 9:
        # The older print with a nine-digit number has no category field; the
        # category is then the one the MRZ letter stands for.
        fields["category"] = MRZ_CATEGORY.get(letter, letter)
    return fields


def ink_box(font, text):
    """The ink bounding box of text drawn at the origin on its baseline."""
    probe = Image.new("L", (int(font.getlength(text)) + 4 * font.size, 3 * font.size), 0)
    ImageDraw.Draw(probe).text((2 * font.size, 2 * font.size), text, font=font, fill=255, anchor="ls")
    x0, y0, x1, y1 = probe.getbbox()
    return x0 - 2 * font.size, y0 - 2 * font.size, x1 - 2 * font.size, y1 - 2 * font.size


def font_for_cap_height(path, cap):
    """The font of `path` whose capital letters are about `cap` pixels high."""
    size = max(6, int(round(cap / 0.73)))
    for _ in range(3):
        font = ImageFont.truetype(path, size)
        height = -ink_box(font, "E")[1]
        size = max(6, int(round(size * cap / float(height))))
    return ImageFont.truetype(path, size)


def draw_centred(img, text, centre, font, fill, squeeze=1.0, angle=0.0):
    """Draws text with its ink centred at `centre`, narrowed by `squeeze` and
    turned by `angle` degrees."""
    x0, y0, x1, y1 = ink_box(font, text)
    pad = 4
    mask = Image.new("L", (x1 - x0 + 2 * pad, y1 - y0 + 2 * pad), 0)
    ImageDraw.Draw(mask).text((pad - x0, pad - y0), text, font=font, fill=255, anchor="ls")
    if squeeze != 1.0:
        mask = mask.resize((max(1, int(round(mask.width * squeeze))), mask.height), Image.BICUBIC)
    if angle:
        mask = mask.rotate(angle, resample=Image.BICUBIC, expand=True)
    img.paste(Image.new("RGB", mask.size, fill),
              (int(round(centre[0] - mask.width / 2.0)), int(round(centre[1] - mask.height / 2.0))), mask)


def draw_chn_visa(img, d, rng, fields, variant, paper, ink, mrz_top):
    """The fields of a Chinese visa sticker, with its red number and category."""
    W = img.size[0]
    pitch, size, left = mrz_geometry(fields, variant, W)
    top = mrz_top + ink_box(ImageFont.truetype(OCRB, size), "A")[1]  # top of the line-1 characters
    at = lambda px, py: (left + px * pitch, top - py * pitch)
    jitter = lambda a: rng.uniform(-a, a) * pitch
    bottom = fields["layout"] == "bottom"

    label_font = ImageFont.truetype(SANS, 19)
    value_font = ImageFont.truetype(SANS_BOLD, 26)
    label_colour = tuple(int(0.55 * c) for c in paper)
    d.text((60, 40), "VISA", fill=(70, 40, 90), font=ImageFont.truetype(SANS_BOLD, 40))
    d.text((60 + 60 * 4, 52), "CHINA", fill=label_colour, font=label_font)

    # The photo on the left, beside the category (number above the MRZ) or
    # below it (number high).
    photo = (at(-0.5, 19.0), at(9.5, 5.0)) if bottom else (at(-0.5, 15.5), at(10.0, 2.0))
    draw_photo(img, (int(photo[0][0]), int(photo[0][1]), int(photo[1][0]), int(photo[1][1])), rng)

    # The category: label above its region, value in the middle of it.
    cx, cy = at(13.0, 17.5) if bottom else at(8.0, 18.5)
    cx += jitter(0.2)
    cy += jitter(0.2)
    if len(fields["add_id"]) != 9:
        d.text((cx - 1.5 * pitch, top - (19.5 if bottom else 20.5) * pitch), "Category", fill=label_colour,
               font=label_font, anchor="ls")
        cap_mrz = -ink_box(ImageFont.truetype(OCRB, size), "A")[1]
        cat_font = font_for_cap_height(SANS_BOLD, cap_mrz * rng.uniform(0.95, 1.15))
        x0, y0, x1, y1 = ink_box(cat_font, fields["category"])
        squeeze = min(1.0, 1.2 * (y1 - y0) / float(x1 - x0)) if len(fields["category"]) > 1 else 1.0
        draw_centred(img, fields["category"], (cx, cy), cat_font, ink, squeeze)

    # The other fields, in two columns right of the category, clear of both
    # number regions.
    century_b = 19 if int(fields["birthday"][:2]) > 30 else 20
    entries = rng.choice(["01", "02", "M"])
    rows = [("Entries", entries), ("Enter before", pretty_date(fields["valid_to"], 20)),
            ("Duration of each stay", "%03d" % rng.choice([30, 60, 90, 180])),
            ("Issue date", pretty_date(random_date(rng, 2023, 2025), 20)),
            ("Issued in", rng.choice(CITIES)), ("Passport No.", fields["id"]),
            ("Birth date", pretty_date(fields["birthday"], century_b)),
            ("Full name", fields["name_en"].replace("  ", " "))]
    fx = left + (17 if bottom else 14) * pitch
    for i, (label, value) in enumerate(rows):
        x = fx + (i // 4) * 13 * pitch
        y = top - 19.5 * pitch + (i % 4) * 2.7 * pitch
        d.text((x, y), label, fill=label_colour, font=label_font)
        d.text((x, y + 23), value, fill=ink, font=value_font)

    # The visa number in red, as a numbering machine prints it.
    nx, ny = at(41.0, 3.0) if bottom else at(39.0, 23.0)
    path, squeeze = rng.choice(CHN_NUMBER_FONTS)
    number_font = font_for_cap_height(path, pitch * rng.uniform(1.0, 1.15))
    red = (rng.randint(180, 215), rng.randint(20, 45), rng.randint(30, 55))
    draw_centred(img, fields["add_id"], (nx + jitter(0.25), ny + jitter(0.25)), number_font, red, squeeze,
                 rng.uniform(-0.8, 0.8))


# ---- print around the zone: the held-out conditions of ZONE_CONDITIONS ---------------
#
# Real pages that are framed as the reader expects but carry more than plain
# paper around the zone:
#
#   tinted_band  a coloured band under both lines (a seaman's passport with a
#                purple band), plain or with a security pattern: guilloche
#                (two families of crossing waves), waves, straight or slanted
#                lines, a lattice of light cells; of several hues, saturations
#                and brightnesses, lighter or darker pattern lines;
#   faint_lines  a faint grey zone on a dense pattern of fine lines across the
#                lower page (a visa foil as a scanner sees it);
#   stamp        a stamp in partly transparent ink across line 1: a framed or
#                plain word ("SPECIMEN" ...) or a round stamp, mostly red,
#                also blue or violet;
#   band_no_mrz  a tinted band as above with nothing printed in it: no zone.
#
# zone_condition_variant draws the parameters from its own generator, so that
# a page of a condition set is the page of the same seed and index without the
# condition, plus the condition.

ZONE_CONDITIONS = ("tinted_band", "faint_lines", "stamp", "band_no_mrz")
# Hues (0..1) of tinted bands: purple, pink, blue, teal, green, yellow, peach.
BAND_HUES = [(0.72, 0.80), (0.90, 0.97), (0.56, 0.63), (0.47, 0.52), (0.28, 0.38), (0.13, 0.17), (0.05, 0.10)]
BAND_PATTERNS = ["cells", "cells", "cells", "guilloche", "guilloche", "waves", "lines", "slanted", "plain"]
STAMP_WORDS = ["SPECIMEN", "SPECIMEN", "SAMPLE", "CANCELLED", "MUSTER"]


def hsv_colour(h, s, v):
    return tuple(int(round(255 * c)) for c in colorsys.hsv_to_rgb(h, s, v))


def band_params(rng):
    """A tinted band: colour, pattern and extent around the zone."""
    hue = rng.uniform(*rng.choice(BAND_HUES))
    pattern = rng.choice(BAND_PATTERNS)
    band = {"colour": hsv_colour(hue, rng.uniform(0.08, 0.4), rng.uniform(0.62, 0.9)),
            "pattern": pattern,
            # Light cells about as large as the characters' strokes and
            # counters, as bright as the mesh of a seaman's passport band.
            "period": rng.uniform(9.0, 16.0) if pattern == "cells" else rng.uniform(4.0, 13.0),
            "line_width": rng.uniform(0.7, 1.8),
            "contrast": rng.uniform(30, 65) if pattern == "cells" else rng.uniform(14, 45) * rng.choice([1, -1]),
            "ramp": rng.choice([0, 0, 1, -1]),
            "wave": (rng.uniform(3, 20), rng.uniform(40, 160)),
            "slant": rng.uniform(20, 70) * rng.choice([1, -1]),
            "phase": rng.uniform(0, 6.3),
            "above": rng.randint(15, 80),
            "below": rng.choice([None, rng.randint(25, 70)]),
            "margins": rng.choice([(0, 0), (0, 0), (rng.randint(10, 60), rng.randint(10, 60))]),
            "border": rng.random() < 0.4}
    band["border_colour"] = tuple(max(0, int(c * 0.7)) for c in band["colour"])
    return band


def line_pattern_params(rng, paper):
    """The dense fine lines of a visa foil over the lower page, faintly tinted."""
    tint = rng.choice([(0, 0, 0), (10, -4, 6), (-6, 4, 8), (6, 6, -8)])
    darkness = rng.uniform(15, 40)
    return {"colour": tuple(paper), "pattern": rng.choice(["lines", "lines", "slanted", "waves"]),
            "period": rng.uniform(3.0, 6.0), "line_width": rng.uniform(0.6, 1.4),
            "contrast": -darkness, "tint": tint,
            "wave": (rng.uniform(2, 8), rng.uniform(60, 200)), "slant": rng.uniform(5, 60) * rng.choice([1, -1]),
            "phase": rng.uniform(0, 6.3), "above": rng.randint(120, 300), "below": None,
            "margins": (0, 0), "border": False}


def stamp_params(rng):
    """A stamp across line 1: shape, word, ink colour and strength, size and place."""
    colour = rng.choice([(rng.randint(170, 220), rng.randint(20, 60), rng.randint(30, 70))] * 7 +
                        [(rng.randint(30, 70), rng.randint(50, 90), rng.randint(150, 200))] * 2 +
                        [(rng.randint(100, 130), rng.randint(40, 70), rng.randint(140, 170))])
    return {"shape": rng.choice(["word", "framed", "round"]), "word": rng.choice(STAMP_WORDS),
            "colour": colour, "alpha": rng.uniform(0.35, 0.85), "angle": rng.uniform(-30, 30),
            "cap": rng.uniform(36, 90), "radius": rng.uniform(60, 130), "stroke": rng.randint(3, 6),
            "along": rng.uniform(0.1, 0.9), "shift": rng.uniform(-0.6, 0.3), "seed": rng.randint(0, 1 << 30)}


def zone_condition_variant(condition, seed, index, variant):
    """Adds the print of a zone condition to a held-out page's variant."""
    rng = random.Random("%s/%d/%d" % (condition, seed, index))
    if condition in ("tinted_band", "band_no_mrz"):
        variant["band"] = band_params(rng)
        variant["no_zone"] = condition == "band_no_mrz"
    elif condition == "faint_lines":
        # The zone itself is the faint print: no other contrast change.
        for key in ("paper", "ink", "mrz_ink", "faint", "specks"):
            variant.pop(key, None)
        paper = (238, 234, 224)  # render_page's plain paper
        variant["band"] = line_pattern_params(rng, paper)
        grey = int(round(sum(paper) / 3.0 - rng.uniform(50, 95)))
        variant["mrz_ink"] = (grey, grey, grey + rng.randint(0, 6))
    elif condition == "stamp":
        # A stamp is told from the zone by its colour, which a grey copy has lost.
        variant.pop("grey", None)
        variant["stamp"] = stamp_params(rng)
    return variant


def pattern_field(band, xs, ys):
    """Pattern lines of a band in [0, 1] on the pixel grid xs, ys (page coordinates)."""
    period, half = band["period"], band["line_width"] / 2.0
    amp, wavelength = band["wave"]
    phase = band["phase"]

    def lines(f):
        # Distance in pixels to the nearest line of the family f = k (k whole),
        # turned into a line of the given width with soft edges.
        dist = np.abs(f - np.round(f)) * period
        return np.clip(half + 0.5 - dist, 0.0, 1.0)

    kind = band["pattern"]
    if kind == "plain":
        return np.zeros_like(ys)
    if kind == "lines":
        return lines(ys / period + phase)
    if kind == "slanted":
        a = np.radians(band["slant"])
        return lines((xs * np.sin(a) + ys * np.cos(a)) / period + phase)
    wave = amp * np.sin(2 * np.pi * xs / wavelength + phase)
    if kind == "waves":
        return lines((ys + wave) / period)
    if kind == "guilloche":
        return np.maximum(lines((ys + wave) / period), lines((ys - wave) / period + 0.5))
    # cells: a mesh of ovals in staggered rows, taller than wide, the rows
    # following the wave
    tall = period * (1.1 + amp / 25.0)
    row = np.floor((ys + 0.3 * wave) / tall)
    u = xs / period + 0.5 * row
    du = (u - np.round(u)) / 0.3
    dv = ((ys + 0.3 * wave) / tall - row - 0.5) / 0.55
    return np.clip(2.5 * (1.0 - np.sqrt(du * du + dv * dv)), 0.0, 1.0)


def draw_band(img, band, mrz_top, line_gap):
    """Tints the page under the zone with the band's colour and pattern."""
    W, H = img.size
    top = max(0, mrz_top - 28 - band["above"])  # 28: about the capitals' height
    bottom = H if band["below"] is None else min(H, mrz_top + line_gap + band["below"])
    x0, x1 = band["margins"][0], W - band["margins"][1]
    ys, xs = np.mgrid[top:bottom, x0:x1].astype(np.float64)
    field = pattern_field(band, xs, ys)
    if band.get("ramp"):
        # The pattern strengthens towards one end of the band.
        t = (xs - x0) / float(max(1, x1 - x0 - 1))
        field = field * (0.25 + 0.75 * (t if band["ramp"] > 0 else 1.0 - t))
    colour = np.array(band["colour"], np.float64) + np.array(band.get("tint", (0, 0, 0)), np.float64)
    region = colour[None, None, :] + band["contrast"] * field[:, :, None]
    if band["border"]:
        region[:3] = band["border_colour"]
    img.paste(Image.fromarray(np.clip(region, 0, 255).round().astype(np.uint8)), (x0, top))


def draw_stamp(img, stamp, line_span, line_middle):
    """A stamp across MRZ line 1, its ink multiplied into the page."""
    W, H = img.size
    scale = 4  # the stamp is drawn large and shrunk, for smooth edges
    if stamp["shape"] == "round":
        r = stamp["radius"]
        size = int(2 * r + 20)
        mask = Image.new("L", (size * scale, size * scale), 0)
        md = ImageDraw.Draw(mask)
        c = size * scale / 2.0
        for radius in (r, r * 0.78):
            R = radius * scale
            md.ellipse([c - R, c - R, c + R, c + R], outline=255, width=stamp["stroke"] * scale)
        font = font_for_cap_height(SANS_BOLD, r * 0.28 * scale)
        md.text((c, c), stamp["word"], font=font, fill=255, anchor="mm")
        # The ring crosses line 1: its centre lies above the line.
        centre_y = line_middle - r * (0.55 + 0.5 * stamp["shift"])
    else:
        font = font_for_cap_height(SANS_BOLD, stamp["cap"] * scale)
        x0, y0, x1, y1 = ink_box(font, stamp["word"])
        pad = int(stamp["cap"] * 0.35 * scale)
        mask = Image.new("L", (x1 - x0 + 2 * pad, y1 - y0 + 2 * pad), 0)
        md = ImageDraw.Draw(mask)
        md.text((pad - x0, pad - y0), stamp["word"], font=font, fill=255, anchor="ls")
        if stamp["shape"] == "framed":
            md.rectangle([pad // 3, pad // 3, mask.width - pad // 3, mask.height - pad // 3], outline=255,
                         width=stamp["stroke"] * scale)
        centre_y = line_middle + stamp["shift"] * stamp["cap"]
    mask = mask.rotate(stamp["angle"], resample=Image.BICUBIC, expand=True)
    mask = mask.resize((max(1, mask.width // scale), max(1, mask.height // scale)), Image.LANCZOS)
    centre_x = line_span[0] + stamp["along"] * (line_span[1] - line_span[0])
    left, top = int(round(centre_x - mask.width / 2.0)), int(round(centre_y - mask.height / 2.0))

    # Uneven ink: the mask weakened by a blotchy texture.
    m = np.asarray(mask, np.float64) / 255.0
    blotch = np.random.default_rng(stamp["seed"]).random((m.shape[0] // 8 + 2, m.shape[1] // 8 + 2))
    blotch = np.asarray(Image.fromarray((blotch * 255).astype(np.uint8)).resize(
        (m.shape[1], m.shape[0]), Image.BICUBIC), np.float64) / 255.0
    m *= stamp["alpha"] * (0.65 + 0.35 * blotch)

    # The part of the stamp on the page.
    px0, py0 = max(0, left), max(0, top)
    px1, py1 = min(W, left + m.shape[1]), min(H, top + m.shape[0])
    if px0 >= px1 or py0 >= py1:
        return
    m = m[py0 - top:py1 - top, px0 - left:px1 - left]
    page = np.asarray(img.crop((px0, py0, px1, py1)), np.float64)
    filt = 1.0 - m[:, :, None] * (1.0 - np.array(stamp["colour"], np.float64)[None, None, :] / 255.0)
    img.paste(Image.fromarray(np.clip(page * filt, 0, 255).round().astype(np.uint8)), (px0, py0))


def render_page(rng, fields, variant):
    W, H = 1600, variant.get("page_height", 1200)
    paper = variant.get("paper", (238, 234, 224))
    ink = variant.get("ink", (25, 25, 30))
    img = Image.new("RGB", (W, H), paper)
    d = ImageDraw.Draw(img)
    mrz_top = H - variant.get("mrz_bottom", 110) - variant.get("line_gap", 56)
    if variant.get("pattern", True):
        tint = tuple(max(0, c - 14) for c in paper)
        draw_pattern(d, W, mrz_top - 40, tint)

    if fields["kind"] == "visa_chn":
        draw_chn_visa(img, d, rng, fields, variant, paper, ink, mrz_top)
    else:
        draw_data_fields(img, d, rng, fields, paper, ink, mrz_top)
    if variant.get("band"):
        draw_band(img, variant["band"], mrz_top, variant.get("line_gap", 56))

    # The machine-readable zone: OCR-B at a fixed pitch, characters centred
    # in their cells, starting at the same column on both lines.
    pitch, size, left = mrz_geometry(fields, variant, W)
    font = ImageFont.truetype(OCRB, size)
    if variant.get("no_zone"):
        fields = dict(fields, mrz1="", mrz2="")
    mrz_ink = variant.get("mrz_ink", (20, 20, 24))
    faint = variant.get("faint")  # (line, first, count, grey): a worn run of characters
    specks = variant.get("specks")  # grey of faint dots printed between the characters
    for n, line in enumerate((fields["mrz1"], fields["mrz2"])):
        base = mrz_top + n * variant.get("line_gap", 56)
        for i, ch in enumerate(line):
            colour = mrz_ink
            if faint and faint[0] == n and faint[1] <= i < faint[1] + faint[2]:
                colour = (faint[3],) * 3
            d.text((left + i * pitch + pitch / 2.0, base), ch, font=font, fill=colour, anchor="ms")
            if specks is not None and i + 1 < len(line):
                x = left + (i + 1) * pitch - 3
                d.rectangle([x, base - 22, x + 5, base - 8], fill=(specks,) * 3)
    if variant.get("ink_colour_noise"):
        # The zone's print with a colour of its own in every pixel, as a
        # colour photo's noise leaves it on dark ink: dark on the lightness,
        # broken on a plane that takes colour for paper.
        a = np.asarray(img).astype(np.int16)
        rows = slice(max(0, int(mrz_top - size)), min(H, int(mrz_top + variant.get("line_gap", 56) + 0.4 * size)))
        zone = a[rows]
        dark = zone.sum(axis=2) < 3 * 110
        noise = np.random.default_rng(variant.get("noise_seed", 0) + 1).integers(
            0, variant["ink_colour_noise"], zone.shape)
        zone[dark] += noise[dark].astype(np.int16)
        img = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))
        d = ImageDraw.Draw(img)
    if variant.get("stamp"):
        # Across line 1, about the middle of its capitals.
        draw_stamp(img, variant["stamp"], (left, left + pitch * len(fields["mrz1"])), mrz_top - 0.36 * size)
    # Things around the page: those on the page and under it before the
    # tilt, those on the picture (a caption strip, a shadow) after it.
    surround = variant.get("surround")
    line_gap = variant.get("line_gap", 56)
    if surround:
        img = draw_surroundings(img, surround, mrz_top, line_gap, -ink_box(font, "A")[1], paper)

    if variant.get("tilt", 0.0):
        # Rotating about the page centre: the uncovered corners show the desk.
        img = img.rotate(variant["tilt"], resample=Image.BICUBIC, expand=False,
                         fillcolor=variant.get("desk", (70, 72, 80)))
    if surround and surround["kind"] in ("caption", "shadow"):
        ends = [(left, mrz_top + line_gap), (left + pitch * (len(fields["mrz1"]) or 44), mrz_top + line_gap)]
        ends = turned_points(ends, variant.get("tilt", 0.0), (W, H))
        img = draw_frame_surroundings(img, surround, ends, paper)
    if variant.get("blur", 0.0):
        img = img.filter(ImageFilter.GaussianBlur(variant["blur"]))
    if variant.get("noise", 0):
        a = np.asarray(img).astype(np.int16)
        noise = np.random.default_rng(variant["noise_seed"]).normal(0.0, variant["noise"], a.shape[:2])
        # One noise plane for all channels keeps the files small.
        a = np.clip(a + noise[:, :, None].round().astype(np.int16), 0, 255).astype(np.uint8)
        img = Image.fromarray(a)
    if variant.get("width", W) != W:
        w = variant["width"]
        img = img.resize((w, int(round(img.size[1] * w / img.size[0]))), Image.BILINEAR)
    if variant.get("grey", False):
        img = img.convert("L")
    return img


# The committed set: tilts, blur, noise, contrast and sizes, passports and visas.
PAGES = [
    ("p01_clean", "passport", {}),
    ("p02_tilt_p1", "passport", {"tilt": 1.0}),
    ("p03_tilt_m2", "passport", {"tilt": -2.0}),
    ("p04_tilt_p25", "passport", {"tilt": 2.5}),
    ("p05_blur", "passport", {"blur": 1.2}),
    ("p06_noise", "passport", {"noise": 6, "grey": True, "width": 1000}),
    ("p07_dark", "passport", {"paper": (150, 146, 140), "ink": (40, 40, 40), "mrz_ink": (35, 35, 35)}),
    ("p08_tilt_blur", "passport", {"tilt": -1.2, "blur": 1.0}),
    ("p09_wide", "passport", {"width": 2000}),
    ("p10_small", "passport", {"width": 1200}),
    ("p11_short", "passport", {"page_height": 1000, "pattern": False}),
    ("p12_pitch25", "passport", {"pitch": 25, "font_size": 37}),
    ("p13_pitch27", "passport", {"pitch": 27, "font_size": 39, "tilt": 0.6}),
    ("p14_chn", "passport", {"issuer": "CHN"}),
    ("v01_a_clean", "visa_a", {}),
    ("v02_a_tilt", "visa_a", {"tilt": 1.5}),
    ("v03_a_chn", "visa_a", {"issuer": "CHN"}),
    ("v04_a_chn_blur", "visa_a", {"issuer": "CHN", "blur": 1.0, "tilt": -0.8}),
    ("v05_b_clean", "visa_b", {}),
    ("v06_b_tilt", "visa_b", {"tilt": -1.5}),
    ("v07_b_noise", "visa_b", {"noise": 4, "grey": True, "width": 1100, "pattern": False}),
    ("v08_b_low", "visa_b", {"paper": (205, 210, 200), "mrz_ink": (70, 70, 75)}),
    ("v09_b_spaced", "visa_b", {"pitch": 36, "font_size": 38}),
    ("p15_tilt3", "passport", {"tilt": 2.9}),
    ("p16_specks", "passport", {"specks": 214, "pattern": False}),
    ("p17_worn", "passport", {"faint": (1, 20, 3, 224), "pattern": False}),
    ("x01_long_line", "odd_lengths", {"lengths": (48, 44), "pitch": 25, "font_size": 37, "pattern": False}),
    ("x02_short_line", "odd_lengths", {"lengths": (44, 40), "pattern": False}),
]


# Pages made to show one reading fault each (tests/data/misread_pages): the
# fields misreadings were seen on (the tests degrade these pages), and a zone
# cut by the page edge.
CRAFTED = [
    # A 2 x 44 zone running off the right edge, about 35 characters visible:
    # cut down to 36 it passes for a 2 x 36 one.
    ("cut_right", "passport", {"seed": 4}, {"mrz_left": 1600 - 35 * 26 - 13}),
    ("birth_740812", "passport", {"birthday": "740812", "seed": 5}, {}),
    ("docno_a0000000", "passport", {"number": "A0000000<", "seed": 6}, {}),
    ("specimen_ketty", "passport", {"surname": "SPECIMEN", "given": ["KETTY"], "seed": 7}, {}),
    ("visa_optional", "visa_a", {"seed": 8}, {}),
    # A British passport of an overseas territories citizen: the issuing state
    # one letter off the nationality, as few issuers print it.
    ("overseas_gbd", "passport", {"nationality": "GBD", "seed": 9}, {"issuer": "GBR"}),
]


def render_crafted(out_dir):
    for name, kind, chosen, variant in CRAFTED:
        chosen = dict(chosen)
        rng = random.Random(chosen.pop("seed"))
        variant = dict(variant)
        variant.setdefault("noise_seed", 1)
        fields = make_identity(rng, kind, variant.get("issuer"), chosen)
        img = render_page(rng, fields, variant)
        stored = img.quantize(colors=64, method=Image.Quantize.MEDIANCUT) if img.mode == "RGB" else img
        stored.save(os.path.join(out_dir, name + ".png"), optimize=True)
        write_expected(os.path.join(out_dir, name + ".txt"), fields, variant, img)


# The committed Chinese visa pages: both layouts, one- and two-character
# categories, a nine-digit number, and the degradations of the passport set.
CHN_PAGES = [
    ("c01_bottom_clean", {"layout": "bottom", "category": ("Q", "Q2")}),
    ("c02_top_clean", {"layout": "top", "category": ("X", "X1")}),
    ("c03_bottom_tilt_blur", {"layout": "bottom", "category": ("S", "S1"), "tilt": -1.5, "blur": 1.0}),
    ("c04_top_tilt_short", {"layout": "top", "category": ("L", "L"), "tilt": 2.0, "page_height": 1000}),
    ("c05_bottom_nine_digits", {"layout": "bottom", "category": ("Q", "Q"), "number": "046218395"}),
    ("c06_top_dark_small", {"layout": "top", "category": ("Q", "Q1"), "number": "K3820417", "width": 1200,
                            "paper": (150, 146, 140), "ink": (40, 40, 40), "mrz_ink": (35, 35, 35)}),
]


def render_chn_set(out_dir, seed):
    for index, (name, variant) in enumerate(CHN_PAGES):
        rng = random.Random(seed * 1000 + 500 + index)
        variant = dict(variant)
        variant.setdefault("noise_seed", seed + 500 + index)
        fields = make_chn_visa(rng, variant["layout"])
        letter, category = variant["category"]
        fields["mrz1"] = "V" + letter + fields["mrz1"][2:]
        fields["add_id"] = variant.get("number", fields["add_id"])
        fields["category"] = category if len(fields["add_id"]) != 9 else MRZ_CATEGORY.get(letter, letter)
        img = render_page(rng, fields, variant)
        stored = img.quantize(colors=64, method=Image.Quantize.MEDIANCUT) if img.mode == "RGB" else img
        stored.save(os.path.join(out_dir, name + ".png"), optimize=True)
        write_expected(os.path.join(out_dir, name + ".txt"), fields, variant, img)


# The committed pages of the zone conditions (tests/data/zone_pages):
# (name, kind, seed, condition, overrides of the condition's drawn print,
# other variant keys). A purple band of light cells as on a seaman's passport,
# a faint zone on a visa foil's fine lines, a red word and a blue round stamp
# across line 1, a red round stamp on a grey copy, and a band of cells with no
# zone.
ZONE_PAGES = [
    ("band_purple_cells", "passport", 1, "tinted_band",
     {"colour": (160, 150, 185), "pattern": "cells", "period": 12.0, "contrast": 50.0, "ramp": 1,
      "above": 60, "below": None, "margins": (0, 0)}, {}),
    ("faint_lines", "passport", 3, "faint_lines",
     {"pattern": "lines", "period": 3.0, "contrast": -35.0, "line_width": 1.0, "tint": (0, 0, 0)},
     {"mrz_ink": (165, 165, 167)}),
    ("stamp_red_word", "passport", 4, "stamp",
     {"shape": "framed", "word": "SPECIMEN", "colour": (200, 35, 45), "alpha": 0.75, "angle": -8.0, "cap": 60.0,
      "along": 0.35, "shift": -0.2}, {}),
    ("stamp_blue_round", "permit", 5, "stamp",
     {"shape": "round", "word": "SPECIMEN", "colour": (45, 70, 180), "alpha": 0.7, "angle": 12.0, "radius": 95.0,
      "along": 0.7, "shift": 0.1}, {}),
    ("stamp_red_round_grey", "passport", 7, "stamp",
     {"shape": "round", "word": "SPECIMEN", "colour": (189, 50, 51), "alpha": 0.5, "angle": 7.4, "radius": 86.0,
      "along": 0.3, "shift": -0.5}, {"grey": True}),
    ("band_no_mrz", "passport", 6, "band_no_mrz",
     {"colour": (182, 203, 218), "pattern": "cells", "period": 13.5, "contrast": 58.0, "ramp": 0,
      "wave": (18.5, 51.0), "above": 33, "below": None, "margins": (0, 0), "border": True}, {}),
]


def render_zone_pages(out_dir):
    for name, kind, seed, condition, print_overrides, extra in ZONE_PAGES:
        rng = random.Random(seed)
        variant = zone_condition_variant(condition, seed, 0, {"noise_seed": seed})
        variant[("stamp" if condition == "stamp" else "band")].update(print_overrides)
        variant.update(extra)
        fields = make_identity(rng, kind)
        img = render_page(rng, fields, variant)
        # Stamps keep their colours; a 64-colour palette could merge them into the ink.
        stored = img.quantize(colors=64, method=Image.Quantize.MEDIANCUT) \
            if img.mode == "RGB" and condition != "stamp" else img
        stored.save(os.path.join(out_dir, name + ".png"), optimize=True)
        write_expected(os.path.join(out_dir, name + ".txt"), fields, variant, img)


def write_expected(path, fields, variant, img):
    if variant.get("no_zone"):
        # A page rendered without its zone: nothing to read.
        fields = dict(fields, kind="no_mrz", mrz1="", mrz2="", cert_type="0")
    keys = ["kind", "mrz1", "mrz2", "cert_type", "id", "name_en", "nationality", "birthday",
            "sex", "valid_to", "issue_country"]
    # Only permits have these; the committed pages' files stay as they were.
    keys += [k for k in ("add_id", "category", "layout") if k in fields]
    with open(path, "w", encoding="utf-8") as f:
        for k in keys:
            f.write("%s:%s\n" % (k, fields[k]))
        if "condition" in variant:
            f.write("condition:%s\n" % variant["condition"])
        if variant.get("faint"):
            # The worn run: zone line (1 or 2), first position, count, grey.
            line, first, count, grey = variant["faint"]
            f.write("worn:%d,%d,%d,%d\n" % (line + 1, first, count, grey))
        f.write("tilt:%s\nblur:%s\nnoise:%s\n" % (variant.get("tilt", 0), variant.get("blur", 0),
                                                variant.get("noise", 0)))
        f.write("width:%d\nheight:%d\n" % img.size)


def random_variant(rng, kind):
    """A random mix of the committed set's degradations for one held-out page."""
    v = {}
    if rng.random() < 0.25:
        v["issuer"] = "CHN"
    if rng.random() < 0.6:
        v["tilt"] = round(rng.uniform(-3.0, 3.0), 2)
    if rng.random() < 0.35:
        v["blur"] = round(rng.uniform(0.6, 1.3), 2)
    if rng.random() < 0.3:
        v["noise"] = rng.choice([3, 4, 5, 6, 8])
        v["grey"] = rng.random() < 0.7
    contrast = rng.random()
    if contrast < 0.12:
        v.update({"paper": (150, 146, 140), "ink": (40, 40, 40), "mrz_ink": (35, 35, 35)})
    elif contrast < 0.24:
        v.update({"paper": (205, 210, 200), "mrz_ink": (70, 70, 75)})
    width = 44 if kind != "visa_b" else 36
    if rng.random() < 0.1:
        # A worn run keeps a third to two thirds of the print's contrast on
        # this paper; fainter print is not a reading matter (the committed
        # p17_worn shows that limit).
        paper = sum(v.get("paper", (238, 234, 224))) / 3.0
        ink = sum(v.get("mrz_ink", (20, 20, 24))) / 3.0
        keep = rng.choice([0.35, 0.5, 0.65])
        v["faint"] = (rng.randint(0, 1), rng.randint(0, width - 4), rng.randint(1, 3),
                      int(round(paper - keep * (paper - ink))))
    if rng.random() < 0.1:
        v["specks"] = rng.choice([200, 214, 226])
    if rng.random() < 0.3:
        v["width"] = rng.choice([1000, 1100, 1200, 1400, 1800, 2000, 2400])
    if rng.random() < 0.2:
        v["page_height"] = rng.choice([1000, 1100, 1300])
    if rng.random() < 0.3:
        v["pattern"] = False
    if kind == "visa_b":
        if rng.random() < 0.2:
            v["pitch"], v["font_size"] = rng.choice([(28, 39), (32, 41), (36, 38)])
    elif rng.random() < 0.3:
        v["pitch"], v["font_size"] = rng.choice([(25, 37), (27, 39)])
    return v


# ---- held-out conditions (--condition NAME) ------------------------------------------
#
# A condition changes every random page of a held-out set (--count, --seed)
# and is mixed into nothing else, so the committed sets and the plain held-out
# sets render as before. Its own draws come from a generator of their own
# (condition_rng), so a page keeps the identity and degradations the same
# seed gives without the condition.
#
#   low_resolution    a cheap flatbed scan: the page stored 500 to 700 pixels
#                     wide (the reader scales it up 2.3 to 3.2 times), softened
#                     by the scanner's optics and JPEG; a quarter of these
#                     pages give the sex as '<' or 'X'
#   sex_unspecified   the sex given as '<' or 'X' (half each), which ICAO 9303
#                     allows and the reader leaves empty in its result
#
# and the damage seen on pages found on the web and photographed by phone:
#
#   small_jpeg        the page 270 to 800 pixels wide, half of them with a
#                     light optics blur, saved as a colour JPEG of quality 5
#                     to 30 (blocks, and chroma fringes around the strokes)
#   small_turned      the page 270 to 800 pixels wide, turned by 3 to 6
#                     degrees either way (the turn replaces the random tilt),
#                     JPEG of quality 30 to 85
#   dark_surroundings dark or patterned things next to the zone
#                     (surroundings_params): the page on a table whose edge
#                     shows below the zone, a stock photo's dark caption
#                     strip, a hand's shadow over the bottom rows, a dark
#                     photo or dense guilloche just above line 1
#   damaged           each page one of the three above, in equal shares (the
#                     page of that condition at the same seed and index)
#
# Colour pages of these conditions keep their colours: a 64-colour palette
# would undo the JPEG's damage and band the shadows.


def condition_rng(seed, index):
    return random.Random("condition %d %d" % (seed, index))


def set_sex(fields, sex):
    """The MRZ's sex character; no check digit covers it (line-2 position 20
    in both layouts)."""
    line2 = fields["mrz2"]
    fields["mrz2"] = line2[:20] + sex + line2[21:]
    fields["sex"] = sex


def low_resolution_scan(img, rng):
    """The page as a cheap scanner delivers it: 500 to 700 pixels wide, the
    optics' blur (a pixel or so at that size), and the softness of a JPEG of
    middling quality; half of the prints with the heavier strokes of ink
    that spread into the paper."""
    if rng.random() < 0.5:
        img = img.filter(ImageFilter.MinFilter(3))
    w = rng.randint(500, 700)
    h = int(round(img.size[1] * w / float(img.size[0])))
    small = img.resize((w, h), Image.BOX)
    small = small.filter(ImageFilter.GaussianBlur(rng.uniform(0.4, 1.0)))
    buf = io.BytesIO()
    small.save(buf, "JPEG", quality=rng.randint(55, 85))
    return Image.open(io.BytesIO(buf.getvalue())).convert(small.mode)


def jpeg_copy(img, quality):
    """The image as a JPEG of `quality` decodes it; colour keeps PIL's 4:2:0
    chroma subsampling, whose fringes around dark strokes a web page's
    picture shows."""
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=quality)
    return Image.open(io.BytesIO(buf.getvalue())).convert(img.mode)


def shrink(img, w):
    """The image `w` pixels wide, each pixel the mean of those it covers (as a
    camera's sensor or a web site's thumbnailer gives it)."""
    h = int(round(img.size[1] * w / float(img.size[0])))
    return img.resize((w, h), Image.BOX)


def small_jpeg_image(img, rng, variant):
    """The page as a small, heavily compressed picture: 270 to 800 pixels wide,
    half of them with a light optics blur, JPEG of quality 5 to 30."""
    w = rng.randint(270, 800)
    small = shrink(img, w)
    blur = round(rng.uniform(0.3, 0.8), 2) if rng.random() < 0.5 else 0
    if blur:
        small = small.filter(ImageFilter.GaussianBlur(blur))
    quality = rng.randint(5, 30)
    variant["condition"] = "small_jpeg width=%d blur=%s quality=%d" % (w, blur, quality)
    return jpeg_copy(small, quality)


def small_turned_image(img, rng, variant):
    """The turned page (render_page turned it at full size) 270 to 800 pixels
    wide, JPEG of quality 30 to 85."""
    w = rng.randint(270, 800)
    quality = rng.randint(30, 85)
    variant["condition"] = "small_turned width=%d turn=%s quality=%d" % (w, variant["tilt"], quality)
    return jpeg_copy(shrink(img, w), quality)


# Desks and tables under a photographed page: dark greys and browns, a few light.
DESKS = [(40, 40, 44), (62, 58, 55), (78, 60, 45), (52, 36, 28), (90, 92, 98), (30, 32, 38),
         (120, 86, 60), (200, 200, 196), (228, 226, 220)]
# Caption strips of stock photos: the site's name at left, the picture's code at right.
STOCK_SITES = ["photobankery", "stockframe.com", "imagedepot", "picsource.net", "visualstock",
               "dreampix.com", "framevault", "lumastock.com"]


def surroundings_params(rng, variant):
    """Dark or patterned things around the zone of a photographed page: one of
    a table under the page, a stock photo's caption strip, a shadow over the
    bottom rows, a dark photo or guilloche just above line 1."""
    kind = rng.choice(["table", "caption", "shadow", "above"])
    s = {"kind": kind, "seed": rng.randint(0, 1 << 30)}
    if kind == "table":
        surface = rng.choice(["wood", "wood", "dark", "dark", "light"])
        if surface == "wood":
            v = rng.randint(70, 160)
            colour = (v, int(v * rng.uniform(0.6, 0.72)), int(v * rng.uniform(0.35, 0.5)))
        elif surface == "dark":
            v = rng.randint(20, 75)
            colour = (v + rng.randint(0, 20), v + rng.randint(0, 10), v)
        else:
            v = rng.randint(195, 245)
            colour = (v, v, v - rng.randint(0, 10))
        s.update({"surface": surface, "colour": colour,
                  # The page's bottom edge under line 2, and the table showing below it.
                  "edge": rng.randint(20, 150), "below": rng.randint(30, 260),
                  # Table at the sides (the page fills most of the width) and
                  # at the top, or the frame starting inside the page.
                  "left": rng.randint(0, 160), "right": rng.randint(0, 160),
                  "top": rng.choice([rng.randint(-400, -50), rng.randint(10, 120)]),
                  "grain": rng.uniform(6, 30), "across": rng.random() < 0.7,
                  "shadow": rng.uniform(0.15, 0.5), "offset": (rng.randint(-5, 5), rng.randint(2, 8))})
    elif kind == "caption":
        v = rng.randint(8, 70)
        s.update({"bar": rng.randint(50, 120), "gap": rng.randint(10, 120),
                  "colour": (v, v + rng.randint(-5, 5), v + rng.randint(-5, 10)),
                  "alpha": rng.choice([1.0, 1.0, rng.uniform(0.75, 0.95)]),
                  "text": rng.randint(190, 255), "site": rng.choice(STOCK_SITES),
                  "code": rng.choice(["ID %d" % rng.randint(10 ** 7, 10 ** 9),
                                      "Image ID: %s" % "".join(rng.choice("0123456789ABCDEFGHJKLMNPRTWXY")
                                                               for _ in range(7)),
                                      "%d" % rng.randint(10 ** 8, 10 ** 10)]),
                  "size": rng.uniform(0.28, 0.45), "bold": rng.random() < 0.5, "middle": rng.random() < 0.3})
    elif kind == "shadow":
        s.update({"depths": (rng.randint(100, 300), rng.randint(100, 300)), "curve": rng.uniform(-40, 40),
                  "strength": rng.uniform(0.45, 0.85), "gamma": rng.uniform(1.0, 3.0),
                  # The most paper lightness the shadow takes at line 2.
                  "at_line2": rng.uniform(0.05, 0.35),
                  "tint": rng.choice([(1.0, 1.0, 1.0), (1.0, 0.97, 0.9), (1.0, 1.0, 0.92)])})
    else:
        photo = rng.random() < 0.5
        s.update({"what": "photo" if photo else "guilloche", "gap": rng.randint(5, 30),
                  "height": rng.randint(150, 420) if photo else rng.randint(60, 250),
                  "width": rng.randint(260, 700) if photo else rng.choice([1600, rng.randint(600, 1400)]),
                  "along": rng.random(),
                  "colour": hsv_colour(rng.random(), rng.uniform(0.1, 0.5), rng.uniform(0.12, 0.35)) if photo
                  else hsv_colour(rng.random(), rng.uniform(0.25, 0.7), rng.uniform(0.25, 0.6)),
                  "strength": rng.uniform(0.55, 0.95),
                  "pattern": {"pattern": rng.choice(["guilloche", "guilloche", "waves"]),
                              "period": rng.uniform(3.5, 8.0), "line_width": rng.uniform(0.8, 2.0),
                              "wave": (rng.uniform(4, 20), rng.uniform(40, 160)), "phase": rng.uniform(0, 6.3)}})
    return s


def smooth_noise(nrng, h, w, cell, cell_x=None):
    """Noise in [0, 1] that varies over about `cell` pixels (`cell_x` across
    the rows when given)."""
    coarse = nrng.random((h // cell + 2, w // (cell_x or cell) + 2))
    img = Image.fromarray((coarse * 255).astype(np.uint8)).resize((w, h), Image.BICUBIC)
    return np.asarray(img, np.float64) / 255.0


def table_surface(s, h, w):
    """A table top of h x w pixels: wood grain, a plain dark or a light surface."""
    nrng = np.random.default_rng(s["seed"])
    colour = np.array(s["colour"], np.float64)
    if s["surface"] == "wood":
        # Grain: rings bent by noise that is long along the board, and
        # streaks of lighter and darker wood.
        ys, xs = np.mgrid[0:h, 0:w].astype(np.float64)
        across = ys if s["across"] else xs
        long_cells = (40, 400) if s["across"] else (400, 40)
        warp = smooth_noise(nrng, h, w, *long_cells) * 3.0 * s["grain"]
        grain = 0.5 + 0.5 * np.sin(2 * np.pi * (across + warp) / s["grain"])
        streaks = smooth_noise(nrng, h, w, *(c // 4 for c in long_cells))
        shade = 0.8 + 0.12 * grain ** 3 + 0.16 * (streaks - 0.5) + 0.08 * (smooth_noise(nrng, h, w, 150) - 0.5)
    else:
        shade = 0.92 + 0.16 * smooth_noise(nrng, h, w, 200)
    a = colour[None, None, :] * shade[:, :, None] + nrng.normal(0.0, 2.0, (h, w, 1))
    return np.clip(a, 0, 255)


def draw_surroundings(img, s, mrz_top, line_gap, cap, paper):
    """What lies on and around the page itself (surroundings_params): a table
    under it, a dark photo or guilloche above line 1. Returns the frame, which
    may differ in size from the page."""
    W, H = img.size
    line2 = mrz_top + line_gap  # line 2's baseline: OCR-B has no descenders
    top1 = mrz_top - cap  # top of line 1's capitals
    if s["kind"] == "table":
        # The page cut at its bottom edge, on a table that shows below it, at
        # the sides and perhaps above; the frame scaled back to the page's width.
        cut = max(0, -s["top"])
        page = Image.new("RGB", (W, line2 + s["edge"] - cut), paper)  # the page may reach lower than drawn
        page.paste(img.convert("RGB").crop((0, cut, W, min(H, line2 + s["edge"]))), (0, 0))
        pw, ph = page.size
        fw, fh = pw + s["left"] + s["right"], ph + max(0, s["top"]) + s["below"]
        x0, y0 = s["left"], max(0, s["top"])
        table = table_surface(s, fh, fw)
        # The page's soft shadow on the table.
        mask = Image.new("L", (fw, fh), 0)
        dx, dy = s["offset"]
        ImageDraw.Draw(mask).rectangle([x0 + dx, y0 + dy, x0 + pw + dx, y0 + ph + dy], fill=255)
        m = np.asarray(mask.filter(ImageFilter.GaussianBlur(8)), np.float64) / 255.0
        table *= 1.0 - s["shadow"] * m[:, :, None]
        frame = Image.fromarray(table.round().astype(np.uint8))
        frame.paste(page, (x0, y0))
        if fw != W:
            frame = frame.resize((W, int(round(fh * W / float(fw)))), Image.LANCZOS)
        return frame
    if s["kind"] != "above":
        return img
    # A dark photo or a darker wavy-line print ending just above line 1.
    a = np.asarray(img.convert("RGB"), np.float64)
    bottom = top1 - s["gap"]
    top = max(0, bottom - s["height"])
    w = min(W, s["width"])
    x0 = int(round((W - w) * s["along"]))
    colour = np.array(s["colour"], np.float64)
    region = a[top:bottom, x0:x0 + w]
    if s["what"] == "photo":
        nrng = np.random.default_rng(s["seed"])
        ph = bottom - top
        photo = Image.new("RGB", (w, ph), tuple(int(c) for c in colour))
        d = ImageDraw.Draw(photo)
        for _ in range(5):
            # Dark shapes behind the sitter.
            c = tuple(int(v * nrng.uniform(0.4, 1.4)) for v in colour)
            cx, cy, r = nrng.uniform(0, w), nrng.uniform(0, ph), nrng.uniform(0.15, 0.6) * ph
            d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=c)
        # A head and shoulders, lighter than the background but still dark.
        c = tuple(min(255, int(v * 1.6 + 20)) for v in colour)
        cx = nrng.uniform(0.3, 0.7) * w
        d.ellipse([cx - 0.45 * ph, 0.7 * ph, cx + 0.45 * ph, 1.5 * ph], fill=c)
        d.ellipse([cx - 0.18 * ph, 0.2 * ph, cx + 0.18 * ph, 0.72 * ph], fill=c)
        photo = photo.filter(ImageFilter.GaussianBlur(2.0))
        region[:] = np.asarray(photo, np.float64) + nrng.normal(0.0, 4.0, (ph, w, 1))
        region[:2] = region[-2:] = colour * 0.6  # the print's frame
    else:
        ys, xs = np.mgrid[top:bottom, x0:x0 + w].astype(np.float64)
        field = pattern_field(s["pattern"], xs, ys) * s["strength"]
        region[:] = region * (1.0 - field[:, :, None]) + colour[None, None, :] * field[:, :, None]
    return Image.fromarray(np.clip(a, 0, 255).round().astype(np.uint8)).convert(img.mode)


def turned_points(points, angle, size):
    """Where points of an image turned by `angle` degrees about its centre (as
    Image.rotate turns it) come to lie."""
    a = np.radians(angle)
    cx, cy = size[0] / 2.0, size[1] / 2.0
    return [(cx + (x - cx) * np.cos(a) + (y - cy) * np.sin(a), cy - (x - cx) * np.sin(a) + (y - cy) * np.cos(a))
            for x, y in points]


def draw_frame_surroundings(img, s, line2, paper):
    """What lies on the picture rather than on the page (surroundings_params):
    a stock photo's caption strip, a shadow over the bottom rows. `line2` is
    the two ends of line 2's baseline in the picture (after any tilt)."""
    W, H = img.size
    (xa, ya), (xb, yb) = line2
    if s["kind"] == "caption":
        # A near-black strip across the bottom of the picture, under line 2's
        # lowest end; the picture ends with it, the page going on in paper
        # colour when the strip lies below its edge.
        top = int(round(max(ya, yb))) + s["gap"]
        fh = top + s["bar"]
        frame = Image.new("RGB", (W, fh), paper)
        frame.paste(img.convert("RGB").crop((0, 0, W, min(H, fh))), (0, 0))
        a = np.asarray(frame, np.float64)
        a[top:] = a[top:] * (1.0 - s["alpha"]) + np.array(s["colour"], np.float64) * s["alpha"]
        frame = Image.fromarray(a.round().astype(np.uint8))
        d = ImageDraw.Draw(frame)
        font = ImageFont.truetype(SANS_BOLD if s["bold"] else SANS, max(10, int(s["bar"] * s["size"])))
        mid = top + s["bar"] / 2.0
        fill = (s["text"],) * 3
        margin = int(s["bar"] * 0.4)
        d.text((margin, mid), s["site"], font=font, fill=fill, anchor="lm")
        d.text((W - margin, mid), s["code"], font=font, fill=fill, anchor="rm")
        if s["middle"]:
            d.text((W / 2.0, mid), "www." + s["site"].split(".")[0] + ".com", font=font, fill=fill, anchor="mm")
        return frame.convert(img.mode)
    # A hand's or phone's shadow darkening the bottom rows more and more; at
    # line 2 it takes at most `at_line2` of the paper's lightness.
    a = np.asarray(img.convert("RGB"), np.float64)
    cols = np.arange(W, dtype=np.float64)
    xs = cols / float(W - 1)
    dl, dr = s["depths"]
    depth = np.clip(dl + (dr - dl) * xs + s["curve"] * np.sin(np.pi * xs), 100, 300)
    start = H - depth
    ys = np.arange(H, dtype=np.float64)[:, None]
    t = np.clip((ys - start[None, :]) / depth[None, :], 0.0, 1.0)
    gamma = s["gamma"]
    base = ya + (yb - ya) * (cols - xa) / (xb - xa)  # line 2's baseline, drawn on across the picture
    reach = float(np.max((base - start) / depth))
    if 0 < reach < 1 and s["strength"] * reach ** gamma > s["at_line2"]:
        gamma = np.log(s["at_line2"] / s["strength"]) / np.log(reach)
    dark = s["strength"] * t ** gamma
    a *= 1.0 - dark[:, :, None] * np.array(s["tint"], np.float64)[None, None, :]
    return Image.fromarray(np.clip(a, 0, 255).round().astype(np.uint8)).convert(img.mode)


def condition_variant(condition, rng, variant):
    """The variant of a page of `condition`; the scan's own size and blur
    replace the random ones."""
    if condition == "low_resolution":
        variant = dict(variant)
        for key in ("width", "blur"):
            variant.pop(key, None)
    elif condition in ("small_jpeg", "small_turned"):
        # The picture's own size replaces the random one; it stays in colour,
        # whose JPEG fringes are part of the damage.
        variant = dict(variant)
        for key in ("width", "grey", "blur") if condition == "small_jpeg" else ("width", "grey"):
            variant.pop(key, None)
        if condition == "small_turned":
            variant["tilt"] = round(rng.uniform(3.0, 6.0) * rng.choice([1, -1]), 2)
            variant["desk"] = rng.choice(DESKS)
    elif condition == "dark_surroundings":
        variant = dict(variant)
        variant["surround"] = surroundings_params(rng, variant)
        sur = variant["surround"]
        variant["condition"] = "dark_surroundings " + sur["kind"] + {
            "table": lambda: " " + sur["surface"], "above": lambda: " " + sur["what"],
            "caption": lambda: " gap=%d bar=%d" % (sur["gap"], sur["bar"]),
            "shadow": lambda: " at_line2=%.2f" % sur["at_line2"]}[sur["kind"]]()
        if variant["surround"]["kind"] == "table":
            # A tilt turns the table with the page: its corners show more table.
            variant["desk"] = variant["surround"]["colour"]
        if rng.random() < 0.5:
            # Half are a photo's JPEG (a stock photo, a phone's picture): the
            # zone's ink takes a tint of the light, and the JPEG's colour
            # noise sits on its dark strokes.
            variant.pop("grey", None)
            variant["mrz_ink"] = hsv_colour(rng.random(), rng.uniform(0.2, 0.5), rng.uniform(0.12, 0.3))
            variant["photo_jpeg"] = rng.randint(15, 50)
            variant["photo_width"] = rng.randint(900, 1400)
            # A camera's colour noise: each channel its own.
            variant["photo_noise"] = round(rng.uniform(4.0, 14.0), 1)
            variant["condition"] += " photo_jpeg=%d width=%d noise=%s" % (
                variant["photo_jpeg"], variant["photo_width"], variant["photo_noise"])
    return variant


def condition_fields(condition, rng, fields):
    if condition == "sex_unspecified" or (condition == "low_resolution" and rng.random() < 0.25):
        set_sex(fields, rng.choice("<X"))


def condition_image(condition, rng, img, variant):
    if condition == "low_resolution":
        return low_resolution_scan(img, rng)
    if condition == "small_jpeg":
        return small_jpeg_image(img, rng, variant)
    if condition == "small_turned":
        return small_turned_image(img, rng, variant)
    if variant.get("photo_jpeg"):
        small = np.asarray(shrink(img, variant["photo_width"])).astype(np.float32)
        noise = np.random.default_rng(rng.randint(0, 1 << 30)).normal(0.0, variant["photo_noise"], small.shape)
        small = Image.fromarray(np.clip(small + noise, 0, 255).round().astype(np.uint8))
        return jpeg_copy(small, variant["photo_jpeg"])
    return img


DAMAGE_CONDITIONS = ["small_jpeg", "small_turned", "dark_surroundings"]
CONDITIONS = ["low_resolution", "sex_unspecified"] + DAMAGE_CONDITIONS + ["damaged"]


def random_page(seed, index, only_kind=None, condition=None, extra=None):
    """Held-out page `index` of `seed`: (kind, fields, variant, page image,
    image to store); `extra` is laid over the variant before the page is
    drawn."""
    kinds = ["passport"] * 4 + ["visa_a"] * 2 + ["visa_b"] * 2 + ["permit"] * 2
    if only_kind:
        kinds = [only_kind]
    if condition == "damaged":
        # Drawn apart, so that the page is the one of its condition's own set.
        condition = random.Random("damaged %d %d" % (seed, index)).choice(DAMAGE_CONDITIONS)
    rng = random.Random(seed * 1000003 + index)
    kind = rng.choice(kinds)
    variant = random_variant(rng, kind)
    variant["noise_seed"] = seed * 1000003 + index
    scan_condition = condition in CONDITIONS
    cond = condition_rng(seed, index) if scan_condition else None
    if scan_condition:
        variant = condition_variant(condition, cond, variant)
    elif condition:
        variant = zone_condition_variant(condition, seed, index, variant)
    if kind == "visa_chn":
        # The red print is what finds the number; a grey copy has none.
        variant.pop("grey", None)
        fields = make_chn_visa(rng)
    else:
        fields = make_identity(rng, kind, variant.get("issuer"))
    if scan_condition:
        condition_fields(condition, cond, fields)
    if extra:
        variant.update(extra)
    img = render_page(rng, fields, variant)
    if scan_condition:
        img = condition_image(condition, cond, img, variant)
    stored = img.quantize(colors=64, method=Image.Quantize.MEDIANCUT) if img.mode == "RGB" else img
    if kind == "visa_chn" or condition in ("low_resolution",) + tuple(DAMAGE_CONDITIONS) or variant.get("stamp"):
        # A 64-colour palette may merge the red print (of a Chinese visa's
        # number, of a stamp) into the dark ink, which no camera frame does;
        # a scan's JPEG softness would be lost in it.
        stored = img
    return kind, fields, variant, img, stored


def render_random(out_dir, seed, count, only_kind=None, condition=None):
    """Held-out pages: `count` random documents with random degradations,
    all of them under `condition` when one is given."""
    for index in range(count):
        kind, fields, variant, img, stored = random_page(seed, index, only_kind, condition)
        name = "r%04d_%s" % (index, kind)
        stored.save(os.path.join(out_dir, name + ".png"), optimize=False)
        write_expected(os.path.join(out_dir, name + ".txt"), fields, variant, img)


# The committed pages of the held-out conditions (tests/data/condition_pages):
# (name, condition, seed, index), each the page of that index in the held-out
# set of that seed and condition.
CONDITION_PAGES = [
    # Read by the old binarisation in detect mode 0 with the name refused.
    ("l01_low_resolution", "low_resolution", 4001, 36),
    # The sex '<' matched weakly.
    ("l02_low_resolution_filler", "low_resolution", 4001, 8),
    ("s01_sex_filler", "sex_unspecified", 4002, 1),
    ("s02_sex_x_visa_b", "sex_unspecified", 4002, 9),
    # A document number's S that the matcher takes for its twin 8, which the
    # line's own 8s lean to far more (once refused in both detect modes).
    ("s03_sex_twin_of_the_print", "sex_unspecified", 4102, 3),
    # A clean page whose 0 and U the matcher finds alike in whole but leans
    # apart (once refused as one shape in detect mode 2).
    ("h01_alike_leaning_apart", None, 11, 292),
    # A stamp's stroke matched as C among the optional data's fillers, which
    # the composite weighs (once refused as two readings in detect mode 2).
    ("t01_stamp_mark_in_optional_data", "stamp", 202, 183),
]


def render_condition_set(out_dir):
    for name, condition, seed, index in CONDITION_PAGES:
        kind, fields, variant, img, stored = random_page(seed, index, None, condition)
        stored.save(os.path.join(out_dir, name + ".png"), optimize=True)
        write_expected(os.path.join(out_dir, name + ".txt"), fields, variant, img)


# The committed pages of the damage conditions (tests/data/damaged_pages):
# (name, condition, seed, index, what is laid over the variant), each a page
# of a development or fresh set that a reader before returned with a wrong
# character and result 0, or refused, as noted beside it.
# Released.DamagedPagesAreReadRightOrRefused says in which detect modes each
# must now read; every other reading of it must be right or refused.
DAMAGED_PAGES = [
    ("d01_small_jpeg_name", "damaged", 4721, 673, None),    # GARCIA read GAREIA
    ("d02_small_turned_name", "damaged", 4721, 537, None),  # SCHMIDT read SCHMIOT
    ("d03_small_jpeg_head", "damaged", 4721, 123, None),    # VQ read VO
    # GRC read GRE (detect mode 1); read since by three engines alike, each
    # unsure of C, now refused as d21 is.
    ("d04_small_jpeg_state", "damaged", 4721, 32, None),
    # Print with colour noise of its own under a dark caption strip: a state
    # letter lost on the ink plane (detect mode 1).
    ("d05_caption_coloured_ink", "dark_surroundings", 4731, 17, {"ink_colour_noise": 90}),
    # A dark photograph over line 1, the print noisy: the name lost (mode 0).
    ("d06_photo_above_coloured_ink", "dark_surroundings", 4732, 48, {"ink_colour_noise": 120}),
    # A shadow at the bottom edge: the text detector finds no lines on the
    # ink plane (mode 1).
    ("d07_shadow_text_detector", "dark_surroundings", 4732, 20, {"ink_colour_noise": 120}),
    # A small compressed page whose document number the raised binarisation
    # constant spoils; read at the detect mode's own constant (mode 0).
    ("d08_small_jpeg_docno", "damaged", 4721, 21, None),
    # Names all three engines read wrong, none of the recognisers surely
    # (ROSSI as RDSSI), and that matcher and MRZ recogniser read wrong beside
    # an English look-alike (DUPONT as OUPONT), both in detect mode 1; two
    # pages of the first final held-out set, seed 4802.
    ("d09_small_turned_three_alike", "damaged", 4802, 150, None),
    ("d10_small_jpeg_lookalike", "damaged", 4802, 1800, None),
    # A small turned page whose H all three engines read as M, the matcher
    # barely ahead of H and the MRZ recogniser short of certain (HORVAT as
    # MORVAT, detect mode 1); a development page of seed 4751.
    ("d11_small_turned_torn_letter", "small_turned", 4751, 70, None),
    # A narrow print whose 8 the matcher takes for the twin S and whose
    # glyphs the English recogniser reads with a stray stroke of the
    # neighbour ("18"), refused in detect mode 1; a page of the held-out
    # set, seed 11.
    ("d12_narrow_print_stray_stroke", None, 11, 57, None),
    # A small JPEG page whose S of JENSEN the matcher (0.024 ahead) and the
    # MRZ recogniser (0.928) read as E, once returned so in detect mode 2
    # when its document code came to be read; a page of the final held-out
    # set, seed 4804.
    ("d13_small_jpeg_matcher_barely_ahead", "damaged", 4804, 1253, None),
    # A clean page of narrow print whose lines the text detector boxes
    # tighter than their glyphs: cut to the box, the tops of line 2 were
    # lost, its 0s matched as U and refused as one shape with the U of the
    # nationality (detect mode 2); a page of the sex set, seed 4102.
    ("d14_narrow_print_line_cut", "sex_unspecified", 4102, 24, None),
    # A stamp across line 1 that a cut taller than the text detector's box
    # takes in, breaking the line into too many boxes: read at the box's own
    # height (detect mode 2); a page of the stamp set, seed 202.
    ("d15_stamp_in_taller_cut", "stamp", 202, 10, None),
    # A small turned page whose document number's S the matcher reads as
    # the twin 8 (0.032 ahead) and the MRZ recogniser as 8 unsurely, the S
    # its runner-up: once returned as 8167933795 in detect mode 2; a page of
    # the fresh small turned set, seed 4754.
    ("d16_small_turned_docno_twin", "small_turned", 4754, 274, None),
    # A small turned page whose G of HUGO all three engines read as S, each
    # ranking G next, none certain (detect mode 1); a page of the fresh
    # small turned set, seed 4753.
    ("d17_small_turned_one_runner_up", "small_turned", 4753, 471, None),
    # A small JPEG page whose optional data the MRZ recogniser read with an
    # unsure 8 for a 6; the O/0 repair then turned the 0 beside it, read 0
    # by every engine, into an O, and the pair passed the composite check
    # (detect mode 2); a page of the fresh held-out damaged set, seed 4808.
    ("d18_small_jpeg_repair_beside_error", "damaged", 4808, 1234, None),
    # A small JPEG visa whose state code GRC the matcher reads as GRC and
    # GRE alike (C 0.001 ahead), the MRZ recogniser as GRE (0.898) and the
    # English one as GRE unsurely, both recognisers ranking C next: once
    # returned as GRE in detect mode 2; a page of the fresh held-out damaged
    # set, seed 4812.
    ("d19_small_jpeg_state_twin_next", "damaged", 4812, 1964, None),
    # A small JPEG page (quality 10) whose C of LUCAS all three engines read
    # as E, each ranking C next, the MRZ recogniser at a margin of 0.81: the
    # glyph is nearer the line's own C (in CHE) than its E. Once returned as
    # LUEAS in both detect modes; a page of the fresh held-out damaged set,
    # seed 4823.
    ("d20_small_jpeg_nearer_other_letter", "damaged", 4823, 499, None),
    # A small JPEG page (quality 5) whose state code GRC all three engines
    # read as GRE, the matcher 0.008 to 0.014 ahead of C, the recognisers
    # not sure of E (the state table holds GRE too). Once returned as GRE in
    # both detect modes; a page of the fresh held-out damaged set, seed 4827.
    ("d21_small_jpeg_state_matcher_tied", "damaged", 4827, 1896, None),
    # A small JPEG visa (699 pixels, quality 8) whose state code GRC the
    # matcher reads as GRC (C 0.011 ahead of E), the MRZ recogniser as GRE
    # at 0.999 and the English one as GRE unsurely (0.168), ranking C next.
    # Once returned as GRE in detect mode 1; a page of the fresh held-out
    # damaged set, seed 4832.
    ("d22_small_jpeg_state_english_next", "damaged", 4832, 666, None),
    # A small turned JPEG page (422 pixels, quality 30) whose J of JOHN has
    # lost its hook: the matcher reads J 0.021 ahead of I, both recognisers
    # I surely (the MRZ one at 0.761 with J next). Once returned as IOHN in
    # detect mode 2; a page of the fresh held-out damaged set, seed 4830.
    ("d23_small_turned_runner_up_matched", "damaged", 4830, 775, None),
    # A small JPEG permit (690 pixels, quality 9) whose D of BERNARD the
    # matcher reads 0.001 ahead of O, both recognisers O surely (the MRZ one
    # at 0.790 with D next). Once returned as BERNARO in detect mode 1; a
    # page of the fresh held-out damaged set, seed 4836.
    ("d24_small_jpeg_runner_up_matched", "damaged", 4836, 1540, None),
    # A small JPEG passport (388 pixels, quality 13) whose issuing state ARG
    # all three engines read as ARE (the MRZ recogniser at 0.815 to 0.893),
    # its nationality ARG read right; the code table holds ARE too. Once
    # returned as ARE in detect mode 1; a page of the fresh held-out damaged
    # set, seed 4840.
    ("d25_small_jpeg_state_off_nationality", "damaged", 4840, 1551, None),
    # A small turned visa whose line 2 the text detector's box stops short
    # of its last glyph: 43 boxes at every threshold and at the box's own
    # height, refused (-1) in detect mode 2 until the lines were cut once
    # more out to even ends; a page of the fresh small turned set, seed 4776.
    ("d26_small_turned_line_end_cut", "small_turned", 4776, 304, None),
    # A small JPEG passport (410 pixels, quality 13) whose C of LUCAS the
    # matcher reads as E 0.014 ahead of C and the English recogniser as E
    # unsurely with C next, the MRZ recogniser E at 0.938. Once returned as
    # LUEAS in detect mode 1; a page of the fresh held-out damaged set, seed
    # 4852.
    ("d27_small_jpeg_two_rank_next", "damaged", 4852, 548, None),
    # A small JPEG passport (625 pixels, quality 9) whose D of LINDQVIST the
    # matcher reads as O 0.008 ahead of D, the MRZ recogniser as O at 0.927
    # and the English one as O all but certainly, all three ranking D next.
    # Once returned as LINOQVIST in detect mode 1; a page of the fresh
    # held-out damaged set, seed 4860.
    ("d28_small_jpeg_three_rank_next", "damaged", 4860, 1748, None),
    # A small JPEG passport (485 pixels, quality 11) whose U of NGUYEN has
    # lost its shape: the best template, W, fits it at 0.74 to 0.78, the
    # MRZ recogniser reads W (0.84, or 0.995 where the matcher is all but
    # tied with I), and the English recogniser, never asked, reads U. Once
    # returned as NGWYEN in both detect modes; a page of the fresh held-out
    # damaged set, seed 4861.
    ("d29_small_jpeg_matcher_fits_none", "damaged", 4861, 1953, None),
    # A small JPEG residence permit (465 pixels, quality 14) whose P and A of
    # PAUL lie in a worn run: the P, its bowl faded open, reads F to the
    # matcher (0.069 ahead of P) and to the MRZ recogniser (0.845), the
    # English recogniser reading F unsure. Once returned as FAUL in both
    # detect modes; a page of the fresh held-out damaged set, seed 4869.
    ("d30_small_jpeg_worn_letter", "damaged", 4869, 1997, None),
    # A small JPEG passport (412 pixels, quality 14) whose document code's
    # filler, closed by the compression, all three engines read as C (the
    # matcher 0.004 ahead of the filler, the MRZ recogniser at 0.845): once
    # returned with P< as PC in both detect modes; a page of the fresh small
    # JPEG set, seed 4713.
    ("d31_small_jpeg_filler_as_letter", "small_jpeg", 4713, 18, None),
    # A small JPEG residence permit (409 pixels, quality 19) whose S of JONAS
    # the matcher reads as E 0.005 ahead of S and the MRZ recogniser as E at
    # 0.997, while the English recogniser reads S at 0.995: once returned as
    # JONAE in both detect modes; a page of the fresh held-out damaged set,
    # seed 4876.
    ("d32_small_jpeg_english_sure_of_next", "damaged", 4876, 156, None),
    # A small turned passport (305 pixels, turned 5.68 degrees) whose H of
    # HANSEN the matcher reads as M (0.076 ahead of H) and the MRZ
    # recogniser as M at 0.751, H next; the English recogniser, not needed
    # by the pair, reads H at 0.959. Once returned as MANSEN in detect mode
    # 1; a page of the fresh small turned set, seed 4790.
    ("d33_small_turned_english_unasked", "small_turned", 4790, 442, None),
    # A small JPEG passport (590 pixels, quality 7) whose C of GARCIA all
    # three engines read as E, the matcher 0.018 ahead and the English
    # recogniser at 0.767; read at half the size, the MRZ recogniser reads
    # C. Once returned as GAREIA in detect mode 1; a page of the held-out
    # damaged set, seed 4861.
    ("d34_small_jpeg_read_at_half_size", "damaged", 4861, 307, None),
    # A small JPEG visa (568 pixels, quality 14) whose Y of NGUYEN all three
    # engines read as T, the English recogniser certain; read at 0.6 of the
    # size, the MRZ recogniser reads Y, and the read is refused. Read again
    # at the detect mode's own constant, the shrunk runs read T as well:
    # once returned as NGUTEN in detect mode 1; a page of the held-out
    # damaged set, seed 4844.
    ("d35_small_jpeg_smaller_reads_other", "damaged", 4844, 1458, None),
    # A small JPEG passport (781 pixels, quality 5) whose document number's S
    # all three engines read as 8, the twin its check digit weighs alike
    # (the matcher 0.020 ahead of S, the MRZ recogniser at 0.846, the
    # English one at 0.969); read at half the size, the MRZ recogniser reads
    # 8 by 0.032 with S next. Once returned as Y80909887 in detect mode 1; a
    # page of the held-out damaged set, seed 4890.
    ("d36_small_jpeg_twin_at_half_size", "damaged", 4890, 1561, None),
]


def render_damaged_set(out_dir):
    for name, condition, seed, index, extra in DAMAGED_PAGES:
        kind, fields, variant, img, stored = random_page(seed, index, None, condition, extra)
        stored.save(os.path.join(out_dir, name + ".png"), optimize=True)
        write_expected(os.path.join(out_dir, name + ".txt"), fields, variant, img)


# ---- damaged copies of existing pages (--damage SRC) ----------------------------------
#
# Pages the renderer did not make (real pages, another renderer's set)
# damaged as web pictures and phone photos are, for measuring the readers on
# them. Each copy draws a random combination of the kinds below, applied in
# this order (JPEG last, as a picture is saved last).

DAMAGE_KINDS = ["turn", "small", "blur", "cast", "noise", "crop", "jpeg"]


def fields_from_mrz(line1, line2):
    """The truth fields of a page from its two MRZ lines, as make_identity
    gives them for a rendered page; None for a layout the pages do not use."""
    width = len(line1)
    kind = {("P", 44): "passport", ("V", 44): "visa_a", ("V", 36): "visa_b", ("R", 44): "permit"}.get(
        (line1[:1], width))
    if kind is None or len(line2) != width:
        return None
    issuer = line1[2:5]
    # The name as the reader gives it: trailing fillers dropped, a run of four
    # or more ending it, the others blanks (surname and given names two apart).
    name = line1[5:].rstrip("<")
    cut = name.find("<<<<", 4)
    if cut >= 0:
        name = name[:cut]
    fields = {
        "kind": kind,
        "mrz1": line1,
        "mrz2": line2,
        "cert_type": {"passport": "1", "permit": "8"}.get(kind, "7"),
        "id": line2[0:9].rstrip("<"),
        "name_en": name.replace("<", " "),
        "nationality": line2[10:13],
        "birthday": line2[13:19],
        "sex": line2[20],
        # An expiry date keeps no filler: the reader gives blanks.
        "valid_to": line2[21:27].replace("<", " "),
        "issue_country": issuer,
    }
    if issuer == "CHN":
        if kind == "permit":
            fields["add_id"] = line2[33:42]
            fields["category"] = "居留证"
        elif kind in ("visa_a", "visa_b"):
            fields["category"] = MRZ_CATEGORY.get(line1[1], line1[1])
        elif line1[1] in "<LRX" and line2[0] in "RX":
            # An exit-entry permit in a passport's layout: its own type where
            # the number's letter and the document code say so.
            fields["category"] = "免签"
            if (line2[0] == "X" and line1[1] == "<") or (line2[0] == "R" and line1[1] in "<L"):
                fields["cert_type"] = "10"
    return fields


def damage_sources(src):
    """(name, image path, truth lines) of the pages of `src`: a directory of
    <name>.png or .jpg with <name>.txt, or a TSV of file, line1, line2 (paths
    relative to its folder), whose truth is made from the lines."""
    pages = []
    if os.path.isdir(src):
        for f in sorted(os.listdir(src)):
            if not f.endswith(".txt"):
                continue
            name = f[:-4]
            image = [os.path.join(src, name + ext) for ext in (".png", ".jpg", ".jpeg")
                     if os.path.exists(os.path.join(src, name + ext))]
            if not image:
                continue
            with open(os.path.join(src, f), encoding="utf-8") as t:
                lines = [ln.rstrip("\n") for ln in t if ":" in ln]
            pages.append((name, image[0], lines))
        return pages
    folder = os.path.dirname(os.path.abspath(src))
    rows = []
    with open(src, encoding="utf-8") as t:
        for ln in t:
            cols = ln.rstrip("\n").split("\t")
            if len(cols) < 3 or cols[0] == "file":
                continue
            rows.append(cols[:3])
    stems = [os.path.splitext(os.path.basename(r[0]))[0] for r in rows]
    for (path, line1, line2), stem in zip(rows, stems):
        fields = fields_from_mrz(line1, line2)
        if fields is None:
            print("render_pages: %s: no layout of these pages, left out" % path)
            continue
        if stems.count(stem) > 1:
            # The same name as .png and .jpg: the extension tells them apart.
            stem += "_" + os.path.splitext(path)[1][1:]
        keys = ["kind", "mrz1", "mrz2", "cert_type", "id", "name_en", "nationality", "birthday", "sex",
                "valid_to", "issue_country"] + [k for k in ("add_id", "category") if k in fields]
        lines = ["%s:%s" % (k, fields[k]) for k in keys] + ["source:%s" % path]
        pages.append((stem, os.path.join(folder, path), lines))
    return pages


def damage_copy(img, rng):
    """A damaged copy of a page: (image, kinds, description)."""
    kinds = [k for k in DAMAGE_KINDS if rng.random() < 0.45]
    if not kinds:
        kinds = [rng.choice(DAMAGE_KINDS)]
    said = []
    img = img.convert("RGB")
    if "turn" in kinds:
        # The canvas grows, so that the page's corners stay in the picture.
        angle = round(rng.uniform(-8.0, 8.0), 2)
        img = img.rotate(angle, resample=Image.BICUBIC, expand=True, fillcolor=rng.choice(DESKS))
        said.append("turn=%s" % angle)
    if "small" in kinds:
        # Never enlarged: a page already smaller keeps its width.
        w = min(rng.randint(270, 900), img.size[0])
        img = shrink(img, w)
        said.append("width=%d" % w)
    if "blur" in kinds:
        sigma = round(rng.uniform(0.5, 2.0), 2)
        img = img.filter(ImageFilter.GaussianBlur(sigma))
        said.append("blur=%s" % sigma)
    if "cast" in kinds:
        a = np.asarray(img, np.float64)
        how = rng.choice(["gains", "offset", "both"])
        gains = [round(rng.uniform(0.75, 1.25), 2) for _ in range(3)] if how != "offset" else [1.0] * 3
        offset = [rng.randint(-30, 30) for _ in range(3)] if how != "gains" else [0] * 3
        a = a * np.array(gains)[None, None, :] + np.array(offset, np.float64)[None, None, :]
        img = Image.fromarray(np.clip(a, 0, 255).round().astype(np.uint8))
        said.append("cast=%s,%s,%s%+d%+d%+d" % tuple(gains + offset))
    if "noise" in kinds:
        sigma = round(rng.uniform(3.0, 12.0), 1)
        a = np.asarray(img, np.float64)
        a += np.random.default_rng(rng.randint(0, 1 << 30)).normal(0.0, sigma, a.shape)
        img = Image.fromarray(np.clip(a, 0, 255).round().astype(np.uint8))
        said.append("noise=%s" % sigma)
    if "crop" in kinds:
        edge, n = rng.choice(["left", "top", "right", "bottom"]), rng.randint(1, 3)
        w, h = img.size
        box = {"left": (n, 0, w, h), "top": (0, n, w, h), "right": (0, 0, w - n, h), "bottom": (0, 0, w, h - n)}
        img = img.crop(box[edge])
        said.append("crop=%s:%d" % (edge, n))
    if "jpeg" in kinds:
        quality = rng.randint(5, 60)
        img = jpeg_copy(img, quality)
        said.append("jpeg=%d" % quality)
    return img, kinds, " ".join(said)


def render_damaged(out_dir, src, copies, seed):
    """`copies` damaged copies of each page of `src` (damage_sources) as
    <name>_<k>_<kinds>.png with its truth."""
    for index, (name, path, lines) in enumerate(damage_sources(src)):
        page = Image.open(path)
        page.load()
        for k in range(copies):
            rng = random.Random(seed * 1000003 + index * 97 + k)
            img, kinds, said = damage_copy(page, rng)
            base = os.path.join(out_dir, "%s_%d_%s" % (name, k, "-".join(kinds)))
            img.save(base + ".png")
            with open(base + ".txt", "w", encoding="utf-8") as f:
                for ln in lines:
                    if ln.split(":", 1)[0] not in ("width", "height", "damage"):
                        f.write(ln + "\n")
                f.write("damage:%s\n" % said)
                f.write("width:%d\nheight:%d\n" % img.size)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("out_dir")
    ap.add_argument("--seed", type=int, default=20240611)
    ap.add_argument("--count", type=int, default=0,
                    help="render this many random held-out pages instead of the committed set")
    ap.add_argument("--crafted", action="store_true",
                    help="render the pages that show one reading fault each instead of the committed set")
    ap.add_argument("--kind", choices=["passport", "visa_a", "visa_b", "permit", "visa_chn"],
                    help="held-out pages of this kind only")
    ap.add_argument("--zone-pages", action="store_true",
                    help="render the committed pages of the zone conditions (tests/data/zone_pages)")
    ap.add_argument("--chn", action="store_true",
                    help="render the committed Chinese visa pages (tests/data/visa_pages)")
    ap.add_argument("--condition", choices=CONDITIONS + list(ZONE_CONDITIONS),
                    help="held-out pages (with --count) all under this condition: a scan condition "
                         "(CONDITIONS) or print around the zone (ZONE_CONDITIONS)")
    ap.add_argument("--damaged-pages", action="store_true",
                    help="render the committed pages of the damage conditions (tests/data/damaged_pages)")
    ap.add_argument("--condition-set", action="store_true",
                    help="render the committed pages of the held-out conditions (tests/data/condition_pages)")
    ap.add_argument("--damage", metavar="SRC",
                    help="damaged copies of existing pages: SRC a directory of <name>.png/.jpg with "
                         "<name>.txt, or a TSV of file, line1, line2")
    ap.add_argument("--copies", type=int, default=25, help="damaged copies per page (--damage)")
    args = ap.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    if args.damage:
        render_damaged(args.out_dir, args.damage, args.copies, args.seed)
        return
    if args.crafted:
        render_crafted(args.out_dir)
        return
    if args.condition_set:
        render_condition_set(args.out_dir)
        return
    if args.damaged_pages:
        render_damaged_set(args.out_dir)
        return
    if args.count > 0:
        render_random(args.out_dir, args.seed, args.count, args.kind, args.condition)
        return
    if args.chn:
        render_chn_set(args.out_dir, args.seed)
        return
    if args.zone_pages:
        render_zone_pages(args.out_dir)
        return
    for index, (name, kind, variant) in enumerate(PAGES):
        rng = random.Random(args.seed * 1000 + index)
        variant = dict(variant)
        variant.setdefault("noise_seed", args.seed + index)
        fields = make_identity(rng, "passport" if kind == "odd_lengths" else kind, variant.get("issuer"))
        if kind == "odd_lengths":
            # Lines that are no MRZ: 48 and 40 characters, for the retries of
            # the segmentation.
            n1, n2 = variant["lengths"]
            fields["kind"] = kind
            fields["mrz1"] = (fields["mrz1"] + "<" * n1)[:n1]
            fields["mrz2"] = (fields["mrz2"] + "<" * n2)[:n2]
        img = render_page(rng, fields, variant)
        # Colour pages are stored with a palette of 64 colours, which keeps the
        # committed files small; the quantisation is one more degradation.
        stored = img.quantize(colors=64, method=Image.Quantize.MEDIANCUT) if img.mode == "RGB" else img
        stored.save(os.path.join(args.out_dir, name + ".png"), optimize=True)
        write_expected(os.path.join(args.out_dir, name + ".txt"), fields, variant, img)


if __name__ == "__main__":
    main()
