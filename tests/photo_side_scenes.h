// Rendered permit photo sides (tools/render_cards.py --photo-fields --cut):
// the card cut out upright as the card path hands it to a reader, with the
// line rectangles of the photo-side reader and the fields it should read.
#pragma once
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "card_scenes.h"
#include "result.h"

namespace cardfx {

// The reader's line rectangles in the order rapidocr_front takes them (name
// area, birth date, sex, period of validity, card number), from the truth's
// fractions of the upright card and the size of the cut card.
inline std::vector<cv::Rect> photoSideLines(const CardScene& s, cv::Size card) {
  std::vector<cv::Rect> lines;
  for (const char* key : {"name_area", "birth_line", "sex_line", "period_line", "number_line"}) {
    const std::vector<float> b = s.numbers(key);
    if (b.size() != 4) return {};
    const cv::Point tl(cvRound(b[0] * card.width), cvRound(b[1] * card.height));
    const cv::Point br(cvRound(b[2] * card.width), cvRound(b[3] * card.height));
    lines.emplace_back(tl, br);
  }
  return lines;
}

// Which fields of a photo-side read match the scene's truth.
struct PhotoSideFields {
  bool type = false, number = false, dates = false, sex = false, name = false;
  bool all() const { return type && number && dates && sex && name; }
};

inline PhotoSideFields comparePhotoSide(const OCR_RESULT& r, const CardScene& s) {
  PhotoSideFields f;
  f.type = std::to_string(r.cert_type) == s["cert_type"];
  f.number = s["id"] == r.id;
  f.dates = s["birthday"] == r.birthday && s["valid_from"] == r.valid_from && s["valid_to"] == r.valid_to;
  f.sex = s["sex"] == r.sex;
  f.name = s["name"] == r.name;
  return f;
}

}  // namespace cardfx
