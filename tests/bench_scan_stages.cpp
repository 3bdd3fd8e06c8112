// Scan speed with the released models (models-release, tools/build_models.sh):
// the full scan and each of its stages on committed pages, in detect modes 1
// (geometry) and 2 (text detector), numbered as setDetectMode takes them, on
// 1 and 2 threads; the start-up; and a fresh process's first scans.
//
// Pages (name: file under tests/data):
//   clean  pages/p01_clean.png, a rendered 1600 x 1200 passport page;
//   reread pages/v09_b_spaced.png, a rendered visa printed at a wide pitch,
//          whose reading asks the general recogniser about doubtful
//          characters;
//   photo  real_face/page.jpg, an 800 x 560 passport page with a real
//          photograph (tools/face_fixtures.py), scaled up by the scan.
// VYR_BENCH_PAGES=name:file,... replaces the list (files under tests/data).
//
// Stages, reached through the functions they are made of, on the working
// frame (the page at 1600 columns, as the scan entry makes it):
//   FullScan        vyrocr_scan_mat on the page as stored; counters: the
//                   result code and, per scan, the recogniser calls and their
//                   milliseconds (MRZ recogniser, general English v3);
//   BandCheck       check_mrz_main on the 480-row band;
//   Location        passport_location (band check, lines, deskew, binarisation,
//                   segmentation);
//   Lines           charDtct (mode 1) or charDtct2 (mode 2) on the band: line
//                   finding, deskew, binarisation and segmentation;
//   Segmentation    preprocess1 and char_segment on the deskewed lines;
//   MatchDigits, MatchLetters, MatchEither, MatchOptional
//                   the reader's matching passes (process_matchocr);
//   MrzLine1, MrzLine2, EnLine2
//                   one recogniser run on a whole colour line;
//   RereadRunMrz    the MRZ recogniser on the document-number run;
//   RereadCharMrz, RereadCharEn
//                   one character crop (getRectImage) re-read by the MRZ or
//                   the general English v3 recogniser, cycling through the
//                   characters of line 2 (each crop has its own width);
//   ResultAnalysis  vyr_passport_result_analysis (matching, re-reads,
//                   checks, face and page crops) on the located page;
//   FaceCrop        getPassportFaceImage;
//   FaceInput, FaceNetwork
//                   its two parts on the page's search region: the network
//                   input (face_input) and one run of the face network on it;
//   PageCrop        the copy of the page without its margin that the scan
//                   leaves in g_cropimg;
//   Init            vyrocr_init;
//   FreshProcess    a new process (this program, --fresh-process) that starts
//                   up and scans the page three times; counters: start-up and
//                   each scan in milliseconds.
//
// Threads: the process's OpenCV thread count and every network's worker
// count (the library's own setting is 2).
//
// Each benchmark runs one stage per iteration, one iteration per repetition,
// VYR_BENCH_REPS repetitions (default 15) after two untimed runs, and reports
// mean, median and deviation in wall time. Skipped when models-release has
// not been built.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_quiet.h"
#include "char_segment.h"
#include "detect/centerface.h"
#include "getfaceimage.h"
#include "global.h"
#include "matchocr.h"
#include "nn/DbNet.h"
#include "passport_detect_mrz.h"
#include "passport_locate.h"
#include "passport_locate2.h"
#include "passport_visa_utils.h"
#include "preprocess.h"
#include "scan_utils.h"
#include "utils.h"
#include "vyr_crnn.h"
#include "vyr_log.h"
#include "vyrocr.h"

extern char** environ;

namespace {

using benchfx::Silence;

const std::string kModels = std::string(VYR_SOURCE_DIR) + "/models-release";
const std::string kData = VYR_TEST_DATA_DIR;

// The scan's constants these stages need: the band's rows, the block size and
// first constant of each detect mode's binarisation (modes 1 and 2), the page
// crop of the new camera.
constexpr int kBandRows = 480;
constexpr int kBlockSize = 31;
constexpr int kBinC[2] = {11, 17};

double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool haveModels() {
  struct stat st;
  return ::stat((kModels + "/ocrv3_mrz.p").c_str(), &st) == 0;
}

int repetitions() {
  const char* env = std::getenv("VYR_BENCH_REPS");
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : 15;
}

// ---- threads ----------------------------------------------------------------------

void useThreads(int n) {
  cv::setNumThreads(n);
  vyr::nn::SessionConfig config;
  config.device = vyr::nn::Device::CPU;
  config.numThread = n;
  for (CrnnNet* net : {g_crnnNet, g_crnnNet_v3, g_crnnNet_cn, g_crnnNet_mrz})
    if (net != nullptr && net->interpreter) net->interpreter->configure(config);
  for (DbNet* net : {g_dbNet, g_dbNet_mrz})
    if (net != nullptr && net->interpreter) net->interpreter->configure(config);
  if (g_mnn_centerface) g_mnn_centerface->configure(config);
}

// ---- recogniser calls of a scan ------------------------------------------------------

// The reader's re-reads go through its seam; these readers call the same
// recognisers and count the calls and their time.
struct RecogniserTally {
  int mrzCalls = 0;
  int enCalls = 0;
  double mrzMs = 0;
  double enMs = 0;
};
RecogniserTally g_tally;

void installCountingReaders() {
  set_reread_recognisers(
      [](const cv::Mat& m, char mode) {
        const double t0 = nowMs();
        TextLine t = crnn_extract_mrz(m, mode);
        g_tally.mrzMs += nowMs() - t0;
        ++g_tally.mrzCalls;
        return t;
      },
      [](const cv::Mat& m, char mode) {
        const double t0 = nowMs();
        TextLine t = crnn_extract_en_v3(m, mode);
        g_tally.enMs += nowMs() - t0;
        ++g_tally.enCalls;
        return t;
      });
}

// ---- pages -------------------------------------------------------------------------

struct PageCase {
  std::string name;
  std::string file;
  cv::Mat image;  // as stored
  cv::Mat frame;  // at 1600 columns
};

cv::Mat workingFrame(const cv::Mat& image) {
  if (image.empty() || image.cols == 1600) return image;
  cv::Mat frame;
  const double s = image.cols / 1600.0;
  cv::resize(image, frame, cv::Size(1600, static_cast<int>(std::round(image.rows / s))), 0, 0, cv::INTER_LINEAR);
  return frame;
}

std::vector<PageCase> loadPageCases() {
  std::string list = "clean:pages/p01_clean.png,reread:pages/v09_b_spaced.png,photo:real_face/page.jpg";
  if (const char* env = std::getenv("VYR_BENCH_PAGES")) list = env;
  std::vector<PageCase> pages;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    PageCase p;
    p.name = item.substr(0, colon);
    p.file = kData + "/" + item.substr(colon + 1);
    p.image = cv::imread(p.file, cv::IMREAD_COLOR);
    p.frame = workingFrame(p.image);
    pages.push_back(p);
  }
  return pages;
}

cv::Mat band(PageCase& p) { return p.frame(cv::Rect(0, p.frame.rows - kBandRows - 1, p.frame.cols, kBandRows)); }

// ---- start-up -----------------------------------------------------------------------

bool startUp() {
  static const bool ok = [] {
    if (!haveModels()) return false;
    Silence quiet;
    vyr_set_log_dummy(1);
    return vyrocr_init(kModels.c_str(), "", 1) == 0;
  }();
  return ok;
}

// ---- stages --------------------------------------------------------------------------

// What a stage works on; filled by its setup, kept between repetitions.
struct Context {
  PageCase* page = nullptr;
  int mode = 1;  // the detect mode: 1 geometry, 2 text detector
  cv::Mat band, mask;
  cv::Mat rgb[2], grey[2], bin[2];
  OCR_RESULT result;
  cv::Mat face;
  vyr::nn::Tensor faceInput;
  int code = 0;
  std::size_t next = 0;  // cycling position
};

struct Stage {
  const char* name;
  bool perMode;
  // Prepares the context; false (with a reason) skips the benchmark.
  std::function<bool(Context&, std::string&)> setup;
  // One timed run; false stops the benchmark with an error.
  std::function<bool(Context&)> run;
};

bool scanPage(Context& c) {
  setDetectMode(c.mode);
  vyrocr_set_scan_type(1);
  c.code = vyrocr_scan_mat(c.page->image, 0, c.result);
  return c.code == 0;
}

// A scan that reached the reader leaves its lines and boxes published.
bool located(Context& c, std::string& why) {
  scanPage(c);
  const std::size_t n = g_posRect.size();
  if ((n != 88 && n != 72) || g_rapidRec_line_1.empty() || g_rapidRec_line_2.empty()) {
    why = "the scan does not reach the reader";
    return false;
  }
  return true;
}

bool nothing(Context&, std::string&) { return true; }

bool lines(Context& c) {
  int sz1 = 0, sz2 = 0;
  clearVisaIssueInfo();
  return (c.mode == 1 ? charDtct(c.band, c.mask, c.rgb[0], c.rgb[1], c.bin[0], c.bin[1], sz1, sz2)
                      : charDtct2(c.band, c.rgb[0], c.rgb[1], c.bin[0], c.bin[1], sz1, sz2)) == 0;
}

bool bandAndMask(Context& c, std::string& why) {
  c.band = band(*c.page);
  if (check_mrz_main(c.band, c.mask) != 0) {
    why = "no MRZ bar";
    return false;
  }
  return true;
}

const char* formatOf() { return g_posRect.size() == 88 ? lineformat : lineformat_72; }

// The crop of the next character of line 2, round the line.
cv::Mat charCrop(Context& c) {
  const std::size_t i = c.next++ % g_posRect2_rgb.size();
  return getRectImage(g_rapidRec_line_2, g_posRect2_rgb[i]);
}

std::vector<Stage> stages() {
  return {
      {"FullScan", true, nothing,
       [](Context& c) {
         scanPage(c);
         return true;
       }},
      {"BandCheck", false, nothing,
       [](Context& c) {
         cv::Mat b = band(*c.page), mask;
         return check_mrz_main(b, mask) == 0;
       }},
      {"Location", true,
       [](Context& c, std::string&) {
         setDetectMode(c.mode);
         return true;
       },
       [](Context& c) {
         int sz1 = 0, sz2 = 0;
         return passport_location(c.page->frame, sz1, sz2) == 0;
       }},
      {"Lines", true, bandAndMask, lines},
      {"Segmentation", true,
       [](Context& c, std::string& why) {
         if (!bandAndMask(c, why)) return false;
         if (!lines(c)) {
           why = "lines not found";
           return false;
         }
         BGR2GRAY(c.rgb[0], c.grey[0], 0);
         BGR2GRAY(c.rgb[1], c.grey[1], 0);
         return true;
       },
       [](Context& c) {
         int sz1 = 0, sz2 = 0;
         preprocess1(c.grey[0], c.grey[1], c.bin[0], c.bin[1], kBlockSize, kBinC[c.mode - 1]);
         return char_segment(0, c.bin[0], c.bin[1], c.rgb[0], c.rgb[1], sz1, sz2) == 0;
       }},
      {"MatchDigits", true, located, [](Context&) { return process_matchocr(wl_num, formatOf(), "N", -1) == 0; }},
      {"MatchLetters", true, located, [](Context&) { return process_matchocr(wl_let, formatOf(), "L", -1) == 0; }},
      {"MatchEither", true, located, [](Context&) { return process_matchocr(wl_2, formatOf(), "O", -1) == 0; }},
      {"MatchOptional", true,
       [](Context& c, std::string& why) {
         if (!located(c, why)) return false;
         if (g_posRect.size() != 88) why = "no optional-data pass on this layout";
         return g_posRect.size() == 88;
       },
       [](Context&) { return process_matchocr(wl_2, lineformat_RO, "O", -1) == 0; }},
      {"MrzLine1", false, located, [](Context&) { return !crnn_extract_mrz(g_rapidRec_line_1, 'O').text.empty(); }},
      {"MrzLine2", false, located, [](Context&) { return !crnn_extract_mrz(g_rapidRec_line_2, 'O').text.empty(); }},
      {"EnLine2", false, located, [](Context&) { return !crnn_extract_en_v3(g_rapidRec_line_2, 'O').text.empty(); }},
      {"RereadRunMrz", false, located,
       [](Context&) {
         const int n = static_cast<int>(g_posRect2_rgb.size());
         const cv::Rect run =
             cropCharRect(g_posRect2_rgb, n, 0, 8, g_rapidRec_line_2.cols, g_rapidRec_line_2.rows, 2, 2, 2, 2);
         return !run.empty() && !crnn_extract_mrz(g_rapidRec_line_2(run), 'O').text.empty();
       }},
      {"RereadCharMrz", false, located,
       [](Context& c) {
         benchmark::DoNotOptimize(crnn_extract_mrz(charCrop(c), 'O'));
         return true;
       }},
      {"RereadCharEn", false, located,
       [](Context& c) {
         benchmark::DoNotOptimize(crnn_extract_en_v3(charCrop(c), 'O'));
         return true;
       }},
      {"ResultAnalysis", true,
       [](Context& c, std::string& why) {
         if (!located(c, why)) return false;
         int sz1 = 0, sz2 = 0;
         return passport_location(c.page->frame, sz1, sz2) == 0;
       },
       [](Context& c) {
         c.code = vyr_passport_result_analysis(c.page->frame, c.result);
         return true;
       }},
      {"FaceCrop", false, nothing,
       [](Context& c) {
         c.face.release();
         getPassportFaceImage(c.page->frame, c.face);
         return true;
       }},
      {"FaceInput", false, nothing,
       [](Context& c) {
         FaceFit fit;
         const cv::Mat region = c.page->frame(passportFaceRegion(c.page->frame.size()));
         return face_input(region, INPUT_SIZE_WIDTH, fit, c.faceInput);
       }},
      {"FaceNetwork", false,
       [](Context& c, std::string& why) {
         FaceFit fit;
         const cv::Mat region = c.page->frame(passportFaceRegion(c.page->frame.size()));
         if (g_mnn_sess_centerface0 == nullptr || !face_input(region, INPUT_SIZE_WIDTH, fit, c.faceInput)) {
           why = "no face network";
           return false;
         }
         return true;
       },
       [](Context& c) {
         return g_mnn_sess_centerface0->setInput(c.faceInput) == 0 && g_mnn_sess_centerface0->run() == 0;
       }},
      {"PageCrop", false, nothing,
       [](Context& c) {
         const cv::Mat& f = c.page->frame;
         c.face = f(cv::Rect(120, 50, f.cols - 240, f.rows - 100)).clone();
         return true;
       }},
  };
}

// ---- running -------------------------------------------------------------------------

// One timed run; a function of its own so that a profiler can count the
// timed runs alone (valgrind --toggle-collect='*timedRun*').
// The recognisers' kept runs are forgotten first: a stage repeated on the
// same crop would otherwise be timed without its network run.
__attribute__((noinline)) bool timedRun(const Stage& stage, Context& context) {
  crnn_forget_runs();
  return stage.run(context);
}

void runStage(benchmark::State& state, const Stage& stage, PageCase* page, int mode, int threads,
              const std::string& key) {
  if (!startUp()) {
    state.SkipWithError("models-release not built or not loadable");
    return;
  }
  if (page->image.empty()) {
    state.SkipWithError(("cannot read " + page->file).c_str());
    return;
  }
  Silence quiet;
  static std::string preparedKey;
  static Context context;
  static std::string why;
  static bool prepared = false;
  useThreads(threads);
  installCountingReaders();
  if (preparedKey != key) {
    context = Context();
    context.page = page;
    context.mode = mode;
    setDetectMode(mode);
    vyrocr_set_scan_type(1);
    why.clear();
    prepared = stage.setup(context, why);
    // Two untimed runs: the first run of a shape or a code path pays for
    // allocations that later ones reuse.
    for (int i = 0; prepared && i < 2; ++i) stage.run(context);
    preparedKey = key;
  }
  if (!prepared) {
    state.SkipWithError(why.c_str());
    return;
  }
  setDetectMode(mode);
  g_tally = RecogniserTally();
  bool ok = true;
  for (auto _ : state) {
    ok = timedRun(stage, context);
    if (!ok) break;
  }
  set_reread_recognisers(nullptr, nullptr);
  if (!ok) {
    state.SkipWithError("the stage failed");
    return;
  }
  if (std::strcmp(stage.name, "FullScan") == 0 || std::strcmp(stage.name, "ResultAnalysis") == 0) {
    const auto perScan = benchmark::Counter::kAvgIterations;
    state.counters["code"] = context.code;
    state.counters["mrz_calls"] = benchmark::Counter(g_tally.mrzCalls, perScan);
    state.counters["mrz_ms"] = benchmark::Counter(g_tally.mrzMs, perScan);
    state.counters["en_calls"] = benchmark::Counter(g_tally.enCalls, perScan);
    state.counters["en_ms"] = benchmark::Counter(g_tally.enMs, perScan);
  }
  if (std::strcmp(stage.name, "FaceCrop") == 0) state.counters["face"] = context.face.empty() ? 0 : 1;
}

void runInit(benchmark::State& state, int threads) {
  if (!startUp()) {
    state.SkipWithError("models-release not built or not loadable");
    return;
  }
  Silence quiet;
  cv::setNumThreads(threads);
  bool ok = true;
  for (auto _ : state) ok = ok && vyrocr_init(kModels.c_str(), "", 1) == 0;
  if (!ok) state.SkipWithError("vyrocr_init failed");
}

// A new process of this program: start-up and three scans of one page.
int freshProcess(const std::string& file, int mode, int threads) {
  vyr_set_log_dummy(1);
  cv::Mat image = cv::imread(file, cv::IMREAD_COLOR);
  if (image.empty() || !haveModels()) return 2;
  double ms[4] = {0, 0, 0, 0};
  int code = 0;
  {
    Silence quiet;
    cv::setNumThreads(threads);
    double t0 = nowMs();
    if (vyrocr_init(kModels.c_str(), "", 1) != 0) return 3;
    ms[0] = nowMs() - t0;
    useThreads(threads);
    setDetectMode(mode);
    vyrocr_set_scan_type(1);
    for (int i = 1; i < 4; ++i) {
      OCR_RESULT r;
      t0 = nowMs();
      code = vyrocr_scan_mat(image, 0, r);
      ms[i] = nowMs() - t0;
    }
  }
  std::printf("%.3f %.3f %.3f %.3f %d\n", ms[0], ms[1], ms[2], ms[3], code);
  return 0;
}

void runFreshProcess(benchmark::State& state, PageCase* page, int mode, int threads) {
  if (!haveModels()) {
    state.SkipWithError("models-release not built");
    return;
  }
  double sum[4] = {0, 0, 0, 0};
  int code = 0;
  for (auto _ : state) {
    int out[2];
    if (::pipe(out) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string m = std::to_string(mode), t = std::to_string(threads);
    char self[] = "/proc/self/exe";
    char flag[] = "--fresh-process";
    std::vector<char*> argv = {self, flag, const_cast<char*>(page->file.c_str()), const_cast<char*>(m.c_str()),
                               const_cast<char*>(t.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[256];
    ssize_t n = 0;
    while ((n = ::read(out[0], buf, sizeof(buf))) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (rc == 0) ::waitpid(pid, &status, 0);
    double ms[4];
    if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "%lf %lf %lf %lf %d", &ms[0], &ms[1], &ms[2], &ms[3], &code) != 5) {
      state.SkipWithError("the fresh process failed");
      return;
    }
    for (int i = 0; i < 4; ++i) sum[i] += ms[i];
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["init_ms"] = sum[0] / n;
  state.counters["scan1_ms"] = sum[1] / n;
  state.counters["scan2_ms"] = sum[2] / n;
  state.counters["scan3_ms"] = sum[3] / n;
  state.counters["code"] = code;
}

std::vector<PageCase>& pageCases() {
  static std::vector<PageCase> pages = loadPageCases();
  return pages;
}

void registerAll() {
  const int reps = repetitions();
  auto configure = [reps](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(reps)->ReportAggregatesOnly(true)->UseRealTime();
  };
  for (int threads : {1, 2})
    configure(benchmark::RegisterBenchmark(("Init/threads:" + std::to_string(threads)).c_str(),
                                           [threads](benchmark::State& s) { runInit(s, threads); }));
  static const std::vector<Stage> all = stages();
  for (PageCase& page : pageCases()) {
    for (const Stage& stage : all)
      for (int mode : {1, 2}) {
        if (mode == 2 && !stage.perMode) continue;
        for (int threads : {1, 2}) {
          const std::string name = std::string(stage.name) + "/" + page.name + "/mode:" + std::to_string(mode) +
                                   "/threads:" + std::to_string(threads);
          PageCase* p = &page;
          const Stage* st = &stage;
          configure(benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
            runStage(s, *st, p, mode, threads, name);
          }));
        }
      }
    for (int mode : {1, 2})
      for (int threads : {1, 2}) {
        const std::string name = "FreshProcess/" + page.name + "/mode:" + std::to_string(mode) +
                                 "/threads:" + std::to_string(threads);
        PageCase* p = &page;
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { runFreshProcess(s, p, mode, threads); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(std::max(1, reps / 3))
            ->UseRealTime();
      }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--fresh-process") == 0)
    return freshProcess(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vyrocr_unInit();
  return 0;
}
