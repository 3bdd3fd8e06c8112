/*
 * Picks the three dates out of a recognised photo-side line and repairs a recognised back line.
 * For dates, removeNoneNumberChar has to run first: it leaves one score per digit, so getCardDate
 * and _getCardDate can index text and scores alike and write straight into the shared card_result.
 * The MRZ repairs work on the string in place and share fillerRun, whose result tells fix_k_mrz
 * and fix_mrz_0O where their changes apply.
 */
#include "extra_date.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "global.h"
#include "vyr_log.h"

namespace {

constexpr std::size_t kDateChars = 8;
constexpr std::size_t kDateLineDigits = 3 * kDateChars;
constexpr float kFirstPass = 0.7f;
constexpr float kSecondPass = 0.4f;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes of the UTF-8 character that starts with `lead`; a byte that cannot
// start a sequence counts as a character of its own.
std::size_t sequenceLength(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

// ---- date line ----------------------------------------------------------------------

int removeNoneNumberChar(TextLine& line) {
  if (line.text.empty()) return 0;
  const std::string& text = line.text;
  const std::size_t n = line.scores.size();
  std::string digits;
  std::vector<float> scores;
  int rc = 0;
  // i counts bytes and k counts symbols, because scores come one per symbol: a 3-byte character
  // followed by a digit moves i by 3 but k by 1, so the digit takes scores[1].
  std::size_t i = 0, k = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // One symbol, however many bytes: stepping into it would misplace the
      // scores of every digit after it.
      i += std::min(sequenceLength(c), text.size() - i);
      ++k;
    } else if (isDigit(static_cast<char>(c))) {
      if (k >= n) {
        vyr_log(0, "extract date error");
        rc = -1;
        break;
      }
      digits.push_back(static_cast<char>(c));
      scores.push_back(line.scores[k]);
      ++i;
      ++k;
    } else {
      ++i;
      ++k;
    }
  }
  line.text = digits;
  line.scores = scores;
  return rc;
}

int _getCardDate(TextLine& line, float thr) {
  const std::string& text = line.text;
  char* fields[3] = {card_result.birthday, card_result.valid_from, card_result.valid_to};
  std::size_t p = 0;
  for (char* field : fields) {
    std::size_t count = 0;
    while (count < kDateChars) {
      if (p >= text.size()) {
        field[count] = '\0';
        return -1;
      }
      if (p >= line.scores.size()) {  // no score for this byte: nothing to judge it by
        field[count] = '\0';
        return -1;
      }
      // The comparison is strict, and a rejected digit is skipped rather than ending the field, so
      // a stray low-scoring one among 25 need not spoil the dates.
      if (line.scores[p] > thr) field[count++] = text[p];
      ++p;
    }
    field[count] = '\0';
  }
  // A leftover digit fails the pass whatever its score, so 25 digits with only the last one weak
  // still give -1, although all three fields are filled.
  for (; p < text.size(); ++p)
    if (isDigit(text[p])) return -1;
  return 0;
}

int getCardDate(TextLine& line) {
  if (line.text.size() < kDateLineDigits) {
    vyr_log(0, "date length invalid %d", static_cast<int>(line.text.size()));
    return -1;
  }
  if (_getCardDate(line, kFirstPass) == 0) return 0;
  // Starts again from the first character and field, so what the failed pass wrote is overwritten.
  return _getCardDate(line, kSecondPass);
}

// ---- repairs --------------------------------------------------------------------------

namespace {

// First start s in first..last of a run of `run` fillers inside the text;
// -1 when there is none.
int fillerRun(const std::string& t, std::size_t run, std::size_t first, std::size_t last) {
  for (std::size_t s = first; s <= last && s + run <= t.size(); ++s) {
    bool all = true;
    for (std::size_t j = 0; j < run && all; ++j) all = t[s + j] == '<';
    if (all) return static_cast<int>(s);
  }
  return -1;
}

}  // namespace

int mrz_split_c(std::string& text) {
  if (text.size() <= 4) return -1;
  return fillerRun(text, 4, 0, text.size() - 5);
}

int fix_k_mrz(std::string& text) {
  const std::size_t len = text.size();
  // The minimum of 6 also keeps the unsigned len - 4 and len - 5 below from wrapping round.
  if (len == 0 || text[0] == '<' || len < 6) return -1;
  const int run = fillerRun(text, 3, 1, 23);
  if (run < 0) return 0;
  const std::size_t from = static_cast<std::size_t>(run) + 3;
  if (from >= len - 4) return 0;
  bool changed = false;
  for (std::size_t q = from; q <= len - 5; ++q) {
    if (text[q] != 'K') continue;
    const char a = text[q + 1], b = text[q + 2];
    if (a == '<' || (a == 'K' && b == '<') || (a == 'K' && b == 'K')) {
      text[q] = '<';
      changed = true;
    }
  }
  if (changed) vyr_log(0, "fixto: %s", text.c_str());
  return 0;
}

int fix_mrz_0O(std::string& text) {
  const int split = mrz_split_c(text);
  if (split < 0) return 0;
  const std::size_t s = static_cast<std::size_t>(split);
  for (std::size_t i = 0; i < s; ++i)
    if (text[i] == '0') text[i] = 'O';
  // Only 1 to 9 prove a numeric part, since 0 is itself in doubt: AB0<<<<O12 becomes ABO<<<<012.
  bool digits = false;
  for (std::size_t i = s; i < text.size(); ++i) digits = digits || (text[i] >= '1' && text[i] <= '9');
  for (std::size_t i = s; i < text.size(); ++i) {
    if (digits && text[i] == 'O') text[i] = '0';
    if (!digits && text[i] == '0') text[i] = 'O';
  }
  return 0;
}
