#!/usr/bin/python3
"""How surely each engine reads a character, against the truth.

  engine_margins.py LOG PAGES [LOG PAGES ...]

LOG is the output of `vyrmeasure --log` over the pages of PAGES (a directory of
<name>.png with <name>.txt truth files, as tools/render_pages.py writes them).
The reader logs the three engines' readings of every position it makes two
engines vouch for ("match C score lead (next C) fit, mrz C certainty margin, en
C certainty margin"); this script sets each reading against the truth and
prints, for each engine and each limit the reader uses, the share of its right
readings that the limit counts as sure and the wrong readings it counts as
sure, and then how often the two recognisers were right where they read a
character alike that a torn matcher (one that scores the character's template
within 0.045 of the glyph it reads) reads otherwise (by the MRZ recogniser's
margin, and under 0.95 by whether the English one is all but certain), and how
often the character handed out was right where the matcher stood among three
glyphs (a third within 0.015 of its best, where no check covers the position),
by the MRZ recogniser's margin on it, and how often it was right where the
matcher read the glyph the MRZ recogniser ranked next to it (by that
recogniser's margin), and where the matcher and the MRZ recogniser, neither
sure of its choice, ranked one glyph next to it, by frame and by what the
English recogniser said (and where the matcher is all but tied and all three
rank one glyph next), and where the matcher barely reads the character and
an unsure English recogniser ranks the matcher's next glyph next, by the MRZ
recogniser's margin, and where the matcher and the MRZ recogniser vouched
for a character without the English recogniser, by how well the matcher's
best template fits the glyph. These are the figures the limits in src/consensus.cpp
were chosen from. Last, for each page read wrong with result 0, how many of the
pages read right score as low or lower by the matcher's mean score over the
logged positions: the right reads a floor on the frame's print would cost to
refuse that page.
"""
import os
import re
import sys

READING = re.compile(r"line (\d) \[(\d+)\] (.): match (.) ([\d.]+) ([-\d.]+) (?:\(next .\) )?([\d.]+), "
                     r"mrz (.) ([\d.]+) ([-\d.]+), en (.) ([\d.]+) ([-\d.]+), (\d) sure(.*)$")
NEXT = re.compile(r"match . [\d.]+ [-\d.]+ \(next (.)\)")
RUNNERS_UP = re.compile(r"runners-up (.) (.)$")

# engine, (label of the limit, test on the reading's margin); the limits of
# src/consensus.cpp.
LIMITS = (
    ("template matcher", (("lead over the next glyph > 0 (sure)", lambda m: m > 0),
                          ("lead >= 0.02 (beside a sure, not certain MRZ recogniser)", lambda m: m >= 0.02),
                          ("lead >= 0.07 (against both recognisers)", lambda m: m >= 0.07))),
    ("MRZ recogniser", (("margin >= 0.75 (sure)", lambda m: m >= 0.75),
                        ("margin >= 0.99 (certain)", lambda m: m >= 0.99))),
    ("English recogniser", (("margin >= 0.75 (sure)", lambda m: m >= 0.75),
                            ("margin >= 0.95 (certain)", lambda m: m >= 0.95))),
)


def truth_lines(pages, name, cache):
    if name not in cache:
        t = {}
        path = os.path.join(pages, name + ".txt")
        if os.path.exists(path):
            for line in open(path, encoding="utf-8"):
                if ":" in line:
                    k, v = line.rstrip("\n").split(":", 1)
                    t[k] = v
        cache[name] = t
    return cache[name]


def logged_positions(log, pages):
    """(reading groups, true character) for every logged position whose page
    has a truth."""
    out, pending, cache = [], [], {}
    for line in open(log, errors="replace"):
        m = READING.search(line)
        if m:
            # The matcher's next glyph and the recognisers' runners-up, where
            # logged, follow the groups above ("-" where none).
            n = NEXT.search(line)
            r = RUNNERS_UP.search(line)
            pending.append(m.groups() + ((n.group(1) if n else "-"),) + (r.groups() if r else ("-", "-")))
            continue
        if not line.startswith("page name="):
            continue
        kv = dict(x.split("=", 1) for x in line.split()[1:] if "=" in x)
        truth = truth_lines(pages, kv["name"], cache)
        for g in pending:
            text = truth.get("mrz" + g[0], "")
            pos = int(g[1])
            if pos < len(text):
                out.append((g, text[pos]))
        pending = []
    return out


def logged_pages(log):
    """(mean matcher score over the logged positions, read wrong, page name
    and log) for every page of `log` read with result 0 that logged a
    position."""
    out, scores = [], []
    for line in open(log, errors="replace"):
        m = READING.search(line)
        if m:
            scores.append(float(m.group(5)))
            continue
        if not line.startswith("page name="):
            continue
        kv = dict(x.split("=", 1) for x in line.split()[1:] if "=" in x)
        if kv.get("code") == "0" and scores:
            out.append((sum(scores) / len(scores), kv.get("full") != "1",
                        "%s (%s)" % (kv["name"], os.path.basename(log))))
        scores = []
    return out


def readings(positions):
    """(engine index, character, margin, right) for every engine reading of
    the logged positions."""
    out = []
    for g, want in positions:
        for e, (ch, margin) in enumerate(((g[3], g[5]), (g[7], g[9]), (g[10], g[12]))):
            if ch != "-":
                out.append((e, ch, float(margin), ch == want))
    return out


def torn_beside_recognisers(g, mrz_limit):
    """Whether a position is one the torn-matcher rule asks about: no check
    covers it (no twins logged), the matcher reads another glyph and scores
    the character handed out within 0.045 of it, and both recognisers read
    that character, the English one surely, the MRZ one to `mrz_limit`."""
    final, matched, score, fit = g[2], g[3], float(g[4]), float(g[6])
    return ("twins" not in g[14] and matched not in ("-", final) and score - fit < 0.045 and g[7] == final
            and float(g[9]) >= mrz_limit and g[10] == final and float(g[12]) >= 0.75)


def among_three(g):
    """Whether a logged position is one whose matcher stood among three
    (logged as such)."""
    return "among three" in g[14]


def mrz_reads_at(g, limit):
    """Whether the MRZ recogniser read the character handed out at `limit` or more."""
    return g[7] == g[2] and float(g[9]) >= limit


def one_runner_up(g):
    """Whether no check covers a logged position and the matcher reads the
    character handed out less than 0.045 ahead of its next glyph, while the
    MRZ recogniser reads it short of 0.95 with that glyph as its runner-up."""
    final, nxt = g[2], g[15]
    return ("twins" not in g[14] and final != "<" and g[3] == final and float(g[5]) < 0.045 and nxt != "-"
            and g[7] == final and float(g[9]) < 0.95 and g[16] == nxt)


def english_on_runner_up(g):
    """What the English recogniser said of such a position."""
    if g[10] == "-":
        return "not asked"
    if g[10] != g[2]:
        return "another character"
    if float(g[12]) >= 0.95:
        return "the character, certain"
    return "the character, the same runner-up" if g[17] == g[15] else "the character, another runner-up"


def matched_runner_up(g):
    """Whether no check covers a logged position, the matcher reads another
    glyph there, and the MRZ recogniser reads the character handed out with
    that glyph as its runner-up, the English recogniser reading the
    character surely."""
    final, matched = g[2], g[3]
    return ("twins" not in g[14] and matched not in ("-", final) and g[7] == final and g[16] == matched
            and g[10] == final and float(g[12]) >= 0.75)


def barely_beside_unsure_english(g):
    """Whether no check covers a logged position, the matcher reads the
    character handed out less than 0.03 ahead of its next glyph, and the
    English recogniser reads it unsurely with that same glyph as its
    runner-up."""
    final, nxt = g[2], g[15]
    return ("twins" not in g[14] and final != "<" and g[3] == final and float(g[5]) < 0.03 and nxt != "-"
            and g[10] == final and float(g[12]) < 0.75 and g[17] == nxt)


def pair_without_english(g):
    """Whether no check covers a logged position that was vouched for, the
    matcher and the MRZ recogniser reading the character handed out and the
    English recogniser not asked."""
    final = g[2]
    return ("twins" not in g[14] and final != "<" and "not vouched" not in g[14] and g[3] == final
            and g[7] == final and g[10] == "-")


def main():
    args = sys.argv[1:]
    if len(args) < 2 or len(args) % 2:
        sys.exit(__doc__)
    positions, pages_read = [], []
    for log, pages in zip(args[::2], args[1::2]):
        positions += logged_positions(log, pages)
        pages_read += logged_pages(log)
    rows = readings(positions)
    print("| engine | readings | wrong | limit | right readings counted sure | wrong readings counted sure |")
    print("|---|---|---|---|---|---|")
    for e, (engine, limits) in enumerate(LIMITS):
        mine = [r for r in rows if r[0] == e]
        right = [r for r in mine if r[3]]
        wrong = [r for r in mine if not r[3]]
        for label, sure in limits:
            r = sum(1 for x in right if sure(x[2]))
            w = sum(1 for x in wrong if sure(x[2]))
            print("| %s | %d | %d (%.2f%%) | %s | %.2f%% | %d (%.3f%% of the sure) |" % (
                engine, len(mine), len(wrong), 100.0 * len(wrong) / max(1, len(mine)), label,
                100.0 * r / max(1, len(right)), w, 100.0 * w / max(1, r + w)))
    print()
    print("| a torn matcher, both recognisers alike: MRZ recogniser's margin | positions | recognisers right | wrong |")
    print("|---|---|---|---|")
    for limit in (0.90, 0.95, 0.99):
        hits = [want == g[2] for g, want in positions if torn_beside_recognisers(g, limit)]
        print("| >= %.2f | %d | %d | %d |" % (limit, len(hits), sum(hits), len(hits) - sum(hits)))
    print()
    print("| a torn matcher, both recognisers alike, the MRZ one under 0.95: English recogniser's margin | positions |"
          " recognisers right | wrong |")
    print("|---|---|---|---|")
    for label, certain in (("0.95 or more (all but certain)", True), ("under 0.95", False)):
        hits = [want == g[2] for g, want in positions
                if torn_beside_recognisers(g, 0.75) and float(g[9]) < 0.95 and (float(g[12]) >= 0.95) == certain]
        print("| %s | %d | %d | %d |" % (label, len(hits), sum(hits), len(hits) - sum(hits)))
    print()
    print("| a matcher among three: MRZ recogniser on the character | positions | character right | wrong |")
    print("|---|---|---|---|")
    for label, at_limit in (("at 0.95 or more", True), ("below 0.95 or another", False)):
        hits = [want == g[2] for g, want in positions if among_three(g) and mrz_reads_at(g, 0.95) == at_limit]
        print("| %s | %d | %d | %d |" % (label, len(hits), sum(hits), len(hits) - sum(hits)))
    print()
    print("| the matcher on the MRZ recogniser's runner-up: MRZ recogniser's margin | positions | character right |"
          " wrong | vouched for: right | wrong |")
    print("|---|---|---|---|---|---|")
    bounds = (0.75, 0.80, 0.85, 0.90, 0.95, 0.99, 1.01)
    for low, high in zip(bounds, bounds[1:]):
        kind = [(want == g[2], "not vouched" not in g[14]) for g, want in positions
                if matched_runner_up(g) and low <= float(g[9]) < high]
        right = sum(1 for ok, _ in kind if ok)
        vright = sum(1 for ok, v in kind if ok and v)
        vwrong = sum(1 for ok, v in kind if not ok and v)
        print("| %.2f to %.2f | %d | %d | %d | %d | %d |" % (low, min(high, 1.0), len(kind), right, len(kind) - right,
                                                          vright, vwrong))
    print()
    print("| matcher and MRZ recogniser rank one glyph next: frame | English recogniser | positions | character right |"
          " wrong |")
    print("|---|---|---|---|---|")
    for frame, turned in (("small turned", True), ("level or large", False)):
        for said in ("the character, the same runner-up", "the character, another runner-up",
                     "the character, certain", "another character", "not asked"):
            hits = [want == g[2] for g, want in positions
                    if one_runner_up(g) and ("turned" in g[14].split(", ")) == turned and english_on_runner_up(g) == said]
            print("| %s | %s | %d | %d | %d |" % (frame, said, len(hits), sum(hits), len(hits) - sum(hits)))

    print()
    print("| the matcher under 0.01 ahead, all three engines ranking one glyph next: frame | English recogniser |"
          " positions | character right | wrong |")
    print("|---|---|---|---|---|")
    for frame, turned in (("small turned", True), ("level or large", False)):
        for label, certain in (("certain", True), ("under 0.95", False)):
            hits = [want == g[2] for g, want in positions
                    if one_runner_up(g) and float(g[5]) < 0.01 and g[10] == g[2] and g[17] == g[15]
                    and ("turned" in g[14].split(", ")) == turned and (float(g[12]) >= 0.95) == certain]
            print("| %s | %s | %d | %d | %d |" % (frame, label, len(hits), sum(hits), len(hits) - sum(hits)))

    print()
    print("| matcher barely on the character, an unsure English recogniser ranking its next glyph next:"
          " MRZ recogniser | positions | character right | wrong |")
    print("|---|---|---|---|")
    bounds = (0.0, 0.95, 0.99, 1.01)
    for low, high in zip(bounds, bounds[1:]):
        hits = [want == g[2] for g, want in positions
                if barely_beside_unsure_english(g) and g[7] == g[2] and low <= float(g[9]) < high]
        print("| the character, %.2f to %.2f | %d | %d | %d |" % (low, min(high, 1.0), len(hits), sum(hits),
                                                                len(hits) - sum(hits)))
    hits = [want == g[2] for g, want in positions if barely_beside_unsure_english(g) and g[7] != g[2]]
    print("| another character | %d | %d | %d |" % (len(hits), sum(hits), len(hits) - sum(hits)))

    print()
    print("| matcher and MRZ recogniser on the character, the English recogniser not asked: matcher's best fit |"
          " positions | character right | wrong |")
    print("|---|---|---|---|")
    bounds = (0.0, 0.75, 0.78, 0.80, 0.82, 1.01)
    for low, high in zip(bounds, bounds[1:]):
        hits = [want == g[2] for g, want in positions if pair_without_english(g) and low <= float(g[4]) < high]
        print("| %.2f to %.2f | %d | %d | %d |" % (low, min(high, 1.0), len(hits), sum(hits), len(hits) - sum(hits)))

    print()
    print("| page read wrong | matcher's mean score | pages read right scoring as low or lower |")
    print("|---|---|---|")
    right = sorted(score for score, wrong, _ in pages_read if not wrong)
    for score, _, name in sorted(p for p in pages_read if p[1]):
        below = sum(1 for r in right if r <= score)
        print("| %s | %.3f | %d of %d (%.1f%%) |" % (name, score, below, len(right), 100.0 * below / max(1, len(right))))


if __name__ == "__main__":
    main()
