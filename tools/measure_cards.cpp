// vyrcardmeasure: the card path on rendered permit card scenes
// (tools/render_cards.py: <name>.jpg with a <name>.txt of key:value truth).
//
//   vyrcardmeasure --models DIR --scenes DIR [--scan-type 3] [--log] [--dump DIR]
//   vyrcardmeasure --corners --models DIR --scenes DIR [--size camera|truth]
//
// Each scene is scanned through vyrocr_scan_mat with the camera generation
// its truth names (the interface is initialised once per generation) and a
// fixed detect mode, so that the motion gate lets every frame through. The
// back-side reader is wrapped by one that keeps the card and the line boxes
// it is handed before the permit reader reads them. A scene counts as right
// when:
//
//   front  the scan returns 0 without reaching the back-side reader; the
//          record also says whether the face crop was taken, whether the
//          card crop is within 8 % of the card's size, and the tilt of the
//          title line on it (counted in "level" when within 1 degree);
//   back   the reader is reached, takes exactly three lines (widened, at
//          least 651 x 26, below 60 % of the card) and each holds one whole
//          OCR-B line (the lines are judged whatever the reader then made
//          of them).
// A back is also "read" when the scan returned 0 with every field of the
// record as the truth says, and "wrong" when it returned 0 with a field that
// is not: the fault that must not happen. Every other back failed with a
// negative code, which the summary counts by code.
//
// "level" counts the fronts whose face crop, card crop and title tilt pass.
// The side is also checked on its own: detect_card's side decision against
// the truth. Output: one "scene" record per scene, then "summary" records by
// camera and side (with the upside-down scenes counted apart) and "all".
// --dump writes, for every scene that is not right, the card the reader was
// handed with its line boxes (backs) or the card crop (fronts).
//
// --corners compares the two ways of finding a card's corners on the same
// working image (the frame shrunk to about 400 columns, as detect_card makes
// it): the card detector with its post-processing (detect_card_ai and
// postprocess_card_ai, one thread) and the classic corner search
// (detect_corner), which is given the card size the camera generation
// expects (expectedCardSize) or, with --size truth, the card's true size in
// the scene. A search "found" the card when it returns 0 with at least four
// points; each true corner is then matched with the nearest point found, and
// the card counts as "right" when all four lie within 5 working pixels (20
// frame pixels). The error is the mean of the four distances, in working
// pixels, over the scenes found.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "page_truth.h"
#include "card_detect.h"
#include "postprocess_cardai.h"
#include "scrfd.h"
#include "card_main.h"
#include "card_scan.h"
#include "card_scenes.h"
#include "global.h"
#include "utils.h"
#include "vyr_log.h"
#include "vyrocr.h"

namespace {

FILE* g_out = stdout;

struct Captured {
  bool reached = false;
  cv::Mat card;
  std::vector<cv::Rect> lines;
} g_back;

int captureBack(cv::Mat& card, std::vector<cv::Rect>& lines, int oldCamera) {
  g_back.reached = true;
  g_back.card = card.clone();
  g_back.lines = lines;
  return rapidocr_back(card, lines, oldCamera);
}

struct Tally {
  int scenes = 0, side = 0, right = 0, level = 0, read = 0, wrong = 0;
  std::map<int, int> failures;  // negative code -> backs
  std::vector<double> ms;
};

void summary(const char* tag, const Tally& t) {
  std::vector<double> ms = t.ms;
  std::sort(ms.begin(), ms.end());
  const double median = ms.empty() ? 0 : ms[ms.size() / 2];
  std::string codes;
  for (const auto& kv : t.failures) codes += " " + std::to_string(kv.first) + ":" + std::to_string(kv.second);
  std::fprintf(g_out,
               "summary set=%s scenes=%d side=%d right=%d rate=%.4f level=%d read=%d wrong=%d ms_median=%.1f "
               "failures=[%s ]\n",
               tag, t.scenes, t.side, t.right, t.scenes ? static_cast<double>(t.right) / t.scenes : 0.0, t.level,
               t.read, t.wrong, median, codes.c_str());
}

struct CornerTally {
  int scenes = 0, found = 0, right = 0;
  double errSum = 0;
  std::vector<double> ms;
  void add(bool f, double err, double worst, double t) {
    ++scenes;
    ms.push_back(t);
    if (!f) return;
    ++found;
    errSum += err;
    right += worst <= 5.0 ? 1 : 0;
  }
};

// Mean and largest distance of the four true corners from the nearest point found.
void cornerError(const std::vector<cv::Point2f>& truth, const std::vector<cv::Point>& found, double& mean,
                 double& worst) {
  mean = 0;
  worst = 0;
  for (const cv::Point2f& t : truth) {
    double best = 1e18;
    for (const cv::Point& p : found) best = std::min(best, std::hypot(static_cast<double>(p.x - t.x), static_cast<double>(p.y - t.y)));
    mean += best / truth.size();
    worst = std::max(worst, best);
  }
}

void cornerSummary(const char* method, const std::string& set, const CornerTally& t) {
  std::vector<double> ms = t.ms;
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  std::fprintf(g_out,
               "summary method=%s set=%s scenes=%d found=%d right=%d mean_err=%.2f ms_mean=%.2f ms_median=%.2f\n",
               method, set.c_str(), t.scenes, t.found, t.right, t.found ? t.errSum / t.found : 0.0,
               ms.empty() ? 0.0 : sum / ms.size(), ms.empty() ? 0.0 : ms[ms.size() / 2]);
}

int measureCorners(const std::vector<cardfx::CardScene>& scenes, const std::string& models, bool truthSize) {
  const bool neural = init_card_ai(models.c_str()) == 0;
  if (!neural) std::fprintf(stderr, "vyrcardmeasure: no card model in %s, the detector is not measured\n", models.c_str());
  setDetectMode(1);  // the motion gate lets every frame through
  std::map<std::string, CornerTally> classic, ai;
  for (const cardfx::CardScene& s : scenes) {
    const std::vector<float> c = s.numbers("corners");
    if (c.size() != 8) continue;
    cv::Mat frame = cv::imread(s.image(), cv::IMREAD_COLOR);
    if (frame.empty() || frame.cols < 400) continue;
    const int g = frame.cols / 400;
    cv::Mat small_color, small_gray;
    cv::resize(frame, small_color, cv::Size(frame.cols / g, frame.rows / g), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(small_color, small_gray, cv::COLOR_BGR2GRAY);
    std::vector<cv::Point2f> truth;
    for (int k = 0; k < 4; ++k) truth.emplace_back(c[2 * k] / g, c[2 * k + 1] / g);
    const int old = s.oldCamera();
    CardSize size = expectedCardSize(old);
    if (truthSize) {
      const cv::Size2f ts = s.cardSize();
      size = CardSize{cvRound(ts.width / g), cvRound(ts.height / g)};
    }

    std::vector<cv::Point> pts;
    double t0 = vyr_get_current_time();
    const int rc = detect_corner(small_color, small_color, small_gray, size.longSide, size.shortSide, 0, pts);
    const double msClassic = vyr_get_current_time() - t0;
    double mean = -1, worst = 0;
    const bool foundClassic = rc == 0 && pts.size() >= 4;
    if (foundClassic) cornerError(truth, pts, mean, worst);
    std::fprintf(g_out, "scene name=%s method=classic code=%d points=%zu err=%.2f worst=%.2f ms=%.2f\n",
                 s.name.c_str(), rc, pts.size(), mean, worst, msClassic);
    for (const std::string& key : {std::string(s["camera"]) + "_" + s["side"], std::string("all")}) {
      classic[key].add(foundClassic, mean, worst, msClassic);
    }

    if (!neural) continue;
    std::vector<cv::Point> aiPts;
    t0 = vyr_get_current_time();
    std::vector<BoxfWithLandmarksType> boxes;
    int rn = detect_card_ai(small_color, boxes);
    if (rn == 0) rn = postprocess_card_ai(small_color, old, boxes, aiPts, static_cast<float>(g));
    const double msAi = vyr_get_current_time() - t0;
    const bool foundAi = rn == 0 && aiPts.size() >= 4;
    mean = -1;
    worst = 0;
    if (foundAi) cornerError(truth, aiPts, mean, worst);
    std::fprintf(g_out, "scene name=%s method=detector code=%d points=%zu err=%.2f worst=%.2f ms=%.2f\n",
                 s.name.c_str(), rn, aiPts.size(), mean, worst, msAi);
    for (const std::string& key : {std::string(s["camera"]) + "_" + s["side"], std::string("all")}) {
      ai[key].add(foundAi, mean, worst, msAi);
    }
  }
  for (const auto& kv : classic) cornerSummary("classic", kv.first, kv.second);
  for (const auto& kv : ai) cornerSummary("detector", kv.first, kv.second);
  uninit_card_ai();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string models, scenesDir;
  int scanType = 3;
  bool keepLog = false;
  bool corners = false, truthSize = false;
  std::string dump;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--models" && i + 1 < argc)
      models = argv[++i];
    else if (a == "--scenes" && i + 1 < argc)
      scenesDir = argv[++i];
    else if (a == "--scan-type" && i + 1 < argc)
      scanType = std::atoi(argv[++i]);
    else if (a == "--log")
      keepLog = true;
    else if (a == "--dump" && i + 1 < argc)
      dump = argv[++i];
    else if (a == "--corners")
      corners = true;
    else if (a == "--size" && i + 1 < argc)
      truthSize = std::string(argv[++i]) == "truth";
    else {
      std::fprintf(stderr,
                   "usage: vyrcardmeasure --models DIR --scenes DIR [--scan-type 3] [--log] [--dump DIR]\n"
                   "       vyrcardmeasure --corners --models DIR --scenes DIR [--size camera|truth]\n");
      return 2;
    }
  }
  const std::vector<cardfx::CardScene> scenes = cardfx::loadCardScenes(scenesDir);
  if (models.empty() || scenes.empty()) {
    std::fprintf(stderr, "vyrcardmeasure: no models directory or no scenes in %s\n", scenesDir.c_str());
    return 1;
  }
  // Records go to the original standard output; the library's lines to /dev/null.
  if (!keepLog)
    if (FILE* out = quietLibraryOutput()) g_out = out;
  vyr_set_log_dummy(keepLog ? 0 : 1);
  setDebugShow(0);
  if (corners) return measureCorners(scenes, models, truthSize);
  set_card_back_reader(captureBack);

  std::map<std::string, Tally> tallies;
  for (const char* camera : {"new", "old"}) {
    bool ready = false;
    for (const cardfx::CardScene& s : scenes) {
      if (s["camera"] != camera) continue;
      if (!ready) {
        const int rc = vyrocr_init(models.c_str(), "", std::strcmp(camera, "new") == 0 ? 1 : 0);
        if (rc != 0) {
          std::fprintf(stderr, "vyrcardmeasure: vyrocr_init(%s) = %d\n", models.c_str(), rc);
          return 1;
        }
        vyrocr_set_scan_type(scanType);
        setDetectMode(1);
        ready = true;
      }
      cv::Mat img = cv::imread(s.image(), cv::IMREAD_COLOR);
      if (img.empty()) continue;

      // The side decision alone (the frames are rendered 1600 columns wide).
      cv::Mat card;
      bool isfront = false;
      cv::Rect face;
      const int located = detect_card(img, card, isfront, face, isOldCamera());
      const bool sideRight = located == 0 && isfront == s.front();

      g_back = Captured();
      OCR_RESULT result;
      const double t0 = vyr_get_current_time();
      const int code = vyrocr_scan_mat(img, 0, result);
      const double ms = vyr_get_current_time() - t0;

      bool right = false;
      bool level = false;
      bool read = false, wrong = false;
      std::string detail;
      if (s.front()) {
        const double tilt = cardfx::titleTilt(g_cropimg, s);
        const cv::Size2f size = s.cardSize();
        const bool cropSize = !g_cropimg.empty() && std::fabs(g_cropimg.cols + 20 - size.width) < 0.08 * size.width &&
                              std::fabs(g_cropimg.rows + 20 - size.height) < 0.08 * size.height;
        right = code == 0 && !g_back.reached;
        level = right && !g_faceimg.empty() && cropSize && std::fabs(tilt) < 1.0;
        char buf[96];
        std::snprintf(buf, sizeof buf, "tilt=%.2f crop=%dx%d crop_ok=%d face=%d", tilt, g_cropimg.cols,
                      g_cropimg.rows, cropSize ? 1 : 0, g_faceimg.empty() ? 0 : 1);
        detail = buf;
      } else {
        const int held = g_back.reached ? cardfx::backLinesHeld(g_back.card, g_back.lines) : -2;
        right = g_back.reached && held == 3;
        const std::string bad = code == 0 ? cardfx::backMismatches(result, s) : std::string();
        read = code == 0 && bad.empty();
        wrong = code == 0 && !bad.empty();
        detail = "lines=" + std::to_string(g_back.lines.size()) + " held=" + std::to_string(held) +
                 " read=" + std::to_string(read ? 1 : 0) + (wrong ? " wrong_fields=" + bad : std::string());
        if (wrong) detail += " mrz=[" + std::string(result.mrz) + "]";
      }
      // Where the side decision saw the holder's face, as fractions of the card.
      char faceAt[80] = "face_at=none";
      if (located == 0 && isfront && !card.empty())
        std::snprintf(faceAt, sizeof faceAt, "face_at=%.3f,%.3f,%.3f,%.3f", face.x / double(card.cols),
                      face.y / double(card.rows), face.width / double(card.cols), face.height / double(card.rows));
      std::fprintf(g_out, "scene name=%s code=%d located=%d side=%d right=%d ms=%.1f %s %s\n", s.name.c_str(), code,
                   located, sideRight ? 1 : 0, right ? 1 : 0, ms, faceAt, detail.c_str());
      if (!right && !dump.empty()) {
        const cv::Mat shown = g_back.reached ? drawLineRects(g_back.card, g_back.lines) : g_cropimg;
        if (!shown.empty()) cv::imwrite(dump + "/" + s.name + ".png", shown);
        if (g_back.reached) {
          cv::imwrite(dump + "/" + s.name + "_card.png", g_back.card);
          if (FILE* f = std::fopen((dump + "/" + s.name + "_lines.txt").c_str(), "w")) {
            for (const cv::Rect& r : g_back.lines) std::fprintf(f, "%d %d %d %d\n", r.x, r.y, r.width, r.height);
            std::fclose(f);
          }
        }
      }
      std::set<std::string> keys{std::string(camera) + "_" + s["side"], "all"};
      if (s["upside_down"] == "1") keys.insert(std::string(camera) + "_" + s["side"] + "_upside");
      for (const std::string& key : keys) {
        Tally& t = tallies[key];
        ++t.scenes;
        t.side += sideRight ? 1 : 0;
        t.right += right ? 1 : 0;
        t.level += level ? 1 : 0;
        t.read += read ? 1 : 0;
        t.wrong += wrong ? 1 : 0;
        if (!s.front() && code < 0) ++t.failures[code];
        t.ms.push_back(ms);
      }
    }
  }
  for (const auto& kv : tallies) summary(kv.first.c_str(), kv.second);
  vyrocr_unInit();
  return 0;
}
