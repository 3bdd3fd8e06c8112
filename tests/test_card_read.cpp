// Card backs read end to end: rendered permit and APEC card backs
// (tests/data/cards, tools/render_cards.py) scanned through vyrocr_scan_mat
// with the card and the mixed scan types and the released models
// (models-release: card and face detectors, recognisers, OCR-B sheets;
// skipped when it has not been built), giving every field of the result
// exactly, Chinese names included; a back whose MRZ does not check, or whose
// blurred print leaves a field in doubt, is refused with a negative code and
// no field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "card_detect.h"
#include "card_main.h"
#include "card_scenes.h"
#include "global.h"
#include "test_scan_fixtures.h"
#include "vyr_log.h"
#include "vyrocr.h"

using namespace scanfx;
using cardfx::CardScene;

namespace {

const std::string kReleased = std::string(VYR_SOURCE_DIR) + "/models-release";
const std::string kCards = kData + "/cards";

bool released() {
  for (const char* n : {"card.p", "fd4_2.p", "ocrv3_mrz.p"})
    if (!fs::exists(kReleased + "/" + n)) return false;
  return true;
}

class CardRead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    camera_ = -1;
    vyr_set_log_dummy(1);
    setDebugShow(0);
  }
  static void TearDownTestSuite() { vyrocr_unInit(); }
  void SetUp() override {
    if (!released()) GTEST_SKIP() << "models-release not built";
  }
  void TearDown() override { setDetectMode(0); }

  // Starts the interface for a camera generation (1 new, 0 old) with the
  // scan type and the motion gate off.
  static void start(int newCamera, int scanType) {
    if (camera_ != newCamera) {
      EXPECT_EQ(vyrocr_init(kReleased.c_str(), "", newCamera), 0);
      camera_ = newCamera;
    }
    vyrocr_set_scan_type(scanType);
    setDetectMode(1);
  }
  // Scans a scene with the interface started for its camera generation, the
  // given scan type and the motion gate off.
  static int scan(const CardScene& s, OCR_RESULT& r, int scanType, const cv::Mat& image = cv::Mat()) {
    start(s.oldCamera() ? 0 : 1, scanType);
    cv::Mat img = image.empty() ? cv::imread(s.image()) : image.clone();
    return vyrocr_scan_mat(img, 0, r);
  }

  static std::vector<CardScene> backs() {
    std::vector<CardScene> out;
    for (const CardScene& s : cardfx::loadCardScenes(kCards))
      if (s["side"] == "back" && s["size"].empty()) out.push_back(s);
    return out;
  }

  static int camera_;  // the generation the interface was started for, -1 before
};
int CardRead::camera_ = -1;

// Every back fixture: CR with H, CT and CP, both cameras, upright and upside
// down, one on whose print the face detector sees a "face" larger than a
// permit photograph.
TEST_F(CardRead, BacksGiveExactFieldsWithTheCardAndTheMixedType) {
  const std::vector<CardScene> all = backs();
  ASSERT_GE(all.size(), 5u);
  for (const CardScene& s : all) {
    for (int scanType : {3, 0}) {
      SCOPED_TRACE(s.name + (scanType == 3 ? " card type" : " mixed type"));
      OCR_RESULT r;
      ASSERT_EQ(scan(s, r, scanType), 0);
      EXPECT_EQ(cardfx::backMismatches(r, s), "") << "mrz [" << r.mrz << "] name [" << r.name << "]";
      // The card record keeps the item checks the scan does not copy out.
      EXPECT_EQ(card_result.status, 1);
      const bool apec = s["doc"] == "CP";
      EXPECT_EQ(card_result.check_flags[0] + card_result.check_flags[1] + card_result.check_flags[2] +
                    card_result.check_flags[5],
                apec ? 0 : 4);
    }
  }
}

// card_7260230_old_back_CR, on whose print the card face search sees a face
// where a photograph would lie: on frames a pixel narrower or lower (which the
// scan resamples to 1600 columns) the back is read exactly or refused, never
// handed out as a photo side's empty record.
TEST_F(CardRead, BackWithAFaceInItsPrintIsReadAtEveryOnePixelCrop) {
  const CardScene s = cardfx::loadCardScene(kCards, "card_7260230_old_back_CR");
  const cv::Mat frame = cv::imread(s.image());
  ASSERT_FALSE(frame.empty());
  for (const cv::Size& less : {cv::Size(1, 1), cv::Size(1, 0), cv::Size(0, 1), cv::Size(2, 1)}) {
    SCOPED_TRACE(testing::Message() << "frame " << less << " smaller");
    const cv::Mat cut =
        frame(cv::Rect(less.width / 2, less.height / 2, frame.cols - less.width, frame.rows - less.height)).clone();
    OCR_RESULT r;
    const int code = scan(s, r, 3, cut);
    EXPECT_TRUE(g_faceimg.empty());
    if (code == 0)
      EXPECT_EQ(cardfx::backMismatches(r, s), "") << "mrz [" << r.mrz << "]";
    else
      EXPECT_LT(code, 0);
  }
}

// Backs whose frames a broken JPEG has turned mostly to garbage or to bands
// of colour: the card face search sees a "face" where a photograph would
// lie, but the back's lines still show (on the second, upside down, at full
// size only, one of them running into the cut's side), or the "face" runs
// to the cut's edge, where no photograph is printed (the third, all garbage),
// or one line of the zone is left, which the MRZ recogniser reads as a
// zone's (the fourth), or the zone's lines lie across the bands' edges,
// where no line measure counts them but the recogniser reads them in
// strips across the card's outer bands behind a weak "face" (the last two),
// so the scan does not hand out a photo side's empty record.
TEST_F(CardRead, DamagedBackShowingAFaceIsNoPhotoSide) {
  for (const char* file : {"card_9300306_new_back_CT.jpg", "card_9300047_old_back_CT.jpg",
                           "card_9300154_new_back_CR.png", "card_9300303_old_back_CT.jpg",
                           "card_9300186_new_back_CR_flipped.jpg", "card_9300115_old_back_CP_flipped.jpg"}) {
    const std::string name = std::string(file).substr(0, std::strlen(file) - 4);
    const CardScene s = cardfx::loadCardScene(kData + "/cards_damaged", name);
    ASSERT_FALSE(s.truth.empty()) << name;
    const cv::Mat frame = cv::imread(kData + "/cards_damaged/" + file);
    ASSERT_FALSE(frame.empty()) << file;
    for (int scanType : {3, 0}) {
      SCOPED_TRACE(testing::Message() << name << (scanType == 3 ? ", card type" : ", mixed type"));
      OCR_RESULT r;
      const int code = scan(s, r, scanType, frame);
      EXPECT_TRUE(g_faceimg.empty());
      if (code == 0)
        EXPECT_EQ(cardfx::backMismatches(r, s), "") << "mrz [" << r.mrz << "]";
      else
        EXPECT_LT(code, 0);
    }
  }
}

// Passport pages of collages taken for a card (tests/data/cards_damaged):
// the face search finds the page's photograph where a permit's lies. Of a
// zone in the cut at most one line shows as a line, which the MRZ
// recogniser reads as a zone's: the zone of the page above, its second line's
// glyphs apart or its second line alone (no filler in the cut, its digits
// tell), or the page's own along the cut's bottom, its first line blurred
// into pieces that only the wider join makes one line of (behind a face at
// the usual heat). Or the "card" is a page's upper part, its photograph and
// fields, and the page's zone lies below it, wholly or with the cut's edge
// across it, or slanting so that only the wider join makes a line of it.
// No photo side.
TEST_F(CardRead, APageCutWithOneZoneLineIsNoPhotoSide) {
  const char* const inCut = "card face: a line reads as a zone's";
  const char* const below = "a zone's line below the card";
  const struct {
    const char* file;
    int scanType;
    const char* logged;
  } cases[] = {{"collage_2x2_one_zone_line_at_top.jpg", 4, inCut},
               {"collage_2x2_one_zone_line_at_top.jpg", 0, inCut},
               {"collage_2x2_zone_line_in_pieces.jpg", 11, inCut},
               {"collage_2x2_second_zone_line_at_top.jpg", 0, inCut},
               {"collage_2x2_zone_below_card.jpg", 0, below},
               {"collage_2x2_zone_below_card.jpg", 3, below},
               {"collage_2x2_zone_at_card_bottom.jpg", 0, below},
               {"collage_2x2_zone_at_card_bottom.jpg", 11, below},
               {"collage_2x2_low_zone_below_card.jpg", 6, below},
               {"collage_2x2_low_zone_below_card.jpg", 4, below}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << ", scan type " << c.scanType);
    const cv::Mat frame = cv::imread(kData + "/cards_damaged/" + c.file);
    ASSERT_FALSE(frame.empty());
    start(1, c.scanType);
    cv::Mat img = frame.clone();
    OCR_RESULT r;
    vyr_set_log_dummy(0);
    const std::string log = captured([&] { EXPECT_LT(vyrocr_scan_mat(img, 0, r), 0); });
    vyr_set_log_dummy(1);
    EXPECT_TRUE(contains(log, "card face: heat")) << "the face search no longer sees the page's photograph";
    EXPECT_TRUE(contains(log, c.logged));
    EXPECT_TRUE(g_faceimg.empty());
    EXPECT_EQ(r.cert_type, 0);
  }
}

// The side decision's last test reads the lines it counted with the MRZ
// recogniser: a back's zone line with its fillers reads as a zone's, either
// way up, and so does its first line by its digits (no three fillers in a
// row); an APEC card's title does not.
TEST_F(CardRead, OnlyAZoneLineReadsAsOne) {
  const CardScene back = cardfx::loadCardScene(kCards, "card_7000030_new_back_CR");
  const CardScene front = cardfx::loadCardScene(kCards, "card_7000008_new_front_CP");
  OCR_RESULT r;
  scan(back, r, 3);  // starts the interface and its recognisers
  const cv::Size size(856, 540);
  // The card cut out upright by its corners (the card's own coordinates).
  const auto cut = [&](const CardScene& s) {
    const std::vector<float> c = s.numbers("corners");
    const cv::Point2f from[4] = {{c[0], c[1]}, {c[2], c[3]}, {c[4], c[5]}, {c[6], c[7]}};
    const cv::Point2f to[4] = {
        {0, 0}, {float(size.width), 0}, {float(size.width), float(size.height)}, {0, float(size.height)}};
    cv::Mat card;
    cv::warpPerspective(cv::imread(s.image()), card, cv::getPerspectiveTransform(from, to), size);
    return card;
  };
  const auto line = [&](const CardScene& s, const std::string& key, bool turned) {
    const std::vector<float> b = s.numbers(key);
    cv::Point2f centre((b[0] + b[2]) / 2 * size.width, (b[1] + b[3]) / 2 * size.height);
    if (turned) centre = cv::Point2f(size.width - centre.x, size.height - centre.y);
    return cv::RotatedRect(centre, cv::Size2f((b[2] - b[0]) * size.width, (b[3] - b[1]) * size.height), 0.f);
  };
  const cv::Mat card = cut(back);
  ASSERT_FALSE(card.empty());
  cv::Mat turned;
  cv::rotate(card, turned, cv::ROTATE_180);
  EXPECT_TRUE(showsZoneText(card, {line(back, "mrz3_box", false)}));
  EXPECT_TRUE(showsZoneText(turned, {line(back, "mrz3_box", true)}));
  EXPECT_TRUE(showsZoneText(card, {line(back, "mrz1_box", false)}));
  EXPECT_TRUE(showsZoneText(turned, {line(back, "mrz1_box", true)}));
  EXPECT_FALSE(showsZoneText(cut(front), {line(front, "title_box", false)}));
  EXPECT_FALSE(showsZoneText(card, {}));
}

// Where a character of MRZ line `line` (1-3) at `pos` lies in the frame: the
// centre of its cell in the card's own coordinates mapped by the corners.
cv::Point2f cellCentre(const CardScene& s, int line, int pos) {
  const std::vector<float> c = s.numbers("corners");
  const std::vector<float> b = s.numbers("mrz" + std::to_string(line) + "_box");
  const cv::Point2f unit[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const cv::Point2f quad[4] = {{c[0], c[1]}, {c[2], c[3]}, {c[4], c[5]}, {c[6], c[7]}};
  const cv::Mat h = cv::getPerspectiveTransform(unit, quad);
  std::vector<cv::Point2f> in{{b[0] + (b[2] - b[0]) * (pos + 0.5f) / 30.f, (b[1] + b[3]) / 2.f}}, out;
  cv::perspectiveTransform(in, out, h);
  return out[0];
}

// The birth date's check digit overprinted with the date's last digit (a
// copy of the neighbouring character cell): the read must fail on the birth
// date and hand out nothing.
TEST_F(CardRead, BackWhoseCheckDigitDisagreesIsRefused) {
  const CardScene s = cardfx::loadCardScene(kCards, "card_7000030_new_back_CR");
  ASSERT_EQ(s["mrz1"].size(), 30u);
  ASSERT_NE(s["mrz1"][28], s["mrz1"][29]);
  cv::Mat frame = cv::imread(s.image());
  ASSERT_FALSE(frame.empty());
  const cv::Point2f from = cellCentre(s, 1, 28), to = cellCentre(s, 1, 29);
  const float pitch = std::hypot(to.x - from.x, to.y - from.y);
  const cv::Size cell(static_cast<int>(pitch * 0.95f), static_cast<int>(pitch * 1.6f));
  const cv::Rect src(cvRound(from.x - cell.width / 2.f), cvRound(from.y - cell.height / 2.f), cell.width, cell.height);
  const cv::Rect dst(cvRound(to.x - cell.width / 2.f), cvRound(to.y - cell.height / 2.f), cell.width, cell.height);
  frame(src).clone().copyTo(frame(dst));

  OCR_RESULT r;
  vyr_set_log_dummy(0);
  int code = 0;
  const std::string log = captured([&] { code = scan(s, r, 3, frame); });
  vyr_set_log_dummy(1);
  EXPECT_EQ(code, -21) << log;
  EXPECT_TRUE(contains(log, "card back scan: -21")) << log;
  EXPECT_EQ(r.status, -1);
  EXPECT_STREQ(r.id, "");
  EXPECT_STREQ(r.name, "");
  EXPECT_STREQ(r.mrz, "");
  EXPECT_NE(card_result.status, 1);
}

// Old-camera backs under a Gaussian blur (tests/data/cards_blur). On four
// APEC backs at 25 or 27 pixels template matching takes blurred glyphs
// weakly for others where no check digit covers them: the nationality CHN
// as CHA and the optional data 000000000000 as 111111111110; the issuing
// state CHN as CHA; the optional data as 002021000000. Each used to be read
// with that field. Each reaches the back-side reader, which must refuse it
// or read it exactly. Three were once refused and are read: an APEC back
// whose sex M the matcher takes for W, which is no sex code; an APEC back
// whose name's M the matcher reads as W barely ahead of another glyph,
// beside an all but certain MRZ recogniser; an APEC back whose name's H
// the matcher reads as W barely ahead of H, beside two recognisers sure of
// H; a permit back whose letter O and digit 0, each in a field of its own
// class, blur to one shape; an APEC and a Taiwan permit back whose document
// code, which admits CR, CT and CP only, one engine reads surely; a permit
// back whose card number's M the matcher takes for W, which passes the
// check digit there but starts no card number.
TEST_F(CardRead, BlurredBacksAreRefusedOrReadExactly) {
  const std::vector<CardScene> blurred = cardfx::loadCardScenes(kData + "/cards_blur");
  ASSERT_EQ(blurred.size(), 10u);
  const std::vector<std::string> read = {"card_7400162_old_back_CP_blur27", "card_9200171_old_back_CP_blur29",
                                         "card_7400141_old_back_CP_blur25", "card_9200065_old_back_CR_blur13",
                                         "card_7400155_old_back_CP_blur27", "card_9200010_new_back_CT_blur25",
                                         "card_9200122_new_back_CR_blur23"};
  for (const CardScene& s : blurred) {
    for (int scanType : {3, 0}) {
      SCOPED_TRACE(s.name + (scanType == 3 ? " card type" : " mixed type"));
      OCR_RESULT r;
      vyr_set_log_dummy(0);
      int code = 0;
      const std::string log = captured([&] { code = scan(s, r, scanType); });
      vyr_set_log_dummy(1);
      if (std::find(read.begin(), read.end(), s.name) != read.end()) {
        EXPECT_EQ(code, 0) << log;
      }
      if (code == 0) {
        EXPECT_EQ(cardfx::backMismatches(r, s), "") << "mrz [" << r.mrz << "]";
      } else {
        EXPECT_TRUE(contains(log, "card back scan: " + std::to_string(code))) << log;
        EXPECT_STREQ(r.mrz, "");
        EXPECT_STREQ(r.nationality, "");
      }
    }
  }
}

}  // namespace
