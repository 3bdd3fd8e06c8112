// Text lines of a located card: the title line that levels the photo side,
// and the text lines of the back side, which is levelled and turned upright
// on the way so that its line boxes and the card image share one frame.
//
// Both sides work on a half-size grey copy of the card; every box that
// leaves this topic is in full-resolution card pixels. Old-camera flags: 1 is
// the old camera, any other value the new one.
#pragma once
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

// The levelling angle of a text line from its minimum-area rectangle in the
// classic [-90, 0) convention: the angle, plus 90 when it is below -45.
float lineDeskewAngle(const cv::RotatedRect& classicRect);

// ---- photo side ---------------------------------------------------------------

// Size limits of the title line search, in half-size pixels.
struct FrontTitleLimits {
  int charHeight;    // an MSER box must be lower than this
  int closeWidth;    // width of the closing element (height 2)
  int lineLength;    // a line's long side must exceed this
  int lineThickness; // and its short side this
};
// 28, 50, 65, 17 for the old camera (1); 25, 40, 60, 15 otherwise.
FrontTitleLimits frontTitleLimits(int oldCamera);

// The part of the half-size card blanked around the photograph: the face
// rectangle (full-resolution card pixels) grown by 50 left and right, 80 above
// and 90 below, halved and clipped to a gray_cols x gray_rows image. Empty
// when the face has no area or nothing of it lies inside.
cv::Rect frontPhotoBlank(const cv::Rect& face, int gray_cols, int gray_rows);

// Levels the photo side by its title line: the topmost line of MSER
// characters in the upper left part (65 % x 30 %) of the card, with the
// photograph blanked. Rotates card in place by the line's angle (not when it
// is 0) and returns 0; -1 when no line qualifies (card unchanged). lines and
// cardClass are accepted and not used.
int check_and_rotated_card_front(cv::Mat& card, cv::Rect face, std::vector<cv::Rect>& lines, int cardClass,
                                 int oldCamera);

// How well a recogniser's reading matches the nearest of the titles the
// photo sides print (the two residents' permits, the mainland residents'
// permit, the APEC card): 1 less the edits that turn the best-matching part
// of the reading into the title, over the title's length, spaces left out
// and Latin letters taken as capitals; 0 when nothing matches.
double frontTitleLikeness(const std::string& reading);

// Whether the levelled photo side reads as one: strips across the top 30 %
// of the card, in turn, read by the Chinese recogniser until one reading
// is like a title (0.6 or more). Logs each reading. A page's upper part,
// its photograph and fields, can pass the face and title-line searches; no
// page prints a permit's title.
bool frontShowsTitle(const cv::Mat& card);

// ---- back side ----------------------------------------------------------------

// Long-line width of the back side in full-resolution pixels: 830 for the old
// camera (1), 730 otherwise, or 0.8 of the card's width where that is less.
int backLongLineWidth(int oldCamera, int cardWidth);

// Finds the back side's text lines: MSER with maximum variation 0.37, once
// more with 0.9 when that fails. On 0, lines holds the boxes of the upper part
// followed by at least three long lines aligned on one left edge and width,
// and card has been levelled and, when it lay upside down, turned by 180
// degrees. -1 otherwise (card unchanged). Logs its time and adds it to the
// test-info line in every case.
int detectLettersRect_back(cv::Mat& card, std::vector<cv::Rect>& lines, int oldCamera);

// Whether the card shows the back's zone of long lines to the first, strict
// search of detectLettersRect_back (card and the driver's turn note are left
// as they are, also when the search throws: false then). A card whose cut
// is damaged (a frame of broken JPEG, say) can show a "face" where the
// photograph would lie; its long lines still tell the back. The side
// decision asks it through cardShowsBack (card_detect.h).
bool showsBackZone(const cv::Mat& card, int oldCamera);

// One attempt of detectLettersRect_back on the half-size grey card gray with
// the given detector; boxes are multiplied by scale. 0, -1 (also for an empty
// or not 8-bit grey image), or the failure of process_indeterminacy_rect_back.
int lineSelect_back(cv::Mat& card, cv::Mat& gray, std::vector<cv::Rect>& lines, cv::Ptr<cv::MSER>& mser,
                    int scale, int oldCamera);

// Aligns the back's long lines: every left edge moves to the leftmost one (at
// most x 100) with the right edge kept, every width grows to the widest, and
// a line 51 or more high becomes 30 high (its top kept).
void alignLongLines(std::vector<cv::Rect>& longRects);

// Builds a third long line when exactly two were found: splits a box taller
// than heightLimit into halves, or joins the uncertain boxes between the two
// lines (or, when the lines are neighbours, a run of boxes just above or just
// below them). The new box is appended when it is wider than widthLimit / 2.
// 0 (with or without a new box), or -1 when nothing can be built.
int process_indeterminacy_rect_back(std::vector<cv::Rect>& longRects, std::vector<cv::Rect>& indeterminacy_rect,
                                    int heightLimit, int widthLimit);

// ---- photo side: the older line locator ------------------------------------------
//
// Finds the photo side's first text line, levels the card by it and picks the
// boxes of the printed fields below it (name, birth date, sex, validity and,
// for card class 1, the card number). Nothing on the scan path calls it.

// p turned by angle degrees about ((float)(cols / 2), (float)(rows / 2)) as
// cv::getRotationMatrix2D turns it (and imgRotate an image of rows x cols),
// each coordinate truncated toward zero.
cv::Point pointRot(cv::Point p, int rows, int cols, float angle);

// Whether the first line, centred on centre with the given truncated sides,
// is confirmed on the (levelled) character mask: longSide above 150, or 3 or
// more outer contours at least 11 pixels high inside the line's upright
// rectangle clipped to the mask. A rectangle with nothing inside the mask is
// not confirmed.
bool firstLineConfirmed(const cv::Mat& charMask, cv::Point centre, int longSide, int shortSide);

// Locates the photo side's lines: the first line in the upper left part
// (65 % x 30 %) with the photograph (face, full-resolution card pixels; no
// area: nothing blanked) blanked, which levels card in place when it is
// confirmed, then two attempts of lineSelect1 (MSER variation 0.37 / 0.32
// for the old camera, then 0.6). 0 when an attempt reached rectSelect and
// lines then holds every field of the card class (card class 1: five, 2:
// four; any other class: what rectSelect left), -1 otherwise with lines
// empty; -1 also when no first line is found or it is not confirmed (card
// and lines unchanged, nothing logged). Logs its
// time and adds it to the test-info line whenever the field search ran. The
// window "firstlinemask" is shown, with a wait for a key, only while the
// debug display is on and a display exists.
int detectLettersRect_new3(cv::Mat& card, cv::Rect face, std::vector<cv::Rect>& lines, int cardClass,
                           int oldCamera);

// The line candidates one blob of the closed character mask gives (in
// full-resolution pixels: times scale): blob is the half-size image with this
// blob alone drawn filled, box its bounding box, yLimit the first line's y
// plus the margin below it. A blob 36 to 54 (59) high and narrow enough is
// split at its runs of rows; a wide blob is trimmed to its first run of full
// rows, a short one to its lowest rows; a blob that ends up higher than 55
// (60) or without height gives nothing; a candidate higher than 40 (45)
// becomes two lines. Old-camera values in brackets.
std::vector<cv::Rect> frontBlobLines(const cv::Mat& blob, cv::Rect box, int yLimit, int scale, int oldCamera);

// Sorts lines by y and finds the anchor (the first line more than 20 (25)
// pixels wide and high, right of x 220 (250)) and one line for each field
// distance below it (within 16 pixels, at least 101 wide; the lowest match
// wins): 116, 188, 330 (134, 217, 380), or 130, 200 (154, 238) for card
// class 2. The anchor and the first two field lines are aligned on their
// leftmost edge, keeping their right edges; card class 1 aligns the third
// too. 0, or -1 when a line is missing, including the anchor (lines then
// sorted, nothing aligned).
int frontFieldLines(std::vector<cv::Rect>& lines, int cardClass, int oldCamera);

// One field-line attempt on the prepared half-size grey card (8-bit; face
// blanked, levelled, blurred): MSER character boxes, closed into line blobs
// below firstLineY + margin, cut by frontBlobLines, scaled by scale, chosen by
// frontFieldLines and handed to rectSelect. 0 once rectSelect was called
// (whatever it returned), -1 before (lines untouched).
int lineSelect1(cv::Mat& card, cv::Mat& gray, std::vector<cv::Rect>& lines, cv::Ptr<cv::MSER>& mser, int scale,
                int firstLineY, int cardClass, int oldCamera);

// Picks the field boxes from the line boxes (full-resolution pixels of
// card), enlarging each by 5 pixels on every side within card and sorting
// them by y: the name (the first box at least 61 x 21 right of x 220,
// widened by 60 within card), then birth date, sex, validity and, for card
// class 1, the card number by their offsets from the name's top-left corner
// (within 41 pixels across and 16 down). lines receives the found boxes in
// that order. 0 when card class 1 has all five or class 2 all four (any other
// class: the name alone, or nothing); -1 for too few boxes, a box without
// area (lines untouched), a validity box narrower than 300 (lines untouched)
// or a missing field.
int rectSelect(cv::Mat& card, std::vector<cv::Rect>& boxes, std::vector<cv::Rect>& lines, int cardClass,
               int oldCamera);
