#include "passport_locate2.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "char_segment.h"
#include "error_def.h"
#include "global.h"
#include "passport_detect.h"
#include "passport_detect_mrz.h"
#include "passport_locate.h"
#include "passport_visa_utils.h"
#include "preprocess.h"
#include "rotated_rect34.h"
#include "scan_frame.h"
#include "utils.h"
#include "vyr_log.h"

namespace {

constexpr int kBandRows = 480;
constexpr int kBandUnit = 600;
constexpr int kBlockSize = 31;

// Deskew choices (degrees and pixels).
constexpr double kLevelAngle = 0.2;      // below: never rotate
constexpr double kNearLevelAngle = 1.0;  // below: rotate only when the bottom edge is inside
constexpr double kOverhangAngle = 1.5;   // above: correct a bottom edge that leaves the cut
constexpr double kOverhangRows = -7.0;
constexpr float kProbe = 45.f;           // bottom-edge probe, in from the pivot
// The detector's box, tightened, can be thinner than the glyphs of a narrow
// print: a 0 whose top is cut off reads as U, a 7 as a stroke. Each line is
// cut a third taller than its box, short of the neighbouring line: half
// again as tall lost two real pages that read at a third.
constexpr float kLineCutGrowth = 1.3f;
constexpr float kLineCutOfPitch = 0.9f;
// The lines of a zone start and end at the same columns. The detector can
// stop a line's box short of a light last glyph (the arms of a filler in a
// pale print): the glyph is cut off and the line comes out one short at
// every threshold. Cut once more, each line's ends go out to the farther of
// the two lines' (where they differ by one glyph, the longer box over 44, or
// less: more is print beside one line) and three tenths of a glyph beyond.
constexpr float kZoneGlyphs = 44.f;
constexpr double kEndMargin = 0.3;

}  // namespace

bool evenLineEnds(cv::RotatedRect& a, cv::RotatedRect& b, cv::Size band) {
  cv::RotatedRect line[2] = {levelRect(a), levelRect(b)};
  const double rad = line[0].angle * CV_PI / 180.0;
  const cv::Point2d u(std::cos(rad), std::sin(rad));
  double lo[2], hi[2];
  for (int i = 0; i < 2; ++i) {
    const double c = line[i].center.x * u.x + line[i].center.y * u.y;
    lo[i] = c - 0.5 * line[i].size.width;
    hi[i] = c + 0.5 * line[i].size.width;
  }
  const double glyph = std::max(line[0].size.width, line[1].size.width) / kZoneGlyphs;
  const double reach = (1.0 + kEndMargin) * glyph;
  const double left = std::min(lo[0], lo[1]) - kEndMargin * glyph;
  const double right = std::max(hi[0], hi[1]) + kEndMargin * glyph;
  bool changed = false;
  for (int i = 0; i < 2; ++i) {
    const double l = lo[i] - left <= reach ? left : lo[i];
    const double r = right - hi[i] <= reach ? right : hi[i];
    if (l == lo[i] && r == hi[i]) continue;
    const double shift = 0.5 * ((l + r) - (lo[i] + hi[i]));
    const cv::Point2d centre(line[i].center.x + shift * u.x, line[i].center.y + shift * u.y);
    const double half = 0.5 * (r - l);
    const cv::Point2d e0 = centre - half * u, e1 = centre + half * u;
    if (std::min(e0.x, e1.x) < 0 || std::max(e0.x, e1.x) > band.width - 1 || std::min(e0.y, e1.y) < 0 ||
        std::max(e0.y, e1.y) > band.height - 1)
      continue;
    line[i].center = cv::Point2f(static_cast<float>(centre.x), static_cast<float>(centre.y));
    line[i].size.width = static_cast<float>(r - l);
    changed = true;
  }
  if (!changed) return false;
  a = line[0];
  b = line[1];
  return true;
}

bool rotation_visa2(cv::Mat& input, cv::Mat& output, cv::Size size, cv::Point2f centre, double angle,
                    PASSPORT_ROTATED_STRUCT& record, bool keep) {
  if (input.empty() || size.width <= 0 || size.height <= 0) return false;
  try {
    const cv::RotatedRect R(centre, cv::Size2f(static_cast<float>(size.width), static_cast<float>(size.height)),
                            static_cast<float>(angle));
    cv::Point2f c[4];
    R.points(c);

    // The pivot is the lowest corner of the line; the probe measures where
    // the bottom edge runs 45 pixels in from it.
    const cv::Point2f P = angle < 0 ? c[0] : c[3];
    const float probe = angle < 0 ? P.x + kProbe : P.x - kProbe;
    const float k = (c[3].y - c[0].y) / (c[3].x - c[0].x);
    const double y_edge = static_cast<double>(P.y) + static_cast<double>(k * (probe - P.x));
    const double absAngle = std::fabs(angle);
    const double rows = static_cast<double>(input.rows);
    const bool level = absAngle < kLevelAngle || (absAngle < kNearLevelAngle && rows - y_edge < 1.0);

    cv::Mat work;
    cv::Mat M;
    int w = 0;
    int h = 0;
    float xc = 0.f;
    float yc = 0.f;
    float storedAngle = 0.f;
    if (level) {
      work = input;
      M = cv::getRotationMatrix2D(P, 0, 1.0);
      w = static_cast<int>(std::fabs(c[2].x - c[0].x));
      h = static_cast<int>(std::fabs(c[2].y - c[0].y));
      float xmin = c[0].x;
      float ymin = c[0].y;
      for (int i = 1; i < 4; ++i) {
        xmin = std::min(xmin, c[i].x);
        ymin = std::min(ymin, c[i].y);
      }
      if (xmin < 0) {
        w = input.cols;
        xmin = 0;
      }
      if (P.y > static_cast<float>(input.rows)) h = static_cast<int>(static_cast<float>(input.rows) - ymin);
      xc = xmin + static_cast<float>(w / 2);
      yc = ymin + static_cast<float>(h / 2);
    } else {
      M = cv::getRotationMatrix2D(P, angle, 1.0);
      std::vector<cv::Point2f> corners = {
          cv::Point2f(0.f, 0.f), cv::Point2f(static_cast<float>(input.cols - 1), 0.f),
          cv::Point2f(static_cast<float>(input.cols - 1), static_cast<float>(input.rows - 1)),
          cv::Point2f(0.f, static_cast<float>(input.rows - 1))};
      std::vector<cv::Point2f> turned;
      cv::transform(corners, turned, M);
      const cv::Rect B = cv::boundingRect(turned);
      M.at<double>(0, 2) -= B.x;
      M.at<double>(1, 2) -= B.y;
      cv::warpAffine(input, work, M, cv::Size(B.width, B.height), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      const double x1 = M.at<double>(0, 0) * centre.x + M.at<double>(0, 1) * centre.y + M.at<double>(0, 2);
      const double y1 = M.at<double>(1, 0) * centre.x + M.at<double>(1, 1) * centre.y + M.at<double>(1, 2);
      if (absAngle > kOverhangAngle && rows - y_edge < kOverhangRows) {
        const float d = P.y - static_cast<float>(input.rows);
        if (0.4 * size.height > d) {
          h = static_cast<int>(size.height - d + 10.0);
          yc = static_cast<float>(y1 - 0.5 * d + 2.0);
        } else {
          h = size.height - 10;
          yc = static_cast<float>(y1) - 4.f;
        }
      } else {
        h = size.height;
        yc = static_cast<float>(y1);
      }
      w = size.width;
      xc = static_cast<float>(x1);
      storedAngle = static_cast<float>(angle);
    }

    // A thin line near the bottom of its cut can leave no rows to crop.
    if (w < 1 || h < 1) return false;
    cv::Mat out;
    cv::getRectSubPix(work, cv::Size(w, h), cv::Point2f(xc, yc), out, work.type());
    output = out;

    if (keep && !record.has_inverse) {
      cv::invertAffineTransform(M, record.inverse_mat);
      record.src_offset_x = 0;
      record.src_offset_y = 0;
      record.crop_x = (work.cols - w) / 2;
      record.crop_y = (work.rows - h) / 2;
      record.rotate_angle = storedAngle;
      record.has_inverse = true;
    }
    return true;
  } catch (const cv::Exception& e) {
    vyr_log(1, "rotation_visa2: %s", e.what());
    return false;
  }
}

cv::Mat drawRotatedRect(cv::Mat& image, cv::Size size, cv::Point2f centre, double angle) {
  cv::Mat canvas;
  image.copyTo(canvas);
  if (canvas.empty()) return canvas;
  const cv::RotatedRect R(centre, cv::Size2f(static_cast<float>(size.width), static_cast<float>(size.height)),
                          static_cast<float>(angle));
  cv::Point2f c[4];
  R.points(c);
  const cv::Scalar red(0, 0, 255);
  for (int i = 0; i < 4; ++i)
    cv::line(canvas, cv::Point(cvRound(c[i].x), cvRound(c[i].y)),
             cv::Point(cvRound(c[(i + 1) % 4].x), cvRound(c[(i + 1) % 4].y)), red, 2, cv::LINE_8);
  const cv::Point2f P = angle < 0 ? c[0] : c[3];
  cv::circle(canvas, cv::Point(cvRound(P.x), cvRound(P.y)), 2, red, cv::FILLED, cv::LINE_8);
  return canvas;
}

int charDtct2(cv::Mat& band, cv::Mat& line1_rgb, cv::Mat& line2_rgb, cv::Mat& line1, cv::Mat& line2,
              int& sz1, int& sz2) {
  if (band.cols <= kBandUnit - 1) {
    showError(-7);
    return -7;
  }
  if (band.rows <= 0) return -1;
  const int k = band.cols / kBandUnit;
  if (static_cast<int>(static_cast<float>(band.cols) / static_cast<float>(k)) <= 0 ||
      static_cast<int>(static_cast<float>(band.rows) / static_cast<float>(k)) <= 0)
    return -1;

  // The detector looks at the band's ink plane: a coloured stamp across a
  // line would cut its box short or hide it. Print with a colour of its
  // own, or a JPEG's colour noise on its strokes, breaks up there: the band
  // itself is looked at when the ink plane shows no pair of lines.
  std::vector<cv::RotatedRect> rr;
  cv::Mat ink;
  inkPlane(band, ink);
  cv::Mat detectIn = ink.empty() ? cv::Mat() : convertTo3Channels(ink);
  if (detectMrz(detectIn, rr) < 0 || rr.size() < 2) {
    if (band.channels() == 1) return -1;
    vyr_log(0, "lines on the band itself");
    if (detectMrz(band, rr) < 0 || rr.size() < 2) return -1;
  }
  if (!lineClearOfEdges(rr[0], band.size()) || !lineClearOfEdges(rr[1], band.size()) ||
      !lineInkClearOfEdges(rr[0], band) || !lineInkClearOfEdges(rr[1], band)) {
    showError(-4);
    return -4;
  }
  vyr_log(0, "color_mode:%d, threshold:%d,%d", 0, kBlockSize, 17);

  const cv::Rect whole(0, 0, band.cols, band.rows);
  const float pitch = std::fabs(rr[1].center.y - rr[0].center.y);
  // Cuts, deskews and splits the two lines, each box's height grown by
  // `growth` short of the neighbouring line.
  const auto cutLines = [&](float growth) {
    cv::Rect_<float> safe_rect[2];
    cv::Mat small[2];
    cv::Point2f new_center[2];
    cv::RotatedRect line[2] = {levelRect(rr[0]), levelRect(rr[1])};
    for (int i = 0; i < 2; ++i) {
      cv::RotatedRect& r = line[i];
      r.size.height = std::max(r.size.height, std::min(growth * r.size.height, kLineCutOfPitch * pitch));
      // A line without a safe rectangle keeps the empty one and fails its deskew.
      calcSafeRect(r, band, safe_rect[i]);
      const cv::Rect cut = cv::Rect(cvRound(safe_rect[i].x), cvRound(safe_rect[i].y), cvRound(safe_rect[i].width),
                                    cvRound(safe_rect[i].height)) &
                           whole;
      small[i] = cut.area() > 0 ? band(cut) : cv::Mat();
      new_center[i] = cv::Point2f(r.center.x - safe_rect[i].x, r.center.y - safe_rect[i].y);
    }

    setZoneTurn(line[0].angle);
    bool rets[2] = {false, false};
    rets[0] = rotation_visa2(small[0], line1_rgb, cv::Size(cvRound(line[0].size.width), cvRound(line[0].size.height)),
                             new_center[0], line[0].angle, g_rotated_struct[0], true);
    g_rotated_struct[0].line_rect = safe_rect[0];
    rets[1] = rotation_visa2(small[1], line2_rgb, cv::Size(cvRound(line[1].size.width), cvRound(line[1].size.height)),
                             new_center[1], line[1].angle, g_rotated_struct[1], false);
    if (!rets[0] || !rets[1] || line1_rgb.empty() || line2_rgb.empty()) return -1;
    const int s = segmentLines(line1_rgb, line2_rgb, line1, line2, sz1, sz2, 17, true);
    if (s != 0 || shortZoneClearOfFrame(rr[0], rr[1], sz1, sz2, band)) return s;
    showError(-4);
    return -4;
  };
  if (cutLines(kLineCutGrowth) == 0) return 0;
  const cv::RotatedRect detected[2] = {rr[0], rr[1]};
  // Ends taken out to the other line's must stand clear of the band's edges
  // as the detector's own do: boxes that both stopped a glyph short of the
  // frame's edge hid print running off it, and the lines cut out to their
  // even ends read as a shorter zone.
  if (evenLineEnds(rr[0], rr[1], band.size())) {
    if (!lineClearOfEdges(rr[0], band.size()) || !lineClearOfEdges(rr[1], band.size()) ||
        !lineInkClearOfEdges(rr[0], band) || !lineInkClearOfEdges(rr[1], band)) {
      vyr_log(0, "lines at even ends reach the band's edge: not cut so");
    } else {
      vyr_log(0, "lines cut out to even ends");
      g_rotated_struct[0].has_inverse = false;
      if (cutLines(kLineCutGrowth) == 0) return 0;
    }
  }
  rr[0] = detected[0];
  rr[1] = detected[1];
  // A stamp or other print that the taller cut takes in can break a line
  // into too many boxes: the boxes' own heights are tried then. The line
  // about to be segmented is the one the visa reading must map through.
  vyr_log(0, "lines at the detector's box heights");
  g_rotated_struct[0].has_inverse = false;
  return cutLines(1.f);
}

int passport_location(cv::Mat& page, int& sz1, int& sz2) {
  const double t0 = vyr_get_current_time();
  clearVisaIssueInfo();
  CUT_SIZE = kBandRows;
  // The scan entry always hands over 1600 columns and 800 rows or more;
  // anything that cannot hold the band is refused here.
  if (page.empty() || page.rows < kBandRows + 1 || page.cols < kBandUnit || page.depth() != CV_8U) {
    showError(-7);
    return -7;
  }
  cv::Mat roi = page(cv::Rect(0, page.rows - kBandRows - 1, page.cols, kBandRows));
  cv::Mat mserMask, lightMask;
  int r = check_mrz_main(roi, mserMask, &lightMask);
  vyr_log(0, "mrz check: %d", r);
  if (r != 0) return r;
  if (g_scan_none == 1) return 0;

  if (g_set_detect_mode > 0) g_detect_mode = g_set_detect_mode - 1;
  // Logged as the caller numbers the modes (setDetectMode, -detN).
  vyr_log(0, "detect_mode: %d, cut_size: %d", g_detect_mode + 1, CUT_SIZE);
  cv::Mat line1_rgb, line2_rgb, line1, line2;
  if (g_detect_mode == 0) {
    const int onInk = r = charDtct(roi, mserMask, line1_rgb, line2_rgb, line1, line2, sz1, sz2);
    int onLightness = 0;
    // Print with a colour of its own, or a JPEG's colour fringes, breaks up
    // on the ink plane; its lines may still stand whole on the lightness.
    if ((r == -2 || r == -3) && !lightMask.empty()) {
      vyr_log(0, "lines on the lightness");
      onLightness = r = charDtct(roi, lightMask, line1_rgb, line2_rgb, line1, line2, sz1, sz2);
    }
    // One line whole and the other in pieces (blur): the pieces may still
    // show where the second line runs. Tried last, so that lines standing
    // whole on the lightness are read as they stand; a line made so that
    // does not read leaves the code found before.
    if ((r == -2 || r == -3) &&
        ((onInk == -3 && charDtctBeside(roi, mserMask, line1_rgb, line2_rgb, line1, line2, sz1, sz2) == 0) ||
         (onLightness == -3 && charDtctBeside(roi, lightMask, line1_rgb, line2_rgb, line1, line2, sz1, sz2) == 0)))
      r = 0;
  } else
    r = charDtct2(roi, line1_rgb, line2_rgb, line1, line2, sz1, sz2);
  g_detect_mode = g_detect_mode <= 0 ? g_detect_mode + 1 : 0;
  vyr_log(0, "locat and split char cost %.3f ms", vyr_get_current_time() - t0);
  return r;
}
