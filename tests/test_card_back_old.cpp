// The older permit back-side reader, which reads whole lines with the two
// English recognisers (scripted here): line 1's tests and item checks, the
// merge of two readings of line 3 with its K and look-alike repairs, and the
// card record it leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "card_scan.h"
#include "global.h"
#include "result.h"

namespace {

// Runs `f` with stdout redirected and returns what it printed, so the tests can look for the
// reader's messages. gtest allows one stdout capture at a time, so `f` must not start another.
std::string capturedLog(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

std::string fillers(std::size_t n) { return std::string(n, '<'); }
std::string blanks(std::size_t n) { return std::string(n, ' '); }

// Line 1 of permit backs (card number, expiry, sex, birth date, each with
// its ICAO check digit): Hong Kong (R), Taiwan (T) with an H number, with
// sex X and a 9-digit number, and with an 8-digit number.
const std::string kHk = "CRH1234567830003001019M8501019";
// The check digit at index 11 covers indices 2 to 10, weighted 7, 3, 1 in turn with H counted as
// 17. H12345678 gives 119+3+2+21+12+5+42+21+8 = 233, so the digit is 3.
const std::string kTwH = "CTH1234567830003001019F8501019";
const std::string kTwX = "CT12345678970003001019X8501019";
// The 8-digit number is filled up to nine places with `<`, which counts as 0:
// 7+6+3+28+15+6+49+24+0 = 138, check digit 8.
const std::string kTw8 = "CT12345678<80002906302F8512316";

// Scripts the recognisers from `l1`, `l3a` and `l3b`, so a test sets these strings and then calls
// `read()`.
class OldBackReader : public testing::Test {
 protected:
  // Also called by hand at the start of table rows. It resets the record, `reads` and `text1` but
  // leaves `l1`, `l3a`, `l3b` and `text3` alone, so a row that depends on those must set them
  // itself.
  void SetUp() override {
    clearCardResult();
    reads = 0;
    text1.clear();
    set_card_text_readers(
        [this](int type, const cv::Mat& m, char mode) {
          EXPECT_EQ(mode, 'O');
          std::string text;
          if (m.datastart == line1_.datastart && type == CRNN_TYPE_EN_V3) text = l1;
          if (m.datastart == line3_.datastart) text = type == CRNN_TYPE_EN_V3 ? l3a : l3b;
          ++reads;
          return TextLine{text, std::vector<float>(text.size(), 0.99f), {}, {}};
        },
        nullptr);
  }
  // The scripted reader captures `this`, so it has to be removed before the fixture is destroyed.
  void TearDown() override { set_card_text_readers(nullptr, nullptr); }

  // Returns the reader's code and leaves its output in `log_`. The first image is empty, so these
  // tests rest on the three line images alone.
  int read() {
    int rc = 0;
    log_ = capturedLog([&] { rc = getBackRslt(cv::Mat(), line1_, line2_, line3_, text1, text2, text3); });
    return rc;
  }

  cv::Mat line1_ = cv::Mat(40, 600, CV_8UC3, cv::Scalar(200, 200, 200));
  cv::Mat line2_ = cv::Mat(40, 600, CV_8UC3, cv::Scalar(200, 200, 200));
  cv::Mat line3_ = cv::Mat(40, 600, CV_8UC3, cv::Scalar(200, 200, 200));
  std::string l1 = kHk;
  std::string l3a = "WANG<<LEI" + fillers(21);
  std::string l3b = "WANG<<LEI" + fillers(21);
  std::string text1, text2 = "untouched", text3;
  int reads = 0;
  std::string log_;
};

TEST_F(OldBackReader, ReadsAHongKongPermit) {
  ASSERT_EQ(read(), 0) << log_;
  EXPECT_EQ(card_result.cert_type, CERT_HK_MACAU_RESIDENT);
  EXPECT_STREQ(card_result.certificate_name, "港澳居民来往内地通行证");
  EXPECT_STREQ(card_result.id, "H12345678");
  EXPECT_STREQ(card_result.sex, "男");
  EXPECT_STREQ(card_result.birthday, "850101");
  EXPECT_STREQ(card_result.valid_to, "300101");
  EXPECT_STREQ(card_result.name_en, "WANG  LEI");
  EXPECT_EQ(std::string(card_result.mrz), kHk + blanks(14) + l3a + blanks(14));
  // Indices 0, 1, 2 and 5 stand for birth date, expiry, card number and sex, as the item check
  // test below shows by spoiling one at a time.
  const uint8_t flags[8] = {1, 1, 1, 0, 0, 1, 0, 0};
  EXPECT_EQ(std::memcmp(card_result.check_flags, flags, 8), 0);
  EXPECT_EQ(text1, kHk);
  EXPECT_EQ(text3, l3a);
  EXPECT_EQ(text2, "untouched");
  // Neither cleared nor set by this reader.
  EXPECT_EQ(card_result.status, -1);
  EXPECT_EQ(card_result.mrz_type, -1);
}

TEST_F(OldBackReader, MergesTheTwoReadingsOfLine3) {
  const struct {
    const char* label;
    std::string a, b;
    int rc;
    std::string line3;  // as it ends in mrz
    const char* name;
    // Defaults to true, so only a row without a logged mismatch has to spell it out.
    bool mismatch = true;  // logged as a mismatch
  } cases[] = {
      {"fillers only differ", "ZHANG<<SAN" + fillers(20), "ZHANG<SAN" + fillers(21), 0, "ZHANG<<SAN" + fillers(20),
       "ZHANG  SAN", false},
      // The K one reading has before a filler (left rule: LEI agrees, a filler follows).
      {"stray K dropped", "WANG<<LEIK" + fillers(20), "WANG<<LEI" + fillers(21), 0, "WANG<<LEI" + fillers(21),
       "WANG  LEI"},
      {"digit one in the name", "LIU<YANG" + fillers(22), "L1U<YANG" + fillers(22), 0, "LIU<YANG" + fillers(22),
       "LIU YANG"},
      {"letter O among the digits", "LIU<YANG<<<<1234O" + fillers(13), "LIU<YANG<<<<12340" + fillers(13), 0,
       "LIU<YANG<<<<12340" + fillers(13), "LIU YANG"},
      {"digit against digit in the name", "LI3<YANG" + fillers(22), "LI5<YANG" + fillers(22), -1,
       "LI5<YANG" + fillers(22), ""},
      {"letter against letter among the digits", "LIU<YANG<<<<12A4" + fillers(14), "LIU<YANG<<<<12B4" + fillers(14),
       -1, "LIU<YANG<<<<12B4" + fillers(14), ""},
      {"lengths apart", "WANG<<LEI" + fillers(21), "WANG<<LEIXY" + fillers(19), -1, "WANG<<LEI" + fillers(21), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    l3a = c.a;
    l3b = c.b;
    // `SetUp()` does not clear this, and a value from an earlier row would hide that a failed
    // merge leaves it empty.
    text3.clear();
    EXPECT_EQ(read(), c.rc) << log_;
    EXPECT_EQ(std::string(card_result.mrz), kHk + blanks(14) + c.line3 + blanks(14));
    EXPECT_STREQ(card_result.name_en, c.name);
    EXPECT_EQ(text3, c.rc == 0 ? c.line3 : "");
    EXPECT_EQ(log_.find("line3 mismatch:") != std::string::npos, c.mismatch) << log_;
  }
}

TEST_F(OldBackReader, Line3ReadingsThatCannotBeMerged) {
  const struct {
    const char* label;
    std::string a, b;
    const char* message;
    bool inMrz;
  } cases[] = {
      {"first reading empty", "", "WANG", "", false},
      {"first reading short", "WANG<<LEI" + fillers(20), "WANG", "mrz3: [WANG<<LEI", false},
      {"second reading empty", "WANG<<LEI" + fillers(21), "", "line3 verify error", true},
      {"second reading long", "WANG<<LEI" + fillers(21), "WANG<<LEI" + fillers(22), "line3 verify error", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    l3a = c.a;
    l3b = c.b;
    EXPECT_EQ(read(), -1);
    // An empty message is found in any log, so the row with an empty first reading makes no demand
    // on the output.
    EXPECT_NE(log_.find(c.message), std::string::npos) << log_;
    EXPECT_EQ(std::string(card_result.mrz), kHk + blanks(14) + (c.inMrz ? c.a + blanks(14) : ""));
    EXPECT_STREQ(card_result.id, "H12345678");  // line 1 was read
  }
}

// An H at index 2 gives type 3 whatever stands at index 1, even a T or a filler. The row with
// neither keeps type 0 and succeeds with id and sex left empty.
TEST_F(OldBackReader, Line1Tests) {
  const struct {
    const char* label;
    std::string l1;
    int rc;
    const char* message;
    int type;
    const char* id;
    const char* sex;
  } cases[] = {
      {"29 characters", kHk.substr(0, 29), -1, "mrz1: [", 0, "", ""},
      {"lowercase c", "c" + kHk.substr(1), -1, "mrz[0] must be letter C", 0, "", ""},
      {"digit at 1", "C1" + kHk.substr(2), -1, "mrz[1] must be a letter", 0, "", ""},
      {"filler at 1", "C<" + kHk.substr(2), 0, "", 3, "H12345678", "男"},  // H at 2
      {"H at 2 after T", kTwH, 0, "", 3, "H12345678", "女"},
      {"no type, sex X", kTwX, 0, "sex=[X] v:true", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    l1 = c.l1;
    EXPECT_EQ(read(), c.rc) << log_;
    EXPECT_NE(log_.find(c.message), std::string::npos) << log_;
    EXPECT_EQ(card_result.cert_type, c.type);
    EXPECT_STREQ(card_result.id, c.id);
    EXPECT_STREQ(card_result.sex, c.sex);
    EXPECT_EQ(text1, c.l1);
    if (c.rc < 0) {
      EXPECT_EQ(std::string(card_result.mrz), c.l1 + blanks(44 - c.l1.size()));
      EXPECT_EQ(reads, 1);  // line 3 is not read
    }
  }
}

TEST_F(OldBackReader, TaiwanNumberOnlyForARecordThatIsAlreadyTaiwan) {
  l1 = kTw8;
  // Set after `SetUp()` has cleared the record and before the read. The reader keeps this type,
  // and the id comes out without its filler.
  card_result.cert_type = CERT_TAIWAN_RESIDENT;
  ASSERT_EQ(read(), 0) << log_;
  EXPECT_EQ(card_result.cert_type, CERT_TAIWAN_RESIDENT);
  EXPECT_STREQ(card_result.id, "12345678");
}

TEST_F(OldBackReader, ItemChecksStopAtTheFirstFailureAndKeepTheLaterFlags) {
  const struct {
    int position;  // of the check digit spoiled
    int rc;
    int flag;
  } cases[] = {{29, -21, 0}, {21, -22, 1}, {11, -23, 2}};
  for (const auto& c : cases) {
    SetUp();
    l1 = kHk;
    // Always changes the digit: a 0 becomes 1, anything else becomes 0.
    l1[static_cast<std::size_t>(c.position)] = l1[static_cast<std::size_t>(c.position)] == '0' ? '1' : '0';
    // The value 7 is neither pass nor fail, so a flag still holding it was not written. With index
    // 21 spoiled, flag 0 is 1, flag 1 is 0 and flags 2 to 7 stay 7.
    std::memset(card_result.check_flags, 7, 8);
    EXPECT_EQ(read(), c.rc) << l1;
    EXPECT_EQ(card_result.check_flags[c.flag], 0);
    for (int f = c.flag + 1; f < 8; ++f) EXPECT_EQ(card_result.check_flags[f], 7) << f;
    for (int f = 0; f < c.flag; ++f) EXPECT_EQ(card_result.check_flags[f], 1) << f;
    // Fields are written before the checks.
    EXPECT_STREQ(card_result.birthday, "850101");
  }
  SetUp();
  l1 = kHk;
  // Index 22 is the sex, which has no check digit; a letter outside the accepted ones fails with
  // its own code.
  l1[22] = 'Q';
  EXPECT_EQ(read(), -35);
  EXPECT_EQ(card_result.check_flags[5], 0);
}

TEST_F(OldBackReader, OverlongLine1ReadingIsBoundedToTheField) {
  l1 = "C" + std::string(149, 'A');
  // A marker that must survive the 150-character reading. `mrz` is cut to 99 characters, while
  // `text1` receives the reading whole.
  card_result.mrz_type = 77;
  EXPECT_EQ(read(), -1);
  EXPECT_EQ(std::strlen(card_result.mrz), 99u);
  EXPECT_EQ(card_result.mrz_type, 77);
  EXPECT_EQ(text1, l1);
}

TEST(VerifyBack, ShortLinesFailTheirChecks) {
  clearCardResult();
  const std::string log = capturedLog([] {
    EXPECT_EQ(verifyBack(""), -21);
    // Cut to 26 characters, the line ends inside the birth date at indices 23 to 28, leaving the
    // 850 seen in the log below.
    EXPECT_EQ(verifyBack(kHk.substr(0, 26)), -21);
    EXPECT_EQ(verifyBack(kHk), 0);
    EXPECT_TRUE(checkSex2("<"));
    EXPECT_FALSE(checkSex2(""));
    // Number and check digit together: the weighted sum for H12345678 is 233, so 3 passes and 4
    // does not.
    EXPECT_TRUE(checkID2("H123456783"));
    EXPECT_FALSE(checkID2("H123456784"));
  });
  EXPECT_NE(log.find("birthday=[850] v:false"), std::string::npos) << log;
  EXPECT_NE(log.find("ID=[H123456784] v:false"), std::string::npos) << log;
}

}  // namespace
