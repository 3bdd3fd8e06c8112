// The driver's test-info line and rotate status, and the expected-results
// file "test_ocr_result.txt" with the comparison of scan results against it.
#include <cstring>

#include "test_driver_fixtures.h"
#include "test_ocr_result.h"
#include "vyr_log.h"

using namespace driver_test;

namespace {

// The info line outlives a test, so it is emptied before each one. The temporary working directory
// is a member, hence in place before SetUp runs, and keeps every test's "test_info.txt" apart.
class TestInfoLine : public ::testing::Test {
 protected:
  void SetUp() override {
    vyr_set_log_dummy(0);
    init_test_info_item();
  }
  TempCwd cwd_;
};

// An item is the label, the decimal value and a tab. TEST_INFO_NO_VALUE leaves the number out,
// whereas 0 is a real value and is printed. The Chinese characters take three bytes each in UTF-8,
// which matters because the limits are in bytes.
TEST_F(TestInfoLine, ItemsCountTheirBytes) {
  struct Case {
    const char* label;
    int value;
    const char* item;
  };
  const Case cases[] = {
      {"执行结果: ", -1003, "执行结果: -1003\t"},        // 14 + 5 + 1 = 20 bytes
      {"信息校验成功", TEST_INFO_NO_VALUE, "信息校验成功\t"},  // 18 + 1 = 19 bytes
      {"执行结果: ", 0, "执行结果: 0\t"},
      {"vyr_passport_scan: ", 183, "vyr_passport_scan: 183\t"},
      {"x: ", -285212672, "x: -285212672\t"},
  };
  std::string expected;
  // The line is not reset between the cases, so each item must land right behind the earlier ones.
  for (const Case& c : cases) {
    EXPECT_EQ(append_test_info_item(c.label, c.value), 0) << c.item;
    expected += c.item;
  }
  EXPECT_EQ(std::strlen("执行结果: -1003\t"), 20u);
  EXPECT_EQ(std::strlen("信息校验成功\t"), 19u);
  EXPECT_EQ(current_test_info_line(), expected);
}

TEST_F(TestInfoLine, LineStaysBelow800Bytes) {
  // 400 + 390 bytes bring the line to 790.
  ASSERT_EQ(append_test_info_item(std::string(399, 'a').c_str(), TEST_INFO_NO_VALUE), 0);
  ASSERT_EQ(append_test_info_item(std::string(389, 'b').c_str(), TEST_INFO_NO_VALUE), 0);
  ASSERT_EQ(current_test_info_line().size(), 790u);
  // Nine characters and the tab would make 790 + 10 = 800 bytes, which is refused and leaves the
  // line as it was. One character less makes 799, the longest line accepted.
  std::string log = captured([] { EXPECT_EQ(append_test_info_item("123456789", TEST_INFO_NO_VALUE), -1); });
  EXPECT_TRUE(contains(log, "测试信息超过缓冲区")) << log;
  EXPECT_EQ(current_test_info_line().size(), 790u);
  EXPECT_EQ(append_test_info_item("12345678", TEST_INFO_NO_VALUE), 0);
  EXPECT_EQ(current_test_info_line().size(), 799u);
  // An item too long for the item buffer is dropped even on an empty line.
  init_test_info_item();
  // Both items are tried on an empty line, far from the 799-byte limit, so the item's own limit
  // decides: 498 characters and the tab make 499 bytes and pass, 500 do not.
  EXPECT_EQ(append_test_info_item(std::string(498, 'c').c_str(), TEST_INFO_NO_VALUE), 0);
  init_test_info_item();
  EXPECT_EQ(append_test_info_item(std::string(499, 'c').c_str(), TEST_INFO_NO_VALUE), -1);
  EXPECT_EQ(current_test_info_line(), "");
}

// The path is added as the last item, which gives the tab before the line feed. The second write
// appends to the file, so the first image's line must still be there.
TEST_F(TestInfoLine, WritesOneLinePerImageEndingInTabAndLineFeed) {
  append_test_info_item("执行结果: ", -1);
  write_test_info("img/a.png");
  init_test_info_item();
  append_test_info_item("执行结果: ", 0);
  append_test_info_item("信息校验成功", TEST_INFO_NO_VALUE);
  write_test_info("img/b b.png");
  EXPECT_EQ(read_file("test_info.txt"), "执行结果: -1\timg/a.png\t\n执行结果: 0\t信息校验成功\timg/b b.png\t\n");
}

TEST_F(TestInfoLine, PathOverTheLimitIsDroppedNotOverrun) {
  append_test_info_item(std::string(399, 'a').c_str(), TEST_INFO_NO_VALUE);
  append_test_info_item(std::string(389, 'b').c_str(), TEST_INFO_NO_VALUE);
  // The path needs 20 + 1 bytes and would bring the line from 790 to 811. The items gathered so
  // far are still written and closed with a line feed.
  write_test_info("some/longer/path.png");
  const std::string line = read_file("test_info.txt");
  EXPECT_EQ(line, std::string(399, 'a') + "\t" + std::string(389, 'b') + "\t\n");
  // A path beyond the item buffer on an empty line is dropped as well.
  init_test_info_item();
  write_test_info(std::string(600, 'p').c_str());
  // The 600-byte path exceeds the item limit, so only a line feed is written. The empty last line
  // proves that the second call wrote it, as the line before is not empty.
  EXPECT_EQ(lines_of(read_file("test_info.txt")).back(), "");
}

TEST_F(TestInfoLine, UnwritableFileIsReportedAndTheLineLost) {
  // A directory under the log's name makes opening it for writing fail even for a user whom file
  // permissions would not stop.
  fs::create_directory("test_info.txt");
  append_test_info_item("执行结果: ", 0);
  std::string out = captured([] { write_test_info("a.png"); });
  EXPECT_TRUE(contains(out, "write result file error!")) << out;
}

// A link planted at the log's name would have every image's line appended
// to a file elsewhere; the log is not written through it, and stderr says so.
TEST_F(TestInfoLine, PlantedLinkIsNotWrittenThrough) {
  write_file("elsewhere.txt", "kept\n");
  // The first target exists and must keep its content; the second does not exist and must not come
  // into being.
  for (const std::string& to : {fs::absolute("elsewhere.txt").string(), fs::absolute("missing.txt").string()}) {
    SCOPED_TRACE(to);
    fs::create_symlink(to, "test_info.txt");
    init_test_info_item();
    append_test_info_item("执行结果: ", 0);
    // The two streams are captured separately: the reason is expected on stderr, the general write
    // error on standard output.
    testing::internal::CaptureStderr();
    const std::string out = captured([] { write_test_info("a.png"); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "test_info.txt is a symbolic link: not written through it\n");
    EXPECT_TRUE(contains(out, "write result file error!")) << out;
    EXPECT_EQ(read_file("elsewhere.txt"), "kept\n");
    EXPECT_FALSE(fs::exists("missing.txt"));  // a dangling link creates nothing either
    // The link itself is neither replaced nor deleted by the write. The test removes it so that
    // the next round can create its own.
    EXPECT_TRUE(fs::is_symlink("test_info.txt"));
    fs::remove("test_info.txt");
  }
}

TEST_F(TestInfoLine, InitDiscardsTheLine) {
  append_test_info_item("vyrocr_set_scan_type: ", 1);
  init_test_info_item();
  append_test_info_item("执行结果: ", -1);
  write_test_info("a.png");
  EXPECT_EQ(read_file("test_info.txt"), "执行结果: -1\ta.png\t\n");
}

TEST(RotateStatus, SetClearGet) {
  clear_rotate_status();
  EXPECT_EQ(get_rotate_status(), 0);
  set_rotate_status();
  // Setting twice still gives 1: the status is a flag, not a count.
  set_rotate_status();
  EXPECT_EQ(get_rotate_status(), 1);
  clear_rotate_status();
  EXPECT_EQ(get_rotate_status(), 0);
}

// ---- loader -------------------------------------------------------------------------

class ExpectedResults : public ::testing::Test {
 protected:
  void SetUp() override { vyr_set_log_dummy(0); }
  // Loads `text` as ./test_ocr_result.txt; returns the loader's result.
  int load(const std::string& text) {
    // The file is overwritten, and a successful load replaces the records in the global
    // ocr_info_list, so a test may call this several times and look at index 0 each time.
    write_file("test_ocr_result.txt", text);
    return init_check_ocr_1("./");
  }
  TempCwd cwd_;
};

// The body must end with its own line feed, otherwise the end marker would become part of its last
// line.
std::string block(const std::string& body) { return "item_start:\n" + body + "item_end.\n"; }

// One line placed alone in a record, with the two fields checked after loading. A line that stores
// nothing expects both to be empty.
struct ValueCase {
  const char* name;
  const char* line;
  const char* id;       // expected `id` afterwards
  const char* name_en;  // expected `name_en` afterwards
};

// Joins the temporary directory and loader of ExpectedResults with the table of cases, so each
// case runs as a test of its own.
class ValueLines : public ExpectedResults, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueLines, StoreAsTheFormatSays) {
  const ValueCase& c = GetParam();
  ASSERT_EQ(load(block(std::string(c.line) + "\n")), 0);
  // Even a line that cannot be used leaves its record in the list, with empty fields.
  ASSERT_EQ(ocr_info_list.size(), 1u);
  EXPECT_STREQ(ocr_info_list[0].id, c.id);
  EXPECT_STREQ(ocr_info_list[0].name_en, c.name_en);
}

// Keys match in either case and ASCII letters of values become capitals. Colons before the key are
// skipped, a run of them separates once, and a further one ends the value: "id:12:30" stores "12".
// Blanks are kept, so "id " is not the key "id", while " X" is stored with its blank. name_en
// holds 39 bytes; in the last case the X is the 40th and is lost.
INSTANTIATE_TEST_SUITE_P(
    Driver, ValueLines,
    ::testing::Values(ValueCase{"KeyLowerValueUpper", "ID:e123", "E123", ""},
                      ValueCase{"NameEn", "Name_EN:ab cd", "", "AB CD"},
                      ValueCase{"LeadingColon", ":id:X", "X", ""},
                      ValueCase{"ColonRun", "id::X", "X", ""},
                      ValueCase{"ValueEndsAtColon", "id:12:30", "12", ""},
                      ValueCase{"EmptyValue", "id:", "", ""},
                      ValueCase{"NoColon", "id", "", ""},
                      ValueCase{"BlankInKey", "id : X", "", ""},
                      ValueCase{"BlankInValue", "id: X", " X", ""},
                      ValueCase{"UnknownKey", "passport:X", "", ""},
                      ValueCase{"NameEn39", "name_en:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "",
                                "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
                      ValueCase{"NameEn40Cut", "name_en:BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBX", "",
                                "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"}),
    [](const ::testing::TestParamInfo<ValueCase>& i) { return std::string(i.param.name); });

// Raising to capitals must leave the bytes of Chinese characters alone. Of the 45 letters q, 39
// arrive as Q, and the log shows the value as stored.
TEST_F(ExpectedResults, ChineseValuesStayAndNameEnCutIsLogged) {
  std::string log = captured([&] {
    EXPECT_EQ(load(block("certificate_name:护照\nsex:男\nname_en:" + std::string(45, 'q') + "\n")), 0);
  });
  ASSERT_EQ(ocr_info_list.size(), 1u);
  EXPECT_STREQ(ocr_info_list[0].certificate_name, "护照");
  EXPECT_STREQ(ocr_info_list[0].sex, "男");
  EXPECT_TRUE(contains(log, "real name_en = " + std::string(39, 'Q'))) << log;
  EXPECT_TRUE(contains(log, " check_info_cnt:  1")) << log;
}

TEST_F(ExpectedResults, OverlongValueIsCutWithinItsField) {
  std::string log = captured([&] {
    EXPECT_EQ(load(block("sex:" + std::string(90, 'M') + "\nvalid_from:123\nissue_by:" +
                         std::string(20, 'x') + "公安局" + "\n")),
              0);
  });
  ASSERT_EQ(ocr_info_list.size(), 1u);
  EXPECT_STREQ(ocr_info_list[0].sex, "MMMMMMM");
  // The field read after the overlong one is intact, so the cut neither spills over nor upsets the
  // following lines.
  EXPECT_STREQ(ocr_info_list[0].valid_from, "123");
  // 20 + 9 bytes fit 31; a cut never splits a character.
  EXPECT_EQ(std::string(ocr_info_list[0].issue_by), std::string(20, 'X') + "公安局");
  EXPECT_TRUE(contains(log, "value of sex longer than 7 bytes")) << log;
  // Here 29 + 3 = 32 bytes exceed the 31 that fit. The three-byte character is dropped whole,
  // leaving 29 bytes instead of 31 with a broken character at the end.
  ASSERT_EQ(load(block("issue_by:" + std::string(29, 'x') + "公" + "\n")), 0);
  EXPECT_EQ(std::string(ocr_info_list[0].issue_by), std::string(29, 'X'));
}

// Markers count by the start of their line, so text after them is allowed. Of all the blocks
// below, just two are both opened and closed, and those make the list.
TEST_F(ExpectedResults, RecordsOpenAndCloseAsTheFormatSays) {
  const std::string text =
      "item_end.\n"                          // before any start: nothing
      "id:OUTSIDE\n"                         // outside a record: ignored
      "item_start:\nid:DROPPED\n"            // never closed, replaced by the next start
      "item_start: trailing text\nid:A12\nid:B\nitem_end. trailing\n"  // later value wins
      "item_end.\n"                          // right after another end: nothing
      "\n"
      "item_start:\nsex:F\nitem_end.\n"
      "item_start:\nid:UNFINISHED\n";       // open at the end: dropped
  ASSERT_EQ(load(text), 0);
  ASSERT_EQ(ocr_info_list.size(), 2u);
  EXPECT_STREQ(ocr_info_list[0].id, "B");
  // "A12" overwritten by "B" and its terminator leaves the bytes B, 0, 2. Fields must therefore be
  // compared as strings, not as whole arrays.
  EXPECT_EQ(ocr_info_list[0].id[2], '2');  // the shorter later value leaves the old byte behind
  EXPECT_STREQ(ocr_info_list[1].sex, "F");
  // The second record starts with cleared fields and does not inherit the id of the first.
  EXPECT_STREQ(ocr_info_list[1].id, "");
}

// A file without a complete record still loads with result 0, but leaves the list empty. Comparing
// against an empty list is a failure, not an agreement, so a faulty file cannot pass for a match.
TEST_F(ExpectedResults, NoCompleteBlockLoadsNothing) {
  EXPECT_EQ(load("item_start:\nid:X\n"), 0);
  EXPECT_TRUE(ocr_info_list.empty());
  OCR_RESULT r{};
  EXPECT_EQ(check_ocr_by_read_ocr_info(r), -1);
}

TEST_F(ExpectedResults, CrlfKeepsCarriageReturnAndWarnsOnce) {
  std::string log = captured([&] { EXPECT_EQ(load("item_start:\r\nid:X\r\nsex:M\r\nitem_end.\r\n"), 0); });
  ASSERT_EQ(ocr_info_list.size(), 1u);
  // The carriage return becomes part of the value, so this record would not agree with a result
  // whose id is "X".
  EXPECT_STREQ(ocr_info_list[0].id, "X\r");
  EXPECT_EQ(log.find("carriage return"), log.rfind("carriage return")) << log;
  EXPECT_TRUE(contains(log, "test_ocr_result.txt:1: line ends in a carriage return")) << log;
}

TEST_F(ExpectedResults, LineOf99BytesIsReadAndLongerLinesAreReportedAndSkipped) {
  const std::string mrz95 = std::string(95, 'M');  // "mrz:" + 95 = 99 bytes
  const std::string mrz96 = std::string(96, 'N');  // 100 bytes
  std::string log = captured([&] {
    EXPECT_EQ(load(block("mrz:" + mrz95 + "\n") + block("id:LOST\nmrz:" + mrz96 + "\n") + block("id:AFTER\n")), 0);
  });
  ASSERT_EQ(ocr_info_list.size(), 2u);
  EXPECT_EQ(std::string(ocr_info_list[0].mrz), mrz95);
  EXPECT_STREQ(ocr_info_list[1].id, "AFTER");
  EXPECT_TRUE(contains(log, "test_ocr_result.txt:6: line longer than 99 bytes ignored, its record is dropped"))
      << log;
}

// The loader returns -1, prints nothing and keeps the earlier records. A caller that ignores the
// result would go on comparing with the old list.
TEST_F(ExpectedResults, MissingFileLeavesTheListAlone) {
  ASSERT_EQ(load(block("id:KEEP\n")), 0);
  fs::remove("test_ocr_result.txt");
  std::string log = captured([] { EXPECT_EQ(init_check_ocr_1("./"), -1); });
  EXPECT_EQ(log, "");
  ASSERT_EQ(ocr_info_list.size(), 1u);
  EXPECT_STREQ(ocr_info_list[0].id, "KEEP");
}

// The text up to the last slash is the directory, and anything after it is ignored. The two files
// carry different ids, so the id shows which one was read.
TEST_F(ExpectedResults, FileLocationFromThePath) {
  write_file("a/b/test_ocr_result.txt", block("id:AB\n"));
  write_file("test_ocr_result.txt", block("id:HERE\n"));
  EXPECT_EQ(init_check_ocr_1("a/b/"), 0);
  ASSERT_EQ(ocr_info_list.size(), 1u);
  EXPECT_STREQ(ocr_info_list[0].id, "AB");
  EXPECT_EQ(init_check_ocr_1("a/b/whatever.png"), 0);
  EXPECT_STREQ(ocr_info_list[0].id, "AB");
  // The working directory does hold a readable file at this point, so -1 comes from the form of
  // the path and not from a missing file.
  for (const char* bad : {"/x", "x", ""}) EXPECT_EQ(init_check_ocr_1(bad), -1) << bad;
  EXPECT_EQ(init_check_ocr_1(nullptr), -1);
  EXPECT_EQ(init_check_ocr_1("./"), 0);
  EXPECT_STREQ(ocr_info_list[0].id, "HERE");
}

// ---- comparison -------------------------------------------------------------------

OCR_RESULT passport_result() {
  // Fields not set below stay empty, among them issue_date and category, which is why the messages
  // expected for these two end right after "!= ".
  OCR_RESULT r{};
  std::strcpy(r.certificate_name, "护照");
  std::strcpy(r.id, "E12345678");
  std::strcpy(r.name, "张三");
  std::strcpy(r.name_en, "ZHANG SAN");
  std::strcpy(r.nationality, "CHN");
  std::strcpy(r.birthday, "900115");
  std::strcpy(r.sex, "男");
  std::strcpy(r.valid_to, "300101");
  std::strcpy(r.issue_country, "CHN");
  std::strcpy(r.issue_at, "BEIJING");
  std::strcpy(r.mrz, "P<CHNZHANG<<SAN");
  return r;
}

// An empty expected field is not compared, so a record made of empty fields agrees with any
// result, and the comparison ends at the first difference. Differences in id and name are not
// logged, so a quiet log does not mean agreement; the return value decides. issue_at is left out
// of the comparison.
TEST(Comparison, FieldsComparedInOrderWithTheirMessages) {
  vyr_set_log_dummy(0);
  const OCR_RESULT r = passport_result();
  struct Case {
    const char* name;
    void (*set)(TEST_OCR_RESULT&);
    int result;
    const char* message;  // "" when none is expected
  };
  // The length line of name_en gives the result first, 9 for "ZHANG SAN", then the expected 5, the
  // reverse of the text line above it. The MRZ message starts with lengths in that same order, 15
  // and 5.
  const Case cases[] = {
      {"AllAgree", [](TEST_OCR_RESULT& e) { std::strcpy(e.id, "E12345678"); std::strcpy(e.sex, "男"); }, 0, ""},
      {"IdSilent", [](TEST_OCR_RESULT& e) { std::strcpy(e.id, "E1234567"); }, -1, ""},
      {"NameSilent", [](TEST_OCR_RESULT& e) { std::strcpy(e.name, "李四"); }, -1, ""},
      {"NameEn", [](TEST_OCR_RESULT& e) { std::strcpy(e.name_en, "ZHANG"); }, -1,
       "name_en error : ZHANG != ZHANG SAN\nname_en error : 9 != 5\n"},
      {"FirstOfTwo",
       [](TEST_OCR_RESULT& e) {
         std::strcpy(e.certificate_name, "签证");
         std::strcpy(e.nationality, "UTO");
       },
       -1, "certificate_name error : 签证 != 护照\n"},
      {"IssueDateNoBlank", [](TEST_OCR_RESULT& e) { std::strcpy(e.issue_date, "20200101"); }, -1,
       "issue_date error: 20200101 != \n"},
      {"Category", [](TEST_OCR_RESULT& e) { std::strcpy(e.category, "L"); }, -1, "category error : L != \n"},
      {"Mrz", [](TEST_OCR_RESULT& e) { std::strcpy(e.mrz, "P<CHN"); }, -1,
       "15 5\nmrz mismatch:\nP<CHNZHANG<<SAN\nP<CHN\n"},
      {"IssueAtIgnored", [](TEST_OCR_RESULT& e) { std::strcpy(e.issue_at, "SHANGHAI"); }, 0, ""},
      {"EmptyRecordMatchesAll", [](TEST_OCR_RESULT&) {}, 0, ""},
  };
  for (const Case& c : cases) {
    TEST_OCR_RESULT e;
    // Zeroing comes before the setter because whatever is left in a field counts as an expected
    // value.
    std::memset(&e, 0, sizeof e);
    c.set(e);
    // Neither 0 nor -1, so a result that was never assigned cannot pass.
    int got = 1;
    const std::string log = captured([&] { got = check_ocr_result(r, e); });
    EXPECT_EQ(got, c.result) << c.name;
    if (c.message[0]) {
      EXPECT_EQ(log, c.message) << c.name;
    } else {
      EXPECT_EQ(log, "") << c.name;
    }
  }
}

TEST(Comparison, NameWithin32Bytes) {
  OCR_RESULT r{};
  TEST_OCR_RESULT e;
  std::memset(&e, 0, sizeof e);
  std::strcpy(r.name, std::string(31, 'N').c_str());
  std::strcpy(e.name, std::string(31, 'N').c_str());
  EXPECT_EQ(check_ocr_result(r, e), 0);
  // The first 31 bytes still equal the expected name. The extra one must count, so a matching
  // beginning is not enough.
  std::strcpy(r.name, std::string(32, 'N').c_str());  // can never be expected
  EXPECT_EQ(check_ocr_result(r, e), -1);
}

TEST(Comparison, UnterminatedResultFieldNeverAgrees) {
  OCR_RESULT r{};
  // The first seven bytes equal the expected "MMMMMMM", but the field has no end. It must count as
  // different, and the comparison must not take the bytes behind the field for part of the value.
  std::memset(r.sex, 'M', sizeof r.sex);  // no terminator within the field
  TEST_OCR_RESULT e;
  std::memset(&e, 0, sizeof e);
  std::strcpy(e.sex, "MMMMMMM");
  // Captured just to keep the mismatch message out of the test output; the text is not checked.
  captured([&] { EXPECT_EQ(check_ocr_result(r, e), -1); });
}

TEST_F(ExpectedResults, AnyRecordMatchesAndEachMismatchLogs) {
  // The first record differs in certificate_name, which is logged, the second in id, which is not,
  // and the third agrees, as its id was stored in capitals. The fourth could only show up in the
  // log if it were tried.
  ASSERT_EQ(load(block("certificate_name:签证\n") + block("certificate_name:护照\nid:X\n") +
                 block("certificate_name:护照\nid:e12345678\n") + block("certificate_name:never\n")),
            0);
  ASSERT_EQ(ocr_info_list.size(), 4u);
  const OCR_RESULT r = passport_result();
  std::string log = captured([&] { EXPECT_EQ(check_ocr_by_read_ocr_info(r), 0); });
  EXPECT_TRUE(contains(log, "certificate_name error : 签证 != 护照")) << log;
  EXPECT_FALSE(contains(log, "NEVER")) << log;  // records after a match are not tried
  OCR_RESULT other = passport_result();
  // With another id the third record fails as well, so the search goes on to the fourth and logs
  // it before returning -1.
  std::strcpy(other.id, "G0");
  log = captured([&] { EXPECT_EQ(check_ocr_by_read_ocr_info(other), -1); });
  EXPECT_TRUE(contains(log, "certificate_name error : NEVER != 护照")) << log;
}

TEST(DisplayRecord, LogsNonEmptyFieldsWithoutIssueAt) {
  vyr_set_log_dummy(0);
  TEST_OCR_RESULT e;
  // Cleared first, since a field left with stray bytes would be printed as non-empty.
  clear_test_ocr_result(e);
  std::strcpy(e.certificate_name, "护照");
  std::strcpy(e.id, "E1");
  std::strcpy(e.issue_at, "BJ");
  std::strcpy(e.mrz, "P<CHN");
  const std::string log = captured([&] { display_cur_ocr(e); });
  // The whole text is compared, which fixes the order of the fields and shows that the issue_at
  // set above is missing. The 5 after the MRZ is its length.
  EXPECT_EQ(log, std::string(43, '-') + "\ncertificate_name : 护照\nid : E1\nmrz : P<CHN 5\n");
}

}  // namespace
