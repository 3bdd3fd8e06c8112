// Permit card reading: the entry of the back side (line selection, document
// crop, hand-over to the MRZ readers of card_scan_pattern.h and
// card_scan_apec.h). The photo-side reader and the older back-side reader
// belong to this topic too: they read whole text lines with the text-line
// recognisers (no template matching) and are not on the scan path.
//
// Cards handled: the mainland travel permits for Hong Kong/Macau residents
// (document code CR) and Taiwan residents (CT), two MRZ lines of 30, and the
// APEC business travel card (CP), three lines of 30. Results go into the
// library's card record card_result; the scan interface copies it out.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "nn/CrnnNet.h"

// ---- back side ------------------------------------------------------------------

// Reads the back side of a permit card.
// - card: the rectified card, 8-bit BGR, not modified.
// - lines: the candidate text-line boxes found on that card (card pixels);
//   widened and sorted by their top edge in place.
// - oldCamera: 1 for the old camera generation (isOldCamera()), any other
//   value for the new one; it chooses the document crop only.
// Empties the texts of card_result, selects the three MRZ lines (the lowest
// three long lines of the card), replaces g_cropimg by the card region
// measured from the top line (old camera: from 45 px left of and 428 px above
// it, at most 1000 x 630; new: 50 px and 362 px, at most 870 x 544), and hands
// the lines to getBackRslt2.
// Returns getBackRslt2's result: 0 with card_result filled (status 1), or a
// negative code (-1 no three lines, a card image that is not 8-bit BGR, or
// a failed segmentation; -61, -62, -63, -1003, -21, -22, -23, -34, -35,
// -38 from the readers). A failure never leaves card_result with status 1.
int rapidocr_back(cv::Mat& card, std::vector<cv::Rect>& lines, int oldCamera);

// Empties the texts of card_result: the first byte of each of the 20 text
// fields becomes 0 and mrz_type 0; status, cert_type, check_flags and
// mrz_state keep their values.
void clearResult2();

// Selects the three MRZ lines of a card back among `boxes`, on an image of
// image.rows x image.cols (only the size is read).
// Every box is widened in place (x - 5, y - 2, width + 10, height + 4, cut to
// end at least one pixel before the right and bottom edges), then the list
// is sorted by its top edge, boxes with equal tops keeping their order. A
// line is a widened box at least 651 x 26 whose top lies below 0.6 x rows.
// 0 when exactly three lines were found: they are appended to `selected`,
// top line first. -1 otherwise, with nothing appended (an empty list stays
// unchanged, fewer than three boxes are widened but not sorted).
int rectSelect2(cv::Mat& image, std::vector<cv::Rect>& boxes, std::vector<cv::Rect>& selected);

// ---- recogniser seam of the photo side and the older back-side reader --------------

// Every text-line read of the photo-side reader, the card-number probe and
// the older back-side reader goes through one line reader, called with the
// recogniser type (CRNN_TYPE_*) and the mode letter; every text-box search
// through one box finder with the arguments of _crnn_detect_textbox. By
// default they call the crnn_extract_* front function of that type and mode
// ('Y' on CRNN_TYPE_CN is crnn_extract_cn_date) and _crnn_detect_textbox; a
// host or a test may install its own, e.g. to script the answers. An empty
// function restores the default.
using CardLineReader = std::function<TextLine(int type, const cv::Mat& image, char mode)>;
using CardBoxFinder = std::function<cv::Mat(cv::Mat& image, int minLong, int minShort, int border)>;
void set_card_text_readers(CardLineReader reader, CardBoxFinder finder);

// ---- photo side ------------------------------------------------------------------

// Reads the photo side of a permit.
// - card: the rectified photo side, 8-bit BGR, not modified.
// - lines: the text lines in this order: 0 the name area (also the anchor of
//   the crops), 1 the birth date, 2 the sex, 3 the period of validity, 4 the
//   card number (the last one only for card type 4).
// - type: 1 the permits for Taiwan or Hong Kong/Macau residents (card type 4,
//   name read in cells), 2 the exit-entry permit for Hong Kong and Macau
//   (card type 5, no number, name read as one line); any other value keeps
//   the type card_result holds and reads the name in cells.
// - oldCamera: 1 for the old camera generation, else the new one; it chooses
//   the crops only.
// Empties the texts of card_result (clearResult2), replaces g_cropimg (from
// 304 px left of and 120 px above line 0, at most 870 x 544; old camera 246,
// 130, 1000 x 630) and g_faceimg (from 280 px left of line 0 at its top, at
// most 248 x 308; old camera 310, 267 x 360), presets the card type, cuts
// the line images and calls getFrontRslt and verifyFront.
// Returns verifyFront's result (0, -21, -22, -23, -35), or -1: a card that is
// not 8-bit BGR, no line or a line 0 whose corner is outside the card (both
// before the crops), a card type other than 4 or 5, fewer lines than the
// layout needs or one failing checkRect, or a failed field read.
int rapidocr_front(cv::Mat& card, std::vector<cv::Rect>& lines, int type, int oldCamera);

// True when rect lies inside the image with one pixel to spare at the right
// and bottom: x, y >= 0, width and height >= 5, x + width < cols and
// y + height < rows.
bool checkRect(cv::Rect rect, cv::Mat& image);

// dst becomes a header of src's pixels (as by assignment); nothing happens
// when both are the same matrix.
void setResultImage(cv::Mat& dst, cv::Mat& src);

// Reads the fields of a permit's photo side into card_result, whose cert_type
// and certificate_name the caller has preset (4 or 5). Images are 8-bit BGR:
// the name area (the name box is found in it), the sex line, the card-number
// line and the date image (birth date, then the period of validity).
// - read_number 1: the number (crnn_extract_mrz 'B'; 8 characters, or 9 with
//   H or M first; a second reading by crnn_extract_en 'B' of the same
//   length must not differ) goes to id; type 4 becomes 3 for an H or M
//   number; type 5 ends with id empty.
// - read_sex 1: "男" or "女" by the first character of the sex line found in
//   the look-alike tables (the line's first score at least 0.4).
// - copy_date_line 1: the digits of the date line go to mrz (at most 99).
// - The dates (getCardDate) go to birthday, valid_from and valid_to and must
//   pass checkDate and checkFromToDate.
// - name_mode 2: the name box is read as one line, every score at least
//   0.65; any other value: it is cut into cells of 44 px (51 px with the old
//   camera, isNewCamera()), 1 to 10 of them, each read as one character
//   scoring at least 0.76; a reading of the whole box as one line with as
//   many characters must not differ. Either way the name holds no ASCII
//   byte; it goes
//   to name, cut at a character boundary to at most 39 bytes.
// name_prefix_flag and the three unnamed ints are accepted and not used.
// 0 when every step passed, -1 at the first that failed (its cause logged);
// fields written before the failure keep their new values.
int getFrontRslt(cv::Mat name_area, cv::Mat sex_image, cv::Mat number_image, cv::Mat date_image,
                 int name_prefix_flag, int read_number, int read_sex, int copy_date_line, int, int, int,
                 int name_mode);

// Checks card_result after a photo-side read: -21 birthday shorter than 8
// bytes, -22 valid_from or valid_to shorter than 8, -23 id shorter than 9
// (type 3) or 8 (type 4), -35 sex neither "女" nor "男"; else 0.
int verifyFront();

// 0 when the year (first four characters) lies in 1900-2150 and the month
// (characters five and six) in 1-12, each read as its leading digits; the day
// is not tested. -1 otherwise.
int checkDate(const char* date);

// 0 when birth <= from <= to, each read whole as a decimal number; -1 otherwise.
int checkFromToDate(const char* from, const char* to, const char* birth);

// ---- card-number probe ----------------------------------------------------------

// Tells the two residents' permits apart by the card number printed in the
// lower middle of the photo side: the region (cols/2 - 224, rows - 147,
// 400, 100) for region_kind 1, else (cols/2 - 194, rows - 132, 340, 85).
// Reads the one text box found there (at least 50 x 20) with
// crnn_extract_en 'O': 9 characters with H or M first give cert_type 3, 8
// characters with a digit or O first give 4 (with their certificate names),
// anything else type 0. The region is searched again with a 25-pixel border
// and that box read too; a non-empty reading that differs is doubt. 0 when
// a number of 5 to 13 characters was read; -1 with card_result untouched
// when the region does not lie inside the image, no box was found, the text
// has another length or the second reading differs.
int checkFrontValid(cv::Mat& card_image, int region_kind);

// ---- older back-side reader -------------------------------------------------------

// Reads a permit back with the English recognisers alone: line 1 (card
// number, expiry, sex, birth date with check digits) by crnn_extract_en_v3
// 'O', line 3 (the Latin name, then digits) by crnn_extract_en_v3 and
// crnn_extract_en, whose two readings are merged. Writes into card_result,
// which it never clears: mrz (line 1 and line 3, each filled with blanks to
// 44), cert_type 3 with its name for an R at position 1 or an H at position
// 2, sex, birthday and valid_to (YYMMDD), id (9 characters for type 3, 8 for
// type 4, untouched otherwise), check_flags bytes 0, 1, 2, 5, and name_en.
// text1 receives line 1 as read (uppercased once it passed its tests), text3
// the merged line 3 on success; card, line2 (blur gate only) and text2 are
// not used further. 0 read; -1 an empty or malformed reading or a failed
// merge; -21, -22, -23, -35 from verifyBack.
int getBackRslt(cv::Mat card, cv::Mat line1, cv::Mat line2, cv::Mat line3, std::string& text1,
                std::string& text2, std::string& text3);

// Checks line 1 of a permit back: birth date (-21), expiry (-22), card number
// (-23) and sex (-35), stopping at the first failure; 0 when all pass.
int verifyBack(std::string line);

// ICAO check of the first 7 (dates) or 10 (number) characters, logged and
// stored in check_flags byte 0 (birth date), 1 (expiry) or 2 (number).
bool checkBirthDate2(std::string field);
bool checkExpiredDate2(std::string field);
bool checkID2(std::string field);
// True for a first character '<', 'F', 'M' or 'X'; stored in check_flags byte 5.
bool checkSex2(std::string field);
