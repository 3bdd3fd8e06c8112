#!/usr/bin/python3
"""Measures the released models and writes tools/models/report.md.

  measure_models.py [--models DIR] [--count 1000] [--bench BUILD/tests/bench_real_models]

- model sizes (files of the models directory);
- the MRZ recogniser alone (OpenCV dnn, the committed ONNX body) on held-out
  synthetic lines harsher than training (loose crops catching part of the
  neighbouring lines, glyphs 10 to 40 px high, long '<' runs), on clean
  validation-style lines, and on one held-out set per print condition
  (binarised, loose or tight framing, small glyphs, ink spread or erosion,
  dot-like or broken strokes, field-structured lines): exact-line and
  character accuracy; with --old-mrz an earlier ONNX body beside it;
- the general English recogniser restricted to the MRZ alphabet on the same
  lines, for comparison;
- time of one network run on a 44-character line (Python cv2, 2 threads) and,
  with --bench, the C++ benchmark of the whole recognition (2 worker threads,
  after 1000 calls);
- with --measure (the vyrmeasure program of tools/measure_pages.cpp), reading
  of whole rendered pages through the scan interface: the full reader,
  template matching alone and the MRZ recogniser alone, on the committed
  pages (tests/data/pages) and on --pages-count held-out pages that
  tools/render_pages.py renders into a temporary directory;
- with --detector-bench (tests/bench_real_detectors), one face and one card
  detection on a 400-pixel-wide frame, when the models directory holds
  "fd4_2.p" and "card.p".

--build BUILD sets all three programs from one build directory. The whole
report, in one command (after building BUILD):

  /usr/bin/python3 tools/measure_models.py --build BUILD [--models DIR]

With --measure-old OLD_BUILD/tools/vyrmeasure the page reading of a previous
build is measured in the same run and shown next to this one; the pages'
degraded copies (--degraded-pages, default 100) count the wrong successes of
both; --pages-only rewrites only that section of the report. With --old-models
OLD_DIR the previous reader (this build's vyrmeasure unless --measure-old says
otherwise) reads with an earlier models directory: new weights against old.
"""
import argparse
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import cv2

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import train_mrz as T  # noqa: E402

# The held-out print-condition sets: whole lines (half of them field-structured,
# all for "fields") with 16-40 px glyphs, each with its one condition always on.
COND_NAMES = {
    "binary": "binarised (global Otsu or shifted level, adaptive mean/Gaussian; half blurred first)",
    "framing": "framing: tight (0-0.06 cap) or loose (0.3-1.2 cap) top and bottom, one side margin 0.6-5 characters",
    "small": "small glyphs (12-17 px before scaling)",
    "ink": "ink spread or erosion (edges moved by a fraction of the stroke)",
    "broken": "dot-like or broken strokes (dot matrix, worn toner, scan lines)",
    "fields": "field-structured lines (TD3, TD2, MRV-A/B, 2 x 30, 3 x 30; dates, check digits)",
    "squeeze": "squeezed lines (0.6-0.95 of their width: narrower, closer glyphs)",
}


def bench_table(program, env=None):
    """The result table of a Google Benchmark program, as a fenced block."""
    r = subprocess.run([program, "--benchmark_format=console", "--benchmark_color=false"], capture_output=True,
                       text=True, env=env)
    rows = [l for l in r.stdout.splitlines() if l.startswith(("BM_", "---", "Benchmark"))]
    return ["```"] + rows + ["```"]

def decode(scores, keys):
    idx = scores.argmax(1)
    out, last = [], 0
    for i in idx:
        if i != 0 and i != last and i < len(keys):
            out.append(keys[i])
        last = i
    return "".join(out)


def held_out_sets(count, cond_count, cache=None):
    """[(name, samples)]: the harsh, clipped and training-like sets of `count`
    lines and the print-condition sets of `cond_count`. Drawing them takes
    minutes; `cache` (a pickle file) keeps them for the next run with the same
    sizes, so that weights measured later read the very same lines."""
    import pickle
    key = (count, cond_count, T.DATA_VERSION)
    if cache and os.path.exists(cache):
        with open(cache, "rb") as f:
            got = pickle.load(f)
        if got.get("key") == key:
            return got["sets"]
    sets = [("harsh (10-40 px glyphs, loose crops with neighbouring lines, long '<' runs)",
             T.fixed_set(20261211, count, True)),
            ("harsh, crop corners also jittered into the glyphs (same seed)",
             T.fixed_set(20261211, count, True, clipped=True)),
            ("training-like (without the print conditions)", T.fixed_set(20261212, count, False))]
    for cond in T.CONDITIONS:
        sets.append((COND_NAMES[cond], T.fixed_set(T.COND_SEEDS[cond], cond_count, False, cond=cond)))
    if cache:
        with open(cache + ".tmp", "wb") as f:
            pickle.dump({"key": key, "sets": sets}, f)
        os.replace(cache + ".tmp", cache)
    return sets


def run_set(net, samples, cols=None):
    ok = 0
    errs = 0
    chars = 0
    keys = ["#"] + list(T.ALPHABET)
    for crop, text in samples:
        x = T.to_input(T.prepare(crop)).transpose(2, 0, 1)[None].copy()
        net.setInput(x)
        y = net.forward()
        y = y.reshape(y.shape[1], -1)
        if cols is not None:
            y = y[:, cols]
        got = decode(y, keys)
        ok += got == text
        errs += T.edit_distance(got, text)
        chars += len(text)
    return ok / len(samples), 1 - errs / max(1, chars)


def scan_models_dir(models, tmp):
    """The models directory for a scan: vyrocr_init also loads the face and
    card detectors; where the directory lacks one, the test fixture stands in
    (it does not take part in reading the MRZ). Returns (dir, stand-ins)."""
    stand_ins = []
    missing = [(n, f) for n, f in (("fd4_2.p", "face_fixture.p"), ("card.p", "card_fixture.p"))
               if not os.path.exists(os.path.join(models, n))]
    if not missing:
        return models, stand_ins
    d = os.path.join(tmp, "models")
    os.makedirs(d)
    for n in os.listdir(models):
        os.symlink(os.path.abspath(os.path.join(models, n)), os.path.join(d, n))
    for n, f in missing:
        shutil.copy(os.path.join(ROOT, "tests", "data", "models", f), os.path.join(d, n))
        stand_ins.append(n)
    return d, stand_ins


def run_measure(prog, models, pages, modes="0,1,auto", scores=False):
    """vyrmeasure's records for `pages` (see parse_measure); with `scores` the
    program also gives the template score of every matched character."""
    cmd = [prog, "--models", models, "--pages", pages, "--modes", modes] + (["--scores"] if scores else [])
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        print(r.stderr, file=sys.stderr)
    return parse_measure(r.stdout)


def parse_measure(text):
    """vyrmeasure's output read back: the summaries by mode, the result codes
    by mode, the pages the full reader got wrong, and the template score of
    every matched character with whether it was right ((score, right) pairs).
    Also used on the saved output of earlier runs."""
    summaries, codes, fails, matched = {}, {}, [], []
    wrong = {}
    for line in text.splitlines():
        parts = line.split()
        if not parts:
            continue
        if parts[0] == "scores":
            m = re.match(r"scores .* want=(.*) got=(.*) conf=([0-9,]*)$", line)
            if m:
                want, got, conf = m.group(1), m.group(2), [int(c) for c in m.group(3).split(",") if c]
                for i, c in enumerate(conf[: len(want)]):
                    if i < len(got) and got[i] != " ":
                        matched.append((c, got[i] == want[i]))
            continue
        kv = dict(p.split("=", 1) for p in parts[1:] if "=" in p)
        if parts[0] == "summary":
            summaries[kv["mode"]] = kv
        elif parts[0] == "codes":
            codes[kv.pop("mode")] = kv
        elif parts[0] == "page":
            wrong.setdefault(kv["mode"], 0)
            if kv.get("full") == "0":
                fails.append(kv)
                # Result 0 with a field that differs from the truth.
                wrong[kv["mode"]] += kv.get("code") == "0"
    for mode, n in wrong.items():
        if mode in summaries:
            summaries[mode]["wrong"] = str(n)
    return summaries, codes, fails, matched


def degrade_pages(src, dst, count, seed):
    """Degraded copies of the first `count` pages of `src` (three each, kinds
    drawn at random): stretched or squeezed, blurred, rotated, JPEG-damaged,
    tiled twice or cropped at the sides. Truth files are copied along; a crop
    may cut the zone, which must then be refused."""
    os.makedirs(dst, exist_ok=True)
    rng = np.random.default_rng(seed)
    names = sorted(f[:-4] for f in os.listdir(src) if f.endswith(".txt"))[:count]
    for n in names:
        img = cv2.imread(os.path.join(src, n + ".png"), cv2.IMREAD_COLOR)
        for k in range(3):
            kind = rng.choice(["stretch", "squeeze", "blur", "rotate", "jpeg", "tile", "crop"])
            h, w = img.shape[:2]
            if kind == "stretch":
                a = cv2.resize(img, None, fx=rng.uniform(1.05, 1.6), fy=rng.uniform(0.8, 1.2))
            elif kind == "squeeze":
                a = cv2.resize(img, None, fx=rng.uniform(0.6, 0.95), fy=1.0)
            elif kind == "blur":
                a = cv2.GaussianBlur(img, (0, 0), rng.uniform(1.0, 3.0))
            elif kind == "rotate":
                m = cv2.getRotationMatrix2D((w / 2, h / 2), rng.uniform(-5, 5), 1.0)
                a = cv2.warpAffine(img, m, (w, h), borderValue=(80, 80, 80))
            elif kind == "jpeg":
                blurred = cv2.GaussianBlur(img, (0, 0), rng.uniform(0.5, 2.0)) if rng.random() < 0.5 else img
                a = cv2.imdecode(cv2.imencode(".jpg", blurred, [cv2.IMWRITE_JPEG_QUALITY,
                                                                int(rng.integers(5, 31))])[1], 1)
            elif kind == "tile":
                a = np.concatenate([img, img], axis=1 if rng.random() < 0.5 else 0)
            else:
                a = img[:, int(rng.integers(0, w // 5)): w - int(rng.integers(0, w // 4))]
            name = "%s_%d_%s" % (n, k, kind)
            cv2.imwrite(os.path.join(dst, name + ".png"), a)
            shutil.copy(os.path.join(src, n + ".txt"), os.path.join(dst, name + ".txt"))


# vyrmeasure labels its fixed modes from 0 (earlier builds too, which run side
# by side with this one); the report numbers them as setDetectMode does.
DETECT_MODE = {"0": "1", "1": "2", "2": "3", "auto": "auto"}
MODE_NAMES = {"0": "1 (geometry, fixed)", "1": "2 (text detector, fixed)",
              "auto": "0 (automatic: alternating, up to 3 tries, as the test driver)"}


def page_table(runs, modes=("0", "1", "auto")):
    """One row per detect mode and reader; `runs` is a list of (reader label,
    run_measure result)."""
    out = ["| detect mode | reader | pages | lines found | full reader: doc | line | wrong successes |"
           " template matching alone: doc | MRZ recogniser alone: doc | ms per page: mean | median | p95 |",
           "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for mode in modes:
        for label, (summaries, _, _, _) in runs:
            s = summaries.get(mode)
            if not s:
                continue
            out.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                MODE_NAMES[mode], label, s["pages"], s["located"], s["full_doc"], s["full_line"],
                s.get("wrong", "?"), s["match_doc"], s["rec_doc"], s["ms_mean"], s["ms_median"], s["ms_p95"]))
    out.append("")
    for label, (_, codes, fails, _) in runs:
        out.append("Result codes, %s: " % label + "; ".join(
            "mode %s: %s" % (DETECT_MODE.get(m, m),
                             ", ".join("%s x%s" % kv for kv in sorted(c.items(), key=lambda kv: int(kv[0]))))
            for m, c in codes.items()) + ".")
        if fails and len(fails) <= 12:
            out.append("Pages it did not read exactly: " + ", ".join(
                "%s (mode %s, code %s)" % (f["name"], DETECT_MODE.get(f["mode"], f["mode"]), f["code"])
                for f in fails) + ".")
        out.append("")
    return out


def score_table(matched):
    """How the template-match score of a matched character tells right from
    wrong: the calibration of the reader's weak-match threshold."""
    right = [c for c, ok in matched if ok]
    wrong = [c for c, ok in matched if not ok]
    out = ["| score below | right characters | share | wrong characters | share |", "|---|---|---|---|---|"]
    for t in (800, 850, 875, 900, 925, 950):
        r = sum(c < t for c in right)
        w = sum(c < t for c in wrong)
        out.append("| %d | %d | %.4f | %d | %.3f |" % (t, r, r / max(1, len(right)), w, w / max(1, len(wrong))))
    out.append("")
    out.append("%d right and %d wrong characters in all; the highest wrong scores: %s." % (
        len(right), len(wrong), ", ".join(str(c) for c in sorted(wrong)[-6:])))
    out.append("")
    return out


def page_section(args):
    out = ["## Reading rendered pages", ""]
    if not args.measure or not os.path.exists(args.measure):
        out += ["Not measured: no vyrmeasure program (build it, then pass --build or --measure).", ""]
        return out
    old_prog = args.measure_old or (args.measure if args.old_models else None)
    tmp = tempfile.mkdtemp(prefix="vyr_measure_")
    try:
        models, stand_ins = scan_models_dir(args.models, tmp)
        readers = [("this reader", args.measure, models)]
        if old_prog:
            old_models = models
            if args.old_models:
                os.makedirs(os.path.join(tmp, "old"))
                old_models, _ = scan_models_dir(args.old_models, os.path.join(tmp, "old"))
            readers.append(("previous reader", old_prog, old_models))
        pages = os.path.join(tmp, "pages")
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "render_pages.py"), pages, "--count",
                        str(args.pages_count), "--seed", str(args.pages_seed)], check=True)
        held, committed, degraded = [], [], []
        for i, (label, prog, mdir) in enumerate(readers):
            held.append((label, run_measure(prog, mdir, pages, scores=i == 0)))
            committed.append((label, run_measure(prog, mdir, os.path.join(ROOT, "tests", "data", "pages"))))
        if args.degraded_pages > 0:
            worse = os.path.join(tmp, "degraded")
            degrade_pages(pages, worse, args.degraded_pages, args.pages_seed)
            for label, prog, mdir in readers:
                degraded.append((label, run_measure(prog, mdir, worse, modes="0,1")))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    out.append("Each page goes through the whole scan (`vyrocr_scan_mat`, passport path, new camera) with the"
               " models of `%s`. A page counts as read when the scan returns 0 with the MRZ text and every"
               " field of its truth file; a line when its MRZ text is exact. A wrong success is a page"
               " scanned with result 0 whose MRZ text or fields differ from the truth. Template matching alone"
               " is the reader's matching passes run again on the lines the scan segmented, without any"
               " re-reading; the MRZ recogniser alone reads each segmented colour line whole. Rates are over"
               " all pages (a page whose lines were not found counts as misread by all three). Times are whole"
               " scans, retries included, on a shared machine."
               % os.path.relpath(args.models, ROOT))
    if old_prog:
        out.append("")
        out.append("The previous reader is `%s` (%s)%s, measured in the same run." % (
            os.path.relpath(old_prog, ROOT) if old_prog.startswith(ROOT) else old_prog, args.old_label,
            " with the models of `%s`" % args.old_models if args.old_models else ""))
    if stand_ins:
        out.append("")
        out.append("The models directory has no %s yet: the test fixture stood in (it does not read the MRZ)."
                   % " / ".join('"%s"' % n for n in stand_ins))
    out.append("")
    out.append("Held-out pages: %d rendered by `tools/render_pages.py --count %d --seed %d` (passports, visas of"
               " both layouts, residence permits; random tilt, blur, noise, low contrast, worn runs, specks,"
               " widths and pitches):" % (args.pages_count, args.pages_count, args.pages_seed))
    out.append("")
    out += page_table(held)
    out.append("The committed pages (tests/data/pages, without the two pages that carry no MRZ):")
    out.append("")
    out += page_table(committed)
    if degraded:
        out.append("Degraded copies: the first %d held-out pages, three copies each (stretched or squeezed,"
                   " blurred, rotated, JPEG-damaged, tiled, cropped at the sides; `degrade_pages`, seed %d). A"
                   " crop may cut the zone: such a page can only be refused." % (args.degraded_pages,
                                                                                  args.pages_seed))
        out.append("")
        out += page_table(degraded, modes=("0", "1"))
    matched = held[0][1][3]
    if matched:
        out.append("### Template scores")
        out.append("")
        out.append("The per-mille template-match scores of the characters that the matching passes gave on the"
                   " held-out pages (both fixed detect modes and the alternating one), against the truth. The"
                   " reader counts a character matched below `kWeakMatchScore` (src/matchocr.h, 900) as weak and"
                   " has the MRZ recogniser confirm it.")
        out.append("")
        out += score_table(matched)
    return out


def replace_section(path, title, section):
    """Puts `section` in place of the report's section `title` (up to the next
    "## " heading)."""
    text = open(path, encoding="utf-8").read().splitlines()
    start = text.index(title)
    end = next((i for i in range(start + 1, len(text)) if text[i].startswith("## ")), len(text))
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(text[:start] + section + text[end:]) + "\n")
    print("\n".join(section))


# The sections this script writes; every other "## " section of the report is
# written by hand (with its own commands) and kept as it stands, in order.
GENERATED = ("## Model sizes", "## MRZ recogniser (ocrv3_mrz.p)", "## Speed", "## Reading rendered pages",
             "## Face and card detection", "## Regenerating this report")


def kept_sections(path):
    """The hand-written sections of the previous report, kept as they were."""
    if not os.path.exists(path):
        return []
    out, inside = [], False
    for line in open(path, encoding="utf-8").read().splitlines():
        if line.startswith("## "):
            inside = line.strip() not in GENERATED
        if inside:
            out.append(line)
    while out and not out[-1].strip():
        out.pop()
    return out + [""] if out else []


def detector_section(args):
    out = ["## Face and card detection", ""]
    missing = [n for n in ("fd4_2.p", "card.p") if not os.path.exists(os.path.join(args.models, n))]
    if missing:
        out += ["Not measured: %s not in the models directory yet." % " and ".join('"%s"' % n for n in missing), ""]
        if len(missing) == 2:
            return out
    if not args.detector_bench or not os.path.exists(args.detector_bench):
        out += ["Not measured: no bench_real_detectors program (build it, then pass --build).", ""]
        return out
    env = dict(os.environ, VYR_DETECTOR_MODELS=os.path.abspath(args.models))
    out.append("`bench_real_detectors`: one detection on a 400-pixel-wide frame (a page with a real photograph for the face, a synthetic card scene for the card), process"
               " pool of 2 threads (the card detector runs its network on one):")
    out.append("")
    out.extend(bench_table(args.detector_bench, env))
    out.append("")
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--models", default=os.path.join(ROOT, "models-release"))
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--cond-count", type=int, default=0, help="lines of each print-condition set (default: --count)")
    ap.add_argument("--sets-cache", default=None, help="pickle file that keeps the held-out lines between runs")
    ap.add_argument("--bench", default=None)
    ap.add_argument("--out", default=os.path.join(HERE, "models", "report.md"))
    ap.add_argument("--en-body", default=None, help="converted English recogniser (ONNX) for the comparison")
    ap.add_argument("--old-mrz", default=None, help="earlier MRZ recogniser (ONNX) measured beside the current one")
    ap.add_argument("--build", default=None, help="build directory: sets --bench, --measure, --detector-bench")
    ap.add_argument("--measure", default=None, help="the vyrmeasure program (page reading)")
    ap.add_argument("--detector-bench", default=None, help="the bench_real_detectors program")
    ap.add_argument("--pages-count", type=int, default=300, help="held-out pages to render and read")
    ap.add_argument("--pages-seed", type=int, default=11, help="seed of the held-out pages")
    ap.add_argument("--measure-old", default=None,
                    help="a previous build's vyrmeasure, measured side by side on the same pages")
    ap.add_argument("--old-label", default="the previous build", help="what --measure-old was built from")
    ap.add_argument("--old-models", default=None,
                    help="an earlier models directory: the previous reader (--measure-old, or this build's"
                         " vyrmeasure) reads with it, side by side with --models")
    ap.add_argument("--degraded-pages", type=int, default=100,
                    help="held-out pages whose degraded copies are read as well (0: none)")
    ap.add_argument("--pages-only", action="store_true",
                    help="rewrite only the section on reading rendered pages of the report")
    args = ap.parse_args()
    if args.build:
        b = os.path.abspath(args.build)
        args.bench = args.bench or os.path.join(b, "tests", "bench_real_models")
        args.measure = args.measure or os.path.join(b, "tools", "vyrmeasure")
        args.detector_bench = args.detector_bench or os.path.join(b, "tests", "bench_real_detectors")
        if not args.en_body:
            # The converted English body that tools/build_models.sh leaves in its cache.
            cache = os.environ.get("VYR_MODEL_CACHE", os.path.join(b, "model-cache"))
            args.en_body = os.path.join(cache, "work", "rec_en.onnx")
    cv2.setNumThreads(2)
    if args.pages_only:
        replace_section(args.out, "## Reading rendered pages", page_section(args))
        return
    lines = []
    lines.append("# Released models: figures")
    lines.append("")
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True).stdout.strip() or "unknown"
    lines.append("How well the released models and the whole reader read, with the commands that measure it."
                 " The sections up to \"Face and card detection\" are written by `tools/measure_models.py`"
                 " (last on %s UTC, commit %s; see the end of the page); the sections after it are measured"
                 " by hand and give their own commands. Earlier rounds of this page are in git."
                 % (datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"), commit))
    lines.append("")

    lines.append("## Model sizes")
    lines.append("")
    lines.append("| file | bytes |")
    lines.append("|---|---|")
    if os.path.isdir(args.models):
        for n in sorted(os.listdir(args.models)):
            lines.append("| %s | %d |" % (n, os.path.getsize(os.path.join(args.models, n))))
    else:
        lines.append("| (models directory %s not built) | |" % args.models)
    lines.append("")

    mrz_path = os.path.join(HERE, "models", "ocrv3_mrz.onnx")
    net = cv2.dnn.readNetFromONNX(mrz_path)
    import torch
    state = {}
    try:
        _, state = T.load_best()
        nparam = sum(p.numel() for p in T.build_model().parameters())
    except Exception:
        nparam = 0
    lines.append("## MRZ recogniser (ocrv3_mrz.p)")
    lines.append("")
    lines.append("Conv-only CTC network, %d parameters, 38 classes, input 1x3x48xW, output 1x(W/4)x38x1." % nparam)
    if state:
        lines.append("Training so far: %d steps, %d synthetic lines, %.0f minutes of CPU training; how it was"
                     " trained, run by run, and which state is released: `tools/models/mrz_training_report.md`."
                     % (state.get("step", 0), state.get("samples", 0), state.get("seconds", 0) / 60.0))
    lines.append("")
    t0 = time.time()
    sets = held_out_sets(args.count, args.cond_count or args.count, args.sets_cache)
    harsh = sets[0][1]
    gen = time.time() - t0
    old = cv2.dnn.readNetFromONNX(args.old_mrz) if args.old_mrz else None
    lines.append("Held-out synthetic lines (OpenCV dnn, the library's 3x3 blur and bilinear scaling to height 48,"
                 " greedy CTC over the MRZ alphabet; %d lines each, %d of each print condition; seeds not used in"
                 " training):" % (args.count, args.cond_count or args.count))
    lines.append("")
    if old is not None:
        lines.append("| set | exact line | character | earlier weights: exact line | character |")
        lines.append("|---|---|---|---|---|")
    else:
        lines.append("| set | exact line | character |")
        lines.append("|---|---|---|")
    for name, samples in sets:
        row = "| %s | %.4f | %.4f |" % ((name,) + run_set(net, samples))
        if old is not None:
            row += " %.4f | %.4f |" % run_set(old, samples)
        lines.append(row)
    lines.append("")
    if old is not None:
        lines.append("Earlier weights: `%s`, measured in the same run on the same lines." % os.path.basename(args.old_mrz))
        lines.append("")
    lines.append("Targets: 0.975 exact on the harsh set, 0.95 on each print-condition set (binarised to squeezed).")
    lines.append("The harsh crops are loose: the corner jitter (0.25 cap height) and")
    lines.append("rotation are drawn again until the glyphs are whole. The second row lets the jitter cut into the")
    lines.append("glyphs as well (up to a quarter of their height at a corner); about a third of its lines lose more")
    lines.append("than a tenth of their glyph height, which no loose crop does.")
    lines.append("Every set but the second keeps its glyphs whole: a line for which no drawn jitter and tilt does")
    lines.append("falls back to the plain crop box.")
    lines.append("")

    if args.en_body and os.path.exists(args.en_body):
        en = cv2.dnn.readNetFromONNX(args.en_body)
        # blank, '0'-'9', '<' (line 13), 'A'-'Z' (lines 18-43) of the English dictionary
        cols = [0] + list(range(1, 11)) + [13] + list(range(18, 44))
        e_line, e_char = run_set(en, harsh[: min(200, len(harsh))], cols)
        lines.append("General English recogniser (PP-OCRv4, columns selected), mode O, first 200 harsh lines:"
                     " exact line %.4f, character %.4f." % (e_line, e_char))
        lines.append("")
    else:
        lines.append("General English recogniser: not compared in this run (no converted body; pass --en-body,"
                     " or --build with the cache of tools/build_models.sh).")
        lines.append("")

    img = cv2.imread(os.path.join(ROOT, "tests", "data", "real_models", "line2.png"))
    x = T.to_input(T.prepare(img)).transpose(2, 0, 1)[None].copy()
    net.setInput(x)
    net.forward()
    times = []
    for _ in range(200):
        t = time.perf_counter()
        net.setInput(x)
        net.forward()
        times.append((time.perf_counter() - t) * 1000)
    lines.append("## Speed")
    lines.append("")
    lines.append("Network run on the 44-character fixture line (width %d at height 48), Python cv2, 2 threads,"
                 " 200 runs: min %.2f ms, median %.2f ms (machine shared with other work)."
                 % (x.shape[3], min(times), float(np.median(times))))
    if args.bench and os.path.exists(args.bench):
        lines.append("")
        lines.append("C++ benchmark (`%s`, whole recognition: blur, scale, run, decode; 2 worker threads; after"
                     " 1000 calls):" % os.path.basename(args.bench))
        lines.append("")
        lines.extend(bench_table(args.bench))
    lines.append("")
    lines.extend(page_section(args))
    lines.extend(detector_section(args))
    lines.extend(kept_sections(args.out))
    lines.append("## Regenerating this report")
    lines.append("")
    lines.append("```")
    lines.append("cmake --build BUILD -j4   # vyrmeasure, bench_real_models, bench_real_detectors")
    lines.append("/usr/bin/python3 tools/measure_models.py --build BUILD --models %s" % (
        os.path.relpath(args.models, ROOT) if os.path.abspath(args.models).startswith(ROOT) else args.models))
    lines.append("```")
    lines.append("")
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))
    print("(data generation %.0f s)" % gen, file=sys.stderr)


if __name__ == "__main__":
    main()
