// Second opinions on template-matched MRZ characters: re-reading one position
// or a run of positions of a line with the text-line recognisers, and the
// geometry that cuts characters out of a colour line image.
//
// MRZ texts here follow the layout of PASSPORT_OCR_RESULT::mrz: line 1 from
// index 0, line 2 from index 44. Box i of a list is the box of character i of
// its line, in the frame of that line's colour image.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "nn/CrnnNet.h"

// The MRZ-text index of `position` of MRZ line `line` (1 or 2; line 2
// starts at index 44 whatever the layout).
inline int mrzIndex(int line, int position) { return (line == 1 ? 0 : 44) + position; }

// ---- recogniser seam ------------------------------------------------------------

// Every re-read of this subsystem goes through reread_mrz (the MRZ recogniser)
// and reread_en_v3 (the English version-3 recogniser). By default they call
// crnn_extract_mrz and crnn_extract_en_v3; a host or a test may install its
// own readers, e.g. to script the answers. An empty function restores the
// default.
using RecogniserFn = std::function<TextLine(const cv::Mat& image, char mode)>;
void set_reread_recognisers(RecogniserFn mrz, RecogniserFn en_v3);
TextLine reread_mrz(const cv::Mat& image, char mode);
TextLine reread_en_v3(const cv::Mat& image, char mode);

// ---- geometry ---------------------------------------------------------------------

// The region of `box` grown by 4 pixels on each side and clipped to the image:
// a view that shares the image's pixels. Empty when nothing of it lies inside.
cv::Mat getRectImage(cv::Mat& image, cv::Rect box);

// The rectangle of the run of boxes first..last of a line of `count` boxes:
// from boxes[first].x - min(leftMargin, 7) to just before the next box
// (boxes[last + 1].x - rightMargin), or to the image's right edge when the run
// ends on box count - 1; vertically over boxes 0..last with the top and bottom
// margins; clipped to the image. An empty rectangle when the arguments do not
// name boxes of the list (including box last + 1 where needed) or the result
// has no area.
cv::Rect cropCharRect(std::vector<cv::Rect> boxes, int count, int first, int last, int imageWidth,
                      int imageHeight, int leftMargin, int rightMargin, int topMargin,
                      int bottomMargin);

// As cropCharRect with the left edge half a box left of box 0 and fixed
// margins (2 right, 4 above and below). Not on the scan path.
cv::Rect minRect(std::vector<cv::Rect> boxes, int count, int last, int imageWidth, int imageHeight);

// ---- re-reading -------------------------------------------------------------------

// Equal, or both among 'O' and '0'.
bool check_eq(char a, char b);

// Re-reads the character at `position` of MRZ line `line` (1 or 2) with the
// MRZ recogniser and, when it disagrees with the text, the English one; writes
// a reading both agree on (O and 0 count as agreeing). 0 when the text stands
// or was repaired; -1 when the recognisers neither confirm nor repair it, for
// a line other than 1 or 2 and for a box that is not in the list or not in the
// image (the text is then unchanged).
int ocr_one_char(cv::Mat& image, std::vector<cv::Rect>& boxes, int line, char* text, int position,
                 char mode);

// Re-reads `count` positions from `start` of MRZ line `line` (1 or 2) with one
// MRZ-recogniser call on the whole run, and asks the English recogniser about
// each position where that reading disagrees with the text. 0 when every
// position was confirmed or repaired, -1 at the first one that could not be
// settled (earlier repairs stay), for a bad line number and for a run outside
// the box list or the image (text unchanged).
int ocr_chars(cv::Mat& image, std::vector<cv::Rect>& boxes, int line, char* text, int start,
              int count, char mode);

// ocr_chars on a published colour line: 1 is g_rapidRec_line_1 with
// g_posRect1_rgb, 2 is g_rapidRec_line_2 with g_posRect2_rgb; -1 for any other
// line number.
int ocr_line_chars(int line, char* text, int start, int count, char mode);

// Template matching leaves a position blank when its box holds too little
// ink to match, and no MRZ character is a blank. Re-reads every blank
// position of MRZ lines 1 and 2 (text index p of line 1, 44 + p of line 2)
// one by one from the published colour lines, in the class that `format`
// gives it (one letter per position, line 1 then line 2, `lineLength`
// each; X counts as O). 0 when no blank is left; -1 at the first position
// the recognisers leave blank or cannot settle (earlier repairs stay).
int reread_blanks(const char* format, char* text, int lineLength);

// ---- the sex -----------------------------------------------------------------------

// The sex codes an MRZ may hold: 'M', 'F', and '<' or 'X' for a sex not
// specified (the caller's `sex` stays empty for these).
bool isMrzSex(char c);

// Re-reads the sex at `position` of MRZ line `line` (1 or 2) as
// ocr_line_chars does in class 'L' and decides it. No check digit covers the
// sex, so an unspecified one stands only as the matching passes found it
// (`matched`, the character before any re-read) and only when the MRZ
// recogniser reads it too on its box, and, when it was matched weakly
// (`score` below weakMatchScore()), the English recogniser as well, on the
// run from the character before it to the expiry date's check digit after
// it: a stroke lost from an M or a spot on a filler must not make a sex
// unspecified. 0 when the text holds an accepted sex; -1 otherwise (the text
// may then hold a re-read character).
int read_mrz_sex(int line, char* text, int position, char matched, int score);

// ---- two engines on weakly matched characters -----------------------------------------

// Indices i < len whose character at MRZ index at + i still stands as the
// matching passes left it (`matched`: the MRZ text before any re-read, the
// matcher's word alone) and was matched weakly (passport_ocr_result.char_conf
// below weakMatchScore()). Nothing outside the 88 MRZ positions is looked at.
std::vector<int> weak_chars(const char* mrz, const char* matched, int at, int len);

// The MRZ recogniser's second reading of an item that holds weakly matched
// characters.
struct WeakReading {
  std::vector<int> weak;  // weak_chars of the item
  std::string run;        // the recogniser's reading of the whole item
  std::string mixed;      // the item with its weak characters taken from `run`
  cv::Mat crop;           // the item's run on the colour line
};

// Fills `out` for the item of `len` characters of MRZ line `line` (1 or 2)
// from `start`, read again in class `cls` from the published colour line
// when it holds a weak character (nothing is read otherwise: `out.weak`
// empty). False when the item has weak characters but the recogniser cannot
// read it position by position (a run of fillers read one short, say):
// nothing confirms them then. Logs "%s: %zu weak ..." with `label`.
bool read_weak_item(const char* label, int line, const char* mrz, const char* matched, int start, int len,
                    char cls, WeakReading& out);

// Whether the item at MRZ index `at` stands against its second reading: when
// the reading, or the item with its weak characters taken from it, differs
// from the item at a weak character and passes the item's own test
// (`passes`; an empty test passes every reading: a run no check covers) as
// well, the check cannot tell the two apart (a birth date 740812 with check
// digit 2 read 740817 with 7 passes, and so does the composite): false. A
// reading that fails the test leaves the item as it is.
bool weak_reading_agrees(const char* label, const char* mrz, int at, int len, const WeakReading& reading,
                         const std::function<bool(char*)>& passes);

// Two engines must agree before a weakly matched character is trusted:
// read_weak_item, then weak_reading_agrees. Costs one recognition, and only
// for an item holding a weak character.
bool weak_chars_agree(const char* label, int line, const char* mrz, const char* matched, int start, int len,
                      char cls, const std::function<bool(char*)>& passes);

// A run of positions first..last of MRZ line `line` that no check digit or
// item test covers.
struct UncheckedRun {
  int line, first, last;
};

// weak_chars_agree without a test over positions first..last of MRZ line
// `line` that no check covers, in runs of one class each as `format` (one
// class letter per position, line 1 then line 2, `lineLength` each) gives
// them. True when every run agrees.
bool weak_runs_agree(const char* label, int line, const char* mrz, const char* matched, int first, int last,
                     const char* format, int lineLength);

// ---- helpers not on the scan path ----------------------------------------------------

// Pads a recognised line to the n characters of `pattern`, inserting fillers
// where the pattern has '<' and the reading lost them; scores follow. 0 on
// success, -1 (line unchanged) when the reading does not fit.
int fix_text_line(TextLine& line, char* pattern, int n);

// strcmp of the non-filler characters of a and of the first n characters of b.
int verifyLine1(char* a, char* b, int n);

// Sets a[i] to '<' wherever b[i] is '<' and a[i] is not, for i < n.
void fixLine1(char* a, char* b, int n);

// The number of trailing fillers of s[0..n-1], looked at down to index 4.
int endof_right(char* s, int n);
