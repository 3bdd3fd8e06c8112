#include "card_detect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "card_locate.h"
#include "getfaceimage.h"
#include "global.h"
#include "postprocess_cardai.h"
#include "preprocess.h"
#include "rotated_rect34.h"
#include "scrfd.h"
#include "test_ocr_result.h"
#include "utils.h"
#include "vyr_crnn.h"
#include "vyr_log.h"

namespace {

constexpr int kWorkUnit = 400;  // the working image is frame.cols / (cols / 400) wide

// The new camera's back side: a bright mark at the card slot's right edge
// tells where two rows of the sensor need smoothing.
constexpr int kBandFrameWidth = 1600;
const cv::Rect kMarkWindow(1420, 300, 150, 300);
constexpr std::size_t kMarkMinPoints = 101;
constexpr int kMarkMinWidth = 11;
constexpr int kMarkMinHeight = 21;
constexpr int kMarkMaxHeight = 49;
constexpr int kBandAHeight = 10;
constexpr int kBandBHeight = 8;
constexpr int kBandMedian = 5;

// The back's OCR-B lines on the small card (showsBackLines): ink by a mean
// threshold of 15 x 15 and 15 levels (the pale guilloche stays out, the
// lines of a blurred back still show), the characters joined by a 9 x 1
// closing; a line fills 0.35 of its box or more (a wave of the guilloche that
// still shows fills less).
constexpr int kLineBlock = 15;
constexpr double kLineOffset = 15;
constexpr double kLineMinFill = 0.35;
constexpr int kLineJoin = 9;
constexpr double kLineMinLength = 0.6;
// A line the cut cuts off (it touches one side) shows part of its length
// only: the zone lines of pages running out of the cut's top or bottom
// showed 0.41 to 0.59 of the width, 0.024 to 0.037 of the height thick.
// Narrower than kLineMinLength, such a line must be 0.02 of the height
// thick: along a damaged photo side's top the card's outline, blurred by
// motion, ran 0.43 of the width at 0.016. Set as low as 0.2, the length
// limit turned no photo side of the card sets into a back.
constexpr double kLineCutMinLength = 0.4;
constexpr double kLineCutMinThickness = 0.02;
constexpr double kLineMaxHeight = 0.12;
constexpr double kLineBand = 0.3;
constexpr double kLineEdge = 0.03;
constexpr int kBackLinesShown = 2;
// The full cut is also looked at more loosely: the 9-pixel
// join leaves the glyphs of a line apart at full size, so there it spans
// 0.025 of the card, about 0.85 of the pitch of the back's glyphs (30 over
// 0.89 of the card; a row of fillers leaves two thirds of it between them).
// Wider, it joins the crests of the guilloche into bands.
constexpr double kLineJoinShare = 0.025;
// At full size the card's outline, blurred, and the strip beyond it keep
// their middle line within the outer 4 % of the cut's height; a line of
// print the cut cuts off, or the top line of an upside-down back, reaches
// past 7 % at one end at least.
constexpr double kLineEdgeBand = 0.05;
// A line of print is 0.025 of the cut's height or more at full size (the
// back's glyphs 0.05, the zone of a page seen as a card 0.025 to 0.03); the
// card's sharp outline slanting across the cut is thinner than 0.01.
constexpr double kLineMinThickness = 0.015;
// A zone's line as the MRZ recogniser reads it (showsZoneText): 20
// characters or more, read at 0.9 or more on average, with three fillers in
// a row or 12 digits or more (a zone's second line runs its dates and check
// digits without a filler; a back's first line is mostly digits). No photo
// side prints a filler: the lines counted on the photo sides of the card
// sets read as the APEC card's title, a card number or garbage, none with a
// '<' and none of 20 characters with more than 3 digits, while the zone
// lines of pages cut for a card read with their fillers at 0.99, or as the
// 26 characters of a second line with 17 digits at 0.994.
constexpr std::size_t kZoneTextMinLength = 20;
constexpr double kZoneTextMinScore = 0.9;
constexpr const char* kZoneTextFillers = "<<<";
constexpr long kZoneTextMinDigits = 12;
// Kept around a line's rectangle for the recogniser, a share of its
// thickness (the rectangle hugs the ink).
constexpr double kZoneTextMargin = 0.35;
// The strips read across the outer bands behind a weak face (bandStrips):
// a back's glyphs stand 0.05 of the cut's height, so a strip of 0.06 (with
// the margin above, about 0.1) holds a line whole. A step of 24 levels is
// an edge of ink on the paler card; 20 steps along a row are 10 glyphs.
constexpr double kBandStripThickness = 0.06;
constexpr double kBandStripWidth = 0.96;
constexpr int kStrokeStep = 24;
constexpr double kBandStripMinStrokes = 20;
constexpr int kBandStripsPerBand = 3;

// A page's upper part, its photograph and fields, can pass for a photo side
// (pages of a collage the page search does not take): its zone lies below
// the "card". The card's rectangle moved half its height towards the card's
// bottom, as the face shows it, holds the card's lower half and as much
// below it; on the photo sides of the card sets no line there read as a
// zone's, while pages of 2 x 2 collages cut so read their zone's lines at
// 0.97 to 1.0.
constexpr float kBelowCardShift = 0.5f;

// A JPEG cut short decodes with every row after the break a copy of the
// last row it held, and a card the break runs through goes on below it only
// as streaks, which the card detector's outline ends at: a card reaching to
// within kCardNearBreak of its height of such rows may have lost the part
// where a back prints its zone, the lines that would stand against a weak
// "face" (backs blurred or cut so showed "faces" of 0.22 and 0.23; photo
// sides cut so scored their photograph at 0.54 to 0.65, and stay photo
// sides). The working frame's scaling leaves the copies a level or two
// apart. Runs shorter than kRepeatedRowsShare of the frame's rows are left
// alone: rendered scenes end in up to 16 rows of 1,200 as alike (a flat
// table below the card).
constexpr double kRepeatedRowsShare = 0.05;
constexpr double kRepeatedRowLevels = 2;
constexpr double kCardNearBreak = 0.05;

// The rows at the frame's bottom that repeat its last row, that row counted.
int repeatedLastRows(const cv::Mat& frame) {
  if (frame.empty()) return 0;
  const cv::Mat last = frame.row(frame.rows - 1).reshape(1);
  int n = 1;
  cv::Mat d;
  for (; n < frame.rows; ++n) {
    cv::absdiff(frame.row(frame.rows - 1 - n).reshape(1), last, d);
    double most = 0;
    cv::minMaxLoc(d, nullptr, &most);
    if (most > kRepeatedRowLevels) break;
  }
  return n;
}

// Whether the card (rr on the working image, `scale` frame rows per working
// row) reaches to within kCardNearBreak of its height of the rows repeating
// the frame's last one.
bool cardReachesRepeatedRows(const cv::Mat& frame, const cv::RotatedRect& rr, float scale) {
  const int repeated = repeatedLastRows(frame);
  if (repeated < kRepeatedRowsShare * frame.rows) return false;
  cv::Point2f v[4];
  rr.points(v);
  float top = v[0].y, bottom = v[0].y;
  for (const cv::Point2f& p : v) {
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  const double first = frame.rows - repeated;
  const double height = (bottom - top) * scale;
  return height > 0 && bottom * scale >= first - kCardNearBreak * height;
}

// Level strips across the outer bands of the card (kLineBand of its height
// at the top and at the bottom), a little thicker than a back's line
// (kBandStripThickness), centred on the rows that cross the most strokes:
// in each band up to kBandStripsPerBand (a back prints three lines), each
// a strip's thickness or more from the others, where a row crosses
// kBandStripMinStrokes or more (a line of 20 glyphs crosses about twice as
// many). Strokes are steps of kStrokeStep levels or more between
// neighbouring pixels of the grey plane along the row, averaged over a
// strip's rows: a broken JPEG's bands of colour step across the rows, not
// along them, so the strips keep to the print.
std::vector<cv::RotatedRect> bandStrips(const cv::Mat& card) {
  std::vector<cv::RotatedRect> strips;
  if (card.empty() || card.depth() != CV_8U) return strips;
  const cv::Mat grey = greyPlane(card);
  if (grey.empty() || grey.cols < 2 || grey.rows < 2) return strips;
  const int rows = grey.rows, band = static_cast<int>(kLineBand * rows);
  const int half = std::max(1, static_cast<int>(kBandStripThickness * rows / 2));
  std::vector<double> strokes(static_cast<std::size_t>(rows), 0.0);
  for (int y = 0; y < rows; ++y) {
    if (y >= band && y < rows - band) continue;
    const unsigned char* p = grey.ptr<unsigned char>(y);
    int n = 0;
    for (int x = 1; x < grey.cols; ++x) n += std::abs(p[x] - p[x - 1]) >= kStrokeStep;
    strokes[static_cast<std::size_t>(y)] = n;
  }
  // Each row's strokes averaged over the strip centred on it.
  std::vector<double> around(static_cast<std::size_t>(rows), 0.0);
  for (int c = 0; c < rows; ++c) {
    if (c >= band && c < rows - band) continue;
    double sum = 0;
    int n = 0;
    for (int y = std::max(0, c - half); y <= std::min(rows - 1, c + half); ++y, ++n)
      sum += strokes[static_cast<std::size_t>(y)];
    around[static_cast<std::size_t>(c)] = sum / n;
  }
  const cv::Size2f strip(static_cast<float>(kBandStripWidth * grey.cols), static_cast<float>(2 * half));
  for (const auto& range : {std::make_pair(0, band), std::make_pair(rows - band, rows)}) {
    std::vector<int> taken;
    for (int pick = 0; pick < kBandStripsPerBand; ++pick) {
      int best = -1;
      double bestStrokes = kBandStripMinStrokes;
      for (int c = range.first; c < range.second; ++c) {
        if (std::any_of(taken.begin(), taken.end(), [&](int t) { return std::abs(c - t) < 2 * half; })) continue;
        const double v = around[static_cast<std::size_t>(c)];
        if (v >= bestStrokes) {
          bestStrokes = v;
          best = c;
        }
      }
      if (best < 0) break;
      strips.emplace_back(cv::Point2f(grey.cols / 2.f, static_cast<float>(best)), strip, 0.f);
      taken.push_back(best);
    }
  }
  return strips;
}

// Whether a line in the frame from the middle of the card (rr on the
// working image, the frame s times as large) to half its height below it
// reads as a zone's, the card upright or, with upsideDown, turned by 180
// degrees as the face showed it.
bool zoneBelowCard(cv::Mat& frame, const cv::Mat& small_gray, const cv::RotatedRect& rr, bool upsideDown, int s) {
  cv::Point2f down = cutDownward(rr);
  if (upsideDown) down = -down;
  cv::RotatedRect below = rr;
  below.center += down * (kBelowCardShift * std::min(rr.size.width, rr.size.height));
  cv::Rect_<float> safe;
  if (!calcSafeRect(below, small_gray, safe)) return false;
  // The full-size cut and its reading cost a photo side some 12 ms: they
  // wait for a line at the working size (a zone's two lines show as one or
  // two there; on two in three photo sides nothing does).
  cv::Mat grey = small_gray, cut;
  if (imgRotate_2(grey, cut, safe, below, 1) != 0) return false;
  std::vector<cv::RotatedRect> atWorkSize;
  showsBackLines(cut, LineMeasure::Slanting, &atWorkSize);
  if (atWorkSize.empty()) return false;
  if (imgRotate_2(frame, cut, safe, below, s) != 0) return false;
  if (upsideDown) cv::flip(cut, cut, -1);
  // Both measures' lines: a letter-spaced zone joins into lines only at the
  // wider join.
  std::vector<cv::RotatedRect> lines, loose;
  showsBackLines(cut, LineMeasure::Slanting, &lines);
  showsBackLines(cut, LineMeasure::Loose, &loose);
  lines.insert(lines.end(), loose.begin(), loose.end());
  return showsZoneText(cut, lines, true);
}

bool inside(const cv::Rect& r, const cv::Mat& m) {
  return r.width > 0 && r.height > 0 && (r & cv::Rect(0, 0, m.cols, m.rows)) == r;
}

// The corners and the card rectangle in random colours, then the crop.
void showCorners(const cv::Mat& small, const std::vector<cv::Point>& corner, const cv::RotatedRect& rr,
                 cv::Mat& showmat) {
  showmat = small.clone();
  cv::RNG rng(static_cast<uint64_t>(std::time(nullptr)));
  auto colour = [&rng] { return cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255)); };
  for (const cv::Point& p : corner) cv::circle(showmat, p, 5, colour(), 1, cv::LINE_8);
  cv::Point2f v[4];
  rr.points(v);
  for (int k = 0; k < 4; ++k)
    cv::line(showmat, cv::Point(cvRound(v[k].x), cvRound(v[k].y)),
             cv::Point(cvRound(v[(k + 1) % 4].x), cvRound(v[(k + 1) % 4].y)), colour(), 1, cv::LINE_8);
  debugShow("card_detect", showmat);
}

}  // namespace

bool cardShowsBack(const cv::Mat& card, CardCut cut, int camera, float faceHeat) {
  if (cut == CardCut::Small) return showsBackLines(card, LineMeasure::Upright);
  // At full size the lines of a zone stay apart where they slant across the
  // cut (a page of a collage taken for a card, its photograph scored at the
  // usual heat); at the small size they ran together. The test is cheap.
  std::vector<cv::RotatedRect> lines;
  if (showsBackLines(card, LineMeasure::Slanting, &lines)) return true;
  // A weak face stands only where neither lines whose glyphs stand apart
  // at full size (joined wider) nor the strict back-line search show the
  // back.
  const bool weakFace = faceHeat < kFaceHeatThreshold;
  std::vector<cv::RotatedRect> loose;
  const bool looseBack = showsBackLines(card, LineMeasure::Loose, &loose);
  if (weakFace && (looseBack || showsBackZone(card, camera))) return true;
  if (weakFace) lines.insert(lines.end(), loose.begin(), loose.end());
  // One line of a zone is enough where it reads as one: a page's zone the
  // cut cuts short or leaves one line of, a back whose other lines a broken
  // JPEG took.
  if (showsZoneText(card, lines)) return true;
  // Behind a weak face the outer bands are also read strip by strip: a
  // broken JPEG's bands of colour can break a back's lines for the line
  // search where the MRZ recogniser still reads them.
  if (weakFace && showsZoneText(card, bandStrips(card))) return true;
  // Behind a face at the usual heat the lines joined wider are read too: a
  // blurred zone's line breaks into pieces at the 9-pixel join, and only
  // reading it tells it from the guilloche's bands. Such a face shows which
  // way up the card lies, so they are read upright only (three in ten of
  // the rendered photo sides show such a line, most often the APEC card's
  // title).
  return !weakFace && showsZoneText(card, loose, true);
}

bool showsZoneText(const cv::Mat& card, const std::vector<cv::RotatedRect>& lines, bool uprightOnly) {
  if (lines.empty() || card.empty() || card.depth() != CV_8U) return false;
  const cv::Mat grey = greyPlane(card);
  if (grey.empty()) return false;
  for (const cv::RotatedRect& line : lines) {
    float angle = line.angle;
    cv::Size2f size = line.size;
    if (size.width < size.height) {
      angle += 90.f;
      std::swap(size.width, size.height);
    }
    const double margin = kZoneTextMargin * size.height;
    const cv::Size out(cvRound(size.width + 2 * margin), cvRound(size.height + 2 * margin));
    if (out.width < 2 || out.height < 2) continue;
    // The line turned level and cut out in one warp; what lies past the
    // card's edge repeats the edge.
    cv::Mat m = cv::getRotationMatrix2D(line.center, angle, 1.0);
    m.at<double>(0, 2) += 0.5 * out.width - line.center.x;
    m.at<double>(1, 2) += 0.5 * out.height - line.center.y;
    cv::Mat level;
    cv::warpAffine(grey, level, m, out, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    // The card lies upright or upside down as its "face" showed it.
    for (int turn = 0; turn < (uprightOnly ? 1 : 2); ++turn) {
      if (turn == 1) cv::rotate(level, level, cv::ROTATE_180);
      const TextLine t = crnn_extract_mrz(level, 'X');
      if (t.text.size() < kZoneTextMinLength || t.scores.empty()) continue;
      const auto digits = std::count_if(t.text.begin(), t.text.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (t.text.find(kZoneTextFillers) == std::string::npos && digits < kZoneTextMinDigits) continue;
      double mean = 0;
      for (float score : t.scores) mean += score;
      mean /= static_cast<double>(t.scores.size());
      if (mean < kZoneTextMinScore) continue;
      vyr_log(0, "card face: a line reads as a zone's [%s] (%.3f)", t.text.c_str(), mean);
      return true;
    }
  }
  return false;
}

int findPhotoFace(const cv::Mat& card_small, cv::Rect& faceRect, float* heat) {
  if (heat != nullptr) *heat = 0.f;
  if (cardShowsBack(card_small, CardCut::Small)) {
    vyr_log(0, "card face: the card shows the back's lines");
    return 0;
  }
  cv::Mat face;
  return cardPhotoFace(card_small, face, faceRect, heat);
}

CardSize expectedCardSize(int camera) { return camera == 1 ? CardSize{247, 154} : CardSize{210, 132}; }

int checkCardSize(const cv::RotatedRect& rr, int card_w, int card_h) {
  const int L = static_cast<int>(std::max(rr.size.width, rr.size.height));
  const int S = static_cast<int>(std::min(rr.size.width, rr.size.height));
  if (L < card_w - kCardSizeTolerance || L > card_w + kCardSizeTolerance || S < card_h - kCardSizeTolerance ||
      S > card_h + kCardSizeTolerance)
    return -3;
  return 0;
}

bool cardBackBands(const cv::Mat& frame, cv::Rect& bandA, cv::Rect& bandB) {
  if (frame.cols != kBandFrameWidth || !inside(kMarkWindow, frame) || frame.depth() != CV_8U) return false;
  cv::Mat window;
  if (frame.channels() == 3)
    cv::cvtColor(frame(kMarkWindow), window, cv::COLOR_BGR2GRAY);
  else if (frame.channels() == 1)
    window = frame(kMarkWindow).clone();
  else
    return false;
  cv::threshold(window, window, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  cv::morphologyEx(window, window, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
  cv::morphologyEx(window, window, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, 20)));
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(window, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  for (const std::vector<cv::Point>& c : contours) {
    if (c.size() < kMarkMinPoints) continue;
    const cv::Rect b = cv::boundingRect(c);
    if (b.width < kMarkMinWidth || b.height < kMarkMinHeight || b.height > kMarkMaxHeight) continue;
    // Only the first qualifying mark counts, even when it touches the edge.
    if (b.x <= 0 || b.y <= 0) return false;
    const int top = kMarkWindow.y + b.y;
    const cv::Rect a(0, top + b.height / 5, kBandFrameWidth, kBandAHeight);
    const cv::Rect bb(0, top + 6 * (b.height / 7), kBandFrameWidth, kBandBHeight);
    if (!inside(a, frame) || !inside(bb, frame)) return false;
    bandA = a;
    bandB = bb;
    return true;
  }
  return false;
}

bool smoothCardBackBands(cv::Mat& frame) {
  cv::Rect a, b;
  if (!cardBackBands(frame, a, b)) return false;
  for (const cv::Rect& band : {a, b}) {
    cv::Mat part = frame(band).clone();
    cv::medianBlur(part, part, kBandMedian);
    part.copyTo(frame(band));
  }
  return true;
}

bool showsBackLines(const cv::Mat& card, LineMeasure measure, std::vector<cv::RotatedRect>* lines) {
  if (card.empty() || card.depth() != CV_8U || card.cols < kLineBlock || card.rows < kLineBlock) return false;
  const cv::Mat grey = greyPlane(card);
  if (grey.empty()) return false;
  const bool slanting = measure != LineMeasure::Upright;
  const bool loose = measure == LineMeasure::Loose;
  const int join = loose ? std::max(kLineJoin, cvRound(kLineJoinShare * card.cols)) : kLineJoin;
  cv::Mat ink;
  cv::adaptiveThreshold(grey, ink, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, kLineBlock, kLineOffset);
  cv::morphologyEx(ink, ink, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(join, 1)));
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
  const double W = card.cols, H = card.rows;
  int top = 0, bottom = 0;
  for (int i = 1; i < n; ++i) {
    const int x = stats.at<int>(i, cv::CC_STAT_LEFT), y = stats.at<int>(i, cv::CC_STAT_TOP);
    const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    const double area = stats.at<int>(i, cv::CC_STAT_AREA);
    const int sides = (x == 0) + (y == 0) + (x + w == card.cols) + (y + h == card.rows);
    // The card's own edge and what lies beyond it are no print. Upright, the
    // outer rows are left out. Slanting, what runs into two sides of the cut
    // (an edge of the frame where the cut reaches past it) and what keeps
    // along the top or the bottom (below); a line touching one side counts,
    // as a line of print the cut cuts off does (the zone of a page above the
    // one taken for a card, its first line running out of the cut's top).
    if (slanting ? sides > 1 : y <= kLineEdge * H || y + h >= (1 - kLineEdge) * H) continue;
    const double minLength = slanting && sides == 1 ? kLineCutMinLength : kLineMinLength;
    if (w < minLength * W) continue;
    double length = w, thickness = h;
    cv::RotatedRect along(cv::Point2f(x + 0.5f * w, y + 0.5f * h),
                          cv::Size2f(static_cast<float>(w), static_cast<float>(h)), 0.f);
    if (slanting) {
      // A line that slants across the cut is measured along itself.
      std::vector<cv::Point> points;
      cv::findNonZero(labels(cv::Rect(x, y, w, h)) == i, points);
      const cv::RotatedRect rr = minAreaRect34(points);
      along = cv::RotatedRect(rr.center + cv::Point2f(static_cast<float>(x), static_cast<float>(y)), rr.size,
                              rr.angle);
      // Pixel centres span one pixel less than the pixels do.
      length = std::max(rr.size.width, rr.size.height) + 1;
      thickness = std::min(rr.size.width, rr.size.height) + 1;
      // The rows of the ends of its middle line (the middles of the short
      // sides) on the cut.
      cv::Point2f v[4];
      rr.points(v);
      const bool firstLong = cv::norm(v[1] - v[0]) >= cv::norm(v[2] - v[1]);
      const float a = y + (firstLong ? v[1].y + v[2].y : v[0].y + v[1].y) / 2;
      const float b = y + (firstLong ? v[3].y + v[0].y : v[2].y + v[3].y) / 2;
      if (std::max(a, b) < kLineEdgeBand * H || std::min(a, b) > (1 - kLineEdgeBand) * H) continue;
    }
    if (length < minLength * W || thickness > kLineMaxHeight * H || area < kLineMinFill * length * thickness ||
        (slanting && thickness < kLineMinThickness * H) ||
        (w < kLineMinLength * W && thickness < kLineCutMinThickness * H))
      continue;
    if (lines != nullptr) lines->push_back(along);
    const double c = y + 0.5 * h;
    if (c < kLineBand * H) ++top;
    if (c > (1 - kLineBand) * H) ++bottom;
  }
  return top >= kBackLinesShown || bottom >= kBackLinesShown;
}

int get_card_rect(cv::Mat& frame, cv::Mat& small_color, cv::Mat& small_gray, int card_w, int card_h,
                  int camera, std::vector<cv::Point>& corner, cv::Mat& card, bool& isfront,
                  cv::Rect& rectFace, float* faceHeat) {
  if (corner.empty() || frame.empty() || small_color.empty() || frame.cols < kWorkUnit) return -1;
  try {
    cv::RotatedRect roi_rect = minAreaRect34(corner);
    cv::Mat showmat;
    if (isDebugShow()) showCorners(small_color, corner, roi_rect, showmat);

    if (checkCardSize(roi_rect, card_w, card_h) != 0) return -3;

    cv::Rect_<float> safeBoundRct;
    if (!calcSafeRect(roi_rect, small_gray, safeBoundRct)) return -1;
    if (isDebugShow()) {
      cv::rectangle(showmat,
                    cv::Rect(cvRound(safeBoundRct.x), cvRound(safeBoundRct.y), cvRound(safeBoundRct.width),
                             cvRound(safeBoundRct.height)),
                    cv::Scalar(0, 0, 255), 1, cv::LINE_8);
      debugShow("card_detect", showmat);
    }

    cv::Mat card_small;
    if (imgRotate_2(small_color, card_small, safeBoundRct, roi_rect, 1) != 0) return -1;

    isfront = false;
    cv::Rect facerectTmp;
    float heat = 0.f;
    const int r = findPhotoFace(card_small, facerectTmp, &heat);
    if (faceHeat != nullptr) *faceHeat = heat;
    const float s = static_cast<float>(frame.cols / kWorkUnit);
    if (r == 1 || r == 2) {
      if (heat < kFaceHeatThreshold && cardReachesRepeatedRows(frame, roi_rect, s)) {
        vyr_log(0, "card: a weak face, but the card reaches rows repeating the frame's last one (a cut JPEG)");
        return -1;
      }
      if (zoneBelowCard(frame, small_gray, roi_rect, r == 2, static_cast<int>(s))) {
        vyr_log(0, "card: a face, but a zone's line below the card: a page's upper part");
        return -1;
      }
      isfront = true;
      rectFace = cv::Rect(static_cast<int>(facerectTmp.x * s), static_cast<int>(facerectTmp.y * s),
                          static_cast<int>(facerectTmp.width * s), static_cast<int>(facerectTmp.height * s));
    }

    cv::Mat srcbk = frame.clone();
    if (!isfront && camera != 1) smoothCardBackBands(srcbk);

    cv::Mat cut;
    if (imgRotate_2(srcbk, cut, safeBoundRct, roi_rect, static_cast<int>(s)) != 0) return -1;
    if (isfront && r == 2) cv::flip(cut, cut, -1);
    card = cut;
    return 0;
  } catch (const std::exception& e) {
    vyr_log(1, "card rect: %s", e.what());
    return -1;
  }
}

int detect_card(cv::Mat& frame, cv::Mat& card, bool& isfront, cv::Rect& rectFace, int camera, float* faceHeat) {
  const double start = vyr_get_current_time();
  const CardSize expected = expectedCardSize(camera);
  if (frame.empty() || frame.cols < kWorkUnit || frame.depth() != CV_8U) {
    vyr_log(0, "card detect: frame %dx%d cannot be searched", frame.cols, frame.rows);
    return -1;
  }
  try {
    const int g = frame.cols / kWorkUnit;
    const cv::Size work(frame.cols / g, frame.rows / g);
    if (work.height < 1) return -1;
    cv::Mat small_color;
    cv::resize(frame, small_color, work, 0, 0, cv::INTER_LINEAR);
    cv::Mat small_gray;
    if (small_color.channels() == 3)
      cv::cvtColor(small_color, small_gray, cv::COLOR_BGR2GRAY);
    else
      small_gray = small_color;

    std::vector<BoxfWithLandmarksType> detected_boxes_kps;
    int r = detect_card_ai(small_color, detected_boxes_kps);
    if (r != 0) return r;
    std::vector<cv::Point> corner;
    r = postprocess_card_ai(small_color, camera, detected_boxes_kps, corner, static_cast<float>(g));
    if (r != 0) return r;
    r = get_card_rect(frame, small_color, small_gray, expected.longSide, expected.shortSide, camera, corner, card,
                      isfront, rectFace, faceHeat);
    if (r != 0) return r;
  } catch (const std::exception& e) {
    vyr_log(1, "card detect: %s", e.what());
    return -1;
  }
  const double elapsed = vyr_get_current_time() - start;
  append_test_info_item("--卡片定位时间: ", static_cast<int>(elapsed));
  vyr_log(0, "card detect: %.3f ms", elapsed);
  return 0;
}

// ---- classic corner search ------------------------------------------------------

namespace {

// The candidate card regions of one detect_corner call, index-aligned.
struct _CardRect {
  std::vector<cv::Rect> appRects;
  std::vector<cv::RotatedRect> minRects;
};

cv::Mat adaptiveMean(const cv::Mat& gray, int blockSize, double C) {
  cv::Mat out;
  cv::adaptiveThreshold(gray, out, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, blockSize, C);
  return out;
}

cv::Mat minus(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat out;
  cv::subtract(a, b, out);
  return out;
}

void morph(cv::Mat& img, int op, int shape, cv::Size size) {
  cv::morphologyEx(img, img, op, cv::getStructuringElement(shape, size), cv::Point(-1, -1), 1,
                   cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
}

// Long and short side of a rectangle, each truncated.
int longSide(const cv::RotatedRect& r) { return static_cast<int>(std::max(r.size.width, r.size.height)); }
int shortSide(const cv::RotatedRect& r) { return static_cast<int>(std::min(r.size.width, r.size.height)); }

int diagonalOf(int card_w, int card_h) {
  return static_cast<int>(std::sqrt(static_cast<double>(card_w) * card_w + static_cast<double>(card_h) * card_h));
}

cv::Point clampTo(const cv::Point& p, int cols, int rows) {
  return cv::Point(std::min(std::max(p.x, 0), cols - 1), std::min(std::max(p.y, 0), rows - 1));
}

cv::Point2f toF(const cv::Point& p) { return cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y)); }

// One threshold variant: the adaptive threshold of block 61 and the given C,
// less the masks listed, searched once.
int singleStage(cv::Mat& gray, std::vector<cv::Point>& corners, float& areaRatio, int card_w, int card_h, double C,
                std::initializer_list<cv::Mat> removed) {
  corners.clear();
  for (const cv::Mat& m : removed)
    if (m.size() != gray.size() || m.type() != CV_8UC1) return -1;
  cv::Mat card_threshold2 = adaptiveMean(gray, 61, C);
  for (const cv::Mat& m : removed) card_threshold2 = minus(card_threshold2, m);
  return cornerSearch(gray, card_threshold2, corners, areaRatio, card_w, card_h) == -1 ? -1 : 0;
}

// The variants search an 8-bit grey region with a skin mask of its size.
bool searchable(const cv::Mat& gray, const cv::Mat& skinMask) {
  return !gray.empty() && gray.type() == CV_8UC1 && skinMask.size() == gray.size() && skinMask.type() == CV_8UC1;
}

cv::Mat highlightsOf(const cv::Mat& gray) {
  cv::Mat m;
  cv::threshold(gray, m, 247, 255, cv::THRESH_BINARY);
  return m;
}

}  // namespace

int SkinDetect7(cv::Mat& colour, cv::Mat& mask) {
  if (mask.rows != colour.rows || mask.cols != colour.cols) return -1;
  if (mask.channels() > 1 || mask.depth() != CV_8U) return -2;
  if (colour.empty()) return 0;
  if (colour.type() != CV_8UC3) return -1;
  SkinDetect(colour, mask);
  return 0;
}

int highlightDet1(cv::Mat& gray, cv::Mat& mask) { return highlightDet(gray, mask); }

int cardCorner2(cv::Mat& gray, cv::Mat& skinMask, std::vector<cv::Point>& corners, float& areaRatio, int card_w,
                int card_h) {
  if (!searchable(gray, skinMask)) return -1;
  return singleStage(gray, corners, areaRatio, card_w, card_h, 0, {skinMask});
}

int cardCorner4(cv::Mat& gray, cv::Mat& skinMask, std::vector<cv::Point>& corners, float& areaRatio, int card_w,
                int card_h) {
  if (!searchable(gray, skinMask)) return -1;
  return singleStage(gray, corners, areaRatio, card_w, card_h, 20, {skinMask, highlightsOf(gray)});
}

int cardCorner5(cv::Mat& gray, cv::Mat&, std::vector<cv::Point>& corners, float& areaRatio, int card_w,
                int card_h) {
  if (gray.empty() || gray.type() != CV_8UC1) return -1;
  return singleStage(gray, corners, areaRatio, card_w, card_h, 20, {});
}

int cardCorner_highlight(cv::Mat& gray, cv::Mat& skinMask, std::vector<cv::Point>& corners, float& areaRatio,
                         int card_w, int card_h) {
  corners.clear();
  if (!searchable(gray, skinMask)) return -1;
  // Stage 1: dark exposure.
  cv::Mat dark_exposure_binary = minus(adaptiveMean(gray, 453, -25), skinMask);
  const int r1 = cornerSearch(gray, dark_exposure_binary, corners, areaRatio, card_w, card_h);
  if (static_cast<double>(areaRatio) > 0.88) return r1;

  // Stage 2: bright exposure without the highlights.
  const cv::Mat highlight_Mask = highlightsOf(gray);
  const cv::Mat bright_exposure_binary = adaptiveMean(gray, 453, -55);
  cv::Mat bright_exposure_sub_highlight = minus(bright_exposure_binary, highlight_Mask);
  const int r2 = cornerSearch(gray, bright_exposure_sub_highlight, corners, areaRatio, card_w, card_h);
  if (r2 == 0 && static_cast<double>(areaRatio) >= 0.87) return 0;

  // Stage 3: the bright image without the skin, with and without highlights.
  cv::Mat bright_exposure_sub_skin = minus(bright_exposure_binary, skinMask);
  cv::Mat bright_exposure_sub_highlight_skin = minus(bright_exposure_sub_skin, highlight_Mask);
  std::vector<cv::Point> corner_tmp, corner_tmp1;
  float areaRatio_tmp = 0.f, areaRatio_tmp1 = 0.f;
  const int t1 = cornerSearch(gray, bright_exposure_sub_highlight_skin, corner_tmp1, areaRatio_tmp1, card_w, card_h);
  const int t0 = cornerSearch(gray, bright_exposure_sub_skin, corner_tmp, areaRatio_tmp, card_w, card_h);
  if (t0 == -1 && t1 == -1) return r2;
  const bool plain = areaRatio_tmp > areaRatio_tmp1;  // a tie keeps the one without highlights
  const float m = plain ? areaRatio_tmp : areaRatio_tmp1;
  if (static_cast<double>(m) > 0.82 && m > areaRatio) {
    corners = plain ? corner_tmp : corner_tmp1;
    return 0;
  }
  return r2 == -1 ? -1 : 0;
}

int detect_corner(cv::Mat&, cv::Mat& colour, cv::Mat& gray, int card_w, int card_h, int,
                  std::vector<cv::Point>& corners) {
  corners.clear();
  if (colour.empty() || colour.type() != CV_8UC3 || gray.type() != CV_8UC1 || gray.size() != colour.size()) {
    vyr_log(1, "detect_corner: an 8-bit BGR frame and its grey plane of the same size are needed");
    return -1;
  }
  try {
    cv::Mat skinMask = cv::Mat::zeros(colour.rows, colour.cols, CV_8UC1);
    if (SkinDetect7(colour, skinMask) < 0) return -1;

    const cv::Mat CardRegion_mask = adaptiveMean(gray, 201, card_w >= 231 ? 0 : 7);
    cv::Mat noSkin_mask = minus(CardRegion_mask, skinMask);
    cv::medianBlur(noSkin_mask, noSkin_mask, 3);
    morph(noSkin_mask, cv::MORPH_OPEN, cv::MORPH_RECT, cv::Size(8, 8));

    std::vector<std::vector<cv::Point>> card_RoughContours;
    cv::findContours(noSkin_mask, card_RoughContours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    std::vector<std::vector<cv::Point>> contours_poly(card_RoughContours.size());
    _CardRect cardRect;
    for (std::size_t i = 0; i < card_RoughContours.size(); ++i) {
      if (card_RoughContours[i].size() < 101) continue;
      cv::approxPolyDP(card_RoughContours[i], contours_poly[i], 10.0, true);
      cardRect.appRects.push_back(cv::boundingRect(contours_poly[i]));
      cardRect.minRects.push_back(minAreaRect34(contours_poly[i]));
    }
    if (cardRect.minRects.empty()) return -3;

    // A region within 9 pixels of the card wins at once; otherwise the largest
    // one whose sides both pass card_h - 30.
    std::size_t best = 0;
    long long bestArea = 0;
    for (std::size_t i = 0; i < cardRect.minRects.size(); ++i) {
      const int L = longSide(cardRect.minRects[i]);
      const int S = shortSide(cardRect.minRects[i]);
      if (std::abs(L - card_w) <= 9 && std::abs(S - card_h) <= 9) {
        best = i;
        break;
      }
      const long long area = static_cast<long long>(L) * S;
      if (area > bestArea && L > card_h - 30 && S > card_h - 30) {
        best = i;
        bestArea = area;
      }
    }

    const cv::Rect& r = cardRect.appRects[best];
    const int W = gray.cols, H = gray.rows;
    const int left = std::max(r.x, 5), top = std::max(r.y, 10);
    const cv::Rect cardrect_ex(left - 5, top - 10, std::min(W - left + 4, r.width + 10),
                               std::min(H - top + 9, r.height + 15));
    if (cardrect_ex.width < card_h - 15 || cardrect_ex.height < card_h - 15) return -3;

    cv::Mat card_gray = gray(cardrect_ex);
    cv::Mat card_skinMask = skinMask(cardrect_ex);
    using Variant = int (*)(cv::Mat&, cv::Mat&, std::vector<cv::Point>&, float&, int, int);
    const Variant variants[] = {cardCorner_highlight, cardCorner2, cardCorner4, cardCorner5};
    for (Variant v : variants) {
      std::vector<cv::Point> found;
      float ratio = 0.f;
      if (v(card_gray, card_skinMask, found, ratio, card_w, card_h) != 0) continue;
      for (const cv::Point& p : found)
        corners.push_back(clampTo(cv::Point(p.x + cardrect_ex.x, p.y + cardrect_ex.y), W, H));
      return 0;
    }
    return -3;
  } catch (const cv::Exception& e) {
    vyr_log(1, "detect_corner: %s", e.what());
    corners.clear();
    return -1;
  }
}

int cornerSearch(cv::Mat&, cv::Mat& mask, std::vector<cv::Point>& corners, float& areaRatio, int card_w,
                 int card_h) {
  if (mask.empty() || mask.type() != CV_8UC1) {
    corners.clear();
    return -1;
  }
  cv::medianBlur(mask, mask, 3);
  morph(mask, cv::MORPH_OPEN, cv::MORPH_RECT, cv::Size(5, 5));
  morph(mask, cv::MORPH_CLOSE, cv::MORPH_CROSS, cv::Size(1, 5));
  std::vector<std::vector<cv::Point>> card_contours;
  cv::findContours(mask, card_contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  corners.clear();

  auto bigEnough = [&](const std::vector<cv::Point>& poly) {
    const cv::RotatedRect rr = minAreaRect34(poly);
    return longSide(rr) > card_w - 30 && shortSide(rr) > card_h - 30;
  };

  // First pass: fine polygons, only the ends of their long edges.
  std::vector<std::vector<cv::Point>> card_contours_poly2;
  for (const std::vector<cv::Point>& c : card_contours) {
    std::vector<cv::Point> contours_tmp2;
    cv::approxPolyDP(c, contours_tmp2, 3.0, true);
    if (!bigEnough(contours_tmp2)) continue;
    const std::size_t n = contours_tmp2.size();
    auto isLong = [](const cv::Point& a, const cv::Point& b) { return pointLen(a, b) >= 16; };
    std::vector<cv::Point> tmpv;
    const bool closingLong = isLong(contours_tmp2[n - 1], contours_tmp2[0]);
    if (closingLong) tmpv.push_back(contours_tmp2[0]);
    for (std::size_t j = 1; j < n; ++j) {
      if (isLong(contours_tmp2[j - 1], contours_tmp2[j])) {
        tmpv.push_back(contours_tmp2[j - 1]);
        tmpv.push_back(contours_tmp2[j]);
      }
    }
    if (closingLong) tmpv.push_back(contours_tmp2[n - 1]);
    std::map<std::pair<int, int>, int> contourcount;
    std::vector<cv::Point> tmpvqc;
    for (const cv::Point& p : tmpv)
      if (++contourcount[{p.x, p.y}] == 1) tmpvqc.push_back(p);
    card_contours_poly2.push_back(tmpvqc);
  }
  cv::Mat unused;
  if (detectCorner(unused, mask, card_contours_poly2, corners, areaRatio, 0, card_w, card_h) != -1) return 0;
  if (detectCorner(unused, mask, card_contours_poly2, corners, areaRatio, 1, card_w, card_h) != -1) return 0;

  // Second pass: coarse polygons as they are.
  corners.clear();
  std::vector<std::vector<cv::Point>> card_contours_poly;
  for (const std::vector<cv::Point>& c : card_contours) {
    std::vector<cv::Point> contours_tmp;
    cv::approxPolyDP(c, contours_tmp, 10.0, true);
    if (bigEnough(contours_tmp)) card_contours_poly.push_back(contours_tmp);
  }
  if (detectCorner(unused, mask, card_contours_poly, corners, areaRatio, 0, card_w, card_h) != -1) return 0;
  return detectCorner(unused, mask, card_contours_poly, corners, areaRatio, 1, card_w, card_h) == -1 ? -1 : 0;
}

namespace {

// Two corners joined by one side of the card: perpendicular first arms, and
// one arm of B running back along an arm of A.
bool sidePair(const CORNER& A, const CORNER& B) {
  const cv::Point &Ak = A.corner_pt, &Ap = A.prev_pt, &An = A.next_pt;
  const cv::Point &Bk = B.corner_pt, &Bp = B.prev_pt, &Bn = B.next_pt;
  if (!vertical2_wx(Ak, Ap, Bk, Bp)) return false;
  const double d1 = calc_dist(toF(Ak), toF(Ap), toF(Bn));
  const double d2 = calc_dist(toF(Ak), toF(An), toF(Bp));
  const int s1 = cornerDirect(Ak, An, Bk, Bp);
  const int s2 = cornerDirect(Ak, Ap, Bk, Bn);
  const int l1 = pointLen(An, Bp), l2 = pointLen(Ap, Bn), l3 = pointLen(Ak, Bk);
  return (d1 < 10 && s1 == 1 && s2 == -1 && l3 >= l2) || (d2 < 10 && s1 == -1 && s2 == 1 && l3 >= l1);
}

bool fitsSides(double e1, double e2, int card_w, int card_h) {
  return (std::fabs(e1 - card_w) < 20 && std::fabs(e2 - card_h) < 20) ||
         (std::fabs(e1 - card_h) < 20 && std::fabs(e2 - card_w) < 20);
}

// Two opposite corners: each arm of B perpendicular to, and running against,
// the matching arm of A, A's vertex a card side away from both arms of B.
bool diagonalPair(const CORNER& A, const CORNER& B, int card_w, int card_h) {
  const cv::Point &Ak = A.corner_pt, &Ap = A.prev_pt, &An = A.next_pt;
  const cv::Point &Bk = B.corner_pt, &Bp = B.prev_pt, &Bn = B.next_pt;
  if (!vertical_dj(Ap, Ak, Bk, Bn) || !vertical_dj(Ak, An, Bp, Bk)) return false;
  const double e1 = calc_dist(toF(Bk), toF(Bp), toF(Ak));
  const double e2 = calc_dist(toF(Bk), toF(Bn), toF(Ak));
  if (!fitsSides(e1, e2, card_w, card_h)) return false;
  return cornerDirect(Ak, Ap, Bk, Bp) == -1 && cornerDirect(Ak, An, Bk, Bn) == -1;
}

}  // namespace

int detectCorner(cv::Mat&, cv::Mat& mask, const std::vector<std::vector<cv::Point>>& polygons,
                 std::vector<cv::Point>& corners, float& areaRatio, int mode, int card_w, int card_h) {
  std::vector<CORNER> corners_cand;
  std::vector<cv::Point> cornerstmp;
  for (const std::vector<cv::Point>& poly : polygons) {
    const std::size_t n = poly.size();
    if (n < 3) continue;
    for (std::size_t j = 0; j < n; ++j) {
      const cv::Point& cur_pt = poly[j];
      const cv::Point& prev = poly[(j + n - 1) % n];
      const cv::Point& next = poly[(j + 1) % n];
      const cv::Point& next2 = poly[(j + 2) % n];
      if (vertical3_wx(prev, cur_pt, next)) {
        corners_cand.push_back({prev, cur_pt, next});
        cornerstmp.push_back(cur_pt);
      } else if (pointLen(cur_pt, next) < 20 && vertical2_wx(prev, cur_pt, next, next2)) {
        // A rounded corner the polygon cut off with one short edge.
        corners_cand.push_back({prev, CrossPoint(prev, cur_pt, next, next2), next2});
        cornerstmp.emplace_back((cur_pt.x + next.x) / 2, (cur_pt.y + next.y) / 2);
      }
    }
  }
  if (corners_cand.size() < 2) return -1;

  const int T = (card_w >= 221 || card_h >= 141) ? 15 : 10;
  const int diag = diagonalOf(card_w, card_h);
  std::vector<CORNER> accepted;
  for (std::size_t i = 0; i + 1 < corners_cand.size(); ++i) {
    for (std::size_t k = i + 1; k < corners_cand.size(); ++k) {
      const CORNER& A = corners_cand[i];
      const CORNER& B = corners_cand[k];
      const int d = pointLen(cornerstmp[i], cornerstmp[k]);
      bool ok;
      if (std::abs(d - card_w) < T || std::abs(d - card_h) < T)
        ok = sidePair(A, B);
      else if (std::abs(d - diag) < T)
        ok = diagonalPair(A, B, card_w, card_h);
      else
        continue;
      if (ok) {
        accepted.push_back(A);
        accepted.push_back(B);
      }
    }
  }

  std::map<std::pair<int, int>, int> cornercount;
  std::vector<CORNER> cornersq;
  for (const CORNER& c : accepted)
    if (++cornercount[{c.corner_pt.x, c.corner_pt.y}] == 1) cornersq.push_back(c);
  for (const CORNER& c : cornersq) corners.push_back(c.corner_pt);
  if (corners.size() < 2) return -1;

  cornertwo_Select(mask, corners, cornersq, areaRatio, mode, card_w, card_h);
  return static_cast<double>(areaRatio) >= 0.8 && corners.size() >= 4 ? 0 : -1;
}

int cornertwo_Select(cv::Mat& image, std::vector<cv::Point>& points, const std::vector<CORNER>& corners,
                     float& areaRatio, int mode, int card_w, int card_h) {
  std::vector<cv::Point> cornerVer;
  for (const cv::Point& p : points) cornerVer.push_back(clampTo(p, image.cols, image.rows));
  if (points.size() < 2) return -1;

  const int DIAG = diagonalOf(card_w, card_h);
  float best = 0.f;
  int result = -1;
  for (std::size_t i = 0; i < cornerVer.size(); ++i) {
    for (std::size_t j = i + 1; j < cornerVer.size(); ++j) {
      float areaRatioTmp = 0.f;
      std::vector<cv::Point> cornerTmp{cornerVer[i], cornerVer[j]};
      if (corners.size() <= i || corners.size() <= j) continue;
      const CORNER& A = corners[i];
      const CORNER& B = corners[j];
      const int L = pointLen(cornerVer[i], cornerVer[j]);

      if (std::abs(L - DIAG) <= 14) {
        const cv::Point &Ak = A.corner_pt, &Bk = B.corner_pt;
        const double d1 = calc_dist(toF(Bk), toF(B.next_pt), toF(Ak));
        const double d2 = calc_dist(toF(Bk), toF(B.prev_pt), toF(Ak));
        if (vertical2(Ak, A.prev_pt, Bk, B.next_pt) && vertical2(Ak, A.next_pt, Bk, B.prev_pt) &&
            fitsSides(d1, d2, card_w, card_h)) {
          // The missing corners where the arm lines meet, and where the card's
          // sides from both vertices meet; whichever sees the diagonal more
          // nearly at a right angle.
          const cv::Point tmp_3 = CrossPoint(Ak, A.prev_pt, Bk, B.next_pt);
          const cv::Point tmp_4 = CrossPoint(Ak, A.next_pt, Bk, B.prev_pt);
          cv::Point cro1, cro2;
          const cv::Point tmp_5 = CircleCross(Ak, Bk, tmp_3, tmp_4, cro1, card_w, card_h);
          const cv::Point tmp_6 = CircleCross(Bk, Ak, tmp_3, tmp_4, cro2, card_w, card_h);
          auto deviation = [&](const cv::Point& p) { return std::fabs(lineAngle(Ak, Bk, p) - 90.0); };
          cornerTmp.push_back(deviation(cro1) > deviation(tmp_5) ? tmp_5 : cro1);
          cornerTmp.push_back(deviation(cro2) > deviation(tmp_6) ? tmp_6 : cro2);
        }
      }
      if (std::abs(L - card_w) <= 14 || std::abs(L - card_h) <= 14) corner_two(image, cornerTmp, card_w, card_h);
      if (cornerTmp.size() < 4) continue;

      for (cv::Point& p : cornerTmp) p = clampTo(p, image.cols, image.rows);
      const cv::RotatedRect roiTmp = minAreaRect34(cornerTmp);
      result = areaSize(image, roiTmp, mode, areaRatioTmp);
      if (result == 0 && areaRatioTmp > best) {
        areaRatio = areaRatioTmp;
        points = cornerTmp;
        best = areaRatioTmp;
      }
    }
  }
  return result;
}

int areaSize(cv::Mat& image, cv::RotatedRect rect, int mode, float& ratio) {
  ratio = 0.f;
  if (image.empty()) return -1;
  cv::Rect_<float> safeBoundRct;
  if (!calcSafeRect(rect, image, safeBoundRct)) return -1;
  cv::Mat cardVer;
  if (imgRotate_2(image, cardVer, safeBoundRct, rect, 1) != 0 || cardVer.rows == 0 || cardVer.cols == 0) return -1;
  try {
    morph(cardVer, cv::MORPH_CLOSE, cv::MORPH_RECT, mode == 0 ? cv::Size(5, 5) : cv::Size(20, 20));
    std::vector<std::vector<cv::Point>> card_contours;
    std::vector<cv::Vec4i> card_hierarchy;
    cv::findContours(cardVer, card_contours, card_hierarchy, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::stable_sort(card_contours.begin(), card_contours.end(), compContours);
    if (card_contours.empty()) return 0;

    // The contour with the most points, filled, measured by its outline.
    cv::Mat cardVer1 = cv::Mat::zeros(cardVer.size(), CV_8UC1);
    cv::drawContours(cardVer1, card_contours, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    cv::findContours(cardVer1, card_contours, card_hierarchy, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    double largest = 0;
    for (const std::vector<cv::Point>& c : card_contours) {
      std::vector<cv::Point> contours_tmp;
      cv::approxPolyDP(c, contours_tmp, 3.0, true);
      largest = std::max(largest, cv::contourArea(contours_tmp));
    }
    ratio = static_cast<float>(largest / (static_cast<double>(cardVer.cols) * cardVer.rows));
  } catch (const cv::Exception& e) {
    vyr_log(1, "areaSize: %s", e.what());
    ratio = 0.f;
    return -1;
  }
  return 0;
}

void corner_two(const cv::Mat& image, std::vector<cv::Point>& points, int card_w, int card_h) {
  if (points.size() < 2) return;  // no edge to complete
  std::stable_sort(points.begin(), points.end(), compoint_x);
  const cv::Point P0 = points[0], P1 = points[1];
  const int L = pointLen(P0, P1);
  const int D = L > (card_w + card_h) / 2 ? card_h : card_w;
  const double A = std::atan2(std::fabs(static_cast<double>(P1.y) - P0.y), static_cast<double>(P1.x) - P0.x);
  const int sx = static_cast<int>(std::sin(A) * D);
  const int cy = static_cast<int>(std::cos(A) * D);
  const bool descending = P0.y < P1.y;
  const cv::Point leftOff(-sx, descending ? cy : -cy);
  const cv::Point rightOff(sx, descending ? -cy : cy);
  const int rows = image.rows, cols = image.cols;

  auto leftVerticalOk = [&](const cv::Point& q0, const cv::Point& q1) {
    return descending ? !(q0.y > rows + 20 || q1.y > rows + 20) : !(q0.y < -20 || q1.y < -20);
  };
  auto rightVerticalOk = [&](const cv::Point& q0, const cv::Point& q1) {
    return descending ? (q0.y >= -20 && q1.y >= -20) : (q0.y <= rows + 20 && q1.y <= rows + 20);
  };
  auto xOk = [](const cv::Point& q0, const cv::Point& q1) { return q0.x >= -20 && q1.x >= -20; };

  cv::Point off = leftOff;
  bool settled;
  if (leftVerticalOk(P0 + leftOff, P1 + leftOff)) {
    settled = xOk(P0 + leftOff, P1 + leftOff);
  } else {
    off = rightOff;
    settled = xOk(P0 + rightOff, P1 + rightOff);
  }
  if (!settled) off = rightVerticalOk(P0 + rightOff, P1 + rightOff) ? rightOff : leftOff;

  const cv::Point Q0 = P0 + off, Q1 = P1 + off;
  auto keep = [&](const cv::Point& q) { return q.x >= -19 && q.x <= cols + 19 && q.y >= -19 && q.y <= rows + 19; };
  if (keep(Q0)) points.push_back(Q0);
  if (keep(Q1)) points.push_back(Q1);
}
