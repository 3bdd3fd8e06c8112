// The scan interface around the scan itself: start-up and shut-down with
// their order, failures and repeats; refusal of scans before start-up; the
// NV21 entry's guards; the scan-type table and the path dispatch; the
// counters; the visa-category rules.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include "error_def.h"
#include "fixed_text.h"
#include "global.h"
#include "passport_visa.h"
#include "scan_utils.h"
#include "test_ocr_result.h"
#include "test_scan_fixtures.h"
#include "version.h"
#include "vyr_crnn.h"
#include "vyr_log.h"
#include "vyrocr.h"

using namespace scanfx;

namespace {

// Start-up logs the version the program prints and the package carries.
const std::string kVersionLine = std::string("version: vyrocr ") + vyrocr_version() + "\n";

// Every test starts with the interface shut down and the log on.
class ScanEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    vyr_set_log_dummy(1);
    vyrocr_unInit();
    vyr_set_log_dummy(0);
    setDetectMode(0);
    vyrocr_set_scan_type(0);
  }
  void TearDown() override {
    vyr_set_log_dummy(1);
    vyrocr_unInit();
    vyr_set_log_dummy(0);
  }
  std::string init(const std::string& dir, const char* device, int camera, int expected) {
    return captured([&] { EXPECT_EQ(vyrocr_init(dir.c_str(), device, camera), expected); });
  }
};

OCR_RESULT garbage() {
  OCR_RESULT r;
  std::memset(&r, 0x5a, sizeof(r));
  return r;
}

void expectCleared(const OCR_RESULT& r) {
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.cert_type, 0);
  EXPECT_STREQ(r.id, "");
  EXPECT_STREQ(r.mrz, "");
  EXPECT_EQ(r.mrz_type, -1);
  EXPECT_EQ(r.mrz_state, -1);
}

// ---- before start-up ----------------------------------------------------------------

TEST_F(ScanEntry, ScansAreRefusedBeforeStartUp) {
  cv::Mat img(1200, 1600, CV_8UC3, cv::Scalar::all(200));
  OCR_RESULT r = garbage();
  std::string log = captured([&] { EXPECT_EQ(vyrocr_scan_mat(img, 0, r), -1); });
  EXPECT_EQ(log, "vyrocr_init first!\nocr return = -1\n");
  expectCleared(r);

  std::vector<unsigned char> nv21(640 * 720, 128);
  r = garbage();
  log = captured([&] { EXPECT_EQ(vyrocr_scan_yuv(nv21.data(), 640, 480, 0, 0, 0, r), -1); });
  EXPECT_EQ(log, "vyrocr_init first!\n");
  expectCleared(r);
  // Not even a null buffer is looked at before start-up.
  EXPECT_EQ(vyrocr_scan_yuv(nullptr, 0, 0, 0, 0, 0, r), -1);
}

// ---- start-up ------------------------------------------------------------------------

TEST_F(ScanEntry, StartUpLoadsInOrderAndMarksReady) {
  ModelsDir dir;
  ASSERT_TRUE(dir.ok());
  std::memset(&g_next_frame, 0x11, sizeof(g_next_frame));
  const std::string log = init(dir.path(), "", 1, 0);
  EXPECT_EQ(g_init_ok, 1);
  EXPECT_EQ(isNewCamera(), 1);
  EXPECT_EQ(g_next_frame.has_point, 0);
  EXPECT_EQ(g_next_frame.mrz_x, 0.f);
  EXPECT_EQ(g_next_frame.card_y, 0.f);
  // The steps in their order, with their lines.
  std::size_t at = log.find(kVersionLine);
  for (const char* line : {">>>> isNewCamera <<<<\n", "init 1 pass.\n", "ocrb [ocrb_34.png] loaded", "init 2 pass.\n",
                           "init 3 pass.\n", "init 5 pass.\n", ">>>> init success <<<<\n"}) {
    at = after(log, line, at);
    EXPECT_NE(at, std::string::npos) << line << "\n" << log;
  }
}

TEST_F(ScanEntry, CameraAndArgumentsAreCheckedBeforeAnythingLoads) {
  ModelsDir dir;
  ASSERT_TRUE(dir.ok());
  for (int camera : {2, -1}) {
    const std::string log = init(dir.path(), "", camera, -1);
    EXPECT_EQ(log, kVersionLine + "vyrocr_init: isNewCamera=" + std::to_string(camera) + " is not support\n");
  }
  EXPECT_EQ(g_init_ok, 0);
  EXPECT_EQ(g_crnnNet, nullptr);

  const std::string log = captured([&] {
    EXPECT_EQ(vyrocr_init(nullptr, "", 1), -1);
    EXPECT_EQ(vyrocr_init(dir.path().c_str(), nullptr, 1), -1);
  });
  EXPECT_TRUE(contains(log, "vyrocr_init: models directory or device missing"));
  EXPECT_FALSE(contains(log, "isNewCamera"));
  EXPECT_EQ(g_crnnNet, nullptr);

  // A refused camera leaves a working interface as it was.
  init(dir.path(), "", 0, 0);
  init(dir.path(), "", 7, -1);
  EXPECT_EQ(g_init_ok, 1);
  EXPECT_EQ(isOldCamera(), 1);
  EXPECT_NE(g_crnnNet, nullptr);
}

TEST_F(ScanEntry, DeviceOpenclInAnyCaseSelectsTheGpuOption) {
  ModelsDir dir;
  ASSERT_TRUE(dir.ok());
  const struct {
    const char* device;
    int option;
  } cases[] = {{"opencl", 1}, {"OpenCL", 1}, {"OPENCL", 1}, {"", 0}, {"cpu", 0}, {"opencl2", 0}};
  for (const auto& c : cases) {
    init(dir.path(), c.device, 1, 0);
    EXPECT_EQ(g_model_opt, c.option) << c.device;
  }
}

// Start-up codes: -1002 for a model file or dictionary that cannot be read
// or is damaged, whichever step loads it; -1 for a template sheet.
struct StepFailure {
  const char* file;       // file spoilt in the models directory
  Damage damage;
  int code;               // result of vyrocr_init
  const char* failLine;   // the failing step's line
  const char* lastPass;   // the last step line before it, or nullptr
};

class InitStep : public ScanEntry, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(InitStep, FailsWithTheStepsCodeAndStaysNotReady) {
  const StepFailure& c = GetParam();
  ModelsDir dir;
  ASSERT_TRUE(dir.ok());
  spoil(dir, c.file, c.damage);
  const std::string log = init(dir.path(), "", 1, c.code);
  EXPECT_TRUE(contains(log, c.failLine)) << log;
  // The line before the step's names the file.
  EXPECT_LT(log.find(dir.file(c.file)), log.find(c.failLine)) << log;
  if (c.lastPass) {
    EXPECT_LT(log.find(c.lastPass), log.find(c.failLine)) << log;
  } else {
    EXPECT_FALSE(contains(log, "pass.")) << log;
  }
  EXPECT_FALSE(contains(log, "init success"));
  EXPECT_EQ(g_init_ok, 0);

  // Scans are refused until a start-up passes.
  cv::Mat img(1200, 1600, CV_8UC3, cv::Scalar::all(200));
  OCR_RESULT r = garbage();
  EXPECT_EQ(vyrocr_scan_mat(img, 0, r), -1);
  expectCleared(r);
}

const char* const kDamageNames[] = {"Missing", "Empty", "Short", "Truncated", "NoMarker", "NotOnnx", "Pipe"};
constexpr const char* kInit1Fail = "===> init1 fail <===  -1002\n";
constexpr const char* kInit3Fail = "===> init3 fail <===  -1002\n";
constexpr const char* kInit5Fail = "===> init5 fail <===  -1002\n";

INSTANTIATE_TEST_SUITE_P(
    Steps, InitStep,
    ::testing::Values(StepFailure{"ocrv4_en.p", Damage::Missing, -1002, kInit1Fail, nullptr},
                      StepFailure{"ocrv4_en.p", Damage::Empty, -1002, kInit1Fail, nullptr},
                      StepFailure{"ocrv3_mrz.p", Damage::Truncated, -1002, kInit1Fail, nullptr},
                      StepFailure{"ocrv4_cn.p", Damage::NotOnnx, -1002, kInit1Fail, nullptr},
                      StepFailure{"ocrv3_mrz.p", Damage::Pipe, -1002, kInit1Fail, nullptr},
                      StepFailure{"ocrv3_cn.txt", Damage::Missing, -1002, kInit1Fail, nullptr},
                      StepFailure{"ocrv3_mrz.txt", Damage::Empty, -1002, kInit1Fail, nullptr},
                      StepFailure{"det_mrz.p", Damage::Missing, -1002, kInit1Fail, nullptr},
                      StepFailure{"boxv3.p", Damage::NotOnnx, -1002, kInit1Fail, nullptr},
                      StepFailure{"ocrb_28.png", Damage::Missing, -1, "===> init2 fail <===  -1\n", "init 1 pass.\n"},
                      StepFailure{"fd4_2.p", Damage::Missing, -1002, kInit3Fail, "init 2 pass.\n"},
                      StepFailure{"fd4_2.p", Damage::Empty, -1002, kInit3Fail, "init 2 pass.\n"},
                      StepFailure{"fd4_2.p", Damage::Truncated, -1002, kInit3Fail, "init 2 pass.\n"},
                      StepFailure{"fd4_2.p", Damage::NotOnnx, -1002, kInit3Fail, "init 2 pass.\n"},
                      StepFailure{"fd4_2.p", Damage::Pipe, -1002, kInit3Fail, "init 2 pass.\n"},
                      StepFailure{"card.p", Damage::Missing, -1002, kInit5Fail, "init 3 pass.\n"},
                      StepFailure{"card.p", Damage::Empty, -1002, kInit5Fail, "init 3 pass.\n"},
                      StepFailure{"card.p", Damage::Truncated, -1002, kInit5Fail, "init 3 pass.\n"},
                      StepFailure{"card.p", Damage::NoMarker, -1002, kInit5Fail, "init 3 pass.\n"},
                      StepFailure{"card.p", Damage::Pipe, -1002, kInit5Fail, "init 3 pass.\n"}),
    [](const ::testing::TestParamInfo<StepFailure>& i) {
      std::string n = i.param.file;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n + "_" + kDamageNames[static_cast<int>(i.param.damage)];
    });

TEST_F(ScanEntry, RepeatedStartUpReplacesTheFirstAndAFailedOneLeavesNotReady) {
  ModelsDir dir;
  ASSERT_TRUE(dir.ok());
  init(dir.path(), "", 1, 0);
  CrnnNet* first = g_crnnNet;
  ASSERT_NE(first, nullptr);
  // A second start-up releases before it loads again (no leak under the
  // sanitizer), and is ready again.
  const std::string log = init(dir.path(), "", 1, 0);
  EXPECT_LT(log.find("unload crnn en model."), log.find("init 1 pass."));
  EXPECT_EQ(g_init_ok, 1);

  // A failing repeat does not leave the interface ready over what it had
  // partly replaced.
  ASSERT_TRUE(fs::remove(dir.file("fd4_2.p")));
  init(dir.path(), "", 1, -1002);
  EXPECT_EQ(g_init_ok, 0);
  cv::Mat img(1200, 1600, CV_8UC3, cv::Scalar::all(200));
  OCR_RESULT r;
  EXPECT_EQ(vyrocr_scan_mat(img, 0, r), -1);
  // What loaded before the failing step stays until shut-down.
  EXPECT_NE(g_crnnNet, nullptr);
  vyrocr_unInit();
  EXPECT_EQ(g_crnnNet, nullptr);
}

// ---- shut-down, reset, counters --------------------------------------------------------

TEST_F(ScanEntry, ShutDownReleasesInOrderAndMayBeRepeated) {
  ModelsDir dir;
  ASSERT_TRUE(dir.ok());
  init(dir.path(), "", 1, 0);
  g_rotated_struct[0].has_inverse = true;
  g_rotated_struct[0].line_rect = cv::Rect_<float>(3, 4, 5, 6);
  std::string log = captured([] { vyrocr_unInit(); });
  std::size_t at = 0;
  for (const char* line : {"unload detect model\n", "unload crnn en model.\n", "unload crnn env3 model.\n",
                           "unload crnn_cn model.\n", "unload crnn_mrz model.\n", "unload crnn_detect model.\n",
                           "unload mrz_detect model.\n"}) {
    at = after(log, line, at);
    EXPECT_NE(at, std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(g_init_ok, 0);
  EXPECT_FALSE(g_rotated_struct[0].has_inverse);
  EXPECT_EQ(g_rotated_struct[0].line_rect, cv::Rect_<float>(3, 4, 0, 0));

  log = captured([] {
    vyrocr_unInit();
    vyrocr_unInit();
  });
  EXPECT_FALSE(contains(log, "unload crnn"));
  EXPECT_EQ(g_init_ok, 0);
}

TEST_F(ScanEntry, ResetAndConfReportTheCounters) {
  int a = 7, b = 7, c = 7;
  ocr_sum_conf = 12;
  ocr_min_conf = 3;
  pos_min_conf = 40;
  ocr_mean_conf = 9;
  passport_ocr_result.mrz[0] = 'P';
  EXPECT_EQ(vyrocr_conf(a, b, c), 0);
  EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({12, 3, 40}));
  vyrocr_reset();
  EXPECT_EQ(vyrocr_conf(a, b, c), 0);
  EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({0, 0, -1}));
  EXPECT_EQ(ocr_mean_conf, 0);
  EXPECT_EQ(passport_ocr_result.mrz[0], ' ');
}

// ---- one call at a time -------------------------------------------------------------------

// Calls made while a scan runs, from another thread and from within the scan
// itself (through the recogniser seam, so they surely overlap it), get the
// busy code and a log line and change nothing; the running scan ends as a
// lone one does. Before, such calls tore the scan's globals from under it.
TEST_F(ScanEntry, CallsDuringAScanAreRefusedAsBusy) {
  ModelsDir dir;
  ASSERT_TRUE(dir.ok());
  init(dir.path(), "", 1, 0);
  setDetectMode(1);  // no motion gate: every scan of the page ends alike
  vyrocr_set_scan_type(1);
  cv::Mat img = readPage(page("p01_clean"));
  ASSERT_FALSE(img.empty());
  OCR_RESULT alone;
  int aloneCode = 0;
  captured([&] { aloneCode = vyrocr_scan_mat(img, 0, alone); });

  std::vector<unsigned char> nv21 = toNV21(img);
  cv::Mat small(1200, 1600, CV_8UC3, cv::Scalar::all(200));
  int calls = 0;
  std::vector<int> codes;
  const auto interfere = [&] {
    OCR_RESULT r = garbage();
    codes.push_back(vyrocr_scan_mat(small, 0, r));
    expectCleared(r);
    r = garbage();
    codes.push_back(vyrocr_scan_yuv(nv21.data(), 1600, 1200, 0, 0, 0, r));
    expectCleared(r);
    codes.push_back(vyrocr_init(dir.path().c_str(), "", 1));
    codes.push_back(vyrocr_unInit());
    vyrocr_set_scan_type(3);
    vyrocr_reset();
  };
  set_reread_recognisers(
      [&](const cv::Mat& m, char mode) {
        if (calls++ == 0) {
          interfere();                  // from within the scan
          std::thread(interfere).join();  // from another thread
        }
        return crnn_extract_mrz(m, mode);
      },
      nullptr);
  OCR_RESULT during;
  int duringCode = 0;
  const std::string log = captured([&] { duringCode = vyrocr_scan_mat(img, 0, during); });
  set_reread_recognisers(nullptr, nullptr);

  ASSERT_GT(calls, 0) << "the scan never reached the recogniser";
  EXPECT_EQ(codes, std::vector<int>(8, VYR_ERR_BUSY));
  for (const char* who : {"vyrocr_scan_mat", "vyrocr_scan_yuv", "vyrocr_init", "vyrocr_unInit",
                          "vyrocr_set_scan_type", "vyrocr_reset"})
    EXPECT_TRUE(contains(log, std::string(who) + ": busy: another scan-interface call is running (vyrocr_scan_mat), result -1004\n"))
        << who << "\n" << log;
  EXPECT_EQ(duringCode, aloneCode);
  EXPECT_EQ(std::memcmp(&during, &alone, sizeof alone), 0);
  EXPECT_EQ(g_scan_type, 1);
  EXPECT_EQ(g_init_ok, 1);
  // The interface is free again afterwards.
  OCR_RESULT again;
  captured([&] { EXPECT_EQ(vyrocr_scan_mat(img, 0, again), aloneCode); });
  setDetectMode(0);
}

// Threads scanning and restarting at once: every call either runs alone
// (with the lone result, or -1 while the interface is shut down) or is told
// it is busy. Before, 5 of 5 such runs crashed.
TEST_F(ScanEntry, ConcurrentScansAndRestartsNeverOverlap) {
  ModelsDir dir;
  ASSERT_TRUE(dir.ok());
  init(dir.path(), "", 1, 0);
  setDetectMode(1);
  vyrocr_set_scan_type(1);
  cv::Mat img = readPage(page("p01_clean"));
  OCR_RESULT alone;
  int aloneCode = 0;
  captured([&] { aloneCode = vyrocr_scan_mat(img, 0, alone); });

  std::atomic<int> unexpected{0};
  const auto scanner = [&] {
    for (int done = 0, tries = 0; done < 8 && tries < 1000000; ++tries) {
      OCR_RESULT r;
      const int code = vyrocr_scan_mat(img, 0, r);
      if (code == VYR_ERR_BUSY) continue;
      ++done;
      if (code != aloneCode && code != -1) ++unexpected;
    }
  };
  // Restarts now and then, so that most scans find the interface ready.
  const auto restarter = [&] {
    for (int k = 0; k < 3; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      while (vyrocr_unInit() == VYR_ERR_BUSY) {
      }
      while (vyrocr_init(dir.path().c_str(), "", 1) == VYR_ERR_BUSY) {
      }
    }
  };
  vyr_set_log_dummy(1);
  testing::internal::CaptureStdout();
  std::thread a(scanner), b(scanner), c(restarter);
  a.join();
  b.join();
  c.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(g_init_ok, 1);
  OCR_RESULT after;
  EXPECT_EQ(vyrocr_scan_mat(img, 0, after), aloneCode);
  EXPECT_EQ(std::memcmp(&after, &alone, sizeof alone), 0);
  setDetectMode(0);
}

// A model copied over another is refused with its own code, not the one of a
// damaged file, before its step loads it; every other file of the directory
// carries its name.
TEST_F(ScanEntry, SwappedModelIsRefusedBeforeItLoads) {
  const struct {
    const char* from;
    const char* over;
    const char* failLine;
  } cases[] = {{"ocrv3_en.p", "card.p", "===> init5 fail <===  -1005\n"},
               {"ocrv4_en.p", "ocrv3_mrz.p", "===> init1 fail <===  -1005\n"},
               {"boxv3.p", "det_mrz.p", "===> init1 fail <===  -1005\n"},
               {"card.p", "fd4_2.p", "===> init3 fail <===  -1005\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " over " + c.over);
    ModelsDir dir;
    ASSERT_TRUE(dir.ok());
    fs::copy_file(dir.file(c.from), dir.file(c.over), fs::copy_options::overwrite_existing);
    const std::string log = init(dir.path(), "", 1, VYR_ERR_OTHER_MODEL);
    const std::string from = std::string(c.from).substr(0, std::strlen(c.from) - 2);
    const std::string over = std::string(c.over).substr(0, std::strlen(c.over) - 2);
    EXPECT_TRUE(contains(log, "model file [" + dir.file(c.over) + "] holds the model \"" + from + "\", not \"" +
                                  over + "\"\n" + c.failLine))
        << log;
    EXPECT_FALSE(contains(log, "load model [" + dir.file(c.over) + "]")) << log;
    EXPECT_EQ(g_init_ok, 0);
  }
}

// ---- scan types and paths ---------------------------------------------------------------

TEST_F(ScanEntry, ScanTypeTable) {
  const int stored[] = {0, 1, 0, 3, 4, 0, 0, 7, 8, 9, 10, 11, 12};
  for (int t = -2; t <= 14; ++t) {
    const int want = (t >= 0 && t <= 12) ? stored[t] : 0;
    g_detect_mode = 1;
    init_test_info_item();
    const std::string log = captured([&] { vyrocr_set_scan_type(t); });
    EXPECT_EQ(g_scan_type, want) << t;
    EXPECT_EQ(log, "set_scan_type = " + std::to_string(t) + "\nvyrocr_set_scan_type: " + std::to_string(want) + "\t\n");
    EXPECT_EQ(std::string(get_test_info_line()), "vyrocr_set_scan_type: " + std::to_string(want) + "\t");
    EXPECT_EQ(g_detect_mode, 0);
  }
}

TEST_F(ScanEntry, DispatchByScanType) {
  ModelsDir dir;
  ASSERT_TRUE(dir.ok());
  init(dir.path(), "", 1, 0);
  setDetectMode(1);  // no motion gate
  cv::Mat blank(1200, 1600, CV_8UC3, cv::Scalar::all(225));
  const struct {
    int type;
    const char* line;
    bool card;
  } cases[] = {{1, "-----------CERTIFICATE_TYPE_PASSPORT/VISA/RESIDENT-----------", false},
               {12, "-----------CERTIFICATE_TYPE_PASSPORT/VISA/RESIDENT-----------", false},
               {3, "-----------CERTIFICATE_TYPE_FROM_HM/TW-----------", true},
               {11, "-----------CERTIFICATE_TYPE_FROM_HM/TW-----------", true},
               {0, "-----------CERTIFICATE_TYPE_DEFAULT-----------", true},
               {5, "-----------CERTIFICATE_TYPE_DEFAULT-----------", true}};
  for (const auto& c : cases) {
    vyrocr_set_scan_type(c.type);
    OCR_RESULT r;
    init_test_info_item();
    const std::string log = captured([&] { EXPECT_EQ(vyrocr_scan_mat(blank, 0, r), -1); });
    EXPECT_TRUE(contains(log, c.line)) << c.type;
    EXPECT_EQ(contains(log, "vyr_card_scan: \t"), c.card) << c.type;
    // The passport location runs on the passport and mixed paths only.
    EXPECT_EQ(contains(log, "mrz check: -1"), c.type != 3 && c.type != 11) << c.type;
    const std::string items = get_test_info_line();
    if (c.type == 1 || c.type == 12) {
      EXPECT_EQ(items.rfind("vyr_passport_scan: \tvyr_passport_scan: ", 0), 0u) << items;
    }
    EXPECT_TRUE(contains(log, "ocr return = -1\n"));
  }
  setDetectMode(0);
}

// ---- NV21 guards ---------------------------------------------------------------------------

TEST_F(ScanEntry, Nv21FramesOfImpossibleShapeAreRefused) {
  ModelsDir dir;
  ASSERT_TRUE(dir.ok());
  init(dir.path(), "", 1, 0);
  std::vector<unsigned char> buffer(1024 * 1024, 128);
  const struct {
    unsigned char* data;
    int w, h;
  } cases[] = {{nullptr, 640, 480}, {buffer.data(), 641, 480}, {buffer.data(), 640, 481}, {buffer.data(), 0, 480},
               {buffer.data(), 640, 0},  {buffer.data(), -640, 480}, {buffer.data(), 640, -2},
               {buffer.data(), INT_MAX - 1, INT_MAX - 1}};
  for (const auto& c : cases) {
    OCR_RESULT r = garbage();
    const std::string log = captured([&] { EXPECT_EQ(vyrocr_scan_yuv(c.data, c.w, c.h, 0, 0, 0, r), -7); });
    EXPECT_EQ(log, "image size invalid.\nocr return = -7\n") << c.w << "x" << c.h;
    expectCleared(r);
  }
  // A 640 x 480 frame is 720 rows of 640 bytes, enlarged to 1600 x 1200:
  // blank, so the band check finds nothing.
  setDetectMode(1);
  vyrocr_set_scan_type(1);
  OCR_RESULT r;
  const std::string log = captured([&] { EXPECT_EQ(vyrocr_scan_yuv(buffer.data(), 640, 480, 0, 0, 0, r), -1); });
  EXPECT_TRUE(contains(log, "mrz check: -1"));
  setDetectMode(0);
}

// ---- visa categories ------------------------------------------------------------------------

TEST(VisaCategory, NormalisedByTheMrzLetter) {
  const struct {
    char letter;
    const char* read;
    const char* want;
  } cases[] = {
      {'P', "J1", "J2"},  {'P', "", "J2"},    {'J', "J2", "J2"},  {'J', "J1", "J1"},  {'J', "J", "J1"},
      {'J', "", "J1"},    {'J', "JX", "J1"},  {'A', "", "W"},     {'A', "X", "W"},    {'A', "AB", "W"},
      {'L', "L5", "L"},   {'L', "", "L"},     {'M', "N7", "M"},   {'Q', "Q2", "Q2"},  {'Q', "O2", "Q2"},
      {'Q', "Q2X", "Q2"}, {'Q', "O2X", "Q2X"}, {'Q', "Q", "Q"},   {'S', "S1", "S1"},  {'S', "5", "S"},
      {'X', "X2", "X2"},  {'X', "XA", "XA"},  {'<', "L", ""},     {'<', "LX", ""},    {'B', "", ""},
      {'B', "B2", ""},    {'\0', "Q2", ""},
  };
  for (const auto& c : cases) {
    char category[32] = {0};
    vyr::copy_text(category, c.read);
    normalize_visa_category(c.letter, category);
    EXPECT_STREQ(category, c.want) << "'" << c.letter << "' read [" << c.read << "]";
  }
  // A full-length reading stays within the field.
  char category[32];
  std::memset(category, 'Q', 31);
  category[31] = '\0';
  category[0] = 'O';
  normalize_visa_category('Q', category);
  EXPECT_EQ(std::strlen(category), 31u);
  EXPECT_EQ(category[0], 'Q');
  normalize_visa_category('A', nullptr);  // nothing to do, no crash
}

}  // namespace
