/*
 * Tests single fields of a passport or visa MRZ and gives a failing field a second chance from its
 * picture. check_verify_mrz_item drives the work: it copies the field, runs verify_item at stage
 * 1, and on failure crops the line image, has the MRZ recogniser read it and runs verify_item at
 * stage 2. save_verify_item then puts the text and its valid byte into the global
 * passport_ocr_result. The tests also read that record's mrz, so it must be filled, as must the
 * line images and boxes, before fields are checked.
 */
#include "check_verify.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "fixed_text.h"
#include "global.h"
#include "ocr_o_0.h"
#include "scan_utils.h"
#include "verify.h"
#include "vyr_log.h"

namespace {

constexpr int kMrzLen = 88;  // two lines of 44, line 2 from index 44

// Optional data at stage 2: O/0 repair of the item's characters, confirmed by
// the composite check on a scratch copy of the record; first with the item as
// given, then with the template-matched characters.
bool optionByComposite(char* item, int start, int len) {
  // The repair covers len - 1 characters, leaving the final check digit alone, so an item of one
  // character has nothing to repair.
  if (start < 0 || len < 2 || start + len > kMrzLen) return false;
  const PASSPORT_OCR_RESULT& r = passport_ocr_result;
  for (int attempt = 0; attempt < 2; ++attempt) {
    char scratch[100] = {0};
    // Copies the whole mrz field, so scratch must stay at least as large as that array.
    std::memcpy(scratch, r.mrz, sizeof(r.mrz));
    std::memcpy(scratch + start, attempt == 0 ? item : r.mrz + start, len);
    correctDiy_o0(scratch, scratch, start, len - 1);
    // The composite check runs on a full copy, so a rejected attempt leaves the live record as it
    // was; item is likewise written only on success.
    PASSPORT_OCR_RESULT copy = r;
    std::memcpy(copy.mrz + start, scratch + start, len);
    vyr::copy_text(copy.option, scratch + start, len);
    if (checkFinal(copy, 87)) {
      std::memcpy(item, scratch + start, len);
      return true;
    }
  }
  return false;
}

// Document number at stage 2: O/0 repair by the character images, confirmed
// by the check digit; first with the item as given, then with the
// template-matched characters.
bool docNoByImages(char* item, int start, int len) {
  if (start < 0 || len < 2 || start + len > kMrzLen) return false;
  const PASSPORT_OCR_RESULT& r = passport_ocr_result;
  for (int attempt = 0; attempt < 2; ++attempt) {
    char scratch[100] = {0};
    std::memcpy(scratch, r.mrz, sizeof(r.mrz));
    std::memcpy(scratch + start, attempt == 0 ? item : r.mrz + start, len);
    if (correctPassportid_o0(scratch, scratch, g_rapidRec_line_2, g_posRect2_rgb, start, len - 1)) {
      std::memcpy(item, scratch + start, len);
      return true;
    }
  }
  return false;
}

// `prefix` followed by the first nine characters of the item.
void withPrefix(char prefix, const char* item, char (&out)[11]) {
  out[0] = prefix;
  vyr::copy_text(out + 1, 10, item, 9);
}

}  // namespace

// Stage matters only to ITEM_OPTION and ITEM_DOC_NO, which refuse values other than 1 and 2 and
// try the O/0 repairs at stage 2 alone.
bool verify_item(char* item, int type, int stage, int, int start, int len) {
  if (item == nullptr) return false;
  PASSPORT_OCR_RESULT& r = passport_ocr_result;
  switch (type) {
    case ITEM_BIRTHDAY:
    case ITEM_EXPIRED:
      return verifyDateItem(item);
    case ITEM_SEX:
      return item[0] == 'M' || item[0] == 'F';
    case ITEM_NATIONALITY:
    case ITEM_ISSUE_STATE: {
      std::string name;
      return verifyNCode(item, name);
    }
    case ITEM_OPTION_NO:
    case ITEM_CARD_ID:
      return verifyWithDigit(item);
    case ITEM_11:
      return verify(item);
    case ITEM_OPTION:
      if (stage != 1 && stage != 2) return false;
      if (verify(item)) return true;
      if (r.mrz[0] == 'V') {
        // A visa's optional data carries no check digit of its own that
        // issuers keep; the composite decides.
        vyr::copy_text(r.option, item);
        if (checkFinal(r, 87)) return true;
      }
      if (stage == 1) return false;
      return optionByComposite(item, start, len);
    case ITEM_DOC_NO: {
      if (len < 1) return false;
      char& check = item[len - 1];
      // The reference changes the caller's buffer, so the corrected digit is what gets saved:
      // 123456789O continues as 1234567890, while 123456789B is refused at once.
      if (check == 'O') check = '0';
      if (check >= 'A' && check <= 'Z') return false;
      if (stage != 1 && stage != 2) return false;
      if (stage == 1) return verify(item);
      if (verify(item)) return true;
      return docNoByImages(item, start, len);
    }
    case ITEM_LINE1_ID: {
      char text[11];
      // The item starts one character late, so the prefix completes the ten characters that verify
      // sees, the last being item[8].
      withPrefix(r.mrz[2], item, text);
      return verify(text);
    }
    case ITEM_10: {
      char text[11];
      withPrefix(r.mrz[63], item, text);
      std::printf("%s, tmp[8]=%c\n", text, text[8]);
      // The prefix shifts the text by one, so text[8] is item[7]. Only a filler there leads to the
      // check; with another character the item passes without it.
      return text[8] == '<' ? verify(text) : true;
    }
    default:
      return false;
  }
}

std::function<bool(char*)> item_test(int type) {
  // Start can be 0 because stage 1 never uses it. The text must be non-null and zero-terminated,
  // since strlen runs before the null test, and it may be changed in place.
  return [type](char* text) { return verify_item(text, type, 1, 0, 0, static_cast<int>(std::strlen(text))); };
}

// Failed items are stored too, with valid byte 0. Several types share a field (three write id, two
// write option), so the last call wins.
void save_verify_item(char* item, bool valid, int type) {
  if (item == nullptr) return;
  PASSPORT_OCR_RESULT& r = passport_ocr_result;
  const uint8_t v = valid ? 1 : 0;
  switch (type) {
    case ITEM_BIRTHDAY:
      vyr::copy_text(r.birthday, item, 7);
      r.birthday_valid = v;
      break;
    case ITEM_EXPIRED:
      vyr::copy_text(r.expired, item, 7);
      r.expired_valid = v;
      break;
    case ITEM_SEX:
      vyr::copy_text(r.sex, item, 1);
      r.sex_valid = v;
      break;
    case ITEM_NATIONALITY:
      vyr::copy_text(r.nationality, item, 3);
      r.nationality_valid = v;
      break;
    case ITEM_ISSUE_STATE:
      vyr::copy_text(r.issue_country, item, 3);
      r.issue_country_valid = v;
      break;
    case ITEM_OPTION_NO: {
      // The number keeps the five characters in front of it (line-2
      // positions 29 to 33) in the option field.
      char text[16] = {0};
      std::memcpy(text, r.mrz + 72, 5);
      vyr::copy_text(text + 5, 11, item, 10);
      vyr::copy_text(r.option, text, 15);
      r.option_valid = v;
      break;
    }
    case ITEM_CARD_ID:
    case ITEM_DOC_NO:
      vyr::copy_text(r.id, item, 10);
      r.id_valid = v;
      break;
    case ITEM_OPTION:
      vyr::copy_text(r.option, item, r.mrz_type == 0 ? 15 : 7);
      r.option_valid = v;
      break;
    case ITEM_LINE1_ID: {
      char text[11];
      withPrefix(r.mrz[2], item, text);
      vyr::copy_text(r.id, text, 10);
      r.id_valid = v;
      break;
    }
    case ITEM_10:
      // Stored without the prefix that verify_item adds for its test, unlike ITEM_LINE1_ID.
      vyr::copy_text(r.item10, item, 10);
      r.item10_valid = v;
      break;
    case ITEM_11:
      vyr::copy_text(r.item11, item, 3);
      r.item11_valid = v;
      break;
    default:
      break;
  }
}

bool check_verify_mrz_item(const char* name, char* mrz, int lineLen, int line, int start, int len,
                           char cls, int type) {
  if (name == nullptr) name = "";
  cv::Mat* image = nullptr;
  std::vector<cv::Rect>* boxes = nullptr;
  // Two indexes are kept: start selects boxes within the line, offset selects characters in the
  // MRZ text. A line-2 item at start 0 with length 10 uses boxes 0 to 9 and characters 44 to 53.
  int offset = start;
  switch (line) {
    case 1:
      image = &g_rapidRec_line_1;
      boxes = &g_posRect1_rgb;
      break;
    case 2:
      image = &g_rapidRec_line_2;
      boxes = &g_posRect2_rgb;
      offset = start + 44;
      break;
    case 3:
      image = &g_rapidRec_line_3;
      boxes = &g_posRect3_rgb;
      break;
    default:
      vyr_log(0, "%s: line %d is no MRZ line", name, line);
      return false;
  }
  if (mrz == nullptr || start < 0 || len < 1 || offset + len > kMrzLen) {
    vyr_log(0, "%s: item %d+%d outside the MRZ", name, start, len);
    return false;
  }

  // The extra zero byte terminates the text for the string tests and the log.
  std::vector<char> item(len + 1, '\0');
  std::vector<char> reread(len + 1, '\0');
  std::memcpy(item.data(), mrz + offset, len);

  // A stage 1 correction reaches the record but not mrz. A sex that passes here is still stored as
  // invalid if its re-reading fails.
  if (verify_item(item.data(), type, 1, 0, offset, len) && type != ITEM_SEX) {
    save_verify_item(item.data(), true, type);
    vyr_log(0, "%s: %s, v:%s", name, item.data(), "true");
    return true;
  }

  // Re-read the item from its image. Boxes that are not in the list, or a
  // crop with no area, make a failed re-read.
  bool outcome = false;
  const int nBoxes = static_cast<int>(boxes->size());
  cv::Mat crop;
  if (start + len <= nBoxes && !image->empty()) {
    if (len == 1) {
      crop = getRectImage(*image, (*boxes)[start]);
    } else {
      const int count = lineLen < nBoxes ? lineLen : nBoxes;
      const cv::Rect run = cropCharRect(*boxes, count, start, start + len - 1, image->cols, image->rows,
                                        2, 2, 2, 2);
      // The crop shares pixels with the line image rather than copying them.
      if (!run.empty()) crop = (*image)(run);
    }
  }
  if (!crop.empty()) {
    const TextLine t = reread_mrz(crop, cls);
    // A reading with a missing or extra character cannot be matched to positions, so only the
    // exact length is accepted.
    if (static_cast<int>(t.text.size()) == len) {
      std::memcpy(reread.data(), t.text.data(), len);
      if (verify_item(reread.data(), type, 2, 0, offset, len)) {
        // Copied after the test because verify_item may have repaired reread in place; mrz and the
        // record then receive the same text.
        std::memcpy(mrz + offset, reread.data(), len);
        std::memcpy(item.data(), reread.data(), len);
        outcome = true;
      }
    }
  }
  // After a failed re-reading, item still holds the first reading, including a change the stage 1
  // test made to it.
  save_verify_item(item.data(), outcome, type);
  vyr_log(0, "%s: %s, v:%s", name, item.data(), outcome ? "true" : "false");
  return outcome;
}

bool verifyHead5(char* mrz) {
  if (mrz == nullptr) return false;
  char state[4] = {0};
  // Needs at least five readable characters. For P<GBR the code is P and the state GBR; the second
  // character is not tested.
  std::memcpy(state, mrz + 2, 3);
  const char code = mrz[0];
  if (code != 'P' && code != 'R' && code != 'S' && code != 'T' && code != 'V') return false;
  std::string name;
  return verifyNCode(state, name);
}

bool verifySex(char* s) { return s != nullptr && (s[0] == 'F' || s[0] == 'M'); }

bool verifyHead2(char* s) { return s != nullptr && s[0] == 'C'; }
