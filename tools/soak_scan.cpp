// vyrsoak: soak test of the scan interface. Scans generated frames in one
// process through vyrocr_scan_mat and vyrocr_scan_yuv with a real models
// directory, and counts what must never happen: a scan that throws, a scan
// over the time limit, and a success whose fields are not those of the page
// the frame was made from (a "wrong success"; on a frame made without a page
// every success is wrong). A crash ends the process: the line printed before
// each scan names the frame and its recipe.
//
//   vyrsoak [--models DIR] [--pages DIR]... [--seed S] [--frames N] [--first I]
//           [--slow-ms MS] [--log] [--dump DIR]
//   vyrsoak --cards DIR [--camera new|old] [--models DIR] [--seed S] [--frames N] [--first I]
//           [--slow-ms MS] [--log] [--dump DIR]
//
// Defaults: the repository's models-release, the rendered pages of
// tests/data/pages and tests/data/real_pages, seed 1, 100 frames from frame 0,
// 5000 ms. Frame i depends on the seed and i alone, so "--first I --frames 1"
// builds the same frame again (the library's motion gate and alternating
// detect mode still remember the scans before it). --dump writes each frame
// read wrong to DIR as "wrong_<i>.png" (an NV21 frame converted to BGR), to
// look at or to hand to vyrocr.
//
// A frame is made from a source and a chain of damage:
//   sources  noise, solid colour, stripes, gradients, dark bars; a rendered
//            page; a tile of 2 to 4 rendered pages;
//   damage   crop, padding (also a small page padded to the minimum height),
//            rotation (small or by quarter turns), stretch, blur, noise,
//            contrast, JPEG at low quality with corrupted or cut bytes, scaling;
//   handed   as a continuous BGR image, a view into a larger image, grey,
//            BGRA, an unsupported type, an empty image, or an NV21 buffer
//            (even sizes, and odd or impossible ones, which must be refused);
//   scanned  with one of the scan types -1..13 and the detect mode fixed at
//            1, 2 or 3 or automatic (0), numbered as setDetectMode takes it.
//
// With --cards the documents are the permit card scenes of DIR
// (tools/render_cards.py: photo sides, backs and scenes without a card) of
// one camera generation, which the interface is started for (--camera, new
// by default):
//   sources  a card scene, or noise, solid colours, stripes, gradients and
//            dark bars as above;
//   damage   crop (one to three pixels off some sides, or a larger cut),
//            rotation, Gaussian, box or motion blur (Gaussian kernels up to
//            41 pixels), noise, contrast, JPEG at low quality with corrupted
//            or cut bytes;
//   handed   mostly as a continuous BGR image, else as above;
//   scanned  with the card or the automatic scan type (now and then the two
//            other card types), the detect mode fixed so that the motion gate
//            lets every frame through.
// A success on a card back must give every field of its truth; on a photo
// side, the empty record of a front (a field read there is wrong); on a frame
// without a card nothing is right. A back handed out with the empty record of
// a front counts as wrong too ("taken-for-front").
//
// Output, one record per line:
//   frame i=.. entry=.. type=.. detect=.. src=.. <damage> hand=..   (flushed before the scan)
//   scan i=.. code=.. ms=..
//   wrong i=.. why=.. got1=.. got2=.. want1=.. want2=..
//   wrong i=.. why=.. card=.. fields=.. cert_type=.. got1=.. got2=..       (--cards)
//   slow i=.. ms=..
//   exception i=.. what=..
//   dump i=.. failed=..                                 (--dump: a frame it could not write)
//   totals frames=.. scans=.. success=.. right=.. wrong=.. slow=.. exceptions=.. max_ms=..
//   codes <code>=<count> ...
// Exit status 0 when nothing of the above went wrong, 1 otherwise, 2 for bad
// arguments or a models directory that does not start.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "card_scenes.h"
#include "global.h"
#include "page_truth.h"
#include "result.h"
#include "vyr_log.h"
#include "vyrocr.h"

namespace {

FILE* g_out = stdout;
std::string g_dump;  // --dump: where frames read wrong are written
volatile sig_atomic_t g_current_frame = -1;
unsigned long long g_seed = 1;

// ---- randomness -------------------------------------------------------------------

uint64_t splitmix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

class Rand {
 public:
  explicit Rand(uint64_t seed) : gen_(seed) {}
  int uni(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }
  double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen_); }
  bool chance(double p) { return real(0.0, 1.0) < p; }
  uint64_t next() { return gen_(); }
  template <typename T>
  const T& pick(const std::vector<T>& v) { return v[static_cast<std::size_t>(uni(0, static_cast<int>(v.size()) - 1))]; }

 private:
  std::mt19937_64 gen_;
};

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

cv::Scalar colour(Rand& r) { return cv::Scalar(r.uni(0, 255), r.uni(0, 255), r.uni(0, 255)); }

// ---- frames -----------------------------------------------------------------------------

struct Page {
  TruthPage truth;
  cv::Mat image;
};

struct Frame {
  std::string recipe;
  std::vector<const Page*> pages;  // what the frame shows, whole or in part; none: no document
  const cardfx::CardScene* card = nullptr;  // with --cards: the card scene shown (none: no card)
  bool yuv = false;
  cv::Mat image;                    // the image handed to vyrocr_scan_mat
  std::vector<unsigned char> nv21;  // the buffer handed to vyrocr_scan_yuv (large enough for its sizes)
  bool nullBuffer = false;
  int width = 0, height = 0;
};

cv::Mat synthetic(Rand& r, std::string& rec) {
  int w, h;
  switch (r.uni(0, 4)) {
    case 0:  // extreme aspect
      if (r.chance(0.5)) {
        w = r.uni(1200, 4000);
        h = r.uni(1, 40);
      } else {
        w = r.uni(1, 40);
        h = r.uni(400, 2000);
      }
      break;
    case 1:
      w = r.uni(16, 400);
      h = r.uni(16, 400);
      break;
    default:
      w = r.uni(400, 2000);
      h = r.uni(300, 1600);
  }
  cv::Mat m(h, w, CV_8UC3, cv::Scalar::all(255));
  cv::RNG rng(r.next());
  switch (r.uni(0, 4)) {
    case 0:
      rng.fill(m, cv::RNG::UNIFORM, 0, 256);
      rec = fmt("src=noise:%dx%d", w, h);
      break;
    case 1:
      m.setTo(colour(r));
      rec = fmt("src=solid:%dx%d", w, h);
      break;
    case 2: {
      const int period = r.uni(2, 80);
      const bool vertical = r.chance(0.5);
      const cv::Scalar a = colour(r), b = colour(r);
      for (int p = 0; p < (vertical ? w : h); p += period) {
        const int q = std::min(p + period / 2 + 1, vertical ? w : h);
        const cv::Rect band = vertical ? cv::Rect(p, 0, q - p, h) : cv::Rect(0, p, w, q - p);
        m(band).setTo(a);
        const int e = std::min(p + period, vertical ? w : h);
        if (e > q) m(vertical ? cv::Rect(q, 0, e - q, h) : cv::Rect(0, q, w, e - q)).setTo(b);
      }
      rec = fmt("src=stripes:%dx%d:%c%d", w, h, vertical ? 'v' : 'h', period);
      break;
    }
    case 3:
      for (int y = 0; y < h; ++y) m.row(y).setTo(cv::Scalar::all(255.0 * y / std::max(1, h - 1)));
      {
        cv::Mat grain(m.size(), CV_8UC3);
        rng.fill(grain, cv::RNG::UNIFORM, 0, 40);
        m += grain;
      }
      rec = fmt("src=gradient:%dx%d", w, h);
      break;
    default: {
      // Dark bars of text-line size where an MRZ would stand: location bait
      // without a single character.
      const int bars = r.uni(1, 6);
      for (int i = 0; i < bars; ++i) {
        const int bw = r.uni(std::max(1, w / 4), w), bh = r.uni(2, std::max(3, h / 12));
        const int bx = r.uni(0, std::max(0, w - bw)), by = r.uni(h / 2, std::max(h / 2, h - bh));
        cv::rectangle(m, cv::Rect(bx, by, bw, bh), cv::Scalar::all(r.uni(0, 80)), cv::FILLED);
      }
      rec = fmt("src=bars:%dx%d:%d", w, h, bars);
    }
  }
  return m;
}

cv::Mat tile(Rand& r, const std::vector<Page>& pages, Frame& f) {
  const int rows = r.uni(1, 2), cols = rows == 1 ? 2 : r.uni(1, 2);
  const int cw = r.uni(500, 1000), ch = cw * 3 / 4;
  cv::Mat m(rows * ch, cols * cw, CV_8UC3, cv::Scalar::all(255));
  f.recipe += fmt(" src=tile:%dx%d:", cols, rows);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const Page& p = r.pick(pages);
      cv::Mat cell;
      cv::resize(p.image, cell, cv::Size(cw, ch), 0, 0, cv::INTER_AREA);
      cell.copyTo(m(cv::Rect(x * cw, y * ch, cw, ch)));
      f.pages.push_back(&p);
      f.recipe += (x + y ? "," : "") + p.truth.name;
    }
  return m;
}

void rotate(Rand& r, cv::Mat& m, std::string& rec) {
  if (r.chance(0.8)) {
    const double angle = r.real(-6.0, 6.0);
    const cv::Point2f c(m.cols / 2.0f, m.rows / 2.0f);
    cv::Mat rot = cv::getRotationMatrix2D(c, angle, 1.0);
    cv::Mat out;
    cv::warpAffine(m, out, rot, m.size(), cv::INTER_LINEAR,
                   r.chance(0.5) ? cv::BORDER_REPLICATE : cv::BORDER_CONSTANT, colour(r));
    m = out;
    rec += fmt(" rot=%.2f", angle);
  } else {
    const int code = r.uni(0, 2);
    cv::rotate(m, m, code == 0 ? cv::ROTATE_90_CLOCKWISE : code == 1 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE);
    rec += fmt(" turn=%d", (code + 1) * 90);
  }
}

// JPEG at a low quality; half of the time some bytes are corrupted or the
// file is cut. Undecodable damage keeps the undamaged JPEG.
void jpeg(Rand& r, cv::Mat& m, std::string& rec) {
  const int q = r.uni(3, 60);
  std::vector<unsigned char> bytes;
  if (!cv::imencode(".jpg", m, bytes, {cv::IMWRITE_JPEG_QUALITY, q})) return;
  cv::Mat clean = cv::imdecode(bytes, cv::IMREAD_COLOR);
  rec += fmt(" jpeg=%d", q);
  if (r.chance(0.5) && bytes.size() > 1000) {
    if (r.chance(0.5)) {
      const int flips = r.uni(1, 40);
      for (int i = 0; i < flips; ++i)
        bytes[static_cast<std::size_t>(r.uni(600, static_cast<int>(bytes.size()) - 1))] ^=
            static_cast<unsigned char>(r.uni(1, 255));
      rec += fmt(":flip%d", flips);
    } else {
      bytes.resize(bytes.size() * static_cast<std::size_t>(r.uni(30, 95)) / 100);
      rec += ":cut";
    }
  }
  cv::Mat damaged = cv::imdecode(bytes, cv::IMREAD_COLOR);
  m = damaged.empty() ? clean : damaged;
  if (damaged.empty()) rec += ":undecodable";
}

// A Gaussian, box or motion blur of kernel size k.
void blur(Rand& r, cv::Mat& m, int k, std::string& rec) {
  switch (r.uni(0, 2)) {
    case 0:
      cv::GaussianBlur(m, m, cv::Size(k, k), 0);
      rec += fmt(" blur=gauss%d", k);
      break;
    case 1:
      cv::blur(m, m, cv::Size(k, k));
      rec += fmt(" blur=box%d", k);
      break;
    default: {
      cv::Mat kernel = cv::Mat::zeros(k, k, CV_32F);
      kernel.row(k / 2).setTo(1.0f / k);
      cv::filter2D(m, m, -1, kernel);
      rec += fmt(" blur=motion%d", k);
    }
  }
}

void noise(Rand& r, cv::Mat& m, std::string& rec) {
  cv::Mat noise(m.size(), CV_16SC3);
  const double sigma = r.real(3, 40);
  cv::RNG(r.next()).fill(noise, cv::RNG::NORMAL, 0, sigma);
  cv::Mat sum;
  m.convertTo(sum, CV_16SC3);
  sum += noise;
  sum.convertTo(m, CV_8UC3);
  rec += fmt(" noise=%.0f", sigma);
}

void contrast(Rand& r, cv::Mat& m, std::string& rec) {
  const double a = r.real(0.3, 1.6), b = r.real(-80, 80);
  m.convertTo(m, CV_8UC3, a, b);
  rec += fmt(" contrast=%.2f%+.0f", a, b);
}

cv::Mat pageFrame(Rand& r, const std::vector<Page>& pages, Frame& f) {
  cv::Mat m;
  if (r.chance(0.15)) {
    m = tile(r, pages, f);
  } else {
    const Page& p = r.pick(pages);
    f.pages.push_back(&p);
    f.recipe += " src=page:" + p.truth.name;
    m = p.image.clone();
  }
  std::string& rec = f.recipe;
  if (r.chance(0.3)) {
    const int w = std::max(1, static_cast<int>(m.cols * r.real(0.45, 1.0)));
    const int h = std::max(1, static_cast<int>(m.rows * r.real(0.45, 1.0)));
    const cv::Rect c(r.uni(0, m.cols - w), r.uni(0, m.rows - h), w, h);
    m = m(c).clone();
    rec += fmt(" crop=%d,%d,%dx%d", c.x, c.y, c.width, c.height);
  }
  if (r.chance(0.1)) {
    // A small page, its lower part only, padded to the height the scan just
    // accepts (800 rows once 1600 wide).
    const int w = r.uni(500, 1100);
    cv::resize(m, m, cv::Size(w, std::max(1, m.rows * w / m.cols)), 0, 0, cv::INTER_AREA);
    const int need = static_cast<int>(std::ceil(800.0 * w / 1600.0)) + r.uni(0, 2);
    const int keep = std::min(m.rows, r.uni(std::max(1, need / 3), need));
    m = m.rowRange(m.rows - keep, m.rows).clone();
    const bool above = r.chance(0.5);
    cv::copyMakeBorder(m, m, above ? need - keep : 0, above ? 0 : need - keep, 0, 0, cv::BORDER_CONSTANT, colour(r));
    rec += fmt(" small=%d:keep=%d:pad-%s=%d", w, keep, above ? "above" : "below", need);
  } else if (r.chance(0.15)) {
    const int t = r.uni(0, 300), b = r.uni(0, 300), l = r.uni(0, 300), rt = r.uni(0, 300);
    cv::copyMakeBorder(m, m, t, b, l, rt, cv::BORDER_CONSTANT, colour(r));
    rec += fmt(" pad=%d,%d,%d,%d", t, b, l, rt);
  }
  if (r.chance(0.3)) rotate(r, m, rec);
  if (r.chance(0.3)) {
    const double sx = r.real(0.6, 1.6), sy = r.real(0.6, 1.6);
    cv::resize(m, m, cv::Size(std::max(1, static_cast<int>(m.cols * sx)), std::max(1, static_cast<int>(m.rows * sy))));
    rec += fmt(" stretch=%.2fx%.2f", sx, sy);
  }
  if (r.chance(0.25)) blur(r, m, 2 * r.uni(1, 6) + 1, rec);
  if (r.chance(0.2)) noise(r, m, rec);
  if (r.chance(0.15)) contrast(r, m, rec);
  if (r.chance(0.25)) jpeg(r, m, rec);
  if (r.chance(0.3)) {
    const int w = r.uni(300, 3200);
    cv::resize(m, m, cv::Size(w, std::max(1, m.rows * w / std::max(1, m.cols))), 0, 0, cv::INTER_AREA);
    rec += fmt(" scale=%d", w);
  }
  return m;
}

// A card scene, damaged. The card path takes the card by its size in the
// 1600-column frame, so the damage keeps the frame's scale: crops of a few
// pixels (which the scan's normalisation stretches back by a fraction of a
// per cent) or cuts that keep most of the frame, blur and the other
// photometric damage.
cv::Mat cardFrame(Rand& r, const std::vector<cardfx::CardScene>& cards, Frame& f) {
  const cardfx::CardScene& s = r.pick(cards);
  if (s["no_card"].empty()) f.card = &s;
  f.recipe += " src=card:" + s.name;
  cv::Mat m = cv::imread(s.image(), cv::IMREAD_COLOR);
  if (m.empty()) return m;
  std::string& rec = f.recipe;
  if (r.chance(0.4)) {
    int l = 0, t = 0, rt = 0, b = 0;
    if (r.chance(0.6)) {
      while (l + t + rt + b == 0) {
        l = r.chance(0.5) ? r.uni(1, 3) : 0;
        t = r.chance(0.5) ? r.uni(1, 3) : 0;
        rt = r.chance(0.5) ? r.uni(1, 3) : 0;
        b = r.chance(0.5) ? r.uni(1, 3) : 0;
      }
    } else {
      l = r.uni(0, m.cols / 6);
      rt = r.uni(0, m.cols / 6);
      t = r.uni(0, m.rows / 6);
      b = r.uni(0, m.rows / 6);
    }
    const cv::Rect c(l, t, m.cols - l - rt, m.rows - t - b);
    m = m(c).clone();
    rec += fmt(" crop=%d,%d,%dx%d", c.x, c.y, c.width, c.height);
  }
  if (r.chance(0.1)) rotate(r, m, rec);
  if (r.chance(0.45)) blur(r, m, 2 * r.uni(1, 20) + 1, rec);
  if (r.chance(0.3)) noise(r, m, rec);
  if (r.chance(0.1)) contrast(r, m, rec);
  if (r.chance(0.3)) jpeg(r, m, rec);
  return m;
}

void toNv21(const cv::Mat& bgr, Frame& f) {
  cv::Mat even = bgr;
  const int w = std::max(2, bgr.cols & ~1), h = std::max(2, bgr.rows & ~1);
  if (w != bgr.cols || h != bgr.rows) cv::resize(bgr, even, cv::Size(w, h));
  cv::Mat i420;
  cv::cvtColor(even, i420, cv::COLOR_BGR2YUV_I420);
  const std::size_t ySize = static_cast<std::size_t>(w) * h, q = ySize / 4;
  f.nv21.assign(ySize + 2 * q, 0);
  const unsigned char* src = i420.ptr<unsigned char>();
  std::memcpy(f.nv21.data(), src, ySize);
  for (std::size_t i = 0; i < q; ++i) {
    f.nv21[ySize + 2 * i] = src[ySize + q + i];  // V
    f.nv21[ySize + 2 * i + 1] = src[ySize + i];  // U
  }
  f.width = w;
  f.height = h;
}

// How the image is handed over.
void hand(Rand& r, cv::Mat m, Frame& f) {
  const int form = r.uni(0, 99);
  if (form < 55) {
    f.image = m;
    f.recipe += " hand=bgr";
  } else if (form < 68) {
    const int l = r.uni(1, 64), t = r.uni(1, 64), rt = r.uni(1, 64), b = r.uni(1, 64);
    cv::Mat canvas(m.rows + t + b, m.cols + l + rt, CV_8UC3, colour(r));
    m.copyTo(canvas(cv::Rect(l, t, m.cols, m.rows)));
    f.image = canvas(cv::Rect(l, t, m.cols, m.rows));  // not continuous
    f.recipe += fmt(" hand=view:%d,%d,%d,%d", l, t, rt, b);
  } else if (form < 73) {
    cv::cvtColor(m, f.image, cv::COLOR_BGR2GRAY);
    f.recipe += " hand=grey";
  } else if (form < 77) {
    cv::cvtColor(m, f.image, cv::COLOR_BGR2BGRA);
    f.recipe += " hand=bgra";
  } else if (form < 80) {
    const int kind = r.uni(0, 2);
    if (kind == 0) m.convertTo(f.image, CV_16UC3, 257.0);
    if (kind == 1) {
      cv::Mat grey;
      cv::cvtColor(m, grey, cv::COLOR_BGR2GRAY);
      grey.convertTo(f.image, CV_32FC1, 1.0 / 255);
    }
    if (kind == 2) {
      std::vector<cv::Mat> planes;
      cv::split(m, planes);
      planes.resize(2);
      cv::merge(planes, f.image);
    }
    f.recipe += fmt(" hand=type%d", f.image.type());
  } else if (form < 81) {
    f.image = cv::Mat();
    f.recipe += " hand=empty";
  } else if (form < 96) {
    f.yuv = true;
    toNv21(m, f);
    f.recipe += fmt(" hand=nv21:%dx%d", f.width, f.height);
  } else {
    // Sizes the interface must refuse before reading: odd, zero, negative,
    // or no buffer at all. The buffer is large enough for any of them.
    f.yuv = true;
    const int kind = r.uni(0, 3);
    f.width = kind == 0 ? (m.cols | 1) : kind == 1 ? m.cols & ~1 : kind == 2 ? 0 : -(m.cols & ~1);
    f.height = kind == 1 ? (m.rows | 1) : kind == 2 ? m.rows & ~1 : m.rows & ~1;
    f.nullBuffer = r.chance(0.25);
    const std::size_t w = static_cast<std::size_t>(std::abs(f.width)) + 1, h = static_cast<std::size_t>(std::abs(f.height)) + 1;
    f.nv21.assign(w * (h + h / 2 + 1), 128);
    f.recipe += fmt(" hand=nv21-bad:%dx%d%s", f.width, f.height, f.nullBuffer ? ":null" : "");
  }
}

Frame makeFrame(long index, const std::vector<Page>& pages, const std::vector<cardfx::CardScene>& cards) {
  Rand r(splitmix(g_seed * 0x100000001B3ull + static_cast<uint64_t>(index)));
  Frame f;
  cv::Mat m;
  if (!cards.empty() && !r.chance(0.15)) {
    m = cardFrame(r, cards, f);
    // Mostly as a camera hands a frame over, so that most card frames reach
    // the reader.
    if (r.chance(0.7) && !m.empty()) {
      f.image = m;
      f.recipe += " hand=bgr";
      return f;
    }
  } else if (pages.empty() || r.chance(0.25)) {
    std::string rec;
    m = synthetic(r, rec);
    f.recipe = " " + rec;
  } else {
    m = pageFrame(r, pages, f);
  }
  hand(r, m, f);
  return f;
}

// ---- scanning ----------------------------------------------------------------------------

struct Totals {
  long frames = 0, scans = 0, success = 0, right = 0, wrong = 0, slow = 0, exceptions = 0;
  double maxMs = 0;
  std::map<int, long> codes;
};

const std::vector<int> kScanTypes = {0, 0, 1, 1, 1, 7, 7, 8, 9, 10, 12, 3, 4, 11, 2, 5, 6, 13, -1};
// Card frames: the card and the automatic type, now and then the other two
// card types.
const std::vector<int> kCardScanTypes = {3, 3, 3, 0, 0, 0, 4, 11};

// The record of a front: the cleared card record, nothing read.
bool emptyRecord(const OCR_RESULT& res) {
  return res.status != 1 && res.cert_type == 0 && res.id[0] == '\0' && res.name[0] == '\0' &&
         res.name_en[0] == '\0' && res.mrz[0] == '\0';
}

// A success on a card frame: right when it is the back's every field, or the
// empty record of a photo side.
void judgeCard(long i, const OCR_RESULT& res, const Frame& f, Totals& t) {
  const char* why = nullptr;
  std::string fields;
  if (f.card == nullptr) {
    why = "no-card";
  } else if (f.card->front()) {
    if (!emptyRecord(res)) why = "front-read";
  } else if (emptyRecord(res)) {
    why = "taken-for-front";
  } else {
    fields = cardfx::backMismatches(res, *f.card);
    if (!fields.empty()) why = "fields";
  }
  if (why == nullptr) {
    ++t.right;
    return;
  }
  ++t.wrong;
  const std::string got1 = mrzLine(res.mrz, sizeof(res.mrz), 0, 44), got2 = mrzLine(res.mrz, sizeof(res.mrz), 1, 44);
  std::fprintf(g_out, "wrong i=%ld why=%s card=%s fields=[%s] cert_type=%d got1=%s got2=%s\n", i, why,
               f.card != nullptr ? f.card->name.c_str() : "none", fields.c_str(), res.cert_type, got1.c_str(),
               got2.c_str());
  std::fprintf(g_out, "wrong-recipe i=%ld%s\n", i, f.recipe.c_str());
}

void judge(long i, int code, const OCR_RESULT& res, const Frame& f, bool cardFrames, Totals& t) {
  if (code != 0) return;
  ++t.success;
  if (cardFrames) {
    judgeCard(i, res, f, t);
    return;
  }
  for (const Page* p : f.pages)
    if (readsPage(p->truth, res)) {
      ++t.right;
      return;
    }
  ++t.wrong;
  const std::string got1 = mrzLine(res.mrz, sizeof(res.mrz), 0, 44), got2 = mrzLine(res.mrz, sizeof(res.mrz), 1, 44);
  if (f.pages.empty()) {
    std::fprintf(g_out, "wrong i=%ld why=no-document cert_type=%d got1=%s got2=%s\n", i, res.cert_type, got1.c_str(),
                 got2.c_str());
  } else {
    // The page of the frame that the reading is closest to.
    const TruthPage* best = nullptr;
    int bestDistance = 0;
    for (const Page* candidate : f.pages) {
      const TruthPage& c = candidate->truth;
      const int d = editDistance(got1, c.get("mrz1")) + editDistance(got2, c.get("mrz2"));
      if (best == nullptr || d < bestDistance) {
        best = &c;
        bestDistance = d;
      }
    }
    const TruthPage& p = *best;
    const bool lines = got1 == p.get("mrz1") && got2 == p.get("mrz2");
    std::fprintf(g_out, "wrong i=%ld why=%s page=%s cert_type=%d got1=%s got2=%s want1=%s want2=%s\n", i,
                 !p.readable() ? "unreadable-page" : lines ? "fields" : "mrz", p.name.c_str(), res.cert_type,
                 got1.c_str(), got2.c_str(), p.get("mrz1").c_str(), p.get("mrz2").c_str());
  }
  std::fprintf(g_out, "wrong-recipe i=%ld%s\n", i, f.recipe.c_str());
}

void dumpFrame(long i, const Frame& f) {
  cv::Mat shown = f.image;
  if (f.yuv) {
    // Only a buffer the scan could read has a picture to show.
    if (f.nullBuffer || f.width <= 0 || f.height <= 0 || f.width % 2 != 0 || f.height % 2 != 0 ||
        f.nv21.size() < static_cast<std::size_t>(f.width) * f.height * 3 / 2)
      return;
    const cv::Mat yuv(f.height * 3 / 2, f.width, CV_8UC1, const_cast<unsigned char*>(f.nv21.data()));
    cv::cvtColor(yuv, shown, cv::COLOR_YUV2BGR_NV21);
  }
  if (shown.empty()) return;
  const std::string path = g_dump + fmt("/wrong_%ld.png", i);
  try {
    if (!cv::imwrite(path, shown)) std::fprintf(g_out, "dump i=%ld failed=%s\n", i, path.c_str());
  } catch (const cv::Exception&) {
    // An unsupported type (the soak hands some on purpose) cannot be written.
    std::fprintf(g_out, "dump i=%ld failed=%s\n", i, path.c_str());
  }
}

void scanFrame(long i, const std::vector<Page>& pages, const std::vector<cardfx::CardScene>& cards, double slowMs,
               Totals& t) {
  Frame f = makeFrame(i, pages, cards);
  Rand r(splitmix(g_seed ^ (0xA5A5A5A5ull + static_cast<uint64_t>(i) * 7919)));
  const bool cardFrames = !cards.empty();
  const int type = r.pick(cardFrames ? kCardScanTypes : kScanTypes);
  // 0 automatic, 1 to 3 fixed; a fixed mode lets every card frame past the
  // motion gate.
  const int detect = r.uni(cardFrames ? 1 : 0, 3);
  std::fprintf(g_out, "frame i=%ld entry=%s type=%d detect=%d%s\n", i, f.yuv ? "yuv" : "mat", type, detect,
               f.recipe.c_str());
  std::fflush(g_out);
  g_current_frame = static_cast<sig_atomic_t>(i);

  setDetectMode(detect);
  vyrocr_set_scan_type(type);
  OCR_RESULT res;
  int code = -1;
  const double t0 = vyr_get_current_time();
  try {
    code = f.yuv ? vyrocr_scan_yuv(f.nullBuffer ? nullptr : f.nv21.data(), f.width, f.height, 0, 0, 0, res)
                 : vyrocr_scan_mat(f.image, 1, res);
  } catch (const std::exception& e) {
    ++t.exceptions;
    std::fprintf(g_out, "exception i=%ld what=%s\n", i, e.what());
  } catch (...) {
    ++t.exceptions;
    std::fprintf(g_out, "exception i=%ld what=unknown\n", i);
  }
  const double ms = vyr_get_current_time() - t0;
  ++t.frames;
  ++t.scans;
  ++t.codes[code];
  t.maxMs = std::max(t.maxMs, ms);
  std::fprintf(g_out, "scan i=%ld code=%d ms=%.1f\n", i, code, ms);
  if (ms > slowMs) {
    ++t.slow;
    std::fprintf(g_out, "slow i=%ld ms=%.1f\n", i, ms);
  }
  const long wrongBefore = t.wrong;
  judge(i, code, res, f, cardFrames, t);
  if (t.wrong != wrongBefore && !g_dump.empty()) dumpFrame(i, f);
  std::fflush(g_out);
}

// A crash takes the process down; say which frame it was first. Only
// async-signal-safe calls here.
void onFatalSignal(int sig) {
  char buf[160];
  const long i = g_current_frame;
  const int n = std::snprintf(buf, sizeof buf, "crash i=%ld signal=%d seed=%llu (replay: --seed %llu --first %ld --frames 1)\n",
                              i, sig, g_seed, g_seed, i);
  if (n > 0) {
    const ssize_t written = ::write(fileno(g_out), buf, static_cast<std::size_t>(n));
    (void)written;
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void installCrashReport() {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer reports faults itself and then aborts.
  ::signal(SIGABRT, onFatalSignal);
#else
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, onFatalSignal);
#endif
}

void usage() {
  std::fprintf(stderr,
               "usage: vyrsoak [--models DIR] [--pages DIR]... [--seed S] [--frames N] [--first I]\n"
               "               [--slow-ms MS] [--log]\n"
               "       vyrsoak --cards DIR [--camera new|old] [--models DIR] [--seed S] [--frames N] [--first I]\n"
               "               [--slow-ms MS] [--log]\n");
}

bool number(const char* text, long long& v) {
  char* end = nullptr;
  errno = 0;
  v = std::strtoll(text, &end, 10);
  return end != text && *end == '\0' && errno == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string models = std::string(VYR_SOURCE_DIR) + "/models-release";
  std::vector<std::string> pageDirs;
  std::string cardDir, camera = "new";
  long long frames = 100, first = 0, seed = 1, slowMs = 5000;
  bool keepLog = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    bool ok = true;
    if (a == "--models" && hasValue)
      models = argv[++i];
    else if (a == "--pages" && hasValue)
      pageDirs.push_back(argv[++i]);
    else if (a == "--cards" && hasValue)
      cardDir = argv[++i];
    else if (a == "--camera" && hasValue) {
      camera = argv[++i];
      ok = camera == "new" || camera == "old";
    }
    else if (a == "--seed" && hasValue)
      ok = number(argv[++i], seed) && seed >= 0;
    else if (a == "--frames" && hasValue)
      ok = number(argv[++i], frames) && frames >= 0;
    else if (a == "--first" && hasValue)
      ok = number(argv[++i], first) && first >= 0;
    else if (a == "--slow-ms" && hasValue)
      ok = number(argv[++i], slowMs) && slowMs > 0;
    else if (a == "--log")
      keepLog = true;
    else if (a == "--dump" && hasValue)
      g_dump = argv[++i];
    else
      ok = false;
    if (!ok) {
      usage();
      return 2;
    }
  }
  std::vector<cardfx::CardScene> cards;
  if (!cardDir.empty()) {
    for (const cardfx::CardScene& s : cardfx::loadCardScenes(cardDir))
      if (s["camera"] == camera) cards.push_back(s);
    if (cards.empty() || !pageDirs.empty()) {
      std::fprintf(stderr, "vyrsoak: no %s-camera card scenes in %s, or pages with them\n", camera.c_str(),
                   cardDir.c_str());
      return 2;
    }
  } else if (pageDirs.empty()) {
    pageDirs = {std::string(VYR_SOURCE_DIR) + "/tests/data/pages", std::string(VYR_SOURCE_DIR) + "/tests/data/real_pages"};
  }
  g_seed = static_cast<unsigned long long>(seed);

  if (!keepLog) {
    // Records go to the original standard output, the library's lines to /dev/null.
    const int fd = ::dup(STDOUT_FILENO);
    FILE* out = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (out != nullptr && std::freopen("/dev/null", "w", stdout) != nullptr) g_out = out;
  }
  vyr_set_log_dummy(keepLog ? 0 : 1);
  const int rc = vyrocr_init(models.c_str(), "", camera == "new" ? 1 : 0);
  if (rc != 0) {
    std::fprintf(stderr, "vyrsoak: vyrocr_init(%s) = %d\n", models.c_str(), rc);
    return 2;
  }
  std::vector<Page> pages;
  for (const std::string& dir : pageDirs)
    for (const TruthPage& tp : loadTruthPages(dir, false, 0)) {
      Page p{tp, cv::imread(tp.png, cv::IMREAD_COLOR)};
      if (p.image.empty()) {
        std::fprintf(stderr, "vyrsoak: cannot read %s\n", tp.png.c_str());
        vyrocr_unInit();
        return 2;
      }
      pages.push_back(p);
    }

  installCrashReport();
  std::fprintf(g_out, "soak seed=%lld frames=%lld first=%lld pages=%zu cards=%zu camera=%s models=%s\n", seed, frames,
               first, pages.size(), cards.size(), camera.c_str(), models.c_str());
  Totals t;
  for (long long i = first; i < first + frames; ++i)
    scanFrame(static_cast<long>(i), pages, cards, static_cast<double>(slowMs), t);
  g_current_frame = -1;
  setDetectMode(0);
  vyrocr_unInit();

  std::fprintf(g_out, "totals frames=%ld scans=%ld success=%ld right=%ld wrong=%ld slow=%ld exceptions=%ld max_ms=%.1f\n",
               t.frames, t.scans, t.success, t.right, t.wrong, t.slow, t.exceptions, t.maxMs);
  std::fprintf(g_out, "codes");
  for (const auto& c : t.codes) std::fprintf(g_out, " %d=%ld", c.first, c.second);
  std::fprintf(g_out, "\n");
  std::fflush(g_out);
  return t.wrong == 0 && t.slow == 0 && t.exceptions == 0 ? 0 : 1;
}
