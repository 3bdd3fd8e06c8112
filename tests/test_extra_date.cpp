// The date line of the permit photo side (digits kept with their own scores,
// three dates taken by score threshold) and the repairs of a recognised
// permit back line (filler run, K before fillers, letter O against digit 0).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extra_date.h"
#include "global.h"
#include "result.h"

namespace {

std::string capturedLog(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

TextLine scored(const std::string& text, std::vector<float> scores) { return TextLine{text, std::move(scores), {}, {}}; }

// A line whose every symbol (one UTF-8 character) scores `score`.
TextLine uniform(const std::string& text, float score) {
  std::size_t symbols = 0;
  for (unsigned char c : text) symbols += (c & 0xC0) == 0x80 ? 0 : 1;
  return TextLine{text, std::vector<float>(symbols, score), {}, {}};
}

const std::string kDigits = "199001012015010120250101";

// ---- removeNoneNumberChar -----------------------------------------------------------

TEST(RemoveNoneNumberChar, KeepsEveryDigitWithItsOwnScore) {
  // A 3-byte character walked as 2 bytes would land inside it and swallow
  // the digit after it ("年1"), and every later score would shift.
  const struct {
    const char* label;
    TextLine in;
    std::string digits;
    std::vector<float> scores;
  } cases[] = {
      {"dots and dash", uniform("1990.01.01 2015.01.01-2025.01.01", 0.9f), kDigits, std::vector<float>(24, 0.9f)},
      {"chinese between digits", scored("年1月2日3", {0.1f, 0.91f, 0.2f, 0.92f, 0.3f, 0.93f}), "123",
       {0.91f, 0.92f, 0.93f}},
      {"two-byte and four-byte characters", scored("é7😀8", {0.1f, 0.97f, 0.2f, 0.98f}), "78", {0.97f, 0.98f}},
      {"stray continuation byte", scored("\x80" "5", {0.1f, 0.95f}), "5", {0.95f}},
      {"no digit", uniform("出生日期", 0.9f), "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TextLine line = c.in;
    EXPECT_EQ(removeNoneNumberChar(line), 0);
    EXPECT_EQ(line.text, c.digits);
    EXPECT_EQ(line.scores, c.scores);
  }
}

TEST(RemoveNoneNumberChar, EmptyLineStaysAndScoresRunningOutKeepTheDigitsBefore) {
  TextLine empty;
  EXPECT_EQ(removeNoneNumberChar(empty), 0);
  EXPECT_TRUE(empty.text.empty());

  TextLine shortScores = scored("年12", {0.5f, 0.8f});
  std::string log = capturedLog([&] { EXPECT_EQ(removeNoneNumberChar(shortScores), -1); });
  EXPECT_NE(log.find("extract date error"), std::string::npos);
  EXPECT_EQ(shortScores.text, "1");
  EXPECT_EQ(shortScores.scores, std::vector<float>{0.8f});
}

// ---- getCardDate ------------------------------------------------------------------------

struct DateCase {
  const char* label;
  TextLine line;
  int rc;
  const char* birthday;
  const char* from;
  const char* to;
};

TextLine digitsWith(const std::string& digits, std::size_t at, float score) {
  TextLine t = uniform(digits, 0.9f);
  if (at < t.scores.size()) t.scores[at] = score;
  return t;
}

TEST(GetCardDate, TakesThreeDatesFirstAboveSevenTenthsThenAboveFourTenths) {
  const std::string d25 = kDigits + "7";
  const DateCase cases[] = {
      {"24 clear digits", uniform(kDigits, 0.9f), 0, "19900101", "20150101", "20250101"},
      {"fifth digit at 0.5: second pass", digitsWith(kDigits, 4, 0.5f), 0, "19900101", "20150101", "20250101"},
      // Both passes drop it: every later digit moves up one, valid_to is one short.
      {"fifth digit at 0.3", digitsWith(kDigits, 4, 0.3f), -1, "19901012", "01501012", "0250101"},
      {"a digit left over", uniform(d25, 0.9f), -1, "19900101", "20150101", "20250101"},
      {"an inner extra digit skipped", digitsWith("19900101" "5" "2015010120250101", 8, 0.5f), 0, "19900101",
       "20150101", "20250101"},
      {"the extra last digit at 0.5 is left over", digitsWith(d25, 24, 0.5f), -1, "19900101", "20150101",
       "20250101"},
      {"a score exactly at 0.7 skips in the first pass", digitsWith(kDigits, 0, 0.7f), 0, "19900101", "20150101",
       "20250101"},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.label);
    clearCardResult();
    TextLine line = c.line;
    EXPECT_EQ(getCardDate(line), c.rc);
    EXPECT_STREQ(card_result.birthday, c.birthday);
    EXPECT_STREQ(card_result.valid_from, c.from);
    EXPECT_STREQ(card_result.valid_to, c.to);
  }
}

TEST(GetCardDate, ShortLineIsRefusedWithoutTouchingTheRecord) {
  for (const std::string& digits : {kDigits.substr(0, 23), std::string()}) {
    clearCardResult();
    std::strcpy(card_result.birthday, "keep");
    TextLine line = uniform(digits, 0.9f);
    const std::string log = capturedLog([&] { EXPECT_EQ(getCardDate(line), -1); });
    EXPECT_NE(log.find("date length invalid " + std::to_string(digits.size())), std::string::npos) << log;
    EXPECT_STREQ(card_result.birthday, "keep");
  }
}

TEST(GetCardDate, FieldsEndRightAfterTheirDateAndAMissingScoreFails) {
  clearCardResult();
  std::memset(card_result.valid_from, 'x', sizeof card_result.valid_from);
  TextLine line = uniform(kDigits, 0.9f);
  ASSERT_EQ(_getCardDate(line, 0.7f), 0);
  EXPECT_EQ(card_result.valid_from[8], '\0');
  EXPECT_EQ(card_result.valid_from[9], 'x');  // bytes behind the NUL stay

  // Fewer scores than bytes: no reading past the scores, a failure.
  TextLine unscored = scored(kDigits, std::vector<float>(20, 0.9f));
  EXPECT_EQ(_getCardDate(unscored, 0.7f), -1);
  EXPECT_STREQ(card_result.birthday, "19900101");
  EXPECT_STREQ(card_result.valid_from, "20150101");
  EXPECT_STREQ(card_result.valid_to, "2025");
}

// ---- line repairs -----------------------------------------------------------------------

std::string fillers(std::size_t n) { return std::string(n, '<'); }

TEST(MrzSplit, FindsTheFirstRunOfFourThatIsNotTheEnd) {
  const struct {
    std::string text;
    int split;
  } cases[] = {
      {"AB" + fillers(4), -1},  // the last four alone
      {"AB" + fillers(5), 2},
      {"LIU<YANG" + fillers(22), 8},
      {"<<<<A", 0},
      {"<<<<", -1},
      {"", -1},
      {"A<<<B<<<<C", 5},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    EXPECT_EQ(mrz_split_c(t), c.split) << c.text;
    EXPECT_EQ(t, c.text);
  }
}

TEST(FixK, TurnsKBeforeFillersAfterTheFirstRunOfThree) {
  const struct {
    std::string in, out;
    int rc;
  } cases[] = {
      {"SMITH<<<JOHNK" + fillers(17), "SMITH<<<JOHN" + fillers(18), 0},
      {"SMITH<<<JACK<" + fillers(17), "SMITH<<<JAC<<" + fillers(17), 0},
      {"SMITH<<<JOKK<" + fillers(17), "SMITH<<<JO<<<" + fillers(17), 0},
      {"SMITH<<<JOKKK" + fillers(17), "SMITH<<<JO<<<" + fillers(17), 0},
      {"KIRK<<<ANNA" + fillers(19), "KIRK<<<ANNA" + fillers(19), 0},    // K before the run stays
      {"SMITH<<<KATE" + fillers(18), "SMITH<<<KATE" + fillers(18), 0},  // K before a letter stays
      {"SMITHK<<", "SMITHK<<", 0},                                      // no run of three
      {"<SMITHK" + fillers(10), "<SMITHK" + fillers(10), -1},
      {"ABCDE", "ABCDE", -1},
      {"", "", -1},
  };
  for (const auto& c : cases) {
    std::string t = c.in;
    std::string log = capturedLog([&] { EXPECT_EQ(fix_k_mrz(t), c.rc) << c.in; });
    EXPECT_EQ(t, c.out);
    EXPECT_EQ(log.find("fixto:") != std::string::npos, c.in != c.out) << log;
  }
}

TEST(FixO0, LettersBeforeTheRunDigitsAfterItWhenItHoldsDigits) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"B0B<<<<<1O2O", "BOB<<<<<1020"},  // a digit 1-9 after the run: O becomes 0
      {"B0B<<<<<0O0O", "BOB<<<<<OOOO"},  // only 0 and letters: 0 becomes O
      {"B0B<<<", "B0B<<<"},              // no run of four
  };
  for (const auto& c : cases) {
    std::string t = c.in;
    EXPECT_EQ(fix_mrz_0O(t), 0);
    EXPECT_EQ(t, c.out) << c.in;
  }
}

}  // namespace
