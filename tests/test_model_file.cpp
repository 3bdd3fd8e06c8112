// Model-file readers: size window, header rules and messages, both reader
// forms, the committed fixtures and the vyrmodel packing tool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "encode.h"
#include "model_file.h"
#include "vyr_log.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// Ends in a slash because callers append a bare file name to it.
const std::string kModels = std::string(VYR_TEST_DATA_DIR) + "/models/";
const std::string kVyrModel = std::string(VYR_BINARY_DIR) + "/tools/vyrmodel";

// Reads a file into memory byte for byte. A file that cannot be opened gives an empty result and
// no error, so callers check the size before they trust a comparison.
Bytes slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Builds a header with both 0x11 markers in place. The struct is zeroed first, so a short version
// or identifier is NUL-padded; a version of four bytes or an identifier of fifteen fills its field
// and has no terminator. The default e = 0 means the body is stored as it is, which lets tests
// compare it without deciphering.
_s_model_head make_head(int e = 0, const char* version = "4.00", const char* id = "test") {
  _s_model_head h;
  std::memset(&h, 0, sizeof(h));
  h.magic = 0x11;
  h.tail_magic = 0x11;
  std::memcpy(h.v, version, std::min<size_t>(4, std::strlen(version)));
  h.e = static_cast<int8_t>(e);
  std::memcpy(h.id, id, std::min<size_t>(15, std::strlen(id)));
  return h;
}

// Lays out a model file: the raw bytes of the header struct, then the body. The header takes 29
// bytes, so a body of 771 bytes makes a file of 800.
Bytes container(const _s_model_head& h, const Bytes& body) {
  Bytes out(sizeof(h) + body.size());
  std::memcpy(out.data(), &h, sizeof(h));
  std::copy(body.begin(), body.end(), out.begin() + sizeof(h));
  return out;
}

// Repeatable pseudo-random bytes: the same length and seed give the same content, so a test can
// build the expected body again or compare across runs. Use different seeds where two bodies must
// differ.
Bytes pattern(size_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// Runs f with standard output captured; quiet keeps only level-1 lines.
std::string captured(const std::function<void()>& f, bool quiet = false) {
  // The level is global state shared with the other tests, so it is saved here and put back after
  // the capture ends. gtest allows one stdout capture at a time, so f must not call captured()
  // itself.
  const int saved = g_log_dummy;
  vyr_set_log_dummy(quiet ? 1 : 0);
  testing::internal::CaptureStdout();
  f();
  std::string out = testing::internal::GetCapturedStdout();
  vyr_set_log_dummy(saved);
  return out;
}

// Gives each test a temporary directory of its own, so fixed names such as "m.p" cannot collide
// between tests or between parallel runs.
class ModelFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vyr_model_file_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Creates the file or replaces its whole content, and returns the full path. The stream is
  // closed on return, so the bytes are on file before a reader or the packing tool opens it.
  std::string write(const std::string& name, const Bytes& data) {
    const std::string path = dir_ + "/" + name;
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return path;
  }
  std::string dir_;
};

// ---- failures of files -----------------------------------------------------------

struct FileFailure {
  // Also becomes the test's name, with spaces turned into underscores.
  const char* what;
  int size;           // -1: no file at all
  // Matters from 29 bytes up; a shorter file has no byte 28 to hold the tail marker.
  bool valid_marker;  // marker in place
  // A printf format that receives the path and then the size.
  const char* message;
};

// Joins the temporary directory with the table of failures, so each row writes its file into a
// fresh place.
class ReaderRefuses : public ModelFileTest, public ::testing::WithParamInterface<FileFailure> {};

// Puts one bad file through both reader forms. The form that returns a pointer must give null and
// a zero length; the form with a holder must return -1 and empty the holder. Capturing in quiet
// mode shows that the message is logged at level 1.
TEST_P(ReaderRefuses, BothFormsWithTheirLevelOneMessage) {
  const FileFailure& c = GetParam();
  std::string path = dir_ + "/model.p";
  if (c.size >= 0) {
    Bytes data = pattern(static_cast<size_t>(c.size));
    if (c.size >= 29) {
      // Both places are written, because a marker in either one is enough for the reader and the
      // random bytes might contain 0x11 by chance. The wrong values 0x12 and 0x10 are the direct
      // neighbours of the right one.
      data[0] = c.valid_marker ? 0x11 : 0x12;
      data[28] = c.valid_marker ? 0x11 : 0x10;
    }
    write("model.p", data);
  }
  char expected[512];
  // Formats with a single %s ignore the extra size argument, so all rows can share this call.
  std::snprintf(expected, sizeof(expected), c.message, path.c_str(), c.size);

  // The length and the body pointer start with values that no failure returns, so the checks below
  // prove that the reader set them.
  int64_t len = 12345;
  _s_model_head head;
  unsigned char* body = reinterpret_cast<unsigned char*>(1);
  const std::string out1 = captured([&] { body = read_model_from_file(path, len, 1, head); }, true);
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_NE(out1.find(expected), std::string::npos) << out1;

  std::unique_ptr<unsigned char[]> holder(new unsigned char[16]);  // stale content
  len = 12345;
  int rc = 0;
  const std::string out2 = captured([&] { rc = read_model_from_file(path, holder, len, 1); }, true);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(holder, nullptr);
  EXPECT_NE(out2.find(expected), std::string::npos) << out2;
}

// The sizes step up to the limit: 799 bytes is one short of the smallest accepted file, while 800
// passes the size check and so gets as far as the marker check.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderRefuses,
    ::testing::Values(FileFailure{"missing", -1, true, "open model file [%s] fail."},
                      FileFailure{"empty", 0, true, "model file [%s] length is invalid = %d."},
                      FileFailure{"shorter than the header", 20, true,
                                  "model file [%s] length is invalid = %d."},
                      FileFailure{"one byte short", 799, true,
                                  "model file [%s] length is invalid = %d."},
                      FileFailure{"no marker", 800, false, "model file format is not valid[%s]"}),
    [](const ::testing::TestParamInfo<FileFailure>& i) {
      // gtest accepts only letters, digits and underscores in the name of a parameterised test.
      std::string n = i.param.what;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

// A stream whose measured size and readable bytes differ, as a file that
// shrinks while it is read: the only way to reach the short-read paths.
struct FakeFile {
  // The bytes that reads can really deliver.
  Bytes data;
  // The size reported when the reader seeks to the end; larger than data for a file that seems to
  // shrink.
  int64_t claimed = 0;
  // The one position that the read and seek callbacks share.
  int64_t pos = 0;
  // Set by the close callback, so a test can see whether the reader closed the stream.
  bool closed = false;
};

// Wraps a FakeFile in a real FILE* through glibc's fopencookie. The stream keeps a pointer to f,
// so f must outlive it.
FILE* open_fake(FakeFile& f) {
  cookie_io_functions_t io{};
  io.read = [](void* c, char* buf, size_t n) -> ssize_t {
    auto* f = static_cast<FakeFile*>(c);
    // A seek may leave pos beyond the real data, since claimed can be larger; the clamp turns that
    // into zero bytes, which stdio takes as end of file.
    const int64_t avail = std::max<int64_t>(0, static_cast<int64_t>(f->data.size()) - f->pos);
    const size_t k = std::min<size_t>(n, static_cast<size_t>(avail));
    std::memcpy(buf, f->data.data() + f->pos, k);
    f->pos += static_cast<int64_t>(k);
    return static_cast<ssize_t>(k);
  };
  io.seek = [](void* c, off64_t* off, int whence) -> int {
    auto* f = static_cast<FakeFile*>(c);
    // SEEK_END counts from claimed and not from data.size(). That is the whole trick: measuring
    // the stream gives 1029 bytes, for example, while reads stop after 20.
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->claimed;
    f->pos = base + *off;
    *off = f->pos;
    // The callback has to hand the new absolute position back through off and return 0 for
    // success.
    return 0;
  };
  io.close = [](void* c) -> int {
    static_cast<FakeFile*>(c)->closed = true;
    return 0;
  };
  return fopencookie(&f, "rb", io);
}

struct ShortRead {
  const char* what;
  // How many bytes of the 1029-byte container can be read before the stream ends.
  size_t readable;
  const char* message;
};

class StreamShortRead : public ::testing::TestWithParam<ShortRead> {};

// Both forms must refuse a stream that ends early, and must still close it, since the caller hands
// the FILE* over and keeps no copy to close.
TEST_P(StreamShortRead, RefusedAndTheStreamClosed) {
  const ShortRead& c = GetParam();
  const Bytes full = container(make_head(0), pattern(1000));
  FakeFile f1{Bytes(full.begin(), full.begin() + static_cast<long>(c.readable)),
              static_cast<int64_t>(full.size())};
  int64_t len = 0;
  _s_model_head head;
  unsigned char* body = nullptr;
  std::string out = captured([&] { body = read_model_from_stream("m.p", open_fake(f1), len, 1, head); }, true);
  EXPECT_EQ(body, nullptr);
  EXPECT_TRUE(f1.closed);
  EXPECT_NE(out.find(c.message), std::string::npos) << out;

  // The first stream is used up and closed, so the second form gets a new one with the same bytes,
  // the same claimed size and its position at 0.
  FakeFile f2{f1.data, f1.claimed};
  std::unique_ptr<unsigned char[]> holder;
  int rc = 0;
  out = captured([&] { rc = read_model_from_stream("m.p", open_fake(f2), holder, len, 1); }, true);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(holder, nullptr);  // no half-read body handed on
  EXPECT_TRUE(f2.closed);
  EXPECT_NE(out.find(c.message), std::string::npos) << out;
}

// 20 bytes end inside the 29-byte header. 500 bytes hold the full header and 471 of the 1000 body
// bytes, so the failure comes in the second read.
INSTANTIATE_TEST_SUITE_P(Table, StreamShortRead,
                         ::testing::Values(ShortRead{"header", 20, "read model file [m.p] too short"},
                                           ShortRead{"body", 500, "read model file [m.p] error"}));

TEST_F(ModelFileTest, StreamIsClosedOnSuccessToo) {
  // The claimed size is the true one here: 29 + 900 = 929.
  FakeFile f{container(make_head(0), pattern(900)), 929};
  int64_t len = 0;
  _s_model_head head;
  unsigned char* body = read_model_from_stream("m.p", open_fake(f), len, 1, head);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(len, 900);
  EXPECT_TRUE(f.closed);
  // A body returned as a raw pointer belongs to the caller and is released with free(); the holder
  // form cleans up after itself.
  free(body);
}

// ---- accepted files ----------------------------------------------------------------

TEST_F(ModelFileTest, SmallestContainerGivesA771ByteBodyInBothForms) {
  // 29 + 771 = 800, the smallest file size the reader takes.
  const Bytes body = pattern(771, 9);
  const std::string path = write("m.p", container(make_head(0), body));
  int64_t len = 0;
  _s_model_head head;
  std::string out;
  unsigned char* got = nullptr;
  out = captured([&] { got = read_model_from_file(path, len, 1, head); }, true);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Bytes(got, got + len), body);  // scheme 0: as stored
  EXPECT_EQ(head.e, 0);
  free(got);
  // The log gives the size of the whole file, 800, and not the 771 bytes of the body.
  EXPECT_NE(out.find("load model [" + path + "]=800"), std::string::npos) << out;

  // Starts with an old buffer, so the read has to replace it.
  std::unique_ptr<unsigned char[]> holder(new unsigned char[4]);
  len = 0;
  ASSERT_EQ(read_model_from_file(path, holder, len, 1), 0);
  ASSERT_EQ(len, 771);
  EXPECT_EQ(Bytes(holder.get(), holder.get() + len), body);
}

TEST_F(ModelFileTest, EitherMarkerPlaceIsEnough) {
  // Each round leaves exactly one good marker: the first has 0x11 at byte 0 and 0x7F at byte 28,
  // the second 0x00 at byte 0 and 0x11 at byte 28.
  for (int place : {0, 28}) {
    _s_model_head h = make_head(0);
    h.magic = place == 0 ? 0x11 : 0x00;
    h.tail_magic = place == 28 ? 0x11 : 0x7F;
    const std::string path = write("m" + std::to_string(place) + ".p", container(h, pattern(900)));
    int64_t len = 0;
    _s_model_head got;
    unsigned char* body = read_model_from_file(path, len, 1, got);
    EXPECT_NE(body, nullptr) << place;
    EXPECT_EQ(len, 900);
    free(body);
  }
}

// The identifier that start-up compares with the file's name: read from the
// header alone, quietly; what is no container has none.
TEST_F(ModelFileTest, IdentifierIsReadAndComparedWithTheFileName) {
  // Not empty at first, and refilled by the good read below, so the empty string after a failed
  // read shows that the reader cleared it.
  std::string id = "x";
  const std::string full = write("full.p", container(make_head(0, "4.00", "ABCDEFGHIJKLMNO"), pattern(800)));
  EXPECT_EQ(read_model_identifier(full, id), 0);
  EXPECT_EQ(id, "ABCDEFGHIJKLMNO");  // 15 characters, no terminator in the file
  write("card.p", container(make_head(0, "4.00", "card"), pattern(800)));
  write("fd4_2.p", container(make_head(0, "4.00", "ocrv3_en"), pattern(800)));
  // The markers are right, but 29 + 10 = 39 bytes is far under the 800-byte limit.
  const std::string small = write("small.p", container(make_head(0), pattern(10)));
  // Captured without quiet, so the empty output expected below rules out lines of either level.
  std::string out = captured([&] {
    EXPECT_EQ(read_model_identifier(small, id), -1);
    EXPECT_EQ(id, "");
    EXPECT_EQ(read_model_identifier(dir_ + "/missing.p", id), -1);
    EXPECT_EQ(check_model_identifier(dir_, "card.p"), 0);
    // Files the loader will refuse itself are left to it.
    EXPECT_EQ(check_model_identifier(dir_, "small.p"), 0);
    EXPECT_EQ(check_model_identifier(dir_, "missing.p"), 0);
  });
  EXPECT_EQ(out, "");
  // The file is named fd4_2.p but its header says ocrv3_en. This is the one case here that is an
  // error with a message; the name is compared and printed without its ".p".
  out = captured([&] { EXPECT_EQ(check_model_identifier(dir_, "fd4_2.p"), -1005); }, true);
  EXPECT_EQ(out, "model file [" + dir_ + "/fd4_2.p] holds the model \"ocrv3_en\", not \"fd4_2\"\n");
}

struct HeaderLine {
  const char* version;  // 4 bytes copied as they are
  int e;
  const char* id;       // up to 15 bytes, NUL-padded
  // Like e, cut to a signed byte when stored, so values from 0x80 up become negative.
  int fw;
  int l;
  const char* line;
};

class HeaderLog : public ModelFileTest, public ::testing::WithParamInterface<HeaderLine> {};

TEST_P(HeaderLog, PrintsTheFieldsAtLevelZero) {
  const HeaderLine& c = GetParam();
  // The version is left blank here and copied below as four raw bytes, because make_head measures
  // it with strlen and would stop at an embedded NUL.
  _s_model_head h = make_head(c.e, "", c.id);
  std::memcpy(h.v, c.version, 4);
  h.fw = static_cast<int8_t>(c.fw);
  h.l = static_cast<int8_t>(c.l);
  const std::string path = write("m.p", container(h, pattern(800)));
  int64_t len = 0;
  _s_model_head got;
  unsigned char* body = nullptr;
  const std::string out = captured([&] { body = read_model_from_file(path, len, 1, got); });
  // The result is not checked, as this test is about the log; free() accepts null.
  free(body);
  // The added newline makes sure that nothing follows the expected text on its line.
  EXPECT_NE(out.find(std::string(c.line) + "\n"), std::string::npos) << out;
  const std::string quiet = captured([&] { free(read_model_from_file(path, len, 1, got)); }, true);
  EXPECT_EQ(quiet.find("v["), std::string::npos) << "the header line is level 0";
}

// The second row covers the edges. 0x83 is stored as the signed byte -125 and widens to ffffff83
// when printed, and 0x80 likewise to ffffff80, while 0x7F stays positive and prints as 7f. The
// version ends at its NUL and prints as 3.1.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderLog,
    ::testing::Values(
        HeaderLine{"3.11", 3, "abc", 0, 0, "v[3.11] e[03] id[abc] fw[00] l[00]"},
        HeaderLine{"3.1\0", 0x83, "ABCDEFGHIJKLMNO", 0x7F, 0x80,
                   "v[3.1] e[ffffff83] id[ABCDEFGHIJKLMNO] fw[7f] l[ffffff80]"}));

// With the mode argument at 0 or 7 the file is returned whole, 29 + 971 = 1000 bytes, even though
// it begins with a valid header that names scheme 3.
TEST_F(ModelFileTest, PlainModeReadsTheWholeFileWithoutAHeader) {
  const Bytes data = container(make_head(3), pattern(971));  // 1,000 bytes
  const std::string path = write("plain.bin", data);
  int64_t len = 0;
  _s_model_head head;
  unsigned char* body = nullptr;
  const std::string out = captured([&] { body = read_model_from_file(path, len, 0, head); });
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(Bytes(body, body + len), data);  // starts with the header bytes, not deciphered
  free(body);
  EXPECT_EQ(out.find("v["), std::string::npos) << out;

  std::unique_ptr<unsigned char[]> holder;
  ASSERT_EQ(read_model_from_file(path, holder, len, 7), 0);
  EXPECT_EQ(Bytes(holder.get(), holder.get() + len), data);
}

// Calls get_model_header directly, so the upper limit is tested without allocating or reading two
// billion bytes.
TEST_F(ModelFileTest, SizeWindowEndsAtTwoBillionBytes) {
  // Sparse files: the size check never reads the body.
  const struct {
    int64_t size;
    int rc;
  } cases[] = {{2000000000, 0}, {2000000001, -1}};
  for (const auto& c : cases) {
    const std::string path = write("big.p", container(make_head(3), pattern(100)));
    // Extends the small container to the wanted size. The header written above stays at the front,
    // and the added part reads as zeros.
    ASSERT_EQ(truncate(path.c_str(), c.size), 0);
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    _s_model_head head;
    int64_t len = 0;
    int rc = 0;
    const std::string out = captured([&] { rc = get_model_header(path.c_str(), head, len, f, 1); }, true);
    EXPECT_EQ(rc, c.rc) << c.size;
    if (rc == 0) {
      // The length excludes the header: 2000000000 - 29 = 1999999971.
      EXPECT_EQ(len, c.size - 29);
      EXPECT_EQ(head.e, 3);
      fclose(f);  // still open on success
    } else {
      EXPECT_NE(out.find("length is invalid = 2000000001."), std::string::npos) << out;
    }
  }
}

// ---- the committed fixtures, packed with every scheme -----------------------------

struct Fixture {
  // The container, named relative to kModels.
  const char* packed;
  // The plain file that the container must decipher to.
  const char* body;
  // The value expected in the header's e field.
  int scheme;
};

class CommittedFixture : public ::testing::TestWithParam<Fixture> {};

// Checks stored files against their plain originals, so a change to the ciphers shows up even if
// the packing tool and the reader change together.
TEST_P(CommittedFixture, DecipherToTheirPlainBody) {
  const Fixture& c = GetParam();
  const Bytes plain = slurp(kModels + c.body);
  const Bytes stored = slurp(kModels + c.packed);
  // slurp gives an empty result for a file it cannot open; without this check, two absent files
  // would look equal.
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(stored.size(), plain.size() + 29);
  // Without this a body stored in the clear would pass the test and prove nothing about
  // deciphering.
  EXPECT_NE(Bytes(stored.begin() + 29, stored.end()), plain) << "the stored body is enciphered";

  int64_t len = 0;
  _s_model_head head;
  unsigned char* body = read_model_from_file(kModels + c.packed, len, 1, head);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(head.e, c.scheme);
  EXPECT_EQ(Bytes(body, body + len), plain);
  free(body);

  std::unique_ptr<unsigned char[]> holder;
  ASSERT_EQ(read_model_from_file(kModels + c.packed, holder, len, 1), 0);
  EXPECT_EQ(Bytes(holder.get(), holder.get() + len), plain);
}

// Schemes 1, 2 and 3 all occur. The crnn40 body appears twice, packed with scheme 1 and with
// scheme 2, and both must give the same plain file.
INSTANTIATE_TEST_SUITE_P(
    All, CommittedFixture,
    ::testing::Values(Fixture{"crnn_fixture.p", "crnn_fixture.onnx", 3},
                      Fixture{"crnn40_fixture.p", "crnn40_fixture.onnx", 1},
                      Fixture{"crnn40_v310_fixture.p", "crnn40_fixture.onnx", 2},
                      Fixture{"db_fixture.p", "db_fixture.onnx", 2},
                      Fixture{"card_fixture.p", "card_fixture.onnx", 3},
                      Fixture{"card6_fixture.p", "card6_fixture.onnx", 3},
                      Fixture{"face_fixture.p", "face_fixture.onnx", 3}));

// ---- the packing tool -------------------------------------------------------------

int run_tool(const std::string& args) {
  // The arguments go through the shell unquoted, so paths must not contain spaces. std::system
  // returns a wait status and not the plain exit code, which is why callers only compare it with
  // 0.
  const std::string cmd = kVyrModel + " " + args + " >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

// Packs with the tool and reads back with the library, so the two must agree on the header layout
// and on every scheme.
TEST_F(ModelFileTest, VyrmodelPacksEverySchemeSoTheReaderRestoresTheBody) {
  const Bytes body = pattern(20000, 4);
  const std::string in = write("body.onnx", body);
  // Each run of the tool costs a process start, so one pack per scheme.
  const char* options[] = {"-e 0", "-e 1", "-e 2", "-e 3 -x 5 -d -1"};
  int i = 0;
  for (const char* opt : options) {
    const std::string out = dir_ + "/m" + std::to_string(i++) + ".p";
    ASSERT_EQ(run_tool(std::string("pack -v 3.20 -i id ") + opt + " " + in + " " + out), 0) << opt;
    const Bytes file = slurp(out);
    ASSERT_EQ(file.size(), body.size() + 29);
    EXPECT_EQ(file[0], 0x11);
    EXPECT_EQ(file[28], 0x11);
    // The version sits right behind the first marker, in bytes 1 to 4.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[1]), 4), "3.20");
    int64_t len = 0;
    _s_model_head head;
    unsigned char* got = read_model_from_file(out, len, 1, head);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(Bytes(got, got + len), body) << opt;
    free(got);
  }
  // m3.p is the output of the last option set, the one with scheme 3; unpacking it must give back
  // the body without the header.
  const std::string last = dir_ + "/m3.p", back = dir_ + "/m3.body";
  ASSERT_EQ(run_tool("unpack " + last + " " + back), 0);
  EXPECT_EQ(slurp(back), body);
  EXPECT_EQ(run_tool("show " + last), 0);
}

// Each refused call must return non-zero and leave no output file, not even a partial one.
TEST_F(ModelFileTest, VyrmodelRefusesWhatCannotBeAModelAndLeavesNothingBehind) {
  // 29 + 770 = 799 is one byte short of a readable model, while 771 gives exactly 800.
  const std::string small = write("small.onnx", pattern(770));
  const std::string ok = write("ok.onnx", pattern(771));
  EXPECT_NE(run_tool("pack " + small + " " + dir_ + "/out.p"), 0);
  // The input is good here and in the next call, so the refusal comes from the option and then
  // from the output directory that does not exist.
  EXPECT_NE(run_tool("pack -x 128 " + ok + " " + dir_ + "/out.p"), 0);
  EXPECT_NE(run_tool("pack " + ok + " " + dir_ + "/no/such/dir/out.p"), 0);
  EXPECT_NE(run_tool("show " + small), 0);
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u) << "only the two inputs remain";
  // The same input packs once the arguments are right, which confirms that the refusals above had
  // other causes.
  EXPECT_EQ(run_tool("pack " + ok + " " + dir_ + "/out.p"), 0);
  EXPECT_EQ(slurp(dir_ + "/out.p").size(), 800u);
}

}  // namespace

// ---- reading ahead -------------------------------------------------------------------

// The reader given a body prepared ahead logs and answers as the plain reader
// does, and copies the prepared body only for a file stored exactly as the
// prepared one (a stand-in body shows which one it returned).
TEST_F(ModelFileTest, PreparedBodyIsTakenOnlyForTheSameStoredBytes) {
  _s_model_head h = make_head(3, "3.20", "ahead");
  // These two fields set the cipher range. They are part of what must match before a prepared body
  // is used, as the change to xor_count further down shows.
  h.des_count = -1;
  h.xor_count = 4;
  const Bytes stored = pattern(5000, 7);
  const std::string path = write("ahead.p", container(h, stored));

  PreparedModelBody prepared;
  // The order matters: the first call loads the stored bytes into raw, and the second deciphers
  // them into body.
  ASSERT_TRUE(read_model_ahead(path, prepared));
  decipher_model_ahead(prepared);
  ASSERT_TRUE(prepared.ok);
  EXPECT_EQ(*prepared.raw, stored);
  int64_t plainLen = 0;
  _s_model_head plainHead;
  unsigned char* plain = nullptr;
  // The plain reader's log and body are the reference for everything below. The capture is not
  // quiet, so the level 0 header line is compared too.
  const std::string plainLog = captured([&] { plain = read_model_from_file(path, plainLen, 1, plainHead); });
  ASSERT_NE(plain, nullptr);
  const Bytes deciphered(plain, plain + plainLen);
  std::free(plain);
  EXPECT_EQ(*prepared.body, deciphered);

  // Same length as the real body but filled with 0xAB, so the result tells whether the reader
  // copied the prepared body or deciphered the file. raw stays as it was, so the file still
  // matches.
  const Bytes standIn(deciphered.size(), 0xAB);
  prepared.body = std::make_shared<const Bytes>(standIn);
  int asked = 0;
  const PreparedModelSource source = [&] {
    // Counts how often a reader asks for the prepared body.
    ++asked;
    return &prepared;
  };
  // Both reader forms: the bodies and the log of the two calls.
  _s_model_head head;
  // Runs the malloc form and then the holder form under one capture, so the log holds both calls
  // in that order. A failed read comes back as an empty vector.
  const auto readBoth = [&](Bytes& fromMalloc, Bytes& fromHolder) {
    int64_t len = -1, hlen = -1;
    // Cleared so that a header left from an earlier call cannot pass for one read now.
    std::memset(&head, 0, sizeof(head));
    unsigned char* b = nullptr;
    std::unique_ptr<unsigned char[]> holder;
    int rc = 0;
    const std::string log = captured([&] {
      b = read_prepared_model(path, len, head, source);
      rc = read_prepared_model(path, holder, hlen, source);
    });
    fromMalloc = b != nullptr ? Bytes(b, b + len) : Bytes();
    fromHolder = rc == 0 && holder ? Bytes(holder.get(), holder.get() + hlen) : Bytes();
    std::free(b);
    return log;
  };
  Bytes a, b;
  // Each form must log exactly what the plain reader logs, hence the same text twice.
  EXPECT_EQ(readBoth(a, b), plainLog + plainLog);
  EXPECT_EQ(std::memcmp(&head, &plainHead, sizeof(head)), 0);
  EXPECT_EQ(a, standIn);
  EXPECT_EQ(b, standIn);
  EXPECT_EQ(asked, 2);

  // One stored byte changed, or another cipher range: deciphered afresh.
  Bytes other = stored;
  // Changes a single stored byte and keeps the length and header, so comparing sizes or headers
  // alone would not notice.
  other[100] ^= 0x5A;
  _s_model_head fewer = h;
  // The opposite case: the stored bytes are the same, but the header asks for a different range, 3
  // instead of 4, so the prepared body would be wrong.
  fewer.xor_count = 3;
  for (const Bytes& file : {container(h, other), container(fewer, stored)}) {
    write("ahead.p", file);
    int64_t len = 0;
    _s_model_head freshHead;
    unsigned char* fresh = nullptr;
    captured([&] { fresh = read_model_from_file(path, len, 1, freshHead); });
    ASSERT_NE(fresh, nullptr);
    const Bytes expected(fresh, fresh + len);
    std::free(fresh);
    readBoth(a, b);
    // The prepared body still holds 0xAB bytes, so equality with the fresh result shows that it
    // was not used.
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, expected);
  }

  // Gone, or no container any more: the plain reader's answer and lines, and
  // nothing read ahead either.
  asked = 0;
  // The empty entry stands for a deleted file; the other is 600 bytes long, below the 800-byte
  // limit.
  for (const Bytes& now : {Bytes(), pattern(600, 3)}) {
    fs::remove(path);
    if (!now.empty()) write("ahead.p", now);
    // Calls the two plain forms in the same order as readBoth, so the two logs can be compared as
    // whole strings.
    const std::string plainNow = captured([&] {
      int64_t len = 0;
      _s_model_head plainNowHead;
      EXPECT_EQ(read_model_from_file(path, len, 1, plainNowHead), nullptr);
      std::unique_ptr<unsigned char[]> holder;
      EXPECT_EQ(read_model_from_file(path, holder, len, 1), -1);
    });
    EXPECT_EQ(readBoth(a, b), plainNow);
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(b.empty());
    PreparedModelBody none;
    EXPECT_FALSE(read_model_ahead(path, none));
    EXPECT_FALSE(none.raw);
  }
  // The file is refused before the source is consulted, so a bad file never costs a request for
  // the prepared body.
  EXPECT_EQ(asked, 0);
}
