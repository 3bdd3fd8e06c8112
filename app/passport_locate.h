// Detect mode 1 (and the automatic mode's geometry turn): the two MRZ lines
// of a band found by geometry on the band check's blob mask, chosen by size,
// deskewed in parallel and segmented.
#pragma once
#include <vector>

#include <opencv2/core.hpp>

#include "passport_visa.h"

// Line candidates: bars of the closed blob mask that are wide enough, as
// upright and as minimum-area rectangles (classic angle convention); entry i
// of both lists describes the same bar. With `besideAllowed` the line check
// may make a line from a piece beside a whole one, and then sets `beside`.
struct _myTextRect {
  std::vector<cv::Rect> bound_rects;
  std::vector<cv::RotatedRect> rotated_rects;
  bool besideAllowed = false;
  bool beside = false;
};

// The width of the wide closing: the glyphs of a line the narrow one (6)
// leaves apart join in it.
constexpr int kWideLetterKernel = 20;

// Closes the mask (8-bit, one channel, non-zero on blobs) with a k x 1
// rectangle and returns every outer contour of more than 100 points whose
// bounding box is wider than tall, in contour order. An empty or unsuitable
// mask, or k < 1, gives an empty record.
_myTextRect detectLettersRect(cv::Mat& mask, int k);

// A line is read only whole. False when the line's box comes closer than a
// quarter of its height (at least 2 pixels) to the left or right edge of the
// band, or reaches its last row: the band's sides and bottom are the page's,
// and a line cut there has lost characters (a 2 x 44 zone cut to 36
// characters would pass for a 2 x 36 one). A glyph cut by the edge reaches
// it; a cut between two glyphs leaves the next one closer than that.
bool lineClearOfEdges(const cv::RotatedRect& line, cv::Size band);

// The print beside a line: false when the line's box ends within one line
// height of the band's left or right edge and print goes on from it to that
// edge, column after column with gaps of paper under a quarter of the line
// height: a glyph the edge cuts, which a line's box can leave out (a 2 x 44
// zone cut through its 37th glyph was read as a 2 x 36 one). False as well
// when the line's last print lies within a quarter of the line height of a
// border or the background beyond the page (columns darker than the line's
// own paper, in grey or in one colour channel, by a quarter of the way to
// its print or more, over four fifths of the box's rows and the rows half a
// box above and below, within the box dark as print over four fifths of its
// rows as well; a table paler than the print counts after the line's last
// print on its right, in the box or beyond, where a 2 x 44 zone cut after
// its 36th glyph would read as a whole 2 x 36 one; a tint under the zone is
// its paper): the page's own edge cuts the line. A column is print where it
// is dark in an eighth or more of the box's rows; beyond the box, none of
// them may lie in its top or bottom eighth, where a page's corner turned
// across the box reaches, which ends the line as paper does.
// `band` is 8-bit grey, BGR or BGRA; both detect modes ask it.
bool lineInkClearOfEdges(const cv::RotatedRect& line, const cv::Mat& band);

// Lines split into 36 glyphs (sz1 or sz2) must each end a pitch and a half
// (a pitch: the line's length over 36) short of the band's right edge, room
// for a 37th glyph and paper after it: a 2 x 44 zone the frame cuts after
// its 36th glyphs reads as a whole 2 x 36 one, and a blurred 37th glyph at
// the edge, cut or whole, can show neither in the line's box nor as print
// running off (lineInkClearOfEdges). That room must hold no glyph's print
// (printAfterLine): a box that stopped short of the line's last glyphs
// leaves them there. Other counts are no shorter zone's and pass; a cut at
// the start loses the zone's head, which its test refuses. The lines are in
// `band`'s coordinates.
bool shortZoneClearOfFrame(const cv::RotatedRect& line1, const cv::RotatedRect& line2, int sz1, int sz2,
                           const cv::Mat& band);

// How many of the `room` columns after the line's right end, the first
// `skip` left out, show print, told as lineInkClearOfEdges tells it against
// the paper and print of the line's last few glyphs (`pitch` apart) in a
// level box: a turned line's bounding box spans rows its end does not
// reach. 0 for a band or line it cannot look at.
int printAfterLine(const cv::RotatedRect& line, const cv::Mat& band, float pitch, int skip, int room);

// Orders points by x, smaller first.
bool comp_Point2f_x(cv::Point2f a, cv::Point2f b);

// Binarises and segments two deskewed colour MRZ lines (8-bit BGR) into
// bin1 / bin2 and the hand-over globals, as char_segment does, with the
// adaptive constant C = `first`, and with `retry` then 25 and 11 (the larger
// first when a line had more boxes than 44). Where the lines' ink plane
// (inkPlane) and plain grey differ, both are segmented and each line takes
// the plane on which its boxes match the OCR-B templates better
// (segmented_match_scores). 0, or char_segment's code.
int segmentLines(cv::Mat& rgb1, cv::Mat& rgb2, cv::Mat& bin1, cv::Mat& bin2, int& sz1, int& sz2, int first,
                 bool retry);

// Chooses the two MRZ lines among the candidates (sorting rotated_rects and
// possibly replacing its second entry by two joined pieces, or, with
// besideAllowed, by the line a piece marks beside a whole one: see
// charDtctBeside), cuts each out of
// the full-resolution band (reduced-band safe rectangle times scale) and
// deskews both at once on OpenCV's workers; line 1 keeps its mapping in
// g_rotated_struct[0], both entries get line_rect. `reduced` is the size of
// the band the candidates were found in (the band divided by scale); W is its
// width.
// 0, or -2 "mrz none", -3 "mrz one", -5 "NO_SAFE_RECT", -4 "mrz length
// invalid" (a chosen line not clear of the reduced band's edges, see
// lineClearOfEdges), -6 "rotation error" (a line whose deskew box leaves its
// cut or whose deskew failed).
int checkLettersRect(cv::Mat& band, cv::Size reduced, _myTextRect& textRect, cv::Mat& line1_rgb,
                     cv::Mat& line2_rgb, float scale, int W);

// Detect mode 1 on the band (8-bit BGR, on the scan path 1600 x 480) and the
// band check's blob mask: candidates with kernel 6 (kWideLetterKernel when no
// pair is found), binarisation with C = 11 and segmentation; a failed split is
// retried once on the kernel-20 candidates. The deskew record of line 1 then
// describes the re-detected crop that was segmented. 0 on success; -7 for a
// band narrower than 600 columns; -1 for no rows or a failed split; -4 for
// lines of 36 glyphs too near the band's right edge or with print after
// them (shortZoneClearOfFrame); the line check's code otherwise.
int charDtct(cv::Mat& band, cv::Mat& mask, cv::Mat& line1_rgb, cv::Mat& line2_rgb, cv::Mat& line1,
             cv::Mat& line2, int& sz1, int& sz2);

// Detect mode 1's last resort where one line stood whole and no second one
// was found: the zone's two lines start and end at the same columns, and
// blur, a stamp or a pale stretch of print can leave one of them in pieces
// that even the wide closing does not join. Among the kWideLetterKernel
// candidates, the longest piece level with the longest line (within a
// degree), 1.2 line heights or more and less than 40 rows (of the reduced
// band) from it, as long as half of it or more and within its columns (a
// 44th of its length of slack at each end) marks the broken line, which is
// cut between the whole line's ends, logged "line beside the whole one".
// 0 when both lines split; -3 "mrz one" when no piece marks a line or the
// line so made does not split (line 1's record is then unmapped); the line
// check's other codes, -4 for lines of 36 glyphs too near the band's right
// edge or with print after them, and -7 or -1 for a band that cannot hold
// the lines, as charDtct.
int charDtctBeside(cv::Mat& band, cv::Mat& mask, cv::Mat& line1_rgb, cv::Mat& line2_rgb, cv::Mat& line1,
                   cv::Mat& line2, int& sz1, int& sz2);

// rotation_visa2 under a second name.
bool rotation_visa(cv::Mat& input, cv::Mat& output, cv::Size size, cv::Point2f centre, double angle,
                   PASSPORT_ROTATED_STRUCT& record, bool keep);

// ---- helpers off the scan path ------------------------------------------------

// Mask of character boxes of an MRZ band (8-bit, BGR, BGRA or grey, at least
// 600 columns): MSER (delta 5, areas 8 to 100, variation 0.5) on the band
// shrunk to three quarters of its working size, grey by BGR2GRAY(grey_mode)
// for a colour band, every region box with 0.25 < height / width < 4 filled
// with 255, scaled to the working size (cols / k) x (rows / k), k = cols /
// 600. The band is only read. An empty mask for a band it cannot measure
// (narrower than 600 columns, not 8-bit, too small, unknown grey mode).
cv::Mat getMserRegion(cv::Mat& band, int grey_mode);

// Draws the outermost two rings of every rectangle, in list order, in the
// colour (255, 0, 0): white on a grey image, blue on a BGR one.
void addWhiteEdge(std::vector<cv::Rect>& rects, cv::Mat& image);

// The column interval between the outermost light lines of an 8-bit grey or
// BGR image: vertical strokes at least 51 high and at most 14 wide along
// which the brightness rises from left to right, outside large dark areas
// and the first 4 columns. {smallest right edge + 4, largest left edge - 4};
// {cols + 4, -4} when there is no such stroke, and for an image it cannot
// read (empty, not 8-bit, 2 channels). The image is only read.
std::vector<int> filterLightline(cv::Mat& image);
