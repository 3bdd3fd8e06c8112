// The older photo-side locator without models: the first line and the field
// boxes of rendered fronts (tests/data/cards_classic, tools/render_cards.py
// --photo-fields) with their lines moved onto the older print's grid, the
// refusal of incomplete fields, its debug window, and tables for the point
// rotation, the first line's confirmation, the cutting of line blobs, the
// field-line choice and the field boxes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "card_detect.h"
#include "card_locate.h"
#include "card_scenes.h"
#include "global.h"
#include "test_ocr_result.h"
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

// A rendered front cut upright from its frame at the size the card path
// cuts a card of the expected size (four times the working image's); the
// photograph's and the printed lines' true boxes in it.
struct Front {
  cv::Mat card;
  cv::Rect photo;
  std::vector<cv::Rect> fields;  // name, birth date, sex, validity, card number
  int oldCamera = 0;
};

// The line tops of the older print below and right of the name's top-left
// corner, in full-resolution card pixels of the new camera (row 0) and the
// old one (row 1): birth date, sex, validity, card number. Today's print,
// which the renderer draws, sets them closer together and the sex nearer.
const cv::Point kOlderGrid[2][4] = {{{0, 116}, {324, 116}, {0, 188}, {0, 330}},
                                    {{0, 134}, {370, 134}, {0, 216}, {0, 382}}};

// Moves the printed lines of a front onto the older print's grid: the
// print right of the photograph is cleared to the card's ground and the
// five lines are put back, the name where it was and the others at their
// offsets from it; the field `leftOut` (an index of fields) is not put back.
void onOlderGrid(Front& f, int leftOut) {
  const cv::Rect all(0, 0, f.card.cols, f.card.rows);
  std::vector<cv::Mat> strips;
  for (const cv::Rect& r : f.fields) strips.push_back(f.card(r & all).clone());
  const cv::Rect print = cv::Rect(cv::Point(f.photo.br().x + 10, f.fields[0].y - 45),
                                  cv::Point(f.card.cols - 10, f.card.rows - 10)) & all;
  cv::Mat ground = f.card(print).clone().reshape(1, print.area());
  cv::Scalar median;
  for (int ch = 0; ch < 3; ++ch) {
    std::vector<unsigned char> v = ground.col(ch).clone();
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    median[ch] = v[v.size() / 2];
  }
  f.card(print).setTo(median);
  const cv::Point name = f.fields[0].tl();
  for (std::size_t k = 0; k < f.fields.size(); ++k) {
    if (static_cast<int>(k) == leftOut) continue;
    cv::Rect to(k == 0 ? name : name + kOlderGrid[f.oldCamera][k - 1], strips[k].size());
    to &= all;
    strips[k](cv::Rect(0, 0, to.width, to.height)).copyTo(f.card(to));
    f.fields[k] = to;
  }
}

// The front `name`, its lines on the older grid when `olderGrid` (without
// the field `leftOut`), turned by `tilt` degrees (the boxes are those before
// the turn).
Front renderedFront(const std::string& name, double tilt, bool olderGrid = false, int leftOut = -1) {
  const cardfx::CardScene s = cardfx::loadCardScene(kScenes, name);
  Front f;
  const cv::Mat frame = cv::imread(s.image(), cv::IMREAD_COLOR);
  const std::vector<float> c = s.numbers("corners");
  if (frame.empty() || c.size() != 8) return f;
  f.oldCamera = s.oldCamera();
  const CardSize size = expectedCardSize(f.oldCamera);
  const float W = 4.f * size.longSide, H = 4.f * size.shortSide;
  const std::vector<cv::Point2f> from{{c[0], c[1]}, {c[2], c[3]}, {c[4], c[5]}, {c[6], c[7]}};
  const std::vector<cv::Point2f> to{{0, 0}, {W, 0}, {W, H}, {0, H}};
  cv::warpPerspective(frame, f.card, cv::getPerspectiveTransform(from, to), cv::Size(cvRound(W), cvRound(H)),
                      cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  auto box = [&](const std::vector<float>& b) {
    return cv::Rect(cvRound(b[0] * W), cvRound(b[1] * H), cvRound((b[2] - b[0]) * W), cvRound((b[3] - b[1]) * H));
  };
  f.photo = box(s.numbers("photo_box"));
  for (const char* key : {"name_area", "birth_line", "sex_line", "period_line", "number_line"}) {
    const std::vector<float> b = s.numbers(key);
    if (b.size() == 4) f.fields.push_back(box(b));
  }
  if (olderGrid && f.fields.size() == 5) onOlderGrid(f, leftOut);
  if (tilt != 0) {
    const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(f.card.cols / 2.f, f.card.rows / 2.f), tilt, 1.0);
    cv::warpAffine(f.card, f.card, m, f.card.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  }
  return f;
}

// Tilt in degrees of the ink along the top of the card, where the title is.
double titleTilt(const cv::Mat& card) {
  cv::Mat grey, ink;
  cv::cvtColor(card, grey, cv::COLOR_BGR2GRAY);
  const cv::Rect title(card.cols * 35 / 100, card.rows * 4 / 100, card.cols * 55 / 100, card.rows * 11 / 100);
  cv::threshold(grey(title), ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  std::vector<cv::Point> pts;
  cv::findNonZero(ink, pts);
  cv::Vec4f l;
  cv::fitLine(pts, l, cv::DIST_L2, 0, 0.01, 0.01);
  double a = std::atan2(l[1], l[0]) * 180 / CV_PI;
  return a > 90 ? a - 180 : (a < -90 ? a + 180 : a);
}

// ---- the whole locator on rendered fronts -----------------------------------------------

TEST(OlderFrontLocator, FindsTheTitleLineAndFieldBoxesOfRenderedFronts) {
  // The new camera's title runs out of the search region and its tilted
  // characters merge on the levelled mask, so only its upright card is
  // confirmed; the old camera's is levelled from either side.
  const struct {
    const char* name;
    double tilt;
  } cases[] = {{"fields_7100402_new_front_CR", 0.0},
               {"fields_7100403_old_front_CR", 0.0},
               {"fields_7100403_old_front_CR", -2.0},
               {"fields_7100403_old_front_CR", 2.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " tilted " + std::to_string(c.tilt));
    Front f = renderedFront(c.name, c.tilt, true);
    ASSERT_FALSE(f.card.empty());
    ASSERT_EQ(f.fields.size(), 5u);
    if (c.tilt != 0) {
      ASSERT_GT(std::fabs(titleTilt(f.card)), 1.5);
    }
    clear_rotate_status();
    init_test_info_item();
    std::vector<cv::Rect> lines{{1, 2, 3, 4}};
    ASSERT_EQ(detectLettersRect_new3(f.card, f.photo, lines, 1, f.oldCamera), 0);
    // levelled by its title line
    EXPECT_LT(std::fabs(titleTilt(f.card)), 1.0);
    EXPECT_EQ(get_rotate_status(), c.tilt != 0 ? 1 : 0);
    EXPECT_NE(current_test_info_line().find("--卡片前面字符行定位: "), std::string::npos);
    // name, birth date, sex, validity and card number, each over its line
    ASSERT_EQ(lines.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
      const cv::Rect& t = f.fields[k];
      const double held = static_cast<double>((lines[k] & t).area()) / t.area();
      EXPECT_GT(held, 0.75) << "field " << k << ": " << lines[k] << " against " << t;
      EXPECT_LT(lines[k].area(), 3 * t.area()) << "field " << k;
    }
  }
}

TEST(OlderFrontLocator, IncompleteFieldsAreNoSuccess) {
  const struct {
    const char* name;
    bool olderGrid;
    int leftOut;
  } cases[] = {
      // today's print sets its fields off the older grid
      {"fields_7100402_new_front_CR", false, -1},
      {"fields_7100403_old_front_CR", false, -1},
      // the field lines are all there, but the field boxes miss the sex
      {"fields_7100402_new_front_CR", true, 2},
      {"fields_7100403_old_front_CR", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.olderGrid ? " on the older grid" : "") + " without " +
                 std::to_string(c.leftOut));
    Front f = renderedFront(c.name, 0, c.olderGrid, c.leftOut);
    ASSERT_FALSE(f.card.empty());
    std::vector<cv::Rect> lines{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {1, 2, 3, 4}, {5, 6, 7, 8}};
    EXPECT_EQ(detectLettersRect_new3(f.card, f.photo, lines, 1, f.oldCamera), -1);
    EXPECT_TRUE(lines.empty());
  }
}

TEST(OlderFrontLocator, NoFirstLine) {
  cv::Mat card(528, 840, CV_8UC3, cv::Scalar(220, 225, 230));
  const cv::Mat before = card.clone();
  init_test_info_item();
  std::vector<cv::Rect> lines{{1, 2, 3, 4}};
  EXPECT_EQ(detectLettersRect_new3(card, cv::Rect(), lines, 1, 0), -1);
  EXPECT_EQ(cv::norm(card, before, cv::NORM_INF), 0);
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(current_test_info_line(), "");
  cv::Mat empty;
  EXPECT_EQ(detectLettersRect_new3(empty, cv::Rect(), lines, 1, 0), -1);
}

// The window "firstlinemask" needs the debug display and a display: without
// a display cv::imshow would abort the process. Each case runs in a process
// of its own, since whether a display exists is decided once.
int firstLineWindow(bool debug, const char* platform) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  if (platform != nullptr) setenv("QT_QPA_PLATFORM", platform, 1);
  vyr_set_log_dummy(1);
  setDebugShow(debug ? 1 : 0);
  Front f = renderedFront("fields_7100402_new_front_CR", 0, true);
  std::vector<cv::Rect> lines;
  if (detectLettersRect_new3(f.card, f.photo, lines, 1, 0) != 0) return 3;
  if (platform == nullptr) return 0;  // survived: nothing was shown
  double visible = -1;
  try {
    visible = cv::getWindowProperty("firstlinemask", cv::WND_PROP_VISIBLE);
  } catch (const cv::Exception&) {
  }
  return visible > 0 ? 1 : 0;
}

TEST(OlderFrontLocatorDeathTest, WindowOnlyWithDebugDisplayAndADisplay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(firstLineWindow(true, nullptr)), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::exit(firstLineWindow(false, "offscreen")), ::testing::ExitedWithCode(0), "");
  // with a display (offscreen) the window opens, and no key wait blocks
  EXPECT_EXIT(std::exit(firstLineWindow(true, "offscreen")), ::testing::ExitedWithCode(1), "");
}

// ---- point rotation and the first line's confirmation --------------------------------------

TEST(OlderFrontLocator, PointRotationKeepsRegisterWithTheImage) {
  // truncated toward zero: (0.634, -0.366) is (0, 0), (-0.366, 1.366) is (0, 1)
  EXPECT_EQ(pointRot({0, 0}, 2, 2, -30.f), cv::Point(0, 0));
  EXPECT_EQ(pointRot({0, 2}, 2, 2, -30.f), cv::Point(0, 1));
  EXPECT_EQ(pointRot({150, 50}, 100, 200, 0.f), cv::Point(150, 50));
  // counter-clockwise on screen: right of the centre goes up
  EXPECT_EQ(pointRot({150, 50}, 100, 200, 90.f), cv::Point(100, 0));
  for (const float angle : {-7.5f, 3.f, 44.5f}) {
    for (const cv::Point p : {cv::Point(40, 30), cv::Point(170, 90), cv::Point(101, 7)}) {
      cv::Mat img = cv::Mat::zeros(101, 201, CV_8UC1);
      cv::circle(img, p, 3, cv::Scalar(255), cv::FILLED);
      imgRotate(img, angle, 1.0f);
      const cv::Moments m = cv::moments(img, true);
      const cv::Point2d seen(m.m10 / m.m00, m.m01 / m.m00);
      const cv::Point q = pointRot(p, img.rows, img.cols, angle);
      EXPECT_LE(std::hypot(q.x - seen.x, q.y - seen.y), 1.5) << angle << " " << p;
    }
  }
}

TEST(OlderFrontLocator, FirstLineConfirmation) {
  // a 240 x 60 mask with three character blobs 12 high near its right edge
  // and two 10 high at its left
  cv::Mat mask = cv::Mat::zeros(60, 240, CV_8UC1);
  for (int x : {180, 200, 220}) cv::rectangle(mask, cv::Rect(x, 20, 10, 12), cv::Scalar(255), cv::FILLED);
  for (int x : {20, 40}) cv::rectangle(mask, cv::Rect(x, 20, 10, 10), cv::Scalar(255), cv::FILLED);
  const struct {
    const char* name;
    cv::Point centre;
    int L, S;
    bool want;
  } cases[] = {
      {"three blobs inside", {200, 26}, 80, 20, true},
      // the rectangle reaches 20 columns and 40 rows past the mask: clipped
      {"past the right and bottom edges", {220, 30}, 80, 100, true},
      {"past the top and left edges", {10, 5}, 80, 40, false},
      {"two blobs", {210, 26}, 40, 20, false},
      {"blobs lower than 11", {30, 25}, 50, 20, false},
      {"longer than 150", {120, 26}, 151, 20, true},
      {"150 long", {120, 26}, 150, 20, false},
      {"outside the mask", {400, 100}, 160, 20, false},
  };
  for (const auto& c : cases) EXPECT_EQ(firstLineConfirmed(mask, c.centre, c.L, c.S), c.want) << c.name;
}

// ---- line blobs ---------------------------------------------------------------------------

cv::Rect drawBlob(cv::Mat& img, const std::vector<cv::Rect>& parts) {
  std::vector<cv::Point> pts;
  for (const cv::Rect& r : parts) {
    img(r).setTo(255);
    pts.push_back(r.tl());
    pts.push_back(r.br() - cv::Point(1, 1));
  }
  return cv::boundingRect(pts);
}

TEST(OlderFrontLocator, LineBlobsAreSplitTrimmedOrDropped) {
  using R = cv::Rect;
  const struct {
    const char* name;
    int rows, oldCamera;
    std::vector<R> parts;
    std::vector<R> want;
  } cases[] = {
      // two lines joined by a narrow neck, 36 high: one candidate per run
      {"split", 300, 0, {R(50, 100, 100, 15), R(90, 115, 10, 6), R(50, 121, 100, 15)},
       {R(100, 200, 200, 30), R(100, 242, 200, 30)}},
      // a run of 6 rows is a line, one of 5 rows is not
      {"split, runs of 6", 300, 0, {R(50, 100, 100, 6), R(90, 106, 10, 20), R(50, 126, 100, 10)},
       {R(100, 200, 200, 12), R(100, 252, 200, 20)}},
      {"split, run of 5", 300, 0, {R(50, 100, 100, 5), R(90, 105, 10, 21), R(50, 126, 100, 10)},
       {R(100, 252, 200, 20)}},
      // a run that reaches the last row has no end
      {"split, last run open", 136, 0, {R(50, 100, 100, 6), R(90, 106, 10, 20), R(50, 126, 100, 10)},
       {R(100, 200, 200, 12)}},
      // one run 40 high: 80 full-size, cut into two lines
      {"split into halves", 300, 0, {R(50, 100, 100, 40)}, {R(100, 200, 200, 40), R(100, 250, 200, 30)}},
      {"35 high: not split", 300, 0, {R(50, 100, 100, 35)}, {R(100, 234, 200, 36)}},
      // the old camera keeps the lowest 20 rows of a short blob
      {"short blob, old camera", 300, 1, {R(50, 100, 100, 30)}, {R(100, 220, 200, 40)}},
      {"41 x 150, old camera", 300, 1, {R(50, 100, 150, 41)}, {R(100, 200, 300, 82)}},
      // a wide blob keeps its first run of rows fuller than 150
      {"wide blob", 300, 0, {R(80, 100, 100, 8), R(50, 108, 200, 14)}, {R(100, 216, 400, 28)}},
      {"wide blob without an end", 122, 0, {R(80, 100, 100, 8), R(50, 108, 200, 14)}, {}},
      {"higher than 55", 300, 0, {R(50, 100, 100, 60)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat blob = cv::Mat::zeros(c.rows, 450, CV_8UC1);
    const cv::Rect box = drawBlob(blob, c.parts);
    EXPECT_EQ(frontBlobLines(blob, box, 60, 2, c.oldCamera), c.want);
  }
}

// ---- field lines ---------------------------------------------------------------------------

TEST(OlderFrontLocator, FieldLinesBelowTheAnchor) {
  using R = cv::Rect;
  // new camera: fields 116, 188 and 330 below the anchor
  const std::vector<R> base{R(300, 100, 400, 40), R(290, 216, 300, 30), R(310, 288, 300, 30), R(305, 430, 200, 30)};
  const struct {
    const char* name;
    std::vector<R> lines;
    int cardClass;
    int want;
    std::vector<R> aligned;
  } cases[] = {
      {"class 1 aligns all four", base, 1, 0,
       {R(290, 100, 410, 40), R(290, 216, 300, 30), R(290, 288, 320, 30), R(290, 430, 215, 30)}},
      {"other classes leave the third", base, 0, 0,
       {R(290, 100, 410, 40), R(290, 216, 300, 30), R(290, 288, 320, 30), R(305, 430, 200, 30)}},
      {"16 off", {base[0], R(290, 232, 300, 30), base[2], base[3]}, 1, 0, {}},
      {"17 off", {base[0], R(290, 233, 300, 30), base[2], base[3]}, 1, -1, {}},
      {"101 wide", {base[0], base[1], base[2], R(305, 430, 101, 30)}, 1, 0, {}},
      {"100 wide", {base[0], base[1], base[2], R(305, 430, 100, 30)}, 1, -1, {}},
      // two lines fit 116: the lower one is taken and aligned
      {"lower match wins", {base[0], base[1], R(295, 226, 300, 30), base[2], base[3]}, 1, 0,
       {R(295, 100, 405, 40), R(290, 216, 300, 30), R(295, 226, 300, 30), R(295, 288, 315, 30),
        R(295, 430, 210, 30)}},
      {"class 2: 130 and 200", {base[0], R(290, 230, 300, 30), R(310, 300, 300, 30)}, 2, 0, {}},
      {"class 2 without its second", {base[0], R(290, 230, 300, 30)}, 2, -1, {}},
      {"a single line", {base[0]}, 1, -1, {}},
      // no line qualifies as anchor (all too low), though the fields lie at
      // their distances from the card's top edge
      {"no anchor", {R(300, 20, 400, 20), R(290, 116, 300, 20), R(310, 188, 300, 20), R(305, 330, 200, 20)}, 1, -1,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<R> lines = c.lines;
    EXPECT_EQ(frontFieldLines(lines, c.cardClass, 0), c.want);
    if (!c.aligned.empty()) {
      EXPECT_EQ(lines, c.aligned);
    }
  }
  // the old camera's distances: 134, 217, 380, anchor right of 250
  std::vector<R> old{R(260, 100, 400, 40), R(260, 234, 300, 30), R(260, 317, 300, 30), R(260, 480, 200, 30)};
  EXPECT_EQ(frontFieldLines(old, 1, 1), 0);
  old[0].x = 250;
  EXPECT_EQ(frontFieldLines(old, 1, 1), -1);
}

// ---- field boxes ---------------------------------------------------------------------------

TEST(OlderFrontLocator, FieldBoxes) {
  using R = cv::Rect;
  cv::Mat card(620, 990, CV_8UC3, cv::Scalar(230, 230, 230));
  // old camera, card class 1: the name at (300, 100), enlarged to (295, 95)
  const R name(300, 100, 200, 30), birth(300, 234, 200, 30), sex(670, 234, 60, 30), valid(300, 316, 300, 30),
      id(300, 482, 200, 30);
  const R nameOut(295, 95, 270, 40), birthOut(295, 229, 210, 40), sexOut(665, 229, 70, 40),
      validOut(295, 311, 310, 40), idOut(295, 477, 210, 40);
  const std::vector<R> untouched{R(1, 2, 3, 4)};
  const struct {
    const char* name;
    std::vector<R> boxes;
    int cardClass, oldCamera;
    int want;
    std::vector<R> lines;
  } cases[] = {
      {"class 1 complete, any order", {id, sex, name, valid, birth}, 1, 1, 0,
       {nameOut, birthOut, sexOut, validOut, idOut}},
      // 150 below and 40 left of the name is the birth date; 151 below is not
      {"birth date at the tolerance", {name, R(260, 250, 200, 30), sex, valid, id}, 1, 1, 0,
       {nameOut, R(255, 245, 210, 40), sexOut, validOut, idOut}},
      {"birth date past it", {name, R(260, 251, 200, 30), sex, valid, id}, 1, 1, -1,
       {nameOut, sexOut, validOut, idOut}},
      {"class 2: no card number", {name, R(300, 254, 200, 30), R(572, 254, 60, 30), R(300, 338, 300, 30)}, 2, 1, 0,
       {nameOut, R(295, 249, 210, 40), R(567, 249, 70, 40), R(295, 333, 310, 40)}},
      {"class 0: the name alone", {name, birth, sex}, 0, 1, 0, {nameOut}},
      {"class 3: the name alone", {name, birth}, 3, 1, 0, {nameOut}},
      {"class 0 without a name", {R(100, 100, 200, 30)}, 0, 1, 0, {}},
      // a name box must be 61 wide after enlarging
      {"name 60 wide", {R(300, 100, 50, 30)}, 0, 1, 0, {}},
      {"name 61 wide", {R(300, 100, 51, 30)}, 0, 1, 0, {R(295, 95, 121, 40)}},
      // the widened name stays on the card
      {"name at the right edge", {R(900, 100, 80, 30)}, 0, 1, 0, {R(895, 95, 95, 40)}},
      {"a box moved to x 0", {R(3, 300, 40, 30), name}, 0, 1, 0, {nameOut}},
      {"too few for class 1", {name, birth, sex, valid}, 1, 1, -1, untouched},
      {"a box without area", {name, birth, R(300, 400, 0, 30), valid, id}, 1, 1, -1, untouched},
      {"a box of negative height", {name, birth, R(300, 400, 100, -6), valid, id}, 1, 1, -1, untouched},
      {"validity narrower than 300", {name, birth, sex, R(300, 316, 280, 30), id}, 1, 1, -1, untouched},
      {"no name, class 1",
       {R(100, 100, 200, 30), R(100, 234, 200, 30), R(100, 300, 200, 30), R(100, 316, 300, 30), R(100, 482, 200, 30)},
       1, 1, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<R> boxes = c.boxes, lines = untouched;
    EXPECT_EQ(rectSelect(card, boxes, lines, c.cardClass, c.oldCamera), c.want);
    EXPECT_EQ(lines, c.lines);
  }
  // x 3 moves to 0 and the box still grows by 10
  std::vector<R> boxes{R(3, 300, 40, 30)}, lines;
  rectSelect(card, boxes, lines, 0, 1);
  EXPECT_EQ(boxes[0], R(0, 295, 50, 40));
  // new camera: the birth date 116 below the name
  std::vector<R> fresh{name, R(300, 216, 200, 30), R(624, 216, 60, 30), R(300, 288, 300, 30), R(300, 430, 200, 30)};
  EXPECT_EQ(rectSelect(card, fresh, lines, 1, 0), 0);
}

}  // namespace
