// Permit photo sides read with the released models ("models-release": the
// Chinese, English and MRZ recognisers and the text detector): rendered
// cards (tests/data/photo_sides) read through rapidocr_front into exact
// fields, the name also as one line, the exit-entry permit's layout, and
// the card-number probe. Skipped when models-release has not been built.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "card_scan.h"
#include "global.h"
#include "photo_side_scenes.h"
#include "utils.h"
#include "vyr_crnn.h"
#include "vyr_log.h"

namespace {

const std::string kRelease = std::string(VYR_SOURCE_DIR) + "/models-release";
const std::string kCards = std::string(VYR_TEST_DATA_DIR) + "/photo_sides";

bool released() {
  struct stat st;
  return ::stat((kRelease + "/ocrv4_cn.p").c_str(), &st) == 0;
}

class RealFronts : public testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    if (!released()) return;
    vyr_set_log_dummy(1);
    std::string dir = kRelease;
    ready_ = init_crnn(&dir[0], 0) == 0;
  }
  static void TearDownTestSuite() {
    uninit_crnn();
    vyr_set_log_dummy(0);
    g_new_camera = 1;
  }
  void SetUp() override {
    if (!released()) GTEST_SKIP() << "models-release not built";
    ASSERT_TRUE(ready_);
    scene_ = cardfx::loadCardScene(kCards, GetParam());
    card_ = cv::imread(scene_.image(), cv::IMREAD_COLOR);
    ASSERT_FALSE(card_.empty()) << scene_.image();
    lines_ = cardfx::photoSideLines(scene_, card_.size());
    ASSERT_EQ(lines_.size(), 5u);
    g_new_camera = scene_.oldCamera() == 1 ? 0 : 1;
    clearCardResult();
  }

  static inline bool ready_ = false;
  cardfx::CardScene scene_;
  cv::Mat card_;
  std::vector<cv::Rect> lines_;
};

TEST_P(RealFronts, ReadIntoExactFields) {
  ASSERT_EQ(rapidocr_front(card_, lines_, 1, scene_.oldCamera()), 0);
  const cardfx::PhotoSideFields f = cardfx::comparePhotoSide(card_result, scene_);
  EXPECT_TRUE(f.type) << card_result.cert_type;
  EXPECT_TRUE(f.number) << card_result.id;
  EXPECT_TRUE(f.dates) << card_result.birthday << " " << card_result.valid_from << " " << card_result.valid_to;
  EXPECT_TRUE(f.sex) << card_result.sex;
  EXPECT_TRUE(f.name) << card_result.name;
  EXPECT_FALSE(g_faceimg.empty());
  EXPECT_FALSE(g_cropimg.empty());

  // The card-number probe tells the same permit apart.
  clearCardResult();
  ASSERT_EQ(checkFrontValid(card_, scene_.oldCamera()), 0);
  EXPECT_EQ(std::to_string(card_result.cert_type), scene_["cert_type"]);
}

INSTANTIATE_TEST_SUITE_P(PhotoSides, RealFronts,
                         testing::Values("photo_7100000_new_front_CR", "photo_7100001_old_front_CR",
                                         "photo_7100010_new_front_CT", "photo_7100011_old_front_CT"));

// The exit-entry permit's layout on the same cards: no number line, the name
// read as one line.
class RealFrontsWithoutNumber : public RealFronts {};

TEST_P(RealFrontsWithoutNumber, ReadIntoExactFields) {
  lines_.resize(4);
  ASSERT_EQ(rapidocr_front(card_, lines_, 2, scene_.oldCamera()), 0);
  EXPECT_EQ(card_result.cert_type, CERT_HK_MACAU_PERMIT);
  EXPECT_STREQ(card_result.id, "");
  EXPECT_EQ(scene_["name"], card_result.name);
  EXPECT_EQ(scene_["valid_to"], card_result.valid_to);
  EXPECT_EQ(scene_["sex"], card_result.sex);
}

INSTANTIATE_TEST_SUITE_P(PhotoSides, RealFrontsWithoutNumber,
                         testing::Values("photo_7100001_old_front_CR", "photo_7100010_new_front_CT"));

}  // namespace
