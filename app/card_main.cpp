/*
 * Turns one page frame into a card record: the card is cut out of a copy of the page, its side is
 * decided, and that side's chain of steps runs until one of them fails. The photo side is
 * levelled, checked for its title and left as crops in two global images; the back is levelled,
 * its lines are found and handed to the reader. Both sides share the global card_result, which is
 * cleared before the first step and copied to the caller after the last.
 */
#include "card_main.h"

#include <exception>

#include <opencv2/imgproc.hpp>

#include "card_detect.h"
#include "card_locate.h"
#include "card_scan.h"
#include "global.h"
#include "test_ocr_result.h"
#include "utils.h"
#include "vyr_log.h"

int cardClass = 1;

namespace {

constexpr double kFaceCropWidth = 1.7;
constexpr double kFaceCropHeight = 1.8;
constexpr int kFaceCropShiftX = 4;
constexpr int kFaceCropShiftY = -2;
constexpr int kCardInset = 10;

// The back-side reader: the library's permit reader unless a test or a
// measurement put another one in its place.
CardBackReader g_back_reader = nullptr;

// The reader is chosen on each call, so a replacement takes effect with the next back side read.
int readBack(cv::Mat& card, std::vector<cv::Rect>& lines) {
  CardBackReader reader = g_back_reader ? g_back_reader : rapidocr_back;
  return reader(card, lines, isOldCamera());
}

}  // namespace

void cardMode(int mode) { cardClass = mode; }

void set_card_back_reader(CardBackReader reader) { g_back_reader = reader; }

// A 100 x 100 face at (200, 200) on a large card has its centre at (250, 250) and half sides 85
// and 90, so the crop runs from (169, 158) to (339, 338), both inclusive: 171 x 181.
cv::Rect cardFaceCrop(const cv::Rect& face, int cols, int rows) {
  const int cx = face.x + face.width / 2;
  const int cy = face.y + face.height / 2;
  const int hw = static_cast<int>(face.width * 0.5 * kFaceCropWidth);
  const int hh = static_cast<int>(face.height * 0.5 * kFaceCropHeight);
  const int left = std::max(0, cx - hw + kFaceCropShiftX);
  const int top = std::max(0, cy - hh + kFaceCropShiftY);
  const int right = cx + hw + kFaceCropShiftX < cols ? cx + hw + kFaceCropShiftX : cols - 1;
  const int bottom = cy + hh + kFaceCropShiftY < rows ? cy + hh + kFaceCropShiftY : rows - 1;
  const cv::Rect crop(left, top, right - left + 1, bottom - top + 1);
  // Each edge above is clamped on one side only; a face wholly beyond the right edge leaves left
  // greater than right, and the size test below turns that into an empty crop.
  const cv::Rect clipped = crop & cv::Rect(0, 0, cols, rows);
  return clipped.width > 0 && clipped.height > 0 ? clipped : cv::Rect();
}

int vyr_card_scan(cv::Mat& page, OCR_RESULT& result) {
  append_test_info_item("vyr_card_scan: ", TEST_INFO_NO_VALUE);
  const double start = vyr_get_current_time();
  clearCardResult();
  try {
    cv::Mat frame = page.clone();
    cv::Mat card;
    bool isfront = false;
    cv::Rect rectFace(0, 0, 0, 0);
    std::vector<cv::Rect> lineRect;
    float faceHeat = 0.f;
    int r = detect_card(frame, card, isfront, rectFace, isOldCamera(), &faceHeat);
    if (r != 0) {
      vyr_log(0, "card detect: %d", r);
      return r;
    }
    // A face the detector scores below its usual level (a pale or small
    // print, or a pattern of a damaged frame) stands only on a card that
    // does not show the back's lines.
    if (isfront && cardShowsBack(card, CardCut::Full, isOldCamera(), faceHeat)) {
      vyr_log(0, "card: a face, but the back's lines: read as a back");
      isfront = false;
    }
    if (isfront) {
      r = check_and_rotated_card_front(card, rectFace, lineRect, cardClass, isOldCamera());
      if (r != 0) {
        vyr_log(0, "front title not found");
        return r;
      }
      // Asked after the levelling, because the strips it reads are cut straight across the card.
      if (!frontShowsTitle(card)) {
        vyr_log(0, "front title does not read as a photo side's");
        return -1;
      }
      const cv::Rect faceCrop = cardFaceCrop(rectFace, card.cols, card.rows);
      if (!faceCrop.empty()) g_faceimg = card(faceCrop).clone();
      // A card of 20 pixels or less in either direction has no inside left after the inset, and
      // the crop is then skipped.
      const cv::Rect inset =
          cv::Rect(kCardInset, kCardInset, card.cols - 2 * kCardInset, card.rows - 2 * kCardInset) &
          cv::Rect(0, 0, card.cols, card.rows);
      if (inset.width > 0 && inset.height > 0) g_cropimg = card(inset).clone();
      if (isDebugShow()) {
        cv::Mat show = card.clone();
        cv::rectangle(show, rectFace, cv::Scalar(0, 255, 0), 2, cv::LINE_8);
        cv::rectangle(show, faceCrop, cv::Scalar(0, 0, 255), 2, cv::LINE_8);
        debugShow("face", show);
      }
    } else {
      r = detectLettersRect_back(card, lineRect, isOldCamera());
      if (r != 0) {
        vyr_log(0, "card back detect text: %d", r);
        return r;
      }
      r = readBack(card, lineRect);
      // Only a negative code is a failure; a positive one is dropped and the scan returns 0.
      if (r < 0) {
        vyr_log(0, "card back scan: %d", r);
        return r;
      }
    }
  } catch (const std::exception& e) {
    // cv::Exception derives from std::exception, so an OpenCV error in one of the steps ends as -1
    // here.
    vyr_log(1, "vyr_card_scan: %s", e.what());
    return -1;
  }
  copy_ocr_result(card_result, result);
  print_passport_result(result);
  const double elapsed = vyr_get_current_time() - start;
  vyr_log(0, "vyr_card_scan cost %.3f ms", elapsed);
  append_test_info_item("vyr_card_scan: ", static_cast<int>(elapsed));
  return 0;
}
