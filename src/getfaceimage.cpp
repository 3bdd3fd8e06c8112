/*
 * Finds the holder's face on a card or passport page and cuts it out as an owned copy. For a card,
 * the left part and the turned right region are joined into one image, so a single detector run
 * covers both ways the card can lie; the half in which the accepted face is found gives the
 * orientation. Card faces are filtered by size and place before their scores are compared. For a
 * passport, a fixed region at the left is searched and the first face in the list that can be cut
 * is taken, with a margin. The two outermost functions turn standard exceptions into their "no
 * face" results.
 */
#include "getfaceimage.h"

#include <algorithm>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "utils.h"
#include "vyr_log.h"

namespace {

// A share of the whole side, split over both ends: each edge moves out by 0.375 of the width or
// height.
constexpr double kPassportGrow = 0.75;
constexpr double kContrastClip = 2.0;
constexpr int kContrastTiles = 4;

// Where the holder's face lies, as a share of the card (isPhotoFace).
constexpr double kPhotoFaceWidth = 0.21;
constexpr double kPhotoFaceHeight = 0.33;
constexpr double kPhotoFaceMinWidth = 0.075;
constexpr double kPhotoFaceMinHeight = 0.11;
// The photograph stands 3 mm or more clear of the card's left edge; a face
// box reaching within 1.3 mm of it (the nearest of the rendered photo sides
// starts at 0.033) is a pattern of a damaged cut, not the holder's face.
constexpr double kPhotoFaceLeft = 0.015, kPhotoFaceRight = 0.33;
constexpr double kPhotoFaceTop = 0.26, kPhotoFaceBottom = 0.63;

}  // namespace

// Edges are computed as inclusive pixels, hence the - 1 and + 1. With x 200, width 100 and fx
// 0.75, gx is 37 and the columns run from 163 to 336, a width of 174. A box outside the image can
// come back with a zero or negative size, so callers must test it before cutting.
int _expandCropSize(cv::Mat& image, cv::Rect& r, double fx, double fy, double dx, double dy) {
  const int w = r.width;
  const int h = r.height;
  const int gx = static_cast<int>(fx * w * 0.5);
  const int gy = static_cast<int>(fy * h * 0.5);
  const int nx = static_cast<int>(r.x + w * dx);
  const int ny = static_cast<int>(r.y + h * dy);
  const int left = std::max(nx - gx, 0);
  const int top = std::max(ny - gy, 0);
  const int right = std::min(nx + w + gx - 1, image.cols - 1);
  const int bottom = std::min(ny + h + gy - 1, image.rows - 1);
  r = cv::Rect(left, top, right - left + 1, bottom - top + 1);
  return 0;
}

int expandCropSize(cv::Mat& image, cv::Rect& r) { return _expandCropSize(image, r, 0, 0.28, 0, 0); }

bool cardFaceLayout(int cols, int rows, CardFaceLayout& layout) {
  if (cols < 2 || rows < 1) return false;
  CardFaceLayout l;
  // A 1000 x 600 card gives half 500, top 60, left_width 400 and part_height 480. The values are
  // built in a local, so the caller's layout is unchanged on failure.
  l.half = cols / 2;
  l.top = static_cast<int>(0.1 * rows);
  l.left_width = static_cast<int>(l.half - 0.2 * l.half);
  l.part_height = static_cast<int>(rows - 0.2 * rows);
  if (l.left_width <= 0 || l.part_height <= 0) return false;
  layout = l;
  return true;
}

bool cardFaceSearchImage(const cv::Mat& card, cv::Mat& search, CardFaceLayout& layout) {
  CardFaceLayout l;
  if (card.empty() || !cardFaceLayout(card.cols, card.rows, l)) return false;
  const cv::Rect part(0, l.top, l.left_width, l.part_height);
  const cv::Mat left = card(part);
  // The right region is turned on a copy: the caller's card stays as it was.
  cv::Mat turned;
  // Flipping about both axes is a turn by 180 degrees, not a mirror image. The photograph of an
  // upside-down card thus appears upright at the left of the turned region, where the same
  // rectangle as for the left part can cut it.
  cv::flip(card(cv::Rect(l.half - 1, 0, l.half, card.rows)), turned, 0);
  cv::flip(turned, turned, 1);
  cv::Mat merged;
  mergeCols(left, turned(part), merged);
  if (merged.empty()) return false;
  search = merged;
  layout = l;
  return true;
}

int chooseCardFace(const std::vector<_s_face_info>& faces, cv::Size search, cv::Rect& chosen) {
  const int W = search.width;
  const int H = search.height;
  int best = -1;
  int best_area = 0;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const _s_face_info& f = faces[i];
    int x = std::max(f.x, 0);
    if (x >= W) x = W - 1;
    int y = std::max(f.y, 0);
    if (y >= H) y = H - 1;
    const int right = std::min(f.x + f.width, W);
    const int bottom = std::min(f.y + f.height, H);
    const int w = right - x;
    const int h = bottom - y;
    // A box wholly outside the search image leaves nothing to cut out.
    if (w <= 0 || h <= 0) continue;
    const int area = w * h;
    // Boxes compete by the area left after clipping: a 100 x 100 box with only 30 columns inside
    // counts 3000 and loses to a whole 60 x 60 one.
    if (area > best_area) {
      best_area = area;
      best = static_cast<int>(i);
      chosen = cv::Rect(x, y, w, h);
    }
  }
  return best;
}

// The region ends at 0.8 of the height at most, so it stays inside the page. On a tiny page the
// rounding can leave a width or height of 0, which the caller must check.
cv::Rect passportFaceRegion(cv::Size page) {
  const int y = static_cast<int>(0.15 * page.height);
  int w = static_cast<int>(0.4 * page.width);
  w -= w % 2;
  int h = static_cast<int>(0.65 * page.height);
  h -= h % 3;
  return cv::Rect(0, y, w, h);
}

int cardFaceOnCard(const cv::Rect& box, int search_cols, const CardFaceLayout& layout, int card_rows,
                   cv::Rect& faceRect) {
  const int c = box.x + box.width / 2;
  // Adds back the rows cut off above the search image; this holds for both halves, as both were
  // cut at the same top.
  const int y = static_cast<int>(box.y + 0.1 * card_rows);
  if (c < search_cols / 2) {
    faceRect = cv::Rect(box.x, y, box.width, box.height);
    return 1;
  }
  // The right half starts at column left_width of the search image. With left_width 400, a box at
  // x 450 lies at x 50 of the turned region.
  faceRect = cv::Rect(box.x - layout.left_width, y, box.width, box.height);
  return 2;
}

int cardFaceFromFaces(const cv::Mat& search, const CardFaceLayout& layout, int card_rows,
                      const std::vector<_s_face_info>& faces, cv::Mat& face, cv::Rect& faceRect) {
  cv::Rect box;
  if (search.empty() || chooseCardFace(faces, search.size(), box) < 0) return 0;
  // The cut comes from the search image, where the right half is already turned, so the face is
  // upright for either result.
  face = search(box).clone();
  return cardFaceOnCard(box, search.cols, layout, card_rows, faceRect);
}

bool faceContrastImage(const cv::Mat& image, cv::Mat& out) {
  if (image.empty() || image.depth() != CV_8U) return false;
  cv::Mat bgr;
  switch (image.channels()) {
    case 3: bgr = image; break;
    case 1: cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR); break;
    case 4: cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR); break;
    default: return false;
  }
  cv::Mat lab;
  cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
  std::vector<cv::Mat> planes;
  cv::split(lab, planes);
  // Only the lightness plane is equalised; the two colour planes go back unchanged.
  cv::createCLAHE(kContrastClip, cv::Size(kContrastTiles, kContrastTiles))->apply(planes[0], planes[0]);
  cv::merge(planes, lab);
  cv::cvtColor(lab, out, cv::COLOR_Lab2BGR);
  return true;
}

int detectCardFaces(const cv::Mat& search, std::vector<_s_face_info>& faces) {
  cv::Mat even;
  if (!faceContrastImage(search, even)) {
    // Emptied so that a caller that ignores the result, as cardPhotoFace does, sees no faces left
    // from an earlier search.
    faces.clear();
    return -1;
  }
  return vyr_face_detect2(even, faces, kCardFaceHeatThreshold);
}

int passportFaceFromFaces(cv::Mat& region, const std::vector<_s_face_info>& faces, cv::Mat& face) {
  if (region.empty()) return -1;
  // The best-ranked face that can be cut out; one lying wholly outside the
  // region cannot.
  for (const _s_face_info& f : faces) {
    cv::Rect r(f.x, f.y, f.width, f.height);
    // The list order is taken as the ranking; scores are not compared here. The size is tested
    // after growing and clamping, since only then is it known what remains inside the region.
    _expandCropSize(region, r, kPassportGrow, kPassportGrow, 0, 0);
    if (r.width <= 0 || r.height <= 0) continue;
    // An owned copy: the crop outlives the page it came from.
    face = region(r).clone();
    return 0;
  }
  return -1;
}

bool isPhotoFace(const cv::Rect& face, cv::Size card) {
  if (face.width <= 0 || face.height <= 0 || card.width <= 0 || card.height <= 0) return false;
  // The limits scale with the card: on 856 x 540 pixels a face may be 64.2 to 179.76 wide and 59.4
  // to 178.2 high. The left limit applies to the box's edge, the others to its centre.
  const double W = card.width, H = card.height;
  const double cx = (face.x + 0.5 * face.width) / W, cy = (face.y + 0.5 * face.height) / H;
  return face.width <= kPhotoFaceWidth * W && face.height <= kPhotoFaceHeight * H &&
         face.width >= kPhotoFaceMinWidth * W && face.height >= kPhotoFaceMinHeight * H &&
         face.x >= kPhotoFaceLeft * W && cx <= kPhotoFaceRight && cy >= kPhotoFaceTop && cy <= kPhotoFaceBottom;
}

int cardPhotoFace(const cv::Mat& card, cv::Mat& face, cv::Rect& faceRect, float* heat) {
  if (heat != nullptr) *heat = 0.f;
  cv::Mat search;
  CardFaceLayout layout;
  if (!cardFaceSearchImage(card, search, layout)) return 0;
  std::vector<_s_face_info> faces;
  detectCardFaces(search, faces);
  const cv::Rect whole(0, 0, search.cols, search.rows);
  int best = -1;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const _s_face_info& f = faces[i];
    const cv::Rect box = cv::Rect(f.x, f.y, f.width, f.height) & whole;
    cv::Rect onCard;
    if (box.empty()) continue;
    cardFaceOnCard(box, search.cols, layout, card.rows, onCard);
    // The place is tested before the score, so a strong false face elsewhere on the card cannot
    // displace a weaker one in the photograph.
    if (!isPhotoFace(onCard, card.size())) continue;
    if (best < 0 || f.score > faces[best].score) best = static_cast<int>(i);
  }
  if (best < 0) {
    if (!faces.empty())
      vyr_log(0, "card face: none of %d faces where the photograph lies", static_cast<int>(faces.size()));
    return 0;
  }
  vyr_log(0, "card face: heat %.3f", faces[best].score);
  if (heat != nullptr) *heat = faces[best].score;
  // Passing a list of one makes the largest-box choice in cardFaceFromFaces settle on the face
  // picked here by score.
  return cardFaceFromFaces(search, layout, card.rows, {faces[best]}, face, faceRect);
}

int getCardFaceImage(cv::Mat& card, cv::Mat& face, cv::Rect& faceRect) {
  try {
    return cardPhotoFace(card, face, faceRect);
  } catch (const std::exception& e) {
    vyr_log(1, "card face: %s", e.what());
    return 0;
  }
}

int getPassportFaceImage(cv::Mat& page, cv::Mat& face) {
  try {
    if (page.empty()) return -1;
    const cv::Rect region = passportFaceRegion(page.size());
    if (region.width <= 0 || region.height <= 0) return -1;
    // A view sharing the page's pixels; the crop is cloned from it later.
    cv::Mat view = page(region);
    std::vector<_s_face_info> faces;
    vyr_face_detect2(view, faces);
    return passportFaceFromFaces(view, faces, face);
  } catch (const std::exception& e) {
    vyr_log(1, "passport face: %s", e.what());
    return -1;
  }
}
