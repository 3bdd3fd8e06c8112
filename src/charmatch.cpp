#include "charmatch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "matchocr.h"
#include "utils.h"
#include "vyr_log.h"

const char g_char_coll[kGlyphCount + 1] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<";

int getIdxOfChar(char c) {
  if (c == '<') return 36;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

char getCharOfIdx(int i) { return g_char_coll[i]; }

int getIdxOfString(const char* s, int* out) {
  for (int j = 0; s[j] != '\0'; ++j) out[j] = getIdxOfChar(s[j]);
  return 0;
}

bool compconf(_ocrRslt a, _ocrRslt b) { return a.conf > b.conf; }

namespace {

// Differing pixels of a patch and template up to 64 columns wide, row by row
// as bit masks: bit x of `agree` is set where patch and template are equal,
// bit x of `ink` where the patch is inked.
int countDifferingNarrow(const cv::Mat& patch, const cv::Mat& tpl) {
  const int rows = patch.rows;
  const int cols = patch.cols;
  const uint64_t all = cols == 64 ? ~uint64_t{0} : (uint64_t{1} << cols) - 1;
  auto masks = [&](int y, uint64_t& agree, uint64_t& ink) {
    const uchar* p = patch.ptr<uchar>(y);
    const uchar* t = tpl.ptr<uchar>(y);
    agree = 0;
    ink = 0;
    for (int x = 0; x < cols; ++x) {
      agree |= static_cast<uint64_t>(p[x] == t[x]) << x;
      ink |= static_cast<uint64_t>(p[x] != 0) << x;
    }
  };
  uint64_t agree = 0, ink = 0, nextAgree = 0, nextInk = 0;
  masks(0, agree, ink);
  uint64_t commonAbove = 0;
  int differing = 0;
  for (int y = 0; y < rows; ++y) {
    uint64_t commonBelow = 0;
    if (y + 1 < rows) {
      masks(y + 1, nextAgree, nextInk);
      commonBelow = nextAgree & nextInk;
    }
    const uint64_t common = agree & ink;
    const uint64_t differ = ~agree & all;
    const uint64_t nearCommon = commonAbove | commonBelow | (common << 1) | (common >> 1);
    const uint64_t forgiven = differ & ink & nearCommon;
    differing += __builtin_popcountll(differ) - __builtin_popcountll(forgiven);
    commonAbove = common;
    agree = nextAgree;
    ink = nextInk;
  }
  return differing;
}

// The same for any width, pixel by pixel.
int countDifferingWide(const cv::Mat& patch, const cv::Mat& tpl) {
  const int rows = patch.rows;
  const int cols = patch.cols;
  auto common = [](const uchar* p, const uchar* t, int x) { return p[x] != 0 && p[x] == t[x]; };
  int differing = 0;
  for (int y = 0; y < rows; ++y) {
    const uchar* p = patch.ptr<uchar>(y);
    const uchar* t = tpl.ptr<uchar>(y);
    const uchar* pAbove = y > 0 ? patch.ptr<uchar>(y - 1) : nullptr;
    const uchar* tAbove = y > 0 ? tpl.ptr<uchar>(y - 1) : nullptr;
    const uchar* pBelow = y + 1 < rows ? patch.ptr<uchar>(y + 1) : nullptr;
    const uchar* tBelow = y + 1 < rows ? tpl.ptr<uchar>(y + 1) : nullptr;
    for (int x = 0; x < cols; ++x) {
      if (p[x] == t[x]) continue;
      if (p[x] != 0 && ((pAbove != nullptr && common(pAbove, tAbove, x)) ||
                        (x > 0 && common(p, t, x - 1)) || (x + 1 < cols && common(p, t, x + 1)) ||
                        (pBelow != nullptr && common(pBelow, tBelow, x))))
        continue;
      ++differing;
    }
  }
  return differing;
}

}  // namespace

int matchAChar_d(cv::Mat patch, cv::Mat tpl) {
  if (patch.empty() || tpl.empty()) return -1;
  if (patch.size() != tpl.size() || patch.type() != CV_8UC1 || tpl.type() != CV_8UC1) return -1;

  // Counts the pixels where patch and template differ, forgiving patch-only
  // ink that shares an edge with ink common to both: a stroke one pixel
  // bolder than the template costs nothing, a missing or displaced one does.
  // Only the original difference is consulted, so forgiving one pixel never
  // forgives its neighbour.
  const int differing =
      patch.cols <= 64 ? countDifferingNarrow(patch, tpl) : countDifferingWide(patch, tpl);
  const int n = patch.rows * patch.cols;
  return (n - differing) * 1000 / n;
}

int _charMatch_d(cv::Mat image, cv::Rect box, int, float, cv::Mat tpl) {
  if (box.x < 0 || box.y < 0 || box.width < 0 || box.height < 0 || box.x + box.width > image.cols ||
      box.y + box.height > image.rows)
    return -1;
  return matchAChar_d(image(box), tpl);
}

namespace {

// The nine positions around (x0, y0) in the matcher's order; the four edge
// shifts are kept only when they do not start left of or above the origin.
// Returns their number (7 to 9).
int ninePositions(int x0, int y0, int width, int height, cv::Rect out[9]) {
  int n = 0;
  out[n++] = cv::Rect(x0, y0, width, height);
  if (x0 - 1 >= 0) out[n++] = cv::Rect(x0 - 1, y0, width, height);
  if (x0 + 1 >= 0) out[n++] = cv::Rect(x0 + 1, y0, width, height);
  if (y0 - 1 >= 0) out[n++] = cv::Rect(x0, y0 - 1, width, height);
  if (y0 + 1 >= 0) out[n++] = cv::Rect(x0, y0 + 1, width, height);
  out[n++] = cv::Rect(x0 - 1, y0 - 1, width, height);
  out[n++] = cv::Rect(x0 - 1, y0 + 1, width, height);
  out[n++] = cv::Rect(x0 + 1, y0 - 1, width, height);
  out[n++] = cv::Rect(x0 + 1, y0 + 1, width, height);
  return n;
}

void appendNine(int x0, int y0, int width, int height, std::vector<cv::Rect>& out) {
  cv::Rect nine[9];
  const int n = ninePositions(x0, y0, width, height, nine);
  out.insert(out.end(), nine, nine + n);
}

// ---- bit-row matching -----------------------------------------------------------
//
// The matcher scores every whitelist glyph at the same few positions, and on
// the scan path all templates of a sheet share one size: the patch at each
// position is turned into bit rows once per box, each template once per box,
// and a score is then a few word operations per row. Templates hold only 0
// and 255 (a sheet is thresholded), so a patch pixel equals the template
// pixel exactly when it is 0 under template ground or 255 under template ink;
// other patch values never agree. A template with any other value, or wider
// or higher than 64 pixels, is scored pixel by pixel as before.

constexpr int kBitRows = 64;

uint64_t widthMask(int cols) { return cols == 64 ? ~uint64_t{0} : (uint64_t{1} << cols) - 1; }

// Bit x of `zero` is set where p[x] is 0, of `full` where it is 255.
void rowBits(const uchar* p, int cols, uint64_t& zero, uint64_t& full) {
  zero = 0;
  full = 0;
  int x = 0;
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128();
  const __m128i f = _mm_set1_epi8(static_cast<char>(0xFF));
  for (; x + 16 <= cols; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
    zero |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, z)))) << x;
    full |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, f)))) << x;
  }
#endif
  for (; x < cols; ++x) {
    zero |= static_cast<uint64_t>(p[x] == 0) << x;
    full |= static_cast<uint64_t>(p[x] == 255) << x;
  }
}

// A template as bit rows: ink (255) and ground (0).
struct TemplateBits {
  int rows = 0, cols = 0;
  uint64_t ink[kBitRows];
  uint64_t ground[kBitRows];
};

// False when the template cannot take the bit-row path.
bool templateBits(const cv::Mat& t, TemplateBits& b) {
  if (t.dims != 2 || t.type() != CV_8UC1 || t.rows < 1 || t.cols < 1 || t.rows > kBitRows || t.cols > 64)
    return false;
  const uint64_t all = widthMask(t.cols);
  for (int y = 0; y < t.rows; ++y) {
    rowBits(t.ptr<uchar>(y), t.cols, b.ground[y], b.ink[y]);
    if ((b.ground[y] | b.ink[y]) != all) return false;  // not 0/255 only
  }
  b.rows = t.rows;
  b.cols = t.cols;
  return true;
}

// The patches of one box at its candidate positions, for one template size.
struct PatchBits {
  cv::Size size;
  int count = 0;
  bool inside[9];
  uint64_t zero[9][kBitRows];
  uint64_t full[9][kBitRows];

  void build(const cv::Mat& image, const cv::Rect* positions, int n, cv::Size s) {
    size = s;
    count = n;
    for (int k = 0; k < n; ++k) {
      const cv::Rect& r = positions[k];
      // The test of _charMatch_d: a position that leaves the image is not scored.
      inside[k] = r.x >= 0 && r.y >= 0 && r.x + r.width <= image.cols && r.y + r.height <= image.rows;
      if (!inside[k]) continue;
      for (int y = 0; y < r.height; ++y) rowBits(image.ptr<uchar>(r.y + y) + r.x, r.width, zero[k][y], full[k][y]);
    }
  }
};

// Differing pixels of patch k against a template of its size, with the
// tolerance of countDifferingNarrow: common ink is patch 255 on template ink;
// patch-only ink next to it is forgiven. Always inlined, so that the count
// takes the popcount instruction where the caller is built for it.
__attribute__((always_inline)) inline int countDifferingBits(const PatchBits& p, int k, const TemplateBits& t) {
  const int rows = t.rows;
  const uint64_t all = widthMask(t.cols);
  const uint64_t* zero = p.zero[k];
  const uint64_t* full = p.full[k];
  uint64_t commonAbove = 0;
  uint64_t common = full[0] & t.ink[0];
  int differing = 0;
  for (int y = 0; y < rows; ++y) {
    const uint64_t commonBelow = y + 1 < rows ? full[y + 1] & t.ink[y + 1] : 0;
    const uint64_t agree = common | (zero[y] & t.ground[y]);
    const uint64_t differ = ~agree & all;
    const uint64_t ink = ~zero[y];
    const uint64_t nearCommon = commonAbove | commonBelow | (common << 1) | (common >> 1);
    differing += __builtin_popcountll(differ & ~(ink & nearCommon));
    commonAbove = common;
    common = commonBelow;
  }
  return differing;
}

int countDifferingPortable(const PatchBits& p, int k, const TemplateBits& t) { return countDifferingBits(p, k, t); }

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("popcnt"))) int countDifferingHardware(const PatchBits& p, int k, const TemplateBits& t) {
  return countDifferingBits(p, k, t);
}
#endif

// Per-mille score of patch k, or -1 when that position leaves the image.
int scoreBits(const PatchBits& p, int k, const TemplateBits& t) {
  if (!p.inside[k]) return -1;
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool hardware = __builtin_cpu_supports("popcnt");
  const int differing = hardware ? countDifferingHardware(p, k, t) : countDifferingPortable(p, k, t);
#else
  const int differing = countDifferingPortable(p, k, t);
#endif
  const int n = t.rows * t.cols;
  return (n - differing) * 1000 / n;
}

}  // namespace

int generateDistRoi(cv::Rect box, int, std::vector<cv::Rect>& out, int, int, int width,
                    int height) {
  out.clear();
  const int x0 = box.x - width / 2 + box.width / 2;
  const int y0 = box.y - height / 2 + box.height / 2;
  appendNine(x0, y0, width, height, out);
  return 0;
}

int generateDistRoi_right(cv::Rect box, int, std::vector<cv::Rect>& out, int, int, int width,
                          int height) {
  out.clear();
  appendNine(box.x + box.width - width, box.y, width, height, out);
  return 0;
}

int generateDistRoi_sign(cv::Rect box, int, std::vector<cv::Rect>& out, int, int, int width,
                         int height) {
  out.clear();
  const int x0 = box.x - width / 2 + box.width / 2;
  const int y0 = box.y - height / 2 + box.height / 2;
  out.emplace_back(x0, y0, width, height);
  out.emplace_back(x0 - 1, y0, width, height);
  out.emplace_back(x0 + 1, y0, width, height);
  out.emplace_back(x0, y0 - 1, width, height);
  out.emplace_back(x0, y0 + 1, width, height);
  return 0;
}

int generateDistRoi2(cv::Rect box, int, std::vector<cv::Rect>& out, int rowLimit, int colLimit,
                     int width, int height) {
  out.clear();
  const int x = box.x;
  const int y = box.y;
  const bool rowsFit = y + height < rowLimit;
  const bool colsFit = x + width < colLimit;
  if (colsFit && rowsFit) out.emplace_back(x, y, width, height);
  if (rowsFit) {
    if (x + 1 + width < colLimit) out.emplace_back(x + 1, y, width, height);
    if (x + 2 + width < colLimit) out.emplace_back(x + 2, y, width, height);
    if (x >= 1 && x - 1 + width < colLimit) out.emplace_back(x - 1, y, width, height);
    if (x >= 2 && x - 2 + width < colLimit) out.emplace_back(x - 2, y, width, height);
  }
  if (colsFit) {
    if (y + 1 + height < rowLimit) out.emplace_back(x, y + 1, width, height);
    if (y + 2 + height < rowLimit) out.emplace_back(x, y + 2, width, height);
    if (y >= 1 && y - 1 + height < rowLimit) out.emplace_back(x, y - 1, width, height);
    if (y >= 2 && y - 2 + height < rowLimit) out.emplace_back(x, y - 2, width, height);
  }
  return 0;
}

// ---- prepared templates -------------------------------------------------------------

struct MatchTemplates::Glyph {
  int g = -1;         // glyph index; out of range: the whitelist is refused here
  cv::Mat t;          // the template (a header: the pixels are the sheet's)
  bool bits = false;  // whether it takes the bit-row path
  TemplateBits tb;
};

MatchTemplates::MatchTemplates(const cv::Mat* templates, const int* glyphIdx, int n) {
  if (templates == nullptr || glyphIdx == nullptr || n <= 0) return;
  glyphs_.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    Glyph& e = glyphs_[static_cast<std::size_t>(i)];
    e.g = glyphIdx[i];
    if (e.g < 0 || e.g >= kGlyphCount) continue;
    e.t = templates[e.g];
    e.bits = templateBits(e.t, e.tb);
  }
}

MatchTemplates::~MatchTemplates() = default;

namespace {

// The matcher's loop over the whitelist glyphs; `glyph(i, e)` fills the
// entry of glyph i (false: not a glyph, the match fails there).
template <class GlyphOf>
int matchGlyphs(const cv::Mat& image, cv::Rect box, int n, GlyphOf glyph, _ocrRslt& best,
                std::vector<_ocrRslt>& candidates) {
  int bestIndex = -1;
  int bestScore = 0;
  // The bit-row path needs a plain 8-bit single-channel image; anything
  // else is scored (and refused) pixel by pixel.
  const bool bitImage = image.dims == 2 && image.type() == CV_8UC1;
  PatchBits patches;
  cv::Rect positions[9];
  for (int i = 0; i < n; ++i) {
    const MatchTemplates::Glyph* e = glyph(i, bitImage);
    if (e == nullptr) return -1;
    const int g = e->g;
    const cv::Mat& t = e->t;
    const int count = ninePositions(box.x - t.cols / 2 + box.width / 2, box.y - t.rows / 2 + box.height / 2,
                                    t.cols, t.rows, positions);
    const bool bits = bitImage && e->bits;
    // The positions follow from the box and the template size alone.
    if (bits && patches.size != t.size()) patches.build(image, positions, count, t.size());
    int glyphScore = 0;
    int scored = 0;
    for (int k = 0; k < count; ++k) {
      // A shifted position that leaves the image is no evidence against the
      // glyph; only a glyph that cannot be scored anywhere fails the match.
      const int s = bits ? scoreBits(patches, k, e->tb) : _charMatch_d(image, positions[k], 0, 0.f, t);
      if (s < 0) continue;
      ++scored;
      if (s > bestScore) {
        bestScore = s;
        bestIndex = g;
      }
      if (s > glyphScore) glyphScore = s;
    }
    if (scored == 0) return -1;
    candidates.push_back({getCharOfIdx(g), glyphScore});
  }
  if (bestIndex == -1) return -1;
  best = {getCharOfIdx(bestIndex), bestScore};
  std::sort(candidates.begin(), candidates.end(), compconf);
  return 0;
}

template <class Run>
int guarded(Run run) {
  try {
    return run();
  } catch (const char* s) {
    vyr_log(1, "Caught a string exception: %s", s);
  } catch (int e) {
    vyr_log(1, "Caught an integer exception: %d", e);
  } catch (const std::exception& e) {
    vyr_log(1, "Caught a standard exception: %s", e.what());
  }
  return -1;
}

}  // namespace

int charMatch_d(cv::Mat image, cv::Rect box, int, int, cv::Mat* templates, const char* whitelist,
                _ocrRslt& best, std::vector<_ocrRslt>& candidates, int* glyphIdx, int) {
  if (whitelist == nullptr || templates == nullptr || glyphIdx == nullptr) return -1;
  const int n = static_cast<int>(std::strlen(whitelist));
  if (n == 0) return -1;
  return guarded([&] {
    MatchTemplates::Glyph e;
    // Each template is turned into bit rows as it is reached, and only for
    // an image that takes the bit-row path.
    const auto glyph = [&](int i, bool bitImage) -> const MatchTemplates::Glyph* {
      e.g = glyphIdx[i];
      if (e.g < 0 || e.g >= kGlyphCount) return nullptr;
      e.t = templates[e.g];
      e.bits = bitImage && templateBits(e.t, e.tb);
      return &e;
    };
    return matchGlyphs(image, box, n, glyph, best, candidates);
  });
}

int charMatch_d(const cv::Mat& image, cv::Rect box, const MatchTemplates& prepared, _ocrRslt& best,
                std::vector<_ocrRslt>& candidates) {
  const int n = static_cast<int>(prepared.glyphs_.size());
  if (n == 0) return -1;
  return guarded([&] {
    const auto glyph = [&](int i, bool) -> const MatchTemplates::Glyph* {
      const MatchTemplates::Glyph& e = prepared.glyphs_[static_cast<std::size_t>(i)];
      return e.g < 0 || e.g >= kGlyphCount ? nullptr : &e;
    };
    return matchGlyphs(image, box, n, glyph, best, candidates);
  });
}

int imgAdjust(cv::Mat image) {
  int bestAngle = -10;
  int bestCount = -1;
  for (int k = -10; k <= 10; ++k) {
    cv::Mat copy = image.clone();
    imgRotate(copy, static_cast<float>(k), 1.0f);
    const int count = shadowy(copy, 100);
    if (bestCount < 0 || count < bestCount) {
      bestCount = count;
      bestAngle = k;
    }
  }
  return bestAngle;
}

int tmptplHeight(cv::Mat& image) {
  int first = image.rows - 1;
  int last = 0;
  const int rowBytes = image.cols * static_cast<int>(image.elemSize());
  for (int y = 0; y < image.rows; ++y) {
    const uchar* p = image.ptr<uchar>(y);
    if (std::any_of(p, p + rowBytes, [](uchar v) { return v >= 129; })) {
      first = std::min(first, y);
      last = std::max(last, y);
    }
  }
  return last - first + 1;
}

int countBlackPoint(cv::Mat& image, cv::Rect box) {
  const cv::Rect r = box & cv::Rect(0, 0, image.cols, image.rows);
  if (r.empty() || image.depth() != CV_8U) return 0;
  const int rowBytes = r.width * static_cast<int>(image.elemSize());
  int count = 0;
  for (int y = r.y; y < r.y + r.height; ++y) {
    const uchar* p = image.ptr<uchar>(y) + r.x * image.elemSize();
    count += static_cast<int>(std::count_if(p, p + rowBytes, [](uchar v) { return v >= 129; }));
  }
  return count;
}
