// Detect mode 2's line search with the released models (models-release,
// tools/build_models.sh): what the text detector costs a scan.
//   DetectMrz        detectMrz on the 480-row band of pages/p01_clean.png at
//                    1600 columns (the detector's run and its box stage);
//   NetRun           the detector network alone on an input of the band's
//                    shape (416 x 224);
//   MrzThenVisaBox   detectMrz, then crnn_detect_textbox on a 300 x 140 crop
//                    of the page, as a Chinese visa scan in mode 2 does: the
//                    one network sees two shapes in turn;
//   VisaScans        whole scans in detect mode 2 of the Chinese visa pages
//                    c01 and c02 in turn (visa_pages), each with a visa crop
//                    of its own shape; counter rss_mb: the process's
//                    resident set afterwards.
// Counter `plans`: how often the network was planned for a new input shape
// per iteration (OpenCV re-plans a network whenever its input shape changes).
// Threads: the argument (1 or 2) sets OpenCV's and the detector's worker
// count. Wall-clock medians of VYR_BENCH_REPS repetitions (default 15).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_quiet.h"
#include "global.h"
#include "nn/DbNet.h"
#include "passport_detect.h"
#include "vyr_crnn.h"
#include "vyr_log.h"
#include "vyr_textbox.h"
#include "vyrocr.h"

namespace {

const std::string kModels = std::string(VYR_SOURCE_DIR) + "/models-release";
const std::string kData = VYR_TEST_DATA_DIR;

bool startUp() {
  static const bool ok = [] {
    struct stat st;
    if (::stat((kModels + "/det_mrz.p").c_str(), &st) != 0) return false;
    benchfx::Silence quiet;
    vyr_set_log_dummy(1);
    return vyrocr_init(kModels.c_str(), "", 1) == 0;
  }();
  return ok;
}

int repetitions() {
  const char* env = std::getenv("VYR_BENCH_REPS");
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : 15;
}

// The page at the 1600 columns the scan entry works at.
cv::Mat frameOf(const std::string& file) {
  cv::Mat page = cv::imread(kData + "/" + file, cv::IMREAD_COLOR);
  if (page.empty() || page.cols == 1600) return page;
  cv::Mat f;
  cv::resize(page, f, cv::Size(1600, static_cast<int>(std::round(page.rows * 1600.0 / page.cols))));
  return f;
}

cv::Mat bandOf(const cv::Mat& frame) { return frame(cv::Rect(0, frame.rows - 481, frame.cols, 480)).clone(); }

void useThreads(int n) {
  cv::setNumThreads(n);
  vyr::nn::SessionConfig config;
  config.numThread = n;
  for (DbNet* net : {g_dbNet, g_dbNet_mrz})
    if (net != nullptr && net->interpreter) net->interpreter->configure(config);
}

bool ready(benchmark::State& state) {
  if (!startUp()) {
    state.SkipWithError("models-release not built");
    return false;
  }
  useThreads(static_cast<int>(state.range(0)));
  return true;
}

// Resident set of the process in MB (VmRSS), 0 when unreadable.
double residentMb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0.0;
}

void countPlans(benchmark::State& state, int before) {
  state.counters["plans"] = benchmark::Counter(
      static_cast<double>(g_dbNet_mrz->interpreter->planCount() - before) / static_cast<double>(state.iterations()));
}

void BM_DetectMrz(benchmark::State& state) {
  if (!ready(state)) return;
  cv::Mat band = bandOf(frameOf("pages/p01_clean.png"));
  std::vector<cv::RotatedRect> lines;
  detectMrz(band, lines);
  const int before = g_dbNet_mrz->interpreter->planCount();
  for (auto _ : state) {
    if (detectMrz(band, lines) != 0) {
      state.SkipWithError("no MRZ lines");
      break;
    }
  }
  countPlans(state, before);
}

void BM_NetRun(benchmark::State& state) {
  if (!ready(state)) return;
  cv::Mat in(224, 416, CV_8UC3);
  cv::randu(in, 0, 255);
  vyr::nn::Tensor t;
  vyr::nn::imageToTensor(in, g_dbNet_mrz->meanVals, g_dbNet_mrz->normVals, false, t);
  vyr::nn::Network* net = g_dbNet_mrz->session;
  net->setInput(t);
  net->run();
  for (auto _ : state) {
    net->setInput(t);
    if (net->run() != 0) {
      state.SkipWithError("run failed");
      break;
    }
  }
}

void BM_MrzThenVisaBox(benchmark::State& state) {
  if (!ready(state)) return;
  cv::Mat frame = frameOf("visa_pages/c01_bottom_clean.png");
  cv::Mat band = bandOf(frame);
  cv::Mat crop = frame(cv::Rect(900, 200, 300, 140)).clone();
  std::vector<cv::RotatedRect> lines;
  cv::RotatedRect box;
  detectMrz(band, lines);
  crnn_detect_textbox(crop, 0, 0, TEXT_BOX_FILTER_AREA, VISA_ISSUE_NO_BOTTOM, box);
  const int before = g_dbNet_mrz->interpreter->planCount();
  for (auto _ : state) {
    if (detectMrz(band, lines) != 0) {
      state.SkipWithError("no MRZ lines");
      break;
    }
    benchmark::DoNotOptimize(crnn_detect_textbox(crop, 0, 0, TEXT_BOX_FILTER_AREA, VISA_ISSUE_NO_BOTTOM, box));
  }
  countPlans(state, before);
}

void BM_VisaScans(benchmark::State& state) {
  if (!ready(state)) return;
  std::vector<cv::Mat> pages = {cv::imread(kData + "/visa_pages/c01_bottom_clean.png", cv::IMREAD_COLOR),
                                      cv::imread(kData + "/visa_pages/c02_top_clean.png", cv::IMREAD_COLOR)};
  setDetectMode(2);
  vyrocr_set_scan_type(1);
  benchfx::Silence quiet;
  OCR_RESULT r;
  for (cv::Mat& p : pages) vyrocr_scan_mat(p, 0, r);
  const int before = g_dbNet_mrz->interpreter->planCount();
  // Kept across repetitions: each repetition scans the next page.
  static std::size_t next = 0;
  for (auto _ : state) {
    if (vyrocr_scan_mat(pages[next++ % pages.size()], 0, r) != 0 || r.add_id[0] == '\0') {
      state.SkipWithError("scan failed");
      break;
    }
  }
  countPlans(state, before);
  state.counters["rss_mb"] = residentMb();
  setDetectMode(0);
}

void configure(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(
      repetitions());
  b->ReportAggregatesOnly(true);
}

BENCHMARK(BM_DetectMrz)->Apply(configure);
BENCHMARK(BM_NetRun)->Apply(configure);
BENCHMARK(BM_MrzThenVisaBox)->Apply(configure);
BENCHMARK(BM_VisaScans)->Apply(configure);

}  // namespace
