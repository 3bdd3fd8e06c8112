// The library's element-wise layer against the engine's own: which layers it
// takes, outputs equal bit for bit on the fixture (map times vector in both
// orders, sums, with activations after them, beside the forms it leaves to
// the engine) and on the released networks over committed pages,
// and scans in both detect modes with the same results. Skipped where the
// layer does not stand in (a machine with an OpenCL device).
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
#include "nn/elementwise.h"
#include "nn/depthwise_conv.h"
#include "nn/infer.h"
#include "test_scan_fixtures.h"
#include "vyrocr.h"

namespace {

using Bytes = std::vector<unsigned char>;

const std::string kFixture = std::string(VYR_TEST_DATA_DIR) + "/models/elementwise_fixture.onnx";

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

// An engine network made as the inference layer makes its own, with the
// product layer chosen or not; the choice is put back afterwards.
cv::dnn::Net engineNet(const Bytes& body, bool own) {
  const bool was = vyr::nn::useOwnElementWiseLayer(own);
  cv::dnn::Net net = vyr::nn::readOnnx(reinterpret_cast<const char*>(body.data()), body.size());
  vyr::nn::useOwnElementWiseLayer(was);
  return net;
}

std::shared_ptr<vyr::nn::Network> libraryNet(const Bytes& body, bool own) {
  const bool was = vyr::nn::useOwnElementWiseLayer(own);
  auto net = vyr::nn::Network::fromBuffer(body.data(), body.size());
  vyr::nn::useOwnElementWiseLayer(was);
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

bool hasName(const std::vector<std::string>& names, const char* part) {
  for (const std::string& n : names)
    if (n.find(part) != std::string::npos) return true;
  return false;
}

class ElementWiseLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vyr::nn::ownElementWiseLayerSupported()) GTEST_SKIP() << "this machine keeps the engine's layer";
    threads_ = cv::getNumThreads();
  }
  void TearDown() override {
    if (threads_ > 0) cv::setNumThreads(threads_);
  }
  int threads_ = 0;
};

TEST_F(ElementWiseLayer, TakesPlainProductsAndSumsAndLeavesTheRestToTheEngine) {
  const Bytes body = slurp(kFixture);
  ASSERT_FALSE(body.empty());
  cv::dnn::Net own = engineNet(body, true);
  cv::dnn::Net engine = engineNet(body, false);
  cv::Mat x({1, 24, 9, 13}, CV_32F, cv::Scalar(0.25));
  own.setInput(x);
  own.forward();
  engine.setInput(x);
  engine.forward();
  const std::vector<std::string> ours = layersOfType(own, vyr::nn::kOwnElementWiseLayerType);
  EXPECT_EQ(ours.size(), 5u);
  for (const char* name : {"mul_map_vec", "mul_vec_map", "mul_same", "add_vec", "add_same"})
    EXPECT_TRUE(hasName(ours, name)) << name;
  // A difference (a sum weighted 1 and -1) and a maximum stay the engine's;
  // the product with one number is not an element-wise layer at all.
  const std::vector<std::string> left = layersOfType(own, "Eltwise");
  EXPECT_EQ(left.size(), 2u);
  EXPECT_TRUE(hasName(left, "sub_same"));
  EXPECT_TRUE(hasName(left, "max_same"));
  EXPECT_TRUE(layersOfType(engine, vyr::nn::kOwnElementWiseLayerType).empty());
}

// The library is embedded in applications that use the same engine: their
// networks keep the engine's layers, made before or after ours.
TEST_F(ElementWiseLayer, NetworksTheHostMakesKeepTheEnginesLayers) {
  const Bytes body = slurp(kFixture);
  auto ours = vyr::nn::Network::fromBuffer(body.data(), body.size());
  ASSERT_TRUE(ours);
  cv::dnn::Net host = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(body.data()), body.size());
  cv::Mat x({1, 24, 9, 13}, CV_32F, cv::Scalar(0.25));
  host.setInput(x);
  host.forward();
  EXPECT_TRUE(layersOfType(host, vyr::nn::kOwnElementWiseLayerType).empty());
  cv::dnn::Net again = engineNet(body, true);
  again.setInput(x);
  again.forward();
  EXPECT_EQ(layersOfType(again, vyr::nn::kOwnElementWiseLayerType).size(), 5u);
}

TEST_F(ElementWiseLayer, FixtureOutputsEqualTheEnginesBitForBit) {
  const Bytes body = slurp(kFixture);
  cv::dnn::Net own = engineNet(body, true);
  cv::dnn::Net engine = engineNet(body, false);
  // One-pixel planes (the map is then vector-shaped too), planes below and
  // above the size that is split between threads; each new shape re-plans.
  const std::vector<cv::Size> sizes = {{1, 1}, {2, 1}, {1, 3}, {13, 9}, {104, 56}, {416, 224}, {13, 9}};
  cv::RNG rng(28);
  for (int threads : {1, 2, 3}) {
    cv::setNumThreads(threads);
    for (const cv::Size& s : sizes) {
      cv::Mat x({1, 24, s.height, s.width}, CV_32F);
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

// The released networks through the inference layer, on committed pages:
// the text detector at the MRZ band's input and at other shapes (visa and
// card crops), the recognisers and the face and card detectors, whose
// activations multiply maps of one shape.
TEST_F(ElementWiseLayer, ReleasedNetworksGiveTheSameOutputs) {
  if (!scanfx::releasedModelsBuilt()) GTEST_SKIP() << "models-release not built";
  struct Case {
    const char* file;
    std::vector<cv::Size> sizes;
  };
  const Case cases[] = {{"det_mrz.p", {{416, 224}, {320, 96}, {640, 480}}},
                        {"ocrv3_en.p", {{40, 48}, {320, 48}}},
                        {"ocrv4_cn.p", {{320, 48}}},
                        {"fd4_2.p", {{128, 128}}},
                        {"card.p", {{320, 256}}}};
  const float mean[3] = {123.675f, 116.28f, 103.53f};
  const float norm[3] = {1 / 58.395f, 1 / 57.12f, 1 / 57.375f};
  for (const Case& c : cases) {
    const Bytes body = releasedBody(c.file);
    ASSERT_FALSE(body.empty()) << c.file;
    auto own = libraryNet(body, true);
    auto engine = libraryNet(body, false);
    ASSERT_TRUE(own && engine) << c.file;
    vyr::nn::SessionConfig config;
    config.numThread = 2;
    own->configure(config);
    engine->configure(config);
    std::vector<cv::Size> sizes = c.sizes;
    if (scanfx::underSanitizer()) sizes.resize(1);
    for (const char* file : {"pages/p01_clean.png", "pages/v09_b_spaced.png"}) {
      const cv::Mat page = cv::imread(std::string(VYR_TEST_DATA_DIR) + "/" + file, cv::IMREAD_COLOR);
      ASSERT_FALSE(page.empty()) << file;
      for (const cv::Size& s : sizes) {
        // The lower part of the page: the MRZ band, or a line of it at a
        // recogniser's height.
        const int rows = s.height == 48 ? 60 : 480;
        cv::Mat input;
        cv::resize(page(cv::Rect(0, page.rows - rows - 40, page.cols, rows)), input, s);
        vyr::nn::Tensor t;
        ASSERT_EQ(vyr::nn::imageToTensor(input, mean, norm, false, t), 0);
        ASSERT_EQ(own->setInput(t), 0);
        ASSERT_EQ(own->run(), 0);
        ASSERT_EQ(engine->setInput(t), 0);
        ASSERT_EQ(engine->run(), 0);
        // Every output (the detectors have several).
        const std::vector<std::string> outputs = own->outputNames();
        ASSERT_FALSE(outputs.empty());
        for (const std::string& name : outputs) {
          const vyr::nn::Tensor* a = own->output(name);
          const vyr::nn::Tensor* b = engine->output(name);
          ASSERT_TRUE(a != nullptr && b != nullptr) << c.file << " " << name;
          EXPECT_EQ(a->shape, b->shape) << c.file << " " << name << " " << file << " " << s;
          EXPECT_TRUE(a->data == b->data && !a->data.empty()) << c.file << " " << name << " " << file << " " << s;
        }
      }
    }
  }
}

// Whole scans in both detect modes, among them a Chinese visa whose visa
// number the detector finds on a crop of its own: the same result, field for
// field, with the layer and with the engine's.
TEST_F(ElementWiseLayer, ScansOfCommittedPagesGiveTheSameResults) {
  if (!scanfx::releasedModelsBuilt()) GTEST_SKIP() << "models-release not built";
  vyr_set_log_dummy(1);
  std::vector<std::string> files = {"pages/p01_clean.png", "visa_pages/c01_bottom_clean.png", "pages/v09_b_spaced.png"};
  if (scanfx::underSanitizer()) files.resize(1);
  std::vector<std::vector<OCR_RESULT>> results(2);
  std::vector<std::vector<int>> codes(2);
  for (int own = 0; own < 2; ++own) {
    const bool was = vyr::nn::useOwnElementWiseLayer(own == 1);
    ASSERT_EQ(vyrocr_init(scanfx::kReleaseDir.c_str(), "", 1), 0);
    vyr::nn::useOwnElementWiseLayer(was);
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
