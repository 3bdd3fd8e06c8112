// Crops of the holder's photograph: from a rectified permit card, where the
// face also tells the photo side and which way up the card lies, and from a
// located passport data page.
#pragma once
#include <vector>

#include <opencv2/core.hpp>

#include "detect/centerface.h"

// Grows r about its centre by fx * width and fy * height (half on each side),
// shifts it by dx * width and dy * height and clamps it to the image. Always 0.
int _expandCropSize(cv::Mat& image, cv::Rect& r, double fx, double fy, double dx, double dy);

// _expandCropSize with fx 0, fy 0.28, no shift.
int expandCropSize(cv::Mat& image, cv::Rect& r);

// Where a card's face is searched: the left part and the right region turned
// by 180 degrees, both (0, top, left_width, part_height) of their region.
struct CardFaceLayout {
  int half = 0;         // cols / 2
  int top = 0;          // 0.1 * rows
  int left_width = 0;   // half - 0.2 * half
  int part_height = 0;  // rows - 0.2 * rows
};

// The layout of a cols x rows card; false when the parts would be empty.
bool cardFaceLayout(int cols, int rows, CardFaceLayout& layout);

// The search image of a card: its left part and, to the right, the part of
// its right region (from column half - 1) turned by 180 degrees. The card is
// not changed. False (search untouched) for a card too small to split.
bool cardFaceSearchImage(const cv::Mat& card, cv::Mat& search, CardFaceLayout& layout);

// Clips every face box to a search image of the given size and returns the
// index of the largest clipped box (the first of equal ones), or -1 when no
// box keeps an area. chosen receives the clipped box.
int chooseCardFace(const std::vector<_s_face_info>& faces, cv::Size search, cv::Rect& chosen);

// The card face among the detector's faces on a search image: the largest
// clipped box is cut out (an owned copy) into face. Returns 0 when no box can
// be cut (face and faceRect untouched), 1 when its centre lies in the left
// half (faceRect in the card's coordinates), 2 otherwise (faceRect in the
// coordinates of the turned right region).
int cardFaceFromFaces(const cv::Mat& search, const CardFaceLayout& layout, int card_rows,
                      const std::vector<_s_face_info>& faces, cv::Mat& face, cv::Rect& faceRect);

// Where a box of the search image (already clipped to it) lies on the card
// upright as the box says: 1 with faceRect in the card's coordinates when the
// box's centre lies in the left part, 2 with faceRect in the coordinates of
// the turned right region otherwise (the card turned by 180 degrees).
int cardFaceOnCard(const cv::Rect& box, int search_cols, const CardFaceLayout& layout, int card_rows,
                   cv::Rect& faceRect);

// The search image as the face detector is given it on a card: the
// lightness equalised in 4 x 4 tiles (CLAHE, clip 2) so that a pale, grey or
// low-contrast print of the photograph shows its face as a photograph in
// colour does; the hue is kept. image is 8-bit grey, BGR or BGRA; out an
// 8-bit BGR image of its size. False (out left alone) for any other input.
bool faceContrastImage(const cv::Mat& image, cv::Mat& out);

// The heat level of the card face search: a BlazeFace score of 0.45 (the
// passport crop keeps kFaceHeatThreshold, a score of 0.65). Printed permit
// photographs, pale and small on the card cut, score lower than photographs;
// where the face may lie is checked apart (isPhotoFace).
constexpr float kCardFaceHeatThreshold = 0.19f;

// The faces of a card's search image: the detector on its contrast-equalised
// copy (faceContrastImage) at kCardFaceHeatThreshold, in the search image's
// pixels. Returns their number, or -1 as vyr_face_detect2.
int detectCardFaces(const cv::Mat& search, std::vector<_s_face_info>& faces);

// The part of a passport page searched for the face: (0, 0.15 rows,
// 0.4 cols rounded down to even, 0.65 rows rounded down to a multiple of 3).
cv::Rect passportFaceRegion(cv::Size page);

// The first face of the list that can be cut out of the search region once
// grown by 0.75, as an owned copy. Returns 0, or -1 (face untouched).
int passportFaceFromFaces(cv::Mat& region, const std::vector<_s_face_info>& faces, cv::Mat& face);

// Whether a face box the face detector found on a card of size card (both in
// the same pixels, the card upright as the box says) can be the holder's
// photograph. The photograph, 20.5-24 x 26.5-32 mm on the 85.6 x 54 mm card,
// lies 3-8 mm from its left edge and 10-17 mm from its top, and the face
// takes about half its width: a face box 0.075-0.21 of the card's width and
// 0.11-0.33 of its height, its left side 0.015 of the width or more from
// the card's left edge, its centre 0.33 across at most and 0.26-0.63 down.
// A larger "face" is a pattern in the print of a back side, a smaller one a
// ghost image; elsewhere is the print, not the photograph.
bool isPhotoFace(const cv::Rect& face, cv::Size card);

// The face rule of the card's side decision: the search image of a card cut
// (cardFaceSearchImage; 8-bit, 1 to 4 channels, upright or upside down as it
// lay) searched by detectCardFaces, and of the faces isPhotoFace accepts the
// best-scored one. 0 when there is none (face and faceRect untouched); else
// 1 or 2 as cardFaceFromFaces says, with face an owned, upright copy of the
// card's pixels. heat, when given, receives the face's heat (0 without one).
// Whether the card shows a back's lines is not looked at here (the program's
// side decision does that first). The card is not changed.
int cardPhotoFace(const cv::Mat& card, cv::Mat& face, cv::Rect& faceRect, float* heat = nullptr);

// The holder's face on a rectified card by the side decision's face rule
// (cardPhotoFace): 0 (no face where the photograph lies; face and faceRect
// untouched), 1 (upright; faceRect in the card's coordinates) or 2 (upside
// down; faceRect in the coordinates of the turned right region), also 0 for
// a card that cannot be searched. The caller's card is not changed.
int getCardFaceImage(cv::Mat& card, cv::Mat& face, cv::Rect& faceRect);

// Cuts the detector's best-ranked face (grown by 0.75 in both directions)
// out of a passport page into an owned copy. Returns 0, or -1 when there is
// no face (face untouched).
int getPassportFaceImage(cv::Mat& page, cv::Mat& face);
