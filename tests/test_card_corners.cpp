// The classic corner search without models: on rendered scenes
// (tests/data/cards_classic, tools/render_cards.py) it finds the card on a
// plain and on a textured background, completes cards whose two corners lie
// under thumbs, and refuses a scene without a card; tables for its masks,
// the corner candidates, the two-corner completion, the area test and the
// edge completion on drawn masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "card_detect.h"
#include "card_scenes.h"
#include "global.h"
#include "utils.h"
#include "vyr_log.h"

namespace {

struct Quiet : ::testing::Environment {
  void SetUp() override {
    vyr_set_log_dummy(1);
    setDebugShow(0);
  }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Quiet);

const std::string kScenes = std::string(VYR_TEST_DATA_DIR) + "/cards_classic";

// A scene on the working image of the card path (a quarter of the frame),
// with its true corners and card size there.
struct Work {
  cv::Mat colour, gray;
  std::vector<cv::Point2f> truth;
  int card_w = 0, card_h = 0;
  std::vector<int> hidden;
};

Work workImage(const std::string& name) {
  const cardfx::CardScene s = cardfx::loadCardScene(kScenes, name);
  Work w;
  const cv::Mat frame = cv::imread(s.image(), cv::IMREAD_COLOR);
  if (frame.empty()) return w;
  cv::resize(frame, w.colour, cv::Size(frame.cols / 4, frame.rows / 4), 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(w.colour, w.gray, cv::COLOR_BGR2GRAY);
  const std::vector<float> c = s.numbers("corners");
  for (std::size_t k = 0; k + 1 < c.size(); k += 2) w.truth.emplace_back(c[k] / 4, c[k + 1] / 4);
  const cv::Size2f size = s.cardSize();
  w.card_w = cvRound(size.width / 4);
  w.card_h = cvRound(size.height / 4);
  for (float v : s.numbers("hidden_corners")) w.hidden.push_back(static_cast<int>(v));
  return w;
}

double distanceToNearest(const cv::Point2f& t, const std::vector<cv::Point>& found) {
  double best = 1e9;
  for (const cv::Point& p : found) best = std::min(best, std::hypot(static_cast<double>(p.x - t.x), static_cast<double>(p.y - t.y)));
  return best;
}

cv::Mat whiteRect(cv::Size image, cv::Rect r) {
  cv::Mat m = cv::Mat::zeros(image, CV_8UC1);
  cv::rectangle(m, r, cv::Scalar(255), cv::FILLED);
  return m;
}

// ---- the whole search on rendered scenes ---------------------------------------------

TEST(ClassicCornerSearch, FindsTheCardOnRenderedScenes) {
  for (const char* name : {"plain_7100016_new_front_CT", "textured_7100111_old_back_CT",
                           "thumbs_7100214_new_back_CT", "thumbs_7100314_new_back_CR"}) {
    SCOPED_TRACE(name);
    Work w = workImage(name);
    ASSERT_FALSE(w.colour.empty());
    ASSERT_EQ(w.truth.size(), 4u);
    cv::Mat unused;
    std::vector<cv::Point> corners{{1, 1}};
    ASSERT_EQ(detect_corner(unused, w.colour, w.gray, w.card_w, w.card_h, 0, corners), 0);
    ASSERT_GE(corners.size(), 4u);
    for (const cv::Point2f& t : w.truth) EXPECT_LE(distanceToNearest(t, corners), 6.0) << t;
    for (const cv::Point& p : corners) {
      EXPECT_TRUE(p.x >= 0 && p.x < w.gray.cols && p.y >= 0 && p.y < w.gray.rows) << p;
    }
    // The thumbs do hide their corners: the skin mask covers them, so they
    // were completed from the two corners in sight.
    cv::Mat skin = cv::Mat::zeros(w.colour.size(), CV_8UC1);
    ASSERT_EQ(SkinDetect7(w.colour, skin), 0);
    for (int k : w.hidden) {
      const cv::Point t(cvRound(w.truth[k].x), cvRound(w.truth[k].y));
      EXPECT_EQ(skin.at<unsigned char>(t), 255) << "corner " << k << " in sight";
    }
  }
}

TEST(ClassicCornerSearch, RefusesASceneWithoutACard) {
  Work w = workImage("empty_7100500_new_back_CT");
  ASSERT_FALSE(w.colour.empty());
  cv::Mat unused;
  for (int camera : {0, 1}) {
    const CardSize size = expectedCardSize(camera);
    std::vector<cv::Point> corners{{1, 1}};
    EXPECT_EQ(detect_corner(unused, w.colour, w.gray, size.longSide, size.shortSide, 0, corners), -3);
    EXPECT_TRUE(corners.empty());
  }
}

TEST(ClassicCornerSearch, RefusesFramesItCannotSearch) {
  cv::Mat unused, colour(300, 400, CV_8UC3, cv::Scalar(90, 70, 50));
  cv::Mat gray(300, 400, CV_8UC1, cv::Scalar(70)), smaller(299, 400, CV_8UC1, cv::Scalar(70));
  cv::Mat oneChannel(300, 400, CV_8UC1, cv::Scalar(70));
  std::vector<cv::Point> corners{{1, 1}};
  EXPECT_EQ(detect_corner(unused, colour, smaller, 210, 132, 0, corners), -1);
  EXPECT_TRUE(corners.empty());
  EXPECT_EQ(detect_corner(unused, oneChannel, gray, 210, 132, 0, corners), -1);
  EXPECT_EQ(detect_corner(unused, colour, colour, 210, 132, 0, corners), -1);
  // a plain table: no card region
  EXPECT_EQ(detect_corner(unused, colour, gray, 210, 132, 0, corners), -3);
  EXPECT_TRUE(corners.empty());
}

// ---- masks ---------------------------------------------------------------------------

TEST(ClassicCornerMasks, SkinAndHighlights) {
  cv::Mat frame(40, 60, CV_8UC3);
  cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::Mat mine = cv::Mat::zeros(frame.size(), CV_8UC1), theirs = mine.clone();
  mine.at<unsigned char>(0, 0) = 255;  // a mark of the caller's stays
  theirs.at<unsigned char>(0, 0) = 255;
  ASSERT_EQ(SkinDetect7(frame, mine), 0);
  SkinDetect(frame, theirs);
  EXPECT_EQ(cv::norm(mine, theirs, cv::NORM_INF), 0);
  EXPECT_EQ(mine.at<unsigned char>(0, 0), 255);
  EXPECT_GT(cv::countNonZero(mine), 1);

  cv::Mat shortMask = cv::Mat::zeros(39, 60, CV_8UC1);
  EXPECT_EQ(SkinDetect7(frame, shortMask), -1);
  EXPECT_EQ(cv::countNonZero(shortMask), 0);
  cv::Mat colourMask = cv::Mat::zeros(40, 60, CV_8UC3), wideMask = cv::Mat::zeros(40, 60, CV_16UC1);
  EXPECT_EQ(SkinDetect7(frame, colourMask), -2);
  EXPECT_EQ(SkinDetect7(frame, wideMask), -2);
  cv::Mat grey(40, 60, CV_8UC1, cv::Scalar(0)), mask = cv::Mat::zeros(40, 60, CV_8UC1);
  EXPECT_EQ(SkinDetect7(grey, mask), -1);

  cv::Mat levels = (cv::Mat_<unsigned char>(1, 4) << 0, 247, 248, 255), high;
  const cv::Mat want = (cv::Mat_<unsigned char>(1, 4) << 0, 0, 255, 255);
  ASSERT_EQ(highlightDet1(levels, high), 0);
  EXPECT_EQ(cv::norm(high, want, cv::NORM_INF), 0);
}

// ---- corner candidates ---------------------------------------------------------------

// The outline of an axis-parallel 247 x 154 card at (80, 70), clockwise on
// screen, each corner cut off by an edge running cx across and cy down
// (0: sharp).
std::vector<cv::Point> cardOutline(int cx, int cy, int w = 247, int h = 154) {
  const int x0 = 80, y0 = 70, x1 = x0 + w, y1 = y0 + h;
  if (cx == 0) return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  return {{x0 + cx, y0}, {x1 - cx, y0}, {x1, y0 + cy}, {x1, y1 - cy},
          {x1 - cx, y1}, {x0 + cx, y1}, {x0, y1 - cy}, {x0, y0 + cy}};
}

TEST(ClassicCornerCandidates, RightAngleAndCutCorners) {
  const cv::Mat mask = whiteRect(cv::Size(400, 300), cv::Rect(80, 70, 248, 155));
  const std::vector<cv::Point> sharp{{80, 70}, {327, 70}, {327, 224}, {80, 224}};
  const struct {
    const char* name;
    std::vector<std::vector<cv::Point>> polygons;
    int want;
  } cases[] = {
      {"right angles", {cardOutline(0, 0)}, 0},
      // cut edges of 9.9 and 19.2 pixels: the corner is where the arms meet
      {"cut corners", {cardOutline(7, 7)}, 0},
      {"cuts just under 20", {cardOutline(12, 15)}, 0},
      // cut edges of exactly 20 pixels are sides of their own: no corner at all
      {"cuts of 20", {cardOutline(12, 16)}, -1},
      {"a card of another size", {cardOutline(0, 0, 180, 110)}, -1},
      {"too few points", {{{80, 70}, {327, 70}}, {}}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat image, m = mask.clone();
    std::vector<cv::Point> corners;
    float ratio = 0.25f;
    EXPECT_EQ(detectCorner(image, m, c.polygons, corners, ratio, 0, 247, 154), c.want);
    if (c.want == 0) {
      EXPECT_GE(ratio, 0.95f);
      for (const cv::Point& s : sharp) EXPECT_LE(distanceToNearest(s, corners), 1.0) << s;
    } else {
      // no pair fits: neither the list nor the ratio is touched
      EXPECT_TRUE(corners.empty());
      EXPECT_EQ(ratio, 0.25f);
    }
  }
}

TEST(ClassicCornerCandidates, SearchOfACleanedMask) {
  // a card turned by 8 degrees, and some noise the cleaning removes
  cv::Mat mask = cv::Mat::zeros(300, 400, CV_8UC1);
  const cv::RotatedRect card(cv::Point2f(200, 150), cv::Size2f(247, 154), 8);
  cv::Point2f v[4];
  card.points(v);
  std::vector<cv::Point> poly;
  for (const cv::Point2f& p : v) poly.emplace_back(cvRound(p.x), cvRound(p.y));
  cv::fillConvexPoly(mask, poly, cv::Scalar(255));
  cv::randn(mask(cv::Rect(0, 0, 40, 40)), 128, 80);
  cv::Mat image;
  std::vector<cv::Point> corners;
  float ratio = 0;
  ASSERT_EQ(cornerSearch(image, mask, corners, ratio, 247, 154), 0);
  EXPECT_GE(ratio, 0.8f);
  for (const cv::Point& p : poly) EXPECT_LE(distanceToNearest(p, corners), 3.0) << p;

  cv::Mat black = cv::Mat::zeros(300, 400, CV_8UC1);
  corners = {{5, 5}};
  EXPECT_EQ(cornerSearch(image, black, corners, ratio, 247, 154), -1);
  EXPECT_TRUE(corners.empty());
}

// ---- two-corner completion ------------------------------------------------------------

TEST(ClassicCornerCompletion, DiagonalEdgeAndNeither) {
  // the card (80, 70) - (327, 224) on a 400 x 300 mask
  cv::Mat mask = whiteRect(cv::Size(400, 300), cv::Rect(80, 70, 248, 155));
  const cv::Point TL(80, 70), TR(327, 70), BR(327, 224), BL(80, 224);
  // top-left: first arm down, second arm right; bottom-right: first arm up,
  // second arm left, so that each arm of one is perpendicular to the other's
  const CORNER topLeft{{80, 120}, TL, {130, 70}};
  const CORNER bottomRight{{327, 174}, BR, {277, 224}};
  const CORNER topRight{{327, 120}, TR, {277, 70}};

  {
    SCOPED_TRACE("diagonal");
    std::vector<cv::Point> points{TL, BR};
    float ratio = 0.9f;
    EXPECT_EQ(cornertwo_Select(mask, points, {topLeft, bottomRight}, ratio, 0, 247, 154), 0);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[0], TL);
    EXPECT_EQ(points[1], BR);
    // the missing corners, from the arm lines or the card's sides
    for (const cv::Point& want : {BL, TR}) EXPECT_LE(distanceToNearest(want, points), 2.0) << want;
    EXPECT_GT(ratio, 0.95f);
  }
  {
    SCOPED_TRACE("edge 250 pixels long: completed by the short side");
    const cv::Point a(80, 70), b(330, 70);
    std::vector<cv::Point> points{b, a};
    float ratio = 0.f;
    cornertwo_Select(mask, points, {topLeft, topRight}, ratio, 0, 247, 154);
    // near the top the new corners cannot go up: they go down by 154
    EXPECT_EQ(points, (std::vector<cv::Point>{a, b, {80, 224}, {330, 224}}));
    EXPECT_GT(ratio, 0.9f);
  }
  const struct {
    const char* name;
    std::vector<cv::Point> points;
    std::vector<CORNER> records;
  } refused[] = {
      {"neither a side nor the diagonal apart", {{80, 70}, {180, 70}}, {topLeft, topRight}},
      {"one point", {{80, 70}}, {topLeft}},
      {"no record for the second point", {{80, 70}, {330, 70}}, {topLeft}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    std::vector<cv::Point> points = c.points;
    float ratio = 0.9f;
    EXPECT_EQ(cornertwo_Select(mask, points, c.records, ratio, 0, 247, 154), -1);
    EXPECT_EQ(points, c.points);
    EXPECT_EQ(ratio, 0.9f);
  }
}

// ---- area test -------------------------------------------------------------------------

TEST(ClassicCornerArea, CoverageOfTheCutOut) {
  const cv::Size image(300, 200);
  const cv::RotatedRect rect(cv::Point2f(150, 100), cv::Size2f(200, 120), 0);
  // two halves 10 pixels apart: the 20 x 20 closing joins them, 5 x 5 does not
  cv::Mat halves = cv::Mat::zeros(image, CV_8UC1);
  halves(cv::Rect(40, 30, 105, 140)).setTo(255);
  halves(cv::Rect(155, 30, 105, 140)).setTo(255);
  // a large smooth block and a small ragged one: the ragged one has more
  // outline points and is the one measured
  cv::Mat ragged = cv::Mat::zeros(image, CV_8UC1);
  ragged(cv::Rect(50, 40, 150, 120)).setTo(255);
  for (int k = 0; k < 12; ++k) ragged(cv::Rect(215 + (k % 2) * 3, 50 + 4 * k, 20, 3)).setTo(255);
  const struct {
    const char* name;
    cv::Mat mask;
    int mode;
    float lo, hi;
  } cases[] = {
      {"all white", cv::Mat(image, CV_8UC1, cv::Scalar(255)), 0, 0.97f, 1.01f},
      {"halves, 5 x 5", halves, 0, 0.40f, 0.50f},
      {"halves, 20 x 20", halves, 1, 0.90f, 1.01f},
      {"any mode but 0 is 20 x 20", halves, 2, 0.90f, 1.01f},
      {"negative mode", halves, -1, 0.90f, 1.01f},
      {"the blob with most points", ragged, 0, 0.01f, 0.08f},
      {"nothing white", cv::Mat::zeros(image, CV_8UC1), 0, 0.f, 0.f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat m = c.mask.clone();
    float ratio = -1.f;
    EXPECT_EQ(areaSize(m, rect, c.mode, ratio), 0);
    EXPECT_GE(ratio, c.lo);
    EXPECT_LE(ratio, c.hi);
    EXPECT_EQ(cv::norm(m, c.mask, cv::NORM_INF), 0) << "the image is only read";
  }
  cv::Mat white(image, CV_8UC1, cv::Scalar(255)), empty;
  float ratio = 0.5f;
  EXPECT_EQ(areaSize(white, cv::RotatedRect(cv::Point2f(900, 700), cv::Size2f(200, 120), 0), 0, ratio), -1);
  EXPECT_EQ(ratio, 0.f);
  ratio = 0.5f;
  EXPECT_EQ(areaSize(empty, rect, 0, ratio), -1);
  EXPECT_EQ(ratio, 0.f);
}

// ---- edge completion ---------------------------------------------------------------------

TEST(ClassicCornerEdge, CompletionFromOneEdge) {
  const struct {
    const char* name;
    cv::Size image;
    std::vector<cv::Point> points, want;
  } cases[] = {
      // 250 apart: a long edge, completed by 154; a level edge goes up first
      {"level edge, room above", {400, 300}, {{350, 200}, {100, 200}}, {{100, 200}, {350, 200}, {100, 46}, {350, 46}}},
      {"level edge near the top", {400, 300}, {{100, 50}, {350, 50}}, {{100, 50}, {350, 50}, {100, 204}, {350, 204}}},
      // 150 apart: a short edge, completed by 247; upright, so it goes left
      {"upright edge, 17 px left of the image", {400, 300}, {{230, 50}, {230, 200}},
       {{230, 50}, {230, 200}, {-17, 50}, {-17, 200}}},
      // left would be 27 px out, right is past the image: nothing appended
      {"upright edge without room", {400, 300}, {{220, 50}, {220, 200}}, {{220, 50}, {220, 200}}},
      // exactly the mean of the sides (200) counts as short: offset 247
      {"200 apart", {600, 600}, {{100, 300}, {300, 300}}, {{100, 300}, {300, 300}, {100, 53}, {300, 53}}},
      // a tilted edge: offsets trunc(sin A * 154) and trunc(cos A * 154)
      {"tilted edge", {600, 600}, {{100, 300}, {340, 370}}, {{100, 300}, {340, 370}, {57, 447}, {297, 517}}},
      // left by 246: the first new point lands 20 pixels out (still the
      // side chosen), and only the second, 19 out, is kept
      {"one new point kept", {400, 300}, {{226, 50}, {227, 200}}, {{226, 50}, {227, 200}, {-19, 201}}},
      {"one point", {400, 300}, {{60, 280}}, {{60, 280}}},
      {"no point", {400, 300}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat image(c.image, CV_8UC1, cv::Scalar(0));
    std::vector<cv::Point> points = c.points;
    corner_two(image, points, 247, 154);
    EXPECT_EQ(points, c.want);
  }
  // four points: the two leftmost are the edge, all four stay, sorted by x
  const cv::Mat image(300, 400, CV_8UC1, cv::Scalar(0));
  std::vector<cv::Point> four{{330, 60}, {80, 60}, {330, 214}, {81, 214}};
  corner_two(image, four, 247, 154);
  ASSERT_EQ(four.size(), 6u);
  EXPECT_TRUE(std::is_sorted(four.begin(), four.begin() + 4, compoint_x));
}

}  // namespace
