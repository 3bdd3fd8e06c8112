/*
 * Checks MRZ characters found by template matching against two text-line recognisers, and repairs
 * or refuses them. Positions select boxes, the boxes are cut from the colour line image, and the
 * cut goes to reread_mrz and, where doubt remains, to reread_en_v3. Repairs go straight into the
 * caller's text, so methods that take `matched` need a copy made before any re-read. The line
 * images, box lists and match scores are process-wide and must belong to the same scan as the
 * text.
 */
#include "scan_utils.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "global.h"
#include "matchocr.h"
#include "vyr_crnn.h"
#include "vyr_log.h"

// ============================================================================
// Recogniser seam
// ============================================================================

namespace {
RecogniserFn s_mrzReader;
RecogniserFn s_enV3Reader;

bool isO0(char c) { return c == 'O' || c == '0'; }
}  // namespace

void set_reread_recognisers(RecogniserFn mrz, RecogniserFn en_v3) {
  s_mrzReader = std::move(mrz);
  s_enV3Reader = std::move(en_v3);
}

TextLine reread_mrz(const cv::Mat& image, char mode) {
  if (s_mrzReader) return s_mrzReader(image, mode);
  return crnn_extract_mrz(image, mode);
}

TextLine reread_en_v3(const cv::Mat& image, char mode) {
  if (s_enV3Reader) return s_enV3Reader(image, mode);
  return crnn_extract_en_v3(image, mode);
}

// ============================================================================
// Geometry
// ============================================================================

cv::Mat getRectImage(cv::Mat& image, cv::Rect box) {
  if (image.empty()) return cv::Mat();
  const int cols = image.cols, rows = image.rows;
  const int left = box.x < 4 ? 0 : box.x - 4;
  const int top = box.y < 4 ? 0 : box.y - 4;
  // Right and bottom are inclusive: a box at x 10 of width 20 ends on column 29, so + 3 reaches 33
  // and the cut is columns 6 to 33, 28 wide.
  const int right = box.x + box.width + 3 < cols ? box.x + box.width + 3 : cols - 1;
  const int bottom = box.y + box.height + 3 < rows ? box.y + box.height + 3 : rows - 1;
  // A box wholly outside the image leaves nothing to cut.
  if (left > right || top > bottom || left >= cols || top >= rows) return cv::Mat();
  return image(cv::Rect(left, top, right - left + 1, bottom - top + 1));
}

namespace {

// The vertical extent of boxes 0..last with the given margins, clipped.
bool verticalExtent(const std::vector<cv::Rect>& boxes, int last, int rows, int topMargin,
                    int bottomMargin, int& top, int& bottom) {
  // The seeds are the opposite ends of the image, so boxes inside it pull both outwards. Boxes
  // before the run count too, which gives a low character such as a filler the height of the line
  // so far.
  int minY = rows - 1, maxBottom = 0;
  for (int i = 0; i <= last; ++i) {
    minY = std::min(minY, boxes[i].y);
    maxBottom = std::max(maxBottom, boxes[i].y + boxes[i].height - 1);
  }
  top = std::max(minY - topMargin, 0);
  bottom = std::min(maxBottom + bottomMargin, rows - 1);
  return top <= bottom;
}

}  // namespace

cv::Rect cropCharRect(std::vector<cv::Rect> boxes, int count, int first, int last, int imageWidth,
                      int imageHeight, int leftMargin, int rightMargin, int topMargin,
                      int bottomMargin) {
  const int n = static_cast<int>(boxes.size());
  if (imageWidth <= 0 || imageHeight <= 0 || first < 0 || first > last || last >= n) return cv::Rect();
  const bool endsLine = last + 1 == count;
  if (!endsLine && last + 1 >= n) return cv::Rect();  // no box after the run to bound it

  const int left = std::max(boxes[first].x - std::min(leftMargin, 7), 0);
  // The edge is inclusive and taken from the next box, not from the run's own width: with the next
  // box at x 50 and a margin of 2 the run ends on column 48.
  const int right = endsLine ? imageWidth - 1 : std::min(boxes[last + 1].x - rightMargin, imageWidth - 1);
  int top = 0, bottom = 0;
  if (!verticalExtent(boxes, last, imageHeight, topMargin, bottomMargin, top, bottom)) return cv::Rect();
  // The next box may start within the right margin of the run's left edge.
  if (right < left) return cv::Rect();
  return cv::Rect(left, top, right - left + 1, bottom - top + 1);
}

cv::Rect minRect(std::vector<cv::Rect> boxes, int count, int last, int imageWidth, int imageHeight) {
  const int n = static_cast<int>(boxes.size());
  if (imageWidth <= 0 || imageHeight <= 0 || last < 0 || last >= n) return cv::Rect();
  const bool endsLine = last == count - 1;
  if (!endsLine && last + 1 >= n) return cv::Rect();

  // The run starts at box 0 whatever `last` is; a first box at x 20 of width 12 gives a left edge
  // of 14.
  const int left = std::max(boxes[0].x - boxes[0].width / 2, 0);
  const int right = std::min(endsLine ? imageWidth - 1 : boxes[last + 1].x - 2, imageWidth - 1);
  int top = 0, bottom = 0;
  if (!verticalExtent(boxes, last, imageHeight, 4, 4, top, bottom)) return cv::Rect();
  if (right < left) return cv::Rect();
  return cv::Rect(left, top, right - left + 1, bottom - top + 1);
}

// ============================================================================
// Re-reading
// ============================================================================

bool check_eq(char a, char b) { return a == b || (isO0(a) && isO0(b)); }

int ocr_one_char(cv::Mat& image, std::vector<cv::Rect>& boxes, int line, char* text, int position,
                 char mode) {
  if ((line != 1 && line != 2) || text == nullptr) return -1;
  if (position < 0 || position >= static_cast<int>(boxes.size())) return -1;
  const cv::Mat crop = getRectImage(image, boxes[position]);
  if (crop.empty()) return -1;
  const int at = mrzIndex(line, position);
  const char c = text[at];

  const TextLine t = reread_mrz(crop, mode);
  // An empty reading becomes a blank, which matches no MRZ character and so passes the question on
  // to the English recogniser.
  const char m = t.text.empty() ? ' ' : t.text[0];
  // O against 0 counts as agreement and the text keeps the one it has, so a letter and digit
  // mix-up is not repaired here.
  if (check_eq(m, c)) return 0;

  const TextLine en = reread_en_v3(crop, mode);
  if (!en.text.empty()) {
    const char e = en.text[0];
    if (check_eq(e, c)) return 0;
    // Two engines outvote the text. The MRZ recogniser's character is the one written: with m '0'
    // and e 'O' the text gets '0'. Three different answers leave the position unsettled.
    if (e == m || (isO0(e) && isO0(m))) {
      vyr_log(0, "fix: %c -> %c", c, m);
      text[at] = m;
      return 0;
    }
    return -1;
  }
  // With no English reading, the MRZ recogniser is believed alone for just these three characters.
  // Failing that, the text stands if it holds one of them itself: an 'O' read as 'D' stays 'O'.
  if (m == '0' || m == '<' || m == 'O') {
    vyr_log(0, "fix: %c -> %c", c, m);
    text[at] = m;
    return 0;
  }
  if (c == '0' || c == '<' || c == 'O') return 0;
  return -1;
}

int ocr_chars(cv::Mat& image, std::vector<cv::Rect>& boxes, int line, char* text, int start,
              int count, char mode) {
  if ((line != 1 && line != 2) || text == nullptr || image.empty()) return -1;
  const int n = static_cast<int>(boxes.size());
  if (start < 0 || count < 1 || start + count > n) return -1;
  // The list's own length tells whether the run ends the line (lines of 44,
  // 36 and 30 boxes alike).
  const cv::Rect run = cropCharRect(boxes, n, start, start + count - 1, image.cols, image.rows, 2, 2, 2, 2);
  if (run.empty()) return -1;
  const cv::Mat runImage = image(run);
  const int first = mrzIndex(line, start);

  const TextLine t = reread_mrz(runImage, mode);
  // A short reading cannot be matched to boxes, since the lost character could be at any position.
  // A longer one goes on to the loop, which compares its first `count` characters.
  if (static_cast<int>(t.text.size()) < count) {
    // No reading by position: only a whole-run confirmation counts.
    const TextLine en = reread_en_v3(runImage, mode);
    if (static_cast<int>(en.text.size()) == count && std::memcmp(en.text.data(), text + first, count) == 0)
      return 0;
    return -1;
  }

  for (int i = 0; i < count; ++i) {
    const char c = text[first + i];
    const char m = t.text[i];
    if (check_eq(m, c)) continue;
    const TextLine en = reread_en_v3(getRectImage(image, boxes[start + i]), mode);
    if (!en.text.empty()) {
      const char e = en.text[0];
      // The order of this test and the one against c does not matter: m already differs from c
      // under check_eq, so e cannot agree with both.
      if (e == m || (isO0(e) && isO0(m))) {
        text[first + i] = m;
        vyr_log(0, "%c -> %c", c, m);
        continue;
      }
      if (check_eq(e, c)) continue;
      vyr_log(0, "%c %c %c", c, m, e);
      return -1;
    }
    if (m == '0' || m == '<' || m == 'O') {
      text[first + i] = m;
      vyr_log(0, "%c -> %c", c, m);
      continue;
    }
    // The text wins over the MRZ recogniser here just for '<' and 'O'; a '0' read as 'D' with no
    // English answer ends the run with -1.
    if (c == '<' || c == 'O') continue;
    vyr_log(0, "%c %c O/<", c, m);
    return -1;
  }
  return 0;
}

int ocr_line_chars(int line, char* text, int start, int count, char mode) {
  if (line == 1) return ocr_chars(g_rapidRec_line_1, g_posRect1_rgb, 1, text, start, count, mode);
  if (line == 2) return ocr_chars(g_rapidRec_line_2, g_posRect2_rgb, 2, text, start, count, mode);
  return -1;
}

int reread_blanks(const char* format, char* text, int lineLength) {
  if (format == nullptr || text == nullptr || lineLength < 1 || lineLength > 44) return -1;
  if (std::strlen(format) != static_cast<std::size_t>(2 * lineLength)) return -1;
  for (int line = 1; line <= 2; ++line)
    for (int p = 0; p < lineLength; ++p) {
      const int at = mrzIndex(line, p);
      if (text[at] != ' ') continue;
      const char cls = format[(line - 1) * lineLength + p];
      // The blank is tested again because a recogniser that answers with a blank confirms the one
      // in the text, and the call then returns 0 with nothing filled in.
      if (ocr_line_chars(line, text, p, 1, cls == 'X' ? 'O' : cls) != 0 || text[at] == ' ') {
        vyr_log(0, "blank at line %d position %d", line, p);
        return -1;
      }
    }
  return 0;
}

// ============================================================================
// The sex
// ============================================================================

namespace {
// The birth date's check digit, the sex, and the expiry date with its check
// digit.
constexpr int kSexRun = 9;
}  // namespace

bool isMrzSex(char c) { return c == 'M' || c == 'F' || c == '<' || c == 'X'; }

int read_mrz_sex(int line, char* text, int position, char matched, int score) {
  if (ocr_line_chars(line, text, position, 1, 'L') != 0) return -1;
  const int at = mrzIndex(line, position);
  // Fetched after the re-read, which may have replaced the character; `matched` still holds what
  // the matcher found.
  const char c = text[at];
  if (c == 'M' || c == 'F') return 0;
  if (!isMrzSex(c)) {
    vyr_log(0, "sex [%c] is no sex code", c);
    return -1;
  }
  // An unspecified sex that came from a repair is refused, even though both engines may have
  // agreed on it.
  if (matched != c) {
    vyr_log(0, "sex [%c] matched as [%c]", c, matched);
    return -1;
  }
  cv::Mat& image = line == 1 ? g_rapidRec_line_1 : g_rapidRec_line_2;
  std::vector<cv::Rect>& boxes = line == 1 ? g_posRect1_rgb : g_posRect2_rgb;
  const int n = static_cast<int>(boxes.size());
  const cv::Rect cell = cropCharRect(boxes, n, position, position, image.cols, image.rows, 2, 2, 2, 2);
  const std::string own = cell.empty() ? std::string() : reread_mrz(image(cell), 'L').text;
  bool agreed = own.size() == 1 && own[0] == c;
  // A lone filler, or one that starts a crop, is more than the English
  // recogniser reads well: it is asked about the sex between the birth
  // date's check digit and the expiry date.
  std::string en = "-";
  // A strong match skips the English recogniser, and the "-" then shows in the log that it was not
  // asked.
  if (agreed && score < weakMatchScore()) {
    // With the sex at position 20 the run is boxes 19 to 27: check digit, sex, six date digits and
    // their check digit. The sex is therefore en[1], which holds only if exactly nine characters
    // were read.
    const cv::Rect run = position < 1 ? cv::Rect()
                                      : cropCharRect(boxes, n, position - 1, position + kSexRun - 2, image.cols,
                                                     image.rows, 2, 2, 2, 2);
    en = run.empty() ? std::string() : reread_en_v3(image(run), 'O').text;
    agreed = en.size() == static_cast<std::size_t>(kSexRun) && en[1] == c;
  }
  vyr_log(0, "sex [%c] unspecified, matched %d, read [%s] [%s] v:%s", c, score, own.c_str(), en.c_str(),
          agreed ? "true" : "false");
  return agreed ? 0 : -1;
}

// ============================================================================
// Two engines on weakly matched characters
// ============================================================================

std::vector<int> weak_chars(const char* mrz, const char* matched, int at, int len) {
  std::vector<int> weak;
  // The array's last byte is the terminator, which leaves 88 positions.
  constexpr int kPositions = static_cast<int>(sizeof(passport_ocr_result.mrz)) - 1;
  const int floor = weakMatchScore();
  for (int i = std::max(0, -at); i < len && at + i < kPositions; ++i)
    if (mrz[at + i] == matched[at + i] && passport_ocr_result.char_conf[at + i] < floor) weak.push_back(i);
  return weak;
}

bool read_weak_item(const char* label, int line, const char* mrz, const char* matched, int start, int len,
                    char cls, WeakReading& out) {
  out = WeakReading();
  if ((line != 1 && line != 2) || start < 0 || len < 1 || start + len > 44) return false;
  const int at = mrzIndex(line, start);
  out.weak = weak_chars(mrz, matched, at, len);
  // Returns before the boxes and image are looked at, so an item without weak characters succeeds
  // even when no line is published.
  if (out.weak.empty()) return true;
  const cv::Mat& image = line == 1 ? g_rapidRec_line_1 : g_rapidRec_line_2;
  const std::vector<cv::Rect>& boxes = line == 1 ? g_posRect1_rgb : g_posRect2_rgb;
  const int n = static_cast<int>(boxes.size());
  if (start + len > n || image.empty()) return false;

  const cv::Rect r = cropCharRect(boxes, n, start, start + len - 1, image.cols, image.rows, 2, 2, 2, 2);
  if (!r.empty()) {
    // A view, not a copy: it shares its pixels with the published colour line.
    out.crop = image(r);
    out.run = reread_mrz(out.crop, cls).text;
  }
  vyr_log(0, "%s: %zu weak, first %d at %d, read [%s]", label, out.weak.size(),
          passport_ocr_result.char_conf[at + out.weak[0]], out.weak[0], out.run.c_str());
  if (static_cast<int>(out.run.size()) != len) return false;
  // Strong characters stay as matched: for 740812 with index 5 weak and a run of 140817, `mixed`
  // is 740817.
  out.mixed.assign(mrz + at, static_cast<std::size_t>(len));
  for (int i : out.weak) out.mixed[i] = out.run[i];
  return true;
}

bool weak_reading_agrees(const char* label, const char* mrz, int at, int len, const WeakReading& reading,
                         const std::function<bool(char*)>& passes) {
  if (reading.weak.empty()) return true;
  if (static_cast<int>(reading.run.size()) != len) return false;
  // Both candidates hold the same weak characters, but the run's other characters can make it pass
  // where `mixed` fails, so each is tested. They are copies because `passes` takes a writable
  // buffer.
  for (std::string other : {reading.mixed, reading.run}) {
    bool differs = false;
    for (int i : reading.weak) differs = differs || other[i] != mrz[at + i];
    if (!differs || (passes && !passes(&other[0]))) continue;
    vyr_log(0, "%s: %.*s or %s, both pass", label, len, mrz + at, other.c_str());
    return false;
  }
  return true;
}

bool weak_chars_agree(const char* label, int line, const char* mrz, const char* matched, int start, int len,
                      char cls, const std::function<bool(char*)>& passes) {
  WeakReading reading;
  if (!read_weak_item(label, line, mrz, matched, start, len, cls, reading)) return false;
  return weak_reading_agrees(label, mrz, mrzIndex(line, start), len, reading, passes);
}

bool weak_runs_agree(const char* label, int line, const char* mrz, const char* matched, int first, int last,
                     const char* format, int lineLength) {
  if (format == nullptr || (line != 1 && line != 2) || lineLength < 1 || lineLength > 44) return false;
  if (first < 0 || last < first || last >= lineLength) return false;
  if (std::strlen(format) != static_cast<std::size_t>(2 * lineLength)) return false;
  const char* cls = format + (line - 1) * lineLength;
  // Cuts the range into stretches of one class letter, because a recognition takes a single class.
  // "OOXX" is read as two runs, though both end up in class O.
  for (int p = first; p <= last;) {
    int q = p;
    while (q + 1 <= last && cls[q + 1] == cls[p]) ++q;
    // X marks a position no pass matches: read as letter or digit.
    if (!weak_chars_agree(label, line, mrz, matched, p, q - p + 1, cls[p] == 'X' ? 'O' : cls[p], nullptr))
      return false;
    p = q + 1;
  }
  return true;
}

// ============================================================================
// Helpers not on the scan path
// ============================================================================

int fix_text_line(TextLine& line, char* pattern, int n) {
  if (pattern == nullptr || n < 0) return -1;
  const char* rec = line.text.c_str();
  const std::size_t len = std::strlen(rec);
  if (len > static_cast<std::size_t>(n)) return -1;

  std::string out;
  std::size_t cur = 0;
  for (int i = 0; i < n && cur < len; ++i) {
    // A filler in the pattern is written whether or not the reading has it: pattern AB<<C with
    // reading AB<C gives AB<<C.
    if (pattern[i] == '<') {
      out += '<';
      if (rec[cur] == '<') ++cur;
    } else {
      out += rec[cur++];
    }
  }
  // Every recognised character used, the last one at position n - 1.
  if (cur != len || out.size() != static_cast<std::size_t>(n)) return -1;

  line.text = out;
  vyr_log(0, "fix=>%s", line.text.c_str());
  // New scores are added at the end, not where fillers were inserted. Low scores then take the
  // last one above 0.1: 0.9, 0.05, 0.8 padded to four becomes 0.9, 0.9, 0.8, 0.8.
  line.scores.resize(static_cast<std::size_t>(n), 0.0f);
  float carried = 0.0f;
  for (float& s : line.scores) {
    if (s > 0.1f)
      carried = s;
    else if (s < 0.1f)
      s = carried;
  }
  return 0;
}

int verifyLine1(char* a, char* b, int n) {
  std::string x, y;
  // a is read to its terminator, and n limits b alone. A null pointer counts as an empty text, and
  // filler positions are lost: A<B equals AB.
  for (const char* p = a; p != nullptr && *p != '\0'; ++p)
    if (*p != '<') x += *p;
  for (int i = 0; b != nullptr && i < n && b[i] != '\0'; ++i)
    if (b[i] != '<') y += b[i];
  return std::strcmp(x.c_str(), y.c_str());
}

void fixLine1(char* a, char* b, int n) {
  // Both buffers must hold n characters, as neither null nor a terminator is checked. Fillers are
  // added to a, not removed.
  for (int i = 0; i < n; ++i)
    if (a[i] != '<' && b[i] == '<') a[i] = '<';
}

int endof_right(char* s, int n) {
  if (s == nullptr || n <= 0 || s[n - 1] != '<') return 0;
  // Below six characters the answer is a plain 1, not a count: AB<<< gives 1.
  if (n < 6) return 1;
  int count = 0;
  // Stopping at index 4 caps the count at n - 4: ten fillers give 6.
  for (int i = n - 1; i >= 4 && s[i] == '<'; --i) ++count;
  return count;
}
