#include "passport_detect_mrz.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/features2d.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "error_def.h"
#include "global.h"
#include "rotated_rect34.h"
#include "utils.h"
#include "vyr_log.h"

namespace {

constexpr int kBandUnit = 600;
// Bars of an MRZ line in mask pixels (a 1600-column page at half scale).
constexpr float kMinBarShort = 13.f;
constexpr float kMaxBarShort = 120.f;
constexpr float kMinBarLong = 440.f;
constexpr std::size_t kMinContourPoints = 101;
// MSER of the band, with the stability limit (max variation) of a dark band
// for every band: a faint glyph, whose edges the shrinking and the blur
// spread over most of its few grey levels, grows fast from level to level and
// fails the stricter 0.5, so that a faint line fell apart into scattered blobs.
constexpr float kDelta = 5.f;
constexpr float kMinArea = 8.f;
constexpr float kMaxArea = 100.f;
constexpr float kMaxVariation = 0.8f;

}  // namespace

cv::Mat mrz_get_mser_region(cv::Mat& band, cv::Mat& small, float f, float delta, float minArea,
                            float maxArea, float maxVariation, int plane) {
  cv::Mat gray;
  if (small.channels() == 1)
    gray = small;
  else if (plane == kMaskInkPlane)
    inkPlane(small, gray);
  else
    BGR2GRAY(small, gray, 1);
  if (gray.empty()) return cv::Mat();  // a type the plane does not take: no blobs
  cv::GaussianBlur(gray, gray, cv::Size(3, 3), 1.0, 0.0);
  const int bright = adjustBright(gray);
  const float variation = bright < 0 ? 0.8f : maxVariation;

  // Dark regions only: the zone is dark print on a lighter ground, while the
  // light cells of a band's security pattern are character-sized too, and
  // closed into bars they would join both lines into one blob.
  std::vector<std::vector<cv::Point>> points;
  std::vector<cv::Rect> rects;
  mserDarkRegions(gray, static_cast<int>(delta), static_cast<int>(minArea), static_cast<int>(maxArea), variation,
                  points, rects);

  // Each region's box (the search gives the bounding box of its points)
  // filled, row by row: a thousand boxes are too many for the polygon filler.
  cv::Mat mask = cv::Mat::zeros(small.rows, small.cols, CV_8UC1);
  const cv::Rect whole(0, 0, mask.cols, mask.rows);
  for (const cv::Rect& box : rects) {
    const float ratio = static_cast<float>(box.height) / static_cast<float>(box.width);
    if (!(ratio > 0.25f && ratio < 4.f)) continue;
    const cv::Rect r = box & whole;
    for (int y = r.y; y < r.y + r.height; ++y) std::memset(mask.ptr<uchar>(y) + r.x, 255, r.width);
  }

  const cv::Size maskSize(static_cast<int>(static_cast<float>(band.cols) / f),
                          static_cast<int>(static_cast<float>(band.rows) / f));
  cv::resize(mask, mask, maskSize, 0, 0, cv::INTER_LINEAR);
  return mask;
}

int mrz_detect_rect(cv::Mat&, cv::Mat& mask, int kernelWidth, float) {
  if (mask.empty() || mask.type() != CV_8UC1 || kernelWidth < 1) return -1;
  cv::Mat linemask;
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kernelWidth, 1));
  cv::morphologyEx(mask, linemask, cv::MORPH_CLOSE, element);
  debugShow("mrz_mser", mask);
  debugShow("mrz_mser_close", linemask);

  std::vector<std::vector<cv::Point>> contours_mask;
  cv::findContours(linemask, contours_mask, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  std::vector<cv::RotatedRect> rotatedRect;
  for (const std::vector<cv::Point>& contour : contours_mask) {
    if (contour.size() < kMinContourPoints) continue;
    std::vector<cv::Point> contours_poly;
    cv::approxPolyDP(contour, contours_poly, 0.0, true);
    const cv::Rect appRect = cv::boundingRect(contours_poly);
    if (appRect.width > appRect.height) rotatedRect.push_back(minAreaRect34(contours_poly));
  }
  if (rotatedRect.empty()) return -1;

  std::vector<cv::RotatedRect> bars;
  for (const cv::RotatedRect& r : rotatedRect) {
    const float shortSide = std::min(r.size.width, r.size.height);
    const float longSide = std::max(r.size.width, r.size.height);
    if (shortSide > kMinBarShort && shortSide < kMaxBarShort && longSide > kMinBarLong) bars.push_back(r);
  }
  if (bars.empty()) return -2;

  cv::Point2f centre;
  if (!zoneCentre(bars, centre)) {
    // No pair of lines: the longest bar (both lines closed into one, or one
    // line alone).
    const auto longer = [](const cv::RotatedRect& a, const cv::RotatedRect& b) {
      return std::max(a.size.width, a.size.height) < std::max(b.size.width, b.size.height);
    };
    centre = std::max_element(bars.begin(), bars.end(), longer)->center;
  }
  vyr_log(0, "max_length_mrz_center: %.2f, %.2f", centre.x, centre.y);
  return isMoved(0, centre.x, centre.y) < 0 ? -80 : 0;
}

bool zoneCentre(const std::vector<cv::RotatedRect>& bars, cv::Point2f& centre) {
  float best = 0.f;
  for (std::size_t i = 0; i < bars.size(); ++i)
    for (std::size_t j = i + 1; j < bars.size(); ++j) {
      const cv::RotatedRect& a = bars[i];
      const cv::RotatedRect& b = bars[j];
      const float la = std::max(a.size.width, a.size.height), lb = std::max(b.size.width, b.size.height);
      const float ha = std::min(a.size.width, a.size.height), hb = std::min(b.size.width, b.size.height);
      const float gap = std::fabs(a.center.y - b.center.y);
      // Two lines of one zone: as long as each other to a tenth, one above
      // the other (their centres within a tenth of their length across) and
      // a line's height or up to three apart.
      if (std::fabs(la - lb) > 0.1f * std::max(la, lb) || std::fabs(a.center.x - b.center.x) > 0.1f * std::max(la, lb))
        continue;
      if (gap < 0.8f * std::min(ha, hb) || gap > 3.f * std::max(ha, hb)) continue;
      if (la + lb <= best) continue;
      best = la + lb;
      centre = (a.center + b.center) * 0.5f;
    }
  return best > 0.f;
}

int check_mrz_main(cv::Mat& band, cv::Mat& mserMask, cv::Mat* lightMask) {
  // The scan path always hands over a 1600 x 480 band; anything that cannot
  // be brought to the working scale is refused rather than divided by zero.
  if (band.empty() || band.cols < kBandUnit || band.depth() != CV_8U ||
      (band.channels() != 1 && band.channels() != 3 && band.channels() != 4)) {
    showError(-7);
    return -7;
  }
  const float f = static_cast<float>(band.cols / kBandUnit);
  const int width = static_cast<int>(static_cast<int>(static_cast<float>(band.cols) / f) * 0.75);
  const int height = static_cast<int>(static_cast<int>(static_cast<float>(band.rows) / f) * 0.75);
  if (width <= 0 || height <= 0) {
    showError(-7);
    return -7;
  }
  cv::Mat rzimg;
  cv::resize(band, rzimg, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  // The bar is looked for on the lightness: random colours, which the ink
  // plane turns into a field of dark specks, are no more than a grey texture
  // there. The lines are then looked for on the ink plane, on which a
  // coloured stamp across a line reads as paper and cannot join its letters
  // to the line's characters.
  cv::Mat this_mserMask = mrz_get_mser_region(band, rzimg, f, kDelta, kMinArea, kMaxArea, kMaxVariation, 0);
  const int r = mrz_detect_rect(rzimg, this_mserMask, 20, 0.f);
  if (r != 0) return r;
  if (lightMask != nullptr && rzimg.channels() != 1) *lightMask = this_mserMask;
  mserMask = rzimg.channels() == 1
                 ? this_mserMask.clone()
                 : mrz_get_mser_region(band, rzimg, f, kDelta, kMinArea, kMaxArea, kMaxVariation, kMaskInkPlane);
  return r;
}
