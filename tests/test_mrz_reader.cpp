// The MRZ reader end to end: rendered OCR-B zones published as segmentation
// hands them over, template matching with the real sheets, re-reading through
// a scripted recogniser, and the caller's record field by field; then every
// result code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "check_verify.h"
#include "consensus.h"
#include "matchocr.h"
#include "passport_scan.h"
#include "result.h"
#include "scan_frame.h"
#include "test_mrz_reader_fixtures.h"
#include "verify.h"

namespace {

using mrzfx::answer;
using mrzfx::boxOutside;
using mrzfx::captured;
using mrzfx::pad;
using mrzfx::withChar;
using mrzfx::Read;


const std::string kTd3L1 = "P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<";
const std::string kTd3L2 = "L898902C36UTO7408122F1204159ZE184226B<<<<<10";
const std::string kMrvaL1 = "V<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<";
const std::string kMrvaL2 = "L8988901C4XXX4009078F96121096ZE184226B<<<<<<";
const std::string kMrvbL1 = "V<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<";
const std::string kMrvbL2 = "L8988901C4XXX4009078F9612109<<<<<<<<";
const std::string kChnL2 = "E123456782CHN9001011M3001019<<<<<<<<<<<<<<02";

class Reader : public mrzfx::ZoneTest {
 protected:
  void SetUp() override {
    ZoneTest::SetUp();
    clearOcrResult(res_);
  }
  // Publishes the zone; the recogniser reads what is drawn unless `truth`
  // lines say otherwise.
  void publish(const std::string& l1, const std::string& l2) {
    mrzfx::publishZone(glyphs_, l1, l2);
    rec_.truth[1] = l1;
    rec_.truth[2] = l2;
  }
  int read() {
    cv::Mat unused;
    std::vector<cv::Rect> boxes = g_posRect;
    int rc = 0;
    log_ = captured([&] { rc = passportMatchOcr2(unused, boxes, res_); });
    return rc;
  }
  int read(const std::string& l1, const std::string& l2) {
    publish(l1, l2);
    return read();
  }

  OCR_RESULT res_;
};

// ---- documents read into the exact fields ----------------------------------------------

struct DocCase {
  const char* label;
  std::string l1, l2;
  mrzfx::Expected e;
};

class Documents : public Reader, public testing::WithParamInterface<DocCase> {};

TEST_P(Documents, ReadIntoTheCallersRecord) {
  const DocCase& c = GetParam();
  ASSERT_EQ(read(c.l1, c.l2), 0) << log_;
  EXPECT_EQ(res_.status, 0);
  mrzfx::expectFields(res_, c.e);
  const bool td3 = c.l1.size() == 44;
  EXPECT_EQ(res_.mrz_type, td3 ? 0 : 1);
  EXPECT_EQ(res_.mrz_state, 0);
  // Line 2 always starts at index 44.
  const std::string mrz = td3 ? c.l1 + c.l2 : c.l1 + std::string(8, ' ') + c.l2 + std::string(8, ' ');
  EXPECT_EQ(std::string(res_.mrz), mrz);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, Documents,
    testing::Values(
        DocCase{"PassportIcaoSpecimen", kTd3L1, kTd3L2,
                {1, "护照", "L898902C3", "", "ERIKSSON  ANNA MARIA", "UTO", "740812", "女", "120415", "UTO", "", ""}},
        DocCase{"VisaMrvA", kMrvaL1, kMrvaL2,
                {7, "签证", "L8988901C", "", "ERIKSSON  ANNA MARIA", "XXX", "400907", "女", "961210", "UTO", "", ""}},
        DocCase{"VisaMrvB", kMrvbL1, kMrvbL2,
                {7, "签证", "L8988901C", "", "ERIKSSON  ANNA MARIA", "XXX", "400907", "女", "961210", "UTO", "", ""}},
        DocCase{"ResidencePermitChina", pad("R<CHNSMITH<<JOHN", 44), "PA12345673USA8503150M3001019<<<<<12345678972",
                {8, "外国人居留许可证", "PA1234567", "", "SMITH  JOHN", "USA", "850315", "男", "300101", "CHN",
                 "居留证", "123456789"}},
        DocCase{"ResidencePermitChina36", pad("R<CHNSMITH<<JOHN", 36), "C123456788USA8503150M2512314<<<<<<<8",
                {8, "外国人居留许可证", "", "", "SMITH  JOHN", "USA", "850315", "男", "251231", "CHN", "居留证",
                 "C12345678"}},
        DocCase{"ResidencePermitOther", pad("R<UTOSMITH<<JOHN", 44), "PA12345673USA8503150M3001019<<<<<<<<<<<<<<04",
                {8, "外国人居留许可证", "PA1234567", "", "SMITH  JOHN", "USA", "850315", "男", "300101", "UTO", "",
                 ""}},
        DocCase{"VisaChina36", pad("V<CHNSMITH<<JOHN", 36), "123456<<<5USA8503150M2512314<<<<<<<4",
                {7, "签证", "", "", "SMITH  JOHN", "USA", "850315", "男", "251231", "CHN", "", "123456"}},
        DocCase{"PassportChinaCodedName", "P<CHNNFMFMOLA" + std::string(28, '<') + "XAC", kChnL2,
                {1, "护照", "E12345678", "张伟", "", "CHN", "900101", "男", "300101", "CHN", "", ""}},
        DocCase{"PassportChinaLatinName", pad("P<CHNZHANG<<WEI", 44), kChnL2,
                {1, "护照", "E12345678", "", "ZHANG  WEI", "CHN", "900101", "男", "300101", "CHN", "", ""}},
        DocCase{"ExitEntryPermitVisaFree", pad("P<CHNZHANG<<WEI", 44), "X123456785CHN9001011M3001019<<<<<<<<<<<<<<06",
                {10, "中华人民共和国出入境通行证", "X12345678", "", "ZHANG  WEI", "CHN", "900101", "男", "300101", "CHN",
                 "免签", ""}},
        DocCase{"TaiwanPermitChina", pad("T<CHNZHANG<<WEI", 44), "T123456787CHN9001011F3001019<<<<<<<<<<<<<<02",
                {12, "台湾居民来往大陆通行证", "T12345678", "", "ZHANG  WEI", "CHN", "900101", "女", "300101", "CHN",
                 "其它", ""}},
        // Germany's one-letter code, padded with fillers, as state and nationality.
        DocCase{"PassportGermany", pad("P<D<<MUSTERMANN<<ERIKA", 44), "C01X00T478D<<6408125F2702283<<<<<<<<<<<<<<<4",
                {1, "护照", "C01X00T47", "", "MUSTERMANN  ERIKA", "D<<", "640812", "女", "270228", "D<<", "", ""}},
        DocCase{"SeamanBook", pad("S<UTOERIKSSON<<ANNA", 44), "S123456780UTO9001011M3001019<<<<<<<<<<<<<<06",
                {9, "海员证", "S12345678", "", "ERIKSSON  ANNA", "UTO", "900101", "男", "300101", "UTO", "", ""}},
        // The Chinese embassy in South Africa: composite off, accepted.
        DocCase{"PassportChinaZafa", pad("P<CHNZHANG<<WEI", 44), "E123456782CHN9001011M30010191234ZAFA<<<<<<41",
                {1, "护照", "E12345678", "", "ZHANG  WEI", "CHN", "900101", "男", "300101", "CHN", "", ""}},
        // MRV visas carry no composite digit: bad optional data and composite pass.
        DocCase{"VisaBadOptionalDataAndComposite", kMrvaL1, "L8988901C4XXX4009078F96121096ZE184226B<<<<15",
                {7, "签证", "L8988901C", "", "ERIKSSON  ANNA MARIA", "XXX", "400907", "女", "961210", "UTO", "", ""}}),
    [](const testing::TestParamInfo<DocCase>& i) { return std::string(i.param.label); });

TEST_F(Reader, LogsTheCompositeExceptions) {
  ASSERT_EQ(read(pad("P<CHNZHANG<<WEI", 44), "E123456782CHN9001011M30010191234ZAFA<<<<<<41"), 0);
  EXPECT_NE(log_.find("Embassy of the P.R.C in South Africa"), std::string::npos) << log_;
  ASSERT_EQ(read(kMrvaL1, "L8988901C4XXX4009078F96121096ZE184226B<<<<15"), 0);
  EXPECT_NE(log_.find("\n>>>>>>>>>  FINAL CHECK ERROR  <<<<<<<\n"), std::string::npos) << log_;
}

TEST_F(Reader, WorkingRecordHoldsTheVerifiedItems) {
  ASSERT_EQ(read(kTd3L1, kTd3L2), 0) << log_;
  const PASSPORT_OCR_RESULT& r = passport_ocr_result;
  EXPECT_STREQ(r.id, "L898902C36");
  EXPECT_STREQ(r.birthday, "7408122");
  EXPECT_STREQ(r.expired, "1204159");
  EXPECT_STREQ(r.nationality, "UTO");
  EXPECT_STREQ(r.issue_country, "UTO");
  EXPECT_STREQ(r.sex, "F");
  EXPECT_STREQ(r.option, "ZE184226B<<<<<1");
  EXPECT_STREQ(r.final_check, "0");
  for (uint8_t v : {r.id_valid, r.birthday_valid, r.expired_valid, r.nationality_valid, r.issue_country_valid,
                    r.sex_valid, r.option_valid, r.final_valid})
    EXPECT_EQ(v, 1);
  // Template matching confirmed everywhere: the recogniser ran on the head,
  // the four single characters, the sex, the composite and the name only.
  EXPECT_EQ(rec_.count(true), 0);
}

// The recogniser repairs an item that template matching read wrong, and the
// repair reaches the MRZ text of the caller's record.
TEST_F(Reader, ItemRereadRepairsTheMrzText) {
  std::string drawn = kTd3L2;
  drawn[19] = '3';  // birth-date check digit as printed badly
  publish(kTd3L1, drawn);
  rec_.truth[2] = kTd3L2;  // what the recogniser sees
  ASSERT_EQ(read(), 0) << log_;
  EXPECT_EQ(std::string(res_.mrz).substr(44), kTd3L2);
  EXPECT_NE(log_.find("birthday: 7408122, v:true"), std::string::npos) << log_;
}

// The recognisers read a filler where a clean K is printed in the head: the
// re-read turns the K into a filler. No check covers the position and the
// matcher is sure of its K: the two recognisers, which read the same crop,
// outvote it only when both are all but certain, and then the K stands as
// one shape with the K of ERIKSSON, handed out as another character: at
// most one of the two is right. Either way the read is refused.
TEST_F(Reader, HeadRereadAgainstASureMatcherIsRefused) {
  publish("PK" + kTd3L1.substr(2), kTd3L2);
  rec_.truth[1] = kTd3L1;
  EXPECT_EQ(read(), MRZ_ERR_NAME) << log_;
  EXPECT_NE(log_.find("K -> <"), std::string::npos) << log_;
  EXPECT_NE(log_.find("[1] < and [8] K are one shape"), std::string::npos) << log_;

  rec_.margin = 0.9f;
  EXPECT_EQ(read(), MRZ_ERR_HEAD) << log_;
  EXPECT_NE(log_.find("line 1 [1] <: match K"), std::string::npos) << log_;
  EXPECT_NE(log_.find("not vouched"), std::string::npos) << log_;
  EXPECT_STREQ(res_.mrz, "");
}

// After the first run of three fillers a lone C or K among fillers is taken
// for a stray mark; other letters are kept. A C that every engine reads is
// no stray mark to them: the name is refused rather than changed.
TEST_F(Reader, LoneCOrKAmongNameFillers) {
  EXPECT_EQ(read(pad("P<UTOERIKSSON<<<C<ANNA<MARIA", 44), kTd3L2), MRZ_ERR_NAME) << log_;
  EXPECT_NE(log_.find("line 1 [16] <: match C"), std::string::npos) << log_;
  ASSERT_EQ(read(pad("P<UTOERIKSSON<<<D<ANNA<MARIA", 44), kTd3L2), 0) << log_;
  EXPECT_EQ(res_.mrz[16], 'D');
  EXPECT_STREQ(res_.name_en, "ERIKSSON   D ANNA MARIA");
}

// The name clean-up stays in line 1: line 2 was verified and is handed out.
TEST_F(Reader, NameCleanUpLeavesLineTwoAlone) {
  const std::string l1 = pad("P<UTOERIKSSON<<ANNA", 44);
  // Compose a line 2 whose optional data reads "<K<" right after line 1's fillers.
  std::string line2 = "L898902C36UTO7408122F1204159" "<K<<<<<<<<<<<<";
  std::string item = line2.substr(28, 14);
  // check digits computed with the library's own verify on candidates
  char digit = '0';
  for (char d = '0'; d <= '9'; ++d) {
    std::string f = item + d;
    if (verify(&f[0])) digit = d;
  }
  line2 += digit;
  char comp = '0';
  for (char d = '0'; d <= '9'; ++d) {
    std::string f = line2.substr(0, 10) + line2.substr(13, 7) + line2.substr(21, 22) + d;
    if (verify(&f[0])) comp = d;
  }
  line2 += comp;
  ASSERT_EQ(line2.size(), 44u);
  ASSERT_EQ(read(l1, line2), 0) << log_;
  EXPECT_EQ(std::string(res_.mrz).substr(44), line2);
  EXPECT_STREQ(res_.name_en, "ERIKSSON  ANNA");
}

// ---- result codes -------------------------------------------------------------------------

struct CodeCase {
  const char* label;
  std::string l1, l2;
  int code;
  std::function<std::optional<std::string>(const Read&)> script;
  std::function<void()> tweak;  // applied to the published hand-over
};

class Codes : public Reader, public testing::WithParamInterface<CodeCase> {};

TEST_P(Codes, EndTheRead) {
  const CodeCase& c = GetParam();
  publish(c.l1, c.l2);
  rec_.script = c.script;
  if (c.tweak) c.tweak();
  EXPECT_EQ(read(), c.code) << log_;
  // Nothing reaches the caller's record before the copy.
  if (c.code != MRZ_ERR_NAME) {
    EXPECT_EQ(res_.status, -1);
    EXPECT_STREQ(res_.mrz, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Codes,
    testing::Values(
        CodeCase{"MatchingFails", kTd3L1, kTd3L2, MRZ_ERR_MATCH, nullptr, boxOutside(44 + 9)},
        CodeCase{"OptionalDataMatchingFails", kTd3L1, kTd3L2, MRZ_ERR_MATCH, nullptr, boxOutside(44 + 36)},
        CodeCase{"VisaNumberMatchingFails", pad("R<CHNSMITH<<JOHN", 44), "PA12345673USA8503150M3001019<<<<<12345678972",
                 MRZ_ERR_MATCH, nullptr, boxOutside(44 + 36)},
        CodeCase{"HeadRereadFails", kTd3L1, kTd3L2, MRZ_ERR_HEAD, answer(1, 0, "P<U", "X"), nullptr},
        CodeCase{"IssuingStateUnknown", withChar(kTd3L1, 3, 'Z'), kTd3L2, MRZ_ERR_HEAD, nullptr, nullptr},
        CodeCase{"CompositeRereadFails", kTd3L1, kTd3L2, MRZ_ERR_HEAD, answer(2, 43, "5", "7"), nullptr},
        CodeCase{"CompositeRereadFails36", kMrvbL1, kMrvbL2, MRZ_ERR_HEAD, answer(2, 35, "5", "7"), nullptr},
        CodeCase{"DocumentCodeQ", withChar(kTd3L1, 0, 'Q'), kTd3L2, MRZ_ERR_UNSUPPORTED, nullptr, nullptr},
        CodeCase{"DocumentCodeU", withChar(kTd3L1, 0, 'U'), kTd3L2, MRZ_ERR_UNSUPPORTED, nullptr, nullptr},
        CodeCase{"DocumentCodeITd2", "I<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<", "D231458907UTO7408122F1204159<<<<<<<6",
                 MRZ_ERR_UNSUPPORTED, nullptr, nullptr},
        CodeCase{"DocumentNumberRereadFails", kTd3L1, kTd3L2, MRZ_ERR_DOC_NO, answer(2, 0, "Q", "Z"), nullptr},
        CodeCase{"DocumentNumberDigitRereadFails", kTd3L1, kTd3L2, MRZ_ERR_DOC_NO, answer(2, 9, "5", "7"), nullptr},
        CodeCase{"DocumentNumberWrong", kTd3L1, withChar(kTd3L2, 9, '7'), MRZ_ERR_DOC_NO, nullptr, nullptr},
        CodeCase{"SexRereadFails", kTd3L1, kTd3L2, MRZ_ERR_SEX, answer(2, 20, "M", "K"), nullptr},
        CodeCase{"BirthDateWrong", kTd3L1, withChar(kTd3L2, 19, '3'), MRZ_ERR_BIRTHDAY, nullptr, nullptr},
        CodeCase{"BirthDateImplausible", kTd3L1, "L898902C36UTO7413128F1204159ZE184226B<<<<<10", MRZ_ERR_BIRTHDAY,
                 nullptr, nullptr},
        CodeCase{"ExpiryWrong", kTd3L1, withChar(kTd3L2, 27, '8'), MRZ_ERR_EXPIRY, nullptr, nullptr},
        CodeCase{"NationalityUnknown", kTd3L1, "L898902C36ZZZ7408122F1204159ZE184226B<<<<<10", MRZ_ERR_NATIONALITY,
                 nullptr, nullptr},
        // Fillers pass only behind a real short code ("D<<").
        CodeCase{"NationalityLettersAndFiller", kTd3L1, "L898902C36QQ<7408122F1204159ZE184226B<<<<<10",
                 MRZ_ERR_NATIONALITY, nullptr, nullptr},
        CodeCase{"NationalityOfFillers", kTd3L1, "L898902C36<<<7408122F1204159ZE184226B<<<<<10", MRZ_ERR_NATIONALITY,
                 nullptr, nullptr},
        CodeCase{"NationalityWithABlank", kTd3L1, "L898902C36 A<7408122F1204159ZE184226B<<<<<10", MRZ_ERR_NATIONALITY,
                 nullptr, nullptr},
        CodeCase{"IssuingStateOfFillers", pad("P<<<<ERIKSSON<<ANNA", 44), kTd3L2, MRZ_ERR_HEAD, nullptr, nullptr},
        CodeCase{"IssuingStateLettersAndFiller", pad("P<QQ<ERIKSSON<<ANNA", 44), kTd3L2, MRZ_ERR_HEAD, nullptr,
                 nullptr},
        CodeCase{"OptionalDataWrong", kTd3L1, withChar(kTd3L2, 42, '2'), MRZ_ERR_OPTION, nullptr, nullptr},
        CodeCase{"OptionalDataWrong36", pad("R<UTOSMITH<<JOHN", 36), "C123456788USA8503150M25123141234560" "9",
                 MRZ_ERR_OPTION, nullptr, nullptr},
        CodeCase{"CompositeWrong", kTd3L1, withChar(kTd3L2, 43, '1'), MRZ_ERR_COMPOSITE, nullptr, nullptr},
        CodeCase{"CompositeWrongWithoutZafa", pad("P<CHNZHANG<<WEI", 44),
                 "E123456782CHN9001011M30010191234ZAFB<<<<<<71", MRZ_ERR_COMPOSITE, nullptr, nullptr},
        CodeCase{"NameRereadOfAnotherLength", kTd3L1, kTd3L2, MRZ_ERR_NAME, answer(1, 5, "ERIKSSON<<", "X"),
                 nullptr},
        CodeCase{"NameRereadUnsettled", kTd3L1, kTd3L2, MRZ_ERR_NAME,
                 [](const Read& r) -> std::optional<std::string> {
                   if (r.line == 1 && r.first == 5 && !r.en) return std::string("ERIKSSQN<<ANNA<MARIA");
                   if (r.line == 1 && r.first == 11 && r.en) return std::string("D");
                   return std::nullopt;
                 },
                 nullptr},
        CodeCase{"LatinNameTooShort", pad("P<UTOAB", 44), kTd3L2, MRZ_ERR_NAME, nullptr, nullptr},
        CodeCase{"NamePositionsRereadFails", pad("P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<AB", 44), kTd3L2,
                 MRZ_ERR_NAME, answer(1, 40, "<<", "K"), nullptr}),
    [](const testing::TestParamInfo<CodeCase>& i) { return std::string(i.param.label); });

TEST_F(Reader, WrongBoxCountKeepsThePreviousRead) {
  ASSERT_EQ(read(kTd3L1, kTd3L2), 0);
  const std::string before(passport_ocr_result.mrz);
  for (std::size_t n : {80u, 0u, 87u, 89u, 60u}) {
    std::vector<cv::Rect> boxes(n, cv::Rect(0, 0, 10, 10));
    cv::Mat unused;
    OCR_RESULT res;
    clearOcrResult(res);
    EXPECT_EQ(passportMatchOcr2(unused, boxes, res), MRZ_ERR_BOX_COUNT) << n;
    EXPECT_EQ(std::string(passport_ocr_result.mrz), before);
    EXPECT_EQ(res.status, -1);
  }
}

// A name refused after the copy (too short to stand) leaves the copied fields
// in place.
TEST_F(Reader, NameFailureAfterTheCopyKeepsTheCopiedFields) {
  ASSERT_EQ(read(pad("P<UTOAB", 44), kTd3L2), MRZ_ERR_NAME);
  EXPECT_STREQ(res_.id, "L898902C3");
  EXPECT_STREQ(res_.name, "");
  EXPECT_STREQ(res_.name_en, "");
}

TEST_F(Reader, SecondSizeOfCharacters) {
  const mrzfx::Glyphs big = mrzfx::loadGlyphs(46);
  ASSERT_FALSE(big.strip.empty());
  mrzfx::publishZone(big, kTd3L1, kTd3L2);
  rec_.setPitch(big.pitch);
  rec_.truth[1] = kTd3L1;
  rec_.truth[2] = kTd3L2;
  ASSERT_EQ(read(), 0) << log_;
  EXPECT_STREQ(res_.name_en, "ERIKSSON  ANNA MARIA");
}

// ---- the sex ----------------------------------------------------------------------------------

// ICAO 9303 gives the sex as M or F, or as '<' or X when it is not specified;
// the caller's `sex` stays empty for the latter. No check digit covers the
// position, so an unspecified sex stands only as template matching found it
// and the recognisers read it: a lost stroke must not turn an M into one.
struct SexCase {
  const char* label;
  char printed;          // line-2 position 20 as drawn
  char smudge;           // a glyph whose lower half strays over it, or blank
  char mrzRead, enRead;  // the recognisers' reading of the position, or 0: what is printed
  int code;
  const char* sex;       // the caller's field on success
  const char* logged;    // the reason logged, or nullptr
};

class Sexes : public Reader, public testing::WithParamInterface<SexCase> {};

TEST_P(Sexes, PassOrRefuse) {
  const SexCase& c = GetParam();
  const std::string l2 = withChar(kTd3L2, 20, c.printed);
  std::string smudge(44, ' ');
  smudge[20] = c.smudge;
  const cv::Mat grey[2] = {mrzfx::drawLine(glyphs_, kTd3L1), mrzfx::drawSmudged(glyphs_, l2, smudge)};
  mrzfx::publishGrey(glyphs_, grey, kTd3L1, l2);
  rec_.truth[1] = kTd3L1;
  rec_.truth[2] = l2;
  // Any reading that covers the position, alone or in a run.
  rec_.script = [&c, l2](const Read& r) -> std::optional<std::string> {
    const char answer = r.en ? c.enRead : c.mrzRead;
    if (answer == 0 || r.line != 2 || r.first < 0 || r.first > 20 || r.first + r.count <= 20) return std::nullopt;
    std::string text = l2.substr(static_cast<std::size_t>(r.first), static_cast<std::size_t>(r.count));
    text[static_cast<std::size_t>(20 - r.first)] = answer;
    return text;
  };
  ASSERT_EQ(read(), c.code) << log_;
  if (c.logged != nullptr) {
    EXPECT_NE(log_.find(c.logged), std::string::npos) << log_;
  }
  // The stray stroke makes the match weak, as the case needs.
  if (c.smudge != ' ') {
    EXPECT_LT(passport_ocr_result.char_conf[64], kWeakMatchScore);
  }
  if (c.code != 0) {
    EXPECT_EQ(res_.status, -1);
    return;
  }
  EXPECT_STREQ(res_.sex, c.sex);
  EXPECT_EQ(std::string(res_.mrz), kTd3L1 + l2);
  EXPECT_EQ(std::string(passport_ocr_result.sex), std::string(1, c.printed));
  EXPECT_EQ(passport_ocr_result.sex_valid, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Sexes,
    testing::Values(SexCase{"Male", 'M', ' ', 0, 0, 0, "男", nullptr},
                    SexCase{"Female", 'F', ' ', 0, 0, 0, "女", nullptr},
                    SexCase{"UnspecifiedFiller", '<', ' ', 0, 0, 0, "", "sex [<] unspecified, matched"},
                    SexCase{"UnspecifiedX", 'X', ' ', 0, 0, 0, "", "sex [X] unspecified, matched"},
                    SexCase{"LetterK", 'K', ' ', 0, 0, MRZ_ERR_SEX, nullptr, "sex [K] is no sex code"},
                    SexCase{"LetterO", 'O', ' ', 0, 0, MRZ_ERR_SEX, nullptr, "sex [O] is no sex code"},
                    // Both recognisers read an X where the matcher found an M.
                    SexCase{"MadeUnspecifiedByTheRecognisers", 'M', ' ', 'X', 'X', MRZ_ERR_SEX, nullptr,
                            "sex [X] matched as [M]"},
                    // The English recogniser confirms the X, the MRZ recogniser does not.
                    SexCase{"UnspecifiedNotReadByTheMrzRecogniser", 'X', ' ', 'K', 'X', MRZ_ERR_SEX, nullptr,
                            "read [K] [-] v:false"},
                    SexCase{"WeakUnspecifiedReadByBoth", 'X', 'B', 0, 0, 0, "", "v:true"},
                    SexCase{"WeakUnspecifiedReadOtherwiseInEnglish", 'X', 'B', 0, 'K', MRZ_ERR_SEX, nullptr,
                            "read [X] [2K1204159] v:false"},
                    SexCase{"WeakFillerReadOtherwiseInEnglish", '<', 'O', 0, 'C', MRZ_ERR_SEX, nullptr,
                            "read [<] [2C1204159] v:false"}),
    [](const testing::TestParamInfo<SexCase>& i) { return std::string(i.param.label); });

// ---- doubtful readings ----------------------------------------------------------------------

// `text` with its last character replaced by the check digit of the rest.
std::string withCheck(std::string text) {
  for (char d = '0'; d <= '9'; ++d) {
    text.back() = d;
    if (verify(&text[0])) return text;
  }
  return text;
}

// A 2 x 44 line 2: `head` (document number to expiry date and optional data,
// 43 characters) with its composite digit.
std::string withComposite(const std::string& head) {
  std::string composite = head.substr(0, 10) + head.substr(13, 7) + head.substr(21, 22) + "0";
  return head + withCheck(composite).back();
}

// Template matching sees the drawn lines with stray strokes over some glyphs
// and reads those weakly; the recognisers read what is printed.
struct DoubtCase {
  const char* label;
  std::string drawn1, drawn2;
  std::string smudge1, smudge2;  // the glyphs whose lower half strays over a cell
  std::string read1, read2;      // what the recognisers read
  int code;
  std::vector<int> weak;         // MRZ indices the strokes make weak
  std::string mrz;               // the caller's MRZ text on success
};

class Doubts : public Reader, public testing::WithParamInterface<DoubtCase> {};

TEST_P(Doubts, NeedASecondEngine) {
  const DoubtCase& c = GetParam();
  const cv::Mat grey[2] = {mrzfx::drawSmudged(glyphs_, c.drawn1, c.smudge1),
                           mrzfx::drawSmudged(glyphs_, c.drawn2, c.smudge2)};
  mrzfx::publishGrey(glyphs_, grey, c.drawn1, c.drawn2);
  rec_.truth[1] = c.read1;
  rec_.truth[2] = c.read2;
  EXPECT_EQ(read(), c.code) << log_;
  // The strokes did what the case is about: weak matches of the drawn glyphs.
  for (int at : c.weak) {
    const std::string& drawn = at < 44 ? c.drawn1 : c.drawn2;
    EXPECT_LT(passport_ocr_result.char_conf[at], kWeakMatchScore) << at;
    EXPECT_GT(passport_ocr_result.char_conf[at], 0) << at;
    if (c.code != 0) {
      EXPECT_EQ(passport_ocr_result.mrz[at], drawn[static_cast<std::size_t>(at % 44)]) << at;
    }
  }
  if (c.code == 0) {
    EXPECT_EQ(std::string(res_.mrz), c.mrz);
  } else {
    EXPECT_EQ(res_.status, -1);
  }
}

std::string blanks(std::size_t n, std::initializer_list<std::pair<std::size_t, char>> at) {
  std::string s(n, ' ');
  for (const auto& p : at) s[p.first] = p.second;
  return s;
}

// The ICAO specimen's birth date 740812 with check digit 2, printed so that
// the matcher takes both 2s for 7s: 740817 with 7 passes the check digit and
// the composite alike.
const std::string kBirth77 = withChar(withChar(kTd3L2, 18, '7'), 19, '7');
const std::string kSmudge77 = blanks(44, {{18, '0'}, {19, '0'}});
// An MRV-A visa whose optional data (no check digit kept) shows a 7 for the
// printed 2 of ZE184226B.
const std::string kVisa7 = withChar(kMrvaL2, 34, '7');
const std::string kSmudge7 = blanks(44, {{34, '0'}});
// A document number A0000000 whose zeros the matcher takes for letters O:
// the seven swaps cancel in the check digit.
const std::string kZeros = withComposite("A0000000<0UTO7408122F1204159ZE184226B<<<<<1");
// Stray strokes after the name, taken for two Ts (a lone character among
// fillers is made a filler by the name's clean-up anyway).
const std::string kTailT = withChar(withChar(kTd3L1, 35, 'T'), 36, 'T');
const std::string kSmudgeT = blanks(44, {{35, 'H'}, {36, 'H'}});
const std::string kOhs = "AOOOOOOO" + kZeros.substr(8);

INSTANTIATE_TEST_SUITE_P(
    Table, Doubts,
    testing::Values(
        // Both readings pass the check digit: the recognisers' reading
        // stands where the engines vouch for each character it changes as
        // where no check covers it (both recognisers read the 2s surely,
        // the matcher its 7s weakly).
        DoubtCase{"BirthDateReadOtherwisePassingItsCheck", kTd3L1, kBirth77, "", kSmudge77, kTd3L1, kTd3L2, 0,
                  {62, 63}, kTd3L1 + kTd3L2},
        DoubtCase{"BirthDateConfirmedByTheRecogniser", kTd3L1, kBirth77, "", kSmudge77, kTd3L1, kBirth77, 0,
                  {62, 63}, kTd3L1 + kBirth77},
        // The check digit tells the readings apart: the one that passes stands.
        DoubtCase{"BirthDateReadOtherwiseFailingItsCheck", kTd3L1, kBirth77, "", kSmudge77, kTd3L1,
                  withChar(kBirth77, 18, '2'), 0, {62, 63}, kTd3L1 + kBirth77},
        DoubtCase{"VisaOptionalDataReadOtherwise", kMrvaL1, kVisa7, "", kSmudge7, kMrvaL1, kMrvaL2, 0, {78},
                  kMrvaL1 + kMrvaL2},
        DoubtCase{"VisaOptionalDataConfirmed", kMrvaL1, kVisa7, "", kSmudge7, kMrvaL1, kVisa7, 0, {78},
                  kMrvaL1 + kVisa7},
        // After the name only fillers stand: both recognisers reading one
        // there make it a filler; otherwise the name's end is doubtful.
        DoubtCase{"LettersAfterTheNameReadAsFillers", kTailT, kTd3L2, kSmudgeT, "", kTd3L1, kTd3L2, 0, {35, 36},
                  kTd3L1 + kTd3L2},
        DoubtCase{"LettersAfterTheNameReadAsLetters", kTailT, kTd3L2, kSmudgeT, "", kTailT, kTd3L2, MRZ_ERR_NAME,
                  {35, 36}, ""}),
    [](const testing::TestParamInfo<DoubtCase>& i) { return std::string(i.param.label); });

// On a low-resolution frame (scaled up twice or more) the matcher takes
// blurred glyphs wrongly with high scores: every matched character counts as
// weak, and where the MRZ recogniser reads an item otherwise the English
// recogniser decides. Here the matcher reads the birth date 740812 with its
// check digit 2 as 740817 with 7, cleanly (no stray stroke), which passes
// the check digit; the MRZ recogniser reads what is printed.
struct LowResCase {
  const char* label;
  double upscale;   // the frame's upscale while reading
  std::string en;   // the English recogniser's reading of line-2 positions 13 to 19, or empty: the print
  int code;
  std::string l2;   // line 2 of the caller's MRZ text on success
  const char* birthday;
};

class LowResolution : public Reader, public testing::WithParamInterface<LowResCase> {};

TEST_P(LowResolution, TheEnglishRecogniserDecidesAgainstTheMatcher) {
  const LowResCase& c = GetParam();
  publish(kTd3L1, kBirth77);
  rec_.truth[2] = kTd3L2;
  rec_.script = [&c](const Read& r) -> std::optional<std::string> {
    if (c.en.empty() || !r.en || r.line != 2 || r.first != 13 || r.count != 7) return std::nullopt;
    return c.en;
  };
  int code = 1;
  {
    const FrameScale scale(c.upscale);
    code = read();
  }
  // Matched cleanly: on a frame of the working size the 7s are no weak match.
  EXPECT_GE(passport_ocr_result.char_conf[62], kWeakMatchScore);
  ASSERT_EQ(code, c.code) << log_;
  if (c.code != 0) return;
  EXPECT_EQ(std::string(res_.mrz), kTd3L1 + c.l2);
  EXPECT_STREQ(res_.birthday, c.birthday);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LowResolution,
    testing::Values(
        // The matcher's confident reading passes its check and stands.
        LowResCase{"WorkingSizeKeepsTheConfidentMatch", 1.0, "", 0, kBirth77, "740817"},
        LowResCase{"BothRecognisersReplaceTheMatch", 2.5, "", 0, kTd3L2, "740812"},
        LowResCase{"EnglishSidesWithTheMatch", 2.5, "7408177", 0, kBirth77, "740817"},
        LowResCase{"EnglishReadsAThirdWay", 2.5, "7408111", MRZ_ERR_BIRTHDAY, "", nullptr}),
    [](const testing::TestParamInfo<LowResCase>& i) { return std::string(i.param.label); });

// A stamp's stroke across the document code: the matcher takes the filler of
// V< for an A, weakly, and the English recogniser sides with it, while the
// MRZ recogniser reads the filler. No check digit covers the code, and V< and
// VA both make a valid head: doubtful. Both recognisers reading the A
// confirm it.
TEST_F(Reader, DocumentCodeReadTwoWaysIsDoubtful) {
  cv::Mat l1 = mrzfx::drawLine(glyphs_, kMrvaL1);
  const int x0 = mrzfx::kMargin + glyphs_.pitch;
  cv::line(l1, {x0 + glyphs_.pitch / 2, 1}, {x0 + glyphs_.pitch, l1.rows - 2}, cv::Scalar(30), 3);
  const cv::Mat grey[2] = {l1, mrzfx::drawLine(glyphs_, kMrvaL2)};
  const std::string readA = withChar(kMrvaL1, 1, 'A');
  for (const std::string& mrzRead : {kMrvaL1, readA}) {
    SCOPED_TRACE(mrzRead.substr(0, 5));
    mrzfx::publishGrey(glyphs_, grey, kMrvaL1, kMrvaL2);
    rec_.truth[1] = mrzRead;
    rec_.truth[2] = kMrvaL2;
    rec_.script = [](const Read& r) -> std::optional<std::string> {
      if (r.en && r.line == 1 && r.first == 1 && r.count == 1) return std::string("A");
      return std::nullopt;
    };
    clearOcrResult(res_);
    const int code = read();
    rec_.script = nullptr;
    // The stroke made the matcher's A weak.
    EXPECT_LT(passport_ocr_result.char_conf[1], kWeakMatchScore);
    EXPECT_NE(log_.find("OL0[VAVTO"), std::string::npos) << log_;
    if (mrzRead == readA) {
      ASSERT_EQ(code, 0) << log_;
      EXPECT_EQ(std::string(res_.mrz), readA + kMrvaL2);
      continue;
    }
    EXPECT_EQ(code, MRZ_ERR_HEAD) << log_;
    EXPECT_NE(log_.find("head: VAUTO or V<UTO, both pass"), std::string::npos) << log_;
    EXPECT_EQ(res_.status, -1);
  }
}

// A position template matching found no ink in (a filler too small for the
// blank test, a character worn off) is a blank: never part of a success.
TEST_F(Reader, BlanksNeverReachASuccess) {
  // Blanks among the fillers after the name, which both recognisers read
  // as fillers: repaired.
  const std::string tailBlank = withChar(withChar(kTd3L1, 35, ' '), 36, ' ');
  publish(tailBlank, kTd3L2);
  rec_.truth[1] = kTd3L1;
  ASSERT_EQ(read(), 0) << log_;
  EXPECT_EQ(std::string(res_.mrz), kTd3L1 + kTd3L2);
  // Read as a blank by the recognisers as well: refused.
  EXPECT_EQ(read(tailBlank, kTd3L2), MRZ_ERR_NAME) << log_;
  // A blank in a visa's optional data, which has no check digit that could
  // refuse it.
  clearOcrResult(res_);
  EXPECT_EQ(read(kMrvaL1, withChar(kMrvaL2, 40, ' ')), MRZ_ERR_OPTION) << log_;
  EXPECT_NE(log_.find("mrz[84] = 0x20 is no MRZ character"), std::string::npos) << log_;
  EXPECT_EQ(res_.status, -1);
}

// The recognisers settle O against 0 by themselves, but the check digit may
// not: their O/0 choices that pass it as well are a second reading.
TEST_F(Reader, DocumentNumberOfZerosReadAsLettersO) {
  ASSERT_EQ(kOhs.substr(0, 10), "AOOOOOOO<0");
  publish(kTd3L1, kOhs);
  rec_.truth[2] = kZeros;
  EXPECT_EQ(read(), MRZ_ERR_DOC_NO) << log_;
  EXPECT_NE(log_.find("AOOOOOOO<0 or A0000000<0"), std::string::npos) << log_;
  // Read as printed by both engines: the Os stand.
  ASSERT_EQ(read(kTd3L1, kOhs), 0) << log_;
  EXPECT_STREQ(res_.id, "AOOOOOOO");
}

}  // namespace

namespace {
// Two zeros printed alike in a visa's optional data, which no check covers,
// and both recognisers, all but certain, read the first as a letter O. The
// reader keeps the matcher's 0 there, and the engines do not vouch for it.
// Handed the line with the O, the engines vouch for each character, but
// the two glyphs are one shape handed out as two characters: at most one
// is right, and the line is refused as a contradiction.
TEST_F(Reader, OneShapeReadAsOAndZeroInAVisasOptionalDataIsRefused) {
  const std::string l2 = withChar(withChar(kMrvaL2, 31, '0'), 32, '0');
  publish(kMrvaL1, l2);
  const std::string readO = withChar(l2, 31, 'O');
  rec_.truth[2] = readO;
  EXPECT_EQ(read(), MRZ_ERR_OPTION) << log_;
  EXPECT_STREQ(res_.mrz, "");

  bool conflict = false;
  int failed = -2;
  log_ = captured([&] { failed = first_unvouched("visa", 2, readO.c_str(), 44, {{28, 43, 'O'}}, &conflict); });
  EXPECT_EQ(failed, 32) << log_;
  EXPECT_TRUE(conflict);
  EXPECT_NE(log_.find("[31] O and [32] 0 are one shape"), std::string::npos) << log_;
}
}  // namespace
