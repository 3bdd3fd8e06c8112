// A short seeded soak of the scan interface with the released models
// (tools/soak_scan.cpp): damaged, tiled and synthetic frames, NV21 buffers of
// odd sizes and views, every scan type and detect mode, in one process; and
// damaged card scenes through the card path. Any crash, sanitizer report,
// scan over 5 seconds, escaped exception or success with fields that are not
// the page's or the card's fails it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::string kTool = std::string(VYR_BINARY_DIR) + "/tools/vyrsoak";
const std::string kRelease = std::string(VYR_SOURCE_DIR) + "/models-release";

struct ToolRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ToolRun runTool(const std::vector<std::string>& args) {
  char dir[] = "/tmp/vyr_soak_XXXXXX";
  if (::mkdtemp(dir) == nullptr) return {};
  const std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0) ::_exit(126);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> argv{const_cast<char*>(kTool.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(kTool.c_str(), argv.data());
    ::_exit(127);
  }
  ToolRun r;
  int st = 0;
  if (pid > 0 && ::waitpid(pid, &st, 0) == pid) r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = slurp(out);
  r.err = slurp(err);
  ::unlink(out.c_str());
  ::unlink(err.c_str());
  ::rmdir(dir);
  return r;
}

// The lines that tell what went wrong, and the last ones before the end.
std::string report(const ToolRun& r) {
  std::istringstream in(r.out);
  std::vector<std::string> lines;
  std::string problems, line;
  while (std::getline(in, line)) {
    lines.push_back(line);
    if (line.rfind("wrong", 0) == 0 || line.rfind("slow", 0) == 0 || line.rfind("exception", 0) == 0 ||
        line.rfind("crash", 0) == 0)
      problems += line + "\n";
  }
  std::string tail;
  for (std::size_t i = lines.size() > 6 ? lines.size() - 6 : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
  return "exit " + std::to_string(r.status) + "\n" + problems + "--- last lines:\n" + tail + "--- stderr:\n" +
         r.err.substr(0, 4000);
}

long totalOf(const std::string& out, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("\ntotals .*\\b" + key + "=(\\d+)"))) return -1;
  return std::stol(m[1]);
}

TEST(Soak, SeededFramesNeverCrashStallOrReadWrong) {
  struct stat st;
  if (::stat((kRelease + "/ocrv3_mrz.p").c_str(), &st) != 0) GTEST_SKIP() << "models-release not built";
  const long frames = 200;
  const ToolRun r = runTool({"--seed", "20", "--frames", std::to_string(frames)});
  ASSERT_EQ(r.status, 0) << report(r);
  EXPECT_EQ(totalOf(r.out, "frames"), frames) << report(r);
  EXPECT_EQ(totalOf(r.out, "wrong"), 0) << report(r);
  EXPECT_EQ(totalOf(r.out, "slow"), 0) << report(r);
  EXPECT_EQ(totalOf(r.out, "exceptions"), 0) << report(r);
  // The frames are not all refused early: some are pages that read right.
  EXPECT_GT(totalOf(r.out, "right"), 0) << report(r);
}

// The card scenes of tests/data/cards, with either camera, cropped by a pixel
// or more, blurred, noised and JPEG-damaged: a success must be a back's every
// field or a photo side's empty record.
TEST(Soak, SeededCardFramesNeverReadWrong) {
  struct stat st;
  if (::stat((kRelease + "/card.p").c_str(), &st) != 0) GTEST_SKIP() << "models-release not built";
  for (const char* camera : {"new", "old"}) {
    SCOPED_TRACE(camera);
    const std::string cards = std::string(VYR_SOURCE_DIR) + "/tests/data/cards";
    const long frames = 12;
    const ToolRun r = runTool({"--cards", cards, "--camera", camera, "--seed", "20", "--frames", std::to_string(frames)});
    ASSERT_EQ(r.status, 0) << report(r);
    EXPECT_EQ(totalOf(r.out, "frames"), frames) << report(r);
    EXPECT_EQ(totalOf(r.out, "wrong"), 0) << report(r);
    EXPECT_EQ(totalOf(r.out, "exceptions"), 0) << report(r);
    EXPECT_GT(totalOf(r.out, "right"), 0) << report(r);
  }
}

// Frames of the 10,000-frame run (seed 2026) that once came back as wrong
// successes, each built again from its recipe: a weak name letter the English
// recogniser alone confirmed (SILVA read SILWA, MILAN read WILAN), one glyph
// read as two characters (PAUL read PAUI). Each is now refused or read right.
class SoakFrame : public testing::TestWithParam<int> {};
TEST_P(SoakFrame, OnceWrongNowRefusedOrRight) {
  struct stat st;
  if (::stat((kRelease + "/ocrv3_mrz.p").c_str(), &st) != 0) GTEST_SKIP() << "models-release not built";
  const ToolRun r = runTool({"--seed", "2026", "--first", std::to_string(GetParam()), "--frames", "1"});
  ASSERT_EQ(r.status, 0) << report(r);
  EXPECT_EQ(totalOf(r.out, "frames"), 1) << report(r);
  EXPECT_EQ(totalOf(r.out, "wrong"), 0) << report(r);
}
INSTANTIATE_TEST_SUITE_P(Seed2026, SoakFrame, testing::Values(7832, 3232, 4792),
                         [](const testing::TestParamInfo<int>& i) { return "i" + std::to_string(i.param); });

// The tool itself: a bad argument is refused, and a frame is built the same
// way again from its seed and index alone.
TEST(Soak, ArgumentsAndReplay) {
  struct stat st;
  if (::stat((kRelease + "/ocrv3_mrz.p").c_str(), &st) != 0) GTEST_SKIP() << "models-release not built";
  EXPECT_EQ(runTool({"--frames", "x"}).status, 2);
  EXPECT_EQ(runTool({"--models", "/nonexistent", "--frames", "1"}).status, 2);
  EXPECT_EQ(runTool({"--cards", std::string(VYR_SOURCE_DIR) + "/tests/data/cards", "--camera", "x"}).status, 2);
  EXPECT_EQ(runTool({"--cards", "/nonexistent", "--frames", "1"}).status, 2);
  const ToolRun a = runTool({"--seed", "7", "--first", "3", "--frames", "2"});
  const ToolRun b = runTool({"--seed", "7", "--first", "4", "--frames", "1"});
  ASSERT_EQ(a.status, 0) << report(a);
  const std::regex frame4("\n(frame i=4 [^\n]*)\n");
  std::smatch ma, mb;
  ASSERT_TRUE(std::regex_search(a.out, ma, frame4)) << a.out;
  ASSERT_TRUE(std::regex_search(b.out, mb, frame4)) << b.out;
  EXPECT_EQ(ma[1].str(), mb[1].str());
}

}  // namespace
