// The card path end to end on rendered permit card scenes
// (tests/data/cards, tools/render_cards.py) through vyrocr_scan_mat, with
// the released card and face detectors (skipped when models-release has not
// been built) and the fixture recognisers: the photo side is found,
// levelled and cropped; the back side is found, turned upright and its three
// OCR-B lines handed to the back-side reader; cards of the wrong size, no
// card and a moving card are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "card_detect.h"
#include "card_main.h"
#include "getfaceimage.h"
#include "postprocess_cardai.h"
#include "rotated_rect34.h"
#include "scrfd.h"
#include "utils.h"
#include "card_scenes.h"
#include "global.h"
#include "test_ocr_result.h"
#include "test_scan_fixtures.h"
#include "vyr_log.h"
#include "vyrocr.h"
#include "detect/centerface.h"

using namespace scanfx;
using cardfx::CardScene;

namespace {

const std::string kReleased = std::string(VYR_SOURCE_DIR) + "/models-release";
const std::string kCards = kData + "/cards";

// The fixture models directory with the released card and face detectors
// and Chinese recogniser (a photo side stands by its title's reading).
class CardModels {
 public:
  CardModels() {
    const char* const released[] = {"card.p", "fd4_2.p", "ocrv4_cn.p", "ocrv3_cn.txt"};
    ok_ = dir_.ok() && std::all_of(std::begin(released), std::end(released),
                                   [](const char* n) { return fs::exists(kReleased + "/" + n); });
    if (!ok_) return;
    std::error_code ec;
    for (const char* n : released) {
      fs::copy_file(kReleased + "/" + n, dir_.file(n), fs::copy_options::overwrite_existing, ec);
      if (ec) break;
    }
    ok_ = !ec;
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return dir_.path(); }

 private:
  ModelsDir dir_;
  bool ok_ = false;
};

// Keeps what the back-side reader is handed; answers 0.
struct BackCapture {
  static BackCapture*& current() {
    static BackCapture* c = nullptr;
    return c;
  }
  BackCapture() {
    current() = this;
    set_card_back_reader([](cv::Mat& card, std::vector<cv::Rect>& lines, int oldCamera) {
      BackCapture* c = current();
      c->calls++;
      c->card = card.clone();
      c->lines = lines;
      c->oldCamera = oldCamera;
      return 0;
    });
  }
  ~BackCapture() {
    set_card_back_reader(nullptr);
    current() = nullptr;
  }
  int calls = 0;
  cv::Mat card;
  std::vector<cv::Rect> lines;
  int oldCamera = -1;
};

class CardScan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    models_ = new CardModels();
    camera_ = -1;
    vyr_set_log_dummy(1);
    setDebugShow(0);
  }
  static void TearDownTestSuite() {
    vyrocr_unInit();
    delete models_;
    models_ = nullptr;
  }
  void SetUp() override {
    if (!models_->ok()) GTEST_SKIP() << "models-release/card.p or fd4_2.p not built";
  }
  void TearDown() override { setDetectMode(0); }

  // Starts the interface for a camera generation (1 new, 0 old) with the
  // card scan type and the motion gate off.
  static void start(int newCamera, int scanType = 3) {
    if (camera_ != newCamera) {
      ASSERT_EQ(vyrocr_init(models_->path().c_str(), "", newCamera), 0);
      camera_ = newCamera;
    }
    vyrocr_set_scan_type(scanType);
    setDetectMode(1);
  }
  static void startFor(const CardScene& s, int scanType = 3) { start(s.oldCamera() ? 0 : 1, scanType); }
  // Scans a scene with the interface started for its camera; the test-info
  // line starts afresh.
  static int scan(const CardScene& s, OCR_RESULT& r, int scanType = 3) {
    startFor(s, scanType);
    cv::Mat img = cv::imread(s.image());
    init_test_info_item();
    return vyrocr_scan_mat(img, 0, r);
  }

  static std::vector<CardScene> scenes(const std::string& side) {
    std::vector<CardScene> out;
    for (const CardScene& s : cardfx::loadCardScenes(kCards))
      if (s["side"] == side && s["size"].empty()) out.push_back(s);
    return out;
  }
  static CardScene scene(const std::string& name) { return cardfx::loadCardScene(kCards, name); }

  static CardModels* models_;
  static int camera_;  // the generation the interface was started for, -1 before
};
CardModels* CardScan::models_ = nullptr;
int CardScan::camera_ = -1;

TEST_F(CardScan, FrontIsLevelledAndCropped) {
  const std::vector<CardScene> fronts = scenes("front");
  ASSERT_GE(fronts.size(), 3u);
  for (const CardScene& s : fronts) {
    SCOPED_TRACE(s.name);
    BackCapture back;
    OCR_RESULT r;
    ASSERT_EQ(scan(s, r), 0);
    EXPECT_EQ(back.calls, 0);
    // The photo side is not read: the record is the cleared card record.
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.cert_type, 0);
    EXPECT_STREQ(r.id, "");
    EXPECT_NE(current_test_info_line().find("vyr_card_scan: \t--卡片定位时间: "), std::string::npos);
    // The card crop is the card without a 10-pixel margin, level by its title.
    const cv::Size2f size = s.cardSize();
    EXPECT_NEAR(g_cropimg.cols + 20, size.width, 0.06 * size.width);
    EXPECT_NEAR(g_cropimg.rows + 20, size.height, 0.06 * size.height);
    EXPECT_LT(std::fabs(cardfx::titleTilt(g_cropimg, s)), 1.0);
    // The face crop holds the holder's face.
    ASSERT_FALSE(g_faceimg.empty());
    std::vector<_s_face_info> faces;
    EXPECT_GE(vyr_face_detect2(g_faceimg, faces), 1);
  }
}

TEST_F(CardScan, BackIsTurnedUprightAndItsLinesHandedOver) {
  const std::vector<CardScene> backs = scenes("back");
  ASSERT_GE(backs.size(), 3u);
  int upside = 0;
  for (const CardScene& s : backs) {
    SCOPED_TRACE(s.name);
    BackCapture back;
    OCR_RESULT r;
    ASSERT_EQ(scan(s, r), 0);
    ASSERT_EQ(back.calls, 1);
    EXPECT_EQ(back.oldCamera, s.oldCamera());
    EXPECT_TRUE(g_faceimg.empty());
    // Exactly three long lines in the lower part, each holding one whole
    // OCR-B line: on a card left upside down they would lie at its top.
    EXPECT_EQ(cardfx::backLinesHeld(back.card, back.lines), 3);
    upside += s["upside_down"] == "1" ? 1 : 0;
  }
  EXPECT_GE(upside, 1);
}

TEST_F(CardScan, MixedTypeFallsBackToTheCardPath) {
  for (const char* name : {"card_7000030_new_back_CR", "card_7000016_new_front_CR"}) {
    SCOPED_TRACE(name);
    const CardScene s = scene(name);
    BackCapture back;
    OCR_RESULT r;
    ASSERT_EQ(scan(s, r, 0), 0);
    EXPECT_EQ(back.calls, s.front() ? 0 : 1);
    EXPECT_EQ(current_test_info_line().rfind("vyr_mixed_scan: \tvyr_card_scan: ", 0), 0u) << current_test_info_line();
  }
}

// The side decision takes a face for the holder's photograph only when it
// fits the photograph (20.5-24 x 26.5-32 mm of the 85.6 x 54 mm card, on its
// left) in size and place: the print of a back or of a title can look like a
// larger face, a ghost image is a smaller one. The fixtures
// card_7100048_new_back_CT (the only "face" is such a pattern: a back) and
// card_7100203_old_front_CP (a pattern beside the real face: a front) show it
// on the real road above; here the limits on a card of the new camera's
// working size.
TEST(CardSide, OnlyAFaceOfThePhotographsSizeAndPlaceMakesAPhotoSide) {
  const cv::Size card(210, 132);
  const struct {
    cv::Rect face;
    bool photo;
  } cases[] = {
      {{26, 47, 36, 35}, true},    // a permit photograph's face (0.17 x 0.27)
      {{20, 40, 44, 43}, true},    // at both upper limits (0.21 x 0.33)
      {{20, 40, 45, 35}, false},   // wider than the photograph allows (0.26 measured on backs)
      {{20, 40, 36, 44}, false},   // taller
      {{28, 15, 55, 58}, false},   // a typical pattern of a back's print
      {{20, 40, 0, 30}, false},    // no area
      {{30, 50, 16, 15}, true},    // at both lower limits (0.076 x 0.114): a small print of the face
      {{30, 50, 15, 15}, false},   // narrower: a ghost image
      {{30, 50, 16, 14}, false},   // lower
      {{4, 50, 28, 28}, true},     // its left side 0.019 across: the photograph near the card's edge
      {{3, 50, 28, 28}, false},    // 0.014: beyond the photograph, at the card's edge
      {{1, 55, 25, 25}, false},    // a garbled JPEG's blocks at the edge of a back's cut (heat 0.398)
      {{55, 50, 28, 28}, true},    // centre 0.329 across
      {{57, 50, 28, 28}, false},   // centre 0.338: right of the photograph, in the fields
      {{30, 21, 28, 28}, true},    // centre 0.265 down
      {{30, 19, 28, 28}, false},   // centre 0.250: in the title
      {{30, 69, 28, 28}, true},    // centre 0.629 down
      {{30, 70, 28, 28}, false},   // centre 0.636: below the photograph
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.face);
    EXPECT_EQ(isPhotoFace(c.face, card), c.photo);
  }
  EXPECT_FALSE(isPhotoFace(cv::Rect(0, 0, 10, 10), cv::Size()));
}

// A back prints three OCR-B lines across the card near one long edge; no
// photo side has two lines that long there. The edge of the card itself,
// where the cut meets what lay around the card, is no line. Measured
// slanting, a line is taken along itself: lines at a slant to the cut count,
// and so does a line the cut cuts off, with half its length beyond the cut;
// an edge running into two sides of the cut, or along its top, or the
// card's thin outline does not.
TEST(CardSide, TheBacksLinesAreTwoLongLinesNearALongEdge) {
  const cv::Size size(220, 139);
  auto card = [&](std::initializer_list<std::pair<int, int>> rows, int x0, int x1, int ink = 30) {
    cv::Mat c(size, CV_8UC3, cv::Scalar(214, 226, 236));
    for (const auto& r : rows)  // characters 5 px wide with 2 px between them
      for (int x = x0; x + 5 <= x1; x += 7) cv::rectangle(c, cv::Rect(x, r.first, 5, r.second), cv::Scalar::all(ink), -1);
    return c;
  };
  // Two dark waves 1 px thin across the card, 10 px high, in the top band.
  auto waves = [&](cv::Mat c) {
    for (int y0 : {24, 34})
      for (int x = 0; x + 1 < size.width; ++x)
        cv::line(c, cv::Point(x, y0 + static_cast<int>(5 * std::sin(x / 6.0))),
                 cv::Point(x + 1, y0 + static_cast<int>(5 * std::sin((x + 1) / 6.0))), cv::Scalar(60, 60, 60), 1);
    return c;
  };
  // Lines of characters rising 1 px in 10 (6 degrees) from the left, as the
  // zone of a page lies across a cut that follows other edges.
  auto slanted = [&](std::initializer_list<int> tops, int x0, int x1) {
    cv::Mat c(size, CV_8UC3, cv::Scalar(214, 226, 236));
    for (int top : tops)
      for (int x = x0; x + 5 <= x1; x += 7)
        cv::rectangle(c, cv::Rect(x, top + (x1 - x) / 10, 5, 7), cv::Scalar::all(30), -1);
    return c;
  };
  // The frame's edge where the cut reaches past it: black beyond a slanting
  // edge across a corner.
  auto pastTheFrame = [&](cv::Mat c) {
    const std::vector<cv::Point> wedge = {{0, 0}, {size.width, 0}, {0, 24}};
    cv::fillConvexPoly(c, wedge, cv::Scalar::all(0));
    return c;
  };
  // The frame's edge along the top where the cut reaches past it, thin at
  // one end: it touches one side of the cut, as a line the cut cuts off does.
  auto alongTheTop = [&](cv::Mat c) {
    const std::vector<cv::Point> wedge = {{10, 0}, {215, 0}, {215, 12}};
    cv::fillConvexPoly(c, wedge, cv::Scalar::all(0));
    return c;
  };
  // The card's outline inside the cut, thin and whole, slanting away from
  // the top as the card lies turned in its cut.
  auto outlined = [&](cv::Mat c) {
    cv::line(c, cv::Point(8, 2), cv::Point(212, 13), cv::Scalar::all(40), 1);
    return c;
  };
  const struct {
    const char* what;
    cv::Mat card;
    bool upright, slanting, loose;
  } cases[] = {
      {"three lines at the bottom", card({{106, 7}, {116, 7}, {126, 7}}, 10, 210), true, true, true},
      {"three lines at the top (upside down)", card({{6, 7}, {16, 7}, {26, 7}}, 10, 210), true, true, true},
      {"two lines at the bottom", card({{110, 7}, {121, 7}}, 10, 210), true, true, true},
      {"one long line: a title", card({{10, 8}}, 10, 210), false, false, false},
      {"three lines in the middle", card({{50, 7}, {62, 7}, {74, 7}}, 10, 210), false, false, false},
      {"three short lines at the bottom: fields", card({{106, 7}, {116, 7}, {126, 7}}, 90, 200), false, false, false},
      {"lines too tall: blocks of print", card({{96, 17}, {116, 17}}, 10, 210), false, false, false},
      {"the card's edge and a strip beyond it", card({{0, 3}, {134, 5}}, 0, 220), false, false, false},
      {"a title and waves of guilloche below it", waves(card({{8, 9}}, 20, 200)), false, false, false},
      {"pale lines at the bottom: guilloche", card({{106, 7}, {116, 7}, {126, 7}}, 10, 210, 212), false, false, false},
      {"a plain card", card({}, 0, 0), false, false, false},
      {"two lines slanting across the top", slanted({4, 15}, 10, 210), false, true, true},
      {"one slanting line and the frame's edge", pastTheFrame(slanted({14}, 10, 210)), false, false, false},
      {"a slanting line the cut's top cuts off and one below it", slanted({-3, 9}, 10, 210), false, true, true},
      {"two lines at the top the cut's side cuts off", card({{6, 7}, {18, 7}}, 10, 235), true, true, true},
      {"the same with half their length in the cut", card({{6, 7}, {18, 7}}, 120, 235), false, true, true},
      {"the same with a third of it", card({{6, 7}, {18, 7}}, 150, 235), false, false, false},
      {"the frame's edge along the top and a title", alongTheTop(card({{20, 8}}, 10, 210)), false, false, false},
      {"the card's outline and a title", outlined(card({{20, 8}}, 10, 210)), false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat grey;
    cv::cvtColor(c.card, grey, cv::COLOR_BGR2GRAY);
    for (const cv::Mat& m : {c.card, grey}) {
      EXPECT_EQ(showsBackLines(m, LineMeasure::Upright), c.upright);
      EXPECT_EQ(showsBackLines(m, LineMeasure::Slanting), c.slanting);
      EXPECT_EQ(showsBackLines(m, LineMeasure::Loose), c.loose);
    }
  }
  // At full size the glyphs of a damaged cut can stand further apart than
  // the 9-pixel join: only the loose measure, joining over 0.025 of the
  // card's width (24 pixels here), sees two lines in them.
  {
    cv::Mat full(640, 960, CV_8UC3, cv::Scalar(214, 226, 236));
    for (int top : {60, 110})
      for (int x = 60; x + 12 <= 900; x += 26) cv::rectangle(full, cv::Rect(x, top, 12, 30), cv::Scalar::all(30), -1);
    EXPECT_FALSE(showsBackLines(full, LineMeasure::Slanting));
    EXPECT_TRUE(showsBackLines(full, LineMeasure::Loose));
  }
  for (LineMeasure measure : {LineMeasure::Upright, LineMeasure::Slanting, LineMeasure::Loose}) {
    EXPECT_FALSE(showsBackLines(cv::Mat(), measure));
    EXPECT_FALSE(showsBackLines(cv::Mat(10, 10, CV_8UC3, cv::Scalar(0, 0, 0)), measure));
    EXPECT_FALSE(showsBackLines(cv::Mat(size, CV_32FC1, cv::Scalar(0)), measure));
  }
}

// card_7260230_old_back_CR: on the card cut of this back the card face
// search sees a face where a photograph would lie (the print taken for a
// face); the back's OCR-B lines keep it a back, on the frame and on frames a
// pixel narrower or lower, which the scan resamples to 1600 columns.
TEST_F(CardScan, ABackWhosePrintShowsAFaceStaysABackAtEveryOnePixelCrop) {
  const CardScene s = scene("card_7260230_old_back_CR");
  ASSERT_FALSE(s.truth.empty());
  startFor(s);
  const cv::Mat frame = cv::imread(s.image());
  ASSERT_EQ(frame.cols, 1600);

  // The card cut the side decision sees, as detect_card makes it.
  cv::Mat small;
  cv::resize(frame, small, cv::Size(400, frame.rows / 4), 0, 0, cv::INTER_LINEAR);
  std::vector<BoxfWithLandmarksType> boxes;
  std::vector<cv::Point> corners;
  ASSERT_EQ(detect_card_ai(small, boxes), 0);
  ASSERT_EQ(postprocess_card_ai(small, 1, boxes, corners, 4.f), 0);
  cv::RotatedRect rr = minAreaRect34(corners);
  cv::Rect_<float> safe;
  cv::Mat card;
  ASSERT_TRUE(calcSafeRect(rr, small, safe));
  ASSERT_EQ(imgRotate_2(small, card, safe, rr, 1), 0);
  cv::Mat search;
  CardFaceLayout layout;
  ASSERT_TRUE(cardFaceSearchImage(card, search, layout));
  std::vector<_s_face_info> faces;
  detectCardFaces(search, faces);
  bool photoLike = false;
  for (const _s_face_info& f : faces) {
    cv::Rect onCard;
    cardFaceOnCard(cv::Rect(f.x, f.y, f.width, f.height) & cv::Rect(0, 0, search.cols, search.rows), search.cols,
                   layout, card.rows, onCard);
    photoLike = photoLike || isPhotoFace(onCard, card.size());
  }
  EXPECT_TRUE(photoLike) << "the print no longer shows a face where the photograph lies";
  EXPECT_TRUE(showsBackLines(card, LineMeasure::Upright));
  cv::Rect face;
  EXPECT_EQ(findPhotoFace(card, face), 0);

  for (const cv::Size& less : {cv::Size(0, 0), cv::Size(1, 1), cv::Size(1, 0), cv::Size(0, 1), cv::Size(2, 1)}) {
    SCOPED_TRACE(testing::Message() << "frame " << less << " smaller");
    cv::Mat cut = frame(cv::Rect(less.width / 2, less.height / 2, frame.cols - less.width, frame.rows - less.height))
                      .clone();
    BackCapture back;
    OCR_RESULT r;
    init_test_info_item();
    ASSERT_EQ(vyrocr_scan_mat(cut, 0, r), 0);
    EXPECT_EQ(back.calls, 1);
    EXPECT_TRUE(g_faceimg.empty());
  }
}

// Rendered pages scanned as a permit, the APEC card or with the mixed type
// (tests/data/cards_damaged). The card detector cuts a card's shape out of
// a page, the face search finds the page's photograph where a permit's
// lies, and the title search finds a line. In the collages the zone of the
// page above slants across that cut, or the cut's top cuts the first line
// off (behind a weak face, the second's glyphs standing wide apart at full
// size) or both, leaving half their length: the back's lines. The other
// three show no zone in or below the cut; only the title tells them from a
// photo side, and no page prints a permit's or the APEC card's (the third
// reads its field labels there).
TEST_F(CardScan, APassportPageTakenForACardIsNoPhotoSide) {
  const char* const backLines = "the back's lines: read as a back";
  const char* const noTitle = "front title does not read as a photo side's";
  const struct {
    const char* file;
    int scanType;
    const char* why;
  } cases[] = {{"collage_2x2_pages.jpg", 3, backLines},
               {"collage_2x2_zone_cut_off.png", 4, backLines},
               {"collage_2x2_zone_cut_at_top.jpg", 0, backLines},
               {"collage_2x2_zones_cut_short.jpg", 11, backLines},
               {"page_upper_part_upside_down.png", 3, noTitle},
               {"page_middle_without_zone.png", 0, noTitle},
               {"page_field_labels_under_title_search.png", 5, noTitle}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    start(1, c.scanType);
    BackCapture back;
    cv::Mat frame = cv::imread(kData + "/cards_damaged/" + c.file);
    ASSERT_FALSE(frame.empty());
    OCR_RESULT r;
    init_test_info_item();
    vyr_set_log_dummy(0);
    const std::string log = captured([&] { EXPECT_LT(vyrocr_scan_mat(frame, 0, r), 0); });
    vyr_set_log_dummy(1);
    EXPECT_TRUE(contains(log, "card face: heat")) << "the face search no longer sees the page's photograph";
    EXPECT_TRUE(contains(log, c.why));
    EXPECT_EQ(back.calls, 0);
    EXPECT_TRUE(g_faceimg.empty());
  }
}

// A photo side blurred by motion, its lower part shifted in blocks by a
// broken JPEG (tests/data/cards_damaged): the face is weak, and the card's
// blurred outline runs out of the cut's top beside the title, short and
// thin as no zone line is. It stays a photo side.
TEST_F(CardScan, ADamagedPhotoSideWhoseOutlineRunsOutOfTheCutStaysOne) {
  start(0, 0);
  BackCapture back;
  cv::Mat frame = cv::imread(kData + "/cards_damaged/card_9300273_old_front_CP.jpg");
  ASSERT_FALSE(frame.empty());
  OCR_RESULT r;
  init_test_info_item();
  ASSERT_EQ(vyrocr_scan_mat(frame, 0, r), 0);
  EXPECT_EQ(back.calls, 0);
  EXPECT_EQ(r.cert_type, 0);
  EXPECT_FALSE(g_faceimg.empty());
}

// A JPEG cut short repeats its last row down to the frame's bottom, and the
// card detector's outline of a card the break runs through ends at the
// break, where a back prints its zone. Two backs of the card soak so cut
// (tests/data/cards_damaged), one with its zone lost in the streaks, one
// blurred beyond reading, showed a weak "face" and came back as photo
// sides. A photo side the break runs through keeps its photograph at the
// usual heat, and stays one.
TEST_F(CardScan, ACardThatACutJpegBreaksOffIsNoPhotoSideBehindAWeakFace) {
  const struct {
    const char* file;
    int newCamera;
  } backs[] = {{"card_9300250_new_back_CR_cut.png", 1}, {"card_9300067_old_back_CT_cut.png", 0}};
  for (const auto& c : backs) {
    SCOPED_TRACE(c.file);
    start(c.newCamera, 0);
    cv::Mat frame = cv::imread(kData + "/cards_damaged/" + c.file);
    ASSERT_FALSE(frame.empty());
    BackCapture back;
    OCR_RESULT r;
    init_test_info_item();
    vyr_set_log_dummy(0);
    const std::string log = captured([&] { EXPECT_LT(vyrocr_scan_mat(frame, 0, r), 0); });
    vyr_set_log_dummy(1);
    EXPECT_TRUE(contains(log, "a weak face, but the card reaches rows repeating the frame's last one"));
    EXPECT_EQ(back.calls, 0);
    EXPECT_TRUE(g_faceimg.empty());
  }
  const CardScene s = scene("card_7000008_new_front_CP");
  const std::vector<float> c = s.numbers("corners");
  ASSERT_EQ(c.size(), 8u);
  const float top = std::min({c[1], c[3], c[5], c[7]}), bottom = std::max({c[1], c[3], c[5], c[7]});
  // The frame as a JPEG cut in the card's lowest tenth decodes.
  cv::Mat frame = cv::imread(s.image());
  ASSERT_FALSE(frame.empty());
  const int row = cvRound(bottom - 0.1f * (bottom - top));
  for (int y = row + 1; y < frame.rows; ++y) frame.row(row).copyTo(frame.row(y));
  startFor(s);
  BackCapture back;
  OCR_RESULT r;
  init_test_info_item();
  ASSERT_EQ(vyrocr_scan_mat(frame, 0, r), 0);
  EXPECT_EQ(back.calls, 0);
  EXPECT_FALSE(g_faceimg.empty());
}

// The post-processing's window is narrower than the size check's, so a card
// outside the camera's size is refused there (-1), before the size check
// could give -3; a card of the other camera's size likewise.
TEST_F(CardScan, CardsOfTheWrongSizeAndNoCardAreRefused) {
  const struct {
    const char* name;
    int newCamera;
  } cases[] = {{"small_7000051_new_back_CR", 1},   // 0.8 times the new camera's size
               {"large_7000051_old_front_CR", 0},  // 1.2 times the old camera's size
               {"card_7000011_old_back_CT", 1},    // an old camera's card for the new camera
               {"card_7000030_new_back_CR", 0}};   // and the other way round
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CardScene s = scene(c.name);
    ASSERT_FALSE(s.truth.empty());
    start(c.newCamera);
    BackCapture back;
    cv::Mat img = cv::imread(s.image());
    OCR_RESULT r;
    vyr_set_log_dummy(0);
    const std::string log = captured([&] { EXPECT_EQ(vyrocr_scan_mat(img, 0, r), -1); });
    vyr_set_log_dummy(1);
    EXPECT_TRUE(contains(log, "card detect: -1"));
    EXPECT_EQ(back.calls, 0);
    EXPECT_TRUE(g_cropimg.empty());
    EXPECT_TRUE(g_faceimg.empty());
  }
  start(1);
  cv::Mat blank(1200, 1600, CV_8UC3, cv::Scalar(120, 140, 90));
  OCR_RESULT r;
  EXPECT_EQ(vyrocr_scan_mat(blank, 0, r), -1);
}

// The card slot of the motion gate: the first frame after start-up and a
// card that moved give -80; the same card again passes.
TEST_F(CardScan, MovingCardGivesMinus80) {
  const CardScene a = scene("card_7000030_new_back_CR");
  const CardScene b = scene("card_7000018_new_back_CT");
  start(1);
  g_next_frame.card_x = g_next_frame.card_y = 0.f;  // as after start-up
  setDetectMode(0);
  BackCapture back;
  cv::Mat imgA = cv::imread(a.image()), imgB = cv::imread(b.image());
  OCR_RESULT r;
  vyr_set_log_dummy(0);
  std::string log = captured([&] { EXPECT_EQ(vyrocr_scan_mat(imgA, 0, r), -80); });
  EXPECT_TRUE(contains(log, "card moved"));
  EXPECT_TRUE(contains(log, "card detect: -80"));
  vyr_set_log_dummy(1);
  EXPECT_EQ(vyrocr_scan_mat(imgA, 0, r), 0);
  EXPECT_EQ(back.calls, 1);
  EXPECT_EQ(vyrocr_scan_mat(imgB, 0, r), -80);
  EXPECT_EQ(back.calls, 1);
}

}  // namespace
