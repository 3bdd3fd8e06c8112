#include "card_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "blur.h"
#include "card_scan_pattern.h"
#include "extra_date.h"
#include "fixed_text.h"
#include "global.h"
#include "utils.h"
#include "verify.h"
#include "vyr_crnn.h"
#include "vyr_log.h"
#include "vyr_textbox.h"

namespace {

// Line selection, the same for both camera generations. The margins give the
// binarisation some paper round the ink of a tight detector box.
constexpr int kMarginX = 5;
constexpr int kMarginY = 2;
constexpr int kMinLineWidth = 651;
constexpr int kMinLineHeight = 26;
constexpr double kMinTopShare = 0.6;  // an MRZ line starts in the lower 40 % of the card
constexpr std::size_t kLineCount = 3;

// Document crop from the top MRZ line, per camera generation.
struct CropGeometry {
  int left, up, maxWidth, maxHeight;
};
constexpr CropGeometry kOldCameraCrop{45, 428, 1000, 630};
constexpr CropGeometry kNewCameraCrop{50, 362, 870, 544};

// Widens one candidate box; computed in 64 bits so that no box a caller
// hands in can overflow, and kept inside int since every result is bounded
// by the image size or the box's own fields.
cv::Rect widened(const cv::Rect& b, int cols, int rows) {
  const std::int64_t x = std::max<std::int64_t>(static_cast<std::int64_t>(b.x) - kMarginX, 0);
  const std::int64_t y = std::max<std::int64_t>(static_cast<std::int64_t>(b.y) - kMarginY, 0);
  const std::int64_t w = std::min<std::int64_t>(static_cast<std::int64_t>(b.width) + 2 * kMarginX, cols - x - 1);
  const std::int64_t h = std::min<std::int64_t>(static_cast<std::int64_t>(b.height) + 2 * kMarginY, rows - y - 1);
  const auto clampInt = [](std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  return cv::Rect(clampInt(x), clampInt(y), clampInt(w), clampInt(h));
}

bool isMrzLine(const cv::Rect& r, int rows) {
  return r.width >= kMinLineWidth && r.height >= kMinLineHeight &&
         static_cast<double>(r.y) > kMinTopShare * static_cast<double>(rows);
}

cv::Rect documentCrop(const cv::Rect& top, int cols, int rows, int oldCamera) {
  const CropGeometry& g = oldCamera == 1 ? kOldCameraCrop : kNewCameraCrop;
  const int x0 = std::max(top.x - g.left, 0);
  const int y0 = std::max(top.y - g.up, 0);
  return cv::Rect(x0, y0, std::min(cols - x0, g.maxWidth), std::min(rows - y0, g.maxHeight));
}

int readBack(cv::Mat& card, std::vector<cv::Rect>& lines, int oldCamera) {
  clearResult2();
  if (card.empty() || card.type() != CV_8UC3) {
    vyr_log(0, "card back: the card must be an 8-bit BGR image");
    return -1;
  }
  // The lines are views into a copy of their own, so nothing done to them
  // reaches the caller's card.
  cv::Mat copy = card.clone();
  if (isDebugShow()) showLineRect(card, lines, "back");

  std::vector<cv::Rect> selected;
  if (rectSelect2(copy, lines, selected) != 0) return -1;

  g_cropimg = card(documentCrop(selected[0], card.cols, card.rows, oldCamera)).clone();
  return getBackRslt2(card, copy(selected[0]), copy(selected[1]), copy(selected[2]));
}

}  // namespace

// ============================================================================
// Back side
// ============================================================================

void clearResult2() {
  OCR_RESULT& r = card_result;
  for (char* text : {r.certificate_name, r.id, r.name, r.name_en, r.nationality, r.ethnicity, r.address,
                     r.birthday, r.birth_at, r.sex, r.valid_from, r.valid_to, r.issue_date, r.issue_by,
                     r.issue_at, r.issue_country, r.issue_count, r.add_id, r.category, r.mrz})
    text[0] = '\0';
  r.mrz_type = 0;
}

int rectSelect2(cv::Mat& image, std::vector<cv::Rect>& boxes, std::vector<cv::Rect>& selected) {
  if (boxes.empty()) return -1;
  const int cols = image.cols, rows = image.rows;
  for (cv::Rect& b : boxes) b = widened(b, cols, rows);
  if (boxes.size() < kLineCount) return -1;

  // Stable, so that lines with equal tops always come out in one order.
  std::stable_sort(boxes.begin(), boxes.end(), comp_y);
  std::vector<cv::Rect> kept;
  for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
    if (isMrzLine(*it, rows)) kept.push_back(*it);
  if (kept.size() != kLineCount) return -1;
  selected.insert(selected.end(), kept.rbegin(), kept.rend());
  return 0;
}

int rapidocr_back(cv::Mat& card, std::vector<cv::Rect>& lines, int oldCamera) {
  try {
    return readBack(card, lines, oldCamera);
  } catch (const std::exception& e) {
    vyr_log(1, "rapidocr_back: %s", e.what());
  }
  // A reader stopped by an exception may have begun to fill the record.
  clearCardResult();
  return -1;
}

// ============================================================================
// Recogniser seam of the photo side and the older back-side reader
// ============================================================================

namespace {

TextLine frontFunctionRead(int type, const cv::Mat& image, char mode) {
  switch (type) {
    case CRNN_TYPE_CN:
      return mode == 'Y' ? crnn_extract_cn_date(image) : crnn_extract_cn(image);
    case CRNN_TYPE_MRZ:
      return crnn_extract_mrz(image, mode);
    case CRNN_TYPE_EN:
      return crnn_extract_en(image, mode);
    case CRNN_TYPE_EN_V3:
      return crnn_extract_en_v3(image, mode);
    case CRNN_TYPE_GBK:
      return crnn_extract_gbk(image);
    default:
      return TextLine();
  }
}

CardLineReader s_lineReader;
CardBoxFinder s_boxFinder;

TextLine readLine(int type, const cv::Mat& image, char mode) {
  return s_lineReader ? s_lineReader(type, image, mode) : frontFunctionRead(type, image, mode);
}

cv::Mat findTextBox(cv::Mat& image, int minLong, int minShort, int border) {
  return s_boxFinder ? s_boxFinder(image, minLong, minShort, border)
                     : _crnn_detect_textbox(image, minLong, minShort, border);
}

}  // namespace

void set_card_text_readers(CardLineReader reader, CardBoxFinder finder) {
  s_lineReader = std::move(reader);
  s_boxFinder = std::move(finder);
}

// ============================================================================
// Photo side
// ============================================================================

namespace {

const char kNameHkMacauResident[] = "港澳居民来往内地通行证";
const char kNameTaiwanResident[] = "台湾居民来往大陆通行证";
const char kNameHkMacauPermit[] = "往来港澳通行证";
const char kMale[] = "男";
const char kFemale[] = "女";

// Photo-side crops from the corner of the name line, per camera generation.
struct FrontCrops {
  int cardLeft, cardUp, cardWidth, cardHeight;
  int faceLeft, faceWidth, faceHeight;
};
constexpr FrontCrops kOldFrontCrops{246, 130, 1000, 630, 310, 267, 360};
constexpr FrontCrops kNewFrontCrops{304, 120, 870, 544, 280, 248, 308};

constexpr std::size_t kLinesWithNumber = 5;
constexpr std::size_t kLinesWithoutNumber = 4;

// Field reading.
constexpr double kSexFirstScore = 0.4;
constexpr std::size_t kDateLineBytes = 24;
constexpr double kNameBoxShortShare = 0.66;
constexpr int kNameBoxBorder = 25;
constexpr double kOneLineNameScore = 0.65;
constexpr double kNameCellScore = 0.76;
constexpr int kLetterWidthNew = 44;
constexpr int kLetterWidthOld = 51;
constexpr int kMaxNameLetters = 10;
constexpr int kProbeSecondBorder = kNameBoxBorder;
constexpr int kFirstYear = 1900;
constexpr int kLastYear = 2150;

// Characters that the Chinese recogniser gives for the printed sex, the sex
// itself first. "丈" stands twice, harmlessly.
const char* const kFemaleLike[] = {"女", "丈", "安", "文", "丈", "又", "大", "好", "艾", "穴", "交"};
const char* const kMaleLike[] = {"男", "口", "力", "田", "另", "果", "畏", "呙", "甥", "舅", "娚", "莮"};

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// UTF-8 characters of a text: every byte that does not continue a sequence
// starts one.
std::size_t characterCount(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += isContinuation(c) ? 0 : 1;
  return n;
}

bool hasAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x80) return true;
  return false;
}

// Copies a UTF-8 text into a fixed field, cut before the first character
// that would not fit whole.
template <std::size_t N>
void copyWholeCharacters(char (&field)[N], const std::string& text) {
  std::size_t cut = std::min(text.size(), N - 1);
  while (cut > 0 && cut < text.size() && isContinuation(static_cast<unsigned char>(text[cut]))) --cut;
  vyr::copy_text(field, text.c_str(), cut);
}

// The value of the leading decimal digits of at most `width` characters of s
// (stopping at its NUL), saturated far beyond any date; 0 without a digit.
long long leadingNumber(const char* s, std::size_t width) {
  long long v = 0;
  for (std::size_t i = 0; s != nullptr && i < width && s[i] >= '0' && s[i] <= '9'; ++i)
    v = std::min<long long>(v * 10 + (s[i] - '0'), 1000000000000LL);
  return v;
}

bool blurGatePasses(const cv::Mat& image) { return get_quality_blur(image) >= 0.f; }

bool gbkLoaded() {
  const CrnnNet* net = crnn_net_for_type(CRNN_TYPE_GBK);
  return net != nullptr && net->isLoaded();
}

void setCardType(int type, const char* name) {
  card_result.cert_type = type;
  vyr::copy_text(card_result.certificate_name, name);
}

int readSexLine(const cv::Mat& image, TextLine& line) {
  line = readLine(CRNN_TYPE_CN, image, 'X');
  if (line.text.empty()) return -1;
  const double first = line.scores.empty() ? 0.0 : static_cast<double>(line.scores[0]);
  if (first < kSexFirstScore) {
    vyr_log(0, "low score: %.3f", first);
    return -1;
  }
  return 0;
}

int readNumber(const cv::Mat& image) {
  const std::string number = readLine(CRNN_TYPE_MRZ, image, 'B').text;
  const std::size_t n = number.size();
  if (n != 8 && n != 9) return -1;
  if (n == 9 && number[0] != 'H' && number[0] != 'M') return -1;
  // A second opinion on every number, not only on M numbers: the MRZ
  // recogniser decodes an 8-character reading as digits only, so a letter
  // number of 8 characters would otherwise pass as a Taiwan number.
  const std::string second = readLine(CRNN_TYPE_EN, image, 'B').text;
  if (second.size() == n && second != number) {
    vyr_log(0, "%s <> %s", number.c_str(), second.c_str());
    return -1;
  }
  vyr::copy_text(card_result.id, number.c_str());
  return 0;
}

// The first 3-byte piece of the sex line found in a table decides.
void decideSex(const std::string& text) {
  if (text.empty() || text.size() % 3 != 0) return;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    const std::string piece = text.substr(i, 3);
    for (const char* c : kFemaleLike)
      if (piece == c) {
        vyr::copy_text(card_result.sex, kFemale);
        return;
      }
    for (const char* c : kMaleLike)
      if (piece == c) {
        vyr::copy_text(card_result.sex, kMale);
        return;
      }
  }
}

// The three dates of the reduced date line into card_result, then their checks.
int readDates(TextLine& digits) {
  if (getCardDate(digits) < 0) return -1;
  for (const char* date : {card_result.valid_from, card_result.valid_to, card_result.birthday})
    if (checkDate(date) < 0) {
      vyr_log(0, "check date error");
      return -1;
    }
  if (checkFromToDate(card_result.valid_from, card_result.valid_to, card_result.birthday) < 0) {
    vyr_log(0, "check from to date error");
    return -1;
  }
  return 0;
}

// The name box read as one line.
int readNameLine(const cv::Mat& box, std::string& name) {
  const TextLine line = readLine(CRNN_TYPE_CN, box, 'X');
  if (line.text.size() < 2) return -1;
  for (float score : line.scores)
    if (static_cast<double>(score) < kOneLineNameScore) {
      vyr_log(0, "low score: %f", static_cast<double>(score));
      return -1;
    }
  name = line.text;
  return 0;
}

// The name box cut into cells of one character's width, read one by one.
// Later cells go to the GBK recogniser when one is loaded; start-up loads
// none, and the Chinese recogniser reads them as well as the first.
int readNameCells(const cv::Mat& box, std::string& name) {
  const int letterWidth = isNewCamera() ? kLetterWidthNew : kLetterWidthOld;
  const int letters = static_cast<int>(static_cast<float>(box.cols) / static_cast<float>(letterWidth) + 0.5f);
  if (isDebugShow()) {
    std::printf("line_name_box.cols=%d, a_letter_width=%d, letter_number=%d \n", box.cols, letterWidth, letters);
    if (letters > 0) debugShow("line_name", box);
  }
  if (letters < 1 || letters > kMaxNameLetters) {
    vyr_log(0, "name letter number invalid");
    return -1;
  }
  const int cellWidth = box.cols / letters;
  std::string read;
  for (int i = 0; i < letters; ++i) {
    const cv::Mat cell = box(cv::Rect(i * cellWidth, 0, cellWidth, box.rows));
    if (!blurGatePasses(cell)) return -1;
    const int type = (i == 0 || !gbkLoaded()) ? CRNN_TYPE_CN : CRNN_TYPE_GBK;
    const TextLine t = readLine(type, cell, 'X');
    if (characterCount(t.text) != 1 || t.scores.size() != 1) return -1;
    read += t.text;
    if (static_cast<double>(t.scores[0]) < kNameCellScore) {
      vyr_log(0, "low score: %.3f", static_cast<double>(t.scores[0]));
      return -1;
    }
    if (hasAscii(read)) {
      vyr_log(0, "has english char");
      return -1;
    }
  }
  // A cell cut through a character can still be read, confidently, as
  // another one. The whole box read as one line is a second opinion: a
  // reading of as many characters that differs leaves the name in doubt.
  if (letters > 1) {
    const std::string whole = readLine(CRNN_TYPE_CN, box, 'X').text;
    if (characterCount(whole) == static_cast<std::size_t>(letters) && whole != read) {
      vyr_log(0, "%s <> %s", read.c_str(), whole.c_str());
      return -1;
    }
  }
  name = read;
  return 0;
}

int readFront(cv::Mat& nameArea, cv::Mat& sexImage, cv::Mat& numberImage, cv::Mat& dateImage, int readNumberFlag,
              int readSexFlag, int copyDateLine, int nameMode) {
  if (!blurGatePasses(sexImage)) return -1;
  if (readNumberFlag == 1 && !blurGatePasses(numberImage)) return -1;
  if (!blurGatePasses(dateImage)) return -1;

  TextLine sexLine;
  if (readSexLine(sexImage, sexLine) < 0) return -1;
  if (readNumberFlag == 1 && readNumber(numberImage) < 0) return -1;

  TextLine dateLine = readLine(CRNN_TYPE_CN, dateImage, 'Y');
  if (dateLine.text.size() < kDateLineBytes) return -1;
  if (removeNoneNumberChar(dateLine) < 0) return -1;

  if (card_result.cert_type == CERT_TAIWAN_RESIDENT && (card_result.id[0] == 'M' || card_result.id[0] == 'H'))
    setCardType(CERT_HK_MACAU_RESIDENT, kNameHkMacauResident);
  else if (card_result.cert_type == CERT_HK_MACAU_PERMIT)
    card_result.id[0] = '\0';

  if (readSexFlag == 1) decideSex(sexLine.text);
  if (copyDateLine == 1) vyr::copy_text(card_result.mrz, dateLine.text.c_str());
  if (readDates(dateLine) < 0) return -1;

  const cv::Mat box =
      findTextBox(nameArea, 0, static_cast<int>(static_cast<double>(nameArea.rows) * kNameBoxShortShare),
                  kNameBoxBorder);
  std::string name;
  if (nameMode == 2) {
    if (readNameLine(box, name) < 0) return -1;
    // A Chinese name holds no ASCII; a box that caught Latin print is no name.
    if (hasAscii(name)) {
      vyr_log(0, "has english char");
      return -1;
    }
  } else if (readNameCells(box, name) < 0) {
    return -1;
  }
  copyWholeCharacters(card_result.name, name);
  return 0;
}

cv::Rect clampedCrop(int x, int y, int left, int up, int maxWidth, int maxHeight, int cols, int rows) {
  const int x0 = std::max(x - left, 0);
  const int y0 = std::max(y - up, 0);
  return cv::Rect(x0, y0, std::min(cols - x0, maxWidth), std::min(rows - y0, maxHeight));
}

int readFrontSide(cv::Mat& card, std::vector<cv::Rect>& lines, int type, int oldCamera) {
  clearResult2();
  if (card.empty() || card.type() != CV_8UC3) {
    vyr_log(0, "card front: the card must be an 8-bit BGR image");
    return -1;
  }
  // The crops are measured from the corner of the name line, which must be
  // on the card: any other corner would give crops of no or negative size.
  if (lines.empty()) return -1;
  const int x = lines[0].x, y = lines[0].y;
  if (x < 0 || y < 0 || x >= card.cols || y >= card.rows) return -1;
  cv::Mat img = card.clone();

  const FrontCrops& g = oldCamera == 1 ? kOldFrontCrops : kNewFrontCrops;
  g_cropimg = card(clampedCrop(x, y, g.cardLeft, g.cardUp, g.cardWidth, g.cardHeight, card.cols, card.rows)).clone();
  g_faceimg = card(clampedCrop(x, y, g.faceLeft, 0, g.faceWidth, g.faceHeight, card.cols, card.rows)).clone();

  if (type == 1) setCardType(CERT_TAIWAN_RESIDENT, kNameTaiwanResident);
  if (type == 2) setCardType(CERT_HK_MACAU_PERMIT, kNameHkMacauPermit);

  std::size_t needed = 0;
  if (card_result.cert_type == CERT_HK_MACAU_PERMIT) needed = kLinesWithoutNumber;
  else if (card_result.cert_type == CERT_TAIWAN_RESIDENT) needed = kLinesWithNumber;
  else return -1;
  if (lines.size() < needed) return -1;
  for (std::size_t i = 0; i < needed; ++i)
    if (!checkRect(lines[i], img)) return -1;

  cv::Mat dateImage;
  mergeCols(img(lines[1]), img(lines[3]), dateImage);
  cv::Mat nameArea = img(lines[0]);
  cv::Mat numberImage;
  if (needed == kLinesWithNumber) numberImage = img(lines[4]);
  cv::Mat sexImage = img(lines[2]);

  const int readNumberFlag = needed == kLinesWithNumber ? 1 : 0;
  if (getFrontRslt(nameArea, sexImage, numberImage, dateImage, 1, readNumberFlag, 1, 0, 0, 0, 0, type) < 0)
    return -1;
  return verifyFront();
}

}  // namespace

int getFrontRslt(cv::Mat name_area, cv::Mat sex_image, cv::Mat number_image, cv::Mat date_image, int,
                 int read_number, int read_sex, int copy_date_line, int, int, int, int name_mode) {
  try {
    return readFront(name_area, sex_image, number_image, date_image, read_number, read_sex, copy_date_line,
                     name_mode);
  } catch (const std::exception& e) {
    vyr_log(0, "getFrontRslt: %s", e.what());
  }
  return -1;
}

int rapidocr_front(cv::Mat& card, std::vector<cv::Rect>& lines, int type, int oldCamera) {
  try {
    return readFrontSide(card, lines, type, oldCamera);
  } catch (const std::exception& e) {
    vyr_log(0, "rapidocr_front: %s", e.what());
  }
  return -1;
}

bool checkRect(cv::Rect rect, cv::Mat& image) {
  const std::int64_t right = static_cast<std::int64_t>(rect.x) + rect.width;
  const std::int64_t bottom = static_cast<std::int64_t>(rect.y) + rect.height;
  return rect.x >= 0 && rect.y >= 0 && rect.width >= 5 && rect.height >= 5 && right < image.cols &&
         bottom < image.rows;
}

void setResultImage(cv::Mat& dst, cv::Mat& src) {
  if (&dst != &src) dst = src;
}

int verifyFront() {
  const OCR_RESULT& r = card_result;
  const auto shorter = [](const char* field, std::size_t width, std::size_t n) { return strnlen(field, width) < n; };
  if (shorter(r.birthday, sizeof r.birthday, 8)) {
    vyr_log(0, "birthday: %s v:false", r.birthday);
    return -21;
  }
  if (shorter(r.valid_from, sizeof r.valid_from, 8)) {
    vyr_log(0, "valid_from: %s v:false", r.valid_from);
    return -22;
  }
  if (shorter(r.valid_to, sizeof r.valid_to, 8)) {
    vyr_log(0, "valid_to: %s v:false", r.valid_to);
    return -22;
  }
  if ((r.cert_type == CERT_HK_MACAU_RESIDENT && shorter(r.id, sizeof r.id, 9)) ||
      (r.cert_type == CERT_TAIWAN_RESIDENT && shorter(r.id, sizeof r.id, 8))) {
    vyr_log(0, "id: %s v:false", r.id);
    return -23;
  }
  if (std::strcmp(r.sex, kFemale) != 0 && std::strcmp(r.sex, kMale) != 0) {
    vyr_log(0, "sex: %s v:false", r.sex);
    return -35;
  }
  return 0;
}

int checkDate(const char* date) {
  if (date == nullptr) return -1;
  const std::size_t len = strnlen(date, 6);
  const long long year = leadingNumber(date, std::min<std::size_t>(len, 4));
  const long long month = len > 4 ? leadingNumber(date + 4, len - 4) : 0;
  return (year >= kFirstYear && year <= kLastYear && month >= 1 && month <= 12) ? 0 : -1;
}

int checkFromToDate(const char* from, const char* to, const char* birth) {
  constexpr std::size_t kDigits = 16;
  const long long f = leadingNumber(from, kDigits), t = leadingNumber(to, kDigits), b = leadingNumber(birth, kDigits);
  return (t < f || f < b) ? -1 : 0;
}

// ============================================================================
// Card-number probe
// ============================================================================

int checkFrontValid(cv::Mat& card_image, int region_kind) {
  try {
    const int w = region_kind == 1 ? 200 : 170;
    const int h = region_kind == 1 ? 100 : 85;
    const cv::Rect region(card_image.cols / 2 - w - 24, card_image.rows - h - 47, 2 * w, h);
    // A card too small for the region has no number where it is looked for.
    if (card_image.empty() || region.x < 0 || region.y < 0 || region.x + region.width > card_image.cols)
      return -1;
    cv::Mat area = card_image(region);
    const cv::Mat box = findTextBox(area, 50, 20, 0);
    if (box.empty()) return -1;
    const std::string text = readLine(CRNN_TYPE_EN, box, 'O').text;
    if (text.size() < 5 || text.size() > 13) return -1;
    // A box found with no border round the region can stop short of the
    // number's first or last character, and the shorter number then passes
    // for the other permit's. The region searched with the border of the
    // other box searches is a second opinion; any other reading is doubt.
    const cv::Mat bordered = findTextBox(area, 50, 20, kProbeSecondBorder);
    const std::string second = bordered.empty() ? std::string() : readLine(CRNN_TYPE_EN, bordered, 'O').text;
    if (!second.empty() && second != text) {
      vyr_log(0, "%s <> %s", text.c_str(), second.c_str());
      return -1;
    }
    const char first = text[0];
    if ((first == 'H' || first == 'M') && text.size() == 9)
      setCardType(CERT_HK_MACAU_RESIDENT, kNameHkMacauResident);
    else if ((first == 'O' || (first >= '0' && first <= '9')) && text.size() == 8)
      setCardType(CERT_TAIWAN_RESIDENT, kNameTaiwanResident);
    else
      card_result.cert_type = CERT_UNKNOWN;
    return 0;
  } catch (const std::exception& e) {
    vyr_log(0, "checkFrontValid: %s", e.what());
  }
  return -1;
}

// ============================================================================
// Older back-side reader
// ============================================================================

namespace {

constexpr std::size_t kBackLine = 30;
constexpr std::size_t kMrzHalf = 44;

// Characters [pos, pos + n) of s, as far as s reaches.
std::string part(const std::string& s, std::size_t pos, std::size_t n) {
  return pos < s.size() ? s.substr(pos, n) : std::string();
}

std::string paddedTo(std::string s, std::size_t n) {
  if (s.size() < n) s.append(n - s.size(), ' ');
  return s;
}

bool isCapital(char c) { return c >= 'A' && c <= 'Z'; }

bool checkItem(const std::string& field, std::size_t n, const char* label, int flag) {
  std::string item = part(field, 0, n);
  const bool ok = verify(&item[0]);
  vyr_log(0, "%s=[%s] v:%s", label, item.c_str(), ok ? "true" : "false");
  card_result.check_flags[flag] = ok ? 1 : 0;
  return ok;
}

std::string withoutFillers(const std::string& s, std::vector<std::size_t>* positions) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] != '<') {
      out.push_back(s[i]);
      if (positions != nullptr) positions->push_back(i);
    }
  return out;
}

// Merges the two readings of line 3: `first` (30 characters, fillers where
// the engine saw them) takes the characters of `second` wherever it has no
// filler, after a K that only one reading has before a filler was dropped;
// then the name part is made letters and the number part digits. false
// when the readings cannot be matched or disagree in a way no look-alike
// explains; `first` may have changed either way.
bool mergeLine3(std::string& first, const std::string& second) {
  std::vector<std::size_t> pos;
  std::string a = withoutFillers(first, &pos);
  const std::string b = withoutFillers(second, nullptr);
  if (a == b) return true;
  vyr_log(0, "line3 mismatch:");
  vyr_log(0, "%s =>", a.c_str());
  vyr_log(0, "%s", b.c_str());

  if (a.size() == b.size() + 1) {
    const std::size_t L = b.size();
    const std::size_t last = first.size() - 1;
    std::string kept;
    for (std::size_t m = 0; m < a.size(); ++m) {
      const std::size_t p = pos[m];
      bool drop = false;
      if (a[m] == 'K') {
        const bool left = m >= 1 && a[m - 1] == b[m - 1] && p < last && first[p + 1] == '<';
        const bool right = m + 1 < L && a[m + 1] == b[m + 1] && p >= 1 && first[p - 1] == '<';
        const bool end = m == L && p >= 1 && first[p - 1] == '<';
        drop = left || right || end;
      }
      if (drop) first[p] = '<';
      else kept.push_back(a[m]);
    }
    a = kept;
  }
  if (a.size() != b.size()) return false;

  std::string merged = first;
  std::size_t next = 0;
  for (char& c : merged)
    if (c != '<') c = b[next++];

  bool ok = true;
  const int split = mrz_split_c(first);
  if (split >= 2) {
    const std::size_t s = static_cast<std::size_t>(split);
    for (std::size_t i = 0; i < merged.size(); ++i) {
      char& c = merged[i];
      if (i <= s) {
        if (c == '0') c = 'O';
        else if (c == '1') c = 'I';
        else if (c == '2') c = 'Z';
        else if (c >= '3' && c <= '9' && c != first[i]) ok = false;
      } else {
        if (c == 'O') c = '0';
        else if (c == 'I') c = '1';
        else if (c == 'Z') c = '2';
        else if (isCapital(c) && c != first[i]) ok = false;
      }
    }
  }
  first = merged;
  return ok;
}

void writeMrz(const std::string& line1Padded, const std::string& line3) {
  vyr::copy_text(card_result.mrz, (line1Padded + paddedTo(line3, kMrzHalf)).c_str());
}

int readBackLines(cv::Mat& line1, cv::Mat& line2, cv::Mat& line3, std::string& text1, std::string& text3) {
  for (const cv::Mat* m : {&line1, &line2, &line3})
    if (!blurGatePasses(*m)) return -1;

  const std::string read1 = readLine(CRNN_TYPE_EN_V3, line1, 'O').text;
  if (read1.empty()) return -1;
  text1 = read1;
  // A reading longer than the field is cut here; it fails the length test anyway.
  const std::string line1Padded = paddedTo(read1, kMrzHalf);
  vyr::copy_text(card_result.mrz, line1Padded.c_str());
  if (read1.size() != kBackLine) {
    vyr_log(0, "mrz1: [%s] v:false", read1.c_str());
    return -1;
  }
  if (read1[0] != 'C') {
    vyr_log(0, "mrz[0] must be letter C");
    return -1;
  }
  if (!isCapital(read1[1]) && read1[1] != '<') {
    vyr_log(0, "mrz[1] must be a letter");
    return -1;
  }
  for (char& c : text1)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const std::string& l1 = text1;

  if (l1[1] == 'R' || l1[2] == 'H') setCardType(CERT_HK_MACAU_RESIDENT, kNameHkMacauResident);
  if (l1[22] == 'F') vyr::copy_text(card_result.sex, kFemale);
  if (l1[22] == 'M') vyr::copy_text(card_result.sex, kMale);
  vyr::copy_text(card_result.birthday, l1.substr(23, 6).c_str());
  vyr::copy_text(card_result.valid_to, l1.substr(15, 6).c_str());
  if (card_result.cert_type == CERT_HK_MACAU_RESIDENT) vyr::copy_text(card_result.id, l1.substr(2, 9).c_str());
  if (card_result.cert_type == CERT_TAIWAN_RESIDENT) vyr::copy_text(card_result.id, l1.substr(2, 8).c_str());
  const int checked = verifyBack(l1);
  if (checked != 0) return checked;

  std::string a = readLine(CRNN_TYPE_EN_V3, line3, 'O').text;
  if (a.empty()) return -1;
  if (a.size() != kBackLine) {
    vyr_log(0, "mrz3: [%s] v:false", a.c_str());
    return -1;
  }
  fix_k_mrz(a);
  std::string b = readLine(CRNN_TYPE_EN, line3, 'O').text;
  if (b.empty() || b.size() > kBackLine) {
    writeMrz(line1Padded, a);
    vyr_log(0, "line3 verify error");
    return -1;
  }
  fix_k_mrz(b);
  const bool merged = mergeLine3(a, b);
  if (merged) fix_mrz_0O(a);
  writeMrz(line1Padded, a);
  if (!merged) return -1;
  text3 = a;

  std::string name;
  std::size_t lastLetter = 0;
  for (std::size_t i = 0; i + 5 <= a.size(); ++i) {
    if (a[i] == '<') {
      name.push_back(' ');
    } else if (isCapital(a[i])) {
      name.push_back(a[i]);
      lastLetter = i;
    }
  }
  std::memset(card_result.name_en, 0, sizeof card_result.name_en);
  vyr::copy_text(card_result.name_en, name.c_str(), lastLetter + 1);
  return 0;
}

}  // namespace

int getBackRslt(cv::Mat, cv::Mat line1, cv::Mat line2, cv::Mat line3, std::string& text1, std::string&,
                std::string& text3) {
  try {
    return readBackLines(line1, line2, line3, text1, text3);
  } catch (const std::exception& e) {
    vyr_log(0, "getBackRslt: %s", e.what());
  }
  return -1;
}

int verifyBack(std::string line) {
  if (!checkBirthDate2(part(line, 23, 7))) return -21;
  if (!checkExpiredDate2(part(line, 15, 7))) return -22;
  if (!checkID2(part(line, 2, 10))) return -23;
  if (!checkSex2(part(line, 22, 1))) return -35;
  return 0;
}

bool checkBirthDate2(std::string field) { return checkItem(field, 7, "birthday", 0); }
bool checkExpiredDate2(std::string field) { return checkItem(field, 7, "expire", 1); }
bool checkID2(std::string field) { return checkItem(field, 10, "ID", 2); }

bool checkSex2(std::string field) {
  const char c = field.empty() ? '\0' : field[0];
  const bool ok = c == '<' || c == 'F' || c == 'M' || c == 'X';
  vyr_log(0, "sex=[%s] v:%s", field.c_str(), ok ? "true" : "false");
  card_result.check_flags[5] = ok ? 1 : 0;
  return ok;
}
