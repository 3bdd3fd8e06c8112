#include "consensus.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "charmatch.h"
#include "global.h"
#include "matchocr.h"
#include "scan_frame.h"
#include "scan_utils.h"
#include "vyr_log.h"

#include <opencv2/imgproc.hpp>

namespace {

// The limits of a sure reading, chosen on the renderer's damaged pages and
// checked on damaged copies of real pages (tools/models/report.md, "How
// surely each engine reads"). A recogniser's margin is its symbol's lead
// over the next one as a share of its alphabet's weight at that step; at
// 0.75 the MRZ recogniser was wrong in 1 of 10,000 sure readings, and on a
// held-out damaged page it read D for O with 0.713 beside the English
// recogniser.
constexpr float kSureRecogniserMargin = 0.75f;
// Both recognisers read the same colour crop and err together: against the
// matcher (where a check cannot tell a character from its twin, or where
// the matcher is sure of another glyph) their agreement stands only when
// both are all but certain. On a damaged real page both read U for 0, the
// MRZ recogniser with a margin of 0.969, the English one 0.962; on the real
// pages their right readings against the matcher had 1.000 and down to
// 0.961.
constexpr float kCertainMrzMargin = 0.99f;
constexpr float kCertainEnglishMargin = 0.95f;
// The matcher's choice between a character and its twins that it is sure
// of: on the damaged pages a lead under this was as often wrong as right.
constexpr float kSureTwinChoice = 0.03f;
// A lead over the next glyph under this is all but a tie: the matcher's
// vote there does not make a second engine beside the English recogniser.
constexpr float kMatcherTie = 0.01f;
// A glyph the matcher's best template fits under this is damaged past
// every template, and its lead over the next says little: on the damaged
// sets, where no check covered the position and the English recogniser
// was not asked, the readings under it were 204 right and 2 wrong (one
// page's two passes), above it 1.1 million right and none wrong.
constexpr float kMatcherFits = 0.78f;
// A matcher that scores `final`'s own template this close to the glyph it
// reads is torn between the two and stands against neither: heavily
// blurred card names score H as W, M or N 0.02 to 0.04 ahead of H. Beside
// such a matcher the two recognisers' sure reading stands where the MRZ
// one reaches kSureMrzBesideTorn: on the first 719 held-out damaged pages
// of seed 4801 and 647 small turned pages of seed 4751 (detect mode 1;
// tools/engine_margins.py) all 195 such readings at 0.95 or more were
// right, and the one wrong (a T read for I) stood at 0.915. Under it the
// English recogniser must be all but certain: in the logs of 24 runs (the
// damaged sets of seeds 4830 and 4835 to 4838, 4769, 4770 and 4704 and the
// real copies of seeds 82, 86, 88 and 89; detect modes 1 and 2) such
// readings under 0.95 were 148 right and 3 wrong with it certain, 124
// right and 6 wrong without (four of them H for the M of MARTIN).
constexpr float kTornBetween = 0.045f;
constexpr float kSureMrzBesideTorn = 0.95f;
// A third glyph this close to the matcher's best leaves it among three. In
// the logs of damaged copies of real pages (seeds 47 and 49), held-out
// damaged and small turned pages (tools/engine_margins.py), such readings
// where no check covers the position were right at kSureMrzBesideTorn or
// more (433 of 433); below it 5 of 33 were wrong (H for the M of MARTIN,
// the MRZ recogniser at 0.876; Ds read O on small turned pages). The right
// ones refused there cost the page sets one to three pages each.
constexpr float kAmongThree = 0.015f;
// The matcher's lead at which it vouches for a character beside a sure but
// not certain MRZ recogniser: on a held-out damaged page both read O for a
// D, the matcher 18 points ahead of its next glyph; the limit cost 0.2% of
// the right readings of the development pages. A matcher this far ahead on
// a look-alike also stands against two recognisers whose MRZ one is not
// all but certain (pairVouches).
constexpr float kMatcherBesideMrz = 0.02f;
// The matcher's lead over the next glyph at which it stands against both
// recognisers: on a damaged real page they both read H for N (margins 0.758
// and 0.944) while the matcher read N 75 points ahead; on the damaged pages
// a lead of 70 or more against a right reading of both cost about one page
// in a hundred.
constexpr float kMatcherAgainst = 0.07f;
// Where no check covers a position and the matcher reads the glyph that the
// MRZ recogniser ranks next to `final`, two engines see that glyph, and the
// recogniser's word for `final` stands only from this margin: held-out
// damaged pages read JOHN as IOHN (the matcher J 0.021 ahead, the MRZ
// recogniser I at 0.761 with J next) and BERNARD as BERNARO (D 0.001
// ahead, O at 0.790 with D next), the English recogniser sure of the wrong
// letter each time. In the logs of twelve runs (held-out damaged seeds
// 4830, 4835 and 4836, small turned seed 4769, damaged real copies seeds 82
// and 86, detect modes 1 and 2; tools/engine_margins.py) such readings
// that the other rules vouched for were 3 right and 2 wrong under 0.80, 7
// right from 0.80 to 0.85.
constexpr float kMrzOverMatchedRunnerUp = 0.80f;
// Two glyphs scoring this much as templates of each other are one shape.
constexpr int kSameShape = 950;
// How much further one glyph leans to a character than another (the
// matcher's score of that character's template less its score of the
// other's) for the matcher to tell the two glyphs apart. On clean held-out
// pages a U and a 0 of one line, alike in whole (950 to 974), leaned apart
// by 0.047 to 0.168; the 0s of one damaged line spread over up to 0.097, so
// the lean alone vouches for nothing: it only keeps a reading the MRZ
// recogniser is all but certain of from being refused as one shape.
constexpr float kLeansApart = 0.04f;
// How much more alike (per mille, glyphs_alike) a glyph must be to the
// line's print of another character than to its print of the character
// handed out to count as that other one's shape: in the logs of three
// damaged sets, right readings the MRZ recogniser was not sure of came
// within 37 of another character's print the engines offered; the two
// misread Cs stood 58 and 96 nearer the C.
constexpr int kNearerOther = 50;
// A glyph this alike (glyphs_alike) to the line's own fillers is a filler's
// shape. In the logs of four damaged sets (5,400 pages), letters read right
// where a filler may stand, the MRZ recogniser short of certain, came to 874
// at most (849 where an engine offered the filler), and a K, the filler's
// twin, of a small real copy to 901 with the MRZ recogniser at 0.958; a
// filler of a small JPEG page read as C by all three engines (PC for P<,
// the MRZ recogniser at 0.845) scored 937.
constexpr int kFillerShape = 900;
// Characters whose templates score this much against each other may be
// taken for each other: only such pairs are compared glyph by glyph.
constexpr int kConfusableTemplates = 850;
// A character's twins are the characters a check passes in its place whose
// templates look this alike: across the six sheets 0 and U score 810 to
// 900, 8 and S 771 to 829, 6 and G 748 to 791, K and the filler 783 to 835;
// 5 and Z no more than 728, 1 and L 630.
constexpr int kTwinTemplates = 740;
// A symbol of a one-glyph crop read below this is taken for a stray stroke
// of a neighbour where another symbol of the crop is sure.
constexpr float kStrayStroke = 0.5f;

// A glyph whose ink lies less than this share as deep below its paper as
// the line's print does is faint (CharReadings::faint): the renderer's worn
// runs keep a third to two thirds of the print's contrast, and thin glyphs
// of small frames (L, T, J) measure down to about 0.5 without wear. On four
// held-out damaged sets 314 of 901 worn glyphs measured under it and none
// of 220,221 others; over thirteen damaged, real-copy and small turned sets
// (detect modes 1 and 2) 483 letters where no check covers them came out
// faint: 480 right, 450 of them with the MRZ recogniser at 0.95 or more,
// and a P read F twice, at 0.845 and 0.784.
constexpr float kFaintInk = 0.6f;
// Where no check covers a character, the sizes, as shares of the run's,
// at which the MRZ recogniser reads the run again (areas averaged), and
// the least margin it must read the character by at each. A build logging
// both on the first read of 26,369 right page readings (damaged, real-copy,
// small turned, small JPEG, dark surroundings and print condition sets)
// found 2 that either read otherwise or under 0.2 (a U read W at 0.11 at
// half size, a 0 of a visa's optional data read O at both); of 21 wrong
// page readings, 11 read the wrong character so at one of them (9 at half
// size, 5 at 0.6).
constexpr double kSmallerCuts[2] = {0.5, 0.6};
constexpr float kSureWhenSmaller = 0.2f;

const char* whitelistOf(char cls) {
  switch (cls) {
    case 'L': return wl_let;
    case 'N': return wl_num;
    default: return wl_2;
  }
}

// The published images and boxes of one line.
bool isDigit(char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; }

// Whether c is one of `set` (a position's twins, say); 0 is none.
bool oneOf(const std::string& set, char c) { return c != 0 && set.find(c) != std::string::npos; }

struct LineImages {
  cv::Mat* colour = nullptr;
  const std::vector<cv::Rect>* colourBoxes = nullptr;
  const cv::Mat* ink = nullptr;
  std::vector<cv::Rect> inkBoxes;
};

bool imagesOf(int line, int length, LineImages& out) {
  if (line == 1 || line == 2) {
    out.colour = line == 1 ? &g_rapidRec_line_1 : &g_rapidRec_line_2;
    out.colourBoxes = line == 1 ? &g_posRect1_rgb : &g_posRect2_rgb;
    out.ink = &g_line12_2;
    const std::size_t n = g_posRect_no_blank.size(), half = n / 2;
    if (line == 1)
      out.inkBoxes.assign(g_posRect_no_blank.begin(), g_posRect_no_blank.begin() + half);
    else
      out.inkBoxes.assign(g_posRect_no_blank.begin() + half, g_posRect_no_blank.end());
  } else if (line == 3) {
    out.colour = &g_rapidRec_line_3;
    out.colourBoxes = &g_posRect3_rgb;
    out.ink = &g_line3;
    out.inkBoxes = g_posRect3;
  } else {
    return false;
  }
  return length > 0 && static_cast<int>(out.colourBoxes->size()) >= length &&
         static_cast<int>(out.inkBoxes.size()) >= length && !out.colour->empty() && !out.ink->empty() &&
         out.ink->type() == CV_8UC1;
}

// How deep each glyph's ink lies below its paper on the colour line: the
// paper's level about the glyph (its brightest tenth) less the ink's (the
// darkest tenth of the box), -1 where the box lies outside the image.
std::vector<float> inkDepths(const cv::Mat& colour, const std::vector<cv::Rect>& boxes, int length) {
  std::vector<float> depth(static_cast<std::size_t>(std::max(length, 0)), -1.f);
  cv::Mat grey;
  if (colour.channels() == 3)
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  else if (colour.channels() == 4)
    cv::cvtColor(colour, grey, cv::COLOR_BGRA2GRAY);
  else if (colour.channels() == 1)
    grey = colour;
  if (grey.empty() || grey.depth() != CV_8U) return depth;
  const cv::Rect whole(0, 0, grey.cols, grey.rows);
  const auto level = [&](const cv::Rect& r, double share) {
    std::vector<uchar> v;
    v.reserve(static_cast<std::size_t>(r.area()));
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x) v.push_back(grey.at<uchar>(y, x));
    const auto k = v.begin() + static_cast<std::ptrdiff_t>(share * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), k, v.end());
    return static_cast<float>(*k);
  };
  for (int p = 0; p < length; ++p) {
    const cv::Rect box = boxes[static_cast<std::size_t>(p)] & whole;
    if (box.width < 1 || box.height < 1) continue;
    const cv::Rect about =
        cv::Rect(box.x - box.width / 2, box.y - box.height / 4, box.width * 2, box.height + box.height / 2) & whole;
    depth[static_cast<std::size_t>(p)] = std::max(0.f, level(about, 0.9) - level(box, 0.1));
  }
  return depth;
}

// The templates of each whitelist a line's positions are matched against,
// made ready once for the line.
class PreparedTemplates {
 public:
  const MatchTemplates& of(const std::string& wl) {
    auto it = prepared_.find(wl);
    if (it == prepared_.end()) {
      std::vector<int> idx(wl.size());
      getIdxOfString(wl.c_str(), idx.data());
      it = prepared_.emplace(wl, std::make_unique<MatchTemplates>(getTpl(-1, 0), idx.data(), static_cast<int>(idx.size())))
               .first;
    }
    return *it->second;
  }

 private:
  std::map<std::string, std::unique_ptr<MatchTemplates>> prepared_;
};

// How much further the glyph in a box of the line leans to character x than
// to y: the matcher's score of x's template there less its score of y's.
class LineLeans {
 public:
  LineLeans(const cv::Mat& ink, const std::vector<cv::Rect>& boxes, PreparedTemplates& templates)
      : ink_(ink), boxes_(boxes), templates_(templates) {}
  float operator()(int p, char x, char y) {
    if (p < 0 || p >= static_cast<int>(boxes_.size())) return 0.f;
    _ocrRslt best = {' ', 0};
    std::vector<_ocrRslt> candidates;
    if (charMatch_d(ink_, boxes_[static_cast<std::size_t>(p)], templates_.of(std::string{x, y}), best, candidates) != 0)
      return 0.f;
    int sx = 0, sy = 0;
    for (const _ocrRslt& c : candidates) {
      if (c.ch == x) sx = c.conf;
      if (c.ch == y) sy = c.conf;
    }
    return static_cast<float>(sx - sy) / 1000.f;
  }

 private:
  const cv::Mat& ink_;
  const std::vector<cv::Rect>& boxes_;
  PreparedTemplates& templates_;
};

// The matcher's best and next glyph in one box among `prepared`'s glyphs,
// and its score of `final`'s template there (finalFit).
EngineReading matcherReading(const cv::Mat& ink, const cv::Rect& box, const MatchTemplates& prepared, char final,
                             float& finalFit) {
  EngineReading r;
  finalFit = 0.f;
  if (box.width <= 0 || box.height <= 0) return r;
  _ocrRslt best = {' ', 0};
  std::vector<_ocrRslt> candidates;
  if (charMatch_d(ink, box, prepared, best, candidates) != 0 || candidates.empty()) return r;
  const int next = candidates.size() > 1 ? candidates[1].conf : 0;
  if (candidates.size() > 1) r.next = candidates[1].ch;
  for (const _ocrRslt& c : candidates)
    if (c.ch == final) finalFit = static_cast<float>(c.conf) / 1000.f;
  r.ch = best.ch;
  r.certainty = static_cast<float>(best.conf) / 1000.f;
  r.margin = static_cast<float>(best.conf - next) / 1000.f;
  r.third = static_cast<float>(best.conf - (candidates.size() > 2 ? candidates[2].conf : 0)) / 1000.f;
  r.sure = matcherSure(best.conf, best.conf - next);
  return r;
}

// A recogniser's reading of a run, position by position; false when it does
// not read one character per position.
bool runReadings(const TextLine& t, int count, bool english, std::vector<EngineReading>& out) {
  out.assign(static_cast<std::size_t>(count), EngineReading());
  if (static_cast<int>(t.text.size()) != count || t.scores.size() != t.text.size()) return false;
  for (int i = 0; i < count; ++i) {
    EngineReading& r = out[static_cast<std::size_t>(i)];
    r.ch = t.text[static_cast<std::size_t>(i)];
    r.certainty = t.scores[static_cast<std::size_t>(i)];
    r.margin = i < static_cast<int>(t.margins.size()) ? t.margins[static_cast<std::size_t>(i)] : 0.f;
    if (t.runnersUp.size() == t.text.size()) r.next = t.runnersUp[static_cast<std::size_t>(i)];
    r.sure = recogniserSure(r.certainty, r.margin, english);
  }
  return true;
}

// One glyph's crop can take in a stroke of a neighbour, which a recogniser
// reads as a symbol of its own, unlikely (an 8 of a narrow print read "18",
// the 1 at 0.298 and the 8 at 0.981): where every symbol but one falls
// below kStrayStroke and that one is sure, it is the glyph's reading.
bool oneSureSymbol(const TextLine& t, bool english, std::vector<EngineReading>& out) {
  if (t.text.size() < 2 || t.scores.size() != t.text.size()) return false;
  int kept = -1;
  for (std::size_t i = 0; i < t.text.size(); ++i) {
    if (t.scores[i] < kStrayStroke) continue;
    if (kept >= 0) return false;
    kept = static_cast<int>(i);
  }
  if (kept < 0) return false;
  const auto i = static_cast<std::size_t>(kept);
  TextLine one;
  one.text.assign(1, t.text[i]);
  one.scores.assign(1, t.scores[i]);
  if (i < t.margins.size()) one.margins.assign(1, t.margins[i]);
  if (t.runnersUp.size() == t.text.size()) one.runnersUp.assign(1, t.runnersUp[i]);
  return runReadings(one, 1, english, out) && out[0].sure;
}

// A recogniser loses count in a run of fillers (its decoder merges a symbol
// repeated without a blank between): a reading of fillers only, however
// many, says each position of the run is a filler, as surely as its least
// sure symbol.
bool fillersOnly(const TextLine& t, int count, bool english, std::vector<EngineReading>& out) {
  if (t.text.empty() || t.text.find_first_not_of('<') != std::string::npos || t.scores.size() != t.text.size())
    return false;
  EngineReading r;
  r.ch = '<';
  r.certainty = *std::min_element(t.scores.begin(), t.scores.end());
  r.margin = t.margins.size() == t.scores.size() ? *std::min_element(t.margins.begin(), t.margins.end()) : 0.f;
  r.sure = recogniserSure(r.certainty, r.margin, english);
  out.assign(static_cast<std::size_t>(count), r);
  return true;
}

// The template likeness of two characters on the sheet in use, worked out
// once per pair and line.
class TemplateLikeness {
 public:
  TemplateLikeness() { std::fill(&known_[0][0], &known_[0][0] + kGlyphCount * kGlyphCount, -1); }
  int operator()(char a, char b) {
    const int ia = getIdxOfChar(a), ib = getIdxOfChar(b);
    if (ia < 0 || ib < 0) return 0;
    int& k = known_[ia][ib];
    if (k < 0) {
      cv::Mat* t = getTpl(-1, 0);
      k = known_[ib][ia] = std::min(matchAChar_d(t[ia], t[ib]), matchAChar_d(t[ib], t[ia]));
    }
    return k;
  }

 private:
  int known_[kGlyphCount][kGlyphCount];
};

// The other characters of the run's class that the run's check passes in
// text[p]'s place (rivals), and those of them whose templates look like
// text[p]'s (twins).
void rivalsOf(const char* text, int p, const ReadRun& run, TemplateLikeness& alike, std::string& rivals,
              std::string& twins) {
  rivals.clear();
  twins.clear();
  if (!run.check || run.itemFirst < 0 || run.itemLast < run.itemFirst || p < run.itemFirst || p > run.itemLast)
    return;
  std::string item(text + run.itemFirst, text + run.itemLast + 1);
  const char c = text[p];
  for (const char* t = whitelistOf(run.cls); *t != '\0'; ++t) {
    if (*t == c) continue;
    item[static_cast<std::size_t>(p - run.itemFirst)] = *t;
    if (!run.check(&item[0])) continue;
    rivals += *t;
    if (alike(c, *t) >= kTwinTemplates) twins += *t;
  }
}

// The glyphs the matcher takes a position for: its best, and its next where
// it cannot choose between the two.
std::string matchedAs(const CharReadings& c) {
  std::string as;
  if (c.matcher.ch != 0) as += c.matcher.ch;
  if (c.matcher.next != 0 && c.matcher.margin < kSureTwinChoice) as += c.matcher.next;
  return as;
}

// Whether the matcher takes two positions for one glyph.
bool matchedLike(const CharReadings& a, const CharReadings& b) {
  const std::string x = matchedAs(a), y = matchedAs(b);
  return x.find_first_of(y) != std::string::npos;
}

void logReadings(const char* label, int line, int p, const CharReadings& c) {
  // The matcher's reading among the whole class, where it differs from its
  // choice among the character and its twins.
  char freeReading[16] = "";
  if (c.matcherFree != 0 && c.matcherFree != c.matcher.ch)
    std::snprintf(freeReading, sizeof freeReading, ", free %c", c.matcherFree);
  char inkNote[32] = "";
  if (c.inkShare < 0.8f) std::snprintf(inkNote, sizeof inkNote, ", ink %.2f%s", c.inkShare, c.faint() ? " faint" : "");
  vyr_log(0, "%s: line %d [%d] %c: match %c %.3f %.3f (next %c) %.3f, mrz %c %.3f %.3f, en %c %.3f %.3f, %d sure%s%s%s%s%s%s%s%s%s%s, third %.3f, runners-up %c %c", label,
          line, p, c.final, c.matcher.ch ? c.matcher.ch : '-', c.matcher.certainty, c.matcher.margin,
          c.matcher.next ? c.matcher.next : '-', c.finalFit,
          c.mrz.ch ? c.mrz.ch : '-', c.mrz.certainty, c.mrz.margin, c.english.ch ? c.english.ch : '-',
          c.english.certainty, c.english.margin, c.votes(), c.twins.empty() ? "" : ", twins ", c.twins.c_str(), freeReading,
          c.matcherTorn ? ", torn on a small turned frame" : "", c.matcherAmongThree ? ", among three" : "",
          c.matcherAcrossKinds() ? ", across kinds" : "", inkNote,
          c.turnedUnchecked ? ", turned" : "", c.runnerUpShared() ? ", one runner-up" : "",
          c.vouched() ? "" : ", not vouched", c.matcher.third,
          c.mrz.next ? c.mrz.next : '-', c.english.next ? c.english.next : '-');
  if (c.englishAside.ch != 0)
    vyr_log(0, "%s: line %d [%d] %c: aside %c %.3f %.3f (next %c)", label, line, p, c.final, c.englishAside.ch,
            c.englishAside.certainty, c.englishAside.margin, c.englishAside.next ? c.englishAside.next : '-');
  for (int i = 0; i < 2; ++i) {
    const EngineReading& r = c.mrzSmaller[i];
    if (c.doubtedWhenSmaller(i))
      vyr_log(0, "%s: line %d [%d] %c: at %.1f %c %.3f %.3f (next %c)", label, line, p, c.final, kSmallerCuts[i], r.ch,
              r.certainty, r.margin, r.next ? r.next : '-');
  }
}

}  // namespace

int CharReadings::votes() const {
  int n = 0;
  for (const EngineReading* r : {&matcher, &mrz, &english})
    if (r->sure && r->ch == final) ++n;
  return n;
}

bool CharReadings::vouched() const {
  // On small turned pages all three engines read O for the D of SCHMIDT (the
  // matcher 0.018 ahead, the MRZ recogniser 0.946, the English one 0.993) and
  // M for the H of HORVAT (0.026 ahead, the MRZ recogniser 0.800): a reading
  // the matcher can barely choose there stands on an all but certain MRZ
  // recogniser only.
  const bool certainMrzBesideEnglish = mrz.ch == final && english.ch == final && mrz.margin >= kCertainMrzMargin;
  if (matcherTorn) return certainMrzBesideEnglish;
  // A matcher barely choosing between a letter and a digit where neither a
  // check nor the format tells them apart leaves the choice to a sure MRZ
  // recogniser: on a JPEG copy of a real visa the B of its optional data
  // came back as 8, the matcher 0.011 ahead of B, the MRZ recogniser 8 at
  // 0.668 and the English one at 0.986, both ranking B next; another copy
  // read the same glyph B just as narrowly.
  if (matcherAcrossKinds() && !(mrz.sure && mrz.ch == final)) return false;
  // A faint glyph stands on an MRZ recogniser as sure as beside a torn
  // matcher or on a sure English one: the P of PAUL in a worn run, its bowl
  // faded open, came back as F from the matcher (0.069 ahead of P) and the
  // MRZ recogniser (0.845), the English one reading F unsure (0.581), all
  // three ranking P next.
  if (faint() && !mrzSureOfFinal() && !(english.ch == final && english.sure))
    return false;
  if (matcherAmongThree && !mrzSureOfFinal()) return false;
  if (runnerUpShared()) return false;
  // Where no check covers a letter, a matcher short of a sure choice (under
  // kSureTwinChoice) beside an English recogniser all but certain of the
  // matcher's next glyph leaves two engines on that glyph, however certain
  // the MRZ recogniser: on a small JPEG page the S of JONAS came back as E,
  // the matcher reading E 0.005 ahead of S (0.011 at another binarisation),
  // the MRZ recogniser E at 0.997 and the English one S at 0.995. In the
  // logs of 44,000 page readings such letters were otherwise all refused
  // already, right (15) or wrong (1). Fillers are left out (the English
  // recogniser reads none, and takes them for C), and so is a next glyph
  // that is only another template of `final`.
  if (!checked && final != '<' && matcher.ch == final && matcher.margin < kSureTwinChoice && matcher.next != 0 &&
      matcher.next != final && english.ch == matcher.next && english.margin >= kCertainEnglishMargin)
    return false;
  // On a small turned frame the English recogniser's word kept aside
  // (englishAside), all but certain of the glyph that the matcher and the
  // MRZ recogniser both rank next, leaves the character refused: small turned
  // passports came back with HANSEN as MANSEN and HORVAT as MORVAT, the
  // matcher M 0.076 and 0.063 ahead of H, the MRZ recogniser M at 0.751 and
  // 0.940, the English one, which the pair did not need, H at 0.959 and 0.964.
  // Certain of a glyph only the MRZ recogniser ranks next, it was the one
  // wrong: it read E at 0.966 for a right I and D at 0.970 for a right O.
  if (englishAside.ch != 0 && englishAside.ch != final && englishAside.margin >= kCertainEnglishMargin &&
      englishAside.ch == matcher.next && englishAside.ch == mrz.next)
    return false;
  // Where no check covers a character, the MRZ recogniser reads its run
  // again at half and at 0.6 of the size, where the areas averaged smooth
  // out JPEG blocks, noise and blur that a full-size reading can take for
  // strokes: a right reading stays sure there, and a reading made of those
  // artefacts turns to the print's own glyph or loses its lead. Engines all
  // sure of E for the C of GARCIA on a small JPEG page and of H for the N of
  // VIRTANEN on a small JPEG copy: at half size the MRZ recogniser read C
  // and N. Of M for the H of HANSEN on a small turned page: M by a margin of
  // 0.017. Of D for the O of OLIVIA on a blurred JPEG copy: O at 0.6. Where
  // the MRZ recogniser reads another character at full size, the other two
  // vouch against it as before: the smaller cuts test its own reading.
  // Under a check that weighs a letter and a digit alike the same holds of
  // the twin: a small JPEG passport's document number came back with S as
  // 8, all three engines on 8 (the matcher 0.020 ahead of S, the MRZ
  // recogniser at 0.846, the English one at 0.969); at half size, 8 by
  // 0.032 with S next. There only a twin counts: the halved run of a number
  // reads 0 as O often enough, and the check tells those apart.
  if (testedSmaller())
    for (int i = 0; i < 2; ++i)
      if (doubtedWhenSmaller(i)) return false;
  // Where no check covers the position, a matcher barely reading `final`
  // and an English recogniser unsure of it that both rank one glyph next
  // see that glyph as well, and the MRZ recogniser's margin must reach
  // kSureMrzBesideTorn, as beside a torn matcher: on a small JPEG page the
  // C of LUCAS came back as E, the matcher reading E 0.014 ahead of C, the
  // MRZ recogniser E at 0.938, the English one E at 0.425 with C next. At
  // all but certain (0.99) it refused twice as many right readings (MRZ
  // margins of 0.959 to 0.982) on the damaged sets.
  if (!checked && matcher.ch == final && matcher.margin < kSureTwinChoice && english.ch == final && !english.sure &&
      english.next != 0 && english.next == matcher.next && mrz.margin < kSureMrzBesideTorn)
    return false;
  // All three engines alike vouch for a character under a check (which
  // leaves a wrong reading only its twins), elsewhere when a recogniser is
  // sure of it: the matcher is sure of most of its errors, and in a name on
  // a small turned page all three read D for O, the recognisers with
  // margins of 0.58 and 0.07. A matcher all but tied with its next glyph
  // leaves that to the MRZ recogniser (a visa's document code VC read VE,
  // the matcher 0.002 ahead of C, the MRZ recogniser 0.331, the English one
  // 0.957; the 272-pixel UK specimen's D reads with the matcher 0.018
  // ahead, the MRZ recogniser 0.580, the English one 0.927).
  // (Under a check the matcher reads `final` only where, free to read any
  // glyph of the class, it reads no other character the check passes.)
  // A check stands behind the three only where the matcher chooses `final`
  // over the characters the check passes in its place; between `final` and
  // one of them it tells nothing, and a recogniser must be sure: the MRZ
  // one, or the English one all but certain (or sure beside a matcher
  // leading its next glyph, as where no check covers the position). On a
  // small JPEG page the state code GRC came back as GRE (the state table
  // holds both), the matcher reading E 0.014 ahead of C, the recognisers E
  // at margins of 0.41 and 0.07; a blurred APEC back's code CP reads with
  // the matcher 0.007 ahead of R, the English recogniser P at 0.991.
  const auto twin = [this](char c) { return oneOf(rivals, c); };
  const bool matcherFreeRival = checked && twin(matcherFree);
  // The matcher, free among the class, reading a character the check passes
  // here reads against `final`, whatever it chooses among the twins.
  const bool matcherTwin =
      twin(matcher.ch) || (matcher.margin < kSureTwinChoice && twin(matcher.next)) || matcherFreeRival;
  if (matcher.sure && matcher.ch == final && !matcherFreeRival && mrz.ch == final && english.ch == final &&
      ((checked && (!matcherTwin || english.margin >= kCertainEnglishMargin)) || mrz.sure ||
       (english.sure && matcher.margin >= kMatcherTie)))
    return true;
  // The matcher reads another glyph barely ahead of its next one (a heavily
  // blurred card's M read W 0.003 to 0.015 ahead, its B read D 0.017 ahead),
  // a choice as often wrong as right: as where it barely reads `final`, an
  // all but certain MRZ recogniser with the English one reading alike
  // decides. An English recogniser unsure of `final` that ranks the
  // matcher's glyph next reads both, and leaves the MRZ recogniser alone: on
  // a small turned JPEG page the I of a name came back as T, the matcher
  // reading I 0.012 ahead, the MRZ recogniser T at 0.999, the English one T
  // at a margin of 0.406 with I next.
  if (!checked && matcher.ch != 0 && matcher.ch != final) {
    if (mrz.ch == final && mrz.next == matcher.ch && mrz.margin < kMrzOverMatchedRunnerUp) return false;
    if (matcher.margin < kSureTwinChoice && certainMrzBesideEnglish && (english.sure || english.next != matcher.ch))
      return true;
    // A matcher torn between its glyph and `final` stands against neither,
    // and the two recognisers decide: reading `final` surely, the MRZ one at
    // kSureMrzBesideTorn or more (a blurred card's H read as W 0.023 ahead
    // beside recognisers at 0.989 and 0.935), or the English one all but
    // certain; short of both, however little the matcher leads (the pair's
    // own rule lets two recognisers stand against a matcher short of
    // kMatcherAgainst), they vouch for nothing: on JPEG copies of a real
    // page the M of MARTIN came back as H, the matcher reading M 0.012 ahead
    // of N and H 0.029 behind, the recognisers H at 0.920 and 0.914; on a
    // small turned page the D of SCHMIDT came back as O, the matcher reading
    // B 0.011 ahead of D and O 0.019 behind, the recognisers O at 0.867 and
    // 0.879. Where both recognisers rank the matcher's own glyph next, all
    // three engines are between the same two glyphs; the recognisers read
    // one crop and err together, so the MRZ one must be all but certain: on
    // a small JPEG copy of a real page the M of SPECIMEN came back as N, the
    // matcher reading M 0.028 ahead, the MRZ recogniser N at 0.955, the
    // English one N at 0.869, both ranking M next.
    if (matcher.certainty - finalFit < kTornBetween) {
      const bool bothRankMatched = mrz.next == matcher.ch && english.next == matcher.ch;
      if (bothRankMatched && mrz.margin < kCertainMrzMargin && english.margin < kCertainEnglishMargin) return false;
      if (mrzSureOfFinal() && english.ch == final && english.sure) return true;
      if (mrz.margin < kSureMrzBesideTorn && english.margin < kCertainEnglishMargin) return false;
    }
  }
  if (!checked) return pairVouches();
  const auto says = [this](const EngineReading& r) { return r.sure && r.ch == final; };
  // Where no engine reads a twin, nor another character the check passes
  // in its place, the check tells the character from every reading
  // offered: one sure engine behind it is enough. A matcher that cannot
  // choose between the character and a twin reads both, and so does a
  // recogniser not sure of the character whose next likeliest symbol is a
  // twin (on a small turned page the matcher read a document number's S
  // as 8 0.032 ahead, and the MRZ recogniser 8 at 0.158). (A sex read F by
  // one engine and M by another is no such case: both are sex codes.)
  const auto readsTwin = [&](const EngineReading& r) { return twin(r.ch) || (!r.sure && twin(r.next)); };
  const bool matcherSays = says(matcher) && !matcherFreeRival;
  // A character no engine reads, put in by a repair because the check
  // passes it, has only that check behind it, and a check passes two errors
  // that make up for each other: on a small JPEG page the MRZ recogniser
  // read an 8 for a 6, unsurely, and the O/0 repair turned the 0 beside it,
  // read 0 by the matcher and by the MRZ recogniser at 1.000, into an O.
  // A recogniser not sure of its symbol whose runner-up is the character
  // reads it too: all three engines read a blurred document number's last
  // 0 as O, the recognisers at margins of 0.18 and 0.04 with 0 next, and
  // there the check digit tells O from 0.
  const auto reads = [this](const EngineReading& r) { return r.ch == final || (!r.sure && r.next == final); };
  if (matcherFree != 0 && matcherFree != final && !reads(mrz) && !reads(english)) return false;
  if (!matcherTwin && !readsTwin(mrz) && !readsTwin(english)) return says(matcher) || says(mrz) || says(english);
  if (matcherSays && (says(mrz) || says(english)) && pairVouches()) return true;
  if (says(mrz) && says(english) && mrz.margin >= kCertainMrzMargin && english.margin >= kCertainEnglishMargin &&
      pairVouches())
    return true;
  // A blurred glyph the matcher cannot place between the twins, or one that
  // leans to the twin less than the line's own twins do while the MRZ
  // recogniser is all but certain (a print whose 0s the templates take for
  // U): the MRZ recogniser surely, and the English one, read the character.
  // Beside an MRZ recogniser short of kSureMrzBesideTorn, an English one
  // unsure of the character that ranks a twin next reads both: on a small
  // JPEG page the state code GRC came back as GRE, the matcher reading C
  // 0.001 ahead of E, the MRZ recogniser E at 0.898 and the English one E
  // at 0.490, both ranking C next. Where the English recogniser's next is
  // the very twin the matcher reads, two engines see that twin and only the
  // MRZ recogniser reads the character surely, however certain: the same
  // state code came back as GRE with the matcher reading C 0.011 ahead, the
  // MRZ recogniser E at 0.999 and the English one E at 0.168, C next.
  const bool englishTorn = !english.sure && english.next != 0 && twins.find(english.next) != std::string::npos &&
                           (mrz.margin < kSureMrzBesideTorn || english.next == matcher.ch);
  return says(mrz) && english.ch == final && !englishTorn && matcher.ch != final &&
         (matcher.margin < kSureTwinChoice || (matcherOutleaned && mrz.margin >= kCertainMrzMargin));
}

bool CharReadings::runnerUpShared() const {
  // On a small turned page all three engines read S for the G of HUGO, each
  // ranking G next: the matcher 0.035 ahead, the MRZ recogniser at 0.776,
  // the English one at 0.882. Where the matcher is torn (its lead under
  // kTornBetween) and the MRZ recogniser short of kSureMrzBesideTorn, both
  // ranking one glyph next, the English recogniser must be asked, and
  // stands for `final` only when certain of it or when it ranks another
  // glyph next. Level pages are left out: the 272-pixel UK specimen's D
  // reads with the matcher 0.018 ahead of O, the MRZ recogniser at 0.580
  // and the English one at 0.927, all three ranking O next. But there a
  // matcher all but tied (under kMatcherTie) beside an English recogniser
  // that ranks the same glyph next leaves every engine between the two
  // glyphs, however certain the English one: on a small JPEG page the D of
  // LINDQVIST came back as O, the matcher 0.008 ahead of D, the MRZ
  // recogniser O at 0.927 and the English one at 0.971, all three ranking D
  // next.
  if (checked || final == '<' || matcher.ch != final || mrz.ch != final || matcher.next == 0 ||
      mrz.next != matcher.next || matcher.margin >= kTornBetween || mrz.margin >= kSureMrzBesideTorn)
    return false;
  if (!turnedUnchecked)
    return matcher.margin < kMatcherTie && english.ch == final && english.next == matcher.next;
  return english.ch != final || (english.margin < kCertainEnglishMargin && english.next == matcher.next);
}

bool CharReadings::matcherAcrossKinds() const {
  return !checked && lettersAndDigits && final != '<' && matcher.ch == final && matcher.next != 0 &&
         matcher.next != '<' && isDigit(final) != isDigit(matcher.next) && matcher.margin < kSureTwinChoice;
}

bool CharReadings::pairVouches() const {
  const auto says = [this](const EngineReading& r) { return r.sure && r.ch == final; };
  const auto against = [this](const EngineReading& r, float limit) {
    return r.ch != 0 && r.ch != final && r.margin >= limit;
  };
  // Beside the matcher a sure MRZ recogniser stands when it is certain, or
  // when the matcher leads and the English recogniser does not read a
  // look-alike: on a small JPEG page the matcher (0.041 ahead) and the MRZ
  // recogniser (0.981) read O for a D that the English one read. A lead
  // short of a sure choice needs the English recogniser reading alike: on
  // a small JPEG page the matcher (0.024 ahead) and the MRZ recogniser
  // (0.928) read E for the S of JENSEN. Where no check covers the
  // position, a glyph no template fits (under kMatcherFits) makes the
  // matcher a second engine only once the English recogniser (which reads
  // no fillers) has been asked and does not read another character surely:
  // on a small JPEG page the U of NGUYEN came back as W, the matcher's W
  // fitting at 0.74 to 0.78 (0.003 ahead of I, or 0.059 ahead of O), the
  // MRZ recogniser W at 0.995 or 0.842, the English one, once asked, U at
  // 0.79 and 0.955. An unsure English reading does not stand against the
  // pair: a small JPEG visa's L of CLARA, fitting at 0.777, reads with the
  // MRZ recogniser at 1.000 and the English one E at 0.22 with L next.
  if (says(matcher) && says(mrz) &&
      (checked || final == '<' || matcher.certainty >= kMatcherFits ||
       (english.ch != 0 && !against(english, kSureRecogniserMargin))) &&
      (mrz.margin >= kCertainMrzMargin ||
       (matcher.margin >= kMatcherBesideMrz && !englishLookalike &&
        (matcher.margin >= kSureTwinChoice || english.ch == final))))
    return true;
  // The English recogniser errs often where the MRZ recogniser does not:
  // beside the matcher it does not stand against a sure MRZ recogniser, and
  // beside a matcher all but tied it needs the MRZ recogniser reading alike
  // surely (the VC read VE above).
  if (says(matcher) && says(english))
    return !against(mrz, kSureRecogniserMargin) && (matcher.margin >= kMatcherTie || says(mrz));
  // The two recognisers read the same colour crop and err together: their
  // pair does not stand against a matcher sure of another glyph unless both
  // are all but certain (a wide print that the matcher's templates misfit).
  // Against a matcher that reads a look-alike of theirs as far ahead as it
  // must be to vouch beside the MRZ recogniser, they stand only when the MRZ
  // recogniser is all but certain: on a small turned page both read D for
  // an O (0.80 and 0.92) that the matcher read 28 points ahead.
  // A matcher whose glyph leads `final`'s own template by kMatcherAgainst
  // or more, though a third glyph stands closer, stands against a pair whose
  // MRZ recogniser is short of kSureMrzBesideTorn: on a small JPEG copy of a
  // real page both read E for the I of OLIVIA (0.919 and 0.969), the
  // matcher reading I 0.059 ahead of Z and 0.105 ahead of E.
  if (says(mrz) && says(english)) {
    if (matcherLookalike && matcher.margin >= kMatcherBesideMrz && mrz.margin < kCertainMrzMargin) return false;
    if (mrz.margin >= kCertainMrzMargin && english.margin >= kCertainEnglishMargin) return true;
    const bool farFromFinal = matcher.ch != 0 && matcher.ch != final && matcher.certainty - finalFit >= kMatcherAgainst;
    return !against(matcher, kMatcherAgainst) && !(farFromFinal && mrz.margin < kSureMrzBesideTorn);
  }
  return false;
}

bool CharReadings::faint() const { return !checked && final != '<' && inkShare < kFaintInk; }

bool CharReadings::mrzSureOfFinal() const { return mrz.ch == final && mrz.margin >= kSureMrzBesideTorn; }

bool CharReadings::testedSmaller() const {
  if (final == '<' || mrz.ch != final) return false;
  if (!checked) return true;
  for (char t : twins)
    if (t != '<' && isDigit(t) != isDigit(final)) return true;
  return false;
}

bool CharReadings::doubtedWhenSmaller(int cut) const {
  const EngineReading& r = mrzSmaller[cut];
  if (r.ch == 0) return false;
  if (!checked) return r.ch != final || r.margin < kSureWhenSmaller;
  return r.ch != final ? oneOf(twins, r.ch) : r.margin < kSureWhenSmaller && oneOf(twins, r.next);
}

bool CharReadings::readsOtherWhenSmaller() const {
  if (!testedSmaller()) return false;
  for (const EngineReading& r : mrzSmaller)
    if (r.ch != 0 && r.ch != final && (!checked || oneOf(twins, r.ch))) return true;
  return false;
}

bool matcherSure(int, int margin) { return margin > 0; }

bool recogniserSure(float, float margin, bool) { return margin >= kSureRecogniserMargin; }

namespace {

// The colour crop of positions a..b of a line, as the recognisers read it.
cv::Mat runCut(cv::Mat& colour, const std::vector<cv::Rect>& boxes, int a, int b) {
  const cv::Rect r =
      cropCharRect(boxes, static_cast<int>(boxes.size()), a, b, colour.cols, colour.rows, 2, 2, 2, 2);
  return r.empty() ? cv::Mat() : colour(r);
}

// One recogniser's word on every position of a run into `slot` of the
// readings: the run read whole; where that reading does not hold one
// character per position, the words and filler runs of the final text one
// by one (a filler run read as fillers only vouches for each position), and
// then, for the English recogniser, each glyph still in doubt on its own.
// Only positions still in doubt are asked again.
void readRun(cv::Mat& colour, const std::vector<cv::Rect>& boxes, const char* text, const ReadRun& run,
             bool english, std::vector<CharReadings>& readings,
             const std::function<bool(int)>& asked = nullptr) {
  const auto slot = [&](int p) -> EngineReading& {
    CharReadings& c = readings[static_cast<std::size_t>(p)];
    return english ? c.english : c.mrz;
  };
  const auto inDoubt = [&](int p) { return asked ? asked(p) : !readings[static_cast<std::size_t>(p)].vouched(); };
  const auto read = [&](const cv::Mat& image) { return english ? reread_en_v3(image, run.cls) : reread_mrz(image, run.cls); };
  const auto crop = [&](int a, int b) { return runCut(colour, boxes, a, b); };
  std::vector<EngineReading> got;
  const cv::Mat whole = crop(run.first, run.last);
  if (whole.empty()) return;
  if (runReadings(read(whole), run.last - run.first + 1, english, got)) {
    for (int p = run.first; p <= run.last; ++p) slot(p) = got[static_cast<std::size_t>(p - run.first)];
    return;
  }
  for (int a = run.first; a <= run.last;) {
    int b = a;
    while (b + 1 <= run.last && (text[b + 1] == '<') == (text[a] == '<')) ++b;
    bool doubt = false;
    for (int p = a; p <= b; ++p) doubt = doubt || inDoubt(p);
    const cv::Mat part = doubt ? crop(a, b) : cv::Mat();
    if (!part.empty()) {
      const TextLine t = read(part);
      if (runReadings(t, b - a + 1, english, got) || (text[a] == '<' && fillersOnly(t, b - a + 1, english, got)))
        for (int p = a; p <= b; ++p) slot(p) = got[static_cast<std::size_t>(p - a)];
    }
    a = b + 1;
  }
  if (!english) return;
  for (int p = run.first; p <= run.last; ++p) {
    if (slot(p).ch != 0 || !inDoubt(p)) continue;
    const cv::Mat glyph = getRectImage(colour, boxes[static_cast<std::size_t>(p)]);
    if (glyph.empty()) continue;
    const TextLine t = read(glyph);
    if (runReadings(t, 1, english, got) || oneSureSymbol(t, english, got)) slot(p) = got[0];
  }
}

// The characters an engine offers in a position's place other than the one
// handed out: the matcher's glyph (among the twins and free among the
// class), its next where it cannot choose, the MRZ recogniser's symbol and
// its runner-up where it is not sure. Only those of the position's class,
// and none where the MRZ recogniser reads the character at
// kSureMrzBesideTorn or more: a print whose 0s the templates take for O (a
// real page's DE0000000) offers O at every other position, which the
// recogniser reads 0 at 0.96 to 1.000.
std::string offeredAt(const CharReadings& c, const char* cls) {
  std::string offered;
  if (c.mrzSureOfFinal()) return offered;
  const auto add = [&](char x) {
    if (x != 0 && x != c.final && std::strchr(cls, x) != nullptr && offered.find(x) == std::string::npos)
      offered += x;
  };
  add(c.matcher.ch);
  add(c.matcherFree);
  if (c.matcher.margin < kSureTwinChoice) add(c.matcher.next);
  add(c.mrz.ch);
  if (!c.mrz.sure) add(c.mrz.next);
  return offered;
}

// The characters the engines offer in the place of the one handed out: the
// matcher's glyph and its next, each recogniser's symbol and its runner-up.
std::string offeredInstead(const CharReadings& c) {
  std::string offered;
  for (char x : {c.matcher.ch, c.matcher.next, c.mrz.ch, c.mrz.next, c.english.ch, c.english.next})
    if (x != 0 && x != c.final && offered.find(x) == std::string::npos) offered += x;
  return offered;
}

// Where the matcher reads a twin of the character handed out, whether the
// glyph leans to the character further, by kLeansApart, than every glyph of
// the line handed out as the twin and read so by the matcher and the MRZ
// recogniser: the print's shape of the character, which the templates take
// for the twin.
void markOutleaned(const std::vector<ReadRun>& runs, LineLeans&& leans, std::vector<CharReadings>& readings) {
  for (const ReadRun& run : runs)
    for (int p = run.first; p <= run.last; ++p) {
      CharReadings& c = readings[static_cast<std::size_t>(p)];
      const char twin = c.matcher.ch;
      if (twin == 0 || twin == c.final || c.twins.find(twin) == std::string::npos) continue;
      bool seen = false;
      float least = 0.f;  // the lean of the line's least twin-like twin
      for (const ReadRun& other : runs)
        for (int q = other.first; q <= other.last; ++q) {
          const CharReadings& r = readings[static_cast<std::size_t>(q)];
          if (q == p || r.final != twin || r.matcher.ch != twin || !r.matcher.sure || r.mrz.ch != twin) continue;
          const float lean = leans(q, c.final, twin);
          least = seen ? std::max(least, lean) : lean;
          seen = true;
        }
      c.matcherOutleaned = seen && leans(p, c.final, twin) - least >= kLeansApart;
    }
}

}  // namespace

std::vector<int> add_joint_rivals(const char* text, const std::vector<ReadRun>& runs,
                                  std::vector<CharReadings>& readings) {
  struct Offer {
    int p;
    const ReadRun* run;
    std::string chars;
  };
  std::vector<int> grown;
  if (text == nullptr) return grown;
  std::vector<Offer> offers;
  for (const ReadRun& run : runs) {
    if (!run.check || run.itemFirst < 0 || run.itemLast >= static_cast<int>(readings.size())) continue;
    for (int p = run.first; p <= run.last; ++p) {
      if (p < 0 || p >= static_cast<int>(readings.size())) return grown;
      const CharReadings& c = readings[static_cast<std::size_t>(p)];
      if (!c.checked || p < run.itemFirst || p > run.itemLast) continue;
      std::string chars = offeredAt(c, whitelistOf(run.cls));
      if (!chars.empty()) offers.push_back({p, &run, chars});
    }
  }
  TemplateLikeness alike;
  const auto addRival = [&](int p, char x) {
    CharReadings& c = readings[static_cast<std::size_t>(p)];
    if (c.rivals.find(x) != std::string::npos) return;
    c.rivals += x;
    if (alike(c.final, x) < kTwinTemplates) return;
    c.twins += x;
    if (std::find(grown.begin(), grown.end(), p) == grown.end()) grown.push_back(p);
  };
  for (std::size_t i = 0; i < offers.size(); ++i)
    for (std::size_t j = i + 1; j < offers.size(); ++j) {
      const ReadRun& a = *offers[i].run;
      const ReadRun& b = *offers[j].run;
      // One item: the runs of a document number share its check digit.
      if (a.itemFirst != b.itemFirst || a.itemLast != b.itemLast) continue;
      std::string item(text + a.itemFirst, text + a.itemLast + 1);
      const auto p = static_cast<std::size_t>(offers[i].p - a.itemFirst);
      const auto q = static_cast<std::size_t>(offers[j].p - a.itemFirst);
      for (char x : offers[i].chars)
        for (char y : offers[j].chars) {
          item[p] = x;
          item[q] = y;
          if (!a.check(&item[0])) continue;
          addRival(offers[i].p, x);
          addRival(offers[j].p, y);
        }
    }
  std::sort(grown.begin(), grown.end());
  return grown;
}

bool read_line_votes(int line, const char* text, int length, const std::vector<ReadRun>& runs,
                     std::vector<CharReadings>& readings) {
  readings.assign(static_cast<std::size_t>(std::max(length, 0)), CharReadings());
  LineImages im;
  if (text == nullptr || !imagesOf(line, length, im)) return false;
  TemplateLikeness alike;
  PreparedTemplates templates;
  const bool turned = turnedLowResolutionFrame();
  // Each glyph's ink against the line's print: the median over the line's
  // glyphs other than fillers, which are thin and print paler.
  const std::vector<float> depth = inkDepths(*im.colour, *im.colourBoxes, length);
  float lineDepth = 0.f;
  {
    std::vector<float> printed;
    for (int p = 0; p < length; ++p)
      if (text[p] != '<' && depth[static_cast<std::size_t>(p)] > 0.f) printed.push_back(depth[static_cast<std::size_t>(p)]);
    if (!printed.empty()) {
      std::nth_element(printed.begin(), printed.begin() + static_cast<std::ptrdiff_t>(printed.size() / 2), printed.end());
      lineDepth = printed[printed.size() / 2];
    }
  }
  // The matcher's reading of position p among `set`, and whether it reads a
  // look-alike of the character handed out.
  const auto matchAmong = [&](int p, const std::string& set) {
    CharReadings& c = readings[static_cast<std::size_t>(p)];
    c.matcher = matcherReading(*im.ink, im.inkBoxes[static_cast<std::size_t>(p)], templates.of(set), c.final,
                               c.finalFit);
    c.matcherLookalike =
        c.matcher.ch != 0 && c.matcher.ch != c.final && alike(c.final, c.matcher.ch) >= kTwinTemplates;
  };
  for (const ReadRun& run : runs) {
    if (run.first < 0 || run.last < run.first || run.last >= length) return false;
    for (int p = run.first; p <= run.last; ++p) {
      CharReadings& c = readings[static_cast<std::size_t>(p)];
      c.final = text[p];
      c.checked = run.check && p >= run.itemFirst && p <= run.itemLast;
      if (c.checked) rivalsOf(text, p, run, alike, c.rivals, c.twins);
      // Where a check digit cannot tell the character from its twins, the
      // matcher is asked which of them it is.
      const std::string choice = c.twins.empty() ? std::string() : std::string(1, c.final) + c.twins;
      matchAmong(p, choice.empty() ? std::string(whitelistOf(run.cls)) : choice);
      c.matcherFree = c.matcher.ch;
      if (!choice.empty()) {
        float fit = 0.f;
        c.matcherFree = matcherReading(*im.ink, im.inkBoxes[static_cast<std::size_t>(p)],
                                       templates.of(whitelistOf(run.cls)), c.final, fit)
                            .ch;
      }
      c.matcherAmongThree = !c.checked && c.final != '<' && c.matcher.ch != 0 && c.matcher.third < kAmongThree;
      c.turnedUnchecked = turned && !c.checked;
      c.matcherTorn = turned && !c.checked && c.final != '<' && c.matcher.ch == c.final && c.matcher.next != 0 &&
                      c.matcher.margin < kSureTwinChoice && alike(c.final, c.matcher.next) >= kTwinTemplates;
      c.lettersAndDigits = run.cls == 'O';
      if (lineDepth > 0.f && depth[static_cast<std::size_t>(p)] >= 0.f)
        c.inkShare = depth[static_cast<std::size_t>(p)] / lineDepth;
    }
    readRun(*im.colour, *im.colourBoxes, text, run, false, readings);
  }
  // Where the check no longer tells a look-alike apart, the matcher is asked
  // to choose between it and the character too.
  for (int p : add_joint_rivals(text, runs, readings)) {
    const CharReadings& c = readings[static_cast<std::size_t>(p)];
    matchAmong(p, std::string(1, c.final) + c.twins);
  }
  for (const ReadRun& run : runs) {
    bool vouched = true;
    for (int p = run.first; p <= run.last && vouched; ++p) vouched = readings[static_cast<std::size_t>(p)].vouched();
    if (vouched) continue;
    readRun(*im.colour, *im.colourBoxes, text, run, true, readings);
    for (int p = run.first; p <= run.last; ++p) {
      CharReadings& c = readings[static_cast<std::size_t>(p)];
      c.englishLookalike =
          c.english.ch != 0 && c.english.ch != c.final && alike(c.final, c.english.ch) >= kTwinTemplates;
    }
  }
  markOutleaned(runs, LineLeans(*im.ink, im.inkBoxes, templates), readings);
  // On a small turned frame a character no check covers that the matcher
  // and an MRZ recogniser short of kSureMrzBesideTorn read alike stands
  // without the English recogniser; it is asked there all the same, its
  // word kept apart. Asked as a third engine, its unsure words on such
  // frames (T for I, H for M, O for D) weighed in every other rule and
  // refused right names by the dozen; kept apart, only its certain word
  // against the pair counts.
  const auto pairOnly = [&](int p) {
    const CharReadings& c = readings[static_cast<std::size_t>(p)];
    return c.turnedUnchecked && c.final != '<' && c.english.ch == 0 && c.matcher.ch == c.final &&
           c.mrz.ch == c.final && c.mrz.margin < kSureMrzBesideTorn && c.vouched();
  };
  for (const ReadRun& run : runs) {
    bool any = false;
    for (int p = run.first; p <= run.last && !any; ++p) any = pairOnly(p);
    if (!any) continue;
    std::vector<CharReadings> aside = readings;
    std::vector<bool> ask(readings.size(), false);
    for (int p = run.first; p <= run.last; ++p) ask[static_cast<std::size_t>(p)] = pairOnly(p);
    readRun(*im.colour, *im.colourBoxes, text, run, true, aside,
            [&](int p) { return ask[static_cast<std::size_t>(p)]; });
    for (int p = run.first; p <= run.last; ++p)
      if (ask[static_cast<std::size_t>(p)])
        readings[static_cast<std::size_t>(p)].englishAside = aside[static_cast<std::size_t>(p)].english;
  }
  // Where no check covers a character the engines vouch for and the MRZ
  // recogniser reads, or the check cannot tell it from a twin of the other
  // kind, it reads the run again at smaller sizes (mrzSmaller).
  const auto smallerAsked = [&](int p) {
    const CharReadings& c = readings[static_cast<std::size_t>(p)];
    return c.testedSmaller() && c.vouched();
  };
  for (const ReadRun& run : runs) {
    bool any = false;
    for (int p = run.first; p <= run.last && !any; ++p) any = smallerAsked(p);
    const cv::Mat cut = any ? runCut(*im.colour, *im.colourBoxes, run.first, run.last) : cv::Mat();
    if (cut.cols < 2 || cut.rows < 2) continue;  // nothing left to shrink
    std::vector<EngineReading> got[2];
    for (int i = 0; i < 2; ++i) {
      cv::Mat smaller;
      cv::resize(cut, smaller, cv::Size(), kSmallerCuts[i], kSmallerCuts[i], cv::INTER_AREA);
      runReadings(reread_mrz(smaller, run.cls), run.last - run.first + 1, false, got[i]);
    }
    for (int p = run.first; p <= run.last; ++p) {
      if (!smallerAsked(p)) continue;
      for (int i = 0; i < 2; ++i)
        readings[static_cast<std::size_t>(p)].mrzSmaller[i] = got[i][static_cast<std::size_t>(p - run.first)];
    }
  }
  return true;
}

int filler_tail(const char* text, int first, int last) {
  if (text == nullptr || first < 0 || last < first) return last + 1;
  int end = last;
  while (end >= first && text[end] == '<') --end;  // the name's last character
  if (end < first) return last + 1;                 // no name
  return end + 3 < last ? end + 4 : last + 1;
}

ReadRun sex_run(int position) {
  return {position, position, 'L', [](char* sex) { return isMrzSex(sex[0]); }, position, position};
}

std::vector<ReadRun> class_runs(const char* classes, int first, int last) {
  std::vector<ReadRun> runs;
  if (classes == nullptr || first < 0 || last < first) return runs;
  for (int p = first; p <= last;) {
    int q = p;
    while (q + 1 <= last && classes[q + 1] == classes[p]) ++q;
    // X marks a position no pass matches: read as letter or digit.
    const char cls = classes[p] == 'X' ? 'O' : classes[p];
    if (!runs.empty() && runs.back().cls == cls && runs.back().last == p - 1)
      runs.back().last = q;
    else
      runs.push_back({p, q, cls});
    p = q + 1;
  }
  return runs;
}

int glyphs_alike(const cv::Mat& ink, cv::Rect a, cv::Rect b) {
  if (ink.empty() || ink.type() != CV_8UC1) return -1;
  cv::Mat* t = getTpl(-1, 0);
  const cv::Size size = t[0].size();
  if (size.width <= 0 || size.height <= 0) return -1;
  const cv::Rect whole(0, 0, ink.cols, ink.rows);
  // Each glyph cut at the template size about its box, as the matcher cuts
  // it, then scored as a template against the other.
  const auto cut = [&](const cv::Rect& box) {
    return cv::Rect(box.x - size.width / 2 + box.width / 2, box.y - size.height / 2 + box.height / 2, size.width,
                    size.height);
  };
  const cv::Rect ca = cut(a), cb = cut(b);
  if ((ca & whole) != ca || (cb & whole) != cb) return -1;
  const cv::Mat ta = ink(ca).clone(), tb = ink(cb).clone();
  const auto best = [&](const cv::Rect& box, const cv::Mat& tpl) {
    int top = -1;
    std::vector<cv::Rect> around;
    generateDistRoi(box, 0, around, 0, 0, tpl.cols, tpl.rows);
    for (const cv::Rect& r : around) top = std::max(top, _charMatch_d(ink, r, 0, 0.f, tpl));
    return top;
  };
  return std::min(best(a, tb), best(b, ta));
}

bool read_certainly(int line, const char* text, int length, const ReadRun& run, int position) {
  if (position < run.first || position > run.last) return false;
  std::vector<CharReadings> readings;
  if (!read_line_votes(line, text, length, {run}, readings)) return false;
  const CharReadings& c = readings[static_cast<std::size_t>(position)];
  logReadings("certain", line, position, c);
  return c.matcher.ch == c.final && c.mrz.ch == c.final && c.mrz.margin >= kCertainMrzMargin;
}

int first_unvouched(const char* label, int line, const char* text, int length, const std::vector<ReadRun>& runs,
                    bool* conflict) {
  std::vector<CharReadings> readings;
  if (!read_line_votes(line, text, length, runs, readings)) {
    vyr_log(0, "%s: line %d cannot be read again", label, line);
    return runs.empty() ? -1 : runs.front().first;
  }
  std::vector<int> positions;
  std::vector<const char*> admitted(static_cast<std::size_t>(length), "");
  for (const ReadRun& run : runs)
    for (int p = run.first; p <= run.last; ++p) {
      positions.push_back(p);
      admitted[static_cast<std::size_t>(p)] = whitelistOf(run.cls);
    }
  const auto admits = [&](int p, char c) {
    return c != 0 && std::strchr(admitted[static_cast<std::size_t>(p)], c) != nullptr;
  };
  LineImages im;
  imagesOf(line, length, im);
  int failed = -1;
  for (int p : positions) {
    const CharReadings& c = readings[static_cast<std::size_t>(p)];
    logReadings(label, line, p, c);
    if (c.vouched()) continue;
    if (failed < 0) failed = p;
    // Read smaller, the run's print reads another character: a second look
    // at another binarisation reads the same print at the same size. A
    // small JPEG visa refused so (NGUYEN's Y read T, at 0.6 of the size Y)
    // came back as NGUTEN from that second look, all its readings sure.
    if (c.readsOtherWhenSmaller() && conflict != nullptr) *conflict = true;
  }
  if (failed >= 0) return failed;

  // A glyph that looks more like the line's own print of another character
  // than like its print of the one handed out, where no check decides and
  // the MRZ recogniser is not sure of it and an engine offers that other
  // character: damage has made one letter of the other. On JPEG pages of
  // quality 9 and 10 the C of LUCAS came back as E from all three engines
  // (the MRZ recogniser at 0.78 and 0.81), each ranking C next; the glyph
  // scored 937 and 948 against the line's C, 841 and 890 against its E.
  // Alike means at least as alike as templates that may be taken for each
  // other: on a small turned page a right S, unlike the line's S (698) and
  // less unlike its B (760), is no B.
  for (int p : positions) {
    const CharReadings& a = readings[static_cast<std::size_t>(p)];
    if (a.checked || a.final == '<' || a.mrzSureOfFinal()) continue;
    const std::string offered = offeredInstead(a);
    int own = -1, other = -1;
    char otherCh = 0;
    for (int q : positions) {
      const CharReadings& b = readings[static_cast<std::size_t>(q)];
      if (q == p || b.final == '<') continue;
      const bool same = b.final == a.final;
      if (!same && offered.find(b.final) == std::string::npos) continue;
      const int alike = glyphs_alike(*im.ink, im.inkBoxes[static_cast<std::size_t>(p)],
                                     im.inkBoxes[static_cast<std::size_t>(q)]);
      if (same) {
        own = std::max(own, alike);
      } else if (alike > other) {
        other = alike;
        otherCh = b.final;
      }
    }
    if (own >= 0 && other >= kConfusableTemplates && other - own >= kNearerOther) {
      vyr_log(0, "%s: line %d [%d] %c looks like the line's %c (%d) more than its %c (%d)", label, line, p, a.final,
              otherCh, other, a.final, own);
      if (conflict != nullptr) *conflict = true;
      return p;
    }
  }

  // A character with a filler's shape where a filler may stand, no check
  // decides and an engine offers the filler: damage has closed the filler
  // into a letter (a small JPEG page came back with P< as PC, all three
  // engines reading C, none certain). An MRZ recogniser sure of the
  // character at kSureMrzBesideTorn stands for it, as against the line's
  // print of another character.
  for (int p : positions) {
    const CharReadings& a = readings[static_cast<std::size_t>(p)];
    if (a.checked || a.final == '<' || !admits(p, '<') || offeredInstead(a).find('<') == std::string::npos ||
        a.mrzSureOfFinal())
      continue;
    for (int q : positions) {
      if (q == p || readings[static_cast<std::size_t>(q)].final != '<') continue;
      const int alike = glyphs_alike(*im.ink, im.inkBoxes[static_cast<std::size_t>(p)],
                                     im.inkBoxes[static_cast<std::size_t>(q)]);
      if (alike >= kFillerShape) {
        vyr_log(0, "%s: line %d [%d] %c has the shape of the filler at [%d] (%d)", label, line, p, a.final, q, alike);
        if (conflict != nullptr) *conflict = true;
        return p;
      }
    }
  }

  // One shape handed out as two characters: at most one of them is right.
  const auto certain = [](const CharReadings& c) { return c.mrz.ch == c.final && c.mrz.margin >= kCertainMrzMargin; };
  TemplateLikeness templatesAlike;
  PreparedTemplates templates;
  LineLeans leans(*im.ink, im.inkBoxes, templates);
  for (std::size_t i = 0; i < positions.size(); ++i)
    for (std::size_t j = i + 1; j < positions.size(); ++j) {
      const int p = positions[i], q = positions[j];
      const CharReadings& a = readings[static_cast<std::size_t>(p)];
      const CharReadings& b = readings[static_cast<std::size_t>(q)];
      if (a.final == b.final) continue;
      // A letter of a letters' field and a digit of a digits' field: the
      // format, not the glyph, tells which each is.
      if (!admits(p, b.final) && !admits(q, a.final)) continue;
      const bool matchedAlike = a.matcher.ch != 0 && a.matcher.ch == b.matcher.ch;
      if (matchedLike(a, b) && a.twins.find(b.final) != std::string::npos &&
          b.twins.find(a.final) != std::string::npos && !(certain(a) && certain(b))) {
        // Two glyphs the matcher took for one character, handed out as two
        // that neither position's check tells apart (0 and U in one
        // document number): at most one of the two is right, unless the MRZ
        // recogniser is all but certain of both (a wide print the
        // matcher's templates misfit). A glyph the matcher barely reads
        // ahead of the other's character counts: on a damaged real page the
        // matcher read one 0 as U, all three engines with it, and the next
        // 0 barely ahead of U.
        vyr_log(0, "%s: line %d [%d] %c and [%d] %c both matched as %s", label, line, p, a.final, q, b.final,
                matchedAs(a).c_str());
        if (conflict != nullptr) *conflict = true;
        return q;
      }
      if (!matchedAlike && templatesAlike(a.final, b.final) < kConfusableTemplates) continue;
      const int alike = glyphs_alike(*im.ink, im.inkBoxes[static_cast<std::size_t>(p)],
                                     im.inkBoxes[static_cast<std::size_t>(q)]);
      if (alike < kSameShape) continue;
      // Alike in whole, but the matcher leans them apart the way they are
      // handed out, and the MRZ recogniser is all but certain of both: on
      // clean pages a 0 whose top the print leaves thin looks like a U.
      const float apart = leans(p, a.final, b.final) - leans(q, a.final, b.final);
      if (certain(a) && certain(b) && apart >= kLeansApart) {
        vyr_log(0, "%s: line %d [%d] %c and [%d] %c alike (%d), leaning apart %.3f", label, line, p, a.final, q,
                b.final, alike, apart);
        continue;
      }
      vyr_log(0, "%s: line %d [%d] %c and [%d] %c are one shape (%d)", label, line, p, a.final, q, b.final, alike);
      if (conflict != nullptr) *conflict = true;
      return q;
    }
  return -1;
}
