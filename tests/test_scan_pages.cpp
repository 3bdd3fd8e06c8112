// Rendered passport and visa pages (tools/render_pages.py, tests/data/pages)
// scanned end to end through the scan interface in both detect modes, as
// decoded images and as NV21 frames, with exact fields.
#include <gtest/gtest.h>

#include <set>

#include "global.h"
#include "passport_visa.h"
#include "test_scan_fixtures.h"
#include "vyrocr.h"

using namespace scanfx;

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ScanEnvironment);

// ---- every page in both detect modes ------------------------------------------------

// Outcomes other than a full read, by page and detect mode: the fixture MRZ
// detector marks only glyphs far darker than the paper, so the text-detector
// mode finds no line pair on the two low-contrast pages. (The worn run of p17,
// 10 grey levels below the cream paper in plain grey, keeps 28 on the ink
// plane, where the paper's tint reads as white: both modes read it.)
int expectedCode(const std::string& name, int mode) {
  if (mode == 2 && (name == "p07_dark" || name == "v08_b_low")) return -1;
  return 0;
}

struct PageMode {
  std::string name;
  int mode;  // detect mode
};

std::vector<PageMode> pageModes() {
  std::vector<PageMode> v;
  int index = 0;
  for (const Page& p : pages()) {
    if (p["kind"] == "odd_lengths") continue;
    for (int mode : {1, 2})
      // Under the sanitizer each page is scanned once, the modes alternating.
      if (!underSanitizer() || (index + mode - 1) % 2 == 0) v.push_back({p.name, mode});
    ++index;
  }
  return v;
}

class PageScan : public ::testing::TestWithParam<PageMode> {};

TEST_P(PageScan, ReadsExactFields) {
  const Page& p = page(GetParam().name);
  const int mode = GetParam().mode;
  FixedMode fixed(mode);
  TruthRecognisers rec(p["mrz1"], p["mrz2"]);
  cv::Mat img = readPage(p);
  ASSERT_FALSE(img.empty());
  OCR_RESULT r;
  const int code = vyrocr_scan_mat(img, 1, r);
  ASSERT_EQ(code, expectedCode(p.name, mode));
  if (code != 0) {
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(g_faceimg.empty());
    return;
  }
  expectFields(p, r);
  // New camera: the page without 120 / 50 pixels of margin.
  EXPECT_EQ(g_cropimg.size(), cv::Size(1360, workRows(img) - 100));
  EXPECT_FALSE(g_faceimg.empty());
  // Only the upper line's deskew record carries a mapping.
  EXPECT_TRUE(g_rotated_struct[0].has_inverse);
  EXPECT_FALSE(g_rotated_struct[1].has_inverse);
  EXPECT_EQ(g_detect_mode, 0);  // a successful scan starts the next one with geometry
}

INSTANTIATE_TEST_SUITE_P(Pages, PageScan, ::testing::ValuesIn(pageModes()),
                         [](const ::testing::TestParamInfo<PageMode>& i) {
                           return i.param.name + "_mode" + std::to_string(i.param.mode);
                         });

TEST(PageSet, CoversPassportsAndVisasOfBothLayouts) {
  std::set<std::string> kinds;
  int both = 0;
  for (const Page& p : pages()) {
    kinds.insert(p["kind"]);
    if (p["kind"] != "odd_lengths" && expectedCode(p.name, 1) == 0 && expectedCode(p.name, 2) == 0) ++both;
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"passport", "visa_a", "visa_b", "odd_lengths"}));
  EXPECT_GE(both, 20);
}

// ---- print around the zone -------------------------------------------------------------

// Pages of tools/render_pages.py --zone-pages: a band of light cells
// under both lines, faint print on a visa foil's fine lines and coloured
// stamps across line 1 are read exactly; a band of cells with no zone holds
// no bar. A red stamp on a grey copy, where its colour no longer tells it
// from the print, leaves doubtful glyphs that the released recognisers
// refuse (test_real_pages); the stand-ins answer with the print, so here the
// read may only be exact. `code` 0 is an exact read, 1 a refusal, 2 either.
struct ConditionCase {
  const char* page;
  int mode;  // detect mode
  int code;
};

class ConditionScan : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(ConditionScan, ReadsExactlyOrRefuses) {
  const Page p = loadPage(kData + "/zone_pages", GetParam().page);
  FixedMode fixed(GetParam().mode);
  TruthRecognisers rec(p["mrz1"], p["mrz2"]);
  cv::Mat img = readPage(p);
  ASSERT_FALSE(img.empty());
  OCR_RESULT r;
  int code = 1;
  vyr_set_log_dummy(0);
  const std::string log = captured([&] { code = vyrocr_scan_mat(img, 1, r); });
  vyr_set_log_dummy(1);
  if (GetParam().code == 0) {
    ASSERT_EQ(code, 0) << log;
  }
  if (GetParam().code == 1) {
    EXPECT_LT(code, 0);
  }
  if (code == 0) {
    expectFields(p, r);
    return;
  }
  EXPECT_LT(code, 0);
  EXPECT_EQ(r.status, -1);
  if (p["kind"] == "no_mrz") {
    EXPECT_TRUE(contains(log, "mrz check: -2\n")) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, ConditionScan,
    ::testing::Values(ConditionCase{"band_purple_cells", 1, 0}, ConditionCase{"band_purple_cells", 2, 0},
                      ConditionCase{"faint_lines", 1, 0}, ConditionCase{"stamp_red_word", 1, 0},
                      ConditionCase{"stamp_red_word", 2, 0}, ConditionCase{"stamp_blue_round", 1, 0},
                      ConditionCase{"stamp_red_round_grey", 1, 2}, ConditionCase{"band_no_mrz", 1, 1},
                      ConditionCase{"band_no_mrz", 2, 1}),
    [](const ::testing::TestParamInfo<ConditionCase>& i) {
      return std::string(i.param.page) + "_mode" + std::to_string(i.param.mode);
    });

// ---- NV21 frames ----------------------------------------------------------------------

struct Nv21Case {
  const char* page;
  int width;  // frame width; 0 keeps the page's size
  int mode;   // detect mode
};

class Nv21Scan : public ::testing::TestWithParam<Nv21Case> {};

TEST_P(Nv21Scan, ReadsLikeTheDecodedImage) {
  const Page& p = page(GetParam().page);
  FixedMode fixed(GetParam().mode);
  TruthRecognisers rec(p["mrz1"], p["mrz2"]);
  cv::Mat img = readPage(p);
  if (img.channels() == 1) cv::cvtColor(img, img, cv::COLOR_GRAY2BGR);
  if (GetParam().width > 0)
    cv::resize(img, img, cv::Size(GetParam().width, GetParam().width * img.rows / img.cols), 0, 0, cv::INTER_AREA);
  std::vector<unsigned char> nv21 = toNV21(img);
  OCR_RESULT r;
  ASSERT_EQ(vyrocr_scan_yuv(nv21.data(), img.cols, img.rows, 0, 0, 0, r), 0);
  expectFields(p, r);
  EXPECT_EQ(g_cropimg.size(), cv::Size(1360, workRows(img) - 100));
}

INSTANTIATE_TEST_SUITE_P(Frames, Nv21Scan,
                         ::testing::Values(Nv21Case{"p01_clean", 0, 1}, Nv21Case{"v05_b_clean", 0, 2},
                                           Nv21Case{"p04_tilt_p25", 0, 2}, Nv21Case{"p02_tilt_p1", 1280, 1}),
                         [](const ::testing::TestParamInfo<Nv21Case>& i) {
                           return std::string(i.param.page) + "_" + std::to_string(i.param.width) + "_mode" +
                                  std::to_string(i.param.mode);
                         });

}  // namespace
