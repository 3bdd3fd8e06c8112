/*
 * Gives rectangles from OpenCV one angle convention and levels text-line boxes.
 */
#include "rotated_rect34.h"

#include <utility>

#include <opencv2/imgproc.hpp>

cv::RotatedRect toLegacyRect(const cv::RotatedRect& r) {
  if (!(r.angle > 0.f)) return r;
  // A 10 x 40 box at 90 degrees becomes 40 x 10 at 0, covering the same area.
  return cv::RotatedRect(r.center, cv::Size2f(r.size.height, r.size.width), r.angle - 90.f);
}

cv::RotatedRect levelRect(cv::RotatedRect r) {
  if (r.angle < -45) r.angle += 90;
  if (r.size.height > r.size.width) std::swap(r.size.width, r.size.height);
  return r;
}

cv::RotatedRect minAreaRect34(cv::InputArray points) {
  cv::Mat m = points.getMat();
  if (m.empty() || m.checkVector(2) <= 0) return cv::RotatedRect();
  return toLegacyRect(cv::minAreaRect(points));
}
