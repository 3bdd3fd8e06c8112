// Passport page location: the MRZ band check with its motion gate, the line
// candidates, the line check with its parallel deskew, both detect-mode
// drivers and the location driver, on drawn masks, synthetic candidates and
// the rendered pages.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>

#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "global.h"
#include "passport_detect_mrz.h"
#include "passport_locate.h"
#include "passport_locate2.h"
#include "passport_visa.h"
#include "passport_visa_utils.h"
#include "rotated_rect34.h"
#include "test_scan_fixtures.h"
#include "utils.h"
#include "vyr_log.h"
#include "vyrocr.h"

using namespace scanfx;

namespace {

// The text detector of the MRZ lines is needed by detect modes 2 and 3; the
// log stays on for the tests that read it.
class LocateEnv : public ScanEnvironment {
 public:
  void SetUp() override {
    ScanEnvironment::SetUp();
    vyr_set_log_dummy(0);
  }
  void TearDown() override {
    vyr_set_log_dummy(1);
    ScanEnvironment::TearDown();
  }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new LocateEnv);

// Automatic detect mode with the gate as after start-up, or a fixed mode.
void automaticMode() {
  setDetectMode(0);
  g_detect_mode = 0;
  std::memset(&g_next_frame, 0, sizeof(g_next_frame));
}

class FixedModeScope {
 public:
  explicit FixedModeScope(int set = 1) { setDetectMode(set); }
  ~FixedModeScope() { setDetectMode(0); }
};

cv::Mat pageImage(const std::string& name) {
  cv::Mat img = readPage(page(name));
  if (img.channels() == 1) cv::cvtColor(img, img, cv::COLOR_GRAY2BGR);
  return img;
}

// The 480-row band the location cuts from a page.
cv::Mat bandOf(const cv::Mat& page) { return page(cv::Rect(0, page.rows - 481, page.cols, 480)); }

int count(const std::string& log, const std::string& needle) {
  int n = 0;
  for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
  return n;
}

// ---- MRZ band check -------------------------------------------------------------------------

cv::Mat maskWithBar(cv::Size bar, cv::Point at = {100, 100}) {
  cv::Mat mask = cv::Mat::zeros(240, 800, CV_8UC1);
  if (bar.area() > 0) cv::rectangle(mask, cv::Rect(at, bar), cv::Scalar(255), cv::FILLED);
  return mask;
}

TEST(BandCheck, BarSizeLimits) {
  FixedModeScope fixed;
  // A filled w x h block has a minimum-area rectangle of (w - 1) x (h - 1).
  const struct {
    const char* name;
    cv::Size bar;
    int code;
  } cases[] = {{"no blob", {0, 0}, -1},          {"small blob", {20, 5}, -1},
               {"taller than wide", {100, 200}, -1}, {"short bar", {300, 20}, -2},
               {"short side 13", {600, 14}, -2},  {"short side 14", {600, 15}, 0},
               {"short side 119", {600, 120}, 0}, {"short side 120", {600, 121}, -2},
               {"long side 440", {441, 20}, -2},  {"long side 441", {442, 20}, 0}};
  for (const auto& c : cases) {
    cv::Mat mask = maskWithBar(c.bar);
    cv::Mat none;
    const std::string log = captured([&] { EXPECT_EQ(mrz_detect_rect(none, mask, 20, 0.f), c.code) << c.name; });
    EXPECT_EQ(contains(log, "max_length_mrz_center"), c.code == 0) << c.name;
  }
  // The longest qualifying bar is the one measured.
  cv::Mat mask = maskWithBar({500, 20}, {100, 40});
  cv::rectangle(mask, cv::Rect(50, 150, 651, 20), cv::Scalar(255), cv::FILLED);
  cv::Mat none;
  const std::string log = captured([&] { EXPECT_EQ(mrz_detect_rect(none, mask, 20, 0.f), 0); });
  EXPECT_TRUE(contains(log, ", 159.50\n")) << log;  // the lower bar, not the one at 49.50
}

// The zone's centre comes from its two lines: a longer dark strip under
// them (a stock photo's caption, a table's edge) does not draw it away.
TEST(BandCheck, CentreIsTheMiddleOfTheTwoLines) {
  FixedModeScope fixed;
  cv::Mat mask = maskWithBar({600, 20}, {100, 100});
  cv::rectangle(mask, cv::Rect(100, 140, 600, 20), cv::Scalar(255), cv::FILLED);
  cv::rectangle(mask, cv::Rect(20, 190, 760, 40), cv::Scalar(255), cv::FILLED);
  cv::Mat none;
  std::string log = captured([&] { EXPECT_EQ(mrz_detect_rect(none, mask, 20, 0.f), 0); });
  EXPECT_TRUE(contains(log, ", 129.50\n")) << log;  // not the strip at 209.50

  // Bars too unequal, or too far apart, to be one zone's lines.
  cv::Mat apart = maskWithBar({600, 20}, {100, 30});
  cv::rectangle(apart, cv::Rect(100, 140, 600, 20), cv::Scalar(255), cv::FILLED);
  log = captured([&] { EXPECT_EQ(mrz_detect_rect(none, apart, 20, 0.f), 0); });
  EXPECT_FALSE(contains(log, ", 94.50\n")) << log;
}

TEST(BandCheck, MotionGateMeasuresFromThePreviousBar) {
  automaticMode();
  cv::Mat none;
  cv::Mat here = maskWithBar({600, 20}, {100, 100});
  cv::Mat near = maskWithBar({600, 20}, {104, 100});
  cv::Mat far = maskWithBar({600, 20}, {110, 100});
  std::string log = captured([&] { EXPECT_EQ(mrz_detect_rect(none, here, 20, 0.f), -80); });
  EXPECT_TRUE(contains(log, "moved.")) << log;  // the first bar is measured from the origin
  EXPECT_EQ(g_detect_mode, 0);
  log = captured([&] { EXPECT_EQ(mrz_detect_rect(none, here, 20, 0.f), 0); });
  EXPECT_TRUE(contains(log, "dist: 0.00\n")) << log;
  EXPECT_EQ(mrz_detect_rect(none, near, 20, 0.f), 0);  // 4 pixels
  g_detect_mode = 1;
  EXPECT_EQ(mrz_detect_rect(none, far, 20, 0.f), -80);  // 6 pixels from `near`
  EXPECT_EQ(g_detect_mode, 0);
  EXPECT_EQ(mrz_detect_rect(none, far, 20, 0.f), 0);
  // Band-check failures leave the stored point alone.
  cv::Mat blank = maskWithBar({0, 0});
  EXPECT_EQ(mrz_detect_rect(none, blank, 20, 0.f), -1);
  EXPECT_EQ(mrz_detect_rect(none, far, 20, 0.f), 0);

  // A fixed mode neither compares nor stores.
  FixedModeScope fixed;
  const NEXT_FRAME before = g_next_frame;
  EXPECT_EQ(mrz_detect_rect(none, here, 20, 0.f), 0);
  EXPECT_EQ(g_next_frame.mrz_x, before.mrz_x);
}

TEST(BandCheck, RealBandsAndRefusedBands) {
  FixedModeScope fixed;
  cv::Mat page = pageImage("p01_clean");
  cv::Mat band = bandOf(page);
  cv::Mat mask;
  ASSERT_EQ(check_mrz_main(band, mask), 0);
  EXPECT_EQ(mask.size(), cv::Size(800, 240));
  EXPECT_EQ(mask.type(), CV_8UC1);
  EXPECT_GT(cv::countNonZero(mask.rowRange(150, 240)), 1000);  // the MRZ lies in the band's lower part

  cv::Mat grey;
  cv::cvtColor(band, grey, cv::COLOR_BGR2GRAY);
  cv::Mat greyMask;
  EXPECT_EQ(check_mrz_main(grey, greyMask), 0);

  // A dark page takes the brightened path and still finds its bar.
  cv::Mat dark = bandOf(pageImage("p07_dark"));
  cv::Mat darkMask;
  EXPECT_EQ(check_mrz_main(dark, darkMask), 0);

  cv::Mat blank(480, 1600, CV_8UC3, cv::Scalar::all(220));
  cv::Mat kept(2, 2, CV_8UC1, cv::Scalar(9));
  const uchar* data = kept.data;
  EXPECT_EQ(check_mrz_main(blank, kept), -1);
  EXPECT_EQ(kept.data, data);

  // Bands that cannot be scaled are refused, not divided by zero.
  cv::Mat narrow = band.colRange(0, 599);
  cv::Mat low(1, 1600, CV_8UC3, cv::Scalar::all(200));
  cv::Mat deep(480, 1600, CV_16UC3, cv::Scalar::all(200));
  cv::Mat empty;
  for (cv::Mat* m : {&narrow, &low, &deep, &empty}) {
    const std::string log = captured([&] { EXPECT_EQ(check_mrz_main(*m, kept), -7); });
    EXPECT_EQ(log, "image size error\n");
    EXPECT_EQ(kept.data, data);
  }
}

// Print around the zone (tests/data/zone_pages). A band of light cells
// under both lines, faint print on fine lines and stamps across line 1 hold a
// bar; a band of light cells without a zone holds none. (Light regions in the
// mask joined the cells and both lines into one blob 144 rows high; faint
// glyphs fell apart at half their area's variation.) On the colour pages the
// mask handed on for the lines holds each line as a bar of its own, 441 or
// more long and at most 30 high, in the zone's rows (the glyphs span mask rows
// 144 to 186): a stamp's strokes, which the lightness keeps, do not join line
// 1 on the ink plane. A grey copy has no colour to tell the stamp by.
TEST(BandCheck, TintedFaintAndStampedBands) {
  FixedModeScope fixed;
  const struct {
    const char* page;
    int code;
    bool lines;
  } cases[] = {{"band_purple_cells", 0, true}, {"faint_lines", 0, true},           {"stamp_red_word", 0, true},
               {"stamp_blue_round", 0, true},  {"stamp_red_round_grey", 0, false}, {"band_no_mrz", -2, false}};
  for (const auto& c : cases) {
    cv::Mat img = readPage(loadPage(kData + "/zone_pages", c.page));
    ASSERT_FALSE(img.empty()) << c.page;
    if (img.channels() == 1) cv::cvtColor(img, img, cv::COLOR_GRAY2BGR);
    cv::Mat band = bandOf(img);
    cv::Mat mask;
    int code = 1;
    const std::string log = captured([&] { code = check_mrz_main(band, mask); });
    EXPECT_EQ(code, c.code) << c.page << "\n" << log;
    if (!c.lines) continue;
    ASSERT_EQ(mask.size(), cv::Size(800, 240)) << c.page;
    int lines = 0;
    for (const cv::RotatedRect& r : detectLettersRect(mask, 6).rotated_rects) {
      const float longer = std::max(r.size.width, r.size.height), shorter = std::min(r.size.width, r.size.height);
      if (longer >= 441.f && shorter <= 30.f && r.center.y > 140.f && r.center.y < 190.f) ++lines;
    }
    EXPECT_EQ(lines, 2) << c.page;
  }
}

// The blob mask of every committed page is the one painted by a plain search
// for dark MSER regions and one filled rectangle per kept region, for both
// variations (a light and a dark plane) and both planes: the Lab lightness,
// on which the band check looks for the bar, and the ink plane (2 max - min
// of the colour channels), on which detect mode 1 looks for the lines.
TEST(BandCheck, BlobMaskAsOnePlainSearchPaintsIt) {
  std::vector<std::pair<std::string, cv::Mat>> images;
  for (const Page& p : loadPages()) images.emplace_back(p.name, cv::imread(p.file(), cv::IMREAD_COLOR));
  ASSERT_GE(images.size(), 20u);
  // Dark copies take the brightened plane.
  for (const char* name : {"p01_clean", "p06_noise"}) images.emplace_back(name + std::string(" dark"), pageImage(name) * 0.3);
  int darkPlanes = 0;
  for (auto& [name, page] : images) {
    ASSERT_FALSE(page.empty()) << name;
    if (page.cols != 1600)
      cv::resize(page, page, cv::Size(1600, static_cast<int>(std::round(page.rows * 1600.0 / page.cols))));
    cv::Mat band = bandOf(page);
    cv::Mat small;
    cv::resize(band, small, cv::Size(600, 180));
    for (int plane : {0, kMaskInkPlane}) {
      const cv::Mat got = mrz_get_mser_region(band, small, 2.f, 5, 8, 100, 0.5f, plane);

      cv::Mat grey;
      if (plane == kMaskInkPlane) {
        std::vector<cv::Mat> planes;
        cv::split(small, planes);
        cv::Mat hi, lo;
        cv::max(cv::max(planes[0], planes[1]), planes[2], hi);
        cv::min(cv::min(planes[0], planes[1]), planes[2], lo);
        cv::addWeighted(hi, 2.0, lo, -1.0, 0.0, grey);
      } else {
        cv::Mat lab;
        cv::cvtColor(small, lab, cv::COLOR_BGR2Lab);
        cv::extractChannel(lab, grey, 0);
      }
      cv::GaussianBlur(grey, grey, cv::Size(3, 3), 1.0, 0.0);
      const bool brightened = adjustBright(grey) < 0;
      const double variation = brightened ? 0.8f : 0.5f;
      darkPlanes += brightened ? 1 : 0;
      // Dark regions: the light regions of the inverted plane.
      std::vector<std::vector<cv::Point>> regions;
      std::vector<cv::Rect> boxes;
      cv::Ptr<cv::MSER> mser = cv::MSER::create(5, 8, 100, variation, 0.2, 200, 1.01, 0.003, 5);
      mser->setPass2Only(true);
      mser->detectRegions(~grey, regions, boxes);
      cv::Mat want = cv::Mat::zeros(small.rows, small.cols, CV_8UC1);
      for (const std::vector<cv::Point>& region : regions) {
        const cv::Rect b = cv::boundingRect(region);
        const float ratio = static_cast<float>(b.height) / static_cast<float>(b.width);
        if (ratio > 0.25f && ratio < 4.f) cv::rectangle(want, b, cv::Scalar(255), cv::FILLED, cv::LINE_8, 0);
      }
      cv::resize(want, want, cv::Size(800, 240));
      ASSERT_EQ(got.size(), want.size()) << name;
      EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0) << name << " plane " << plane << " (variation " << variation
                                                         << ")";
      EXPECT_GT(cv::countNonZero(want), 1000) << name;
    }
  }
  EXPECT_GT(darkPlanes, 0);
  EXPECT_LT(darkPlanes, 2 * static_cast<int>(images.size()));
}

// ---- line candidates ---------------------------------------------------------------------

TEST(LineCandidates, ClosingContourAndShapeRules) {
  auto mask = [](std::initializer_list<cv::Rect> blobs) {
    cv::Mat m = cv::Mat::zeros(240, 800, CV_8UC1);
    for (const cv::Rect& r : blobs) cv::rectangle(m, r, cv::Scalar(255), cv::FILLED);
    return m;
  };
  const struct {
    const char* name;
    cv::Mat m;
    int k;
    std::size_t n;
  } cases[] = {
      {"gap 5, kernel 6", mask({{100, 50, 40, 20}, {145, 50, 40, 20}}), 6, 1},
      {"gap 6, kernel 6", mask({{100, 50, 40, 20}, {146, 50, 40, 20}}), 6, 2},
      {"gap 19, kernel 20", mask({{100, 50, 40, 20}, {159, 50, 40, 20}}), 20, 1},
      {"gap 20, kernel 20", mask({{100, 50, 40, 20}, {160, 50, 40, 20}}), 20, 2},
      {"kernel 1 closes nothing", mask({{100, 50, 40, 20}, {141, 50, 40, 20}}), 1, 2},
      {"100 contour points", mask({{100, 50, 40, 12}}), 6, 0},
      {"102 contour points", mask({{100, 50, 41, 12}}), 6, 1},
      {"square", mask({{100, 50, 30, 30}}), 6, 0},
      {"blank", mask({}), 6, 0},
      {"no vertical joining", mask({{100, 50, 200, 20}, {100, 71, 200, 20}}), 20, 2},
  };
  for (const auto& c : cases) {
    cv::Mat m = c.m;
    const _myTextRect r = detectLettersRect(m, c.k);
    EXPECT_EQ(r.rotated_rects.size(), c.n) << c.name;
    EXPECT_EQ(r.bound_rects.size(), c.n) << c.name;
  }
  // A hole inside a bar adds no candidate; a level bar lies with angle 0.
  cv::Mat holed = mask({{100, 50, 300, 30}});
  cv::rectangle(holed, cv::Rect(200, 60, 20, 10), cv::Scalar(0), cv::FILLED);
  const _myTextRect r = detectLettersRect(holed, 6);
  ASSERT_EQ(r.rotated_rects.size(), 1u);
  EXPECT_EQ(r.bound_rects[0].size(), cv::Size(300, 30));
  EXPECT_EQ(r.rotated_rects[0].angle, 0.f);
  EXPECT_EQ(r.rotated_rects[0].size, cv::Size2f(299, 29));
  // Masks the search cannot use give no candidates.
  cv::Mat empty, colour(240, 800, CV_8UC3, cv::Scalar::all(255));
  EXPECT_TRUE(detectLettersRect(empty, 6).rotated_rects.empty());
  EXPECT_TRUE(detectLettersRect(colour, 6).rotated_rects.empty());
  EXPECT_TRUE(detectLettersRect(holed, 0).rotated_rects.empty());
}

// ---- line check --------------------------------------------------------------------------

cv::RotatedRect line(float cx, float cy, float L, float s, float angle = 0.f) {
  return cv::RotatedRect(cv::Point2f(cx, cy), cv::Size2f(L, s), angle);
}

class LineCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    band_.create(480, 1600, CV_8UC3);
    cv::RNG rng(7);
    rng.fill(band_, cv::RNG::UNIFORM, 60, 250);
    reduced_ = cv::Mat::zeros(240, 800, CV_8UC3);
    clearVisaIssueInfo();
  }
  int check(std::vector<cv::RotatedRect> rects, std::string* log = nullptr) {
    text_.rotated_rects = std::move(rects);
    text_.bound_rects.assign(text_.rotated_rects.size(), cv::Rect());
    int r = 0;
    const std::string l = captured([&] {
      r = checkLettersRect(band_, reduced_.size(), text_, rgb_[0], rgb_[1], 2.f, 800);
    });
    if (log) *log = l;
    return r;
  }
  cv::Rect_<float> safe(const cv::RotatedRect& r) {
    cv::Rect_<float> s;
    EXPECT_TRUE(calcSafeRect(r, reduced_, s));
    return s;
  }
  static cv::Rect_<float> times2(cv::Rect_<float> r) { return {r.x * 2, r.y * 2, r.width * 2, r.height * 2}; }

  cv::Mat band_, reduced_;
  _myTextRect text_;
  cv::Mat rgb_[2];
};

TEST_F(LineCheck, SizeRules) {
  const struct {
    const char* name;
    std::vector<cv::RotatedRect> rects;
    int code;
  } cases[] = {
      {"none", {}, -2},
      {"one line", {line(400, 100, 600, 30)}, -3},
      {"one line too thick", {line(400, 100, 600, 31)}, -2},
      {"one line too thin", {line(400, 100, 600, 10)}, -2},
      {"one line of W - 21", {line(400, 100, 779, 20)}, -3},
      {"one line of W - 20", {line(400, 100, 780, 20)}, -2},
      {"one line too short", {line(400, 100, 500, 20)}, -2},
      {"pair", {line(400, 100, 600, 20), line(400, 140, 620, 20)}, 0},
      {"pair 29 apart in length", {line(400, 100, 600, 20), line(400, 140, 629, 20)}, 0},
      {"pair 30 apart in length", {line(400, 100, 600, 20), line(400, 140, 630, 20)}, -3},
      {"pair of 441", {line(400, 100, 441, 20), line(400, 140, 441, 20)}, 0},
      {"pair with one of 440", {line(400, 100, 441, 20), line(400, 140, 440, 20)}, -2},
      {"thick longest line", {line(400, 100, 620, 57), line(400, 160, 600, 20)}, -2},
      {"pair at W - 20", {line(400, 100, 780, 20), line(400, 140, 770, 20)}, -2},
  };
  for (const auto& c : cases) {
    std::string log;
    EXPECT_EQ(check(c.rects, &log), c.code) << c.name;
    const char* text = c.code == -2 ? "mrz none\n" : c.code == -3 ? "mrz one\n" : nullptr;
    if (text) {
      EXPECT_EQ(log, text) << c.name;
    } else {
      EXPECT_EQ(log, "") << c.name;
    }
  }
}

TEST_F(LineCheck, JoinsTwoPiecesOfTheSecondLine) {
  // Pieces 105..395 and 410..700 join to one line of about 595.
  ASSERT_EQ(check({line(400, 100, 600, 20), line(250, 130, 290, 20), line(555, 130, 290, 20)}), 0);
  const cv::RotatedRect joined = text_.rotated_rects[1];
  EXPECT_NEAR(std::max(joined.size.width, joined.size.height), 595, 2);
  EXPECT_NEAR(joined.center.y, 130, 1);
  EXPECT_EQ(g_rotated_struct[1].line_rect, times2(safe(joined)));

  // 45 rows below the first line the joined piece is no partner, but it has
  // replaced the second entry all the same.
  EXPECT_EQ(check({line(400, 100, 600, 20), line(250, 145, 290, 20), line(555, 145, 290, 20)}), -3);
  EXPECT_NEAR(std::max(text_.rotated_rects[1].size.width, text_.rotated_rects[1].size.height), 595, 2);
  EXPECT_NEAR(text_.rotated_rects[1].center.y, 145, 1);
  // A joined line 20 shorter than the first does not pass; 19 does.
  EXPECT_EQ(check({line(400, 100, 600, 20), line(250, 130, 280, 20), line(550, 130, 280, 20)}), -3);
  EXPECT_EQ(check({line(400, 100, 600, 20), line(250, 130, 282, 20), line(548, 130, 284, 20)}), 0);
}

// The zone's lines start and end at the same columns: where allowed, a
// piece of a line broken short, level with a whole line and a line's pitch
// from it, is cut between the whole line's ends; not a piece that is short,
// tilted, too near or too far, or that reaches beyond the whole line.
TEST_F(LineCheck, APieceBesideAWholeLineTakesItsEnds) {
  const cv::RotatedRect whole = line(400, 100, 600, 20);  // columns 100..700
  const struct {
    const char* name;
    cv::RotatedRect piece;
    bool allowed;
    int code;
  } cases[] = {
      {"piece of 400 below", line(480, 139, 400, 20), true, 0},
      {"piece of 400 above", line(330, 62, 400, 21), true, 0},
      {"piece of half the line", line(560, 130, 300, 20), true, 0},
      {"not allowed", line(480, 139, 400, 20), false, -3},
      {"piece under half the line", line(560, 130, 299, 20), true, -3},
      {"piece tilted 2 degrees", line(480, 139, 400, 20, 2.f), true, -3},
      {"piece 1.1 line heights off", line(480, 122, 400, 20), true, -3},
      {"piece 40 rows off", line(480, 140, 400, 20), true, -3},
      {"piece a glyph and more past the end", line(520, 139, 400, 20), true, -3},
  };
  for (const auto& c : cases) {
    clearVisaIssueInfo();
    text_.besideAllowed = c.allowed;
    std::string log;
    EXPECT_EQ(check({whole, c.piece}, &log), c.code) << c.name << ": " << log;
    if (c.code != 0) {
      EXPECT_EQ(log, "mrz one\n") << c.name;
      continue;
    }
    EXPECT_NE(log.find("line beside the whole one"), std::string::npos) << c.name;
    const cv::RotatedRect cut = levelRect(text_.rotated_rects[1]);
    EXPECT_NEAR(cut.size.width, 600, 0.5) << c.name;
    EXPECT_NEAR(cut.center.x, 400, 0.5) << c.name;
    EXPECT_NEAR(cut.center.y, c.piece.center.y, 0.5) << c.name;
    EXPECT_NEAR(cut.size.height, std::max(20.f, c.piece.size.height), 0.01) << c.name;
    // Both lines cut as wide; the upper one maps line 1.
    EXPECT_EQ(rgb_[0].cols, rgb_[1].cols) << c.name;
    const bool pieceAbove = c.piece.center.y < whole.center.y;
    EXPECT_EQ(g_rotated_struct[0].line_rect, times2(safe(pieceAbove ? text_.rotated_rects[1] : whole))) << c.name;
  }
}

TEST_F(LineCheck, UpperLineFirstAndOnlyItsRecordMapped) {
  const cv::RotatedRect upper = line(400, 100, 600, 20), lower = line(410, 140, 620, 20);
  ASSERT_EQ(check({upper, lower}), 0);  // sorted: `lower` is the longer
  EXPECT_EQ(g_rotated_struct[0].line_rect, times2(safe(upper)));
  EXPECT_EQ(g_rotated_struct[1].line_rect, times2(safe(lower)));
  EXPECT_TRUE(g_rotated_struct[0].has_inverse);
  EXPECT_FALSE(g_rotated_struct[1].has_inverse);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(rgb_[k].type(), CV_8UC3);
  // Deskew size: (long + 8, short + 5) times the scale.
  EXPECT_EQ(rgb_[0].size(), cv::Size(1216, 50));

  // Equal tops: the second entry of the sorted list is the upper line.
  clearVisaIssueInfo();
  const cv::RotatedRect a = line(330, 100, 620, 20), b = line(480, 100, 600, 20);
  ASSERT_EQ(check({a, b}), 0);
  EXPECT_EQ(g_rotated_struct[0].line_rect, times2(safe(b)));
}

// A line is read only whole: one reaching the sides (less than a quarter of
// its height clear) or the last row of the band may have lost characters.
TEST_F(LineCheck, LinesNotClearOfTheBandEdgesAreRefused) {
  const cv::RotatedRect upper = line(400, 100, 600, 20);
  const struct {
    const char* name;
    cv::RotatedRect lower;
    int code;
  } cases[] = {
      {"5 clear on the left", line(315, 140, 620, 20), 0},
      {"4 clear on the left", line(314, 140, 620, 20), -4},
      {"off the left", line(250, 140, 620, 20), -4},
      {"5 clear on the right", line(484, 140, 620, 20), 0},
      {"4 clear on the right", line(485, 140, 620, 20), -4},
      {"on the last row", line(400, 229, 620, 20), -4},
      {"above the last row", line(400, 228, 620, 20), 0},
      {"tilted by 2 degrees, its corner 4.8 clear", line(315, 140, 620, 20, 2.f), -4},
  };
  for (const auto& c : cases) {
    clearVisaIssueInfo();
    std::string log;
    EXPECT_EQ(check({upper, c.lower}, &log), c.code) << c.name;
    if (c.code == -4)
      EXPECT_NE(log.find("from an edge\nmrz length invalid\n"), std::string::npos) << c.name << ": " << log;
    else
      EXPECT_EQ(log, "") << c.name;
  }
}

// A text detector's box can leave out a glyph the band's edge cuts: print
// going on from the box to the edge, glyph after glyph, runs off the band.
// A border beyond the page within a quarter of the line height of print
// cuts the line as the band's edge would, whether the box stops short of it
// or reaches into it; paper wider than that before the border, a page
// corner reaching the box's rim, or a glyph blurred over the box's rows
// does not.
TEST(LineInk, PrintGoingOnToTheEdgeRunsOffTheBand) {
  // Glyphs of 10 x 12 at a pitch of 14 in rows 44..55 of a 400 x 100 band;
  // the line's box spans rows 40..60.
  const auto band = [](int firstGlyph, int lastGlyph) {
    cv::Mat b(100, 400, CV_8UC1, cv::Scalar(230));
    for (int x = firstGlyph; x <= lastGlyph; x += 14) b(cv::Rect(x, 44, 10, 12) & cv::Rect(0, 0, 400, 100)) = 30;
    return b;
  };
  const auto box = [](float left, float right) {
    return cv::RotatedRect(cv::Point2f((left + right) / 2, 50), cv::Size2f(right - left, 20), 0);
  };
  cv::Mat cutRight = band(20, 398), cutLeft = band(-6, 370), whole = band(20, 370);
  cv::Mat background = whole.clone(), clearOfBorder = whole.clone(), corner = whole.clone(), blob = whole.clone();
  cv::Mat cutByBorder = band(20, 384);
  // The page ends two columns after the last glyph (a gap of paper under a
  // quarter of the line height), eight columns after it, or through the
  // glyph after it.
  background(cv::Rect(381, 0, 19, 100)) = 20;
  clearOfBorder(cv::Rect(387, 0, 13, 100)) = 20;
  cutByBorder(cv::Rect(390, 0, 10, 100)) = 20;
  // A table paler than the print (the line's split between ink and paper
  // lies at the print's level here), still far below the paper.
  // Before the line's start it ends nothing: a zone cut there loses its head.
  cv::Mat paleBorder = whole.clone(), clearOfPaleBorder = whole.clone(), paleBefore = whole.clone();
  paleBorder(cv::Rect(381, 0, 19, 100)) = 110;
  clearOfPaleBorder(cv::Rect(387, 0, 13, 100)) = 110;
  paleBefore(cv::Rect(0, 0, 18, 100)) = 110;
  // Thin blurred strokes (4 columns, the last at 370..373) put the split
  // between ink and paper halfway to the paper: a table above it, well
  // below the paper, is no print, and a box running on over it must not
  // take it for the line's paper either.
  cv::Mat thin(100, 400, CV_8UC1, cv::Scalar(230));
  for (int x = 20; x <= 370; x += 14) thin(cv::Rect(x, 44, 4, 12)) = 30;
  cv::GaussianBlur(thin, thin, cv::Size(3, 3), 0);
  cv::Mat paleRunOn = thin.clone(), clearOfPaleRunOn = thin.clone();
  paleRunOn(cv::Rect(376, 0, 24, 100)) = 170;
  clearOfPaleRunOn(cv::Rect(382, 0, 18, 100)) = 170;
  corner(cv::Rect(381, 50, 19, 50)) = 20;
  // The last glyph blurred over all of the box's rows, the paper around them left.
  blob(cv::Rect(364, 40, 16, 21)) = 30;
  // Thin glyphs on a tint, a light patch over each, so that the line's
  // split puts the tint with the print; the tint goes on past the last
  // glyph and above and below the line, as a tinted band does.
  cv::Mat tint(100, 400, CV_8UC1, cv::Scalar(230));
  tint(cv::Rect(0, 25, 400, 55)) = 130;
  for (int x = 20; x <= 370; x += 14) {
    tint(cv::Rect(x + 2, 40, 8, 7)) = 200;
    tint(cv::Rect(x + 4, 48, 2, 12)) = 30;
  }
  cv::Mat bgr;
  cv::cvtColor(cutRight, bgr, cv::COLOR_GRAY2BGR);
  // A yellow table beyond the page, as light in grey as the paper (217
  // against 230) and far darker in blue; yellow under the whole line is its
  // paper.
  const cv::Scalar yellow(80, 235, 235);
  cv::Mat yellowAfter, clearOfYellow, yellowPaper;
  cv::cvtColor(whole, yellowAfter, cv::COLOR_GRAY2BGR);
  clearOfYellow = yellowAfter.clone();
  yellowAfter(cv::Rect(381, 0, 19, 100)) = yellow;
  clearOfYellow(cv::Rect(387, 0, 13, 100)) = yellow;
  yellowPaper = cv::Mat(100, 400, CV_8UC3, yellow);
  yellowPaper.setTo(cv::Scalar::all(30), whole < 100);
  // A pale red stamp's stroke across the rows after the last glyph, as far
  // below the paper in blue and green: the paper goes on after it.
  cv::Mat stampStroke;
  cv::cvtColor(whole, stampStroke, cv::COLOR_GRAY2BGR);
  stampStroke(cv::Rect(381, 0, 4, 100)) = cv::Scalar(110, 110, 230);
  const struct {
    const char* name;
    const cv::Mat& band;
    cv::RotatedRect line;
    bool clear;
  } cases[] = {
      {"a glyph cut by the right edge beyond the box", cutRight, box(15, 382), false},
      {"the same band in colour", bgr, box(15, 382), false},
      {"a glyph cut by the left edge beyond the box", cutLeft, box(12, 383), false},
      {"paper after the last glyph", whole, box(15, 382), true},
      {"a border two columns after the last glyph", background, box(15, 382), false},
      {"a border eight columns after the last glyph", clearOfBorder, box(15, 382), true},
      {"a pale border two columns after the last glyph", paleBorder, box(15, 380), false},
      {"a pale border eight columns after the last glyph", clearOfPaleBorder, box(15, 380), true},
      {"a pale border two columns before the first glyph", paleBefore, box(20, 380), true},
      {"the box running on over a pale border two columns after the last glyph", paleRunOn, box(15, 396), false},
      {"the box running on over a pale border eight columns after the last glyph", clearOfPaleRunOn, box(15, 396),
       true},
      {"a pale border two columns after a thin blurred last glyph", paleRunOn, box(15, 375), false},
      {"a yellow table two columns after the last glyph", yellowAfter, box(15, 382), false},
      {"a yellow table eight columns after the last glyph", clearOfYellow, box(15, 382), true},
      {"yellow paper under the line and after it", yellowPaper, box(15, 382), true},
      {"a pale red stamp's stroke two columns after the last glyph", stampStroke, box(15, 382), true},
      {"a glyph beyond the box cut by a border", cutByBorder, box(15, 382), false},
      {"the box reaching into the border past a cut glyph", cutByBorder, box(15, 396), false},
      {"a glyph blurred over the box's rows", blob, box(15, 382), true},
      {"a tint under the line going on past it", tint, box(15, 382), true},
      {"a page corner across the box's bottom rows", corner, box(15, 382), true},
      {"the box more than a line height from the edge", cutRight, box(15, 360), true},
  };
  for (const auto& c : cases) EXPECT_EQ(lineInkClearOfEdges(c.line, c.band), c.clear) << c.name;
  EXPECT_TRUE(lineInkClearOfEdges(box(15, 382), cv::Mat()));
}

// Lines split into 36 glyphs must end a pitch and a half (their length over
// 36 each) short of the band's right edge, where a 2 x 44 zone's 37th glyphs
// would show whole, and that room must be paper: a box the detector stopped
// short of the line's last glyphs leaves them there. Lines of other counts
// are no shorter zone's, and only the right edge hides a longer zone's tail.
TEST(LineEdges, AShortZoneEndsAPitchAndAHalfShortOfTheRightEdgeOnPaper) {
  // Lines of 720 (a pitch of 20) in a band of 800 columns, whose last is 799,
  // each with 36 glyphs of 12 x 16 and `beyond` more after its box.
  const auto endingAt = [](float right, float cy) { return line(right - 360.f, cy, 720.f, 24.f); };
  const auto bandOf = [](const cv::RotatedRect& a, const cv::RotatedRect& b, int beyond) {
    cv::Mat band(200, 800, CV_8UC1, cv::Scalar(230));
    for (const cv::RotatedRect* l : {&a, &b})
      for (int i = 0; i < 36 + beyond; ++i) {
        const int x = cvRound(l->center.x - l->size.width / 2) + 4 + 20 * i;
        band(cv::Rect(x, cvRound(l->center.y) - 8, 12, 16) & cv::Rect(0, 0, band.cols, band.rows)) = 30;
      }
    return band;
  };
  const struct {
    const char* name;
    cv::RotatedRect a, b;
    int sz1, sz2, beyond;
    bool clear;
  } cases[] = {
      {"a pitch and a half short", endingAt(769, 100), endingAt(769, 140), 36, 36, 0, true},
      {"under a pitch and a half short", endingAt(770, 100), endingAt(770, 140), 36, 36, 0, false},
      {"0.9 pitches short (a blurred tip beyond)", endingAt(781, 100), endingAt(781, 140), 36, 36, 0, false},
      {"the second line alone near the edge", endingAt(700, 100), endingAt(785, 140), 36, 36, 0, false},
      {"lines of 44 near the edge", endingAt(790, 100), endingAt(790, 140), 44, 44, 0, true},
      {"one line of 36, the other of 44", endingAt(790, 100), endingAt(790, 140), 44, 36, 0, false},
      {"near the left edge", endingAt(721, 100), endingAt(721, 140), 36, 36, 0, true},
      {"glyphs going on after the boxes", endingAt(700, 100), endingAt(700, 140), 36, 36, 3, false},
      {"one glyph after the boxes", endingAt(700, 100), endingAt(700, 140), 36, 36, 1, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shortZoneClearOfFrame(c.a, c.b, c.sz1, c.sz2, bandOf(c.a, c.b, c.beyond)), c.clear) << c.name;
}

TEST_F(LineCheck, RefusalsLeaveImagesAndRecordsAlone) {
  rgb_[0] = cv::Mat(2, 2, CV_8UC3);
  const uchar* data = rgb_[0].data;
  g_rotated_struct[0].line_rect = cv::Rect_<float>(1, 1, 1, 1);
  std::string log;
  EXPECT_EQ(check({line(400, 100, 600, 20), line(-500, -500, 600, 20)}, &log), -5);
  EXPECT_EQ(log, "NO_SAFE_RECT\n");
  EXPECT_EQ(check({line(-500, -500, 620, 20), line(400, 100, 600, 20)}, &log), -5);
  EXPECT_EQ(check({line(400, 100, 600, 20)}), -3);
  EXPECT_EQ(rgb_[0].data, data);
  EXPECT_EQ(g_rotated_struct[0].line_rect, cv::Rect_<float>(1, 1, 1, 1));
  EXPECT_FALSE(g_rotated_struct[0].has_inverse);
}

// A line whose deskew box reaches above its cut fails, whichever thread
// handles it; both lines are still deskewed and recorded.
TEST_F(LineCheck, EitherLineFailingTheBoundGivesRotationError) {
  // Both safe rectangles start at row 0; the thick line's box reaches above
  // its cut, the thin one's does not. The sorted list's second entry is the
  // upper line (index 0) on equal tops.
  const cv::RotatedRect thick = line(400, 20, 620, 40), thin = line(400, 9, 600, 11);
  const cv::RotatedRect thickShort = line(400, 20, 600, 40), thinLong = line(400, 9, 620, 11);
  const struct {
    const char* name;
    std::vector<cv::RotatedRect> rects;
  } cases[] = {{"line 2 fails", {thick, thin}}, {"line 1 fails", {thickShort, thinLong}}};
  for (const auto& c : cases) {
    clearVisaIssueInfo();
    rgb_[0].release();
    rgb_[1].release();
    std::string log;
    EXPECT_EQ(check(c.rects, &log), -6) << c.name;
    EXPECT_EQ(log, "rotation error\n") << c.name;
    EXPECT_FALSE(rgb_[0].empty()) << c.name;
    EXPECT_FALSE(rgb_[1].empty()) << c.name;
    EXPECT_TRUE(g_rotated_struct[0].has_inverse) << c.name;
    EXPECT_GT(g_rotated_struct[1].line_rect.width, 0.f) << c.name;
  }
}

// The two deskews run on OpenCV's workers: the OpenMP limit below does not
// reach them, so this compares a second check with the first.
TEST_F(LineCheck, ASecondCheckGivesTheSameLines) {
  const std::vector<cv::RotatedRect> rects = {line(400, 100, 600, 20, -1.5f), line(410, 140, 620, 22, -1.2f)};
  ASSERT_EQ(check(rects), 0);
  const cv::Mat two[2] = {rgb_[0].clone(), rgb_[1].clone()};
  const PASSPORT_ROTATED_STRUCT rec = g_rotated_struct[0];
  const cv::Mat matrix = rec.inverse_mat.clone();

  const int levels = omp_get_max_active_levels();
  omp_set_max_active_levels(0);  // OpenMP regions on one thread
  clearVisaIssueInfo();
  const int r = check(rects);
  omp_set_max_active_levels(levels);
  ASSERT_EQ(r, 0);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(cv::norm(rgb_[k], two[k], cv::NORM_INF), 0.0) << k;
  EXPECT_EQ(cv::norm(g_rotated_struct[0].inverse_mat, matrix, cv::NORM_INF), 0.0);
  EXPECT_EQ(g_rotated_struct[0].crop_y, rec.crop_y);
}

// ---- detect-mode drivers ----------------------------------------------------------------

TEST(Drivers, NarrowBandsAreRefusedAndBlankBandsFail) {
  cv::Mat narrow(480, 599, CV_8UC3, cv::Scalar::all(200));
  cv::Mat mask = cv::Mat::zeros(480, 599, CV_8UC1);
  cv::Mat a, b, c, d;
  int sz1 = 3, sz2 = 4;
  std::string log = captured([&] { EXPECT_EQ(charDtct(narrow, mask, a, b, c, d, sz1, sz2), -7); });
  EXPECT_EQ(log, "image size error\n");
  log = captured([&] { EXPECT_EQ(charDtct2(narrow, a, b, c, d, sz1, sz2), -7); });
  EXPECT_EQ(log, "image size error\n");
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(sz1 + sz2, 7);

  // 600 columns: scale 1, nothing to find.
  cv::Mat band(480, 600, CV_8UC3, cv::Scalar::all(200));
  cv::Mat zero = cv::Mat::zeros(480, 600, CV_8UC1);
  log = captured([&] { EXPECT_EQ(charDtct(band, zero, a, b, c, d, sz1, sz2), -2); });
  EXPECT_EQ(log, "detect letter: 6\nmrz none\ndetect letter: 20\nmrz none\n");
  cv::Mat wide(480, 1600, CV_8UC3, cv::Scalar::all(200));
  log = captured([&] { EXPECT_EQ(charDtct2(wide, a, b, c, d, sz1, sz2), -1); });
  EXPECT_FALSE(contains(log, "color_mode"));
  EXPECT_EQ(sz1 + sz2, 7);
}

struct DriverRun {
  int code = 0;
  int sz1 = 0, sz2 = 0;
  std::string log;
};

// The driver of detect mode `mode` (1 geometry, 2 text detector) on a page's
// band; `grey` hands the page over as a grey copy (its ink plane is then
// plain grey).
DriverRun runDriver(const std::string& pageName, int mode, bool grey = false) {
  FixedModeScope fixed;
  cv::Mat page = pageImage(pageName);
  if (grey) {
    cv::cvtColor(page, page, cv::COLOR_BGR2GRAY);
    cv::cvtColor(page, page, cv::COLOR_GRAY2BGR);
  }
  cv::Mat band = bandOf(page);
  cv::Mat mask;
  EXPECT_EQ(check_mrz_main(band, mask), 0);
  clearVisaIssueInfo();
  DriverRun run;
  cv::Mat a, b, c, d;
  run.log = captured([&] {
    run.code = mode == 1 ? charDtct(band, mask, a, b, c, d, run.sz1, run.sz2)
                         : charDtct2(band, a, b, c, d, run.sz1, run.sz2);
  });
  return run;
}

TEST(Drivers, BothModesSegmentAPage) {
  for (int mode : {1, 2}) {
    const DriverRun run = runDriver("v02_a_tilt", mode);
    EXPECT_EQ(run.code, 0) << mode;
    EXPECT_EQ(run.sz1, 44);
    EXPECT_EQ(run.sz2, 44);
    EXPECT_EQ(g_posRect.size(), 88u);
    EXPECT_TRUE(g_rotated_struct[0].has_inverse);
    EXPECT_FALSE(g_rotated_struct[1].has_inverse);
    EXPECT_GT(g_rotated_struct[0].line_rect.width, 1000.f);
    if (mode == 1) {
      EXPECT_EQ(count(run.log, "detect letter:"), 1) << run.log;
      EXPECT_GT(g_rotated_struct[1].line_rect.width, 1000.f);
    } else {
      EXPECT_EQ(count(run.log, "color_mode:0, threshold:31,17"), 1) << run.log;
      EXPECT_FALSE(contains(run.log, "try threshold"));
    }
  }
}

TEST(Drivers, GeometryRetriesWithTheWiderKernel) {
  // Characters 36 pixels apart do not close into bars with kernel 6.
  DriverRun run = runDriver("v09_b_spaced", 1);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.sz1, 36);
  EXPECT_TRUE(contains(run.log, "detect letter: 6\nmrz none\ndetect letter: 20\n")) << run.log;
  EXPECT_FALSE(contains(run.log, "try threshold"));

  // Lines of 44 and 40 characters: one MRZ line at most, with either kernel.
  run = runDriver("x02_short_line", 1);
  EXPECT_EQ(run.code, -3);
  EXPECT_EQ(run.log, "detect letter: 6\nmrz one\ndetect letter: 20\nmrz one\n");

  // A worn run of characters 10 grey levels below the paper (a grey copy:
  // on the colour page the paper's tint reads as white and the run keeps
  // 28): the split fails, the lines are found again with kernel 20 and
  // binarised once more, and the split fails again.
  run = runDriver("p17_worn", 1, true);
  EXPECT_EQ(run.code, -1);
  const std::size_t a = run.log.find("detect letter: 6"), b = after(run.log, "detect letter: 20", a),
                    c = after(run.log, "try threshold 11", b);
  EXPECT_NE(c, std::string::npos) << run.log;
  EXPECT_EQ(count(run.log, "detect letter: 20"), 1);
}

// Detect mode 1's last resort on lines of 44 and 40 characters: the shorter
// is cut between the longer one's ends, as a piece of a line broken short
// would be, and its 40 boxes refuse it: one line, line 1 left unmapped for
// the lines looked at next.
TEST(Drivers, ALineMadeBesideAWholeOneMustSplit) {
  FixedModeScope fixed;
  cv::Mat band = bandOf(pageImage("x02_short_line"));
  cv::Mat mask;
  ASSERT_EQ(check_mrz_main(band, mask), 0);
  clearVisaIssueInfo();
  cv::Mat a, b, c, d;
  int sz1 = 0, sz2 = 0, code = 0;
  const std::string log = captured([&] { code = charDtctBeside(band, mask, a, b, c, d, sz1, sz2); });
  EXPECT_EQ(code, -3);
  EXPECT_EQ(log.rfind("detect letter: 20, a line beside a whole one\nline beside the whole one", 0), 0u) << log;
  EXPECT_TRUE(contains(log, "sz2=40\n")) << log;
  EXPECT_EQ(log.substr(log.size() - 8), "mrz one\n") << log;
  EXPECT_FALSE(g_rotated_struct[0].has_inverse);
}

TEST(Drivers, TextDetectorModeRetriesByTheBoxCounts) {
  // Grey copies: one plane to segment, so the retries are counted once for
  // each cut: the taller one, the one with the lines' ends evened, then the
  // boxes' own heights.
  const auto retriesInOrder = [](const std::string& log, const char* first, const char* second) {
    const std::size_t evened = log.find("lines cut out to even ends");
    const std::size_t again = after(log, "lines at the detector's box heights", evened);
    const std::size_t a = log.find(first), b = after(log, second, a);
    const std::size_t c = after(log, first, evened), d = after(log, second, c);
    const std::size_t e = after(log, first, again), f = after(log, second, e);
    return b < evened && d < again && f != std::string::npos;
  };
  // Too many boxes on a line: the larger constant first.
  DriverRun run = runDriver("x01_long_line", 2, true);
  EXPECT_EQ(run.code, -1);
  EXPECT_EQ(run.sz1, 48);
  EXPECT_TRUE(retriesInOrder(run.log, "try threshold 25", "try threshold 11")) << run.log;
  EXPECT_EQ(count(run.log, "try threshold"), 6);

  // Too few: the smaller constant first.
  run = runDriver("x02_short_line", 2, true);
  EXPECT_EQ(run.code, -1);
  EXPECT_EQ(run.sz2, 40);
  EXPECT_TRUE(retriesInOrder(run.log, "try threshold 11", "try threshold 25")) << run.log;
  EXPECT_EQ(count(run.log, "try threshold"), 6);
}

// The text detector's boxes of the two lines, ends evened: a line that
// stops short of the other by a glyph or less (a pale last glyph the
// detector leaves out) reaches as far; more is print beside one line.
TEST(Drivers, LineEndsAreEvenedWithinAGlyph) {
  // Ends along the first line, and the line's width and height.
  struct Ends {
    double left, right, height;
  };
  const auto ends = [](const cv::RotatedRect& r) {
    const double rad = r.angle * CV_PI / 180.0;
    const double c = r.center.x * std::cos(rad) + r.center.y * std::sin(rad);
    return Ends{c - 0.5 * r.size.width, c + 0.5 * r.size.width, r.size.height};
  };
  const cv::Size band(1600, 480);
  // Boxes of 1390 columns: a glyph is 31.59, the margin 9.48.
  const cv::RotatedRect longer({805.f, 280.f}, {1390.f, 42.f}, 0.f);
  struct Case {
    const char* what;
    cv::RotatedRect first;
    Ends a, b;  // both lines' ends after (heights 40 and 42 kept)
  };
  const Case cases[] = {
      {"ten columns short on the right", {{800.f, 200.f}, {1380.f, 40.f}, 0.f}, {100.52, 1509.48, 40},
       {100.52, 1509.48, 42}},
      {"a glyph and more short on the right", {{780.f, 200.f}, {1340.f, 40.f}, 0.f}, {100.52, 1450.0, 40},
       {100.52, 1509.48, 42}},
      // A glyph of 1420 / 44 = 32.27: the margin 9.68.
      {"longer at both ends by less than a glyph", {{805.f, 200.f}, {1420.f, 40.f}, 0.f}, {85.32, 1524.68, 40},
       {85.32, 1524.68, 42}},
  };
  for (const Case& c : cases) {
    cv::RotatedRect a = c.first, b = longer;
    ASSERT_TRUE(evenLineEnds(a, b, band)) << c.what;
    const Ends got[2] = {ends(a), ends(b)}, want[2] = {c.a, c.b};
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(got[k].left, want[k].left, 0.01) << c.what << " line " << k;
      EXPECT_NEAR(got[k].right, want[k].right, 0.01) << c.what << " line " << k;
      EXPECT_EQ(got[k].height, want[k].height) << c.what << " line " << k;
    }
    EXPECT_FLOAT_EQ(a.center.y, 200.f) << c.what;
    EXPECT_FLOAT_EQ(b.center.y, 280.f) << c.what;
  }

  // The detector's convention (upright box, angle near -90) comes back
  // level; a turned pair is evened along the first line.
  cv::RotatedRect a({753.5f, 286.5f}, {46.f, 1384.7f}, -89.63f), b({762.5f, 365.5f}, {44.f, 1394.7f}, -89.63f);
  ASSERT_TRUE(evenLineEnds(a, b, band));
  EXPECT_NEAR(a.angle, 0.37f, 1e-4);
  EXPECT_GT(a.size.width, a.size.height);
  EXPECT_NEAR(ends(a).left, 53.48, 0.01);
  EXPECT_NEAR(ends(a).right, 1471.70, 0.01);
  EXPECT_NEAR(ends(b).left, 53.48, 0.01);
  EXPECT_NEAR(ends(b).right, 1471.70, 0.01);

  // Ends that would leave the band: nothing changes.
  cv::RotatedRect edgeA({900.f, 200.f}, {1390.f, 40.f}, 0.f), edgeB({900.f, 280.f}, {1390.f, 42.f}, 0.f);
  const cv::RotatedRect keptA = edgeA, keptB = edgeB;
  EXPECT_FALSE(evenLineEnds(edgeA, edgeB, band));
  EXPECT_EQ(edgeA.center, keptA.center);
  EXPECT_EQ(edgeA.size, keptA.size);
  EXPECT_EQ(edgeB.size, keptB.size);
}

// After a failed split, detect mode 1 finds the lines again; the record of
// line 1 must then describe the crop that was segmented, not the first one.
TEST(Drivers, RedetectedLineKeepsTheMappingOfItsOwnCrop) {
  FixedModeScope fixed;
  cv::Mat page = pageImage("p01_clean");
  cv::Mat band = bandOf(page);
  cv::Mat real;
  ASSERT_EQ(check_mrz_main(band, real), 0);

  // The MRZ blobs cut by gaps of 8 columns every 30: with kernel 6 they stay
  // pieces too small to count, kernel 20 closes them into the two lines.
  cv::Mat mask = real.clone();
  for (int x = 0; x < mask.cols; x += 30) mask.colRange(x, std::min(x + 8, mask.cols)).setTo(0);
  // Two tilted decoy bars high in the band, where nothing can be segmented:
  // the only candidates for kernel 6, shorter than the MRZ lines, and turned
  // so that their deskew stores another mapping than the level MRZ lines.
  mask.rowRange(0, 120).setTo(0);
  for (const cv::RotatedRect& decoy : {cv::RotatedRect({385, 40}, {470, 17}, 1.5f),
                                       cv::RotatedRect({390, 85}, {460, 17}, 1.5f)}) {
    cv::Point2f c[4];
    decoy.points(c);
    const std::vector<cv::Point> poly = {c[0], c[1], c[2], c[3]};
    cv::fillConvexPoly(mask, poly, cv::Scalar(255));
  }

  // What the MRZ lines alone give.
  cv::Mat reduced;
  cv::resize(band, reduced, cv::Size(800, 240));
  clearVisaIssueInfo();
  _myTextRect lines = detectLettersRect(mask, 20);
  cv::Mat r1, r2;
  ASSERT_EQ(checkLettersRect(band, reduced.size(), lines, r1, r2, 2.f, 800), 0);
  const PASSPORT_ROTATED_STRUCT want = g_rotated_struct[0];
  const cv::Mat wantMatrix = want.inverse_mat.clone();
  ASSERT_GT(want.line_rect.y, 240.f);  // the MRZ, not a decoy
  ASSERT_EQ(want.rotate_angle, 0.f);     // level lines: no rotation

  clearVisaIssueInfo();
  cv::Mat a, b, c, d;
  int sz1 = 0, sz2 = 0;
  int code = 1;
  const std::string log = captured([&] { code = charDtct(band, mask, a, b, c, d, sz1, sz2); });
  ASSERT_EQ(code, 0) << log;
  EXPECT_TRUE(contains(log, "detect letter: 6\n")) << log;
  EXPECT_LT(log.find("detect letter: 20"), log.find("try threshold 11")) << log;
  EXPECT_EQ(sz1, 44);
  const PASSPORT_ROTATED_STRUCT& got = g_rotated_struct[0];
  EXPECT_TRUE(got.has_inverse);
  EXPECT_EQ(got.line_rect, want.line_rect);
  EXPECT_EQ(got.crop_x, want.crop_x);
  EXPECT_EQ(got.crop_y, want.crop_y);
  EXPECT_EQ(got.rotate_angle, want.rotate_angle);
  EXPECT_EQ(cv::norm(got.inverse_mat, wantMatrix, cv::NORM_INF), 0.0);
}

// ---- location driver ----------------------------------------------------------------------

TEST(Location, PagesThatCannotHoldTheBandAreRefused) {
  int sz1 = 5, sz2 = 6;
  cv::Mat pages[] = {cv::Mat(), cv::Mat(480, 1600, CV_8UC3, cv::Scalar::all(200)),
                     cv::Mat(1200, 599, CV_8UC3, cv::Scalar::all(200)),
                     cv::Mat(1200, 1600, CV_16UC3, cv::Scalar::all(200))};
  for (cv::Mat& p : pages) {
    g_point_list = {cv::Point(1, 1)};
    const std::string log = captured([&] { EXPECT_EQ(passport_location(p, sz1, sz2), -7); });
    EXPECT_EQ(log, "image size error\n");
    EXPECT_TRUE(g_point_list.empty());  // the records are reset first
  }
  // 481 rows hold the band exactly; a blank one has no bar.
  cv::Mat low(481, 1600, CV_8UC3, cv::Scalar::all(200));
  const std::string log = captured([&] { EXPECT_EQ(passport_location(low, sz1, sz2), -1); });
  EXPECT_TRUE(contains(log, "mrz check: -1\n"));
  EXPECT_FALSE(contains(log, "detect_mode"));
  EXPECT_EQ(sz1, 5);
  EXPECT_EQ(sz2, 6);
}

TEST(Location, DetectModeAdvancesOnlyAfterADriverRan) {
  automaticMode();
  cv::Mat page = pageImage("x02_short_line");
  int sz1 = 0, sz2 = 0;
  // A short text line only: bars, but none of MRZ size.
  cv::Mat shortText(1200, 1600, CV_8UC3, cv::Scalar::all(230));
  cv::putText(shortText, "ABCDEFGHIJKLMN", cv::Point(200, 1100), cv::FONT_HERSHEY_SIMPLEX, 1.4, cv::Scalar::all(20), 3);

  g_detect_mode = 1;
  EXPECT_EQ(passport_location(shortText, sz1, sz2), -2);
  EXPECT_EQ(g_detect_mode, 1);
  g_detect_mode = 0;
  std::string log = captured([&] { EXPECT_EQ(passport_location(page, sz1, sz2), -80); });
  EXPECT_EQ(g_detect_mode, 0);
  EXPECT_FALSE(contains(log, "locat and split char cost"));
  // The driver fails (one MRZ line), the mode still flips and the time is logged.
  log = captured([&] { EXPECT_EQ(passport_location(page, sz1, sz2), -3); });
  EXPECT_TRUE(contains(log, "detect_mode: 1, cut_size: 480\n")) << log;
  EXPECT_TRUE(contains(log, "locat and split char cost")) << log;
  EXPECT_EQ(g_detect_mode, 1);
  log = captured([&] { EXPECT_EQ(passport_location(page, sz1, sz2), -1); });
  EXPECT_TRUE(contains(log, "detect_mode: 2, cut_size: 480\n")) << log;
  EXPECT_EQ(g_detect_mode, 0);

  // A fixed mode 3 runs the text-detector driver on every call.
  FixedModeScope fixed(3);
  for (int i = 0; i < 2; ++i) {
    log = captured([&] { passport_location(page, sz1, sz2); });
    EXPECT_LT(log.find("detect_mode: 3, cut_size: 480\n"), log.find("color_mode:0")) << log;
  }
  EXPECT_EQ(CUT_SIZE, 480);
}

}  // namespace
