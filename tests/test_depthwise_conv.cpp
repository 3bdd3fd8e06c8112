// The library's own 5 x 5 depthwise layer against the engine's: outputs
// equal bit for bit on the fixture chain (every form it takes, the forms it
// leaves to the engine, small planes and their short last blocks, one and two
// threads), on the released networks over crops of committed pages, and the
// scan's results on committed pages. Skipped on a CPU where the layer does
// not stand in (it then leaves every convolution to the engine).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "model_file.h"
#include "nn/depthwise_conv.h"
#include "nn/infer.h"
#include "test_scan_fixtures.h"
#include "vyrocr.h"

namespace {

using Bytes = std::vector<unsigned char>;

const std::string kFixture = std::string(VYR_TEST_DATA_DIR) + "/models/depthwise_fixture.onnx";

Bytes slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes releasedBody(const std::string& file) {
  int64_t len = 0;
  _s_model_head head;
  std::memset(&head, 0, sizeof(head));
  unsigned char* body = read_model_from_file(scanfx::kReleaseDir + "/" + file, len, kModelModeContainer, head);
  if (body == nullptr) return Bytes();
  Bytes b(body, body + len);
  std::free(body);
  return b;
}

// An engine network made with the library's layer chosen or not, as the
// inference layer makes its own; the choice is put back afterwards.
cv::dnn::Net engineNet(const Bytes& body, bool own) {
  const bool was = vyr::nn::useOwnDepthwiseLayer(own);
  cv::dnn::Net net = vyr::nn::readOnnx(reinterpret_cast<const char*>(body.data()), body.size());
  vyr::nn::useOwnDepthwiseLayer(was);
  return net;
}

std::shared_ptr<vyr::nn::Network> libraryNet(const Bytes& body, bool own) {
  const bool was = vyr::nn::useOwnDepthwiseLayer(own);
  auto net = vyr::nn::Network::fromBuffer(body.data(), body.size());
  vyr::nn::useOwnDepthwiseLayer(was);
  return net;
}

std::vector<std::string> layersOfType(cv::dnn::Net& net, const std::string& type) {
  std::vector<std::string> names;
  for (const std::string& n : net.getLayerNames())
    if (net.getLayer(n)->type == type) names.push_back(n);
  return names;
}

bool sameBits(const cv::Mat& a, const cv::Mat& b) {
  return a.size == b.size && a.type() == b.type() && a.isContinuous() && b.isContinuous() &&
         std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

class DepthwiseLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vyr::nn::ownDepthwiseLayerSupported()) GTEST_SKIP() << "this CPU keeps the engine's layer";
    const Bytes body = slurp(kFixture);
    ASSERT_FALSE(body.empty());
    threads_ = cv::getNumThreads();
  }
  void TearDown() override {
    if (threads_ > 0) cv::setNumThreads(threads_);
  }
  int threads_ = 0;
};

TEST_F(DepthwiseLayer, TakesTheFiveByFiveFormsAndLeavesTheOthersToTheEngine) {
  const Bytes body = slurp(kFixture);
  cv::dnn::Net own = engineNet(body, true);
  cv::dnn::Net engine = engineNet(body, false);
  // Layer instances are made while the network is planned.
  cv::Mat x({1, 64, 12, 12}, CV_32F, cv::Scalar(0.5));
  own.setInput(x);
  own.forward();
  engine.setInput(x);
  engine.forward();
  const std::vector<std::string> ownLayers = layersOfType(own, vyr::nn::kOwnDepthwiseLayerType);
  ASSERT_EQ(ownLayers.size(), 4u);
  for (const char* name : {"dw_a", "dw_b", "dw_c", "dw_f"}) {
    bool found = false;
    for (const std::string& n : ownLayers) found = found || n.find(name) != std::string::npos;
    EXPECT_TRUE(found) << name;
  }
  // The 3 x 3 one, the stride of (2, 2) and the 1 x 1 stay the engine's.
  EXPECT_EQ(layersOfType(own, "Convolution").size(), 3u);
  EXPECT_TRUE(layersOfType(engine, vyr::nn::kOwnDepthwiseLayerType).empty());
}

// The library is embedded in applications that use the same engine: a
// network they make, even while or after ours are made, keeps the engine's
// own layers.
TEST_F(DepthwiseLayer, NetworksTheHostMakesKeepTheEnginesLayers) {
  const Bytes body = slurp(kFixture);
  auto ours = vyr::nn::Network::fromBuffer(body.data(), body.size());
  ASSERT_TRUE(ours);
  cv::dnn::Net host = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(body.data()), body.size());
  cv::Mat x({1, 64, 12, 12}, CV_32F, cv::Scalar(0.5));
  host.setInput(x);
  host.forward();
  EXPECT_TRUE(layersOfType(host, vyr::nn::kOwnDepthwiseLayerType).empty());
  EXPECT_EQ(layersOfType(host, "Convolution").size(), 7u);
  // And ours still took it.
  cv::dnn::Net again = engineNet(body, true);
  again.setInput(x);
  again.forward();
  EXPECT_EQ(layersOfType(again, vyr::nn::kOwnDepthwiseLayerType).size(), 4u);
}

TEST_F(DepthwiseLayer, FixtureOutputsEqualTheEnginesBitForBit) {
  const Bytes body = slurp(kFixture);
  cv::dnn::Net own = engineNet(body, true);
  cv::dnn::Net engine = engineNet(body, false);
  // Planes of fewer than four outputs, planes whose last block of 32 is
  // short (33, 35), odd and even sizes, and a line-shaped input; each shape
  // after another re-plans both networks, as a new crop width does.
  const std::vector<cv::Size> sizes = {{1, 1},  {3, 1},  {1, 2},  {2, 2},  {7, 5},  {11, 3}, {12, 12}, {23, 12},
                                       {9, 7},  {40, 6}, {95, 12}, {61, 3}, {4, 14}, {200, 12}, {12, 12}};
  cv::RNG rng(27);
  for (int threads : {1, 2}) {
    cv::setNumThreads(threads);
    for (const cv::Size& s : sizes) {
      cv::Mat x({1, 64, s.height, s.width}, CV_32F);
      rng.fill(x, cv::RNG::UNIFORM, -3.0, 3.0);
      own.setInput(x);
      const cv::Mat a = own.forward().clone();
      engine.setInput(x);
      const cv::Mat b = engine.forward().clone();
      ASSERT_FALSE(a.empty());
      EXPECT_TRUE(sameBits(a, b)) << s.width << " x " << s.height << ", " << threads << " thread(s)";
    }
  }
}

// The released recognisers and text detector on crops of committed pages,
// through the inference layer as the readers use it.
TEST_F(DepthwiseLayer, ReleasedNetworksGiveTheSameOutputsOnPageCrops) {
  if (!scanfx::releasedModelsBuilt()) GTEST_SKIP() << "models-release not built";
  const cv::Mat page = cv::imread(std::string(VYR_TEST_DATA_DIR) + "/pages/v09_b_spaced.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(page.empty());
  const cv::Mat band = page(cv::Rect(0, page.rows * 3 / 4, page.cols, page.rows / 4));
  const float mean[3] = {127.5f, 127.5f, 127.5f};
  const float norm[3] = {1 / 127.5f, 1 / 127.5f, 1 / 127.5f};

  struct Case {
    const char* file;
    int rows;                 // input rows; 0: the detector's page input
    std::vector<int> widths;  // one run per width, the crop scaled to it
  };
  const Case cases[] = {{"ocrv3_en.p", 48, {46, 48, 61, 137, 318, 773}},
                        {"ocrv4_cn.p", 48, {46, 320}},
                        {"boxv3.p", 0, {320, 640}}};
  cv::setNumThreads(2);
  for (const Case& c : cases) {
    // Under the sanitizer a few widths of each, to keep the run short.
    const std::vector<int> widths =
        scanfx::underSanitizer() ? std::vector<int>(c.widths.begin(), c.widths.begin() + 1 + c.widths.size() / 3)
                                 : c.widths;
    const Bytes body = releasedBody(c.file);
    ASSERT_FALSE(body.empty()) << c.file;
    auto own = libraryNet(body, true);
    auto engine = libraryNet(body, false);
    ASSERT_TRUE(own && engine) << c.file;
    vyr::nn::SessionConfig config;
    config.numThread = 2;
    own->configure(config);
    engine->configure(config);
    int x = 0;
    for (int w : widths) {
      cv::Mat input;
      if (c.rows > 0) {
        // A crop about as wide as the width asks for at 48 rows.
        const int cropW = std::min(band.cols - x, std::max(8, w * band.rows / 4 / c.rows));
        const cv::Mat crop = band(cv::Rect(x, band.rows / 2, cropW, band.rows / 4));
        cv::resize(crop, input, cv::Size(w, c.rows));
        x = (x + cropW / 2) % (band.cols / 2);
      } else {
        cv::resize(page, input, cv::Size(w, w * 3 / 4 / 32 * 32));
      }
      vyr::nn::Tensor t;
      ASSERT_EQ(vyr::nn::imageToTensor(input, mean, norm, false, t), 0);
      ASSERT_EQ(own->setInput(t), 0);
      ASSERT_EQ(own->run(), 0);
      const vyr::nn::Tensor a = *own->output();
      ASSERT_EQ(engine->setInput(t), 0);
      ASSERT_EQ(engine->run(), 0);
      const vyr::nn::Tensor& b = *engine->output();
      EXPECT_EQ(a.shape, b.shape) << c.file << " width " << w;
      EXPECT_TRUE(a.data == b.data && !a.data.empty()) << c.file << " width " << w;
    }
  }
}

// Whole scans of committed pages, among them the one whose reading asks the
// general recogniser about single characters: the same result, field for
// field, with the layer and with the engine's.
TEST_F(DepthwiseLayer, ScansOfCommittedPagesGiveTheSameResults) {
  if (!scanfx::releasedModelsBuilt()) GTEST_SKIP() << "models-release not built";
  vyr_set_log_dummy(1);
  std::vector<std::string> files = {"pages/v09_b_spaced.png", "pages/p01_clean.png"};
  if (scanfx::underSanitizer()) files.pop_back();
  std::vector<std::vector<OCR_RESULT>> results(2);
  std::vector<std::vector<int>> codes(2);
  for (int own = 0; own < 2; ++own) {
    const bool was = vyr::nn::useOwnDepthwiseLayer(own == 1);
    ASSERT_EQ(vyrocr_init(scanfx::kReleaseDir.c_str(), "", 1), 0);
    vyr::nn::useOwnDepthwiseLayer(was);
    for (const std::string& f : files)
      for (int mode : {1, 2}) {
        scanfx::FixedMode fixed(mode);
        cv::Mat img = cv::imread(std::string(VYR_TEST_DATA_DIR) + "/" + f, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(img.empty()) << f;
        OCR_RESULT r;
        std::memset(&r, 0, sizeof(r));
        codes[own].push_back(vyrocr_scan_mat(img, 1, r));
        results[own].push_back(r);
      }
    vyrocr_unInit();
  }
  ASSERT_EQ(results[0].size(), results[1].size());
  for (std::size_t i = 0; i < results[0].size(); ++i) {
    EXPECT_EQ(codes[0][i], 0) << files[i / 2] << " mode " << 1 + i % 2;
    EXPECT_EQ(codes[0][i], codes[1][i]) << files[i / 2] << " mode " << 1 + i % 2;
    EXPECT_EQ(std::memcmp(&results[0][i], &results[1][i], sizeof(OCR_RESULT)), 0) << files[i / 2] << " mode " << 1 + i % 2;
  }
}

}  // namespace
