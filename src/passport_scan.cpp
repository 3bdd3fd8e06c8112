#include "passport_scan.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "check_verify.h"
#include "consensus.h"
#include "enname.h"
#include "fixed_text.h"
#include "global.h"
#include "matchocr.h"
#include "scan_frame.h"
#include "scan_utils.h"
#include "verify.h"
#include "vyr_log.h"

namespace {

bool isDocCode(char c) { return c == 'P' || c == 'R' || c == 'S' || c == 'T' || c == 'V'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isOor0(char c) { return c == 'O' || c == '0'; }
bool issuedBy(const char* mrz, const char* state) { return std::strncmp(mrz + 2, state, 3) == 0; }

// O/0 repair of the five characters in front of a residence permit's visa
// number (line-2 positions 29 to 33), each change visible to the next test.
// True when a character changed.
bool repairFive(char* s) {
  char before[5];
  std::memcpy(before, s, 5);
  if (s[0] == 'O' && isDigit(s[1]))
    s[0] = '0';
  else if (s[0] == '0' && isUpper(s[1]))
    s[0] = 'O';
  for (int i = 1; i <= 3; ++i) {
    if (s[i] == 'O' && isDigit(s[i - 1]) && isDigit(s[i + 1]))
      s[i] = '0';
    else if (s[i] == '0' && isUpper(s[i - 1]) && isUpper(s[i + 1]))
      s[i] = 'O';
  }
  if (s[4] == 'O' && isDigit(s[3]))
    s[4] = '0';
  else if (s[4] == '0' && isUpper(s[3]))
    s[4] = 'O';
  return std::memcmp(before, s, 5) != 0;
}

// In the name field of a 2 x 44 line 1, after the first run of three fillers,
// a 'C' or 'K' standing alone between two fillers is a stray mark.
void repairNameFillers(char* mrz) {
  int k = -1;
  for (int i = 0; i <= 34; ++i)
    if (mrz[i + 5] == '<' && mrz[i + 6] == '<' && mrz[i + 7] == '<') {
      k = i;
      break;
    }
  if (k < 0 || k > 32) return;
  for (int j = k; j <= 32; ++j)
    if (mrz[j + 7] == '<' && mrz[j + 9] == '<' && (mrz[j + 8] == 'C' || mrz[j + 8] == 'K'))
      mrz[j + 8] = '<';
}

// Composite check of a 2 x 44 Chinese residence permit; when it fails, an O/0
// repair of line-2 positions 29 to 33 that makes it pass is kept.
void repairResidenceComposite() {
  PASSPORT_OCR_RESULT& r = passport_ocr_result;
  PASSPORT_OCR_RESULT copy = r;
  if (checkFinal(copy, 87)) return;
  char five[6] = {0};
  std::memcpy(five, r.mrz + 72, 5);
  if (!repairFive(five)) return;
  std::memcpy(copy.mrz + 72, five, 5);
  std::memcpy(copy.option, five, 5);
  if (!checkFinal(copy, 87)) return;
  std::memcpy(r.mrz + 72, five, 5);
  std::memcpy(r.option, five, 5);
}

// The check digit weighs a character by its value modulo 10, so it cannot
// tell a digit from the letter of the same weight (0 from U, 8 from S, 6 from
// G ...), and one in ten random misreadings of a run passes it too. The
// matched characters of an alphanumeric line-2 item that carries its own
// check digit (`start`, `len` with the digit) are therefore put to the
// recognisers:
// - where both agree on another reading, it replaces the matched one,
//   provided the item still passes its check digit with it;
// - when they cannot settle it and the MRZ recogniser's reading of the run
//   passes the check digit as well, two readings stand that the check cannot
//   choose between: the item is doubtful.
// False only for a doubtful item.
bool confirmAlnumItem(char* mrz, int start, int len, int type) {
  if (start < 0 || len < 2 || start + len > 44) return true;
  char* item = mrz + 44 + start;
  if (!isDigit(item[len - 1])) return true;  // no digit: nothing can confirm a reading
  const int n = static_cast<int>(g_posRect2_rgb.size());
  if (start + len - 1 > n || g_rapidRec_line_2.empty()) return true;

  // The MRZ recogniser's own reading of the run, with the item's check digit.
  char own[16] = {0};
  const cv::Rect run = cropCharRect(g_posRect2_rgb, n, start, start + len - 2, g_rapidRec_line_2.cols,
                                    g_rapidRec_line_2.rows, 2, 2, 2, 2);
  if (!run.empty()) {
    const TextLine t = reread_mrz(g_rapidRec_line_2(run), 'O');
    if (static_cast<int>(t.text.size()) == len - 1) {
      std::memcpy(own, t.text.data(), len - 1);
      own[len - 1] = item[len - 1];
    }
  }

  // Both recognisers' repairs; the O/0 choices they leave to the matched
  // text are also tried the MRZ recogniser's way.
  char scratch[sizeof(passport_ocr_result.mrz)];
  std::memcpy(scratch, mrz, sizeof(scratch));
  const bool settled = ocr_chars(g_rapidRec_line_2, g_posRect2_rgb, 2, scratch, start, len - 1, 'O') == 0;
  char repaired[2][16] = {{0}, {0}};
  std::memcpy(repaired[0], scratch + 44 + start, len);
  std::memcpy(repaired[1], repaired[0], len);
  if (own[0] != '\0')
    for (int i = 0; i < len - 1; ++i)
      if (isOor0(own[i]) && isOor0(repaired[1][i])) repaired[1][i] = own[i];
  for (char* candidate : repaired) {
    if (std::memcmp(candidate, item, len) == 0) break;  // the matched reading stands as it is
    if (std::memchr(candidate, ' ', len) != nullptr || !verify(candidate)) continue;
    vyr_log(0, "item %d+%d: %.*s -> %s", start, len, len, item, candidate);
    std::memcpy(item, candidate, len);
    save_verify_item(candidate, true, type);
    break;
  }
  if (own[0] == '\0') return true;
  // The recognisers count O and 0 as one when they settle a position; the
  // check digit does not, yet several O/0 swaps can cancel in it (A0000000
  // and AOOOOOOO share theirs). The MRZ recogniser's O/0 choices, when they
  // pass the check digit as well, are a second reading.
  if (std::memcmp(repaired[1], item, len) != 0 && verify(repaired[1])) {
    vyr_log(0, "item %d+%d: %.*s or %s", start, len, len, item, repaired[1]);
    return false;
  }
  // A repair that stopped at a position the recognisers could not settle
  // may be partial: the MRZ recogniser's own reading still has a say.
  if (settled) return true;

  bool differs = false;
  for (int i = 0; i < len - 1; ++i) differs = differs || !check_eq(own[i], item[i]);
  if (!differs || std::memchr(own, ' ', len) != nullptr || !verify(own)) return true;
  vyr_log(0, "item %d+%d: %.*s or %s", start, len, len, item, own);
  return false;
}

bool inMrzAlphabet(char c) { return isDigit(c) || isUpper(c) || c == '<'; }

// On a low-resolution frame every matched character is weak, the matcher's
// word counts for little, and the English recogniser reads the item's run
// (`crop`) as a third engine wherever the MRZ recogniser's reading `run`
// differs from the item at a weak character: siding with the item there, it
// lets the item stand; siding with the MRZ recogniser there, and the item
// with those characters taken from it (`mixed`) passing its test (`passes`),
// that reading replaces the item in `mrz` (and in the record, for a `type`
// of check_verify.h); otherwise the item is doubtful, false.
bool settleByEnglish(const char* label, char* mrz, int at, int len, const std::vector<int>& weak,
                     const std::string& run, std::string mixed, const cv::Mat& crop, char cls,
                     const std::function<bool(char*)>& passes, int type) {
  std::vector<int> differing;
  for (int i : weak)
    if (run[static_cast<std::size_t>(i)] != mrz[at + i]) differing.push_back(i);
  if (differing.empty()) return true;
  const std::string en = reread_en_v3(crop, cls).text;
  bool item = static_cast<int>(en.size()) == len, reading = item;
  for (int i : differing) {
    if (!item && !reading) break;
    item = item && en[static_cast<std::size_t>(i)] == mrz[at + i];
    reading = reading && en[static_cast<std::size_t>(i)] == run[static_cast<std::size_t>(i)];
  }
  if (item) return true;
  if (reading && (!passes || passes(&mixed[0]))) {
    vyr_log(0, "%s: %.*s -> %s, read [%s]", label, len, mrz + at, mixed.c_str(), en.c_str());
    std::memcpy(mrz + at, mixed.data(), static_cast<std::size_t>(len));
    if (type >= 0) save_verify_item(&mixed[0], true, type);
    return true;
  }
  vyr_log(0, "%s: %.*s or %s, read [%s]", label, len, mrz + at, run.c_str(), en.c_str());
  return false;
}

// Where the matched item and the recogniser's reading of it both pass the
// item's test, the test decides nothing: two changed digits keep a check
// digit one time in ten. The reading stands only where every character it
// changes is vouched for as one no check covers is (a JPEG-damaged birth
// date matched 7604201, read 7806201 by both recognisers surely); `chosen`
// receives it.
bool changesVouched(const char* label, int line, const char* mrz, int start, int len, char cls,
                    const WeakReading& reading, const std::function<bool(char*)>& passes, std::string& chosen) {
  const int at = mrzIndex(line, start);
  std::string item(mrz + at, static_cast<std::size_t>(len));
  if (!passes || static_cast<int>(reading.run.size()) != len || !passes(&item[0])) return false;
  std::vector<std::string> passing;
  for (std::string other : {reading.mixed, reading.run})
    if (other != item && passes(&other[0]) && std::find(passing.begin(), passing.end(), other) == passing.end())
      passing.push_back(other);
  if (passing.size() != 1) return false;
  const std::string& other = passing[0];
  char text[45] = {0};
  std::memcpy(text, mrz + mrzIndex(line, 0), 44);
  std::vector<ReadRun> changed;
  for (int i = 0; i < len; ++i)
    if (other[static_cast<std::size_t>(i)] != item[static_cast<std::size_t>(i)]) {
      text[start + i] = other[static_cast<std::size_t>(i)];
      changed.push_back({start + i, start + i, cls});
    }
  if (first_unvouched(label, line, text, start + len, changed, nullptr) >= 0) return false;
  chosen = other;
  return true;
}

// Two engines must agree before a weakly matched character is trusted
// (weak_chars_agree, on MRZ line `line`; a document code V< read VA under a
// stamp's stroke, where no check digit looks, is doubtful too). On a
// low-resolution frame the English recogniser decides instead
// (settleByEnglish), and may replace the item of `type`.
bool weakCharsAgreeOn(int line, const char* label, char* mrz, const char* matched, int start, int len, char cls,
                      const std::function<bool(char*)>& passes, int type) {
  WeakReading reading;
  if (!read_weak_item(label, line, mrz, matched, start, len, cls, reading)) return false;
  if (reading.weak.empty()) return true;
  const int at = mrzIndex(line, start);
  if (lowResolutionFrame())
    return settleByEnglish(label, mrz, at, len, reading.weak, reading.run, reading.mixed, reading.crop, cls, passes,
                           type);
  // The item fails its test as matched and passes it with the recogniser's
  // weak characters: the check decides for the recogniser (a stamp's stroke
  // matched as a letter among the optional data's fillers, which the
  // composite weighs). The engines must still vouch for it later.
  std::string item(mrz + at, static_cast<std::size_t>(len));
  if (passes && !passes(&item[0]) && passes(&reading.mixed[0])) {
    vyr_log(0, "%s: %s -> %s, read [%s]", label, item.c_str(), reading.mixed.c_str(), reading.run.c_str());
    std::memcpy(mrz + at, reading.mixed.data(), static_cast<std::size_t>(len));
    if (type >= 0) save_verify_item(&reading.mixed[0], true, type);
    return true;
  }
  std::string chosen;
  if (changesVouched(label, line, mrz, start, len, cls, reading, passes, chosen)) {
    vyr_log(0, "%s: %s -> %s, both pass, the engines vouch", label, item.c_str(), chosen.c_str());
    std::memcpy(mrz + at, chosen.data(), static_cast<std::size_t>(len));
    if (type >= 0) save_verify_item(&chosen[0], true, type);
    return true;
  }
  return weak_reading_agrees(label, mrz, at, len, reading, passes);
}

// An item of line 2 (every checked item but the head).
bool weakCharsAgree(const char* label, char* mrz, const char* matched, int start, int len, char cls,
                    const std::function<bool(char*)>& passes, int type) {
  return weakCharsAgreeOn(2, label, mrz, matched, start, len, cls, passes, type);
}

// After the name, line 1 holds nothing but fillers, and the name reader reads
// the name only. A weakly matched letter there (a '<' squeezed into a C, a
// stray mark) becomes a filler when both recognisers read fillers there;
// otherwise the name's end is doubtful. True when the tail is settled.
bool settleNameTail(char* mrz, const char* matched, int width) {
  char line1[kNameBufSize] = {0};
  std::memcpy(line1, mrz, static_cast<std::size_t>(width));
  const int n = get_name_right_pos(line1, 5, width - 5);
  if (n < 0) return false;
  const int from = 5 + n, len = width - from;
  std::vector<int> letters;
  for (int i : weak_chars(mrz, matched, from, len))
    if (mrz[from + i] != '<') letters.push_back(i);
  if (letters.empty()) return true;

  const int boxes = static_cast<int>(g_posRect1_rgb.size());
  const cv::Rect r = boxes < width || g_rapidRec_line_1.empty()
                         ? cv::Rect()
                         : cropCharRect(g_posRect1_rgb, boxes, from, width - 1, g_rapidRec_line_1.cols,
                                        g_rapidRec_line_1.rows, 2, 2, 2, 2);
  std::string readings[2];
  if (!r.empty()) {
    readings[0] = reread_mrz(g_rapidRec_line_1(r), 'L').text;
    readings[1] = reread_en_v3(g_rapidRec_line_1(r), 'L').text;
  }
  for (int i : letters)
    for (const std::string& t : readings)
      if (static_cast<int>(t.size()) != len || t[static_cast<std::size_t>(i)] != '<') {
        vyr_log(0, "mrz[%d] = %c after the name, weak %d, read [%s] [%s]", from + i, mrz[from + i],
                passport_ocr_result.char_conf[from + i], readings[0].c_str(), readings[1].c_str());
        return false;
      }
  for (int i : letters) {
    vyr_log(0, "%c -> <", mrz[from + i]);
    mrz[from + i] = '<';
  }
  return true;
}

// The head as the MRZ recogniser reads it, where it makes a head that
// exists and the text does not: the code table tells the two apart.
bool headByTable(char* mrz) {
  if (verifyHead5(mrz) || g_rapidRec_line_1.empty()) return false;
  const int n = static_cast<int>(g_posRect1_rgb.size());
  const cv::Rect r = cropCharRect(g_posRect1_rgb, n, 0, 4, g_rapidRec_line_1.cols, g_rapidRec_line_1.rows, 2, 2, 2, 2);
  if (r.empty()) return false;
  std::string head = reread_mrz(g_rapidRec_line_1(r), 'L').text;
  if (head.size() != 5 || !verifyHead5(&head[0])) return false;
  vyr_log(0, "head: %.5s -> %s by the code table", mrz, head.c_str());
  std::memcpy(mrz, head.data(), 5);
  return true;
}

// The result code of the item that holds MRZ index `at`.
int itemCodeAt(int at, bool td3) {
  if (at < 44) return at < 5 ? MRZ_ERR_HEAD : MRZ_ERR_NAME;
  const int p = at - 44;
  if (p < 10) return MRZ_ERR_DOC_NO;
  if (p < 13) return MRZ_ERR_NATIONALITY;
  if (p < 20) return MRZ_ERR_BIRTHDAY;
  if (p == 20) return MRZ_ERR_SEX;
  if (p < 28) return MRZ_ERR_EXPIRY;
  return p == (td3 ? 43 : 35) ? MRZ_ERR_COMPOSITE : MRZ_ERR_OPTION;
}

// A read is handed out only when both lines hold nothing but MRZ characters:
// a blank (a position the matcher found no ink in) or any other byte means a
// character was not read. 0, or the code of the first item holding one.
int alphabetCode(const char* mrz, bool td3) {
  const int width = td3 ? 44 : 36;
  for (int line = 0; line < 2; ++line)
    for (int i = 0; i < width; ++i) {
      const int at = line * 44 + i;
      if (inMrzAlphabet(mrz[at])) continue;
      vyr_log(0, "mrz[%d] = 0x%02x is no MRZ character", at, static_cast<unsigned char>(mrz[at]));
      return itemCodeAt(at, td3);
    }
  return 0;
}

// Whether line 2's composite check digit holds with `optional` (15
// characters on a 2 x 44 zone, 7 on a 2 x 36 one) in the optional data's
// place.
bool compositeHolds(const char* mrz, bool td3, const char* optional) {
  char line2[45] = {0};
  std::memcpy(line2, mrz + 44, 44);
  std::memcpy(line2 + 28, optional, td3 ? 15 : 7);
  std::string digits(line2, 10);
  digits.append(line2 + 13, 7);
  digits.append(line2 + 21, td3 ? 23 : 15);
  return verify(&digits[0]);
}

// The Chinese embassy in South Africa issues passports whose composite does
// not hold: it decides nothing there.
bool compositeWaived(const char* mrz, bool td3) {
  return td3 && mrz[0] == 'P' && issuedBy(mrz, "CHN") && std::strncmp(mrz + 76, "ZAFA", 4) == 0;
}

// A passport's issuing state is its holder's nationality but for a few
// issuers (GBR for its overseas nationals, GBD to GBS). Where the two codes
// differ in one letter, a misread in one of them is likelier than such a
// print, and the code table, which holds ARE as it holds ARG, cannot tell:
// a damaged page's ARG came back as ARE beside its nationality's ARG, all
// three engines reading E, the MRZ recogniser at a margin of 0.893. Both
// letters stand there only where the engines are certain of them. 0, or the
// code of the item whose letter is not certain.
int oneLetterStatesCode(const char* mrz, int width) {
  if (mrz[0] != 'P') return 0;
  int at = -1, differ = 0;
  for (int i = 0; i < 3; ++i)
    if (mrz[2 + i] != mrz[54 + i]) {
      at = i;
      ++differ;
    }
  if (differ != 1) return 0;
  vyr_log(0, "issuing state %.3s beside nationality %.3s", mrz + 2, mrz + 54);
  if (!read_certainly(1, mrz, width, {2, 4, 'L'}, 2 + at)) return MRZ_ERR_HEAD;
  if (!read_certainly(2, mrz + 44, width, {10, 12, 'L'}, 10 + at)) return MRZ_ERR_NATIONALITY;
  return 0;
}

// Two engines must vouch for every character that no check digit confirms
// (consensus.h): the head and the name, the nationality and the sex, and a
// visa's optional data. The document number and other optional data are
// under check digits, which weigh a letter by its value modulo 10: there a
// character the check digit cannot tell from a look-alike of its weight (0
// and U, 8 and S) needs the engines too. The dates and a residence permit's
// visa number are digits under their own check digits. 0, or the code of
// the item holding the first character that fails.
int unvouchedCode(const char* mrz, bool td3, bool residence, bool* conflict) {
  const int width = td3 ? 44 : 36;
  const char* classes = (td3 ? lineformat : lineformat_72) + width;
  const bool visa = mrz[0] == 'V';
  // The tests of the items, on the item alone.
  const auto checkDigit = [](char* item) { return verify(item); };
  const auto stateCode = [](char* item) {
    std::string name;
    return verifyNCode(item, name);
  };
  const auto composite = [mrz, td3](char* optional) { return compositeHolds(mrz, td3, optional); };
  // The runs the reader read already, so that its recognisers' kept
  // readings serve again: the head, the name, the fillers after it.
  std::vector<ReadRun> line1 = {{0, 4, 'L', stateCode, 2, 4}};
  char field[kNameBufSize] = {0};
  std::memcpy(field, mrz, static_cast<std::size_t>(width));
  const int nameEnd = 5 + std::max(0, get_name_right_pos(field, 5, width - 5));
  const int tail = filler_tail(mrz, 5, width - 1);
  if (nameEnd > 5) line1.push_back({5, std::min(nameEnd, tail) - 1, 'L'});
  if (tail > nameEnd) line1.push_back({nameEnd, tail - 1, 'L'});
  std::vector<ReadRun> line2 = {{0, 8, 'O', checkDigit, 0, 9},
                                {9, 9, 'N', checkDigit, 0, 9},
                                {10, 12, 'L', stateCode, 10, 12},
                                sex_run(20)};
  // A visa's optional data: no check digit issuers keep, no composite.
  const int optionalLast = td3 ? (residence ? 32 : 42) : 34;
  for (ReadRun r : class_runs(classes, 28, optionalLast)) {
    if (!visa) {
      r.check = composite;
      r.itemFirst = 28;
      r.itemLast = 28 + (td3 ? 14 : 6);
    }
    line2.push_back(r);
  }
  const int p1 = first_unvouched("line 1", 1, mrz, width, line1, conflict);
  if (p1 >= 0) return itemCodeAt(p1, td3);
  const int p2 = first_unvouched("line 2", 2, mrz + 44, width, line2, conflict);
  return p2 >= 0 ? itemCodeAt(44 + p2, td3) : oneLetterStatesCode(mrz, width);
}

// The optional data of line 2 (positions 28 to 42, or 28 to 34 on a 2 x 36
// zone; a Chinese residence permit's visa number at 33 to 42) read, checked
// and stored; `matched` is the matcher's text before any re-read, which the
// extra matching passes of a 2 x 44 zone extend. `residence` tells whether
// the document is a Chinese residence permit, `visaNo` receives its visa
// number. 0, or the code of the refusal.
int readOptionalData(char* mrz, char* matched, bool td3, bool& residence, char (&visaNo)[20]) {
  PASSPORT_OCR_RESULT& r = passport_ocr_result;
  const bool chinaResidence = mrz[0] == 'R' && issuedBy(mrz, "CHN");
  bool optionOk = false;
  // A visa's optional data carries no check digit that issuers keep: its
  // weak characters must agree with the recogniser whatever they read.
  const bool visa = mrz[0] == 'V';
  // Elsewhere the item's own check digit, which issuers may leave blank,
  // and the composite, which weighs every character of it.
  const auto optionTest = [visa, mrz, td3](char* text) {
    return visa || (verify(text) && (compositeWaived(mrz, td3) || compositeHolds(mrz, td3, text)));
  };
  bool optionAgrees = true;
  if (!td3) {
    optionOk = check_verify_mrz_item("option", mrz, 44, 2, 28, 7, 'O', ITEM_OPTION);
    if (optionOk && !confirmAlnumItem(mrz, 28, 7, ITEM_OPTION)) optionOk = false;
    optionAgrees = weakCharsAgree("option", mrz, matched, 28, 7, 'O', optionTest, ITEM_OPTION);
    residence = chinaResidence;
  } else if (chinaResidence) {
    if (process_matchocr(wl_num, lineformat_RN, "N", -1) != 0) return MRZ_ERR_MATCH;
    std::memcpy(matched + 77, mrz + 77, 9);
    optionOk = check_verify_mrz_item("visa_no", mrz, 44, 2, 33, 10, 'N', ITEM_OPTION_NO);
    optionAgrees = weakCharsAgree("visa_no", mrz, matched, 33, 10, 'N', item_test(ITEM_OPTION_NO), ITEM_OPTION_NO);
    // The number as verified: a re-read that repaired it reaches add_id too.
    std::memcpy(visaNo, mrz + 77, 10);
    repairResidenceComposite();
    // The five characters in front of the visa number have no check digit
    // of their own (0 and U weigh the same in the composite).
    optionAgrees = optionAgrees && weakCharsAgree("option", mrz, matched, 28, 5, 'O', [](char*) { return true; }, -1);
    // The record's option as the MRZ stands now: on a low-resolution frame
    // the English recogniser may have replaced those five.
    std::memcpy(r.option, mrz + 72, 5);
    residence = true;
  } else {
    if (process_matchocr(wl_2, lineformat_RO, "O", -1) != 0) return MRZ_ERR_MATCH;
    std::memcpy(matched + 77, mrz + 77, 9);
    optionOk = check_verify_mrz_item("option", mrz, 44, 2, 28, 15, 'O', ITEM_OPTION);
    if (optionOk && !confirmAlnumItem(mrz, 28, 15, ITEM_OPTION)) optionOk = false;
    optionAgrees = weakCharsAgree("option", mrz, matched, 28, 15, 'O', optionTest, ITEM_OPTION);
  }
  return (!optionOk && !visa) || !optionAgrees ? MRZ_ERR_OPTION : 0;
}

// The name and, for Chinese documents, the category and additional number
// of the verified MRZ text into the caller's record (copied from the
// working record already). 0, or MRZ_ERR_NAME for a name that does not
// stand.
int copyNameAndCategory(OCR_RESULT& res, const char* mrz, bool td3, bool residence, const char (&visaNo)[20]) {
  const PASSPORT_OCR_RESULT& r = passport_ocr_result;
  // Name: Latin into name_en, a letter-coded Chinese name into name.
  vyr::copy_text(res.name, "");
  char name[kNameBufSize] = {0};
  std::memcpy(name, mrz + 5, td3 ? 39 : 31);
  const int kind = get_name(name);
  if (kind < 0) return MRZ_ERR_NAME;
  if (kind == 0)
    vyr::copy_text(res.name_en, name);
  else
    vyr::copy_text(res.name, name);

  // Category and additional number of Chinese documents.
  const bool china = issuedBy(mrz, "CHN");
  switch (mrz[0]) {
    case 'P':
      if (china && std::strchr("<LRX", mrz[1]) != nullptr && mrz[1] != '\0' &&
          (mrz[44] == 'R' || mrz[44] == 'X'))
        vyr::copy_text(res.category, "免签");
      break;
    case 'T':
      if (china) vyr::copy_text(res.category, "其它");
      break;
    case 'R':
    case 'V':
      if (residence) {
        vyr::copy_text(res.category, "居留证");
        if (td3) {
          std::memset(res.add_id, 0, sizeof(res.add_id));
          vyr::copy_text(res.add_id, visaNo, 9);
        }
      }
      if (china && !td3) {
        std::memset(res.add_id, 0, sizeof(res.add_id));
        vyr::copy_text(res.add_id, r.id, 9);
        vyr::copy_text(res.id, "");
        for (int i = 8; i >= 0 && res.add_id[i] == '<'; --i) res.add_id[i] = '\0';
      }
      break;
    default:
      break;
  }
  return 0;
}

int readMrz(std::vector<cv::Rect>& boxes, OCR_RESULT& res, bool* conflict) {
  const std::size_t nBoxes = boxes.size();
  const char* format = nullptr;
  if (nBoxes == 72)
    format = lineformat_72;
  else if (nBoxes == 88)
    format = lineformat;
  else
    return MRZ_ERR_BOX_COUNT;
  const bool td3 = nBoxes == 88;

  clearResult();
  PASSPORT_OCR_RESULT& r = passport_ocr_result;
  char* mrz = r.mrz;
  r.mrz_type = td3 ? 0 : 1;

  if (process_matchocr(wl_num, format, "N", -1) != 0) return MRZ_ERR_MATCH;
  if (process_matchocr(wl_let, format, "L", -1) != 0) return MRZ_ERR_MATCH;
  if (process_matchocr(wl_2, format, "O", -1) != 0) return MRZ_ERR_MATCH;
  char matched[sizeof(r.mrz)];
  std::memcpy(matched, mrz, sizeof(matched));

  // Document head: code and issuing state. Where the recognisers do not
  // settle it, the code table may: of the matched head and the MRZ
  // recogniser's, the one state code that exists.
  if (ocr_chars(g_rapidRec_line_1, g_posRect1_rgb, 1, mrz, 0, 5, 'L') < 0 && !headByTable(mrz)) return MRZ_ERR_HEAD;
  if (!verifyHead5(mrz)) return isDocCode(mrz[0]) ? MRZ_ERR_HEAD : MRZ_ERR_UNSUPPORTED;
  if (!weakCharsAgreeOn(1, "head", mrz, matched, 0, 5, 'L', verifyHead5, -1)) return MRZ_ERR_HEAD;

  if (td3) {
    if (ocr_chars(g_rapidRec_line_2, g_posRect2_rgb, 2, mrz, 0, 1, 'O') < 0) return MRZ_ERR_DOC_NO;
    if (ocr_chars(g_rapidRec_line_2, g_posRect2_rgb, 2, mrz, 4, 1, 'O') < 0) return MRZ_ERR_DOC_NO;
    if (ocr_chars(g_rapidRec_line_2, g_posRect2_rgb, 2, mrz, 9, 1, 'N') < 0) return MRZ_ERR_DOC_NO;
    if (ocr_chars(g_rapidRec_line_2, g_posRect2_rgb, 2, mrz, 43, 1, 'N') < 0) return MRZ_ERR_HEAD;
  }

  vyr::copy_text(r.issue_country, mrz + 2, 3);
  r.issue_country_valid = 1;

  if (read_mrz_sex(2, mrz, 20, matched[64], r.char_conf[64]) != 0) return MRZ_ERR_SEX;
  vyr::copy_text(r.sex, mrz + 64, 1);
  r.sex_valid = 1;

  if (!check_verify_mrz_item("birthday", mrz, 44, 2, 13, 7, 'N', ITEM_BIRTHDAY) ||
      !weakCharsAgree("birthday", mrz, matched, 13, 7, 'N', item_test(ITEM_BIRTHDAY), ITEM_BIRTHDAY))
    return MRZ_ERR_BIRTHDAY;
  if (!check_verify_mrz_item("expired", mrz, 44, 2, 21, 7, 'N', ITEM_EXPIRED) ||
      !weakCharsAgree("expired", mrz, matched, 21, 7, 'N', item_test(ITEM_EXPIRED), ITEM_EXPIRED))
    return MRZ_ERR_EXPIRY;
  if (!check_verify_mrz_item("id", mrz, 44, 2, 0, 10, 'O', ITEM_DOC_NO)) return MRZ_ERR_DOC_NO;
  if (!confirmAlnumItem(mrz, 0, 10, ITEM_DOC_NO)) return MRZ_ERR_DOC_NO;
  if (!weakCharsAgree("id", mrz, matched, 0, 10, 'O', item_test(ITEM_DOC_NO), ITEM_DOC_NO)) return MRZ_ERR_DOC_NO;
  if (!check_verify_mrz_item("国籍", mrz, 44, 2, 10, 3, 'L', ITEM_NATIONALITY) ||
      !weakCharsAgree("国籍", mrz, matched, 10, 3, 'L', item_test(ITEM_NATIONALITY), ITEM_NATIONALITY))
    return MRZ_ERR_NATIONALITY;

  const int compositeRead = ocr_one_char(g_rapidRec_line_2, g_posRect2_rgb, 2, mrz, td3 ? 43 : 35, 'N');
  if (td3) repairNameFillers(mrz);
  if (compositeRead < 0) return MRZ_ERR_HEAD;

  bool residence = false;
  char visaNo[20] = {0};
  if (const int bad = readOptionalData(mrz, matched, td3, residence, visaNo)) return bad;

  // Composite. Visas (MRV) carry no composite digit.
  if (!checkFinal(r, 87)) {
    if (compositeWaived(mrz, td3)) {
      vyr_log(0, "Embassy of the P.R.C in South Africa");
    } else {
      vyr_log(0, "\n>>>>>>>>>  FINAL CHECK ERROR  <<<<<<<\n");
      if (mrz[0] != 'V') return MRZ_ERR_COMPOSITE;
    }
  }

  if (passportCrnnOcr2_line1(g_rapidRec_line_1, g_posRect1_rgb) != 0) return MRZ_ERR_NAME;
  if (!settleNameTail(mrz, matched, td3 ? 44 : 36)) return MRZ_ERR_NAME;
  if (const int bad = alphabetCode(mrz, td3)) return bad;
  if (const int bad = unvouchedCode(mrz, td3, residence, conflict)) return bad;

  copy_ocr_result(r, res);
  return copyNameAndCategory(res, mrz, td3, residence, visaNo);
}

}  // namespace

int passportCrnnOcr2_line1(cv::Mat& line, std::vector<cv::Rect>& boxes) {
  char* mrz = passport_ocr_result.mrz;
  int length = 31;
  if (passport_ocr_result.mrz_type != 1) {
    length = 39;
    if (std::strncmp(mrz + 40, "<<<<", 4) != 0 &&
        ocr_chars(g_rapidRec_line_1, g_posRect1_rgb, 1, mrz, 40, 4, 'L') < 0)
      return -1;
  }
  const int rc = extract_en_name(line, boxes, 5, length, mrz, passport_ocr_result.char_conf);
  return isDocCode(mrz[0]) ? rc : -37;
}

int passportMatchOcr2(cv::Mat& image, std::vector<cv::Rect>& boxes, OCR_RESULT& res) {
  return passportMatchOcr2(image, boxes, res, nullptr);
}

int passportMatchOcr2(cv::Mat& image, std::vector<cv::Rect>& boxes, OCR_RESULT& res, bool* conflict) {
  (void)image;  // matching and re-reading use the hand-over images
  if (conflict != nullptr) *conflict = false;
  try {
    return readMrz(boxes, res, conflict);
  } catch (const cv::Exception& e) {
    vyr_log(1, "passportMatchOcr2: %s", e.what());
  } catch (const std::exception& e) {
    vyr_log(1, "passportMatchOcr2: %s", e.what());
  }
  return MRZ_ERR_GENERIC;
}
