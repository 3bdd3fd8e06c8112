// Card location on the scan path: the card detector on a working image about
// 400 pixels wide, the size check for the camera generation, the side
// decision by the holder's photograph, and the upright cut of the card at
// full resolution.
//
// Camera arguments: 1 is the old camera, any other value the new one.
// Every size below is in working-image pixels unless it says otherwise.
#pragma once
#include <vector>

#include <opencv2/core.hpp>

// The card size the size check expects on the working image.
struct CardSize {
  int longSide;
  int shortSide;
};
// 247 x 154 for the old camera (1), 210 x 132 for any other value.
CardSize expectedCardSize(int camera);

// Largest distance of a card side from its expected size.
constexpr int kCardSizeTolerance = 50;

// 0 when both sides of rr, truncated, lie within kCardSizeTolerance of the
// expected size, else -3.
int checkCardSize(const cv::RotatedRect& rr, int card_w, int card_h);

// How showsBackLines measures a line.
enum class LineMeasure {
  // The small cut: the upright box of each line; the outer 3 % of the rows
  // are left out (the card's edge).
  Upright,
  // The full-size cut: each line along its own turned rectangle (its length,
  // thickness and fill), for lines at a slant to the cut, 0.015 of the
  // height thick or more (the card's outline is thinner); a line touching
  // one side of the cut counts (the cut cut it off), from 0.4 of the width
  // if 0.02 of the height thick, while left out is what touches two sides
  // or more or keeps its middle line within the outer 5 % of the height
  // (the card's edge and what lies beyond it).
  Slanting,
  // As Slanting, the glyphs joined over 0.025 of the card's width (the 9
  // pixels leave them apart at full size). Its count shows the back behind a
  // weak face only, as the guilloche's rows, joined that wide, can make such
  // lines too; behind any face its lines are read for a zone's text.
  Loose,
};

// Whether the top or the bottom band of an upright (or upside-down) card (8
// bit, 1 to 4 channels) shows two or more dark ink lines as long as the
// OCR-B lines of a back side (0.6 of the card's width or more, at most 0.12
// of its height, filling 0.35 of their box or more, their centre in the
// outer 30 % of the height), each measured as `measure` says. No photo side
// prints such lines, a title is one line; every back prints three. False
// for a card it cannot look at. The side decision asks it through
// cardShowsBack. lines, when given, receives each line it counted, along
// itself on the cut (upright boxes for Upright).
bool showsBackLines(const cv::Mat& card, LineMeasure measure, std::vector<cv::RotatedRect>* lines = nullptr);

// Whether one of lines (as showsBackLines gives them) on the card (8 bit, 1
// to 4 channels) reads, level and either way up (upright only when
// uprightOnly), as a line of a zone: the MRZ recogniser reads 20 characters
// or more at 0.9 or more on average with three fillers in a row or 12 digits
// or more, which no photo side prints. False without lines, or without the
// recogniser.
bool showsZoneText(const cv::Mat& card, const std::vector<cv::RotatedRect>& lines, bool uprightOnly = false);

// The cuts of a card the side decision looks at for the back's lines.
enum class CardCut {
  Small,  // the working-size cut, before the face search
  Full,   // the full-resolution cut, once a face was found
};

// The side decision's one test of the back's lines: true when the card is a
// back whatever face it may show. Two probes, each for what the other cannot
// do:
//   CardCut::Small, showsBackLines Upright: cheap, so it runs on every card
//     before the face search and a back showing its lines never meets the
//     face detector, which finds "faces" in a back's print;
//   CardCut::Full, showsBackLines Slanting, at the cut's full size,
//     whatever the face: lines that slant across the cut (a passport page
//     of a collage taken for a card, its zone along the cut's edge) run
//     together at the small size; then showsBackLines Loose, which shows
//     the back only when the face scored below kFaceHeatThreshold
//     (faceHeat), as a damaged or pale cut can lose its lines at the small
//     size and show a weak "face", and there also showsBackZone (the strict
//     pass of the back-line search; camera 1 is the old one); a face at the
//     detector's usual level stands without that costly search; last,
//     whatever the face, showsZoneText on the lines the Slanting and Loose
//     measures counted, too few to show the back (a page's zone cut short
//     by the cut, or blurred into pieces the 9-pixel join leaves apart; a
//     back whose other lines a broken JPEG took); behind a weak face also
//     level strips across the outer bands, where a broken JPEG's bands of
//     colour keep a back's lines from the line measures; behind a face at
//     the usual level, which shows which way up the card lies, the Loose
//     measure's lines are read upright only.
// Neither the card nor the driver's turn note is changed.
bool cardShowsBack(const cv::Mat& card, CardCut cut, int camera = 0, float faceHeat = 0.f);

// The side decision on the small cut of a card (8-bit, 1 to 4 channels, the
// card upright or upside down as it lay): 0 when it shows the back's lines
// (cardShowsBack) or no face where the photograph lies; else the face rule
// (cardPhotoFace) found the holder's face: 1 with faceRect on the card as it
// is, 2 when the photograph showed the card upside down (faceRect on the
// card turned by 180 degrees). heat, when given, receives the face's heat (0
// without one).
int findPhotoFace(const cv::Mat& card_small, cv::Rect& faceRect, float* heat = nullptr);

// Finds the card on a frame (8-bit, 1 to 4 channels; the scan path passes a
// 1600-column BGR frame) and cuts it out upright at full resolution. card,
// isfront and rectFace are the outputs of get_card_rect. Returns 0 (logging
// "card detect: %.3f ms" and adding the location time to the test-info
// line), -1 (no card model, no card, a frame narrower than 400 columns, a
// failed cut, a weak face on a card a cut JPEG broke off, or a face above a
// zone's line, on a page: get_card_rect), -80 (the card moved since the
// previous frame) or -3 (card size). The frame is only read. faceHeat, when
// given, receives the heat of the photograph's face on a photo side
// (get_card_rect); a photo side with a weak face is a back after all when
// the full cut shows the back's lines (cardShowsBack with CardCut::Full,
// which the card scan asks next).
int detect_card(cv::Mat& frame, cv::Mat& card, bool& isfront, cv::Rect& rectFace, int camera,
                float* faceHeat = nullptr);

// From the four card corners on the working image small_color (of which
// small_gray has the size): checks the size (-3), looks for the holder's
// photograph on the small upright cut and cuts the card from a copy of the
// frame at frame.cols / 400 times the resolution. isfront is set to false,
// then to true when findPhotoFace found the holder's face (the card shows
// no back lines to the small cut's probe); rectFace then receives its box in
// the full-resolution card, which is turned by 180 degrees when the
// photograph showed it upside down. On the back side with the new camera two
// bands of the frame copy are smoothed first (cardBackBands). Returns 0, -3,
// or -1 when no crop remains, a cut fails, or a face below
// kFaceHeatThreshold is found on a card that reaches to within a twentieth
// of its height of the frame's bottom rows repeating its last one (a
// twentieth of the frame's rows or more, each within 2 levels of it: a JPEG
// cut short, which leaves the card's lower part, where a back prints its
// zone, unseen), or when a face is found and a line of the frame from the
// card's middle to half its height below it (the face shows which way is
// down) reads as a zone's (showsZoneText, upright): the "card" is a page's
// upper part. card is written only on 0. faceHeat, when given, receives
// the face's heat (findPhotoFace).
int get_card_rect(cv::Mat& frame, cv::Mat& small_color, cv::Mat& small_gray, int card_w, int card_h,
                  int camera, std::vector<cv::Point>& corner, cv::Mat& card, bool& isfront,
                  cv::Rect& rectFace, float* faceHeat = nullptr);

// The two frame bands the new camera's back side smooths, found from the
// first bright mark (Otsu, opened 5 x 5, closed 1 x 20; at least 101 outline
// points, width 11 or more, height 21 to 49) in the frame window
// (1420, 300, 150, 300). False when no mark qualifies, the mark touches the
// window's left or top edge, or the window or a band does not fit the frame
// (which must be 1600 columns wide).
bool cardBackBands(const cv::Mat& frame, cv::Rect& bandA, cv::Rect& bandB);

// Smooths the bands of cardBackBands in place with a 5 x 5 median that sees
// only the band. Returns whether anything was smoothed.
bool smoothCardBackBands(cv::Mat& frame);

// ---- classic corner search ------------------------------------------------------
//
// Finds a card's corners without the card detector (for an application that
// has no card model; the card path never falls back to it): a rough card
// region from an adaptive threshold with the skin removed, then four
// threshold variants of that region, each searched for
// right-angle and cut corners on its contour polygons; two corners that fit the
// expected card as a side or as a diagonal are completed to a card and scored
// by how much of it one white region covers. card_w and card_h are the
// expected long and short side in pixels of the image searched (the card path
// works on an image about 400 pixels wide, where expectedCardSize applies).
// Every integer result of the geometry is truncated toward zero. Nothing on
// the scan path calls it, and it keeps no state and writes no log line except
// for input it cannot search.

// A corner candidate: the vertex and the far ends of its two arms, prev_pt
// before it and next_pt after it along the contour polygon.
struct CORNER {
  cv::Point prev_pt;
  cv::Point corner_pt;
  cv::Point next_pt;
};

// The card's corners on a frame: colour is 8-bit BGR, gray its 8-bit grey
// plane of the same size; image and the int before the output are not read.
// 0 with the winning variant's corners in gray's pixels (clamped into the
// frame), -1 when the skin mask is refused or the frames cannot be searched
// (wrong type or size; logged), -3 when no card region fits, the region is
// too small for card_h or no variant finds the corners. corners is emptied
// first and stays empty on every failure.
int detect_corner(cv::Mat& image, cv::Mat& colour, cv::Mat& gray, int card_w, int card_h, int unused,
                  std::vector<cv::Point>& corners);

// The threshold variants on a grey card region (8-bit) with its skin mask of
// the same size: each empties corners, makes a two-level image and runs
// cornerSearch on it; 0 when corners were found, else -1. areaRatio is written
// only by the search.
//   cardCorner2: adaptive mean threshold, block 61, C 0, minus the skin;
//   cardCorner4: block 61, C 20, minus the skin and the pixels above 247;
//   cardCorner5: block 61, C 20, nothing removed;
//   cardCorner_highlight: a dark (block 453, C -25, minus skin) and a bright
//     (C -55) exposure, the bright one without highlights, then with the skin
//     and the highlights removed, accepted by the area ratios 0.88, 0.87, 0.82.
int cardCorner_highlight(cv::Mat& gray, cv::Mat& skinMask, std::vector<cv::Point>& corners, float& areaRatio,
                         int card_w, int card_h);
int cardCorner2(cv::Mat& gray, cv::Mat& skinMask, std::vector<cv::Point>& corners, float& areaRatio, int card_w,
                int card_h);
int cardCorner4(cv::Mat& gray, cv::Mat& skinMask, std::vector<cv::Point>& corners, float& areaRatio, int card_w,
                int card_h);
int cardCorner5(cv::Mat& gray, cv::Mat& skinMask, std::vector<cv::Point>& corners, float& areaRatio, int card_w,
                int card_h);

// Sets mask pixels to 255 where the BGR frame is skin-coloured (the window of
// SkinDetect); other pixels keep their value. 0, -1 when the mask's size
// differs from the frame's or the frame is not 8-bit BGR, -2 when the mask is
// not one 8-bit channel. Nothing is written on a failure.
int SkinDetect7(cv::Mat& colour, cv::Mat& mask);

// mask = 255 where the grey image is above 247, else 0 (highlightDet). 0, or
// -1 for an image it cannot read.
int highlightDet1(cv::Mat& gray, cv::Mat& mask);

// Cleans the two-level mask in place (median 3, open 5 x 5, close 1 x 5
// cross), takes its outer contours at least (card_w - 29) x (card_h - 29) and
// searches their polygons twice (epsilon 3 keeping only the ends of edges of
// 16 pixels or more, then epsilon 10), each with area-test kernel 0 and then
// 1, until detectCorner succeeds: 0, else -1. image is not read.
int cornerSearch(cv::Mat& image, cv::Mat& mask, std::vector<cv::Point>& corners, float& areaRatio, int card_w,
                 int card_h);

// Corner candidates of the polygons (right-angle vertices within 0.15 rad, and
// corners cut off by an edge shorter than 20 pixels), the pairs that fit a
// card side or its diagonal, each corner once, appended to corners; then
// cornertwo_Select. 0 when the area ratio is then at least 0.8 with four or
// more corners, else -1. image is not read; mask is the area test's image.
int detectCorner(cv::Mat& image, cv::Mat& mask, const std::vector<std::vector<cv::Point>>& polygons,
                 std::vector<cv::Point>& corners, float& areaRatio, int mode, int card_w, int card_h);

// Completes every pair of found corners (points, with their records in
// corners, index-aligned) to a card: as a diagonal when they are within 14
// pixels of the card's diagonal apart and their arms fit, and from an edge
// (corner_two) when they are within 14 of a side apart. Each candidate of four
// or more points is scored by areaSize on image; the best ratio above 0
// replaces points and areaRatio. Returns the last area test's result, or -1
// when there were fewer than two points or no candidate was scored.
int cornertwo_Select(cv::Mat& image, std::vector<cv::Point>& points, const std::vector<CORNER>& corners,
                     float& areaRatio, int mode, int card_w, int card_h);

// The share of the rectangle rect, cut upright from the two-level image and
// closed (5 x 5 for mode 0, else 20 x 20), that the filled outline of its
// contour with the most points covers. 0 with ratio set (0 when nothing is
// white), -1 with ratio 0 when no cut-out can be made.
int areaSize(cv::Mat& image, cv::RotatedRect rect, int mode, float& ratio);

// Completes a card from one edge: sorts points by x, takes the first two as
// the edge's ends and appends the two corners set off perpendicular to it by
// the other side (card_h for an edge longer than (card_w + card_h) / 2, else
// card_w), on the side where they fall inside the image or within 20 pixels
// of it; a new corner more than 19 pixels outside the image is not appended.
// Fewer than two points are left as they are.
void corner_two(const cv::Mat& image, std::vector<cv::Point>& points, int card_w, int card_h);
