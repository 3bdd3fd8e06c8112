#include "card_locate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "global.h"
#include "rotated_rect34.h"
#include "test_ocr_result.h"
#include "utils.h"
#include "vyr_crnn.h"
#include "vyr_log.h"

namespace {

// The text search runs on the card at half its resolution.
constexpr int kHalf = 2;

// Photo side: margins around the photograph, in full-resolution pixels.
constexpr int kBlankSide = 50;
constexpr int kBlankAbove = 80;
constexpr int kBlankBelow = 90;
constexpr float kTitleAreaWidth = 0.65f;
constexpr float kTitleAreaHeight = 0.3f;
constexpr int kTitleMinCharHeight = 4;
constexpr int kTitleMinCharX = 25;

// Back side.
constexpr int kBackMinCharHeight = 6;
constexpr int kBackMargin = 5;       // MSER boxes this close to the left or top edge are noise
constexpr int kBackRightMargin = 6;
constexpr int kBackCloseWidth = 15;
constexpr float kBackUpsideDown = 0.6f;  // the longest line above this share of the height: upside down
constexpr float kBackUpperPart = 1.2f;   // boxes starting above 60 % of the card (in half-size rows)
constexpr float kBackThirdLineZone = 1.8f;  // both long lines above 90 % of the card
constexpr int kBackUncertainMaxHeight = 59;
constexpr int kBackHeightLimit = 60;
constexpr int kBackAlignMaxLeft = 100;
constexpr int kBackTallLine = 51;
constexpr int kBackTallLineHeight = 30;
constexpr float kBackLongLineShare = 0.8f;  // of the card's width, at the most, for a long line

cv::Mat halfGray(const cv::Mat& card) {
  cv::Mat half;
  cv::resize(card, half, cv::Size(card.cols / kHalf, card.rows / kHalf), 0, 0, cv::INTER_LINEAR);
  if (half.channels() == 3) {
    cv::Mat gray;
    cv::cvtColor(half, gray, cv::COLOR_BGR2GRAY);
    return gray;
  }
  if (half.channels() == 4) {
    cv::Mat gray;
    cv::cvtColor(half, gray, cv::COLOR_BGRA2GRAY);
    return gray;
  }
  return half;
}

int floorHalf(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

std::vector<cv::Rect> mserBoxes(cv::Ptr<cv::MSER>& mser, const cv::Mat& gray) {
  std::vector<std::vector<cv::Point>> regions;
  std::vector<cv::Rect> boxes;
  mser->detectRegions(gray, regions, boxes);
  return boxes;
}

// The back-line search's grey image: the card at half size, blurred along
// the lines.
cv::Mat backSearchGray(const cv::Mat& card) {
  cv::Mat gray = halfGray(card);
  cv::blur(gray, gray, cv::Size(3, 1));
  return gray;
}

// Its MSER, strict (kBackStrictVariation) first, then loose.
constexpr double kBackStrictVariation = 0.37, kBackLooseVariation = 0.9;
cv::Ptr<cv::MSER> backMser(double maxVariation) {
  return cv::MSER::create(5, 20, 220, maxVariation, 0.2, 200, 1.01, 0.003, 5);
}

}  // namespace

float lineDeskewAngle(const cv::RotatedRect& classicRect) {
  return classicRect.angle < -45.f ? classicRect.angle + 90.f : classicRect.angle;
}

// ---- photo side: title line ---------------------------------------------------------

FrontTitleLimits frontTitleLimits(int oldCamera) {
  return oldCamera == 1 ? FrontTitleLimits{28, 50, 65, 17} : FrontTitleLimits{25, 40, 60, 15};
}

cv::Rect frontPhotoBlank(const cv::Rect& face, int gray_cols, int gray_rows) {
  if (face.width <= 0 || face.height <= 0) return cv::Rect();
  const int x0 = std::max(0, floorHalf(face.x - kBlankSide));
  const int y0 = std::max(0, floorHalf(face.y - kBlankAbove));
  const int x1 = std::min(floorHalf(face.x + face.width + kBlankSide), gray_cols);
  const int y1 = std::min(floorHalf(face.y + face.height + kBlankBelow), gray_rows);
  // A face reaching outside the card (never so from the location) is clipped.
  if (x1 <= x0 || y1 <= y0 || x0 >= gray_cols || y0 >= gray_rows) return cv::Rect();
  return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

int check_and_rotated_card_front(cv::Mat& card, cv::Rect face, std::vector<cv::Rect>&, int, int oldCamera) {
  const double start = vyr_get_current_time();
  if (card.empty() || card.depth() != CV_8U || card.cols < kHalf || card.rows < kHalf) return -1;
  try {
    const FrontTitleLimits lim = frontTitleLimits(oldCamera);
    cv::Mat gray = halfGray(card);
    const cv::Rect headRect = frontPhotoBlank(face, gray.cols, gray.rows);
    if (!headRect.empty()) gray(headRect).setTo(cv::Scalar(255));

    const cv::Rect detect_roi_rect(0, 0, static_cast<int>(kTitleAreaWidth * gray.cols),
                                   static_cast<int>(kTitleAreaHeight * gray.rows));
    if (detect_roi_rect.empty()) return -1;
    cv::Mat fgray = gray(detect_roi_rect).clone();

    cv::Ptr<cv::MSER> mser = cv::MSER::create(5, 25, 220, 0.7, 0.2, 200, 1.01, 0.003, 5);
    cv::Mat test_maskf = cv::Mat::zeros(fgray.size(), CV_8UC1);
    for (const cv::Rect& b : mserBoxes(mser, fgray)) {
      if (b.height < lim.charHeight && b.height >= kTitleMinCharHeight && b.x >= kTitleMinCharX)
        cv::rectangle(test_maskf, b, cv::Scalar(255), cv::FILLED);
    }
    cv::Mat firstlinemask;
    cv::morphologyEx(test_maskf, firstlinemask, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(lim.closeWidth, 2)), cv::Point(-1, -1), 1,
                     cv::BORDER_CONSTANT, cv::Scalar(0));
    debugShow("firstlinemask", firstlinemask);

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(firstlinemask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    std::vector<cv::RotatedRect> firstlines;
    for (const std::vector<cv::Point>& c : contours) {
      std::vector<cv::Point> poly;
      cv::approxPolyDP(c, poly, 0, true);
      const cv::RotatedRect rr = minAreaRect34(poly);
      const int longSide = static_cast<int>(std::max(rr.size.width, rr.size.height));
      const int shortSide = static_cast<int>(std::min(rr.size.width, rr.size.height));
      if (longSide > lim.lineLength && shortSide > lim.lineThickness) firstlines.push_back(rr);
    }
    if (firstlines.empty()) return -1;
    std::sort(firstlines.begin(), firstlines.end(), comp_rotcenter);
    const float angle = lineDeskewAngle(firstlines[0]);
    if (angle != 0.f) imgRotate(card, angle, 1.0f);
  } catch (const std::exception& e) {
    vyr_log(1, "front title: %s", e.what());
    return -1;
  }
  vyr_log(0, "rotate: %.3f ms", vyr_get_current_time() - start);
  return 0;
}

// ---- photo side: the title's reading -------------------------------------------------

namespace {

const char* const kFrontTitles[] = {"港澳居民来往内地通行证", "台湾居民来往大陆通行证", "往来港澳通行证",
                                    "APEC BUSINESS TRAVEL CARD"};

// Strips across the levelled card, shares of its height from the top, read
// in this order (each read costs a photo side about as much as the rest of
// its scan). The rendered titles stand 0.04 to 0.14 of the height down and
// read in the first strip on all but one of the card sets' 1,000 photo
// sides; the second reaches the bottom of the title search's area, for a
// card cut from above its edge.
constexpr float kTitleStrips[][2] = {{0.f, 0.17f}, {0.13f, 0.3f}};
// The rendered photo sides of the card sets read their title at 0.82 or
// more. Pages taken for a photo side read their field labels at 0.35 at the
// most ("Given names / Prenoms"), other documents' titles ("REFUGEE TRAVEL
// DOCUMENT", "TRAVEL CARD") at up to 0.45 against the APEC card's, and a
// back's printed notes ("...往来内地的旅行证件") at 0.43 against the
// mainland residents' permit's. A photo side blurred until its title no
// longer reads is refused: a doubtful frame, and the next one is sharper.
constexpr double kTitleMinLikeness = 0.6;

// The characters of a UTF-8 text as code points, spaces left out and Latin
// letters as capitals; a byte that starts no sequence stands for itself.
std::vector<std::uint32_t> titleCharacters(const std::string& text) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + n > text.size()) n = 1;
    std::uint32_t v = n == 1 ? c : c & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k) v = (v << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    i += n;
    if (v == ' ') continue;
    if (v >= 'a' && v <= 'z') v -= 'a' - 'A';
    out.push_back(v);
  }
  return out;
}

// The fewest edits that turn some run of `reading` into `title` whole.
std::size_t editsToTitle(const std::vector<std::uint32_t>& reading, const std::vector<std::uint32_t>& title) {
  const std::size_t m = title.size();
  std::vector<std::size_t> prev(m + 1), cur(m + 1);
  for (std::size_t j = 0; j <= m; ++j) prev[j] = j;
  std::size_t best = m;
  for (const std::uint32_t x : reading) {
    cur[0] = 0;
    for (std::size_t j = 1; j <= m; ++j)
      cur[j] = std::min({prev[j - 1] + (x != title[j - 1] ? 1 : 0), prev[j] + 1, cur[j - 1] + 1});
    best = std::min(best, cur[m]);
    std::swap(prev, cur);
  }
  return best;
}

}  // namespace

double frontTitleLikeness(const std::string& reading) {
  const std::vector<std::uint32_t> read = titleCharacters(reading);
  double best = 0;
  for (const char* t : kFrontTitles) {
    const std::vector<std::uint32_t> title = titleCharacters(t);
    best = std::max(best, 1.0 - static_cast<double>(editsToTitle(read, title)) / title.size());
  }
  return best;
}

bool frontShowsTitle(const cv::Mat& card) {
  if (card.empty() || card.depth() != CV_8U) return false;
  for (const auto& strip : kTitleStrips) {
    const int top = static_cast<int>(strip[0] * card.rows);
    const int bottom = std::min(card.rows, static_cast<int>(strip[1] * card.rows));
    if (bottom - top < 2) continue;
    const TextLine t = crnn_extract_cn(card(cv::Rect(0, top, card.cols, bottom - top)).clone());
    const double likeness = frontTitleLikeness(t.text);
    vyr_log(0, "front title: [%s] %.2f", t.text.c_str(), likeness);
    if (likeness >= kTitleMinLikeness) return true;
  }
  return false;
}

// ---- back side: text lines -------------------------------------------------------------

int backLongLineWidth(int oldCamera, int cardWidth) {
  const int camera = oldCamera == 1 ? 830 : 730;
  // The zone spans about 0.89 of the card: on the smaller cards the location
  // accepts (a new camera's card of 805 pixels) it cannot reach the camera's
  // width, so the card's own width bounds it.
  return std::min(camera, static_cast<int>(kBackLongLineShare * static_cast<float>(cardWidth)));
}

int process_indeterminacy_rect_back(std::vector<cv::Rect>& longRects, std::vector<cv::Rect>& indeterminacy_rect,
                                    int heightLimit, int widthLimit) {
  if (longRects.size() < 2) return -1;
  const int L = heightLimit;
  std::vector<cv::Rect> thirdlines;
  const bool tall0 = longRects[0].height > L;
  const bool tall1 = longRects[1].height > L;
  if (tall0 && tall1) return -1;
  if (tall0 || tall1) {
    // Two lines merged into one box: its lower half is the missing line.
    cv::Rect& r = longRects[tall0 ? 0 : 1];
    const int half = (r.height + 1) / 2;
    r.height = half;
    thirdlines.emplace_back(r.x, r.y + half, r.width, half);
  } else {
    const int top = std::min(longRects[0].y, longRects[1].y);
    const int bottom = std::max(longRects[0].y, longRects[1].y);
    if (bottom - top >= L) {
      for (const cv::Rect& e : indeterminacy_rect)
        if (e.y > top && e.y < bottom) thirdlines.push_back(e);
    } else {
      auto nearAbove = [&](const cv::Rect& e) { return top - e.y > 0 && top - e.y < L; };
      auto nearBelow = [&](const cv::Rect& e) { return e.y - bottom > 0 && e.y - bottom < L; };
      std::size_t i = 0;
      while (i < indeterminacy_rect.size() && !nearAbove(indeterminacy_rect[i]) && !nearBelow(indeterminacy_rect[i]))
        ++i;
      if (i == indeterminacy_rect.size()) return -1;
      const bool above = nearAbove(indeterminacy_rect[i]);
      for (; i < indeterminacy_rect.size(); ++i) {
        const cv::Rect& e = indeterminacy_rect[i];
        if (above ? !nearAbove(e) : !nearBelow(e)) return -1;
        thirdlines.push_back(e);
      }
    }
  }
  if (thirdlines.empty()) return -1;
  std::sort(thirdlines.begin(), thirdlines.end(), comp_x);
  cv::Rect thirdline;
  thirdline.x = thirdlines.front().x;
  thirdline.width = thirdlines.back().x + thirdlines.back().width - thirdline.x;
  if (thirdline.width > widthLimit / 2) {
    thirdline.y = thirdlines.front().y;
    thirdline.height = thirdlines.front().height;
    for (const cv::Rect& e : thirdlines) {
      thirdline.y = std::min(thirdline.y, e.y);
      thirdline.height = std::max(thirdline.height, e.height);
    }
    longRects.push_back(thirdline);
  }
  return 0;
}

void alignLongLines(std::vector<cv::Rect>& longRects) {
  int left = kBackAlignMaxLeft;
  for (const cv::Rect& r : longRects) left = std::min(left, r.x);
  int maxW = 0;
  for (cv::Rect& r : longRects) {
    r.width += r.x - left;
    r.x = left;
    if (r.height >= kBackTallLine) r.height = kBackTallLineHeight;
    maxW = std::max(maxW, r.width);
  }
  for (cv::Rect& r : longRects) r.width = std::max(r.width, maxW);
}

int lineSelect_back(cv::Mat& card, cv::Mat& gray, std::vector<cv::Rect>& lines, cv::Ptr<cv::MSER>& mser,
                    int scale, int oldCamera) {
  const double start = vyr_get_current_time();
  if (gray.empty() || gray.type() != CV_8UC1 || mser.empty() || scale < 1) return -1;
  const int W = backLongLineWidth(oldCamera, card.cols);
  const int H = gray.rows;

  cv::Mat test_mask = cv::Mat::zeros(gray.size(), CV_8UC1);
  for (const cv::Rect& b : mserBoxes(mser, gray)) {
    const float ratio = static_cast<float>(b.height) / static_cast<float>(b.width);
    if (ratio > 0.25f && ratio < 4.0f && b.height >= kBackMinCharHeight && b.x >= kBackMargin &&
        b.y >= kBackMargin && b.x + b.width <= gray.cols - kBackRightMargin)
      cv::rectangle(test_mask, b, cv::Scalar(255), cv::FILLED);
  }
  cv::Mat linemask;
  cv::morphologyEx(test_mask, linemask, cv::MORPH_CLOSE,
                   cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kBackCloseWidth, 1)), cv::Point(-1, -1), 1,
                   cv::BORDER_CONSTANT, cv::Scalar(255));

  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(linemask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  if (contours.empty()) return -1;
  std::vector<cv::RotatedRect> blobs;
  blobs.reserve(contours.size());
  for (const std::vector<cv::Point>& c : contours) blobs.push_back(minAreaRect34(c));
  std::sort(blobs.begin(), blobs.end(), comp);

  const int yc = static_cast<int>(blobs[0].center.y);
  const float angle = lineDeskewAngle(blobs[0]);
  const bool rotated = angle != 0.f;
  if (rotated) {
    imgRotate(linemask, angle, 1.0f);
    set_rotate_status();
  }
  const bool flipped = kBackUpsideDown * static_cast<float>(H) > static_cast<float>(yc);
  if (flipped) cv::flip(linemask, linemask, -1);
  debugShow("linemask", linemask);

  contours.clear();
  cv::findContours(linemask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  std::vector<cv::Rect> longRects;
  std::vector<cv::Rect> indeterminacy_rect;
  const int upper = static_cast<int>(kBackUpperPart * static_cast<float>(H));
  for (const std::vector<cv::Point>& c : contours) {
    cv::Rect b = cv::boundingRect(c);
    b = cv::Rect(b.x * scale, b.y * scale, b.width * scale, b.height * scale);
    if (b.y < upper)
      lines.push_back(b);
    else if (b.width > W)
      longRects.push_back(b);
    else if (b.height <= kBackUncertainMaxHeight)
      indeterminacy_rect.push_back(b);
  }

  if (longRects.size() < 2) return -1;
  if (longRects.size() == 2) {
    const int zone = static_cast<int>(kBackThirdLineZone * static_cast<float>(H));
    if (longRects[0].y < zone && longRects[1].y < zone) {
      const int r = process_indeterminacy_rect_back(longRects, indeterminacy_rect, kBackHeightLimit, W);
      if (r != 0) return r;
    }
  }
  if (longRects.size() < 3) return -1;

  alignLongLines(longRects);
  lines.insert(lines.end(), longRects.begin(), longRects.end());

  if (rotated) imgRotate(card, angle, 1.0f);
  if (flipped) cv::flip(card, card, -1);

  const double ms = vyr_get_current_time() - start;
  vyr_log(0, "get_valid_lines_back cost time: %.3f ms", ms);
  append_test_info_item("---卡片后面有效字符行筛选: ", static_cast<int>(ms));
  return 0;
}

bool showsBackZone(const cv::Mat& card, int oldCamera) {
  if (card.empty() || card.depth() != CV_8U || card.cols < kHalf || card.rows < kHalf) return false;
  // lineSelect_back turns the card it finds the lines on, and notes the
  // turn for the driver: the probe works on a copy and puts the note back as
  // it found it, also when the search fails on the way.
  const int noted = get_rotate_status();
  bool shown = false;
  try {
    cv::Mat probe = card.clone();
    cv::Mat gray = backSearchGray(probe);
    cv::Ptr<cv::MSER> mser = backMser(kBackStrictVariation);
    std::vector<cv::Rect> lines;
    shown = lineSelect_back(probe, gray, lines, mser, kHalf, oldCamera) == 0;
  } catch (const std::exception& e) {
    vyr_log(1, "card back zone: %s", e.what());
    shown = false;
  }
  if (noted == 0) clear_rotate_status();
  return shown;
}

int detectLettersRect_back(cv::Mat& card, std::vector<cv::Rect>& lines, int oldCamera) {
  const double start = vyr_get_current_time();
  int result = -1;
  try {
    if (!card.empty() && card.depth() == CV_8U && card.cols >= kHalf && card.rows >= kHalf) {
      cv::Mat gray = backSearchGray(card);
      cv::Ptr<cv::MSER> mser = backMser(kBackStrictVariation);
      result = lineSelect_back(card, gray, lines, mser, kHalf, oldCamera);
      if (result < 0) {
        cv::Ptr<cv::MSER> loose = backMser(kBackLooseVariation);
        std::vector<cv::Rect>().swap(lines);
        result = lineSelect_back(card, gray, lines, loose, kHalf, oldCamera) < 0 ? -1 : 0;
      } else {
        result = 0;
      }
    }
  } catch (const std::exception& e) {
    vyr_log(1, "card back lines: %s", e.what());
    result = -1;
  }
  const double ms = vyr_get_current_time() - start;
  vyr_log(0, "detectLettersRect_back cost : %.3f ms", ms);
  append_test_info_item("--卡片后面字符行定位: ", static_cast<int>(ms));
  return result;
}

// ---- photo side: the older line locator ------------------------------------------

namespace {

// Limits of the older locator, old camera (flag 1) and new camera.
struct OldFrontLimits {
  // first line, half-size pixels
  int charHeight, closeWidth, lineLength, lineThickness;
  double maxVariation1;
  int maxArea1, maxArea2;
  // field lines; full-size lengths are marked
  int margin;          // below the first line; trimmed blob height; anchor size (full-size)
  int blobHeight;      // split below it; largest height kept
  int splitWidth, splitRight, rowThreshold;
  int wideWidth, shortWidth, shortHeight, shortKept;
  int lineSplitHeight;  // full-size
  int anchorX;          // full-size
  std::vector<int> distances2, distances;  // full-size, card class 2 and the others
};

const OldFrontLimits& oldFrontLimits(int oldCamera) {
  static const OldFrontLimits oldCam{28, 50, 65, 17, static_cast<double>(0.32f), 280, 280, 25, 60, 135, 400, 35,
                                     155, 145, 40, 20, 45, 250, {154, 238}, {134, 217, 380}};
  static const OldFrontLimits newCam{25, 40, 60, 15, static_cast<double>(0.37f), 220, 210, 20, 55, 130, 340, 30,
                                     150, 140, 35, 18, 40, 220, {130, 200}, {116, 188, 330}};
  return oldCamera == 1 ? oldCam : newCam;
}

constexpr int kFirstLineMinCharHeight = 4;
constexpr int kFirstLineMinCharX = 25;
constexpr int kConfirmLength = 150;
constexpr int kConfirmCharHeight = 11;
constexpr int kConfirmCount = 3;
constexpr int kOldCameraMaxThickness = 61;
constexpr int kRejectedShift = 20;
constexpr int kFieldCharMaxHeight = 25;
constexpr int kFieldRightMargin = 10;
constexpr int kFieldBottomMargin = 15;
constexpr int kFieldCloseWidth = 27;
constexpr int kSplitMinHeight = 36;
constexpr int kSplitMinRun = 6;
constexpr int kWideRowThreshold = 150;
constexpr int kFieldTolerance = 16;
constexpr int kFieldMinWidth = 101;

// Pixels of one row above 128.
int rowCount(const cv::Mat& img, int r) {
  int n = 0;
  const unsigned char* p = img.ptr<unsigned char>(r);
  for (int c = 0; c < img.cols; ++c) n += p[c] > 128 ? 1 : 0;
  return n;
}

// Field offsets from the name's top-left corner, card classes 1 and 2.
struct FieldOffset {
  int field;  // 1 birth date, 2 sex, 3 validity, 4 card number
  int dx, dy;
};

std::vector<FieldOffset> fieldOffsets(int cardClass, int oldCamera) {
  const bool o = oldCamera == 1;
  if (cardClass == 1)
    return {{1, 0, o ? 134 : 116}, {2, o ? 370 : 324, o ? 134 : 116}, {3, 0, o ? 216 : 188}, {4, 0, o ? 382 : 330}};
  if (cardClass == 2) return {{1, 0, o ? 154 : 130}, {2, o ? 272 : 235, o ? 154 : 130}, {3, 0, o ? 238 : 200}};
  return {};
}

}  // namespace

cv::Point pointRot(cv::Point p, int rows, int cols, float angle) {
  const cv::Point2f centre(static_cast<float>(cols / 2), static_cast<float>(rows / 2));
  const cv::Mat m = cv::getRotationMatrix2D(centre, angle, 1.0);
  const double x = m.at<double>(0, 0) * p.x + m.at<double>(0, 1) * p.y + m.at<double>(0, 2);
  const double y = m.at<double>(1, 0) * p.x + m.at<double>(1, 1) * p.y + m.at<double>(1, 2);
  return cv::Point(static_cast<int>(x), static_cast<int>(y));
}

bool firstLineConfirmed(const cv::Mat& charMask, cv::Point centre, int longSide, int shortSide) {
  // The line's rectangle may reach past the mask's right or bottom edge:
  // only the part inside is searched.
  cv::Rect linerect(std::max(0, centre.x - longSide / 2), std::max(0, centre.y - shortSide / 2), longSide, shortSide);
  linerect &= cv::Rect(0, 0, charMask.cols, charMask.rows);
  if (linerect.empty()) return false;
  if (longSide > kConfirmLength) return true;
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(charMask(linerect).clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  int count = 0;
  for (const std::vector<cv::Point>& c : contours) count += cv::boundingRect(c).height >= kConfirmCharHeight ? 1 : 0;
  return count >= kConfirmCount;
}

std::vector<cv::Rect> frontBlobLines(const cv::Mat& blob, cv::Rect box, int yLimit, int scale, int oldCamera) {
  const OldFrontLimits& lim = oldFrontLimits(oldCamera);
  std::vector<cv::Rect> out;
  if (blob.empty() || blob.type() != CV_8UC1 || scale < 1) return out;
  int x = box.x, y = box.y, w = box.width, h = box.height;
  std::vector<cv::Rect> rect_cand;
  // Rows above the image hold nothing, so the walk may start at row 0.
  const int start = std::max(std::max(y - 10, yLimit), 0);
  if (h >= kSplitMinHeight && h < lim.blobHeight && w < lim.splitWidth && x + w < lim.splitRight) {
    // Two lines in one blob: one candidate per run of full rows.
    int top = 0, bottom = 0, prev = 0;
    for (int r = start; r < blob.rows; ++r) {
      const int s = rowCount(blob, r);
      if (s > lim.rowThreshold) {
        if (r > start && prev <= lim.rowThreshold) top = r;
      } else if (r > start && prev > lim.rowThreshold) {
        bottom = r;
      }
      prev = s;
      if (bottom - top >= kSplitMinRun) {
        rect_cand.emplace_back(x, top, w, bottom - top);
        top = r;
      }
    }
  } else if (h > lim.margin) {
    if (w > lim.wideWidth) {
      int top = 0, bottom = 0, prev = 0;
      for (int r = start; r < blob.rows && bottom <= top; ++r) {
        const int s = rowCount(blob, r);
        if (s > kWideRowThreshold) {
          if (r > start && prev <= kWideRowThreshold) top = r;
        } else if (r > start && prev > kWideRowThreshold) {
          bottom = r;
        }
        prev = s;
      }
      y = top;
      h = bottom - top;
    } else if (w < lim.shortWidth && h <= lim.shortHeight) {
      y = y + h - lim.shortKept;
      h = lim.shortKept;
    }
  }
  // A trim that found no closing row leaves no height: such a blob is no line.
  if (h > lim.blobHeight || h <= 0) return out;
  if (rect_cand.empty()) {
    out.emplace_back(x * scale, y * scale, w * scale, h * scale);
    return out;
  }
  for (const cv::Rect& c : rect_cand) {
    const cv::Rect s(c.x * scale, c.y * scale, c.width * scale, c.height * scale);
    if (s.height > lim.lineSplitHeight) {
      const int half = s.height / 2;
      out.emplace_back(s.x, s.y, s.width, half);
      out.emplace_back(s.x, s.y + half + 10, s.width, half - 10);
    } else {
      out.push_back(s);
    }
  }
  return out;
}

int frontFieldLines(std::vector<cv::Rect>& lines, int cardClass, int oldCamera) {
  const OldFrontLimits& lim = oldFrontLimits(oldCamera);
  std::stable_sort(lines.begin(), lines.end(), comp_y);
  if (lines.size() < 2) return -1;
  int anchor = -1;
  for (std::size_t i = 0; i < lines.size() && anchor < 0; ++i)
    if (lines[i].width > lim.margin && lines[i].height > lim.margin && lines[i].x > lim.anchorX)
      anchor = static_cast<int>(i);
  const int refY = anchor >= 0 ? lines[anchor].y : 0;
  const std::vector<int>& dist = cardClass == 2 ? lim.distances2 : lim.distances;
  std::vector<int> found(dist.size(), -1);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const int d = lines[i].y - refY;
    for (std::size_t k = 0; k < dist.size(); ++k)
      if (std::abs(d - dist[k]) <= kFieldTolerance && lines[i].width >= kFieldMinWidth) found[k] = static_cast<int>(i);
  }
  for (int f : found)
    if (f < 0) return -1;
  // Without an anchor the distances were measured from the card's top edge:
  // nothing to align the fields with.
  if (anchor < 0) return -1;

  auto alignTo = [&](int idx, int m) {
    lines[idx].width += lines[idx].x - m;
    lines[idx].x = m;
  };
  const int m = std::min({lines[anchor].x, lines[found[0]].x, lines[found[1]].x});
  alignTo(anchor, m);
  alignTo(found[0], m);
  alignTo(found[1], m);
  if (cardClass == 1 && found.size() > 2) alignTo(found[2], std::min(m, lines[found[2]].x));
  return 0;
}

int rectSelect(cv::Mat& card, std::vector<cv::Rect>& boxes, std::vector<cv::Rect>& lines, int cardClass,
               int oldCamera) {
  const std::size_t need = cardClass == 1 ? 5 : (cardClass == 2 ? 4 : 0);
  if (boxes.size() < need) return -1;
  for (cv::Rect& b : boxes) {
    // A box without area, or with a negative side, is no text line.
    if (b.width <= 0 || b.height <= 0) return -1;
    const int x = b.x, y = b.y;
    b.x = std::max(x - 5, 0);
    b.y = std::max(y - 5, 0);
    b.width = std::min(b.width + 10, card.cols - std::max(x, 5) + 4);
    b.height = std::min(b.height + 10, card.rows - std::max(y, 5) + 4);
  }
  std::stable_sort(boxes.begin(), boxes.end(), comp_y);

  cv::Rect rect_name, rect_birthday, rect_sex, rect_valid_from_to, rect_id;
  for (const cv::Rect& b : boxes) {
    if (b.width >= 61 && b.height >= 21 && b.x >= 221) {
      rect_name = b;
      // widened to take a long name, but not past the card
      rect_name.width = std::min(b.width + 60, card.cols - b.x);
      break;
    }
  }
  const bool haveName = rect_name.width > 0 && rect_name.height > 0;
  if ((cardClass == 1 || cardClass == 2) && haveName && boxes.size() >= 2) {
    cv::Rect* field[] = {nullptr, &rect_birthday, &rect_sex, &rect_valid_from_to, &rect_id};
    for (std::size_t i = 1; i < boxes.size(); ++i) {
      const int dx = boxes[i].x - rect_name.x, dy = boxes[i].y - rect_name.y;
      for (const FieldOffset& f : fieldOffsets(cardClass, oldCamera))
        if (std::abs(dx - f.dx) <= 41 && std::abs(dy - f.dy) <= kFieldTolerance) *field[f.field] = boxes[i];
    }
  }
  std::vector<cv::Rect> lineRect_tmp;
  for (const cv::Rect& r : {rect_name, rect_birthday, rect_sex, rect_valid_from_to, rect_id})
    if (r.width > 0 && r.height > 0) lineRect_tmp.push_back(r);
  if (rect_valid_from_to.width > 0 && rect_valid_from_to.height > 0 && rect_valid_from_to.width < 300) return -1;
  lines = lineRect_tmp;
  if (cardClass == 1) return lines.size() == 5 ? 0 : -1;
  if (cardClass == 2) return lines.size() == 4 ? 0 : -1;
  return 0;
}

int lineSelect1(cv::Mat& card, cv::Mat& gray, std::vector<cv::Rect>& lines, cv::Ptr<cv::MSER>& mser, int scale,
                int firstLineY, int cardClass, int oldCamera) {
  if (gray.empty() || gray.type() != CV_8UC1 || mser.empty() || scale < 1) return -1;
  const OldFrontLimits& lim = oldFrontLimits(oldCamera);
  const std::vector<cv::Rect> boxes = mserBoxes(mser, gray);
  if (isDebugShow()) {
    cv::Mat shown = gray.clone();
    for (const cv::Rect& b : boxes) cv::rectangle(shown, b, cv::Scalar(0), 1, cv::LINE_8);
    debugShow("mser", shown);
  }

  cv::Mat test_mask1 = cv::Mat::zeros(gray.size(), CV_8UC1);
  for (const cv::Rect& b : boxes) {
    const float ratio = static_cast<float>(b.height) / static_cast<float>(b.width);
    if (b.height < 4 || b.height >= kFieldCharMaxHeight || !(ratio > 0.25f && ratio < 4.0f)) continue;
    if (b.x + b.width > gray.cols - kFieldRightMargin) continue;
    if (oldCamera != 0 && b.y + b.height > gray.rows - kFieldBottomMargin) continue;
    cv::rectangle(test_mask1, b, cv::Scalar(255), cv::FILLED);
  }
  cv::Mat linemask1;
  cv::morphologyEx(test_mask1, linemask1, cv::MORPH_CLOSE,
                   cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kFieldCloseWidth, 2)), cv::Point(-1, -1), 1,
                   cv::BORDER_CONSTANT, cv::Scalar(0));
  std::vector<std::vector<cv::Point>> contours_mask;
  cv::findContours(linemask1, contours_mask, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);

  const int yLimit = firstLineY + lim.margin;
  std::vector<cv::Rect> found;
  for (std::size_t i = 0; i < contours_mask.size(); ++i) {
    std::vector<cv::Point> poly;
    cv::approxPolyDP(contours_mask[i], poly, 0, true);
    const cv::Rect appRect = cv::boundingRect(poly);
    if (appRect.y <= yLimit) continue;
    cv::Mat blob = cv::Mat::zeros(linemask1.size(), CV_8UC1);
    cv::drawContours(blob, contours_mask, static_cast<int>(i), cv::Scalar(255), cv::FILLED);
    for (const cv::Rect& r : frontBlobLines(blob, appRect, yLimit, scale, oldCamera)) found.push_back(r);
  }
  if (found.empty()) return -1;
  if (frontFieldLines(found, cardClass, oldCamera) != 0) return -1;
  rectSelect(card, found, lines, cardClass, oldCamera);
  return 0;
}

int detectLettersRect_new3(cv::Mat& card, cv::Rect face, std::vector<cv::Rect>& lines, int cardClass,
                           int oldCamera) {
  const OldFrontLimits& lim = oldFrontLimits(oldCamera);
  const double t0 = vyr_get_current_time();
  if (card.empty() || card.depth() != CV_8U || card.cols < kHalf || card.rows < kHalf) return -1;
  int result = -1;
  try {
    cv::Mat gray = halfGray(card);
    const cv::Rect headRect = frontPhotoBlank(face, gray.cols, gray.rows);
    if (!headRect.empty()) gray(headRect).setTo(cv::Scalar(255));

    const cv::Rect detect_roi_rect(0, 0, static_cast<int>(gray.cols * 0.65), static_cast<int>(gray.rows * 0.3));
    if (detect_roi_rect.empty()) return -1;
    const cv::Mat fgray = gray(detect_roi_rect).clone();

    cv::Ptr<cv::MSER> first = cv::MSER::create(5, 25, 220, 0.7, 0.2, 200, 1.01, 0.003, 5);
    cv::Mat test_maskf = cv::Mat::zeros(fgray.size(), CV_8UC1);
    for (const cv::Rect& b : mserBoxes(first, fgray))
      if (b.height >= kFirstLineMinCharHeight && b.height < lim.charHeight && b.x >= kFirstLineMinCharX)
        cv::rectangle(test_maskf, b, cv::Scalar(255), cv::FILLED);
    cv::Mat firstlinemask;
    cv::morphologyEx(test_maskf, firstlinemask, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(lim.closeWidth, 2)), cv::Point(-1, -1), 1,
                     cv::BORDER_CONSTANT, cv::Scalar(0));
    debugShow("firstlinemask", firstlinemask);
    debugWaitKey();

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(firstlinemask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    std::vector<cv::RotatedRect> firstlines;
    for (const std::vector<cv::Point>& c : contours) {
      std::vector<cv::Point> poly;
      cv::approxPolyDP(c, poly, 0, true);
      const cv::RotatedRect rr = minAreaRect34(poly);
      if (static_cast<int>(std::max(rr.size.width, rr.size.height)) > lim.lineLength &&
          static_cast<int>(std::min(rr.size.width, rr.size.height)) > lim.lineThickness)
        firstlines.push_back(rr);
    }
    if (firstlines.empty()) return -1;
    std::stable_sort(firstlines.begin(), firstlines.end(), comp_rotcenter);
    const cv::RotatedRect box = firstlines[0];
    cv::Point2f vertex[4];
    box.points(vertex);
    const float C = static_cast<float>(firstlinemask.cols), R = static_cast<float>(firstlinemask.rows);
    bool outOfPlace = false;
    for (const cv::Point2f& v : vertex) {
      if (v.x > C - 1 || v.y > R - 1) outOfPlace = true;
      if (oldCamera != 0 && (v.x < 0 || v.y < 0)) outOfPlace = true;
    }

    const float angle = lineDeskewAngle(box);
    const cv::Point c(cvRound(box.center.x), cvRound(box.center.y));
    cv::Point newline1c = pointRot(c, firstlinemask.rows, firstlinemask.cols, angle);
    if (angle != 0.f) imgRotate(test_maskf, angle, 1.0f);
    const int S = static_cast<int>(std::min(box.size.width, box.size.height));
    const int L = static_cast<int>(std::max(box.size.width, box.size.height));
    if (outOfPlace || (oldCamera == 1 && S >= kOldCameraMaxThickness)) {
      newline1c.y -= kRejectedShift;  // searched from above the line, without levelling
    } else {
      if (!firstLineConfirmed(test_maskf, newline1c, L, S)) return -1;
      if (angle != 0.f) {
        imgRotate(card, angle, 1.0f);
        imgRotate(gray, angle, 1.0f);
        set_rotate_status();
      }
    }

    cv::blur(gray, gray, cv::Size(3, 1));
    // The list starts empty so that what the field boxes leave in it is all
    // it holds.
    std::vector<cv::Rect>().swap(lines);
    cv::Ptr<cv::MSER> mser = cv::MSER::create(5, 35, lim.maxArea1, lim.maxVariation1, 0.2, 200, 1.01, 0.003, 5);
    result = lineSelect1(card, gray, lines, mser, kHalf, newline1c.y, cardClass, oldCamera) == -1 ? -1 : 0;
    if (result == -1) {
      std::vector<cv::Rect>().swap(lines);
      cv::Ptr<cv::MSER> loose = cv::MSER::create(5, 35, lim.maxArea2, 0.6, 0.2, 200, 1.01, 0.003, 5);
      result = lineSelect1(card, gray, lines, loose, kHalf, newline1c.y, cardClass, oldCamera);
    }
    // Reaching the field boxes is no success when they came out incomplete:
    // a caller would take a partial list for the card's fields.
    const std::size_t need = cardClass == 1 ? 5 : (cardClass == 2 ? 4 : 0);
    if (result == 0 && need != 0 && lines.size() != need) {
      std::vector<cv::Rect>().swap(lines);
      result = -1;
    }
  } catch (const cv::Exception& e) {
    vyr_log(1, "front lines: %s", e.what());
    return -1;
  }
  const double ms = vyr_get_current_time() - t0;
  vyr_log(0, "detectLettersRect_new3 cost time: %.3f ms", ms);
  append_test_info_item("--卡片前面字符行定位: ", static_cast<int>(ms));
  return result;
}
