// The line recognisers on real model files: loading (paths, container, version
// gate, dictionaries, session), the instances of init_crnn / uninit_crnn, the
// reading pipeline and every crnn_extract_* function.
//
// The fixture recogniser (tools/make_crnn_fixtures.py) reads a 48-row image in
// steps of 4 columns and emits, per step, the class whose grey level is nearest
// the step's mean: class 0 (the blank) is 250, class k is 5k + 5. Class 44
// carries the weights of class 1, so the two always tie.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "global.h"
#include "nn/CrnnNet.h"
#include "nn/DbNet.h"
#include "test_model_fixtures.h"
#include "vyr_crnn.h"

namespace fs = std::filesystem;

namespace {

// The cases further down name this path inside lambdas that run with their test, so it is built
// before any of them reads it.
const std::string kData = std::string(VYR_TEST_DATA_DIR) + "/crnn";

// Neighbouring classes lie 5 grey levels apart, so a step may be off by up to 2 and still read
// right: class 1 is 10, class 2 is 15, class 43 is 220. The blank is the exception to the formula,
// which would give 5 for k = 0. Class 49 would land on 250 and be taken for the blank, so larger k
// are out of range.
int level(int k) { return k == 0 ? 250 : 5 * k + 5; }

// A 48-row line of 4-column stripes, one time step per class.
cv::Mat stripes(const std::vector<int>& classes, int stepWidth = 4) {
  // With the default width each stripe fills exactly one network step. A multiple of 4 makes a
  // stripe span several steps of the same class; any other width would mix two grey levels within
  // a step and give a mean that belongs to neither.
  cv::Mat img(48, static_cast<int>(classes.size()) * stepWidth, CV_8UC3);
  for (std::size_t i = 0; i < classes.size(); ++i) {
    const int v = level(classes[i]);
    // colRange returns a view with an exclusive end, so setTo writes into img itself. Stripe 2 at
    // width 4 covers columns 8 to 11.
    img.colRange(static_cast<int>(i) * stepWidth, static_cast<int>(i + 1) * stepWidth)
        .setTo(cv::Scalar(v, v, v));
  }
  return img;
}

// Runs f with stdout redirected and returns what it printed. Google Test allows one capture at a
// time, so calls must not be nested. A failed ASSERT inside f leaves just the lambda: the capture
// still ends properly and the calling test goes on.
std::string captured(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

bool contains(const std::string& log, const std::string& text) {
  return log.find(text) != std::string::npos;
}

// Owns one directory under /tmp for the life of the object. Helpers take it by reference, because
// the destructor of a copy would delete the directory while the first object still uses it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/vyr_crnn_XXXXXX";
    const char* p = mkdtemp(tmpl);
    // mkdtemp returns null on failure. The path then stays empty, which the destructor checks
    // before it removes anything.
    path_ = p ? p : "";
  }
  ~TempDir() {
    // The overload with an error code reports a failed removal without throwing, since an
    // exception leaving a destructor would end the test program.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Tests use this to replace files that fillModelsDir has already put in place; without
// overwrite_existing copy_file would throw on them.
void copyFile(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

void writeFile(const std::string& path, const std::string& bytes) {
  // The temporary stream is destroyed at the end of this statement, so the bytes are on file
  // before the caller loads it. Binary mode and the std::string overload keep line ends and zero
  // bytes as given.
  std::ofstream(path, std::ios::binary) << bytes;
}

// A models directory as init_crnn expects it, built from the fixtures: each
// recogniser file holds the fixture network whose classes fit its dictionary.
void fillModelsDir(const TempDir& dir) {
  // Four recognisers share three dictionaries: ocrv4_en.p and ocrv3_en.p both go with
  // ocrv3_en.txt. No gbk files are placed here, so a test that loads that type has to add them
  // itself.
  for (const char* name : {"ocrv4_en.p", "ocrv3_en.p", "ocrv4_cn.p", "ocrv3_mrz.p"})
    copyFile(kData + "/" + recogniser_fixture(name), dir.file(name));
  // Both detectors get the same stub, as the tests here look at whether they load and not at what
  // they find.
  for (const char* name : {"boxv3.p", "det_mrz.p"}) copyFile(kData + "/db_stub.p", dir.file(name));
  for (const char* name : {"ocrv3_en.txt", "ocrv3_mrz.txt", "ocrv3_cn.txt"})
    copyFile(kData + "/" + name, dir.file(name));
}

// Overwrites the four version characters of a model file's header.
void setVersion(const std::string& path, const char version[4]) {
  // Opening for reading as well as writing keeps the rest of the file; an output stream alone
  // would truncate it and the body would be lost.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  // The version follows the first header byte, so it occupies offsets 1 to 4. Exactly four
  // characters are written, without the terminating zero of the literal passed in.
  f.seekp(1);
  f.write(version, 4);
}

// A container with a valid header and a body the engine cannot parse.
std::string garbageContainer() {
  // The header is 29 bytes, offsets 0 to 28, and whatever is not set below stays zero. With the
  // 1000-byte body the container is 1029 bytes long.
  std::string head(29, '\0');
  head[0] = 0x11;
  head.replace(1, 4, "4.00");
  head[28] = 0x11;  // scheme 0: body as stored
  std::string body(1000, '\0');
  // A fixed pattern starting 11, 48, 85. Because 37 is odd it runs through all 256 byte values
  // before repeating, and it is the same in every run.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  return head + body;
}

// ---------------------------------------------------------------------------
// Loading one recogniser
// ---------------------------------------------------------------------------

class CrnnLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // initModel reads this global when it loads, so a value left by an earlier test would change
    // the device and thread count used here.
    g_model_opt = 0;
    fillModelsDir(dir_);
  }
  // Google Test builds a new fixture object for each test, so every test gets its own directory
  // and may spoil files freely.
  TempDir dir_;
};

// Checks the positions as well as the sizes of the lists, because a key's index is the class
// number the network emits.
TEST_F(CrnnLoad, EnglishBuildsDictionaryAndRestrictedLists) {
  CrnnNet net;
  const std::string log = captured([&] { EXPECT_EQ(net.initModel(dir_.path(), CRNN_TYPE_EN), 0); });
  EXPECT_TRUE(contains(log, "model [" + dir_.file("ocrv4_en.p") + "] loaded")) << log;
  EXPECT_TRUE(contains(log, "dict [" + dir_.file("ocrv3_en.txt") + "] loaded")) << log;
  ASSERT_EQ(net.keys.size(), 45u);  // 43 lines + "#" + " "
  EXPECT_EQ(net.keys.front(), "#");
  EXPECT_EQ(net.keys[13], "<");
  // The letters start at class 18, so 'Z' is 18 + 25 = 43, the last dictionary line, and the space
  // follows at index 44.
  EXPECT_EQ(net.keys[18], "A");
  EXPECT_EQ(net.keys.back(), " ");
  // The sizes fit the symbols plus the two framing entries: 26 letters and '<' give 27 + 2 = 29,
  // ten digits more give 39, and ten digits with '<' give 11 + 2 = 13.
  EXPECT_EQ(net.keysAlpha.size(), 29u);
  EXPECT_EQ(net.keysAlnum.size(), 39u);
  EXPECT_EQ(net.keysNum.size(), 13u);
  // Index 0 is the blank and the digits take 1 to 10, which puts '<' at 11. Among the letters '<'
  // takes index 1, so 'A' follows at 2.
  EXPECT_EQ(net.keysAlnum[11], "<");
  EXPECT_EQ(net.keysAlpha[2], "A");
  EXPECT_EQ(net.type, -1);  // only init_crnn writes the type
  EXPECT_TRUE(net.isLoaded());
  // The argument is a flag: 0 hands out the session, while SessionFlagRefusesWork shows that 1 is
  // refused.
  EXPECT_EQ(net.getSession(0), net.session);
  EXPECT_NE(net.session, nullptr);
}

TEST_F(CrnnLoad, DictionaryLinesFrameTheClassesWithOrWithoutAFinalNewline) {
  // The Chinese fixture has no final newline; its 8 lines name classes 1 to 8.
  CrnnNet net;
  ASSERT_EQ(net.initModel(dir_.path(), CRNN_TYPE_CN), 0);
  EXPECT_EQ(net.keys, (std::vector<std::string>{"#", "中", "国", "年", "月", "日", "0", "1", "2", " "}));
  // The three restricted lists are built for the dictionaries that hold MRZ characters; a Chinese
  // recogniser has none and reads with its whole dictionary.
  EXPECT_TRUE(net.keysAlpha.empty());
  EXPECT_TRUE(net.keysAlnum.empty());
  EXPECT_TRUE(net.keysNum.empty());
  // Eight lines with a newline after the last. Counting an empty ninth line here would make the
  // dictionary one symbol too long for the network and the load would fail.
  writeFile(dir_.file("ocrv3_cn.txt"), "a\nb\nc\nd\ne\nf\ng\nh\n");
  // Loading again into the same object must give ten entries once more, not twenty, so the old
  // keys have to be dropped first.
  ASSERT_EQ(net.initModel(dir_.path(), CRNN_TYPE_CN), 0);
  EXPECT_EQ(net.keys, (std::vector<std::string>{"#", "a", "b", "c", "d", "e", "f", "g", "h", " "}));
}

// A dictionary that does not name the classes of its network one by one is
// refused at load with the load-failure code and a line naming the file,
// and the recogniser stays unloaded: it would read wrong characters.
struct DictionaryCase {
  // Used as the suffix of the generated test name, so it must be unique among the cases and made
  // of letters and digits.
  const char* name;
  // The recogniser to load; it must be one that reads the file named below, or the spoilt
  // dictionary would not be noticed.
  int type;
  const char* file;                                // the dictionary spoilt
  std::function<void(const std::string&)> spoil;  // writes it (its path)
  const char* why;                                 // part of the refusal line
};

// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class CrnnDictionary : public CrnnLoad, public ::testing::WithParamInterface<DictionaryCase> {};

TEST_P(CrnnDictionary, RefusedWithTheLoadFailureCode) {
  const DictionaryCase& c = GetParam();
  // The same object loads twice, first from good files and then with the dictionary spoilt. The
  // first success proves that the model file is fine, so the later refusal can only come from the
  // dictionary.
  CrnnNet net;
  // A recogniser that loaded before keeps nothing of it after the refusal.
  ASSERT_EQ(net.initModel(dir_.path(), c.type), 0);
  c.spoil(dir_.file(c.file));
  int rc = 0;
  const std::string log = captured([&] { rc = net.initModel(dir_.path(), c.type); });
  EXPECT_EQ(rc, -1002);
  EXPECT_TRUE(contains(log, "dict [" + dir_.file(c.file) + "] ")) << log;
  EXPECT_TRUE(contains(log, c.why)) << log;
  // The refusal line and the success line begin with the same text, so finding that prefix does
  // not rule out that the dictionary was accepted.
  EXPECT_FALSE(contains(log, "dict [" + dir_.file(c.file) + "] loaded")) << log;
  EXPECT_FALSE(net.isLoaded());
  EXPECT_TRUE(net.keys.empty());
  EXPECT_TRUE(net.keysAlnum.empty());
  // initModel leaves the type unset. It is set by hand so that the empty reading comes from the
  // refused load and not from a missing type.
  net.type = c.type;
  EXPECT_TRUE(net.getTextLine(stripes({0, 5, 0}), 0, 'X', 0.3f).text.empty());
}

std::string eightLines(const std::string& fourth) { return "a\nb\nc\n" + fourth + "\ne\nf\ng\nh\n"; }

INSTANTIATE_TEST_SUITE_P(
    Cases, CrnnDictionary,
    ::testing::Values(
        DictionaryCase{"Empty", CRNN_TYPE_CN, "ocrv3_cn.txt", [](const std::string& p) { writeFile(p, ""); },
                       "is empty"},
        DictionaryCase{"Truncated", CRNN_TYPE_CN, "ocrv3_cn.txt",
                       [](const std::string& p) { writeFile(p, "中\n国\n年\n月\n日\n0\n"); },
                       "holds 6 symbols, the network reads 8"},
        DictionaryCase{"CutInsideACharacter", CRNN_TYPE_CN, "ocrv3_cn.txt",
                       [](const std::string& p) { writeFile(p, "中\n国\n年\n月\n日\n0\n1\n2\n\xe4\xb8"); },
                       "line 9 is not one symbol"},
        DictionaryCase{"OneLineTooMany", CRNN_TYPE_CN, "ocrv3_cn.txt",
                       [](const std::string& p) { writeFile(p, eightLines("d") + "i\n"); },
                       "holds 9 symbols, the network reads 8"},
        DictionaryCase{"InvalidUtf8", CRNN_TYPE_CN, "ocrv3_cn.txt",
                       [](const std::string& p) { writeFile(p, eightLines("\xc3\x28")); }, "line 4 is not one symbol"},
        DictionaryCase{"OverlongUtf8", CRNN_TYPE_CN, "ocrv3_cn.txt",
                       [](const std::string& p) { writeFile(p, eightLines("\xc0\xaf")); }, "line 4 is not one symbol"},
        DictionaryCase{"Surrogate", CRNN_TYPE_CN, "ocrv3_cn.txt",
                       [](const std::string& p) { writeFile(p, eightLines("\xed\xa0\x80")); }, "line 4 is not one symbol"},
        DictionaryCase{"TwoSymbolsOnALine", CRNN_TYPE_CN, "ocrv3_cn.txt",
                       [](const std::string& p) { writeFile(p, eightLines("de")); }, "line 4 is not one symbol"},
        DictionaryCase{"EmptyLine", CRNN_TYPE_CN, "ocrv3_cn.txt",
                       [](const std::string& p) { writeFile(p, eightLines("")); }, "line 4 is not one symbol"},
        DictionaryCase{"CarriageReturns", CRNN_TYPE_CN, "ocrv3_cn.txt",
                       [](const std::string& p) { copyFile(kData + "/dict_framing.txt", p); },  // "A\r\nB\n\nC"
                       "line 1 is not one symbol"},
        DictionaryCase{"ControlCharacter", CRNN_TYPE_CN, "ocrv3_cn.txt",
                       [](const std::string& p) { writeFile(p, eightLines("\x07")); }, "line 4 is not one symbol"},
        DictionaryCase{"OtherRecognisersDictionary", CRNN_TYPE_EN, "ocrv3_en.txt",
                       [](const std::string& p) { copyFile(kData + "/ocrv3_mrz.txt", p); },
                       "holds 37 symbols, the network reads 43"},
        DictionaryCase{"EnglishDictionaryForTheMrz", CRNN_TYPE_MRZ, "ocrv3_mrz.txt",
                       [](const std::string& p) { copyFile(kData + "/ocrv3_en.txt", p); },
                       "holds 43 symbols, the network reads 37"},
        // The count fits, but "O", "L" and "N" would read digits as letters.
        DictionaryCase{"MrzCharactersOutOfPlace", CRNN_TYPE_MRZ, "ocrv3_mrz.txt",
                       [](const std::string& p) {
                         // One '<', 26 letters and 10 digits make the 37 lines the network
                         // expects, so the count check passes. But '<' lands on class 1 instead of
                         // 11, the letters on 2 to 27 instead of 12 to 37 and the digits on 28 to
                         // 37 instead of 1 to 10.
                         std::string lines = "<\n";
                         // The character is turned into a string first, because adding a char to a
                         // literal would move the pointer instead of joining text.
                         for (char c = 'A'; c <= 'Z'; ++c) lines += std::string(1, c) + "\n";
                         for (char c = '0'; c <= '9'; ++c) lines += std::string(1, c) + "\n";
                         writeFile(p, lines);
                       },
                       "does not hold the MRZ characters"},
        DictionaryCase{"RandomBytes", CRNN_TYPE_MRZ, "ocrv3_mrz.txt",
                       [](const std::string& p) {
                         // 74 bytes is what 37 one-byte symbols with their newlines take, so the
                         // size of the file gives no reason to refuse it.
                         std::string bytes(74, '\0');
                         unsigned v = 7;
                         // A linear congruential generator with a fixed start, so each run writes
                         // the same bytes. Unsigned overflow wraps by definition, and the shift
                         // takes higher bits because the lowest ones repeat after a few values.
                         for (char& b : bytes) b = static_cast<char>((v = v * 1103515245u + 12345u) >> 16);
                         writeFile(p, bytes);
                       },
                       "is not one symbol"},
        DictionaryCase{"Png", CRNN_TYPE_EN_V3, "ocrv3_en.txt",
                       [](const std::string& p) {
                         std::vector<unsigned char> png;
                         ASSERT_TRUE(cv::imencode(".png", cv::Mat(2, 2, CV_8UC3, cv::Scalar(9, 9, 9)), png));
                         writeFile(p, std::string(png.begin(), png.end()));
                       },
                       "line 1 is not one symbol"},
        DictionaryCase{"LinkToDevNull", CRNN_TYPE_EN, "ocrv3_en.txt",
                       [](const std::string& p) {
                         // The link cannot be created while a file of that name exists. Reading
                         // /dev/null gives no bytes, so without a check of the file kind the
                         // message would be that the dictionary is empty.
                         fs::remove(p);
                         fs::create_symlink("/dev/null", p);
                       },
                       "is not a regular file"},
        // A pipe would block the start-up; it is refused without being opened for reading.
        DictionaryCase{"Pipe", CRNN_TYPE_CN, "ocrv3_cn.txt",
                       [](const std::string& p) {
                         // mkfifo fails on an existing name, so the regular file goes first. The
                         // ASSERT is allowed here because the lambda returns nothing.
                         fs::remove(p);
                         ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
                       },
                       "is not a regular file"},
        // Larger than its 8 symbols can be in UTF-8: refused before it is read.
        DictionaryCase{"Oversized", CRNN_TYPE_CN, "ocrv3_cn.txt",
                       [](const std::string& p) { writeFile(p, std::string(41, 'x')); }, "bytes, more than"}),
    [](const ::testing::TestParamInfo<DictionaryCase>& info) { return std::string(info.param.name); });

// The network that reads fewer classes than the English restricted columns
// reach cannot take the English dictionary.
TEST_F(CrnnLoad, NarrowNetworkRefusesTheEnglishDictionary) {
  // This network reads 38 symbols, which with the blank and the final space makes 40 classes. The
  // English dictionary has letters up to class 43, so a lookup by those columns would reach past
  // the network's output.
  copyFile(kData + "/crnn40.p", dir_.file("ocrv4_en.p"));
  CrnnNet net;
  int rc = 0;
  const std::string log = captured([&] { rc = net.initModel(dir_.path(), CRNN_TYPE_EN); });
  EXPECT_EQ(rc, -1002);
  EXPECT_TRUE(contains(log, "holds 43 symbols, the network reads 38")) << log;
  EXPECT_FALSE(net.isLoaded());
}

TEST_F(CrnnLoad, ReloadReplacesDictionaryInsteadOfShiftingIt) {
  CrnnNet net;
  ASSERT_EQ(net.initModel(dir_.path(), CRNN_TYPE_MRZ), 0);
  // A copy, not a reference, since the second load rewrites net.keys and the comparison needs the
  // old contents.
  const auto keys = net.keys;
  ASSERT_EQ(net.initModel(dir_.path(), CRNN_TYPE_MRZ), 0);
  EXPECT_EQ(net.keys, keys);
  EXPECT_EQ(net.keysAlnum.size(), 39u);
  EXPECT_EQ(net.keysAlpha.size(), 29u);
  EXPECT_EQ(net.keysNum.size(), 13u);
  // and the reloaded recogniser still reads
  net.type = CRNN_TYPE_MRZ;
  // In the MRZ dictionary class 12 is 'A' and class 11 is '<', so a list shifted by even one entry
  // would show up in the text.
  cv::Mat img = stripes({0, 12, 0, 11, 0});
  // A direct call skips the crnn_extract functions, so the network input is set here to the 20
  // columns of the line before it is read.
  ASSERT_EQ(net.resizeShape(0, img.cols), 0);
  EXPECT_EQ(net.getTextLine(img, 0, 'O', 0.3f).text, "A<");
}

struct LoadFailure {
  const char* name;
  // Takes the directory as an argument because the cases are built before any test has created
  // one.
  std::function<void(const TempDir&)> prepare;
  int type;
  int rc;
  // A function for the same reason: the expected text holds the path of a temporary directory that
  // is known only when the test runs.
  std::function<std::string(const TempDir&)> message;
};

class CrnnLoadFailure : public CrnnLoad, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(CrnnLoadFailure, ReportsAndLeavesNoUsableRecogniser) {
  const LoadFailure& c = GetParam();
  // The files are spoilt before the first load, unlike in CrnnDictionary, so this covers an object
  // that has never held a working network.
  c.prepare(dir_);
  CrnnNet net;
  int rc = 0;
  const std::string log = captured([&] { rc = net.initModel(dir_.path(), c.type); });
  EXPECT_EQ(rc, c.rc);
  EXPECT_TRUE(contains(log, c.message(dir_))) << log;
  EXPECT_FALSE(net.isLoaded());
  // The keys must be empty even where the dictionary itself is good, as in EngineRejectsBody: a
  // failed load may not leave half of a recogniser behind.
  EXPECT_TRUE(net.keys.empty());
  EXPECT_TRUE(net.getTextLine(stripes({0, 5, 0}), 0, 'X', 0.3f).text.empty());
}

// The cases follow the loader through its steps: file names, container, engine, session,
// dictionary. An unknown type has no file name to print, which is why its message holds two spaces
// before "fail.".
INSTANTIATE_TEST_SUITE_P(
    Cases, CrnnLoadFailure,
    ::testing::Values(
        LoadFailure{"MissingModel", [](const TempDir& d) { fs::remove(d.file("ocrv4_en.p")); },
                    CRNN_TYPE_EN, -1002,
                    [](const TempDir& d) { return "model file not found: " + d.file("ocrv4_en.p"); }},
        LoadFailure{"MissingDictionary",
                    [](const TempDir& d) { fs::remove(d.file("ocrv3_mrz.txt")); }, CRNN_TYPE_MRZ,
                    -1002,
                    [](const TempDir& d) { return "keys file not found: " + d.file("ocrv3_mrz.txt"); }},
        LoadFailure{"UnknownType", [](const TempDir&) {}, 7, -1002,
                    [](const TempDir&) { return std::string("load model  fail."); }},
        LoadFailure{"ShortFile",
                    [](const TempDir& d) { writeFile(d.file("ocrv4_cn.p"), std::string(100, 'x')); },
                    CRNN_TYPE_CN, -1002,
                    [](const TempDir& d) { return "load model " + d.file("ocrv4_cn.p") + " fail."; }},
        LoadFailure{"EngineRejectsBody",
                    [](const TempDir& d) { writeFile(d.file("ocrv3_en.p"), garbageContainer()); },
                    CRNN_TYPE_EN_V3, -1002,
                    [](const TempDir& d) { return "load model " + d.file("ocrv3_en.p") + " fail."; }},
        // The network loads but cannot run on a line: no session is handed out.
        LoadFailure{"SessionCannotBeCreated",
                    [](const TempDir& d) {
                      // The container and the network in it are accepted, so the failure comes at
                      // the later step of creating a session and must still return the
                      // load-failure code.
                      copyFile(kData + "/crnn_fixed64.p", d.file("ocrv4_en.p"));
                    },
                    CRNN_TYPE_EN, -1002,
                    [](const TempDir& d) { return "load model " + d.file("ocrv4_en.p") + " fail."; }},
        LoadFailure{"DictionaryCannotBeRead",
                    [](const TempDir& d) {
                      // The name exists, so the check for a missing keys file passes and the later
                      // check of the file kind has to catch the directory. The regular file is
                      // removed first because it would block the creation.
                      fs::remove(d.file("ocrv3_cn.txt"));
                      fs::create_directory(d.file("ocrv3_cn.txt"));
                    },
                    CRNN_TYPE_CN, -1002,
                    [](const TempDir& d) {
                      return "dict [" + d.file("ocrv3_cn.txt") + "] is not a regular file";
                    }}),
    [](const ::testing::TestParamInfo<LoadFailure>& info) { return std::string(info.param.name); });

// Both files are looked up before either is read, so a missing dictionary does not cost the
// reading of a whole model.
TEST_F(CrnnLoad, MissingDictionaryIsReportedBeforeTheModelIsRead) {
  fs::remove(dir_.file("ocrv3_en.txt"));
  CrnnNet net;
  const std::string log = captured([&] { net.initModel(dir_.path(), CRNN_TYPE_EN); });
  EXPECT_FALSE(contains(log, "load model [")) << log;  // the container reader never ran
}

struct VersionCase {
  const char* version;
  int type;
  // Drives three checks at once: the return code, the presence of the upgrade message and whether
  // the recogniser is loaded.
  bool accepted;
};

class CrnnVersionGate : public CrnnLoad, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(CrnnVersionGate, RefusesOldModels) {
  const VersionCase& c = GetParam();
  // The models directory has no gbk files, so they are added for every case. The dictionary is the
  // Chinese fixture under another name.
  copyFile(kData + "/" + recogniser_fixture("ocrv3_gbk.p"), dir_.file("ocrv3_gbk.p"));
  copyFile(kData + "/ocrv3_cn.txt", dir_.file("ocrv3_gbk.txt"));
  // The last branch serves both CRNN_TYPE_MRZ and CRNN_TYPE_MRZ_L, which load the same model file.
  const std::string model = dir_.file(c.type == CRNN_TYPE_GBK ? "ocrv3_gbk.p"
                                      : c.type == CRNN_TYPE_EN ? "ocrv4_en.p"
                                                               : "ocrv3_mrz.p");
  // Only the version characters change. The body stays loadable, so a refusal can come from
  // nothing but the version.
  setVersion(model, c.version);
  CrnnNet net;
  int rc = 0;
  const std::string log = captured([&] { rc = net.initModel(dir_.path(), c.type); });
  // An old model gives -1, which callers can tell from -1002 for a file that is missing or cannot
  // be loaded.
  EXPECT_EQ(rc, c.accepted ? 0 : -1) << c.version;
  // Comparing two truth values tests both directions: the message must appear on refusal and must
  // be absent on success.
  EXPECT_EQ(contains(log, "load model " + model + " fail. please upgrade model version"),
            !c.accepted)
      << log;
  EXPECT_EQ(net.isLoaded(), c.accepted);
}

// The pairs sit on either side of each limit: 3.10 is refused and 3.11 accepted for the MRZ types,
// 3.14 refused and 3.15 accepted for GBK. The English type takes even 0.01, and text that is no
// number is refused where a limit applies.
INSTANTIATE_TEST_SUITE_P(Versions, CrnnVersionGate,
                         ::testing::Values(VersionCase{"3.10", CRNN_TYPE_MRZ, false},
                                           VersionCase{"3.11", CRNN_TYPE_MRZ, true},
                                           VersionCase{"3.10", CRNN_TYPE_MRZ_L, false},
                                           VersionCase{"abcd", CRNN_TYPE_MRZ, false},
                                           VersionCase{"3.14", CRNN_TYPE_GBK, false},
                                           VersionCase{"3.15", CRNN_TYPE_GBK, true},
                                           VersionCase{"0.01", CRNN_TYPE_EN, true}));

TEST_F(CrnnLoad, GpuOptionAppliesToEnglishAndMrzOnly) {
  // Set before the loads, because the device is chosen while initModel runs and not at the first
  // reading.
  g_model_opt = 1;
  struct {
    int type;
    bool gpu;
  } cases[] = {{CRNN_TYPE_EN, true}, {CRNN_TYPE_EN_V3, true}, {CRNN_TYPE_MRZ, true},
               {CRNN_TYPE_CN, false}};
  for (const auto& c : cases) {
    CrnnNet net;
    // A value that no load returns, so that a lambda which did not assign it cannot pass for
    // success.
    int rc = -9;
    const std::string log = captured([&] { rc = net.initModel(dir_.path(), c.type); });
    ASSERT_EQ(rc, 0) << c.type;
    EXPECT_EQ(contains(log, "use gpu: metal"), c.gpu) << c.type;
    // With the GPU option the interpreter gets one thread, otherwise two. The Chinese recogniser
    // keeps its two threads although the option is set.
    EXPECT_EQ(net.interpreter->numThread(), c.gpu ? 1 : 2) << c.type;
    // without a GPU the recogniser falls back to the CPU and still reads
    net.type = c.type;
    cv::Mat img = stripes({0, 2, 0});
    net.resizeShape(0, img.cols);
    // Size counts bytes. Class 2 is the digit "1" in the English and MRZ dictionaries, one byte,
    // but "国" in the Chinese one, which takes three bytes in UTF-8.
    EXPECT_EQ(net.getTextLine(img, 0, 'X', 0.3f).text.size(), c.type == CRNN_TYPE_CN ? 3u : 1u);
  }
  // The option is a global and would otherwise outlive this test.
  g_model_opt = 0;
}

TEST_F(CrnnLoad, SessionFlagRefusesWork) {
  CrnnNet net;
  ASSERT_EQ(net.initModel(dir_.path(), CRNN_TYPE_EN), 0);
  net.type = CRNN_TYPE_EN;
  ASSERT_EQ(net.resizeShape(0, 100), 0);
  // The order is batch, channels, height, width, so resizeShape changes the last entry alone.
  EXPECT_EQ(net.getSessionInput().shape, (std::vector<int>{1, 3, 48, 100}));
  EXPECT_EQ(net.resizeShape(1, 200), -1);
  // A refused resize must leave the previous shape, or a later reading would run at a width nobody
  // asked for.
  EXPECT_EQ(net.getSessionInput().shape, (std::vector<int>{1, 3, 48, 100}));

  std::string log = captured([&] { EXPECT_EQ(net.getSession(1), nullptr); });
  EXPECT_TRUE(contains(log, "session error")) << log;

  TextLine line;
  log = captured([&] { line = net.getTextLine(stripes({0, 5, 0}), 1, 'X', 0.3f); });
  EXPECT_TRUE(line.text.empty());
  EXPECT_TRUE(line.scores.empty());
  EXPECT_TRUE(contains(log, "session error")) << log;
  // "runsession" is logged when the network runs, so its absence shows that the refusal came
  // before any inference. Other tests rely on the same mark.
  EXPECT_FALSE(contains(log, "runsession")) << log;  // nothing ran
}

TEST_F(CrnnLoad, GetTextLineRefusesImagesNotShapedForTheNetwork) {
  CrnnNet net;
  ASSERT_EQ(net.initModel(dir_.path(), CRNN_TYPE_EN), 0);
  net.type = CRNN_TYPE_EN;
  // Each image breaks one condition: one channel instead of three, 20 rows instead of 48, 16 bits
  // instead of 8, and no pixels at all. The first three have 16 columns, so the width is not what
  // is refused.
  cv::Mat grey(48, 16, CV_8UC1, cv::Scalar(30));
  cv::Mat shortLine(20, 16, CV_8UC3, cv::Scalar(30, 30, 30));
  cv::Mat wide16(48, 16, CV_16UC3, cv::Scalar(30, 30, 30));
  for (const cv::Mat& img : {grey, shortLine, wide16, cv::Mat()}) {
    TextLine line;
    const std::string log = captured([&] { line = net.getTextLine(img, 0, 'X', 0.3f); });
    EXPECT_TRUE(line.text.empty());
    EXPECT_FALSE(contains(log, "runsession")) << log;
  }
}

TEST_F(CrnnLoad, UnloadedRecogniserDoesNotRun) {
  CrnnNet net;
  // With a valid type the missing session is the one reason left to refuse the reading.
  net.type = CRNN_TYPE_EN;
  EXPECT_EQ(net.resizeShape(0, 100), -1);
  TextLine line;
  const std::string log = captured([&] { line = net.getTextLine(stripes({0, 5, 0}), 0, 'X', 0.3f); });
  EXPECT_TRUE(line.text.empty());
  EXPECT_TRUE(contains(log, "session error")) << log;
}

TEST(NormalizeRun, MapsByteRangeToMinusOneToOne) {
  cv::Mat img(2, 2, CV_8UC3);
  img.at<cv::Vec3b>(0, 0) = {0, 0, 0};
  img.at<cv::Vec3b>(0, 1) = {255, 255, 255};
  img.at<cv::Vec3b>(1, 0) = {0, 51, 255};
  img.at<cv::Vec3b>(1, 1) = {102, 153, 204};
  // Works in place and changes the element type of img from bytes to floats, so the pixels must be
  // read as Vec3f afterwards.
  Normalize_Run(img, mean_, scale_, true);
  ASSERT_EQ(img.type(), CV_32FC3);
  const cv::Vec3f a = img.at<cv::Vec3f>(0, 0), b = img.at<cv::Vec3f>(0, 1),
                  c = img.at<cv::Vec3f>(1, 0), d = img.at<cv::Vec3f>(1, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(a[i], -1.0f);
    EXPECT_FLOAT_EQ(b[i], 1.0f);
  }
  // Fractions such as 51 / 255 have no exact binary form, so these values are compared within a
  // tolerance.
  EXPECT_NEAR(c[1], -0.6f, 1e-6);
  EXPECT_NEAR(d[0], -0.2f, 1e-6);
  EXPECT_NEAR(d[2], 0.6f, 1e-6);
}

TEST(NormalizeRun, WithoutFlagUsesRawValuesAndSkipsShortVectors) {
  cv::Mat img(1, 1, CV_8UC1, cv::Scalar(10));
  Normalize_Run(img, {4.0f}, {0.5f}, false);
  ASSERT_EQ(img.type(), CV_32FC1);
  // Without the flag there is no division by 255: the mean is taken off the raw value and the
  // result is scaled, (10 - 4) * 0.5 = 3.
  EXPECT_FLOAT_EQ(img.at<float>(0, 0), 3.0f);
  cv::Mat four(1, 1, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  Normalize_Run(four, mean_, scale_, true);  // 3 entries for 4 channels: left alone
  EXPECT_EQ(four.type(), CV_8UC4);
}

// ---------------------------------------------------------------------------
// The instances: init_crnn / uninit_crnn
// ---------------------------------------------------------------------------

class CrnnInit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The instances are globals, so objects left by an earlier test are dropped before this one
    // starts.
    uninit_crnn();
    fillModelsDir(dir_);
  }
  void TearDown() override {
    uninit_crnn();
    // uninit_crnn keeps the device option, so it has to be reset separately or later tests would
    // load with it.
    g_model_opt = 0;
  }
  int init(int opt = 0) {
    // init_crnn takes a non-const char pointer, so it gets a writable, zero-terminated copy of the
    // path that lives until the call returns.
    std::string d = dir_.path();
    return init_crnn(&d[0], opt);
  }
  TempDir dir_;
};

// Tells whether the objects exist, not whether they hold a network: after a failed init_crnn all
// six exist although some are not loaded.
bool allCreated() {
  return g_crnnNet && g_crnnNet_v3 && g_crnnNet_cn && g_crnnNet_mrz && g_dbNet && g_dbNet_mrz;
}

TEST_F(CrnnInit, LoadsAllSixAndWritesTypes) {
  std::string log;
  log = captured([&] { EXPECT_EQ(init(), 0); });
  ASSERT_TRUE(allCreated());
  EXPECT_TRUE(g_crnnNet->isLoaded() && g_crnnNet_v3->isLoaded() && g_crnnNet_cn->isLoaded() &&
              g_crnnNet_mrz->isLoaded());
  EXPECT_TRUE(g_dbNet->isLoaded() && g_dbNet_mrz->isLoaded());
  EXPECT_EQ(g_crnnNet->type, CRNN_TYPE_EN);
  EXPECT_EQ(g_crnnNet_v3->type, CRNN_TYPE_EN_V3);
  EXPECT_EQ(g_crnnNet_cn->type, CRNN_TYPE_CN);
  EXPECT_EQ(g_crnnNet_mrz->type, CRNN_TYPE_MRZ);
  EXPECT_EQ(g_crnnNet->numThread, 2);
  EXPECT_EQ(g_dbNet->numThread, 2);
  EXPECT_EQ(g_dbNet_mrz->numThread, 2);
  // loaded in the fixed order
  std::size_t at = 0;
  // Each search starts at the previous match, so a file that was loaded out of turn is not found
  // and the test fails on its name.
  for (const char* f : {"ocrv4_en.p", "ocrv3_en.p", "ocrv4_cn.p", "ocrv3_mrz.p", "boxv3.p",
                        "det_mrz.p"}) {
    const std::size_t next = log.find("model [" + dir_.file(f) + "] loaded", at);
    ASSERT_NE(next, std::string::npos) << f << "\n" << log;
    at = next;
  }
}

struct InitFailure {
  const char* missing;
  const char* message;
  int loadedRecognisers;  // how many of en, env3, cn, mrz loaded before the stop
  // The mrz detector needs no field of its own: it is loaded last, so it stays unloaded in every
  // failure case.
  bool boxLoaded;
};

class CrnnInitFailure : public CrnnInit, public ::testing::WithParamInterface<InitFailure> {};

TEST_P(CrnnInitFailure, StopsAtTheFirstFailureAndKeepsTheObjects) {
  const InitFailure& c = GetParam();
  // The file is removed after SetUp has filled the directory, so all the other files are in place
  // and the stop has one cause.
  fs::remove(dir_.file(c.missing));
  int rc = 0;
  const std::string log = captured([&] { rc = init(); });
  EXPECT_EQ(rc, -1002);
  // The path appears in the loader's own message and the text of c.message comes from init_crnn,
  // so their positions show which of the two spoke first.
  const std::size_t own = log.find(dir_.file(c.missing));
  const std::size_t step = log.find(c.message);
  ASSERT_NE(own, std::string::npos) << log;
  ASSERT_NE(step, std::string::npos) << log;
  EXPECT_LT(own, step);  // the loader's message comes first
  ASSERT_TRUE(allCreated());
  // Must list the instances in the order init_crnn loads them, as the loop compares the index with
  // the number loaded. With ocrv4_cn.p missing that number is 2: entries 0 and 1 are loaded, 2 and
  // 3 are not.
  CrnnNet* order[] = {g_crnnNet, g_crnnNet_v3, g_crnnNet_cn, g_crnnNet_mrz};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(order[i]->isLoaded(), i < c.loadedRecognisers) << i;
    EXPECT_EQ(order[i]->type, -1) << i;  // types are written only after all loads
    EXPECT_EQ(order[i]->numThread, 0) << i;
  }
  EXPECT_EQ(g_dbNet->isLoaded(), c.boxLoaded);
  EXPECT_FALSE(g_dbNet_mrz->isLoaded());
}

// One case for each load step, in loading order, so the count of loaded recognisers goes from 0 to
// 4. Only the last case gets past the box detector.
INSTANTIATE_TEST_SUITE_P(
    Steps, CrnnInitFailure,
    ::testing::Values(InitFailure{"ocrv4_en.p", "load en model error!\n", 0, false},
                      InitFailure{"ocrv3_en.p", "load en v3 model error!\n", 1, false},
                      InitFailure{"ocrv4_cn.p", "load cn model error!\n", 2, false},
                      InitFailure{"ocrv3_mrz.p", "load mrz model error!\n", 3, false},
                      InitFailure{"boxv3.p", "load box model error!\n", 4, false},
                      InitFailure{"det_mrz.p", "load mrz detect model error!\n", 4, true}));

// A file that exists but is no container gives the same code as a missing one, and the detectors
// that come after it are not tried.
TEST_F(CrnnInit, UnreadableModelFileGivesItsCode) {
  writeFile(dir_.file("ocrv3_mrz.p"), std::string(799, 'x'));
  const std::string log = captured([&] { EXPECT_EQ(init(), -1002); });
  EXPECT_TRUE(contains(log, "load mrz model error!")) << log;
  EXPECT_FALSE(contains(log, "model [" + dir_.file("boxv3.p") + "] loaded")) << log;
}

TEST_F(CrnnInit, ReadingWithRecogniserThatDidNotLoadIsRefused) {
  fs::remove(dir_.file("ocrv4_cn.p"));
  captured([&] { EXPECT_EQ(init(), -1002); });
  // The object exists after the failed load, so a null check alone would let the reading through;
  // the loaded state has to be checked as well.
  ASSERT_NE(g_crnnNet_cn, nullptr);
  TextLine line;
  const std::string log = captured([&] { line = crnn_extract_cn(stripes({0, 1, 0})); });
  EXPECT_TRUE(line.text.empty());
  EXPECT_TRUE(line.scores.empty());
  EXPECT_TRUE(contains(log, "load  model first!\n")) << log;
  EXPECT_FALSE(contains(log, "runsession")) << log;
}

TEST_F(CrnnInit, UninitLogsSixLinesThenNone) {
  captured([&] { ASSERT_EQ(init(), 0); });
  const std::string first = captured([] { uninit_crnn(); });
  // The whole text is compared, so the order of release is fixed too: it matches the order of
  // loading.
  EXPECT_EQ(first,
            "unload crnn en model.\nunload crnn env3 model.\nunload crnn_cn model.\n"
            "unload crnn_mrz model.\nunload crnn_detect model.\nunload mrz_detect model.\n");
  EXPECT_EQ(g_crnnNet, nullptr);
  EXPECT_EQ(g_dbNet_mrz, nullptr);
  // The pointers are null after the first call, so a second call has nothing to release and prints
  // nothing.
  EXPECT_EQ(captured([] { uninit_crnn(); }), "");
}

TEST_F(CrnnInit, SecondInitReplacesTheFirstObjects) {
  captured([&] { ASSERT_EQ(init(), 0); });
  // Run twice: under LeakSanitizer the first call's six objects would show up.
  const std::string log = captured([&] { ASSERT_EQ(init(), 0); });
  // init_crnn releases the old instances itself, so a caller may repeat it without calling
  // uninit_crnn in between.
  EXPECT_TRUE(contains(log, "unload crnn en model.")) << log;
  EXPECT_EQ(crnn_extract_en(stripes({0, 18, 0}), 'O').text, "A");
}

TEST_F(CrnnInit, NullDirectoryIsRefused) {
  // A missing directory name gives -1, not the load-failure code, and no object is created for it.
  captured([] { EXPECT_EQ(init_crnn(nullptr, 0), -1); });
  EXPECT_EQ(g_crnnNet, nullptr);
}

TEST_F(CrnnInit, DeviceOptionReachesTheRecognisers) {
  std::string log = captured([&] { ASSERT_EQ(init(1), 0); });
  EXPECT_EQ(g_model_opt, 1);
  std::size_t n = 0;
  // Counts the occurrences. Moving one character past each match avoids finding the same one
  // again, and the loop ends when find reports none.
  for (std::size_t at = log.find("use gpu: metal"); at != std::string::npos;
       at = log.find("use gpu: metal", at + 1))
    ++n;
  EXPECT_EQ(n, 3u);  // en, en v3, mrz; never the Chinese recogniser
  EXPECT_EQ(g_crnnNet_cn->interpreter->numThread(), 2);
  EXPECT_EQ(g_crnnNet_mrz->interpreter->numThread(), 1);
  uninit_crnn();
  EXPECT_EQ(g_model_opt, 1);  // kept by uninit
}

// Before any init_crnn every reading is refused.
TEST(CrnnBeforeInit, RefusesEveryReading) {
  // Other tests may have run before this one, so the state before any init_crnn is restored first.
  uninit_crnn();
  // The image is checked before the instances: with both missing, the empty image is what gets
  // reported.
  std::string log = captured([] { EXPECT_TRUE(crnn_extract_mrz(cv::Mat(), 'O').text.empty()); });
  EXPECT_TRUE(contains(log, "crnn_extract empty")) << log;
  log = captured([] { EXPECT_TRUE(crnn_extract_mrz(stripes({0, 5}), 'O').text.empty()); });
  EXPECT_TRUE(contains(log, "load  model first!\n")) << log;
  log = captured([] { EXPECT_TRUE(crnn_extract_name(stripes({0, 5}), 1, 'O').text.empty()); });
  EXPECT_TRUE(contains(log, "load  model first!\n")) << log;
}

// ---------------------------------------------------------------------------
// Reading lines with the loaded instances
// ---------------------------------------------------------------------------

class CrnnRead : public CrnnInit {
 protected:
  void SetUp() override {
    // The base set-up must come first, as it fills the directory that init reads from.
    CrnnInit::SetUp();
    captured([&] { ASSERT_EQ(init(), 0); });
  }
};

// A crop read again (under another mode too) is decoded from the kept scores
// of its first run, exactly as a run would decode it; another crop, a crop
// pushed out by eight newer ones, and any crop after crnn_forget_runs run the
// network.
TEST_F(CrnnRead, RepeatedInputIsDecodedFromTheKeptRun) {
  CrnnNet* net = g_crnnNet_mrz;
  const cv::Mat line = stripes({1, 12, 11, 5});
  const auto read = [&](const cv::Mat& m, char mode) { return crnn_extract_mrz(m, mode).text; };
  // Runs kept from earlier readings would change the counts below, so the store is emptied and the
  // counter is taken as a starting point.
  crnn_forget_runs();
  const int before = net->runCount();
  const std::string first = read(line, 'O');
  // The mode affects the decoding and not the network's scores, so this second reading needs no
  // run of its own.
  const std::string letters = read(line, 'L');
  EXPECT_EQ(net->runCount(), before + 1);
  crnn_forget_runs();
  EXPECT_EQ(read(line, 'L'), letters);  // the same decoding after a real run
  EXPECT_EQ(read(line, 'O'), first);
  EXPECT_EQ(first, "0A<4");
  EXPECT_EQ(net->runCount(), before + 2);

  cv::Mat changed = line.clone();
  // The last pixel of the 16 x 48 line, so a comparison that stopped early or looked at a sample
  // of the pixels would take the two lines for equal.
  changed.at<cv::Vec3b>(47, 15) = cv::Vec3b(0, 0, 0);  // one pixel differs
  read(changed, 'O');
  EXPECT_EQ(net->runCount(), before + 3);
  // Eight new inputs that differ in the fifth stripe, classes 2 to 9. They fill the store and push
  // out both line and changed, giving 3 + 8 = 11 runs.
  for (int k = 0; k < 8; ++k) read(stripes({1, 12, 11, 5, k + 2}), 'O');
  EXPECT_EQ(net->runCount(), before + 11);
  read(line, 'O');  // pushed out by the eight newer inputs
  EXPECT_EQ(net->runCount(), before + 12);
  // The newest of the eight. Reading line again displaced just the oldest kept run, so this one is
  // still decoded without running the network.
  read(stripes({1, 12, 11, 5, 9}), 'O');  // still kept
  EXPECT_EQ(net->runCount(), before + 12);
}

struct ReadCase {
  const char* name;
  // Wraps a crnn_extract function together with its mode, so that functions with different
  // parameters can share one test body.
  std::function<TextLine(cv::Mat)> read;
  std::vector<int> classes;
  std::string text;
};

class CrnnReadFunctions : public CrnnRead, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(CrnnReadFunctions, ReadsTheStripes) {
  const ReadCase& c = GetParam();
  const TextLine line = c.read(stripes(c.classes));
  EXPECT_EQ(line.text, c.text);
  // A text without scores, or scores without a text, would both be wrong, so the two have to be
  // empty together.
  EXPECT_EQ(line.scores.empty(), line.text.empty());
  for (float s : line.scores) {
    EXPECT_GT(s, 0.0f);
    EXPECT_LE(s, 1.0f);
  }
}

// English dictionary: digits at classes 1..10, ':' 11, '<' 13, '>' 15, letters
// at 18..43. A restricted mode reads a stripe as the nearest allowed class:
// ':' (60) as '9' (55), '>' (80) as '<' (70). MRZ dictionary: digits 1..10, '<' 11, letters 12..37. Chinese
// fixture: 中 国 年 月 日 0 1 2 at 1..8.
INSTANTIATE_TEST_SUITE_P(
    Functions, CrnnReadFunctions,
    ::testing::Values(
        ReadCase{"EnWholeDictionary", [](cv::Mat m) { return crnn_extract_en(m, 'X'); },
                 {0, 18, 11, 2, 15, 0}, "A:1>"},
        ReadCase{"EnMrzCharacters", [](cv::Mat m) { return crnn_extract_en(m, 'O'); },
                 {0, 18, 11, 2, 15, 0}, "A91<"},
        ReadCase{"EnOwnThreshold", [](cv::Mat m) { return crnn_extract_en(m, 'O', 0.3f); },
                 {0, 43, 0, 43, 0}, "ZZ"},
        ReadCase{"EnV3Letters", [](cv::Mat m) { return crnn_extract_en_v3(m, 'L'); },
                 {0, 20, 21, 13, 0}, "CD<"},
        ReadCase{"EnV3Digits", [](cv::Mat m) { return crnn_extract_en_v3(m, 'N'); },
                 {0, 5, 5, 0, 5, 15, 0}, "44<"},
        ReadCase{"EnV3LetterThenDigits", [](cv::Mat m) { return crnn_extract_en_v3(m, 'A'); },
                 {0, 20, 0, 3, 4, 0}, "C23"},
        ReadCase{"MrzCharacters", [](cv::Mat m) { return crnn_extract_mrz(m, 'O'); },
                 {0, 12, 11, 37, 1, 10, 0}, "A<Z09"},
        ReadCase{"MrzLetters", [](cv::Mat m) { return crnn_extract_mrz(m, 'L'); },
                 {0, 12, 13, 11, 0}, "AB<"},
        ReadCase{"Chinese", [](cv::Mat m) { return crnn_extract_cn(m); }, {0, 1, 2, 0, 6, 0},
                 "中国0"},
        ReadCase{"ChineseDate", [](cv::Mat m) { return crnn_extract_cn_date(m); },
                 {0, 3, 4, 5, 0}, "年月日"},
        ReadCase{"NameReader", [](cv::Mat m) { return crnn_extract_name(m, CRNN_TYPE_MRZ, 'L'); },
                 {0, 12, 0, 12, 13, 0}, "AAB"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// init_crnn loads no gbk instance, so this reading is refused even though all the others work.
TEST_F(CrnnRead, GbkIsNeverLoaded) {
  TextLine line;
  const std::string log = captured([&] { line = crnn_extract_gbk(stripes({0, 5, 0})); });
  EXPECT_TRUE(line.text.empty());
  EXPECT_TRUE(contains(log, "load  model first!\n")) << log;
}

TEST_F(CrnnRead, RefusedTypes) {
  // The two named types can be loaded by initModel, yet init_crnn makes no instance for them; -1
  // is the type of an object that init_crnn has not finished, and 6 stands for no recogniser.
  for (int type : {CRNN_TYPE_GBK, CRNN_TYPE_MRZ_L, -1, 6}) {
    TextLine line;
    std::string log = captured([&] { line = _crnn_extract(stripes({0, 5, 0}), type, 'X', 0.3f); });
    EXPECT_TRUE(line.text.empty()) << type;
    EXPECT_TRUE(contains(log, "load  model first!\n")) << type << log;
    // an empty image is reported first, and only that
    log = captured([&] { line = _crnn_extract(cv::Mat(), type, 'X', 0.3f); });
    EXPECT_TRUE(contains(log, "crnn_extract empty")) << log;
    EXPECT_FALSE(contains(log, "load  model first!")) << log;
  }
}

TEST_F(CrnnRead, TieGoesToTheFirstClass) {
  // class 1 ("0") and class 44 (" ") score exactly alike on this stripe
  const TextLine line = crnn_extract_en(stripes({0, 1, 0}), 'X');
  // Taking the last of two equal scores would give a space here, so the search must replace its
  // best class on a strictly greater score alone.
  EXPECT_EQ(line.text, "0");
  ASSERT_EQ(line.scores.size(), 1u);
  // Two equal classes share the probability, so neither can reach one half.
  EXPECT_LT(line.scores[0], 0.5f);
}

TEST_F(CrnnRead, RepeatedSymbolsCollapseUnlessSeparated) {
  // Three equal steps in a row are one symbol; in the next line a blank between two equal steps
  // makes them two.
  EXPECT_EQ(crnn_extract_en(stripes({0, 5, 5, 5, 0}), 'X').text, "4");
  EXPECT_EQ(crnn_extract_en(stripes({0, 5, 0, 5, 0}), 'X').text, "44");
  // wider stripes span several steps and still read once
  EXPECT_EQ(crnn_extract_en(stripes({0, 5, 0, 6}, 12), 'X').text, "45");
}

// The length of the first reading with the whole dictionary decides whether mode 'B' decodes the
// line again, so the cases differ mainly in how many symbols they hold.
struct ModeBCase {
  std::vector<int> classes;
  std::string text;
};

class CrnnModeB : public CrnnRead, public ::testing::WithParamInterface<ModeBCase> {};

TEST_P(CrnnModeB, RedecodesByLength) {
  EXPECT_EQ(crnn_extract_en(stripes(GetParam().classes), 'B').text, GetParam().text);
}

// '>' (class 15) lies nearest to '<' among digits and '<'; 'B' (19) has no
// digit nearby, so a digit step over it stays blank.
INSTANTIATE_TEST_SUITE_P(
    Lengths, CrnnModeB,
    ::testing::Values(ModeBCase{{0, 1, 2, 3, 4, 5, 6, 15, 0}, "012345>"},           // 7: kept
                      ModeBCase{{0, 1, 2, 3, 4, 5, 6, 7, 15, 0}, "0123456<"},       // 8: as "N"
                      ModeBCase{{0, 19, 15, 1, 2, 3, 4, 5, 6, 7, 0}, "B<0123456"},  // 9: as "A"
                      ModeBCase{{0, 19, 15, 1, 2, 3, 4, 5, 6, 7, 8, 0}, "B>01234567"}));  // 10

struct WidthCase {
  int rows, cols, width;
};

class CrnnScaledWidth : public CrnnRead, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(CrnnScaledWidth, ScalesToHeight48) {
  const WidthCase& c = GetParam();
  // Grey 250 is the blank, so nothing is read; the test looks only at the width the network was
  // given.
  cv::Mat img(c.rows, c.cols, CV_8UC3, cv::Scalar(250, 250, 250));
  crnn_extract_en(img, 'O');
  // The session input keeps the shape of the last run, so it can be read after the call.
  EXPECT_EQ(g_crnnNet->getSessionInput().shape, (std::vector<int>{1, 3, 48, c.width}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, CrnnScaledWidth,
                         ::testing::Values(WidthCase{30, 100, 160}, WidthCase{50, 101, 96},
                                           WidthCase{19, 95, 239}, WidthCase{96, 3, 1}));

TEST_F(CrnnRead, WidthZeroIsRefused) {
  // The product is cut, not rounded, so 0.96 becomes 0 and there would be no column to read.
  cv::Mat tall(100, 2, CV_8UC3, cv::Scalar(30, 30, 30));  // 48 / 100 * 2 = 0.96
  TextLine line;
  const std::string log = captured([&] { line = crnn_extract_en(tall, 'X'); });
  EXPECT_TRUE(line.text.empty());
  EXPECT_FALSE(contains(log, "runsession")) << log;
  EXPECT_TRUE(contains(log, "scales to width 0")) << log;
}

// A 2 x 4000 line scales to 96,000 columns, which took minutes and
// gigabytes; lines scaling beyond kCrnnMaxInputWidth are refused before any
// scaling or run, while one at the bound still reads.
TEST_F(CrnnRead, LinesWiderThanTheBoundAreRefused) {
  struct Case {
    int rows, cols;
    bool read;
  };
  // The readable cases lie exactly on the bound: 24 rows double to 48, so half the bound in
  // columns becomes the full bound, and the last line needs no scaling. One column more is
  // refused.
  for (const Case& c : {Case{2, 4000, false}, Case{1, 1 << 30, false}, Case{48, kCrnnMaxInputWidth + 1, false},
                        Case{24, kCrnnMaxInputWidth / 2, true}, Case{48, kCrnnMaxInputWidth, true}}) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    // A line of 2^30 columns (its scaled width overflows an int) is only a
    // header here: a refusal must come before any pixel is touched.
    static unsigned char pixel[3] = {200, 200, 200};
    // The long line is a header over the three bytes of pixel and owns no memory for its columns.
    // Reading or copying it would run past them, so this holds only as long as the refusal comes
    // first.
    const cv::Mat line = c.cols > (1 << 20) ? cv::Mat(c.rows, c.cols, CV_8UC3, pixel, cv::Mat::AUTO_STEP)
                                            : cv::Mat(c.rows, c.cols, CV_8UC3, cv::Scalar::all(200));
    // Both ways in are tried, because the name reader scales its line with patch_image before it
    // reaches the recogniser.
    for (int which = 0; which < 2; ++which) {
      const std::string log = captured([&] {
        if (which == 0) crnn_extract_en(line, 'X');
        else crnn_extract_name(line, CRNN_TYPE_MRZ, 'L');
      });
      EXPECT_EQ(contains(log, "runsession"), c.read) << log;
      EXPECT_EQ(contains(log, "more than 3200: refused"), !c.read) << log;
    }
  }
  // The bound also holds for direct calls to the recogniser, which do not pass through the extract
  // functions.
  EXPECT_EQ(g_crnnNet->resizeShape(0, kCrnnMaxInputWidth + 1), -1);
  cv::Mat wide(48, kCrnnMaxInputWidth + 1, CV_8UC3, cv::Scalar::all(200));
  const std::string log = captured([&] { EXPECT_TRUE(g_crnnNet->getTextLine(wide, 0, 'X', 0.3f).text.empty()); });
  EXPECT_FALSE(contains(log, "runsession")) << log;
}

TEST_F(CrnnRead, GreyAndBgraLinesReadLikeBgr) {
  const cv::Mat bgr = stripes({0, 18, 0, 2, 0});
  cv::Mat grey, bgra;
  // The three channels of a stripe are equal, so the grey image has the same levels and must read
  // the same once it is expanded to three channels.
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  const std::string want = crnn_extract_en(bgr, 'X').text;
  EXPECT_EQ(want, "A1");
  EXPECT_EQ(crnn_extract_en(grey, 'X').text, want);
  EXPECT_EQ(crnn_extract_en(bgra, 'X').text, want);
}

TEST_F(CrnnRead, OtherDepthsAreRefused) {
  cv::Mat img16, img32;
  // Multiplying by 257 maps 255 to 65535, the full 16-bit range, and the next line maps it to 1.
  // Both hold the same picture, so only the depth is a reason to refuse them.
  stripes({0, 18, 0}).convertTo(img16, CV_16UC3, 257.0);
  stripes({0, 18, 0}).convertTo(img32, CV_32FC3, 1.0 / 255);
  for (const cv::Mat& img : {img16, img32}) {
    TextLine line;
    const std::string log = captured([&] { line = crnn_extract_mrz(img, 'O'); });
    EXPECT_TRUE(line.text.empty());
    EXPECT_TRUE(contains(log, "unsupported image type")) << log;
  }
}

TEST_F(CrnnRead, LogsInferenceResultAndScoreStatistics) {
  std::string log = captured([] { crnn_extract_en_v3(stripes({0, 2, 3, 4, 0}), 'X'); });
  EXPECT_TRUE(contains(log, "runsession: ")) << log;
  EXPECT_TRUE(contains(log, " ms,  ")) << log;
  EXPECT_TRUE(contains(log, "ENV3_inference: [123]")) << log;
  // three scores: a list, each item ending in ", "
  const std::size_t at = log.find("score: ");
  ASSERT_NE(at, std::string::npos) << log;
  // "score: " has 7 characters, so the list starts at at + 7 and runs to the end of the line.
  const std::string list = log.substr(at + 7, log.find('\n', at) - at - 7);
  // Each item takes five characters for the number and two for the separator, so three scores need
  // 21.
  EXPECT_EQ(list.size(), 3u * 7u) << list;  // "0.xyz, " three times
  EXPECT_EQ(list.substr(list.size() - 2), ", ");

  std::vector<int> twelve = {0};
  for (int k = 1; k <= 12; ++k) twelve.push_back(k + 17);  // "ABCDEFGHIJKL"
  twelve.push_back(0);
  // With twelve symbols the log changes from the list of scores to the lowest score and its place.
  // The text is not compared, only the form of the log.
  log = captured([&] { crnn_extract_mrz(stripes(twelve), 'X'); });
  EXPECT_TRUE(contains(log, "MRZ_inference: [")) << log;
  EXPECT_TRUE(contains(log, "min_score: ")) << log;
  EXPECT_TRUE(contains(log, ", locate: ")) << log;
  // The line break is part of the search, because "min_score: " itself contains "score: ".
  EXPECT_FALSE(contains(log, "\nscore: ")) << log;

  // A line of blanks yields no symbol and so no score, and then neither form of the statistics is
  // printed.
  log = captured([] { crnn_extract_cn(stripes({0, 0, 0})); });
  EXPECT_TRUE(contains(log, "CN_inference: []")) << log;
  EXPECT_FALSE(contains(log, "score")) << log;
  log = captured([] { crnn_extract_en(stripes({0, 18, 0}), 'X'); });
  EXPECT_TRUE(contains(log, "EN_inference: [A]")) << log;
}

TEST_F(CrnnRead, SharesThePixelsWithoutChangingThem) {
  const cv::Mat img = stripes({0, 18, 0});
  const cv::Mat copy = img.clone();
  crnn_extract_en(img, 'O');
  // The infinity norm is the largest difference of any element, so zero means that no byte of the
  // caller's image changed.
  EXPECT_EQ(cv::norm(img, copy, cv::NORM_INF), 0.0);
}

// ---------------------------------------------------------------------------
// patch_image and the name reader
// ---------------------------------------------------------------------------

struct PatchCase {
  int cols, rows;
  // w is the width after scaling to 48 rows and outCols the width after padding; they are equal
  // where nothing is added.
  int w, outCols;
};

class PatchImage : public ::testing::TestWithParam<PatchCase> {};

TEST_P(PatchImage, ScalesAndPadsNarrowLines) {
  const PatchCase& c = GetParam();
  cv::Mat src(c.rows, c.cols, CV_8UC3, cv::Scalar(10, 20, 30));
  cv::Mat dst;
  const std::string log = captured([&] { patch_image(src, dst, 0, 48); });
  ASSERT_EQ(dst.rows, 48);
  EXPECT_EQ(dst.cols, c.outCols);
  EXPECT_TRUE(contains(log, cv::format("%d, %d => %d, 48 => %d, 48", c.cols, c.rows, c.w,
                                       c.outCols)))
      << log;
  // The padding is grey 127 and goes on the right; the check at column 0 below shows that the line
  // itself is not moved.
  if (c.outCols > c.w) {
    EXPECT_EQ(dst.at<cv::Vec3b>(20, c.outCols - 1), cv::Vec3b(127, 127, 127));
  }
  EXPECT_EQ(dst.at<cv::Vec3b>(20, 0), cv::Vec3b(10, 20, 30));
}

// Widths below 70 are raised to the next multiple of 8: 60 to 64, 69 to 72, 5 to 8, while 64
// already fits. From 70 on nothing is added, although 70 is no multiple of 8. For 31 rows the
// width is 50 * 48 / 31 = 77.4, cut to 77.
INSTANTIATE_TEST_SUITE_P(Widths, PatchImage,
                         ::testing::Values(PatchCase{60, 48, 60, 64}, PatchCase{64, 48, 64, 64},
                                           PatchCase{69, 48, 69, 72}, PatchCase{70, 48, 70, 70},
                                           PatchCase{50, 31, 77, 77}, PatchCase{5, 48, 5, 8}));

TEST(PatchImageRefusal, WidthZeroLeavesNothing) {
  cv::Mat tall(100, 1, CV_8UC3, cv::Scalar(1, 2, 3));
  // The target starts with pixels in it, so the test shows that a refusal clears it and a caller
  // cannot take old contents for the result.
  cv::Mat dst(4, 4, CV_8UC3);
  captured([&] { patch_image(tall, dst, 0, 48); });
  EXPECT_TRUE(dst.empty());
  captured([&] { patch_image(cv::Mat(), dst, 0, 48); });
  EXPECT_TRUE(dst.empty());
}

TEST_F(CrnnRead, NameReaderRefusesWidthZero) {
  // 48 / 100 * 1 = 0.48 is cut to 0, so patch_image leaves an empty line, and the reader has to
  // stop there without running the network.
  cv::Mat tall(100, 1, CV_8UC3, cv::Scalar(30, 30, 30));
  TextLine line;
  const std::string log = captured([&] { line = crnn_extract_name(tall, CRNN_TYPE_EN, 'L'); });
  EXPECT_TRUE(line.text.empty());
  EXPECT_FALSE(contains(log, "runsession")) << log;
}

TEST_F(CrnnRead, NameReaderPadsNarrowLines) {
  // 3 steps of 4 columns: 12 wide, padded with grey 127 to 16; the pad step
  // reads as class 24 (level 125, 'G')
  const TextLine line = crnn_extract_name(stripes({0, 12, 0}), CRNN_TYPE_EN, 'X');
  EXPECT_EQ(g_crnnNet->getSessionInput().shape, (std::vector<int>{1, 3, 48, 16}));
  // The four steps read blank, class 12, blank and the pad. Class 12 is ';' in the English
  // dictionary, and 127 lies 2 from class 24 (125) but 3 from class 25 (130), so the padding adds
  // a 'G'.
  EXPECT_EQ(line.text, ";G");
}

}  // namespace
