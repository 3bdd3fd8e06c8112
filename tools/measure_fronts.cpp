// vyrfrontmeasure: the permit photo-side reader on rendered photo sides
// (tools/render_cards.py --photo-fields --cut: the upright card with a
// <name>.txt of truth holding the reader's line rectangles and the fields).
//
//   vyrfrontmeasure --models DIR --scenes DIR [--log] [--dump DIR]
//
// Each card is read through rapidocr_front with type argument 1 (the name in
// cells) and the camera generation of its truth, with the released
// recognisers and text detector. A card counts as right when the read
// returns 0 and cert_type, id, the three dates, sex and name all equal the
// truth; "wrong" counts the reads that return 0 with any field different.
// Per field, the record after the read is compared whatever the result
// (a read stops at its first failing step, so later fields stay empty).
// The same line images are also read with the name as one line
// (getFrontRslt name_mode 2: "name_line"), and the card-number probe
// checkFrontValid (region kind 1 for the old camera) is scored on its type
// ("probe_wrong": cards given the other permit's type).
// Output: one "card" record per card, then "summary" records per camera and
// "all". --dump writes the cards that are not right with their rectangles.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "page_truth.h"
#include "card_scan.h"
#include "global.h"
#include "photo_side_scenes.h"
#include "utils.h"
#include "vyr_crnn.h"
#include "vyr_log.h"

namespace {

FILE* g_out = stdout;

struct Tally {
  int cards = 0, right = 0, wrong = 0, number = 0, dates = 0, sex = 0, name = 0, nameLine = 0, probe = 0, probeWrong = 0;
  std::vector<double> ms;
};

void summary(const std::string& tag, const Tally& t) {
  std::vector<double> ms = t.ms;
  std::sort(ms.begin(), ms.end());
  const double n = t.cards > 0 ? t.cards : 1;
  std::fprintf(g_out,
               "summary set=%s cards=%d right=%d wrong=%d number=%.4f dates=%.4f sex=%.4f name=%.4f "
               "name_line=%.4f probe=%.4f probe_wrong=%d ms_median=%.1f\n",
               tag.c_str(), t.cards, t.right, t.wrong, t.number / n, t.dates / n, t.sex / n, t.name / n,
               t.nameLine / n, t.probe / n, t.probeWrong, ms.empty() ? 0.0 : ms[ms.size() / 2]);
}

// The name of the photo side read as one line from the same line images.
bool nameAsOneLine(cv::Mat& card, const std::vector<cv::Rect>& lines, const std::string& truth) {
  clearCardResult();
  card_result.cert_type = CERT_TAIWAN_RESIDENT;
  cv::Mat date;
  mergeCols(card(lines[1]), card(lines[3]), date);
  getFrontRslt(card(lines[0]), card(lines[2]), card(lines[4]), date, 1, 1, 1, 0, 0, 0, 0, 2);
  return truth == card_result.name;
}

}  // namespace

int main(int argc, char** argv) {
  std::string models, scenesDir, dump;
  bool keepLog = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--models" && i + 1 < argc)
      models = argv[++i];
    else if (a == "--scenes" && i + 1 < argc)
      scenesDir = argv[++i];
    else if (a == "--log")
      keepLog = true;
    else if (a == "--dump" && i + 1 < argc)
      dump = argv[++i];
    else {
      std::fprintf(stderr, "usage: vyrfrontmeasure --models DIR --scenes DIR [--log] [--dump DIR]\n");
      return 2;
    }
  }
  const std::vector<cardfx::CardScene> scenes = cardfx::loadCardScenes(scenesDir);
  if (models.empty() || scenes.empty()) {
    std::fprintf(stderr, "vyrfrontmeasure: no models directory or no cards in %s\n", scenesDir.c_str());
    return 1;
  }
  // Records go to the original standard output; the library's lines to /dev/null.
  if (!keepLog)
    if (FILE* out = quietLibraryOutput()) g_out = out;
  vyr_set_log_dummy(keepLog ? 0 : 1);
  setDebugShow(0);
  if (init_crnn(&models[0], 0) != 0) {
    std::fprintf(stderr, "vyrfrontmeasure: init_crnn(%s) failed\n", models.c_str());
    return 1;
  }

  std::map<std::string, Tally> tallies;
  for (const cardfx::CardScene& s : scenes) {
    cv::Mat card = cv::imread(s.image(), cv::IMREAD_COLOR);
    std::vector<cv::Rect> lines = cardfx::photoSideLines(s, card.size());
    if (card.empty() || lines.size() != 5) continue;
    const int old = s.oldCamera();
    g_new_camera = old == 1 ? 0 : 1;

    clearCardResult();
    const double t0 = vyr_get_current_time();
    const int code = rapidocr_front(card, lines, 1, old);
    const double ms = vyr_get_current_time() - t0;
    const OCR_RESULT got = card_result;
    const cardfx::PhotoSideFields f = cardfx::comparePhotoSide(got, s);
    const bool right = code == 0 && f.all();
    const bool wrong = code == 0 && !f.all();

    const bool nameLine = nameAsOneLine(card, lines, s["name"]);
    clearCardResult();
    const int probeCode = checkFrontValid(card, old);
    const bool probe = probeCode == 0 && std::to_string(card_result.cert_type) == s["cert_type"];
    // A decided type that is not the card's (type 0 leaves the question open).
    const bool probeWrong = probeCode == 0 && !probe && card_result.cert_type != CERT_UNKNOWN;

    std::fprintf(g_out,
                 "card name=%s code=%d right=%d wrong=%d type=%d number=%d dates=%d sex=%d name=%d name_line=%d "
                 "probe=%d ms=%.1f id=%s birth=%s from=%s to=%s sex=%s name=%s\n",
                 s.name.c_str(), code, right, wrong, got.cert_type, f.number, f.dates, f.sex, f.name, nameLine, probe,
                 ms, got.id, got.birthday, got.valid_from, got.valid_to, got.sex, got.name);
    if (!right && !dump.empty()) cv::imwrite(dump + "/" + s.name + ".png", drawLineRects(card, lines));
    for (const std::string& key : {std::string(s["camera"]), std::string("all")}) {
      Tally& t = tallies[key];
      ++t.cards;
      t.right += right;
      t.wrong += wrong;
      t.number += f.number;
      t.dates += f.dates;
      t.sex += f.sex;
      t.name += f.name;
      t.nameLine += nameLine;
      t.probe += probe;
      t.probeWrong += probeWrong;
      t.ms.push_back(ms);
    }
  }
  for (const auto& kv : tallies) summary(kv.first, kv.second);
  uninit_crnn();
  return 0;
}
