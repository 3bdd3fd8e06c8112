#include "card_scan_apec.h"

#include <cstring>
#include <exception>
#include <functional>
#include <string>

#include "card_scan_pattern.h"
#include "char_segment.h"
#include "check_verify.h"
#include "consensus.h"
#include "enname.h"
#include "fixed_text.h"
#include "global.h"
#include "matchocr.h"
#include "passport_scan.h"
#include "preprocess.h"
#include "scan_utils.h"
#include "verify.h"
#include "vyr_log.h"

namespace {

constexpr int kLineLength = 30;
constexpr int kLine2 = 44;  // MRZ-text index of line-2 position 0

struct Reread {
  int line, start, count;
};
// The card number with its check digit, and the line-2 check digits.
constexpr Reread kDigitRereads[] = {{1, 5, 10}, {2, 6, 1}, {2, 14, 1}, {2, 29, 1}};

struct Item {
  const char* name;
  int line, start, length;
  char cls;
  int type;
  int failure;  // 0: the read goes on
  // A weakly matched character the MRZ recogniser reads otherwise, where
  // the item's test passes that reading too, ends the read with this code
  // (0: not asked). No check digit covers the state codes; a check digit
  // passes two misread digits whose weighted errors cancel (a blurred
  // birth date 880125 matched 811125, both with check digit 8).
  int doubt;
};
constexpr Item kItems[] = {
    {"birthday", 2, 0, 7, 'N', ITEM_BIRTHDAY, MRZ_ERR_BIRTHDAY, MRZ_ERR_BIRTHDAY},
    {"expired", 2, 8, 7, 'N', ITEM_EXPIRED, MRZ_ERR_EXPIRY, MRZ_ERR_EXPIRY},
    {"id", 1, 5, 10, 'N', ITEM_CARD_ID, MRZ_ERR_DOC_NO, MRZ_ERR_DOC_NO},
    // A nationality missing from the code table does not stop the read, but
    // neither does the table tell CAN from CHN: any other reading of a weak
    // letter makes it doubtful.
    {"国籍", 2, 15, 3, 'L', ITEM_NATIONALITY, 0, MRZ_ERR_NATIONALITY},
    {"签发国", 1, 2, 3, 'L', ITEM_ISSUE_STATE, MRZ_ERR_NATIONALITY, MRZ_ERR_NATIONALITY},
};

// Positions handed out in the MRZ text that no check digit or item test
// covers.
constexpr UncheckedRun kUnchecked[] = {{1, 15, 29}, {2, 18, 29}};

// Two engines must vouch for every character that no check confirms
// (consensus.h): the unchecked runs and the name of line 3 (`name3`, its 30
// characters, up to the fillers that end it); the code, the sex and the
// state codes where their formats or the code table pass a look-alike too. `classes` holds the classes of lines 1 and 2. 0, or the code
// of the item holding the first that fails.
int unvouchedApecCode(const char* mrz, const char* name3, const char* classes) {
  const auto stateCode = [](char* code) {
    std::string name;
    return verifyNCode(code, name);
  };
  std::vector<ReadRun> line1 = {{0, 1, 'L', isCardCode, 0, 1}, {2, 4, 'L', stateCode, 2, 4}};
  for (const ReadRun& r : class_runs(classes, 15, 29)) line1.push_back(r);
  const int p1 = first_unvouched("apec line 1", 1, mrz, kLineLength, line1);
  if (p1 >= 0) return p1 < 2 ? MRZ_ERR_HEAD : p1 < 5 ? MRZ_ERR_NATIONALITY : MRZ_ERR_MATCH;
  std::vector<ReadRun> line2 = {sex_run(7), {15, 17, 'L', stateCode, 15, 17}};
  for (const ReadRun& r : class_runs(classes + kLineLength, 18, 29)) line2.push_back(r);
  const int p2 = first_unvouched("apec line 2", 2, mrz + kLine2, kLineLength, line2);
  if (p2 >= 0) return p2 == 7 ? MRZ_ERR_SEX : p2 < 18 ? MRZ_ERR_NATIONALITY : MRZ_ERR_MATCH;
  const int tail = filler_tail(name3, 0, kLineLength - 1);
  if (tail == 0) return 0;
  return first_unvouched("apec line 3", 3, name3, kLineLength, {{0, tail - 1, 'L'}}) >= 0 ? MRZ_ERR_NAME : 0;
}

int readApec(OCR_RESULT& res, cv::Mat& line3) {
  PASSPORT_OCR_RESULT& r = passport_ocr_result;
  char* mrz = r.mrz;

  // Binarised in place: never the caller's pixels.
  cv::Mat grey = greyPlane(line3);
  if (grey.data == line3.data) grey = grey.clone();
  preprocess_card_one(grey, grey);
  int count = 0;
  if (char_segment_one(1, grey, line3, count) != 0) return MRZ_ERR_BOX_COUNT;

  char line3Text[kNameBufSize] = {0};
  int line3Scores[kNameBufSize] = {0};
  if (process_matchocr(wl_num, lineformat_90, "N", -1) != 0) return MRZ_ERR_MATCH;
  if (process_matchocr(wl_let, lineformat_90, "L", -1) != 0) return MRZ_ERR_MATCH;
  if (process_matchocr(wl_2, lineformat_90, "O", -1) != 0) return MRZ_ERR_MATCH;
  if (process_matchocr_one(wl_let, lineformat_line3, "L", -1, line3Text, sizeof(line3Text), line3Scores) != 0)
    return MRZ_ERR_MATCH;
  // The matcher's word alone, before any re-read (the document code was
  // settled by the permit reader).
  char matched[sizeof(r.mrz)];
  std::memcpy(matched, mrz, sizeof(matched));

  for (const Reread& d : kDigitRereads)
    if (ocr_line_chars(d.line, mrz, d.start, d.count, 'N') < 0) return MRZ_ERR_HEAD;

  if (read_mrz_sex(2, mrz, 7, matched[kLine2 + 7], r.char_conf[kLine2 + 7]) != 0) return MRZ_ERR_SEX;
  if (!weak_chars_agree("sex", 2, mrz, matched, 7, 1, 'L', [](char* t) { return isMrzSex(t[0]); }))
    return MRZ_ERR_SEX;
  vyr::copy_text(r.sex, &mrz[kLine2 + 7], 1);
  r.sex_valid = 1;

  for (const Item& it : kItems) {
    const bool passed = check_verify_mrz_item(it.name, mrz, kLineLength, it.line, it.start, it.length, it.cls, it.type);
    if (!passed && it.failure != 0) return it.failure;
    // The table decides the issuing state: a reading outside it leaves the
    // item as it is. It does not decide the nationality.
    const std::function<bool(char*)> test = it.failure != 0 ? item_test(it.type) : nullptr;
    if (it.doubt != 0 && !weak_chars_agree(it.name, it.line, mrz, matched, it.start, it.length, it.cls, test))
      return it.doubt;
  }

  char name[kNameBufSize] = {0};
  vyr::copy_text(name, line3Text, kLineLength);
  if (extract_en_name(g_rapidRec_line_3, g_posRect3_rgb, 0, kLineLength, name, line3Scores) != 0)
    return MRZ_ERR_NAME;
  vyr_log(0, "en_name: %s", name);
  char name3[kNameBufSize] = {0};
  std::memcpy(name3, name, kLineLength);
  // The printable name before anything is written, so that a name too short
  // to stand never leaves a record that reads as a success.
  if (get_name(name) != 0) return MRZ_ERR_NAME;

  // The MRZ text is handed out whole, runs that no check covers included.
  std::string classes(lineformat_90);
  classes[0] = classes[1] = 'L';
  if (reread_blanks(classes.c_str(), mrz, kLineLength) != 0) return MRZ_ERR_MATCH;
  // No check covers them either: the matcher alone does not decide a
  // character it matched weakly.
  for (const UncheckedRun& u : kUnchecked)
    if (!weak_runs_agree("unchecked", u.line, mrz, matched, u.first, u.last, classes.c_str(), kLineLength))
      return MRZ_ERR_MATCH;
  if (const int bad = unvouchedApecCode(mrz, name3, classes.c_str())) return bad;

  copy_ocr_result(r, res);
  res.status = 1;
  res.cert_type = CERT_APEC;
  vyr::copy_text(res.certificate_name, "APEC商务旅行卡");
  vyr::copy_text(res.category, "APEC商务旅行卡");
  vyr::copy_text(res.name_en, name);
  return 0;
}

}  // namespace

int cardMatchOcrApec(cv::Mat& card, std::vector<cv::Rect>& boxes, OCR_RESULT& result, cv::Mat& line3) {
  (void)card;  // the lines come through the hand-over globals and line3
  (void)boxes;
  try {
    return readApec(result, line3);
  } catch (const std::exception& e) {
    vyr_log(1, "cardMatchOcrApec: %s", e.what());
  }
  return MRZ_ERR_GENERIC;
}

int get_line_total(int mrzType) {
  switch (mrzType) {
    case 1: return 36;
    case 2: return 30;
    default: return 44;
  }
}
