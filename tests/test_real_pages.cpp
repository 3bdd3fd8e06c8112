// Rendered pages read end to end where the template matcher takes a digit
// for the letter of the same check-digit weight (0 read as U): the check
// digits pass either way, so the reader has the recognisers confirm such
// items. Scanned with recogniser stand-ins (always) and with the released
// models (skipped when models-release has not been built).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "global.h"
#include "passport_scan.h"
#include "test_scan_fixtures.h"
#include "vyrocr.h"

using namespace scanfx;

namespace {

// The pages of tests/data/real_pages: in detect mode 1 the template matcher
// reads a 0 of the document number (first) or of the optional data (second)
// as U.
const char* const kZeroAsU[] = {"zero_as_u_docno", "zero_as_u_option"};
// Visas printed at a pitch of 36 pixels with glyphs sized for 26: the sheet
// chosen by the pitch is too large and the matcher reads several digits of
// the document number as letters, in a way that passes its check digit. On
// the first, the recognisers repair them (with an O that must become 0); on
// the second, the English recogniser could not settle them in detect mode 2
// on lines binarised in plain grey (it reads them on the ink plane).
const char* const kSpaced[] = {"spaced_visa_o_for_zero", "spaced_visa_two_readings"};

const std::string kRealPages = kData + "/real_pages";
// Pages of tools/render_pages.py --crafted: fields misread on degraded copies,
// and a zone running off the page's right edge.
const std::string kMisread = kData + "/misread_pages";

cv::Mat resized(const cv::Mat& img, double fx, double fy) {
  cv::Mat out;
  cv::resize(img, out, cv::Size(), fx, fy, cv::INTER_LINEAR);
  return out;
}

// The page at `scale` of the working width, bottom-centred in a white frame
// of the minimum size the scan takes (1600 x 800): small glyphs whose
// fillers hold too little ink for template matching.
cv::Mat smallPage(const cv::Mat& page, double scale) {
  cv::Mat bgr = page;
  if (bgr.channels() == 1) cv::cvtColor(page, bgr, cv::COLOR_GRAY2BGR);
  cv::Mat small;
  const int w = static_cast<int>(1600 * scale);
  cv::resize(bgr, small, cv::Size(w, static_cast<int>(1600 * scale * bgr.rows / bgr.cols)), 0, 0, cv::INTER_AREA);
  cv::Mat frame(std::max(800, small.rows), 1600, CV_8UC3, cv::Scalar::all(255));
  small.copyTo(frame(cv::Rect((1600 - w) / 2, frame.rows - small.rows, w, small.rows)));
  return frame;
}

// ---- with recogniser stand-ins -------------------------------------------------------

class StandIns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    models_ = new ModelsDir();
    vyr_set_log_dummy(1);
    init_ = models_->ok() ? vyrocr_init(models_->path().c_str(), "", 1) : -1;
  }
  static void TearDownTestSuite() {
    vyrocr_unInit();
    delete models_;
    models_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(init_, 0); }
  static ModelsDir* models_;
  static int init_;
};
ModelsDir* StandIns::models_ = nullptr;
int StandIns::init_ = -1;

TEST_F(StandIns, AgreeingRecognisersReplaceACheckBlindMisreading) {
  for (const char* name : kZeroAsU) {
    SCOPED_TRACE(name);
    const Page p = loadPage(kRealPages, name);
    ASSERT_EQ(p["mrz2"].size(), 44u);
    FixedMode fixed(1);
    TruthRecognisers rec(p["mrz1"], p["mrz2"]);
    cv::Mat img = readPage(p);
    ASSERT_FALSE(img.empty());
    OCR_RESULT r;
    ASSERT_EQ(vyrocr_scan_mat(img, 1, r), 0);
    expectFields(p, r);
    // The stored items follow the text.
    EXPECT_EQ(std::string(passport_ocr_result.id, 10), p["mrz2"].substr(0, 10));
    EXPECT_EQ(std::string(passport_ocr_result.option, 15), p["mrz2"].substr(28, 15));
  }
}

TEST_F(StandIns, AReadingThatFailsTheCheckDigitIsNotTaken) {
  // Both recognisers agree on a second character of the document number
  // that breaks its check digit: the matched reading stands.
  const Page& p = page("p01_clean");
  std::string wrong = p["mrz2"];
  wrong[1] = wrong[1] == 'X' ? 'W' : 'X';
  FixedMode fixed(1);
  TruthRecognisers rec(p["mrz1"], wrong);
  cv::Mat img = readPage(p);
  OCR_RESULT r;
  ASSERT_EQ(vyrocr_scan_mat(img, 1, r), 0);
  expectFields(p, r);
}

TEST_F(StandIns, RecognisersAgreeingOnACheckBlindReadingAreRefusedAgainstASureMatcher) {
  // On a page the matcher reads right, both recognisers read the 0 at
  // document-number position 2 as U, which the check digit cannot tell from
  // 0: the two recognisers read the same crop and err together, and the
  // matcher is sure of the 0. Neither reading is handed out.
  const Page& p = page("p11_short");
  std::string other = p["mrz2"];
  ASSERT_EQ(other[2], '0');
  other[2] = 'U';
  FixedMode fixed(1);
  TruthRecognisers rec(p["mrz1"], other);
  cv::Mat img = readPage(p);
  OCR_RESULT r;
  EXPECT_EQ(vyrocr_scan_mat(img, 1, r), MRZ_ERR_DOC_NO);
  EXPECT_STREQ(r.mrz, "");
}

// Answers like TruthRecognisers, from one text per recogniser: the MRZ
// recogniser and the English one may disagree. The MRZ recogniser answers
// with `mrzMargin` (sure at 0.75 and more), the English one surely.
class TwoReaders {
 public:
  TwoReaders(const std::string& l1, const std::string& mrz2, const std::string& en2, float mrzMargin = 0.99f)
      : mrz_{l1, mrz2}, en_{l1, en2} {
    set_reread_recognisers([this, mrzMargin](const cv::Mat& m, char) { return answer(m, mrz_, mrzMargin); },
                           [this](const cv::Mat& m, char) { return answer(m, en_, 0.99f); });
  }
  ~TwoReaders() { set_reread_recognisers(nullptr, nullptr); }
  TwoReaders(const TwoReaders&) = delete;
  TwoReaders& operator=(const TwoReaders&) = delete;

 private:
  static TextLine answer(const cv::Mat& img, const std::string (&truth)[2], float margin) {
    TextLine t;
    int line = -1;
    if (!img.empty() && img.datastart == g_rapidRec_line_1.datastart) line = 0;
    if (!img.empty() && img.datastart == g_rapidRec_line_2.datastart) line = 1;
    if (line < 0) return t;
    const std::vector<cv::Rect>& boxes = line == 0 ? g_posRect1_rgb : g_posRect2_rgb;
    cv::Size whole;
    cv::Point ofs;
    img.locateROI(whole, ofs);
    for (std::size_t i = 0; i < boxes.size() && i < truth[line].size(); ++i) {
      const int centre = boxes[i].x + boxes[i].width / 2;
      if (centre >= ofs.x && centre < ofs.x + img.cols) t.text.push_back(truth[line][i]);
    }
    t.scores.assign(t.text.size(), margin);
    t.margins.assign(t.text.size(), margin);
    return t;
  }
  std::string mrz_[2];
  std::string en_[2];
};

TEST_F(StandIns, TwoReadingsThatBothPassTheCheckDigitMakeTheNumberDoubtful) {
  // The MRZ recogniser reads another document number that passes the same
  // check digit (positions 2 and 5 of equal weight, one up and one down),
  // and the English recogniser settles neither reading: no success.
  const Page& p = page("p01_clean");
  const std::string truth = p["mrz2"];
  ASSERT_EQ(truth.substr(0, 10), "YK535129<1");
  std::string mrz = truth, en = truth;
  mrz[2] = '6';
  mrz[5] = '0';
  en[2] = '7';
  en[5] = '7';
  FixedMode fixed(1);
  TwoReaders rec(p["mrz1"], mrz, en);
  cv::Mat img = readPage(p);
  OCR_RESULT r;
  EXPECT_EQ(vyrocr_scan_mat(img, 1, r), -23);
  EXPECT_EQ(r.status, -1);
}

TEST_F(StandIns, TheMatchedNumberStandsWhenTheEnglishRecogniserConfirmsIt) {
  // The same MRZ-recogniser reading, but the English recogniser reads what
  // was matched: two of three readers agree on the printed number, and the
  // MRZ recogniser is not sure of its own. Where it is sure, the check
  // passing both numbers, the English recogniser, which errs far more
  // often, does not stand against it: the number is doubtful.
  const Page& p = page("p01_clean");
  std::string mrz = p["mrz2"];
  mrz[2] = '6';
  mrz[5] = '0';
  FixedMode fixed(1);
  cv::Mat img = readPage(p);
  {
    TwoReaders rec(p["mrz1"], mrz, p["mrz2"], 0.5f);
    OCR_RESULT r;
    ASSERT_EQ(vyrocr_scan_mat(img, 1, r), 0);
    expectFields(p, r);
  }
  TwoReaders rec(p["mrz1"], mrz, p["mrz2"]);
  OCR_RESULT r;
  EXPECT_EQ(vyrocr_scan_mat(img, 1, r), MRZ_ERR_DOC_NO);
  EXPECT_EQ(r.status, -1);
}

// A 2 x 44 zone cut by the page's right edge after about 35 characters
// passed for a 2 x 36 one: a line must be whole to be read.
TEST_F(StandIns, AZoneRunningOffThePageIsNotRead) {
  const Page p = loadPage(kMisread, "cut_right");
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    FixedMode fixed(mode);
    TruthRecognisers rec(p["mrz1"], p["mrz2"]);
    cv::Mat img = readPage(p);
    ASSERT_FALSE(img.empty());
    OCR_RESULT r;
    std::string log;
    vyr_set_log_dummy(0);
    log = captured([&] { EXPECT_EQ(vyrocr_scan_mat(img, 1, r), -4); });
    vyr_set_log_dummy(1);
    EXPECT_TRUE(contains(log, "from an edge")) << log;
    EXPECT_EQ(r.status, -1);
  }
}

// Fillers of a small page hold too little ink for template matching, which
// leaves blanks; the recognisers read them as fillers.
TEST_F(StandIns, ASmallPageKeepsNoBlanks) {
  const Page& p = page("p13_pitch27");
  FixedMode fixed(1);
  TruthRecognisers rec(p["mrz1"], p["mrz2"]);
  cv::Mat img = smallPage(readPage(p), 0.75);
  OCR_RESULT r;
  ASSERT_EQ(vyrocr_scan_mat(img, 1, r), 0);
  expectFields(p, r);
}

// ---- with the released models ------------------------------------------------------------

class Released : public ReleasedModels {};

// Both detect modes; under the sanitizer only the mode that shows the
// misreading (1 for the U pages, 2 for the spaced visas).
std::vector<int> modesFor(const std::string& name) {
  if (!underSanitizer()) return {1, 2};
  return {name.rfind("spaced", 0) == 0 ? 2 : 1};
}

// Scans one committed page in one fixed detect mode.
int scanRealPage(const Page& p, int mode, OCR_RESULT& r) {
  FixedMode fixed(mode);
  cv::Mat img = readPage(p);
  return vyrocr_scan_mat(img, 1, r);
}

TEST_F(Released, ReadTheCheckBlindPagesExactlyInBothModes) {
  for (const char* name : {kZeroAsU[0], kZeroAsU[1], kSpaced[0]})
    for (int mode : modesFor(name)) {
      SCOPED_TRACE(std::string(name) + " mode " + std::to_string(mode));
      const Page p = loadPage(kRealPages, name);
      OCR_RESULT r;
      ASSERT_EQ(scanRealPage(p, mode, r), 0);
      expectFields(p, r);
    }
}

TEST_F(Released, NeverReportAWrongReadingAsSuccess) {
  for (const char* name : kSpaced)
    for (int mode : modesFor(name)) {
      SCOPED_TRACE(std::string(name) + " mode " + std::to_string(mode));
      const Page p = loadPage(kRealPages, name);
      OCR_RESULT r;
      if (scanRealPage(p, mode, r) == 0)
        expectFields(p, r);
      else
        EXPECT_EQ(r.status, -1);
    }
}

TEST_F(Released, ReadTheCommittedPagesExactly) {
  // p17_worn's run of three characters keeps 10 grey levels of contrast in
  // plain grey, 28 on the ink plane the lines are now found and binarised on.
  int index = 0;
  for (const Page& p : pages()) {
    if (p["kind"] == "odd_lengths") continue;
    for (int mode : {1, 2}) {
      // Under the sanitizer every fourth page, in one mode (they alternate).
      if (underSanitizer() && (index % 4 != 0 || (index / 4 + mode - 1) % 2 != 0)) continue;
      SCOPED_TRACE(p.name + " mode " + std::to_string(mode));
      FixedMode fixed(mode);
      cv::Mat img = readPage(p);
      OCR_RESULT r;
      ASSERT_EQ(vyrocr_scan_mat(img, 1, r), 0);
      expectFields(p, r);
    }
    ++index;
  }
}

// Pages of the held-out conditions (render_pages.py --condition-set): scans
// of 541 and 697 pixels that the scan scales up about 3 and 2.3 times (with
// the old binarisation the first lost its name to swollen strokes in detect
// mode 1), documents that give the sex as '<' or X, which ICAO 9303
// allows, one of them with a document number's S that the matcher takes
// for the twin 8 the line's own 8s lean to far more, a clean page whose
// 0 and U the matcher finds alike in whole but leans apart, and a stamp
// whose stroke the matcher takes for a C among the optional data's fillers
// (the composite tells it from the filler the recogniser reads): each read
// exactly, the unspecified sex left empty.
TEST_F(Released, ReadTheConditionPagesExactly) {
  const std::string dir = kData + "/condition_pages";
  int index = 0;
  for (const char* name : {"l01_low_resolution", "l02_low_resolution_filler", "s01_sex_filler", "s02_sex_x_visa_b",
                           "s03_sex_twin_of_the_print", "h01_alike_leaning_apart",
                           "t01_stamp_mark_in_optional_data"}) {
    const Page p = loadPage(dir, name);
    ASSERT_FALSE(p["mrz1"].empty()) << name;
    for (int mode : {1, 2}) {
      // Under the sanitizer each page in one mode, the modes alternating.
      if (underSanitizer() && (index + mode - 1) % 2 != 0) continue;
      SCOPED_TRACE(std::string(name) + " mode " + std::to_string(mode));
      OCR_RESULT r;
      ASSERT_EQ(scanRealPage(p, mode, r), 0);
      expectFields(p, r);
      if (p["sex"] == "<" || p["sex"] == "X") {
        EXPECT_STREQ(r.sex, "");
      }
    }
    ++index;
  }
}

// Print around the zone (tests/data/zone_pages, tools/render_pages.py
// --zone-pages): a purple band of light cells under both lines as on a
// seaman's passport, a faint grey zone on a visa foil's fine lines, a red
// framed word and a blue round stamp across line 1 are read exactly in both
// modes. A red round stamp on a grey copy is located, but its strokes through
// line 1 cannot be told from the print there: the read refuses. A band of
// cells without a zone is no MRZ.
TEST_F(Released, ReadPrintAroundTheZoneExactlyOrRefuse) {
  const struct {
    const char* page;
    bool read;
  } cases[] = {{"band_purple_cells", true}, {"faint_lines", true},          {"stamp_red_word", true},
               {"stamp_blue_round", true},  {"stamp_red_round_grey", false}, {"band_no_mrz", false}};
  int index = 0;
  for (const auto& c : cases)
    for (int mode : {1, 2}) {
      // Under the sanitizer each page once, the modes alternating.
      if (underSanitizer() && 1 + index++ % 2 != mode) continue;
      SCOPED_TRACE(std::string(c.page) + " mode " + std::to_string(mode));
      const Page p = loadPage(kData + "/zone_pages", c.page);
      OCR_RESULT r;
      const int code = scanRealPage(p, mode, r);
      if (c.read) {
        ASSERT_EQ(code, 0);
        expectFields(p, r);
      } else {
        EXPECT_LT(code, 0);
        EXPECT_EQ(r.status, -1);
      }
    }
}

// Damaged pages (tools/render_pages.py --damaged-pages): small JPEGs and
// small turned pages whose name or head the reader once returned with a
// wrong letter and result 0 (GARCIA as GAREIA, SCHMIDT as SCHMIOT, VQ as VO,
// GRC as GRE, ROSSI as RDSSI, DUPONT as OUPONT, HORVAT as MORVAT on a small
// turned page whose matcher barely chose M, JENSEN as JENEEN beside a
// matcher barely ahead, a document number's S as the twin 8 that the
// matcher and an unsure MRZ recogniser read on a small turned page in
// detect mode 2, HUGO as HUSO on a small turned page whose three engines
// all ranked G next to S, an optional data's 0 repaired to O beside an 8
// misread for 6, the pair passing the check, a state code GRC read GRE by
// a matcher undecided between C and E and recognisers ranking C next,
// LUCAS as LUEAS, the C nearer the line's own C than its E, GRC as GRE by
// three engines alike, the matcher all but tied with C and neither
// recogniser sure, which is how they read d04's C; GRC as GRE by an all
// but certain MRZ recogniser beside a matcher barely reading C and an
// English recogniser unsure of E with C next; JOHN as IOHN and BERNARD as
// BERNARO, the matcher reading the glyph the MRZ recogniser, short of 0.80,
// ranks next; a passport's issuing state ARG as ARE by three engines alike
// beside its nationality ARG, the MRZ recogniser short of certain; LUCAS as
// LUEAS, the matcher barely reading E and the English recogniser unsure of
// it, both ranking C next; LINDQVIST as LINOQVIST, the matcher all but tied
// on O, all three engines ranking D next; NGUYEN as NGWYEN, the matcher's
// best template fitting the U poorly and the English recogniser not
// asked; PAUL as FAUL, the P's bowl faded open in a worn run), and pages it
// once refused:
// print with colour noise of its own under a caption strip and under a
// photograph, lost on the ink plane; a shadow at the bottom edge the text detector found no lines
// under; a small page whose document number the raised binarisation
// constant spoiled; a narrow print whose 8 the matcher takes for S and
// whose glyphs the English recogniser reads with a stray stroke of their
// neighbour, and whose document number the matcher makes up so that it
// passes its check (detect mode 2); a narrow print whose line 2 the text
// detector's box cut the tops off, a stamp that a cut taller than the
// box takes in, and a small turned visa whose line 2 the box stops short of
// its last glyph. Every reading in either mode is right or refused; the
// ones listed as read are read.
TEST_F(Released, DamagedPagesAreReadRightOrRefused) {
  const struct {
    const char* page;
    int readIn;  // the detect modes that must read it: 1, 2, 3 for both, 0 for none
  } cases[] = {{"d01_small_jpeg_name", 0},        {"d02_small_turned_name", 0},
               {"d03_small_jpeg_head", 0},        {"d04_small_jpeg_state", 0},
               {"d05_caption_coloured_ink", 2},   {"d06_photo_above_coloured_ink", 1},
               {"d07_shadow_text_detector", 2},   {"d08_small_jpeg_docno", 1},
               {"d09_small_turned_three_alike", 0}, {"d10_small_jpeg_lookalike", 0},
               {"d11_small_turned_torn_letter", 0}, {"d12_narrow_print_stray_stroke", 3},
               {"d13_small_jpeg_matcher_barely_ahead", 0}, {"d14_narrow_print_line_cut", 3},
               {"d15_stamp_in_taller_cut", 2},   {"d16_small_turned_docno_twin", 0},
               {"d17_small_turned_one_runner_up", 0}, {"d18_small_jpeg_repair_beside_error", 1},
               {"d19_small_jpeg_state_twin_next", 0}, {"d20_small_jpeg_nearer_other_letter", 0},
               {"d21_small_jpeg_state_matcher_tied", 0}, {"d22_small_jpeg_state_english_next", 0},
               {"d23_small_turned_runner_up_matched", 0}, {"d24_small_jpeg_runner_up_matched", 0},
               {"d25_small_jpeg_state_off_nationality", 0}, {"d26_small_turned_line_end_cut", 2},
               {"d27_small_jpeg_two_rank_next", 0}, {"d28_small_jpeg_three_rank_next", 0},
               {"d29_small_jpeg_matcher_fits_none", 0}, {"d30_small_jpeg_worn_letter", 0},
               {"d31_small_jpeg_filler_as_letter", 0}, {"d32_small_jpeg_english_sure_of_next", 0},
               {"d33_small_turned_english_unasked", 0}, {"d34_small_jpeg_read_at_half_size", 0},
               {"d35_small_jpeg_smaller_reads_other", 0}, {"d36_small_jpeg_twin_at_half_size", 0}};
  int index = 0;
  for (const auto& c : cases) {
    // Under the sanitizer each page once: in a mode that must read it.
    const int once = c.readIn == 0 ? 1 + index++ % 2 : (c.readIn & 1) != 0 ? 1 : 2;
    for (int mode : {1, 2}) {
      if (underSanitizer() && mode != once) continue;
      SCOPED_TRACE(std::string(c.page) + " mode " + std::to_string(mode));
      const Page p = loadPage(kData + "/damaged_pages", c.page);
      OCR_RESULT r;
      const int code = scanRealPage(p, mode, r);
      if ((c.readIn & mode) != 0) {
        ASSERT_EQ(code, 0);
      }
      if (code == 0) {
        expectFields(p, r);
      } else {
        EXPECT_LT(code, 0);
        EXPECT_EQ(r.status, -1);
      }
    }
  }
}

// A British passport of an overseas territories citizen: its issuing state
// GBR one letter off its nationality GBD, which the reader doubts as a
// misread unless the engines are certain of both letters; on a clean page
// they are, in both detect modes.
TEST_F(Released, AnIssuerOneLetterOffTheNationalityIsReadWhereCertain) {
  const Page p = loadPage(kMisread, "overseas_gbd");
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    OCR_RESULT r;
    ASSERT_EQ(scanRealPage(p, mode, r), 0);
    expectFields(p, r);
    EXPECT_STREQ(r.issue_country, "GBR");
    EXPECT_STREQ(r.nationality, "GBD");
  }
}

// A frame whose zone is cut short: refused as a line off the edge (-4) in
// both detect modes.
void expectCutInBothModes(cv::Mat& frame) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    FixedMode fixed(mode);
    OCR_RESULT r;
    EXPECT_EQ(vyrocr_scan_mat(frame, 1, r), -4);
    EXPECT_EQ(r.status, -1);
  }
}

// `image` (8-bit BGR) with Gaussian noise of `sigma` levels drawn from
// `seed` in each channel.
cv::Mat withNoise(const cv::Mat& image, int seed, double sigma) {
  cv::Mat noise(image.size(), CV_16SC3), sum, noisy;
  cv::RNG(static_cast<uint64>(seed)).fill(noise, cv::RNG::NORMAL, 0, sigma);
  image.convertTo(sum, CV_16SC3);
  sum += noise;
  sum.convertTo(noisy, CV_8UC3);
  return noisy;
}

// The part `cut` of a rendered page with noise (withNoise); empty (with a
// failure) when the page does not hold the cut.
cv::Mat noisyCut(const char* name, const cv::Rect& cut, int seed, double sigma) {
  const cv::Mat page = readPage(loadPage(kData + "/pages", name));
  EXPECT_FALSE(page.empty()) << name;
  EXPECT_EQ(cut & cv::Rect(0, 0, page.cols, page.rows), cut) << name;
  if (page.empty() || (cut & cv::Rect(0, 0, page.cols, page.rows)) != cut) return cv::Mat();
  return withNoise(page(cut), seed, sigma);
}

// A 2 x 44 visa zone that the frame's right edge cuts through its 37th
// glyphs, the frame noisy and grey: the text detector's box left the cut
// glyph out, ending just clear of the edge, and the zone came back as a
// 2 x 36 visa, every field its own. Print that goes on to the edge counts
// as a line running off the frame; every noise drawn showed it.
TEST_F(Released, AZoneCutThroughAGlyphByTheFrameIsNotRead) {
  for (int seed : {1, 2}) {
    if (underSanitizer() && seed != 1) continue;
    SCOPED_TRACE(seed);
    const cv::Mat frame = noisyCut("v04_a_chn_blur", {172, 27, 1002, 1096}, seed, 27);
    ASSERT_FALSE(frame.empty());
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    expectCutInBothModes(grey);
  }
}

// A 2 x 44 visa zone whose 36th glyphs end at the frame's right edge, the
// frame noisy (a page soak frame): in detect mode 2 the text detector's
// boxes stopped a glyph short of the edge, and the lines, cut once more out
// to their even ends, took the 36th glyphs in and read as a 2 x 36 visa,
// every field its own. Lines at even ends must stand clear of the edges as
// the detector's boxes must.
TEST_F(Released, AZoneEndingAtTheFramesEdgeIsNotRead) {
  // Two of the first twenty noises drawn read the zone so.
  for (int seed : {1, 5}) {
    if (underSanitizer() && seed != 1) continue;
    SCOPED_TRACE(seed);
    cv::Mat frame = noisyCut("v01_a_clean", {68, 241, 1091, 912}, seed, 17);
    ASSERT_FALSE(frame.empty());
    for (int mode : {1, 2}) {
      SCOPED_TRACE(mode);
      FixedMode fixed(mode);
      OCR_RESULT r;
      EXPECT_LT(vyrocr_scan_mat(frame, 1, r), 0);
      EXPECT_EQ(r.status, -1);
    }
  }
}

// A whole 2 x 44 visa zone in a turned, box-blurred, noisy frame (a page
// soak frame): the text detector's boxes stopped both lines after their
// 35th glyphs, the lines cut out to their even ends took the 36th in, and
// detect mode 2 returned a 2 x 36 visa, every field its own, the lines'
// last eight glyphs standing in the frame after the boxes. A line of 36
// glyphs must have paper after it.
TEST_F(Released, AZoneGoingOnAfterItsBoxesIsNotReadShort) {
  const Page p = loadPage(kData + "/pages", "v01_a_clean");
  const cv::Mat page = readPage(p);
  ASSERT_FALSE(page.empty());
  const cv::Rect cut(156, 10, 1245, 1122);
  ASSERT_EQ(cut & cv::Rect(0, 0, page.cols, page.rows), cut);
  cv::Mat turned, blurred;
  cv::warpAffine(page(cut), turned, cv::getRotationMatrix2D(cv::Point2f(cut.width / 2.f, cut.height / 2.f), 2.37, 1.0),
                 cut.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  cv::blur(turned, blurred, cv::Size(7, 7));
  // Two of the first thirty noises drawn read the zone so.
  for (int seed : {15, 26}) {
    if (underSanitizer() && seed != 15) continue;
    SCOPED_TRACE(seed);
    cv::Mat frame = withNoise(blurred, seed, 39);
    for (int mode : {1, 2}) {
      SCOPED_TRACE(mode);
      FixedMode fixed(mode);
      OCR_RESULT r;
      const int code = vyrocr_scan_mat(frame, 1, r);
      if (code == 0) {
        expectFields(p, r);
      } else {
        EXPECT_LT(code, 0);
        EXPECT_EQ(r.status, -1);
      }
    }
  }
}

// A blurred 2 x 44 visa zone that the frame's right edge cuts just after
// its 36th glyphs, the frame noisy and scaled up (a page soak frame): before
// the 37th glyphs, through them or just after them, which lay beyond the
// lines' boxes, too pale after the blur to count as print running off, and
// detect mode 2 returned a 2 x 36 visa, every field its own. Lines of 36
// glyphs must leave room for a 37th and paper after it.
TEST_F(Released, ABlurredZoneCutJustAfterItsThirtySixthGlyphsIsNotRead) {
  const cv::Mat page = readPage(loadPage(kData + "/pages", "v03_a_chn"));
  ASSERT_FALSE(page.empty());
  // The cut's width and the noise drawn: each read so before.
  const struct {
    int width, seed;
  } cases[] = {{1144, 7}, {1160, 7}, {1164, 2}, {1164, 6}, {1164, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    SCOPED_TRACE(c.seed);
    if (underSanitizer() && c.seed != 2) continue;
    const cv::Rect cut(23, 514, c.width, 598);
    ASSERT_EQ(cut & cv::Rect(0, 0, page.cols, page.rows), cut);
    cv::Mat blurred, frame;
    cv::GaussianBlur(page(cut), blurred, cv::Size(11, 11), 0);
    cv::resize(withNoise(blurred, c.seed, 26), frame, cv::Size(2730, 1422), 0, 0, cv::INTER_AREA);
    expectCutInBothModes(frame);
  }
}

// 2 x 44 visa zones that the page's own edge cuts, a plain border beyond
// (frames of the page soak): through the 37th glyphs, and just after the
// 36th. Both detect modes returned 2 x 36 visas, every field their own, the
// lines' boxes reaching into the border or stopping at the cut glyph. The
// page's edge cuts a line as the frame's would.
// A page cut out and laid on a table of one colour.
struct PageOnTable {
  const char* page;
  cv::Rect cut;
  int top, bottom, left, right;  // the table's widths around the cut
  cv::Scalar colour;
};

// The frame PageOnTable describes; empty (with a failure) when the page
// does not hold the cut.
cv::Mat frameOf(const PageOnTable& t) {
  const cv::Mat page = readPage(loadPage(kData + "/pages", t.page));
  cv::Mat frame;
  EXPECT_FALSE(page.empty()) << t.page;
  EXPECT_EQ(t.cut & cv::Rect(0, 0, page.cols, page.rows), t.cut) << t.page;
  if (page.empty() || (t.cut & cv::Rect(0, 0, page.cols, page.rows)) != t.cut) return frame;
  cv::copyMakeBorder(page(t.cut).clone(), frame, t.top, t.bottom, t.left, t.right, cv::BORDER_CONSTANT, t.colour);
  return frame;
}

TEST_F(Released, AZoneCutByThePageIsNotRead) {
  const PageOnTable cases[] = {
      {"v04_a_chn_blur", {54, 163, 1096, 964}, 113, 31, 51, 164, {53, 85, 254}},
      {"v01_a_clean", {1, 22, 1161, 1100}, 67, 217, 19, 272, {87, 34, 235}},
      // A table paler than the print's split between ink and paper, but
      // well below the paper.
      {"v01_a_clean", {48, 38, 1122, 1149}, 82, 75, 169, 151, {134, 132, 175}},
      {"v01_a_clean", {1, 22, 1161, 1100}, 67, 217, 19, 272, {134, 132, 175}},
      // The page's edge through the 37th glyphs, only their tips left on it,
      // a mauve table beyond (a page soak frame): the text detector's boxes
      // ran on over the table, which counted as the line's paper there.
      {"v03_a_chn", {9, 42, 1146, 1117}, 160, 226, 242, 242, {213, 158, 202}},
      // The page's edge just after the 36th glyphs, a yellow table beyond as
      // light in grey as the page's paper (a page soak frame, there with its
      // contrast raised and saved as JPEG): only its blue tells it apart.
      {"v03_a_chn", {60, 270, 1099, 930}, 258, 54, 94, 127, {93, 255, 254}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    cv::Mat frame = frameOf(c);
    ASSERT_FALSE(frame.empty());
    expectCutInBothModes(frame);
  }
}

// A whole zone that starts a few pixels from the page's left edge, an
// orange table beyond (a page soak frame): a cut there would lose the
// zone's head, which its test refuses, so a pale table beyond the start
// ends no line.
TEST_F(Released, AZoneStartingAtAPalePagesEdgeIsRead) {
  cv::Mat frame = frameOf({"p01_clean", {224, 112, 1275, 1044}, 278, 191, 76, 114, {96, 159, 254}});
  ASSERT_FALSE(frame.empty());
  const Page p = loadPage(kData + "/pages", "p01_clean");
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    FixedMode fixed(mode);
    OCR_RESULT r;
    ASSERT_EQ(vyrocr_scan_mat(frame, 1, r), 0);
    expectFields(p, r);
  }
}

// A page of wide-pitched print made small (500 and 580 pixels) and blurred:
// the band check's blob mask keeps the zone's first line whole but lets
// the second start two or three glyphs late, and geometry found one line
// ("mrz one"). The zone's lines start and end at the same columns: the
// second is cut between the first one's ends and read.
TEST_F(Released, ABlurredLineBrokenShortIsCutAtTheWholeLinesEnds) {
  const Page p = loadPage(kData + "/pages", "p13_pitch27");
  const cv::Mat page = readPage(p);
  ASSERT_EQ(page.type(), CV_8UC3);
  const struct {
    int width;
    double sigma;
  } cases[] = {{500, 1.2}, {580, 1.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    cv::Mat small, blurred;
    cv::resize(page, small, cv::Size(c.width, page.rows * c.width / page.cols), 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(small, blurred, cv::Size(), c.sigma);
    FixedMode fixed(1);
    OCR_RESULT r;
    int code = 1;
    vyr_set_log_dummy(0);
    const std::string log = captured([&] { code = vyrocr_scan_mat(blurred, 1, r); });
    vyr_set_log_dummy(1);
    ASSERT_EQ(code, 0) << log;
    expectFields(p, r);
    EXPECT_NE(log.find("line beside the whole one"), std::string::npos);
  }
}

// Degraded copies of rendered pages that the reader once returned with
// wrong fields and result 0: a birth date 740812 read 740817 with its check
// digit 2 read 7, A0000000 read AOOOOOOO, fillers of a visa's optional data
// or of a name read as C, made-up optional data that passed both check
// digits, blanks for the fillers of a small page, a 2 x 44 zone cut to 36
// characters. Each is now read exactly or refused.
struct Degraded {
  const char* page;
  const char* dir;
  int mode;       // detect mode
  double fx, fy;  // resize factors; 0: the small page at 75 % of the width
  int code;       // the expected result, or 1 for "exact or refused"
};

TEST_F(Released, DegradedPagesAreReadExactlyOrRefused) {
  const std::string pages = kData + "/pages";
  const Degraded cases[] = {
      {"birth_740812", kMisread.c_str(), 1, 0.66, 1.0, 1},
      {"birth_740812", kMisread.c_str(), 2, 0.6 + 0.012 * 2, 1.0, 1},
      {"docno_a0000000", kMisread.c_str(), 1, 1.3, 1.1, 1},
      {"docno_a0000000", kMisread.c_str(), 2, 1.3, 1.1, 1},
      {"visa_optional", kMisread.c_str(), 1, 0.6 + 0.012 * 3, 1.0, 1},
      {"specimen_ketty", kMisread.c_str(), 2, 0.6 + 0.012 * 2, 1.0, 1},
      {"specimen_ketty", kMisread.c_str(), 2, 0.6 + 0.012 * 8, 1.0, 1},
      {"cut_right", kMisread.c_str(), 1, 1.0, 1.0, -4},
      {"cut_right", kMisread.c_str(), 2, 1.0, 1.0, -4},
      // The recognisers read the small page's blank fillers as fillers.
      {"p13_pitch27", pages.c_str(), 1, 0, 0, 0},
      {"v09_b_spaced", pages.c_str(), 1, 0, 0, 1},
  };
  int index = 0;
  for (const Degraded& c : cases) {
    // Under the sanitizer every third case.
    if (underSanitizer() && index++ % 3 != 0) continue;
    const Page p = loadPage(c.dir, c.page);
    SCOPED_TRACE(std::string(c.page) + " mode " + std::to_string(c.mode) + " x" + std::to_string(c.fx));
    FixedMode fixed(c.mode);
    const cv::Mat page = readPage(p);
    ASSERT_FALSE(page.empty());
    cv::Mat img = c.fx > 0 ? resized(page, c.fx, c.fy) : smallPage(page, 0.75);
    OCR_RESULT r;
    const int code = vyrocr_scan_mat(img, 1, r);
    if (c.code != 1) {
      EXPECT_EQ(code, c.code);
    }
    if (code == 0) {
      expectFields(p, r);
    } else {
      EXPECT_LT(code, 0);
      EXPECT_EQ(r.status, -1);
    }
  }
}

}  // namespace
