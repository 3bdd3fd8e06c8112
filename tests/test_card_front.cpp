// The permit photo-side reader with scripted recognisers: the entry's crops,
// layout and rectangle checks, the field reader's number, sex, date and name
// rules, the checks of the filled record, and the card-number probe.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "card_scan.h"
#include "global.h"
#include "result.h"

namespace {

std::string capturedLog(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

std::size_t symbols(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) == 0x80 ? 0 : 1;
  return n;
}

// A recognised line whose every symbol scores `score`.
TextLine line(const std::string& text, float score = 0.99f) {
  return TextLine{text, std::vector<float>(symbols(text), score), {}, {}};
}

// One recogniser call as the scripted readers saw it.
struct Call {
  int type;
  char mode;
  std::string what;  // "sex", "number", "date", "cell<i>", "name", "probe", "?"
};

// Scripted readers, installed through the card seam for the fixture's
// lifetime. A read of the name box the finder hands out, or of a cell (a
// view into it), is told by its pixels' origin; the others by recogniser
// and mode.
class FrontReaders {
 public:
  FrontReaders() {
    reset();
    set_card_text_readers([this](int type, const cv::Mat& m, char mode) { return read(type, m, mode); },
                          [this](cv::Mat& m, int minLong, int minShort, int border) {
                            finds.push_back({m.cols, m.rows, minShort, border});
                            (void)minLong;
                            return border > 0 && !borderedBox.empty() ? borderedBox : box;
                          });
  }
  ~FrontReaders() { set_card_text_readers(nullptr, nullptr); }
  FrontReaders(const FrontReaders&) = delete;
  FrontReaders& operator=(const FrontReaders&) = delete;

  cv::Mat sexImage = cv::Mat(40, 40, CV_8UC3, cv::Scalar(180, 180, 180));
  cv::Mat numberImage = cv::Mat(40, 200, CV_8UC3, cv::Scalar(180, 180, 180));
  cv::Mat dateImage = cv::Mat(40, 400, CV_8UC3, cv::Scalar(180, 180, 180));
  cv::Mat nameArea = cv::Mat(60, 200, CV_8UC3, cv::Scalar(180, 180, 180));
  cv::Mat box;
  cv::Mat borderedBox;  // when set, what a search with a border finds

  std::map<std::string, TextLine> answers;
  std::vector<Call> calls;
  struct Find {
    int cols, rows, minShort, border;
  };
  std::vector<Find> finds;

  int count(const std::string& what) const {
    int n = 0;
    for (const Call& c : calls) n += c.what == what ? 1 : 0;
    return n;
  }

  // A Taiwan permit read without a fault: every answer clear, a name box of
  // three cells of 44 pixels.
  void reset() {
    answers = {
        {"sex", line("男")},
        {"number", line("12345678")},
        {"date", line("1990.01.01 2015.01.01-2025.01.01")},
        {"name", line("张小明")},
        {"cell0", line("张")},
        {"cell1", line("小")},
        {"cell2", line("明")},
    };
    calls.clear();
    finds.clear();
    box = cv::Mat(50, 132, CV_8UC3, cv::Scalar(180, 180, 180));
    borderedBox.release();
    readNumber = 1;
    readSex = 1;
    copyDateLine = 0;
    nameMode = 2;
  }

  int read() {
    return getFrontRslt(nameArea, sexImage, numberImage, dateImage, 1, readNumber, readSex, copyDateLine, 0, 0, 0,
                        nameMode);
  }
  int readNumber = 1, readSex = 1, copyDateLine = 0, nameMode = 2;

 private:
  TextLine read(int type, const cv::Mat& m, char mode) {
    std::string what;
    if (type == CRNN_TYPE_EN && mode == 'O') {
      what = !borderedBox.empty() && m.datastart == borderedBox.datastart ? "probe2" : "probe";
    } else if (!box.empty() && m.datastart == box.datastart) {
      cv::Size whole;
      cv::Point ofs;
      m.locateROI(whole, ofs);
      what = m.cols == box.cols ? "name" : "cell" + std::to_string(ofs.x / m.cols);
    } else if (mode == 'Y') {
      what = "date";
    } else if (type == CRNN_TYPE_MRZ) {
      what = "number";
    } else if (type == CRNN_TYPE_EN) {
      what = "number2";
    } else {
      what = "sex";
    }
    calls.push_back({type, mode, what});
    if (what == "number2" && !answers.count("number2")) return answers["number"];
    if (what == "probe2" && !answers.count("probe2")) return answers["probe"];
    auto it = answers.find(what);
    return it == answers.end() ? TextLine() : it->second;
  }
};

class FrontReader : public testing::Test {
 protected:
  void SetUp() override {
    clearCardResult();
    card_result.cert_type = CERT_TAIWAN_RESIDENT;
    g_new_camera = 1;
    r_.reset();
  }
  void TearDown() override { g_new_camera = 1; }
  int read() {
    int rc = 0;
    log_ = capturedLog([&] { rc = r_.read(); });
    return rc;
  }
  FrontReaders r_;
  std::string log_;
};

// ---- getFrontRslt: a whole read -----------------------------------------------------------

TEST_F(FrontReader, FillsTheRecordFromItsLines) {
  ASSERT_EQ(read(), 0) << log_;
  EXPECT_EQ(card_result.cert_type, CERT_TAIWAN_RESIDENT);
  EXPECT_STREQ(card_result.id, "12345678");
  EXPECT_STREQ(card_result.sex, "男");
  EXPECT_STREQ(card_result.birthday, "19900101");
  EXPECT_STREQ(card_result.valid_from, "20150101");
  EXPECT_STREQ(card_result.valid_to, "20250101");
  EXPECT_STREQ(card_result.name, "张小明");
  EXPECT_STREQ(card_result.mrz, "");
  // The name box is searched with no long-side limit, a short side of two
  // thirds of the area and the 25-pixel border.
  ASSERT_EQ(r_.finds.size(), 1u);
  EXPECT_EQ(r_.finds[0].minShort, 39);
  EXPECT_EQ(r_.finds[0].border, 25);
  EXPECT_EQ(verifyFront(), 0);
}

TEST_F(FrontReader, NumberRules) {
  const struct {
    const char* number;
    const char* second;  // the English recogniser's reading; nullptr: the same
    int rc;
    int type;
    const char* id;
  } cases[] = {
      {"12345678", nullptr, 0, CERT_TAIWAN_RESIDENT, "12345678"},
      {"A2345678", nullptr, 0, CERT_TAIWAN_RESIDENT, "A2345678"},  // 8 characters pass whatever comes first
      {"H12345678", nullptr, 0, CERT_HK_MACAU_RESIDENT, "H12345678"},
      {"M12345678", nullptr, 0, CERT_HK_MACAU_RESIDENT, "M12345678"},
      {"A12345678", nullptr, -1, CERT_TAIWAN_RESIDENT, ""},  // 9 characters need H or M
      {"1234567", nullptr, -1, CERT_TAIWAN_RESIDENT, ""},
      {"1234567890", nullptr, -1, CERT_TAIWAN_RESIDENT, ""},
      {"M1234567", "M1234568", -1, CERT_TAIWAN_RESIDENT, ""},  // same length, differs
      {"M1234567", "M123456", 0, CERT_HK_MACAU_RESIDENT, "M1234567"},  // another length leaves it in force
      // An H number of 8 that the MRZ recogniser decoded as digits only.
      {"81234567", "H1234567", -1, CERT_TAIWAN_RESIDENT, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    SetUp();
    r_.answers["number"] = line(c.number);
    r_.answers.erase("number2");
    if (c.second != nullptr) r_.answers["number2"] = line(c.second);
    EXPECT_EQ(read(), c.rc) << log_;
    EXPECT_EQ(card_result.cert_type, c.type);
    EXPECT_STREQ(card_result.id, c.id);
    if (c.type == CERT_HK_MACAU_RESIDENT) {
      EXPECT_STREQ(card_result.certificate_name, "港澳居民来往内地通行证");
    }
    if (c.second != nullptr && c.rc < 0) {
      EXPECT_NE(log_.find(std::string(c.number) + " <> " + c.second), std::string::npos);
    }
  }
}

TEST_F(FrontReader, NumberIsLeftAloneWhenNotAskedForAndEmptiedForTheExitEntryPermit) {
  r_.readNumber = 0;
  std::strcpy(card_result.id, "OLD");
  ASSERT_EQ(read(), 0) << log_;
  EXPECT_STREQ(card_result.id, "OLD");
  EXPECT_EQ(r_.count("number") + r_.count("number2"), 0);

  SetUp();
  card_result.cert_type = CERT_HK_MACAU_PERMIT;
  r_.readNumber = 1;
  ASSERT_EQ(read(), 0) << log_;
  EXPECT_STREQ(card_result.id, "");
}

TEST_F(FrontReader, SexByTheFirstCharacterInTheLookAlikeTables) {
  const struct {
    const char* text;
    const char* sex;
  } cases[] = {
      {"女", "女"}, {"文", "女"}, {"交", "女"},  {"男", "男"},   {"口", "男"}, {"莮", "男"},
      {"口女", "男"},                          // the first piece decides
      {"性别女", "女"},                        // pieces in no table are passed over
      {"M女", "keep"},                         // 4 bytes: not cut
      {"山", "keep"},                          // no known character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SetUp();
    std::strcpy(card_result.sex, "keep");
    r_.answers["sex"] = line(c.text);
    EXPECT_EQ(read(), 0) << log_;
    EXPECT_STREQ(card_result.sex, c.sex);
  }
  SetUp();
  r_.readSex = 0;
  std::strcpy(card_result.sex, "keep");
  EXPECT_EQ(read(), 0);
  EXPECT_STREQ(card_result.sex, "keep");
}

TEST_F(FrontReader, SexLineMustBeReadWithConfidence) {
  r_.answers["sex"] = TextLine();
  EXPECT_EQ(read(), -1);
  EXPECT_EQ(r_.count("number"), 0);  // nothing after it is read

  SetUp();
  r_.answers["sex"] = line("男", 0.39f);
  EXPECT_EQ(read(), -1);
  EXPECT_NE(log_.find("low score: 0.390"), std::string::npos) << log_;

  SetUp();
  r_.answers["sex"] = line("男", 0.4f);
  EXPECT_EQ(read(), 0) << log_;
}

TEST_F(FrontReader, DatesAreCheckedForRangeAndOrder) {
  const struct {
    const char* line;
    int rc;
    const char* message;
  } cases[] = {
      {"1990.01.01 2015.01.01-2025.01.01", 0, ""},
      {"2016.01.01 2015.01.01-2025.01.01", -1, "check from to date error"},
      {"1990.01.01 2015.01.01-2014.12.31", -1, "check from to date error"},
      {"1990.01.01 2015.01.01-2151.01.01", -1, "check date error"},
      {"1990.13.01 2015.01.01-2025.01.01", -1, "check date error"},
      {"1990.01.01 2015.01.01-2025.01.0", -1, ""},  // 23 digits
      {"1990.01.01 2015.01.01", -1, ""},           // fewer than 24 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SetUp();
    r_.answers["date"] = line(c.line);
    EXPECT_EQ(read(), c.rc) << log_;
    EXPECT_NE(log_.find(c.message), std::string::npos) << log_;
    if (c.rc < 0) {
      EXPECT_STREQ(card_result.name, "");  // the name comes after the dates
    }
  }
}

TEST_F(FrontReader, DateDigitsGoToTheMrzFieldWhenAskedForBoundedToIt) {
  r_.copyDateLine = 1;
  ASSERT_EQ(read(), 0) << log_;
  EXPECT_STREQ(card_result.mrz, "199001012015010120250101");

  // 120 digits: the field keeps 99 and its NUL, the next field is untouched;
  // the dates then fail for the digits left over.
  SetUp();
  r_.copyDateLine = 1;
  card_result.mrz_type = 77;
  r_.answers["date"] = line(std::string(120, '7'));
  EXPECT_EQ(read(), -1);
  EXPECT_EQ(std::strlen(card_result.mrz), 99u);
  EXPECT_EQ(card_result.mrz_type, 77);
}

// ---- getFrontRslt: the name -------------------------------------------------------------

TEST_F(FrontReader, OneLineNameNeedsEveryScoreAndNoLatin) {
  const struct {
    TextLine name;
    int rc;
    const char* message;
  } cases[] = {
      {line("张小明", 0.66f), 0, ""},
      {TextLine{"张小明", {0.9f, 0.64f, 0.9f}, {}, {}}, -1, "low score: 0.64"},
      {line("张"), 0, ""},
      {line("Z"), -1, ""},            // shorter than 2 bytes
      {TextLine(), -1, ""},           // empty box
      {line("张 ZHANG"), -1, "has english char"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.text);
    SetUp();
    r_.answers["name"] = c.name;
    EXPECT_EQ(read(), c.rc) << log_;
    EXPECT_NE(log_.find(c.message), std::string::npos) << log_;
    EXPECT_STREQ(card_result.name, c.rc == 0 ? c.name.text.c_str() : "");
  }
}

TEST_F(FrontReader, OverlongNameIsCutAtACharacterBoundary) {
  // 14 characters of 3 bytes: 42 bytes; the 40-byte field takes 13 whole ones.
  std::string name;
  for (int i = 0; i < 14; ++i) name += "张";
  r_.answers["name"] = line(name);
  ASSERT_EQ(read(), 0) << log_;
  EXPECT_EQ(std::string(card_result.name), name.substr(0, 39));
  EXPECT_EQ(card_result.name[39], '\0');
}

TEST_F(FrontReader, CellModeCountsLettersByTheCameraWidth) {
  const struct {
    int camera;  // g_new_camera
    int width;
    int letters;  // 0: refused
  } cases[] = {
      {1, 440, 10}, {1, 470, 0}, {1, 21, 0}, {1, 22, 1}, {1, 132, 3},
      {0, 510, 10}, {0, 536, 0}, {0, 153, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + (c.camera ? " new" : " old"));
    SetUp();
    g_new_camera = c.camera;
    r_.nameMode = 1;
    r_.box = cv::Mat(50, c.width, CV_8UC3, cv::Scalar(180, 180, 180));
    std::string expected;
    // One cell is the whole box, which the scripted reader calls "name".
    for (int i = 0; i < 11; ++i) r_.answers["cell" + std::to_string(i)] = line("张");
    r_.answers["name"] = line("张");
    for (int i = 0; i < c.letters; ++i) expected += "张";
    EXPECT_EQ(read(), c.letters > 0 ? 0 : -1) << log_;
    // After sex, two numbers and the date: one read per cell, and the whole
    // box once more when it holds more than one cell.
    EXPECT_EQ(static_cast<int>(r_.calls.size()) - 4, c.letters + (c.letters > 1 ? 1 : 0));
    EXPECT_STREQ(card_result.name, expected.c_str());
    if (c.letters == 0) {
      EXPECT_NE(log_.find("name letter number invalid"), std::string::npos);
    }
  }
}

TEST_F(FrontReader, CellModeReadsEveryCellWithTheChineseRecogniser) {
  // Start-up never loads the GBK recogniser: every later cell goes to the
  // Chinese one, which can read it.
  r_.nameMode = 1;
  ASSERT_EQ(read(), 0) << log_;
  EXPECT_STREQ(card_result.name, "张小明");
  int cells = 0;
  for (const Call& c : r_.calls)
    if (c.what.rfind("cell", 0) == 0) {
      ++cells;
      EXPECT_EQ(c.type, CRNN_TYPE_CN);
    }
  EXPECT_EQ(cells, 3);
}

TEST_F(FrontReader, CellModeRefusesDoubtfulCells) {
  const struct {
    const char* label;
    int cell;
    TextLine answer;
    const char* message;
  } cases[] = {
      {"empty second cell", 1, TextLine(), ""},
      {"two symbols", 1, line("小明"), ""},
      {"low score", 2, line("明", 0.75f), "low score: 0.750"},
      // 'A' sits at byte offset 3 of "张A": a walk over every second byte misses it.
      {"latin letter", 1, line("A"), "has english char"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    r_.nameMode = 1;
    r_.answers["cell" + std::to_string(c.cell)] = c.answer;
    EXPECT_EQ(read(), -1) << log_;
    EXPECT_NE(log_.find(c.message), std::string::npos) << log_;
    EXPECT_STREQ(card_result.name, "");
    EXPECT_EQ(r_.count("cell" + std::to_string(c.cell + 1)), 0);  // it stops at that cell
  }
}

TEST_F(FrontReader, CellModeNameMustAgreeWithTheWholeBox) {
  // The cells read 张小明 (the fixture's answers); the whole box, read once
  // more as one line, may only overrule a reading of as many characters.
  const struct {
    const char* whole;
    int rc;
    const char* name;
  } cases[] = {
      {"张小明", 0, "张小明"},
      {"张前明", -1, ""},    // a cell cut through a character read as another
      {"张小", 0, "张小明"},  // another length: the cells stand
      {"", 0, "张小明"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.whole);
    SetUp();
    r_.nameMode = 1;
    r_.answers["name"] = line(c.whole);
    EXPECT_EQ(read(), c.rc) << log_;
    EXPECT_STREQ(card_result.name, c.name);
    EXPECT_EQ(r_.count("name"), 1);
    if (c.rc < 0) {
      EXPECT_NE(log_.find(std::string("张小明 <> ") + c.whole), std::string::npos) << log_;
    }
  }
}

// ---- verifyFront, checkDate, checkFromToDate ----------------------------------------------

void fillComplete(int type, const char* id, const char* sex) {
  clearCardResult();
  card_result.cert_type = type;
  std::strcpy(card_result.id, id);
  std::strcpy(card_result.sex, sex);
  std::strcpy(card_result.birthday, "19900101");
  std::strcpy(card_result.valid_from, "20150101");
  std::strcpy(card_result.valid_to, "20250101");
}

TEST(VerifyFront, ChecksPresenceInOrder) {
  const struct {
    const char* label;
    int type;
    const char* id;
    const char* sex;
    char* blank;
    int rc;
  } cases[] = {
      {"complete", CERT_TAIWAN_RESIDENT, "12345678", "女", nullptr, 0},
      {"sex as a letter", CERT_TAIWAN_RESIDENT, "12345678", "M", nullptr, -35},
      {"type 3 with 8", CERT_HK_MACAU_RESIDENT, "H1234567", "男", nullptr, -23},
      {"type 3 with 9", CERT_HK_MACAU_RESIDENT, "H12345678", "男", nullptr, 0},
      {"type 4 with 7", CERT_TAIWAN_RESIDENT, "1234567", "男", nullptr, -23},
      {"type 5 without id", CERT_HK_MACAU_PERMIT, "", "男", nullptr, 0},
      {"no valid_to", CERT_TAIWAN_RESIDENT, "12345678", "男", card_result.valid_to, -22},
      {"no valid_from", CERT_TAIWAN_RESIDENT, "12345678", "男", card_result.valid_from, -22},
      {"no birthday", CERT_TAIWAN_RESIDENT, "1", "M", card_result.birthday, -21},  // the first test wins
  };
  for (const auto& c : cases) {
    fillComplete(c.type, c.id, c.sex);
    if (c.blank != nullptr) c.blank[3] = '\0';
    int rc = 0;
    const std::string log = capturedLog([&] { rc = verifyFront(); });
    EXPECT_EQ(rc, c.rc) << c.label;
    EXPECT_EQ(log.empty(), c.rc == 0) << c.label << log;
  }
}

TEST(CheckDate, YearAndMonthOnly) {
  const struct {
    const char* date;
    int rc;
  } cases[] = {
      {"19000101", 0}, {"20001299", 0}, {"21501231", 0}, {"20001301", -1}, {"18991231", -1}, {"21510101", -1},
      {"20000001", -1}, {"2000", -1},   {"", -1},        {"abcd0101", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(checkDate(c.date), c.rc) << c.date;
  EXPECT_EQ(checkDate(nullptr), -1);
}

TEST(CheckFromToDate, BirthThenFromThenTo) {
  EXPECT_EQ(checkFromToDate("20150101", "20250101", "19900101"), 0);
  EXPECT_EQ(checkFromToDate("20150101", "20150101", "20150101"), 0);  // equal dates pass
  EXPECT_EQ(checkFromToDate("20150101", "20250101", "20160101"), -1);
  EXPECT_EQ(checkFromToDate("20150101", "20141231", "19900101"), -1);
  // Longer texts than a date do not overflow the comparison.
  EXPECT_EQ(checkFromToDate("201501019999999", "20250101", "19900101"), -1);
}

// ---- rapidocr_front -------------------------------------------------------------------------

// A 1000 x 640 card whose every pixel tells where it is, and the five lines
// of the layout with a number (line 0 at (300, 40)).
cv::Mat positionCard() {
  cv::Mat card(640, 1000, CV_8UC3);
  for (int y = 0; y < card.rows; ++y)
    for (int x = 0; x < card.cols; ++x) card.at<cv::Vec3b>(y, x) = cv::Vec3b(x % 256, y % 256, (x / 256) * 16 + y / 256);
  return card;
}

std::vector<cv::Rect> fiveLines() {
  return {{300, 40, 200, 60}, {300, 150, 200, 30}, {600, 150, 40, 30}, {300, 250, 400, 30}, {400, 560, 250, 40}};
}

class FrontEntry : public testing::Test {
 protected:
  void SetUp() override {
    clearCardResult();
    g_cropimg.release();
    g_faceimg.release();
    g_new_camera = 1;
    r_.reset();
  }
  int read(int type, int oldCamera) {
    int rc = 0;
    log_ = capturedLog([&] { rc = rapidocr_front(card_, lines_, type, oldCamera); });
    return rc;
  }
  static bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
  }

  cv::Mat card_ = positionCard();
  std::vector<cv::Rect> lines_ = fiveLines();
  FrontReaders r_;
  std::string log_;
};

TEST_F(FrontEntry, CropsFromTheNameLineForEitherCamera) {
  const struct {
    int oldCamera;
    cv::Rect card, face;
  } cases[] = {
      {1, {54, 0, 946, 630}, {0, 40, 267, 360}},
      {0, {0, 0, 870, 544}, {20, 40, 248, 308}},
  };
  for (const auto& c : cases) {
    SetUp();
    ASSERT_EQ(read(1, c.oldCamera), 0) << log_;
    EXPECT_TRUE(same(g_cropimg, card_(c.card))) << c.oldCamera;
    EXPECT_TRUE(same(g_faceimg, card_(c.face))) << c.oldCamera;
    EXPECT_FALSE(g_cropimg.isSubmatrix());  // copies that outlive the card
  }
}

TEST_F(FrontEntry, TypeArgumentChoosesLayoutAndNameMode) {
  // 1: card type 4 with the number line, name in cells.
  ASSERT_EQ(read(1, 0), 0) << log_;
  EXPECT_EQ(card_result.cert_type, CERT_TAIWAN_RESIDENT);
  EXPECT_STREQ(card_result.certificate_name, "台湾居民来往大陆通行证");
  EXPECT_EQ(r_.count("cell0"), 1);
  EXPECT_EQ(r_.count("cell2"), 1);
  EXPECT_EQ(r_.count("name"), 1);  // the whole box once, as the cells' second opinion

  // 2: card type 5, four lines, no number read, name as one line.
  SetUp();
  r_.calls.clear();
  lines_.resize(4);
  ASSERT_EQ(read(2, 0), 0) << log_;
  EXPECT_EQ(card_result.cert_type, CERT_HK_MACAU_PERMIT);
  EXPECT_STREQ(card_result.certificate_name, "往来港澳通行证");
  EXPECT_EQ(r_.count("name"), 1);
  EXPECT_EQ(r_.count("cell0"), 0);
  for (const Call& c : r_.calls) EXPECT_NE(c.type, CRNN_TYPE_MRZ);
}

TEST_F(FrontEntry, LineImagesAreCutFromTheCard) {
  // The reader is handed views of the card's lines (its own copy) and the
  // birth date beside the period of validity.
  cv::Mat seenDate, seenSex, seenNumber;
  set_card_text_readers(
      [&](int type, const cv::Mat& m, char mode) {
        if (mode == 'Y') seenDate = m.clone();
        else if (type == CRNN_TYPE_MRZ) seenNumber = m.clone();
        else if (seenSex.empty()) seenSex = m.clone();
        return TextLine();
      },
      nullptr);
  EXPECT_EQ(read(1, 0), -1);  // the sex line reads empty
  EXPECT_TRUE(same(seenSex, card_(lines_[2])));
  EXPECT_TRUE(seenDate.empty());
  set_card_text_readers(nullptr, nullptr);
}

TEST_F(FrontEntry, DateImageJoinsBirthAndValidity) {
  cv::Mat seenDate;
  set_card_text_readers(
      [&](int type, const cv::Mat& m, char mode) {
        if (mode == 'Y') seenDate = m.clone();
        if (type == CRNN_TYPE_MRZ || type == CRNN_TYPE_EN) return line("12345678");
        return mode == 'Y' ? TextLine() : line("男");
      },
      nullptr);
  EXPECT_EQ(read(1, 0), -1);
  ASSERT_EQ(seenDate.size(), cv::Size(600, 30));
  EXPECT_TRUE(same(seenDate.colRange(0, 200), card_(lines_[1])));
  EXPECT_TRUE(same(seenDate.colRange(200, 600), card_(lines_[3])));
  set_card_text_readers(nullptr, nullptr);
}

TEST_F(FrontEntry, RectangleChecksComeBeforeAnyRead) {
  lines_[4] = cv::Rect(400, 560, 600, 40);  // x + width = the card's width
  EXPECT_EQ(read(1, 0), -1);
  EXPECT_TRUE(r_.calls.empty());
  EXPECT_EQ(card_result.cert_type, CERT_TAIWAN_RESIDENT);  // the preset stands
  EXPECT_FALSE(g_cropimg.empty());

  SetUp();
  lines_ = fiveLines();
  lines_.resize(4);  // the layout with a number needs five
  EXPECT_EQ(read(1, 0), -1);
  EXPECT_TRUE(r_.calls.empty());
}

TEST_F(FrontEntry, UnknownTypeArgumentFollowsTheRecord) {
  EXPECT_EQ(read(0, 0), -1);  // after a full clear: type 0
  EXPECT_FALSE(g_cropimg.empty());
  EXPECT_FALSE(g_faceimg.empty());
  EXPECT_TRUE(r_.calls.empty());

  // A type 4 left by an earlier read: five lines, and the name in cells.
  SetUp();
  card_result.cert_type = CERT_TAIWAN_RESIDENT;
  ASSERT_EQ(read(0, 0), 0) << log_;
  EXPECT_EQ(r_.count("cell0"), 1);
}

TEST_F(FrontEntry, FailedReadGivesMinusOneAndKeepsThePreset) {
  r_.answers["date"] = TextLine();
  std::strcpy(card_result.name, "stale");
  EXPECT_EQ(read(1, 0), -1);
  EXPECT_EQ(card_result.cert_type, CERT_TAIWAN_RESIDENT);
  EXPECT_STREQ(card_result.certificate_name, "台湾居民来往大陆通行证");
  EXPECT_STREQ(card_result.name, "");  // emptied at the start
  EXPECT_EQ(card_result.mrz_type, 0);

  // verifyFront's code comes through.
  SetUp();
  r_.answers["sex"] = line("山");
  EXPECT_EQ(read(1, 0), -35);
}

TEST_F(FrontEntry, BadInputIsRefusedBeforeTheCrops) {
  const cv::Mat marker(3, 3, CV_8UC3, cv::Scalar(1, 2, 3));
  const struct {
    const char* label;
    std::vector<cv::Rect> lines;
    cv::Mat card;
  } cases[] = {
      {"no lines", {}, positionCard()},
      {"anchor right of the card", {{1000, 40, 10, 10}}, positionCard()},
      {"anchor below the card", {{300, 640, 10, 10}}, positionCard()},
      {"anchor left of the card", {{-5, 40, 10, 10}}, positionCard()},
      {"grey card", fiveLines(), cv::Mat(640, 1000, CV_8UC1, cv::Scalar(100))},
      {"empty card", fiveLines(), cv::Mat()},
  };
  for (const auto& c : cases) {
    SetUp();
    g_cropimg = marker.clone();
    g_faceimg = marker.clone();
    card_ = c.card;
    lines_ = c.lines;
    EXPECT_EQ(read(1, 0), -1) << c.label;
    EXPECT_TRUE(same(g_cropimg, marker)) << c.label;
    EXPECT_TRUE(same(g_faceimg, marker)) << c.label;
    EXPECT_TRUE(r_.calls.empty());
  }
}

TEST(CheckRect, InsideWithOnePixelToSpare) {
  cv::Mat image(640, 1000, CV_8UC3);
  const struct {
    cv::Rect r;
    bool ok;
  } cases[] = {
      {{0, 0, 5, 5}, true},        {{0, 0, 4, 5}, false},   {{0, 0, 5, 4}, false},  {{-1, 0, 10, 10}, false},
      {{1, 1, 998, 10}, true},     {{2, 1, 998, 10}, false},  // x + width = 1000
      {{0, 600, 10, 39}, true},    {{0, 600, 10, 40}, false},
      {{INT32_MAX - 2, 0, 100, 10}, false},                  // no overflow
  };
  for (const auto& c : cases) EXPECT_EQ(checkRect(c.r, image), c.ok) << c.r;
}

TEST(SetResultImage, SharesThePixels) {
  cv::Mat a(4, 4, CV_8UC1, cv::Scalar(1)), b(4, 4, CV_8UC1, cv::Scalar(2));
  const uchar* own = a.data;
  setResultImage(a, a);
  EXPECT_EQ(a.data, own);
  setResultImage(a, b);
  b.at<uchar>(1, 1) = 9;
  EXPECT_EQ(a.at<uchar>(1, 1), 9);
}

// ---- checkFrontValid --------------------------------------------------------------------------

TEST(CheckFrontValid, TellsThePermitsApartByTheNumber) {
  FrontReaders r;
  cv::Mat card(640, 1000, CV_8UC3, cv::Scalar(200, 200, 200));
  const struct {
    const char* text;
    int rc;
    int type;
  } cases[] = {
      {"M12345678", 0, CERT_HK_MACAU_RESIDENT}, {"H12345678", 0, CERT_HK_MACAU_RESIDENT},
      {"H1234567", 0, CERT_UNKNOWN},            {"12345678", 0, CERT_TAIWAN_RESIDENT},
      {"O1234567", 0, CERT_TAIWAN_RESIDENT},    {"1234567A", 0, CERT_TAIWAN_RESIDENT},
      {"123456789", 0, CERT_UNKNOWN},           {"ABCD", -1, 99},
      {"ABCDEFGHIJKLMN", -1, 99},               {"ABCDE", 0, CERT_UNKNOWN},
  };
  for (const auto& c : cases) {
    clearCardResult();
    card_result.cert_type = 99;
    r.answers["probe"] = line(c.text);
    r.box = cv::Mat(85, 300, CV_8UC3, cv::Scalar(180, 180, 180));
    EXPECT_EQ(checkFrontValid(card, 0), c.rc) << c.text;
    EXPECT_EQ(card_result.cert_type, c.type) << c.text;
    if (c.type == CERT_TAIWAN_RESIDENT) {
      EXPECT_STREQ(card_result.certificate_name, "台湾居民来往大陆通行证");
    }
  }
}

TEST(CheckFrontValid, SecondReadingWithABorderMustNotDiffer) {
  // A box that stopped short of the H read "12733287", a Taiwan number; the
  // bordered box reads the whole number.
  FrontReaders r;
  cv::Mat card(640, 1000, CV_8UC3, cv::Scalar(200, 200, 200));
  const struct {
    const char* first;
    const char* second;  // nullptr: the bordered search finds no box
    int rc;
    int type;
  } cases[] = {
      {"12733287", "H27332879", -1, 99},
      {"M9874651", "M98746514", -1, 99},
      {"12345678", "12345679", -1, 99},
      {"12345678", "12345678", 0, CERT_TAIWAN_RESIDENT},
      {"H27332879", "", 0, CERT_HK_MACAU_RESIDENT},  // an empty reading is no opinion
      {"H27332879", nullptr, 0, CERT_HK_MACAU_RESIDENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    clearCardResult();
    card_result.cert_type = 99;
    r.calls.clear();
    r.box = cv::Mat(85, 300, CV_8UC3, cv::Scalar(180, 180, 180));
    r.borderedBox = c.second ? cv::Mat(90, 320, CV_8UC3, cv::Scalar(180, 180, 180)) : cv::Mat();
    r.answers["probe"] = line(c.first);
    r.answers["probe2"] = line(c.second ? c.second : "");
    int rc = 0;
    const std::string log = capturedLog([&] { rc = checkFrontValid(card, 0); });
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(card_result.cert_type, c.type);
    EXPECT_EQ(r.count("probe2"), c.second ? 1 : 0);
    if (c.rc < 0) {
      EXPECT_NE(log.find(std::string(c.first) + " <> " + c.second), std::string::npos) << log;
    }
  }
}

TEST(CheckFrontValid, RegionBySizeKindAndNoBoxOrSmallCard) {
  FrontReaders r;
  r.answers["probe"] = line("12345678");
  r.box = cv::Mat(100, 300, CV_8UC3, cv::Scalar(180, 180, 180));
  cv::Mat card(640, 1000, CV_8UC3, cv::Scalar(200, 200, 200));
  EXPECT_EQ(checkFrontValid(card, 1), 0);
  EXPECT_EQ(checkFrontValid(card, 7), 0);
  // Each call searches its region twice: with no border, then with 25 pixels.
  ASSERT_EQ(r.finds.size(), 4u);
  EXPECT_EQ(cv::Size(r.finds[0].cols, r.finds[0].rows), cv::Size(400, 100));
  EXPECT_EQ(cv::Size(r.finds[2].cols, r.finds[2].rows), cv::Size(340, 85));
  EXPECT_EQ(r.finds[0].border, 0);
  EXPECT_EQ(r.finds[1].border, 25);
  EXPECT_EQ(cv::Size(r.finds[1].cols, r.finds[1].rows), cv::Size(400, 100));

  // The smallest cards that hold each region, and one pixel less.
  r.finds.clear();
  for (const auto& c : {std::make_tuple(1, 448, 147, 0), std::make_tuple(1, 447, 147, -1),
                        std::make_tuple(1, 448, 146, -1), std::make_tuple(0, 388, 132, 0),
                        std::make_tuple(0, 387, 132, -1), std::make_tuple(0, 388, 131, -1)}) {
    cv::Mat small(std::get<2>(c), std::get<1>(c), CV_8UC3, cv::Scalar(200, 200, 200));
    EXPECT_EQ(checkFrontValid(small, std::get<0>(c)), std::get<3>(c)) << small.size();
  }
  cv::Mat none;
  EXPECT_EQ(checkFrontValid(none, 0), -1);

  clearCardResult();
  card_result.cert_type = 99;
  r.box = cv::Mat();
  EXPECT_EQ(checkFrontValid(card, 0), -1);
  EXPECT_EQ(card_result.cert_type, 99);
}

}  // namespace
