// Image rotation, safe rectangles and rotated crops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "rotated_rect34.h"
#include "utils.h"

namespace {

// The first flush keeps earlier buffered text out of the capture, the second makes sure all that f
// printed is in it. Captures cannot be nested.
std::string stdoutOf(const std::function<void()>& f) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  f();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// RotatedRect::points gives the corners in order round the box, so they form a convex polygon as
// fillConvexPoly needs. They are rounded to whole pixels and drawn without smoothing, which keeps
// the fill one pure value; the drawn box can therefore differ from r by a fraction of a pixel.
void fillBox(cv::Mat& img, const cv::RotatedRect& r, const cv::Scalar& v) {
  cv::Point2f p[4];
  r.points(p);
  std::vector<cv::Point> q;
  for (const auto& c : p) q.emplace_back(cvRound(c.x), cvRound(c.y));
  cv::fillConvexPoly(img, q, v, cv::LINE_8);
}

// A white page with a mid-grey text box whose left end (the first quarter
// along its width axis) is black, tilted by `angle` (RotatedRect convention).
struct MarkedBox {
  cv::Mat page;
  cv::RotatedRect box;
};

MarkedBox markedBox(float angle, cv::Size pageSize = {320, 220}) {
  MarkedBox m;
  m.page = cv::Mat(pageSize, CV_8UC3, cv::Scalar::all(255));
  m.box = cv::RotatedRect(cv::Point2f(pageSize.width / 2.f, pageSize.height / 2.f), cv::Size2f(160, 36), angle);
  // The grey box has to be drawn first, as the black end is painted over part of it.
  fillBox(m.page, m.box, cv::Scalar::all(128));
  const float a = angle * static_cast<float>(CV_PI) / 180.f;
  // The unit vector along the box's width axis in image coordinates, where y grows downward; a
  // negative angle therefore raises the right end.
  const cv::Point2f u(std::cos(a), std::sin(a));
  // The first quarter of the width is 40 long and its middle lies 80 - 20 = 60 before the box's
  // centre, which is 3/8 of 160. At angle 0 on the default page it is centred at (100, 110).
  const cv::RotatedRect end(m.box.center - u * (m.box.size.width * 3.f / 8.f),
                            cv::Size2f(m.box.size.width / 4.f, m.box.size.height), angle);
  fillBox(m.page, end, cv::Scalar::all(0));
  return m;
}

// minAreaRect of the drawn box, as OpenCV 4.6 reports it ((0, 90] angles).
cv::RotatedRect modernRect(const MarkedBox& m) {
  cv::Mat grey, ink;
  cv::cvtColor(m.page, grey, cv::COLOR_BGR2GRAY);
  // The limit of 200 takes in both the grey 128 and the black 0 but not the white page, so the
  // rectangle spans the whole box and not just its marked end.
  cv::findNonZero(grey < 200, ink);
  return cv::minAreaRect(ink);
}

// Reads channel 0 only, which is enough because the marked pages have equal channels.
double meanOf(const cv::Mat& img, cv::Rect r) { return cv::mean(img(r))[0]; }

// The patch is lying and its dark end is where `darkLeft` says.
void expectDarkEnd(const cv::Mat& patch, bool darkLeft) {
  // A failed ASSERT returns from this helper, which keeps an empty patch from reaching the crops
  // below; the calling test itself goes on.
  ASSERT_FALSE(patch.empty());
  ASSERT_GE(patch.cols, patch.rows);
  // A sixth of the width fits well inside the black quarter: for a 160 x 36 patch it is 26 columns
  // against 40. Only the middle half of the rows is used, so blended pixels along the long edges
  // do not count.
  const int q = patch.cols / 6;
  const cv::Rect mid(0, patch.rows / 4, q, patch.rows / 2);
  const double left = meanOf(patch, mid);
  // The same window moved to the right end, columns 134 to 159 of a 160 wide patch. The black end
  // should average near 0 and the grey one near 128, and the limits 60 and 100 leave room for
  // interpolation.
  const double right = meanOf(patch, mid + cv::Point(patch.cols - q, 0));
  if (darkLeft) {
    EXPECT_LT(left, 60);
    EXPECT_GT(right, 100);
  } else {
    EXPECT_LT(right, 60);
    EXPECT_GT(left, 100);
  }
}

// ---- getPointAffinedPos and imgRotate -----------------------------------------

TEST(PointRotation, MatchesTheWarpMatrix) {
  // Positive angles turn counter-clockwise as seen on the screen. With y growing downward, (1, 0)
  // turned by 90 goes up to (0, -1).
  const cv::Point2f p = getPointAffinedPos({1, 0}, {0, 0}, 90);
  EXPECT_NEAR(p.x, 0, 1e-6);
  EXPECT_NEAR(p.y, -1, 1e-6);
  // At angle 0 the sine is 0 and the cosine 1, so the point must come back exactly and no
  // tolerance is given.
  const cv::Point2f q = getPointAffinedPos({12.5f, -3}, {4, 7}, 0);
  EXPECT_EQ(q, cv::Point2f(12.5f, -3));

  for (float angle : {-73.f, -10.f, 33.f, 181.f}) {
    const cv::Point2f c(40.5f, 17.f), pt(3.f, 90.f);
    // OpenCV's own 2 x 3 matrix is applied by hand in double precision as the reference, so points
    // moved by this function stay aligned with images turned by warpAffine. The tolerance covers
    // float rounding.
    const cv::Mat m = cv::getRotationMatrix2D(c, angle, 1.0);
    const double x = m.at<double>(0, 0) * pt.x + m.at<double>(0, 1) * pt.y + m.at<double>(0, 2);
    const double y = m.at<double>(1, 0) * pt.x + m.at<double>(1, 1) * pt.y + m.at<double>(1, 2);
    const cv::Point2f got = getPointAffinedPos(pt, c, angle);
    EXPECT_NEAR(got.x, x, 1e-3) << angle;
    EXPECT_NEAR(got.y, y, 1e-3) << angle;
  }
}

TEST(ImgRotate, ZeroAngleKeepsTheImage) {
  cv::Mat img(7, 9, CV_8UC3);
  cv::randu(img, 0, 256);
  const cv::Mat before = img.clone();
  ASSERT_EQ(imgRotate(img, 0.f, 1.f), 0);
  EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0);
}

TEST(ImgRotate, TurnsAboutTheTruncatedCentre) {
  // 5 x 3 turns about (2, 1): a half turn is then an exact flip.
  cv::Mat odd(3, 5, CV_8UC1);
  // Values start at 1, so a pixel lost to the black border cannot look like a source pixel.
  cv::randu(odd, 1, 256);
  cv::Mat flipped;
  // A flip code of -1 mirrors both axes, sending (x, y) to (4 - x, 2 - y), just what a half turn
  // about (2, 1) does.
  cv::flip(odd, flipped, -1);
  ASSERT_EQ(imgRotate(odd, 180.f, 1.f), 0);
  EXPECT_EQ(cv::norm(odd, flipped, cv::NORM_INF), 0);

  // 6 x 4 turns about (3, 2), not (2.5, 1.5): column 0 takes source column 6,
  // which does not exist, so it turns black.
  cv::Mat even(4, 6, CV_8UC1, cv::Scalar(90));
  // Each pixel (x, y) takes source pixel (6 - x, 4 - y). Row 0 would need source row 4 and turns
  // black like column 0, while (1, 1) takes the last source pixel (5, 3) and keeps 90.
  ASSERT_EQ(imgRotate(even, 180.f, 1.f), 0);
  EXPECT_EQ(cv::countNonZero(even.col(0)), 0);
  EXPECT_EQ(cv::countNonZero(even.row(0)), 0);
  EXPECT_EQ(even.at<uchar>(1, 1), 90);
}

TEST(ImgRotate, EmptyImageIsRefused) {
  cv::Mat empty;
  // Starts at the success value, so -1 proves that the call refused.
  int rc = 0;
  const std::string out = stdoutOf([&] { rc = imgRotate(empty, 30.f, 1.f); });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(out, "Read image failure\n");
  EXPECT_TRUE(empty.empty());
}

// ---- imgRotate_2 ---------------------------------------------------------------

struct CropCase {
  const char* name;
  float angle;     // classic angle of the drawn box
  bool modern;     // hand over minAreaRect as OpenCV 4.6 gives it
  bool darkLeft;   // where the marked end must come out
};

void PrintTo(const CropCase& c, std::ostream* os) { *os << c.name; }

// The fixture holds no state; it only lets both ways of cutting run over the same table of boxes.
class UprightCut : public ::testing::TestWithParam<CropCase> {};

TEST_P(UprightCut, ImgRotate2KeepsTheTextReadable) {
  const CropCase& c = GetParam();
  MarkedBox m = markedBox(c.angle);
  // A form with angles in (0, 90] describes the -10 box by its other axis: about 36 x 160 at 80
  // instead of 160 x 36 at -10. The cut must come out the same from either description.
  cv::RotatedRect rr = c.modern ? modernRect(m) : m.box;
  cv::Rect_<float> roi;
  // calcSafeRect has to run first, as it supplies the crop region inside the page that imgRotate_2
  // works on.
  ASSERT_TRUE(calcSafeRect(rr, m.page, roi));
  cv::Mat dst;
  ASSERT_EQ(imgRotate_2(m.page, dst, roi, rr, 1), 0) << c.name;
  // The 3 pixel tolerance allows for minAreaRect measuring the drawn pixels rather than the ideal
  // box.
  EXPECT_NEAR(dst.cols, 160, 3) << c.name;
  EXPECT_NEAR(dst.rows, 36, 3) << c.name;
  expectDarkEnd(dst, c.darkLeft);
}

TEST_P(UprightCut, CropRotateRectKeepsTheTextReadable) {
  const CropCase& c = GetParam();
  MarkedBox m = markedBox(c.angle);
  cv::RotatedRect rr = c.modern ? modernRect(m) : m.box;
  // cropRotateRect takes no region from the caller, yet must give the same size and reading
  // direction as imgRotate_2.
  const cv::Mat patch = cropRotateRect(m.page, rr);
  EXPECT_NEAR(patch.cols, 160, 3) << c.name;
  EXPECT_NEAR(patch.rows, 36, 3) << c.name;
  expectDarkEnd(patch, c.darkLeft);
}

// The dark end must come out on the left in every row. The -45 row sits on the limit: the test
// after this table shows that a steeper -60 is turned the other way.
INSTANTIATE_TEST_SUITE_P(
    Boxes, UprightCut,
    ::testing::Values(
        CropCase{"tilt_minus10_classic", -10.f, false, true},
        CropCase{"tilt_minus10_opencv46", -10.f, true, true},
        CropCase{"tilt_plus10_opencv46", 10.f, true, true},
        CropCase{"level_opencv46", 0.f, true, true},
        CropCase{"tilt_minus45", -45.f, false, true}),
    [](const testing::TestParamInfo<CropCase>& i) { return std::string(i.param.name); });

TEST(ImgRotate2, AngleBelowMinus45TurnsByTheComplement) {
  // (160 x 36, -60): turned by +30 the box stands, and the quarter turn that
  // lays it down brings its lower-left end to the right.
  MarkedBox m = markedBox(-60.f, {320, 320});
  cv::Rect_<float> roi;
  ASSERT_TRUE(calcSafeRect(m.box, m.page, roi));
  cv::Mat dst;
  ASSERT_EQ(imgRotate_2(m.page, dst, roi, m.box, 1), 0);
  // The sizes are exact here because the box is handed over as constructed, not measured from
  // pixels.
  EXPECT_EQ(dst.cols, 160);
  EXPECT_EQ(dst.rows, 36);
  expectDarkEnd(dst, false);
}

TEST(ImgRotate2, StandingBoxIsLaidDown) {
  cv::Mat page(200, 200, CV_8UC1, cv::Scalar(255));
  cv::RotatedRect rr({100, 100}, {40, 100}, -10);
  fillBox(page, rr, cv::Scalar(0));
  cv::Rect_<float> roi;
  ASSERT_TRUE(calcSafeRect(rr, page, roi));
  cv::Mat dst;
  ASSERT_EQ(imgRotate_2(page, dst, roi, rr, 1), 0);
  EXPECT_EQ(dst.cols, 100);
  EXPECT_EQ(dst.rows, 40);
  // The window stays 5 pixels inside the 100 x 40 cut, away from edge pixels blended with the
  // white page.
  EXPECT_LT(cv::mean(dst(cv::Rect(5, 5, 90, 30)))[0], 5);
}

TEST(ImgRotate2, ScaledSourceCutsTheScaledRectangle) {
  MarkedBox m = markedBox(-10.f);
  cv::Mat big;
  // Nearest-neighbour doubling repeats each pixel as a 2 x 2 block, so no new grey values appear
  // at the box's edges.
  cv::resize(m.page, big, m.page.size() * 2, 0, 0, cv::INTER_NEAREST);
  // The fractions tell how the size is worked out. 160.3 * 2 = 320.6 must give 320, which rules
  // out rounding, and 36.7 * 2 = 73.4 must give 73, which rules out truncating before the scaling,
  // as that would give 72.
  cv::RotatedRect rr(m.box.center, cv::Size2f(160.3f, 36.7f), m.box.angle);
  cv::Rect_<float> roi;
  // The region is computed on the page at its original size; imgRotate_2 applies the factor to
  // region and rectangle alike, so the caller must not scale either.
  ASSERT_TRUE(calcSafeRect(rr, m.page, roi));
  cv::Mat dst;
  ASSERT_EQ(imgRotate_2(big, dst, roi, rr, 2), 0);
  EXPECT_EQ(dst.cols, 320);  // trunc(160.3 * 2)
  EXPECT_EQ(dst.rows, 73);   // trunc(36.7 * 2)
  expectDarkEnd(dst, true);

  // The crop is (10, 20, 50, 30) scaled by 2: a rectangle that lies in it is
  // found in the enlarged image; had the roi not been scaled it would be missed.
  cv::Mat ref(100, 100, CV_8UC1, cv::Scalar(255));
  // The bar covers about x 20 to 50 and y 30 to 40, inside the given region. Scaled by 2 the
  // region is (20, 40, 100, 60) and the bar becomes 60 x 20.
  cv::RotatedRect small({35, 35}, {30, 10}, 0);
  fillBox(ref, small, cv::Scalar(0));
  cv::resize(ref, big, ref.size() * 2, 0, 0, cv::INTER_NEAREST);
  cv::Rect_<float> given(10, 20, 50, 30);
  ASSERT_EQ(imgRotate_2(big, dst, given, small, 2), 0);
  EXPECT_EQ(dst.size(), cv::Size(60, 20));
  EXPECT_LT(cv::mean(dst(cv::Rect(4, 4, 52, 12)))[0], 5);
}

TEST(ImgRotate2, RefusesWithoutTouchingTheDestination) {
  cv::Mat page(100, 100, CV_8UC1, cv::Scalar(255));
  cv::RotatedRect rr({90, 90}, {40, 10}, -5);
  // Every dst below starts as a header on these pixels, so an unchanged data pointer means that no
  // refused call gave it a new image.
  const cv::Mat keep(3, 3, CV_8UC1, cv::Scalar(7));

  struct Row {
    const char* name;
    cv::Rect_<float> roi;
    int s;
  };
  // On the 100 x 100 page the first region ends at 130. The second ends at 90 and would fit at
  // scale 1, but scaled by 2 it ends at 180. The third starts left of the page, and the fourth is
  // refused for its scale alone.
  for (const Row& r : {Row{"partly_outside", {80, 80, 50, 50}, 1},
                       Row{"scaled_past_the_source", {40, 40, 50, 50}, 2},
                       Row{"negative_origin", {-4, 10, 30, 30}, 1},
                       Row{"zero_scale", {10, 10, 30, 30}, 0}}) {
    cv::Mat dst = keep;
    cv::Rect_<float> roi = r.roi;
    int rc = 0;
    // OpenCV throws when a region outside the image is cut out, so the check has to come before
    // the cut and be reported by the return code.
    EXPECT_NO_THROW(rc = imgRotate_2(page, dst, roi, rr, r.s)) << r.name;
    EXPECT_EQ(rc, -1) << r.name;
    EXPECT_EQ(dst.data, keep.data) << r.name;
  }

  cv::Mat empty, dst = keep;
  cv::Rect_<float> roi(0, 0, 10, 10);
  int rc = 0;
  const std::string out = stdoutOf([&] { rc = imgRotate_2(empty, dst, roi, rr, 1); });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(out, "Read image failure\n");
  EXPECT_EQ(dst.data, keep.data);

  // The region is valid this time, so the refusal can only come from the rectangle without an
  // area.
  cv::RotatedRect flat({50, 50}, {0, 0}, 0);
  roi = cv::Rect_<float>(40, 40, 20, 20);
  EXPECT_EQ(imgRotate_2(page, dst, roi, flat, 1), -1);
  EXPECT_EQ(dst.data, keep.data);
}

// cutDownward names the direction in the image that runs down the rows of
// imgRotate_2's cut: a dot placed that way from the rectangle's centre comes
// out below the cut's middle, on its middle column, whether the rectangle
// lies, stands (its cut turned a quarter more) or comes in OpenCV 4.6's form.
TEST(ImgRotate2, CutDownwardRunsDownTheCutsRows) {
  struct Row {
    const char* name;
    cv::RotatedRect rr;
  };
  // The corners of a box about 162 x 36 tilted by about -10 degrees. In the (0, 90] form its width
  // is the short side, which makes the cut's downward direction run along the other axis.
  const std::vector<cv::Point2f> tilted{{60, 110}, {220, 82}, {226, 118}, {66, 146}};
  const Row rows[] = {{"lying", {{160, 110}, {160, 100}, -6}},
                      {"lying_other_way", {{160, 110}, {160, 100}, -30}},
                      {"standing", {{160, 110}, {160, 100}, -84}},
                      {"standing_at_minus_60", {{160, 110}, {160, 100}, -60}},
                      {"lying_at_minus_84", {{160, 110}, {100, 160}, -84}},
                      {"opencv46_form", cv::minAreaRect(tilted)}};
  for (const Row& r : rows) {
    cv::Mat page(220, 320, CV_8UC1, cv::Scalar(255));
    const cv::Point2f down = cutDownward(r.rr);
    // Callers multiply the direction by a length in pixels, so it has to be a unit vector.
    EXPECT_NEAR(std::hypot(down.x, down.y), 1.0, 1e-5) << r.name;
    const float shortSide = std::min(r.rr.size.width, r.rr.size.height);
    // The dot lies 0.3 of the short side from the centre, well inside the half side of 0.5. For
    // the 160 x 100 boxes that is 30 of 50 pixels, and with its radius of 4 it still fits.
    cv::circle(page, r.rr.center + down * (0.3f * shortSide), 4, cv::Scalar(0), cv::FILLED);
    cv::RotatedRect rr = r.rr;
    cv::Rect_<float> roi;
    ASSERT_TRUE(calcSafeRect(rr, page, roi)) << r.name;
    cv::Mat cut;
    ASSERT_EQ(imgRotate_2(page, cut, roi, rr, 1), 0) << r.name;
    cv::Point dark;
    // The third pointer receives the place of the minimum. That is the first darkest pixel found
    // and not the dot's centre, hence the tolerance of 4, the dot's radius. In a cut of 100 rows
    // the dot is expected near row 50 + 30 = 80.
    cv::minMaxLoc(cut, nullptr, nullptr, &dark, nullptr);
    EXPECT_NEAR(dark.x, cut.cols / 2, 4) << r.name;
    EXPECT_NEAR(dark.y, cut.rows / 2 + 0.3 * cut.rows, 4) << r.name;
  }
}

// ---- rotation --------------------------------------------------------------------

TEST(Rotation, CentreLeftOfTheSource) {
  cv::Mat src(10, 20, CV_8UC1, cv::Scalar(100));
  src.col(0).setTo(50);
  cv::Mat dst = cv::Mat(2, 2, CV_8UC1, cv::Scalar(9));
  // A centre at -1 is still left of the source once truncated, so the call is refused and dst
  // keeps its old pixel of 9.
  EXPECT_FALSE(rotation(src, dst, {3, 3}, {-1.f, 5.f}, 0.0));
  EXPECT_EQ(dst.at<uchar>(0, 0), 9);

  // The fraction of -0.5 is dropped: the patch centres on source column 0,
  // with the grey canvas to its left.
  ASSERT_TRUE(rotation(src, dst, {3, 3}, {-0.5f, 5.f}, 0.0));
  ASSERT_EQ(dst.size(), cv::Size(3, 3));
  // 200 is the canvas colour, 50 the marked column 0 and 100 the rest of the source, so the three
  // pixels show the exact shift.
  EXPECT_EQ(dst.at<uchar>(1, 0), 200);
  EXPECT_EQ(dst.at<uchar>(1, 1), 50);
  EXPECT_EQ(dst.at<uchar>(1, 2), 100);
}

TEST(Rotation, TurnsThePatch) {
  cv::Mat src(40, 40, CV_8UC3, cv::Scalar(255, 255, 255));
  // The bar covers columns 20 to 34 and rows 18 to 21, so it starts at the turning centre and
  // reaches right only. A turn in the wrong direction would put it below the centre.
  cv::rectangle(src, cv::Rect(20, 18, 15, 4), cv::Scalar(0, 0, 0), cv::FILLED);  // bar right of (20, 20)
  cv::Mat dst;
  ASSERT_TRUE(rotation(src, dst, {21, 21}, {20.f, 20.f}, 90.0));
  ASSERT_EQ(dst.type(), CV_8UC3);
  // A quarter turn counter-clockwise moves the bar above the centre.
  EXPECT_LT(cv::mean(dst(cv::Rect(9, 0, 3, 8)))[0], 60);
  // The place right of the patch's centre (10, 10), where the bar was before the turn, must now be
  // white.
  EXPECT_GT(cv::mean(dst(cv::Rect(13, 9, 8, 3)))[0], 200);
}

TEST(Rotation, BadArguments) {
  cv::Mat src(10, 10, CV_8UC1, cv::Scalar(1)), dst;
  EXPECT_FALSE(rotation(src, dst, {0, 5}, {5.f, 5.f}, 10.0));
  EXPECT_FALSE(rotation(src, dst, {5, 5}, {std::nanf(""), 5.f}, 10.0));
  cv::Mat empty;
  // Starts as true so that the false below must come from the call.
  bool ok = true;
  EXPECT_EQ(stdoutOf([&] { ok = rotation(empty, dst, {5, 5}, {5.f, 5.f}, 0.0); }), "Read image failure\n");
  EXPECT_FALSE(ok);
  EXPECT_TRUE(dst.empty());
}

// ---- getSafeRect and calcSafeRect ---------------------------------------------------

TEST(GetSafeRect, ClampsWithAVerticalMargin) {
  struct Row {
    int w, h, margin;
    cv::Rect in, want;
  };
  // The margin works on the vertical only. In the first row x goes from -3 to 0 and the right edge
  // stays at 17; the top goes from 2 to 5 and the bottom from 62 to 50 - 5 = 45, which leaves a
  // height of 40. In the second row x lies past the image and is kept, so the width becomes 100 -
  // 120 = -20: a caller has to be ready for a negative size.
  for (const Row& r : {Row{100, 50, 5, {-3, 2, 20, 60}, {0, 5, 17, 40}},
                       Row{100, 50, 0, {120, 10, 10, 10}, {120, 10, -20, 10}},
                       Row{100, 50, 0, {10, 10, 20, 20}, {10, 10, 20, 20}},
                       Row{100, 50, 0, {90, 45, 30, 30}, {90, 45, 10, 5}}}) {
    cv::Rect rect = r.in;
    getSafeRect(r.w, r.h, r.margin, rect);
    EXPECT_EQ(rect, r.want) << r.in;
  }
}

// A rotated rectangle whose integer bounding rectangle is exactly b.
cv::RotatedRect withBoundingRect(cv::Rect b, float angle = 0.f) {
  // boundingRect takes the floor of the lowest and the ceiling of the highest corner and counts
  // both end pixels. For x 10 and width 30 the box is centred at 24.5 and 28.6 wide, from 10.2 to
  // 38.8, which gives 10 to 39, so 30 pixels. This holds for the default angle of 0, the one used
  // here.
  cv::RotatedRect r(cv::Point2f(b.x + (b.width - 1) / 2.f, b.y + (b.height - 1) / 2.f),
                    cv::Size2f(b.width - 1.4f, b.height - 1.4f), angle);
  return r;
}

TEST(CalcSafeRect, GrowsByFiveAndClamps) {
  const cv::Mat image(100, 100, CV_8UC1);
  struct Row {
    cv::Rect bound;
    bool ok;
    cv::Rect_<float> want;
  };
  const cv::Rect_<float> untouched(1, 2, 3, 4);
  // Each side moves out by 5 and is then clamped. (90, 0, 20, 10) would span x 85 to 115 and y -5
  // to 15; clamped to the 100 x 100 image that is (85, 0, 15, 15). The last box still starts at
  // 115 after growing, so nothing is left and the output is not written.
  for (const Row& r : {Row{{10, 20, 30, 40}, true, {5, 15, 40, 50}},
                       Row{{90, 0, 20, 10}, true, {85, 0, 15, 15}},
                       Row{{2, 80, 20, 30}, true, {0, 75, 27, 25}},
                       Row{{120, 10, 20, 10}, false, untouched}}) {
    const cv::RotatedRect rr = withBoundingRect(r.bound);
    // Checks the helper itself, since the expected values are only right if the bounding rectangle
    // is exact.
    ASSERT_EQ(rr.boundingRect(), r.bound);
    cv::Rect_<float> out = untouched;
    EXPECT_EQ(calcSafeRect(rr, image, out), r.ok) << r.bound;
    EXPECT_EQ(out, r.want) << r.bound;
    if (r.ok) {
      EXPECT_LE(out.x + out.width, image.cols);
      EXPECT_LE(out.y + out.height, image.rows);
    }
  }
  cv::Rect_<float> out = untouched;
  EXPECT_FALSE(calcSafeRect(cv::RotatedRect({std::nanf(""), 5}, {10, 10}, 0), image, out));
  EXPECT_FALSE(calcSafeRect(withBoundingRect({10, 10, 5, 5}), cv::Mat(), out));
  // One check covers both refusals above, because neither may write to the output.
  EXPECT_EQ(out, untouched);
}

// ---- cropRotateRect ------------------------------------------------------------------

TEST(CropRotateRect, PatchShapeAndTurn) {
  // A page with a horizontal gradient: the turn shows in where the values grow.
  cv::Mat page(200, 200, CV_8UC1);
  // Each pixel holds its own column number, so a patch value tells which page column it came from.
  for (int x = 0; x < 200; ++x) page.col(x).setTo(x);

  struct Row {
    cv::Size2f size;
    float angle;
    cv::Size want;
  };
  // The long side becomes the patch's width. The sizes are rounded with halves going to the even
  // number, so 20.5 gives 20 and 21.5 gives 22. The last row shows that a square keeps its size.
  for (const Row& r : {Row{{20, 60}, -10, {60, 20}}, Row{{60, 20}, -10, {60, 20}},
                       Row{{20.5f, 50}, 0, {50, 20}}, Row{{50, 21.5f}, 0, {50, 22}},
                       Row{{30, 30}, 0, {30, 30}}}) {
    cv::RotatedRect rr({100, 100}, r.size, r.angle);
    const cv::Mat patch = cropRotateRect(page, rr);
    EXPECT_EQ(patch.size(), r.want) << r.size << " " << r.angle;
    EXPECT_EQ(patch.type(), page.type());
  }

  // (20 x 60, -10) is turned by 80: what lay right of the centre is now above
  // it, so the gradient grows from bottom to top.
  cv::RotatedRect standing({100, 100}, {20, 60}, -10);
  cv::Mat p = cropRotateRect(page, standing);
  // The 19 rows between the two pixels span about 19 page columns, so a difference above 10 proves
  // the direction with room to spare.
  EXPECT_GT(p.at<uchar>(0, 30), p.at<uchar>(19, 30) + 10);
  // (60 x 20, -10) by -10: it still runs from left to right.
  cv::RotatedRect lying({100, 100}, {60, 20}, -10);
  p = cropRotateRect(page, lying);
  EXPECT_GT(p.at<uchar>(10, 59), p.at<uchar>(10, 0) + 40);
}

TEST(CropRotateRect, SameAsTurningTheWholeImage) {
  // Inside the image the patch is what turning the whole image about the
  // centre and cutting it out gives, up to the warp's fixed-point rounding.
  cv::Mat page(240, 320, CV_8UC3);
  cv::randu(page, 0, 256);
  // The blur makes neighbouring pixels nearly equal. On raw noise a tiny difference in the
  // sampling position could change a value by far more than the 1 allowed below.
  cv::GaussianBlur(page, page, cv::Size(7, 7), 2.0);
  for (const cv::RotatedRect& r : {cv::RotatedRect({150.5f, 120.f}, {90.f, 24.3f}, -12.f),
                                   cv::RotatedRect({160.f, 100.7f}, {30.f, 70.f}, -33.f),
                                   cv::RotatedRect({100.f, 140.f}, {60.f, 20.f}, 0.f)}) {
    cv::RotatedRect rr = r;
    // The rule for the turn: a box wider than high turns by its own angle, any other by 90 more.
    // The 30 x 70 box at -33 is therefore turned by 57, which lays its long side level.
    const float a = rr.size.width > rr.size.height ? rr.angle : rr.angle + 90.f;
    cv::Mat turned, want;
    cv::warpAffine(page, turned, cv::getRotationMatrix2D(rr.center, a, 1.0), page.size(), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar(200, 200, 200, 0));
    const cv::Size2f s = rr.size.height < rr.size.width ? rr.size : cv::Size2f(rr.size.height, rr.size.width);
    // The rectangle's centre may lie between pixels, as 150.5 and 100.7 do here, so the reference
    // is cut out with interpolation.
    cv::getRectSubPix(turned, cv::Size(s), rr.center, want);
    const cv::Mat got = cropRotateRect(page, rr);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_LE(cv::norm(got, want, cv::NORM_INF), 1.0) << rr.size << " " << rr.angle;
  }
}

TEST(CropRotateRect, OutsideTheImageIsGrey) {
  cv::Mat page(100, 100, CV_8UC3, cv::Scalar::all(0));
  // The box is 40 wide about x = 5, so the patch covers about x -15 to 25. Patch column 3 falls
  // left of the page and is grey, column 30 falls near x 15 and shows the black page.
  cv::RotatedRect rr({5, 50}, {40, 10}, 0);
  const cv::Mat patch = cropRotateRect(page, rr);
  ASSERT_EQ(patch.size(), cv::Size(40, 10));
  EXPECT_EQ(patch.at<cv::Vec3b>(5, 3), cv::Vec3b(200, 200, 200));
  EXPECT_EQ(patch.at<cv::Vec3b>(5, 30), cv::Vec3b(0, 0, 0));

  // A box wholly outside the page is no error: it gives a patch of the normal size filled with
  // grey, unlike the degenerate boxes, which give an empty one.
  cv::RotatedRect far({500, 500}, {20, 10}, -30);
  const cv::Mat away = cropRotateRect(page, far);
  ASSERT_EQ(away.size(), cv::Size(20, 10));
  EXPECT_EQ(cv::norm(away, cv::Mat(away.size(), away.type(), cv::Scalar::all(200)), cv::NORM_INF), 0);
}

TEST(CropRotateRect, DegenerateInputGivesAnEmptyPatch) {
  cv::Mat page(50, 50, CV_8UC1, cv::Scalar(1));
  // A width of 0.2 rounds to 0, which leaves no pixels to cut.
  cv::RotatedRect flat({25, 25}, {0.2f, 30}, 0);
  EXPECT_TRUE(cropRotateRect(page, flat).empty());
  cv::RotatedRect bad({std::nanf(""), 25}, {10, 10}, 0);
  EXPECT_TRUE(cropRotateRect(page, bad).empty());
  cv::Mat empty;
  cv::RotatedRect ok({25, 25}, {10, 10}, 0);
  cv::Mat out;
  EXPECT_EQ(stdoutOf([&] { out = cropRotateRect(empty, ok); }), "Read image failure\n");
  EXPECT_TRUE(out.empty());
}

// ---- SortRotatedRectPoints -------------------------------------------------------------

TEST(SortRotatedRectPoints, OrderBySignOfTheAngle) {
  struct Row {
    float angle;
    int first;
  };
  // first is the index, in the order of RotatedRect::points, of the corner that must come first;
  // the others follow cyclically. For a positive angle the order is 2, 3, 0, 1, for a negative one
  // 1, 2, 3, 0.
  for (const Row& r : {Row{-30, 1}, Row{0, 0}, Row{30, 2}, Row{std::nanf(""), 0}}) {
    cv::RotatedRect rr({50, 40}, {40, 10}, r.angle);
    cv::Point2f p[4], got[4];
    rr.points(p);
    SortRotatedRectPoints(got, rr);
    for (int i = 0; i < 4; ++i) {
      const cv::Point2f& want = p[(r.first + i) % 4];
      // With a NaN angle no order is compared; the row only shows that the call returns.
      if (std::isnan(r.angle)) continue;
      EXPECT_EQ(got[i], want) << r.angle << " corner " << i;
    }
  }
}

}  // namespace
