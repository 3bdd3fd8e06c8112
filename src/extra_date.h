// Date lines and MRZ text repairs of the permit readers that work with the
// text-line recognisers alone: the three dates of a permit's photo side read
// as one line, and the repairs of a recognised permit back line (filler run,
// stray K before fillers, letter O against digit 0).
#pragma once
#include <string>

#include "nn/CrnnNet.h"

// ---- date line of the photo side ------------------------------------------------

// Reduces a recognised line to its ASCII digits, each with its own score.
// The text is walked character by character: a UTF-8 sequence (2 to 4 bytes
// by its lead byte, shorter when the text ends first; any other byte of 0x80
// or more alone) is one symbol with one score and is dropped, as is any
// ASCII byte other than a digit. An empty text gives 0, line unchanged.
// -1 ("extract date error") when a digit has no score left; the line then
// holds the digits before it. Otherwise 0, text and scores replaced.
int removeNoneNumberChar(TextLine& line);

// Fills birthday, valid_from and valid_to of card_result (8 characters each,
// YYYYMMDD, then a NUL) from a line reduced by removeNoneNumberChar: first
// from the digits scoring above 0.7, then, when that fails, above 0.4.
// -1 without touching card_result ("date length invalid %d") for a text of
// fewer than 24 bytes; otherwise the result of the last pass.
int getCardDate(TextLine& line);

// One pass of getCardDate at the threshold `thr`: takes the characters whose
// score is above thr, in order, 8 for each of the three fields. 0 when the
// three fields were filled and no digit follows; -1 when the text ends first
// (the field in progress closed after what it got, later fields untouched),
// when a digit is left over, or when the scores run out before the text.
int _getCardDate(TextLine& line, float thr);

// ---- repairs of a recognised permit back line -------------------------------------

// Start of the first run of four '<' that does not consist of the last four
// characters alone; -1 when there is none.
int mrz_split_c(std::string& text);

// After the first run of three '<' (starting at 1 to 23), turns into '<'
// every K that stands before a '<' directly or through one or two more K,
// up to length - 5. -1 (text unchanged) for an empty text, one starting with
// '<' or shorter than 6 characters; 0 otherwise ("fixto: %s" when changed).
int fix_k_mrz(std::string& text);

// Letter O against digit 0 around the first run of four '<' (mrz_split_c):
// before it every 0 becomes O; from it on every O becomes 0 when a digit 1-9
// stands there, else every 0 becomes O. No run: unchanged. Always 0.
int fix_mrz_0O(std::string& text);
