#include "passport_locate.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "char_segment.h"
#include "error_def.h"
#include "matchocr.h"
#include "passport_locate2.h"
#include "preprocess.h"
#include "rotated_rect34.h"
#include "scan_frame.h"
#include "global.h"
#include "utils.h"
#include "vyr_log.h"

namespace {

constexpr int kBandUnit = 600;
constexpr int kBlockSize = 31;
constexpr int kBinC = 11;
constexpr std::size_t kMinContourPoints = 101;

int shortSide(const cv::RotatedRect& r) { return static_cast<int>(std::min(r.size.width, r.size.height)); }
int longSide(const cv::RotatedRect& r) { return static_cast<int>(std::max(r.size.width, r.size.height)); }

bool between(int v, int lo, int hi) { return v >= lo && v <= hi; }

// A line on its own: thin enough and long enough, but not the whole band.
bool loneLineFits(const cv::RotatedRect& r, int W, int maxShort) {
  return between(shortSide(r), 11, maxShort) && longSide(r) >= 501 && longSide(r) < W - 20;
}

// Joins two pieces of one line: the two leftmost and the two rightmost of
// their eight corners, rounded, and the minimum-area rectangle about them.
cv::RotatedRect joinPieces(const cv::RotatedRect& a, const cv::RotatedRect& b) {
  cv::Point2f pa[4], pb[4];
  a.points(pa);
  b.points(pb);
  std::vector<cv::Point2f> all;
  for (int i = 0; i < 4; ++i) {
    all.push_back(pa[i]);
    all.push_back(pb[i]);
  }
  std::sort(all.begin(), all.end(), comp_Point2f_x);
  std::vector<cv::Point> ends = {cv::Point(cvRound(all[0].x), cvRound(all[0].y)),
                                 cv::Point(cvRound(all[1].x), cvRound(all[1].y)),
                                 cv::Point(cvRound(all[6].x), cvRound(all[6].y)),
                                 cv::Point(cvRound(all[7].x), cvRound(all[7].y))};
  return minAreaRect34(ends);
}

// Most rows between the centres of a zone's two lines in the reduced band,
// and the fewest in line heights (their bars do not touch).
constexpr int kLinesApart = 40;
constexpr double kLineHeightsApart = 1.2;
// The room a line of 36 glyphs must leave before the band's right edge, in
// pitches: a 37th glyph and paper after it. Blurred and noisy 2 x 44 zones
// whose 37th glyphs the frame's edge cut, or left whole against it, read as
// 36 glyphs with their boxes up to 0.9 pitches short of the edge.
constexpr float kShortZoneRoom = 1.5f;
// How many of a line's last glyph pitches show its print and paper to
// printAfterLine.
constexpr float kTailPitches = 4.f;
// Print in this share of a pitch after a line of 36 glyphs, from
// kLastGlyphTail to kShortZoneRoom pitches after its box, is a glyph the box
// left out. A text detector's boxes stopped a blurred, noisy 2 x 44 visa
// zone after its 35th glyphs, the lines cut out to even ends took the 36th
// in, and the zone read as a whole 2 x 36 visa with 23 columns of print
// there on its first line (a pitch of 33.7): its 37th glyph. Boxes that cut
// into a line's last glyph leave its tail (up to 0.24 of a pitch on damaged
// copies of real visas) in the first half pitch; the 2 x 36 zones read
// right, real and rendered, showed no print after it.
constexpr float kLastGlyphTail = 0.5f;
constexpr float kPrintAfterShortLine = 0.25f;

// The line a piece beside the whole line rr[0] marks (charDtctBeside says
// which piece): the whole line moved across to the piece, as tall as the
// taller of the two. Half the whole line at least: a shorter piece may be
// print beside the zone.
bool lineBesideWhole(const std::vector<cv::RotatedRect>& rr, cv::RotatedRect& line) {
  const cv::RotatedRect w = levelRect(rr[0]);
  const double rad = w.angle * CV_PI / 180.0;
  const cv::Point2d along(std::cos(rad), std::sin(rad)), across(-along.y, along.x);
  const auto at = [&](const cv::RotatedRect& r) { return r.center.x * along.x + r.center.y * along.y; };
  const double slack = w.size.width / 44.0;
  const double left = at(w) - 0.5 * w.size.width - slack, right = at(w) + 0.5 * w.size.width + slack;
  cv::RotatedRect best;  // the longest piece, levelled (none while its width is 0)
  double bestApart = 0.0;
  for (std::size_t i = 1; i < rr.size(); ++i) {
    const cv::RotatedRect p = levelRect(rr[i]);
    if (!between(static_cast<int>(p.size.height), 11, 56) || std::fabs(p.angle - w.angle) > 1.f ||
        p.size.width < 0.5f * w.size.width)
      continue;
    const double apart = (p.center.x - w.center.x) * across.x + (p.center.y - w.center.y) * across.y;
    if (std::fabs(apart) < kLineHeightsApart * std::max(w.size.height, p.size.height) ||
        std::fabs(apart) >= kLinesApart)
      continue;
    if (at(p) - 0.5 * p.size.width < left || at(p) + 0.5 * p.size.width > right) continue;
    if (p.size.width > best.size.width) {
      best = p;
      bestApart = apart;
    }
  }
  if (best.size.width <= 0.f) return false;
  line = w;
  line.center = cv::Point2f(static_cast<float>(w.center.x + bestApart * across.x),
                            static_cast<float>(w.center.y + bestApart * across.y));
  line.size.height = std::max(w.size.height, best.size.height);
  vyr_log(0, "line beside the whole one: a piece of %.0f of %.0f, %.1f apart", best.size.width, w.size.width,
          bestApart);
  return true;
}

// Picks the two MRZ lines into rr[0] and rr[1]: 0, or -2 / -3. With
// `besideAllowed`, a line a piece marks beside a whole one (`beside` set).
int chooseLines(std::vector<cv::RotatedRect>& rr, int W, bool besideAllowed, bool& beside) {
  beside = false;
  const std::size_t n = rr.size();
  if (n == 0) return -2;
  if (n == 1) return loneLineFits(rr[0], W, 30) ? -3 : -2;

  std::sort(rr.begin(), rr.end(), comp);
  const int s0 = shortSide(rr[0]), L0 = longSide(rr[0]);
  const int s1 = shortSide(rr[1]), L1 = longSide(rr[1]);
  if (between(s0, 11, 56) && between(s1, 11, 56) && L0 >= 441 && L0 < W - 20 && L1 >= 441 && L1 < W - 20 &&
      std::abs(L0 - L1) < 30)
    return 0;

  // The second line may have fallen apart into two pieces.
  if (n >= 3) {
    for (std::size_t i = 1; i + 1 < n; ++i) {
      for (std::size_t j = n - 1; j > i; --j) {
        if (!between(shortSide(rr[i]), 11, 56) || !between(shortSide(rr[j]), 11, 56)) continue;
        const cv::RotatedRect M = joinPieces(rr[i], rr[j]);
        const int sM = shortSide(M), LM = longSide(M);
        const float a = std::fabs(M.angle);
        if (!(a < 3.f || a > 87.f)) continue;
        if (!between(s0, 8, 56) || !between(sM, 8, 56)) continue;
        if (L0 < 501 || L0 >= W - 20 || LM < 501 || LM >= W - 20) continue;
        if (std::abs(L0 - LM) > 19) continue;
        rr[1] = M;
        if (static_cast<int>(std::fabs(rr[0].center.y - M.center.y)) < kLinesApart) return 0;
      }
    }
  }
  const bool whole = loneLineFits(rr[0], W, 56);
  cv::RotatedRect line;
  if (besideAllowed && whole && lineBesideWhole(rr, line)) {
    rr[1] = line;
    beside = true;
    return 0;
  }
  return whole ? -3 : -2;
}

// A line found on the reduced band, in the band's own coordinates.
cv::RotatedRect inBand(const cv::RotatedRect& r, float scale) {
  return cv::RotatedRect(r.center * scale, r.size * scale, r.angle);
}

}  // namespace

bool lineClearOfEdges(const cv::RotatedRect& line, cv::Size band) {
  cv::Point2f c[4];
  line.points(c);
  float left = c[0].x, right = c[0].x, bottom = c[0].y;
  for (int i = 1; i < 4; ++i) {
    left = std::min(left, c[i].x);
    right = std::max(right, c[i].x);
    bottom = std::max(bottom, c[i].y);
  }
  const float side = std::max(2.f, std::min(line.size.width, line.size.height) / 4.f);
  const bool clear = left >= side && right <= static_cast<float>(band.width - 1) - side &&
                     bottom < static_cast<float>(band.height - 1);
  if (!clear)
    vyr_log(0, "line %.1f..%.1f, bottom %.1f in %dx%d: less than %.1f from an edge", left, right, bottom,
            band.width, band.height, side);
  return clear;
}

namespace {

// The middle level of an 8-bit plane.
int middleLevel(const cv::Mat& plane) {
  std::array<int, 256> histogram{};
  for (int r = 0; r < plane.rows; ++r)
    for (const uchar* p = plane.ptr<uchar>(r), *end = p + plane.cols; p != end; ++p) ++histogram[*p];
  const int half = static_cast<int>(plane.total() / 2);
  int level = 0;
  for (int seen = histogram[0]; seen <= half && level < 255; seen += histogram[++level]) {
  }
  return level;
}

// The band's columns about a line, each told as the line's paper, its print,
// the rim of a page's edge turned across it, or a border beyond the page.
class LineColumns {
 public:
  enum class Column { paper, print, rim, border };

  LineColumns(const cv::RotatedRect& line, const cv::Mat& band) {
    if (band.empty() || band.depth() != CV_8U) return;
    const cv::Rect whole(0, 0, band.cols, band.rows);
    box_ = line.boundingRect() & whole;
    height_ = static_cast<int>(std::min(line.size.width, line.size.height));
    if (box_.width < 2 || box_.height < 2 || height_ < 2) return;
    // The box's rows and half its height above and below: a border beyond the
    // page fills those too, a glyph (however blurred) its own rows only.
    const cv::Rect reach = cv::Rect(0, box_.y - box_.height / 2, band.cols, 2 * box_.height) & whole;
    top_ = box_.y - reach.y;
    if (band.channels() == 1)
      grey_ = band(reach);
    else
      cv::cvtColor(band(reach), grey_, band.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    // Ink is what the line's own split between print and paper puts on the print's side.
    cv::Mat ink;
    const cv::Mat inBoxGrey = grey_(cv::Rect(box_.x, top_, box_.width, box_.height));
    split_ = cv::threshold(inBoxGrey, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    // The line's own paper: the box's middle grey (print covers less of it).
    // A border lies a quarter of the way from it to the print, or more, below
    // it; a tint under the zone, which the split can put on the print's side,
    // is the line's paper itself.
    const int paperLevel = middleLevel(inBoxGrey);
    const double drop = std::max(24.0, (paperLevel - split_) / 2);
    borderLevel_ = paperLevel - drop;
    // In colour, a border may lie as far below the paper in one channel
    // only: a yellow table beyond a white page is as light in grey as the
    // paper (236 against 255) and far darker in blue (93). Each channel is
    // told on its own, so that colour noise, which a grey level averages
    // out, makes no border; and such a table runs on to the band's edge,
    // where the strokes of a coloured stamp across the line's end, as far
    // below the paper in one channel, stop.
    if (band.channels() >= 3) {
      std::vector<cv::Mat> planes;
      cv::split(band(reach), planes);
      for (int c = 0; c < 3; ++c) {
        const int level = middleLevel(planes[c](cv::Rect(box_.x, top_, box_.width, box_.height)));
        cv::Mat rows;
        cv::reduce((planes[c] < level - drop) / 255, rows, 0, cv::REDUCE_SUM, CV_32S);
        std::vector<int> counted(static_cast<size_t>(rows.cols) + 1, 0);
        for (int x = 0; x < rows.cols; ++x) counted[x + 1] = counted[x] + (rows.at<int>(x) > reach.height * 4 / 5);
        colourBorders_.push_back(std::move(counted));
      }
    }
    least_ = std::max(2, box_.height / 8);
    most_ = box_.height * 4 / 5;
    rim_ = std::max(1, box_.height / 8);
    usable_ = box_.height - 2 * rim_ > 0;
  }

  bool usable() const { return usable_; }
  const cv::Rect& box() const { return box_; }
  int height() const { return height_; }
  bool inBox(int x) const { return x >= box_.x && x < box_.x + box_.width; }

  // A column is print where it is dark in an eighth or more of the box's
  // rows, none of them in the box's top or bottom eighth; the page's
  // edge or corner, turned across the box, reaches those (rim). A column
  // dark in over four fifths of the box's rows is the background beyond the
  // page or a border where four fifths of the rows around them lie below
  // the border's level as well, the line's paper where almost none of its
  // own do, and a glyph blurred over the box's rows otherwise. After the
  // line's last print on its right (`paleBorder`) such rows make a border
  // however pale beside the print (a table lighter than the line's split,
  // far below its paper), inside the box as well (a detector's box can run
  // on over the table): a 2 x 44 zone the page's edge cuts after its 36th
  // glyph reads as a whole 2 x 36 one, where a zone cut at its start loses
  // the head its test refuses, and a zone that starts close to a pale
  // page's edge, whole, reads.
  Column at(int x, bool paleBorder) const {
    const cv::Mat column = grey_.col(x);
    const cv::Mat dark = column.rowRange(top_, top_ + box_.height) <= split_;
    const int n = cv::countNonZero(dark);
    if (n > most_ || paleBorder) {
      const cv::Mat below = column < borderLevel_;
      if (cv::countNonZero(below) > below.rows * 4 / 5 || colourBorder(x)) return Column::border;
      if (n > most_)
        return cv::countNonZero(below.rowRange(top_, top_ + box_.height)) < least_ ? Column::paper : Column::print;
    }
    // Within the box, dark in its rim is the line's own print, turned.
    if (n > cv::countNonZero(dark.rowRange(rim_, box_.height - rim_))) return inBox(x) ? Column::print : Column::rim;
    return n >= least_ ? Column::print : Column::paper;
  }

 private:
  // Column x lies in a run of columns a border's drop below the paper in
  // one colour channel that reaches on to the band's left or right edge (a
  // tenth of that run's columns may miss it).
  bool colourBorder(int x) const {
    for (const std::vector<int>& counted : colourBorders_) {
      const int n = static_cast<int>(counted.size()) - 1;
      if (counted[x + 1] == counted[x]) continue;
      if ((counted[n] - counted[x]) * 10 >= (n - x) * 9 || counted[x + 1] * 10 >= (x + 1) * 9) return true;
    }
    return false;
  }

  cv::Rect box_;
  int height_ = 0, top_ = 0, least_ = 0, most_ = 0, rim_ = 0;
  cv::Mat grey_;
  // Per colour channel: how many of the columns before each lie a border's
  // drop below the line's paper over four fifths of the reach's rows.
  std::vector<std::vector<int>> colourBorders_;
  double split_ = 0.0, borderLevel_ = 0.0;
  bool usable_ = false;
};

}  // namespace

bool lineInkClearOfEdges(const cv::RotatedRect& line, const cv::Mat& band) {
  const LineColumns columns(line, band);
  if (!columns.usable()) return true;
  using Column = LineColumns::Column;
  const cv::Rect& box = columns.box();
  const int gap = std::max(2, columns.height() / 4);
  // From the box's last print outward. Print that goes on beyond the box,
  // glyph after glyph with gaps of paper under a quarter of the line height,
  // to the band's edge runs off. So does print that a border follows within
  // such a gap: the page's edge cuts the line as the frame's would. A box
  // reaching into the border or past the print is walked from its last
  // print.
  const auto runsOff = [&](int last, int step) {
    int x = last;
    while (columns.inBox(x)) {
      const Column c = columns.at(x, step > 0);
      if (c != Column::border && c != Column::paper) break;
      x -= step;
    }
    if (!columns.inBox(x)) return false;
    bool beyond = false;
    int paper = 0;  // beyond the box, since the last print
    int since = 0;  // since the last print
    for (; x >= 0 && x < band.cols; x += step) {
      const Column c = columns.at(x, step > 0);
      if (c == Column::border) return since <= gap;
      if (c == Column::rim) return false;
      if (c == Column::print) {
        beyond = beyond || !columns.inBox(x);
        paper = since = 0;
      } else {
        ++since;
        if (!columns.inBox(x) && ++paper > gap) return false;
      }
    }
    return beyond && std::abs(last + step - (step > 0 ? band.cols : -1)) <= columns.height();
  };
  const bool left = runsOff(box.x, -1);
  const bool right = runsOff(box.x + box.width - 1, 1);
  if (left || right)
    vyr_log(0, "line %d..%d in %dx%d: print runs into the %s edge", box.x, box.x + box.width, band.cols, band.rows,
            left ? "left" : "right");
  return !left && !right;
}

int printAfterLine(const cv::RotatedRect& line, const cv::Mat& band, float pitch, int skip, int room) {
  // The line's last glyphs in a level box: a turned line's bounding box
  // spans rows its end does not reach, where the page's edge or the other
  // line can lie.
  const cv::RotatedRect level = levelRect(line);
  const float rad = level.angle * static_cast<float>(CV_PI) / 180.f;
  const float tail = std::min(level.size.width, kTailPitches * pitch);
  const float along = level.size.width / 2 - tail / 2;
  const cv::RotatedRect last(level.center + cv::Point2f(along * std::cos(rad), along * std::sin(rad)),
                             cv::Size2f(tail, level.size.height + tail * std::fabs(std::sin(rad))), 0.f);
  const LineColumns columns(last, band);
  if (!columns.usable()) return 0;
  const cv::Rect& box = columns.box();
  const int end = box.x + box.width, to = std::min(band.cols, end + std::max(0, room));
  int n = 0;
  for (int x = end + std::max(0, skip); x < to; ++x)
    if (columns.at(x, true) == LineColumns::Column::print) ++n;
  return n;
}

bool shortZoneClearOfFrame(const cv::RotatedRect& line1, const cv::RotatedRect& line2, int sz1, int sz2,
                           const cv::Mat& band) {
  if (sz1 != 36 && sz2 != 36) return true;
  for (const cv::RotatedRect* line : {&line1, &line2}) {
    const cv::Rect2f box = line->boundingRect2f();
    const float pitch = std::max(line->size.width, line->size.height) / 36.f;
    const float room = static_cast<float>(band.cols - 1) - (box.x + box.width);
    if (room < kShortZoneRoom * pitch) {
      vyr_log(0, "a line of 36 glyphs ends %.1f from the band's right edge, under %.1f pitches of %.1f: a longer "
              "zone may go on beyond", room, kShortZoneRoom, pitch);
      return false;
    }
    const int after =
        printAfterLine(*line, band, pitch, cvRound(kLastGlyphTail * pitch), cvRound(kShortZoneRoom * pitch));
    if (static_cast<float>(after) >= kPrintAfterShortLine * pitch) {
      vyr_log(0, "a line of 36 glyphs has print in %d columns from %.1f to %.1f pitches after it (pitch %.1f): "
              "the line goes on", after, kLastGlyphTail, kShortZoneRoom, pitch);
      return false;
    }
  }
  return true;
}

bool comp_Point2f_x(cv::Point2f a, cv::Point2f b) { return a.x < b.x; }

namespace {

// A line whose boxes match the templates this well on average (per mille)
// reads plainly: on the held-out damaged pages the plain grey beat such an
// ink-plane line by at most a few points.
constexpr double kPlainGlyphs = 960.0;

// The planes a colour line may be binarised from.
enum LinePlane { kInk = 0, kGrey = 1 };

void planeOf(cv::Mat& rgb, cv::Mat& grey, LinePlane plane) {
  if (plane == kInk)
    inkPlane(rgb, grey);
  else
    BGR2GRAY(rgb, grey, 0);
}

// Whether the two planes of a line differ anywhere that matters: on a grey
// frame, or print and paper without colour, they are one image.
bool planesDiffer(const cv::Mat& ink, const cv::Mat& grey) {
  if (ink.empty() || grey.empty() || ink.size() != grey.size()) return false;
  cv::Mat diff;
  cv::absdiff(ink, grey, diff);
  return cv::mean(diff)[0] >= 2.0;
}

// Binarises both grey lines and segments them with the constants of the
// detect mode: C = `first`, then, with `retry`, 25 and 11 (the larger first
// when a line had more boxes than 44: too much became ink).
int segmentPlanes(cv::Mat (&grey)[2], cv::Mat& rgb1, cv::Mat& rgb2, cv::Mat& bin1, cv::Mat& bin2, int& sz1,
                  int& sz2, int first, bool retry) {
  preprocess1(grey[0], grey[1], bin1, bin2, kBlockSize, first);
  int s = char_segment(0, bin1, bin2, rgb1, rgb2, sz1, sz2);
  if (s == 0 || !retry) return s;
  const bool surplus = sz1 > 44 || sz2 > 44;
  for (int C : {surplus ? 25 : 11, surplus ? 11 : 25}) {
    vyr_log(0, "try threshold %d", C);
    preprocess1(grey[0], grey[1], bin1, bin2, kBlockSize, C);
    s = char_segment(0, bin1, bin2, rgb1, rgb2, sz1, sz2);
    if (s == 0) return 0;
  }
  return s;
}

// The mean of the best glyph scores of each line's boxes, as the
// segmentation just published them.
void lineScores(double (&score)[2]) {
  const std::vector<int> s = segmented_match_scores();
  const std::size_t half = s.size() / 2;
  score[0] = score[1] = 0.0;
  for (std::size_t i = 0; i < s.size(); ++i) score[i < half ? 0 : 1] += s[i];
  if (half > 0) {
    score[0] /= static_cast<double>(half);
    score[1] /= static_cast<double>(s.size() - half);
  }
}

}  // namespace

int segmentLines(cv::Mat& rgb1, cv::Mat& rgb2, cv::Mat& bin1, cv::Mat& bin2, int& sz1, int& sz2, int first,
                 bool retry) {
  cv::Mat* rgb[2] = {&rgb1, &rgb2};
  cv::Mat planes[2][2];  // [plane][line]
  bool differ = false;
  for (int k = 0; k < 2; ++k) {
    planeOf(*rgb[k], planes[kInk][k], kInk);
    planeOf(*rgb[k], planes[kGrey][k], kGrey);
    differ = differ || planesDiffer(planes[kInk][k], planes[kGrey][k]);
  }
  if (!differ) return segmentPlanes(planes[kGrey], rgb1, rgb2, bin1, bin2, sz1, sz2, first, retry);

  // A coloured stamp or band across a line reads as paper on the ink plane;
  // print with a colour of its own, or a JPEG's colour fringes about its
  // strokes, break there and stay whole on the grey. Each line takes the
  // plane on which its glyphs match the templates better: the pairs of one
  // plane first, then, where they do not settle it, the mixed pairs.
  struct Pairing {
    LinePlane plane[2];
    int code = -1;
    double score[2] = {-1.0, -1.0};
    int size[2] = {0, 0};
  };
  Pairing tried[4] = {{{kInk, kInk}}, {{kGrey, kGrey}}, {{kInk, kGrey}}, {{kGrey, kInk}}};
  int last = -1;  // the pairing the hand-over globals now hold
  const auto attempt = [&](int i) {
    Pairing& t = tried[i];
    cv::Mat grey[2] = {planes[t.plane[0]][0], planes[t.plane[1]][1]};
    sz1 = sz2 = 0;
    t.code = segmentPlanes(grey, rgb1, rgb2, bin1, bin2, sz1, sz2, first, retry);
    t.size[0] = sz1;
    t.size[1] = sz2;
    if (t.code == 0) lineScores(t.score);
    vyr_log(0, "line planes %s/%s: %d (%.0f, %.0f)", t.plane[0] == kInk ? "ink" : "grey",
            t.plane[1] == kInk ? "ink" : "grey", t.code, t.score[0], t.score[1]);
    last = i;
  };
  attempt(0);
  // Glyphs that already match plainly on the ink plane read no better on
  // the grey: the second plane costs a segmentation for nothing.
  if (tried[0].code == 0 && tried[0].score[0] >= kPlainGlyphs && tried[0].score[1] >= kPlainGlyphs) return 0;
  attempt(1);
  int chosen = -1;
  if (tried[0].code == 0 && tried[1].code == 0) {
    const bool grey0 = tried[1].score[0] > tried[0].score[0], grey1 = tried[1].score[1] > tried[0].score[1];
    chosen = grey0 == grey1 ? (grey0 ? 1 : 0) : (grey0 ? 3 : 2);
    if (chosen >= 2) {
      attempt(chosen);
      if (tried[chosen].code != 0) chosen = tried[1].score[0] + tried[1].score[1] > tried[0].score[0] + tried[0].score[1] ? 1 : 0;
    }
  } else {
    // A line that does not split on one plane takes the other; the mixed
    // pairs show whether the other line reads better on its own plane. A
    // pairing is tried only where each line split on its plane before.
    const auto split = [&](int line, LinePlane plane) {
      const int n = tried[plane == kInk ? 0 : 1].size[line];
      return n == 44 || n == 36;
    };
    for (int i : {2, 3})
      if (split(0, tried[i].plane[0]) && split(1, tried[i].plane[1])) attempt(i);
    for (int i = 0; i < 4; ++i)
      if (tried[i].code == 0 &&
          (chosen < 0 || tried[i].score[0] + tried[i].score[1] > tried[chosen].score[0] + tried[chosen].score[1]))
        chosen = i;
    if (chosen < 0) return tried[1].code;
  }
  if (chosen != last) attempt(chosen);
  return tried[chosen].code;
}

_myTextRect detectLettersRect(cv::Mat& mask, int k) {
  _myTextRect result;
  if (mask.empty() || mask.type() != CV_8UC1 || k < 1) return result;
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, 1));
  cv::Mat linemask;
  cv::morphologyEx(mask, linemask, cv::MORPH_CLOSE, element);
  std::vector<std::vector<cv::Point>> contours_mask;
  cv::findContours(linemask, contours_mask, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  for (const std::vector<cv::Point>& contour : contours_mask) {
    if (contour.size() < kMinContourPoints) continue;
    std::vector<cv::Point> poly;
    cv::approxPolyDP(contour, poly, 0.0, true);
    const cv::Rect appRect = cv::boundingRect(poly);
    if (appRect.width <= appRect.height) continue;
    result.bound_rects.push_back(appRect);
    result.rotated_rects.push_back(minAreaRect34(poly));
  }
  return result;
}

int checkLettersRect(cv::Mat& band, cv::Size reduced, _myTextRect& textRect, cv::Mat& line1_rgb,
                     cv::Mat& line2_rgb, float scale, int W) {
  std::vector<cv::RotatedRect>& rr = textRect.rotated_rects;
  const int chosen = chooseLines(rr, W, textRect.besideAllowed, textRect.beside);
  if (chosen != 0) {
    showError(chosen);
    return chosen;
  }

  cv::Rect_<float> safe[2];
  if (!calcSafeRect(rr[0], reduced, safe[0]) || !calcSafeRect(rr[1], reduced, safe[1])) {
    showError(-5);
    return -5;
  }
  if (!lineClearOfEdges(rr[0], reduced) || !lineClearOfEdges(rr[1], reduced) ||
      !lineInkClearOfEdges(inBand(rr[0], scale), band) || !lineInkClearOfEdges(inBand(rr[1], scale), band)) {
    showError(-4);
    return -4;
  }
  cv::RotatedRect line[2] = {rr[0], rr[1]};
  if (!(static_cast<int>(safe[0].y) < static_cast<int>(safe[1].y))) {
    std::swap(safe[0], safe[1]);
    std::swap(line[0], line[1]);
  }

  cv::Mat* rgb[2] = {&line1_rgb, &line2_rgb};
  // Either worker may report its line as failed; the flag is read after the
  // join only. The lines go to OpenCV's own workers: a second thread pool
  // would keep a thread spinning beside them after every scan.
  std::atomic<bool> wrong{false};
  const cv::Rect whole(0, 0, band.cols, band.rows);

  const auto deskewLine = [&](int k) {
    const cv::Point2f relative(line[k].center.x - safe[k].x, line[k].center.y - safe[k].y);
    const float roi_angle = line[k].angle < -45 ? line[k].angle + 90 : line[k].angle;
    const cv::Rect_<float> srcrect(safe[k].x * scale, safe[k].y * scale, safe[k].width * scale,
                                   safe[k].height * scale);
    // The float-to-int conversion of a rectangle rounds each member; a cut
    // that would leave the band (never on the scan path) is clipped to it.
    const cv::Rect cut = cv::Rect(srcrect) & whole;
    cv::Mat crop = cut.area() > 0 ? band(cut) : cv::Mat();
    const float longer = std::max(line[k].size.width, line[k].size.height);
    const float shorter = std::min(line[k].size.width, line[k].size.height);
    const cv::Size lineSize(static_cast<int>(longer + 8), static_cast<int>(shorter + 5));
    const cv::Size deskewSize(static_cast<int>(lineSize.width * scale), static_cast<int>(lineSize.height * scale));
    const cv::Point2f deskewCentre = relative * scale;

    bool failed = deskewCentre.x + deskewSize.width / 2 > band.cols || deskewCentre.y - deskewSize.height / 2 < 0 ||
                  deskewCentre.y + deskewSize.height / 2 > band.rows;
    if (k == 0) setZoneTurn(roi_angle);
    const bool ok = rotation_visa2(crop, *rgb[k], deskewSize, deskewCentre, roi_angle, g_rotated_struct[k], k == 0);
    g_rotated_struct[k].line_rect = srcrect;
    if (!ok || rgb[k]->empty()) failed = true;
    if (failed) wrong.store(true);
  };
  cv::parallel_for_(
      cv::Range(0, 2),
      [&](const cv::Range& lines) {
        for (int k = lines.start; k < lines.end; ++k) {
          try {
            deskewLine(k);
          } catch (const std::exception& e) {
            vyr_log(1, "deskew of line %d: %s", k + 1, e.what());
            wrong.store(true);
          }
        }
      },
      2);

  if (wrong.load()) {
    showError(-6);
    return -6;
  }
  return 0;
}

namespace {

// The lines are found in the band at 1 / k, k = columns / 600; only that
// size (and k as the scale back) is needed. 0, or for a band that cannot
// hold the lines -7 (narrower than 600 columns) or -1 (without rows).
int reducedBand(const cv::Mat& band, cv::Size& reduced, float& scale) {
  if (band.cols <= kBandUnit - 1) {
    showError(-7);
    return -7;
  }
  if (band.rows <= 0) return -1;
  const int k = band.cols / kBandUnit;
  const int rw = static_cast<int>(static_cast<float>(band.cols) / static_cast<float>(k));
  const int rh = static_cast<int>(static_cast<float>(band.rows) / static_cast<float>(k));
  if (rw <= 0 || rh <= 0) return -1;
  reduced = cv::Size(rw, rh);
  scale = static_cast<float>(k);
  return 0;
}

// 0 for lines that split, or -4 "mrz length invalid" where a line of 36
// glyphs stops too close to the band's right edge or has print after it
// (shortZoneClearOfFrame). textRect's lines are the reduced band's, `scale`
// times smaller than `band`.
int shortZoneChecked(const _myTextRect& textRect, const cv::Mat& band, float scale, int sz1, int sz2) {
  const std::vector<cv::RotatedRect>& rr = textRect.rotated_rects;
  if (rr.size() < 2 || shortZoneClearOfFrame(inBand(rr[0], scale), inBand(rr[1], scale), sz1, sz2, band)) return 0;
  showError(-4);
  return -4;
}

}  // namespace

int charDtct(cv::Mat& band, cv::Mat& mask, cv::Mat& line1_rgb, cv::Mat& line2_rgb, cv::Mat& line1,
             cv::Mat& line2, int& sz1, int& sz2) {
  cv::Size reduced;
  float scale = 0.f;
  if (const int code = reducedBand(band, reduced, scale)) return code;
  vyr_log(0, "detect letter: 6");
  _myTextRect textRect = detectLettersRect(mask, 6);
  int r = checkLettersRect(band, reduced, textRect, line1_rgb, line2_rgb, scale, reduced.width);
  bool wide = false;
  if (r == -3 || r == -2) {
    vyr_log(0, "detect letter: %d", kWideLetterKernel);
    textRect = detectLettersRect(mask, kWideLetterKernel);
    r = checkLettersRect(band, reduced, textRect, line1_rgb, line2_rgb, scale, reduced.width);
    wide = true;
  }
  if (r != 0) return r;

  const int s = segmentLines(line1_rgb, line2_rgb, line1, line2, sz1, sz2, kBinC, false);
  if (s == 0) return shortZoneChecked(textRect, band, scale, sz1, sz2);
  if (wide) return s;

  // The kernel-6 lines did not split: look again with the wider kernel. The
  // line about to be segmented is the one the visa reading must map through,
  // so line 1's record takes the new deskew's mapping.
  vyr_log(0, "detect letter: %d", kWideLetterKernel);
  textRect = detectLettersRect(mask, kWideLetterKernel);
  g_rotated_struct[0].has_inverse = false;
  r = checkLettersRect(band, reduced, textRect, line1_rgb, line2_rgb, scale, reduced.width);
  if (r != 0) return r;
  vyr_log(0, "try threshold 11");
  const int again = segmentLines(line1_rgb, line2_rgb, line1, line2, sz1, sz2, kBinC, false);
  return again == 0 ? shortZoneChecked(textRect, band, scale, sz1, sz2) : again;
}

int charDtctBeside(cv::Mat& band, cv::Mat& mask, cv::Mat& line1_rgb, cv::Mat& line2_rgb, cv::Mat& line1,
                   cv::Mat& line2, int& sz1, int& sz2) {
  cv::Size reduced;
  float scale = 0.f;
  if (const int code = reducedBand(band, reduced, scale)) return code;
  vyr_log(0, "detect letter: %d, a line beside a whole one", kWideLetterKernel);
  _myTextRect textRect = detectLettersRect(mask, kWideLetterKernel);
  textRect.besideAllowed = true;
  g_rotated_struct[0].has_inverse = false;
  const int r = checkLettersRect(band, reduced, textRect, line1_rgb, line2_rgb, scale, reduced.width);
  if (r != 0) return r;
  const int s = segmentLines(line1_rgb, line2_rgb, line1, line2, sz1, sz2, kBinC, false);
  if (s == 0) return shortZoneChecked(textRect, band, scale, sz1, sz2);
  if (!textRect.beside) return s;
  // A line made so that does not split was no line of the zone: one line
  // was found, as without it.
  g_rotated_struct[0].has_inverse = false;
  showError(-3);
  return -3;
}

bool rotation_visa(cv::Mat& input, cv::Mat& output, cv::Size size, cv::Point2f centre, double angle,
                   PASSPORT_ROTATED_STRUCT& record, bool keep) {
  return rotation_visa2(input, output, size, centre, angle, record, keep);
}

// ---- helpers off the scan path ------------------------------------------------

namespace {

// Character-sized regions of a grey band, as the band check finds them but
// with a fixed variation.
constexpr int kCharMserDelta = 5;
constexpr int kCharMserMinArea = 8;
constexpr int kCharMserMaxArea = 100;
constexpr double kCharMserVariation = 0.5;
constexpr double kCharWorkScale = 0.75;

// Light lines: print at least 33 levels darker than its 81 x 81 surroundings
// is dark; a stroke is at least 51 rows high and at most 14 columns wide.
constexpr int kLightBlock = 81;
constexpr double kLightC = 33;
constexpr int kLightCloseSide = 10;
constexpr int kLightErodeSide = 8;
constexpr int kStrokeMinHeight = 51;
constexpr int kStrokeMaxWidth = 14;
constexpr int kStrokeInset = 4;

}  // namespace

cv::Mat getMserRegion(cv::Mat& band, int grey_mode) {
  if (band.empty() || band.depth() != CV_8U || band.cols < kBandUnit) return cv::Mat();
  const float k = static_cast<float>(band.cols / kBandUnit);
  const cv::Size maskSize(static_cast<int>(static_cast<float>(band.cols) / k),
                          static_cast<int>(static_cast<float>(band.rows) / k));
  const cv::Size workSize(static_cast<int>(maskSize.width * kCharWorkScale),
                          static_cast<int>(maskSize.height * kCharWorkScale));
  if (workSize.width <= 0 || workSize.height <= 0) return cv::Mat();

  cv::Mat img, gray;
  cv::resize(band, img, workSize, 0, 0, cv::INTER_LINEAR);
  if (img.channels() > 1) {
    BGR2GRAY(img, gray, grey_mode);
    if (gray.empty()) return cv::Mat();  // a grey mode or channel count it refused
    debugShow("gray", gray);
  } else {
    gray = img;
  }
  cv::GaussianBlur(gray, gray, cv::Size(3, 3), 1.0, 0.0, cv::BORDER_DEFAULT);

  cv::Ptr<cv::MSER> mser = cv::MSER::create(kCharMserDelta, kCharMserMinArea, kCharMserMaxArea,
                                            kCharMserVariation, 0.2, 200, 1.01, 0.003, 5);
  std::vector<std::vector<cv::Point>> points;
  std::vector<cv::Rect> rects;
  mser->detectRegions(gray, points, rects);

  cv::Mat mask = cv::Mat::zeros(img.size(), CV_8UC1);
  for (const std::vector<cv::Point>& region : points) {
    const cv::Rect brect = cv::boundingRect(region);
    const float ratio = static_cast<float>(brect.height) / static_cast<float>(brect.width);
    if (ratio > 0.25f && ratio < 4.f) cv::rectangle(mask, brect, cv::Scalar(255), cv::FILLED, cv::LINE_8, 0);
  }
  cv::resize(mask, mask, maskSize, 0, 0, cv::INTER_LINEAR);
  return mask;
}

void addWhiteEdge(std::vector<cv::Rect>& rects, cv::Mat& image) {
  if (image.empty()) return;
  const auto corner = [](int64_t x, int64_t y) {
    return cv::Point(cv::saturate_cast<int>(x), cv::saturate_cast<int>(y));
  };
  const cv::Scalar white(255, 0, 0, 0);
  for (const cv::Rect& r : rects) {
    const int64_t x = r.x, y = r.y, right = x + r.width, bottom = y + r.height;
    cv::rectangle(image, corner(x, y), corner(right - 1, bottom - 1), white, 1, cv::LINE_8, 0);
    cv::rectangle(image, corner(x + 1, y + 1), corner(right - 2, bottom - 2), white, 1, cv::LINE_8, 0);
  }
}

std::vector<int> filterLightline(cv::Mat& image) {
  std::vector<int> result = {image.cols + kStrokeInset, -kStrokeInset};  // no stroke
  const int cn = image.channels();
  if (image.empty() || image.depth() != CV_8U || (cn != 1 && cn != 3 && cn != 4)) {
    vyr_log(1, "filterLightline: unsupported image (%d x %d, depth %d, %d channels)", image.cols, image.rows,
            image.depth(), cn);
    return result;
  }
  cv::Mat gray;
  if (cn > 1)
    cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  else
    gray = image;

  // Dark areas of the page, closed over thin print and grown by the erosion;
  // the column padded on the left darkens the first columns too.
  cv::Mat mask;
  cv::adaptiveThreshold(gray, mask, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, kLightBlock, kLightC);
  cv::morphologyEx(mask, mask, cv::MORPH_CLOSE,
                   cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kLightCloseSide, kLightCloseSide)));
  cv::copyMakeBorder(mask, mask, 0, 0, 1, 0, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::erode(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kLightErodeSide, kLightErodeSide)));
  mask = mask(cv::Rect(1, 0, image.cols, image.rows));

  // Rising brightness only: the 8-bit derivative drops falling edges.
  cv::Mat sobel, bright, strokes;
  cv::Sobel(gray, sobel, CV_8U, 1, 0, 3, 1, 0, cv::BORDER_DEFAULT);
  bright = cv::Mat::zeros(image.rows, image.cols, CV_8UC1);
  sobel.copyTo(bright, mask);
  cv::threshold(bright, strokes, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);

  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(strokes, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  int right = strokes.cols, left = 0;
  for (const std::vector<cv::Point>& contour : contours) {
    const cv::Rect box = cv::boundingRect(contour);
    if (box.height < kStrokeMinHeight || box.width > kStrokeMaxWidth) continue;
    right = std::min(right, box.x + box.width);
    left = std::max(left, box.x);
  }
  result = {right + kStrokeInset, left - kStrokeInset};
  return result;
}
