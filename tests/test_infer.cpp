// The inference layer on the fixture networks of tests/data/models (see
// tools/make_fixture_models.py for what each one computes).
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include "encode.h"
#include "model_file.h"
#include "nn/infer.h"
#include "vyr_log.h"

using vyr::nn::Device;
using vyr::nn::Network;
using vyr::nn::SessionConfig;
using vyr::nn::Tensor;

namespace {

using Bytes = std::vector<unsigned char>;

// Loads small ONNX networks, plain or packed through the model reader, and checks what the
// inference layer makes of them. A typical test turns an image or seeded noise into a Tensor,
// hands it to setInput, calls run and reads the named outputs, which are compared with values that
// follow from the input or with those of a second network. Failures are expected as return codes,
// null pointers and log lines on standard output. OpenCV's worker count belongs to the whole
// process, so the tests that set it themselves put the old value back at their end.
const std::string kModels = std::string(VYR_TEST_DATA_DIR) + "/models/";

// A file that cannot be opened gives an empty vector and no error, so a missing fixture has to be
// noticed by the caller.
Bytes slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Returns what f printed to standard output. googletest allows one such capture at a time, so
// calls must not be nested.
std::string captured(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// Gives null for a missing or empty file as well as for a body that fromBuffer refuses. The bytes
// are gone when this returns, so the network must not depend on them later.
std::shared_ptr<Network> load_plain(const std::string& onnx, SessionConfig cfg = SessionConfig()) {
  const Bytes b = slurp(kModels + onnx);
  return b.empty() ? nullptr : Network::fromBuffer(b.data(), b.size(), cfg);
}

// Takes the route of a packed model: the reader hands back a plain body and its length, and the
// network is built from that. The body belongs to this function and is released with free once the
// network exists.
std::shared_ptr<Network> load_packed(const std::string& packed) {
  int64_t len = 0;
  _s_model_head head;
  unsigned char* body = read_model_from_file(kModels + packed, len, 1, head);
  if (body == nullptr) return nullptr;
  auto net = Network::fromBuffer(body, static_cast<size_t>(len));
  free(body);
  return net;
}

// The same shape and seed give the same values, between -1 and 1, so a failing run can be repeated
// with the same input.
Tensor random_tensor(std::vector<int> shape, unsigned seed) {
  Tensor t;
  t.reshape(shape);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  for (float& v : t.data) v = u(rng);
  return t;
}

// Value of a [1, C, H, W] tensor.
float at(const Tensor& t, int c, int y, int x) {
  // Planes follow each other and rows lie within a plane. In a [1, 2, 32, 32] tensor, channel 1,
  // row 3, column 4 is at (1 * 32 + 3) * 32 + 4 = 1124.
  return t.data[(static_cast<size_t>(c) * t.dim(2) + y) * t.dim(3) + x];
}

// ---- small pieces ----------------------------------------------------------------

TEST(Device, OnlyOpenclInAnyCaseSelectsOpencl) {
  for (const char* s : {"opencl", "OpenCL", "OPENCL", "oPeNcL"})
    EXPECT_EQ(vyr::nn::parseDevice(s), Device::OpenCL) << s;
  // The whole string has to match: a prefix, a trailing space or an added digit falls back to the
  // CPU, as does the empty string.
  for (const char* s : {"", "cpu", "open", "opencl ", "opencl2", "gpu", "metal"})
    EXPECT_EQ(vyr::nn::parseDevice(s), Device::CPU) << s;
  EXPECT_EQ(vyr::nn::parseDevice(nullptr), Device::CPU);
}

TEST(TensorShape, CountDimAndReshape) {
  Tensor t;
  EXPECT_EQ(t.count(), 0u);
  EXPECT_TRUE(t.empty());
  t.reshape({1, 3, 4, 5});
  EXPECT_EQ(t.count(), 60u);
  EXPECT_EQ(t.data.size(), 60u);
  EXPECT_EQ(t.dim(3), 5);
  // An axis past the last one reads as 0 and is no error.
  EXPECT_EQ(t.dim(4), 0);
  t.reshape({2, 0, 3});
  EXPECT_EQ(t.count(), 0u);
  // The shape is set directly here, without reshape. A negative side, which inputShape uses for a
  // free axis, must count as no elements and not turn into a huge unsigned number.
  t.shape = {2, -1};
  EXPECT_EQ(t.count(), 0u);
}

// The output is planar: both pixels of the first channel, then both of the second, then both of
// the third. Each value is (pixel - mean) * normal, so blue 10 becomes (10 - 1) * 0.5 = 4.5. The
// chosen factors are exact in binary, which allows comparison without a tolerance.
TEST(ImageToTensor, MeanNormalAndChannelOrder) {
  cv::Mat img(1, 2, CV_8UC3);
  img.at<cv::Vec3b>(0, 0) = cv::Vec3b(10, 20, 30);  // B, G, R
  img.at<cv::Vec3b>(0, 1) = cv::Vec3b(200, 100, 0);
  const float mean[3] = {1.f, 2.f, 3.f};
  const float normal[3] = {0.5f, 0.25f, 2.f};
  Tensor t;
  ASSERT_EQ(vyr::nn::imageToTensor(img, mean, normal, false, t), 0);
  EXPECT_EQ(t.shape, (std::vector<int>{1, 3, 1, 2}));
  const std::vector<float> bgr = {(10 - 1) * .5f, (200 - 1) * .5f, (20 - 2) * .25f,
                                  (100 - 2) * .25f, (30 - 3) * 2.f, (0 - 3) * 2.f};
  EXPECT_EQ(t.data, bgr);
  ASSERT_EQ(vyr::nn::imageToTensor(img, mean, normal, true, t), 0);
  // With the swap, mean and normal stay with the output plane and do not follow the colour. Red 30
  // now comes first and takes the first pair: (30 - 1) * 0.5 = 14.5.
  const std::vector<float> rgb = {(30 - 1) * .5f, (0 - 1) * .5f, (20 - 2) * .25f,
                                  (100 - 2) * .25f, (10 - 3) * 2.f, (200 - 3) * 2.f};
  EXPECT_EQ(t.data, rgb);
}

TEST(ImageToTensor, GreyBgraAndRoiInputs) {
  // Grey is repeated into three planes, and null mean and normal leave the pixel values as they
  // are.
  cv::Mat grey(2, 2, CV_8UC1, cv::Scalar(100));
  Tensor t;
  ASSERT_EQ(vyr::nn::imageToTensor(grey, nullptr, nullptr, true, t), 0);
  EXPECT_EQ(t.shape, (std::vector<int>{1, 3, 2, 2}));
  for (float v : t.data) EXPECT_EQ(v, 100.f);

  // The fourth channel, 255 here, must not appear in the result.
  cv::Mat bgra(1, 1, CV_8UC4, cv::Scalar(1, 2, 3, 255));
  ASSERT_EQ(vyr::nn::imageToTensor(bgra, nullptr, nullptr, false, t), 0);
  EXPECT_EQ(t.data, (std::vector<float>{1, 2, 3}));

  // A region of a larger image has gaps between its rows: 3 pixels take 9 bytes, but the next row
  // starts 24 bytes on. Code that read the pixels as one block would pick up the black
  // surroundings.
  cv::Mat big(6, 8, CV_8UC3, cv::Scalar(0, 0, 0));
  big(cv::Rect(2, 1, 3, 2)).setTo(cv::Scalar(7, 8, 9));
  ASSERT_EQ(vyr::nn::imageToTensor(big(cv::Rect(2, 1, 3, 2)), nullptr, nullptr, false, t), 0);
  EXPECT_EQ(t.shape, (std::vector<int>{1, 3, 2, 3}));
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 6; ++i) EXPECT_EQ(t.data[c * 6 + i], 7.f + c);
}

// An empty image, a depth other than 8 bits and a two-channel image each give -1.
TEST(ImageToTensor, RefusesWhatItCannotConvert) {
  Tensor t;
  EXPECT_EQ(vyr::nn::imageToTensor(cv::Mat(), nullptr, nullptr, false, t), -1);
  EXPECT_EQ(vyr::nn::imageToTensor(cv::Mat(2, 2, CV_16UC3), nullptr, nullptr, false, t), -1);
  EXPECT_EQ(vyr::nn::imageToTensor(cv::Mat(2, 2, CV_8UC2), nullptr, nullptr, false, t), -1);
  EXPECT_EQ(vyr::nn::imageToTensor(cv::Mat(2, 2, CV_32FC3), nullptr, nullptr, false, t), -1);
}

// ---- loading ---------------------------------------------------------------------

TEST(Load, BodiesTheEngineRejectsGiveNullAndALogLine) {
  // Four kinds of bad body are made: the first half of a good one, seeded random bytes, zeros, and
  // a good one enciphered in place. Each must end in null with a line in the log.
  const Bytes good = slurp(kModels + "crnn_fixture.onnx");
  ASSERT_FALSE(good.empty());
  const Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  Bytes garbage(4000);
  std::mt19937 rng(3);
  for (auto& c : garbage) c = static_cast<unsigned char>(rng());
  const Bytes zeros(1000, 0);
  Bytes enciphered = good;  // a body whose scheme was lost: still enciphered
  _s_model_head h{};
  h.e = 1;
  encode_model_body(enciphered.data(), static_cast<long>(enciphered.size()), h);

  for (const Bytes* b : std::vector<const Bytes*>{&truncated, &garbage, &zeros, &enciphered}) {
    std::shared_ptr<Network> net;
    const std::string out = captured([&] { net = Network::fromBuffer(b->data(), b->size()); });
    EXPECT_EQ(net, nullptr);
    EXPECT_NE(out.find("inference:"), std::string::npos) << out;
  }
  // A null pointer or a length of 0 is refused too; only the null result is checked for these.
  EXPECT_EQ(Network::fromBuffer(nullptr, 100), nullptr);
  EXPECT_EQ(Network::fromBuffer(good.data(), 0), nullptr);
}

// OpenCV 4.6's importer dies with SIGSEGV on this graph (a Conv reading a
// weight and a bias that do not exist); the layer must refuse it first.
TEST(Load, DamagedGraphIsRefusedBeforeTheEngineSeesIt) {
  const Bytes body = slurp(kModels + "dangling_conv.onnx");
  ASSERT_FALSE(body.empty());
  std::shared_ptr<Network> net;
  // The log line names the value that has no source, which tells this refusal from a general
  // failure to load.
  const std::string out = captured([&] { net = Network::fromBuffer(body.data(), body.size()); });
  EXPECT_EQ(net, nullptr);
  EXPECT_NE(out.find("a node reads the unknown value [missing_w]"), std::string::npos) << out;
}

TEST(Load, TheBodyMayBeFreedBeforeTheFirstRun) {
  const Bytes file = slurp(kModels + "db_fixture.onnx");
  // The body is a separate heap block, so it can be overwritten and released while the network
  // lives on. Filling it with 0xEE first means that a late read would meet wrong bytes.
  auto* body = static_cast<unsigned char*>(malloc(file.size()));
  std::memcpy(body, file.data(), file.size());
  auto net = Network::fromBuffer(body, file.size());
  std::memset(body, 0xEE, file.size());
  free(body);  // under ASan, any later use of the body is reported
  ASSERT_NE(net, nullptr);
  ASSERT_EQ(net->setInput(random_tensor({1, 3, 32, 32}, 1)), 0);
  ASSERT_EQ(net->run(), 0);
  ASSERT_NE(net->output(), nullptr);
  EXPECT_EQ(net->output()->shape, (std::vector<int>{1, 1, 32, 32}));
}

// Within a start-up, a body equal byte for byte to an earlier one under the
// same configuration finds the earlier network; a body differing in one byte,
// or another device or thread count, does not.
TEST(Load, NetworkShareFindsOnlyTheSameBodyAndConfiguration) {
  const Bytes body = slurp(kModels + "db_fixture.onnx");
  ASSERT_FALSE(body.empty());
  SessionConfig two;
  two.numThread = 2;
  vyr::nn::NetworkShare share;
  // An empty share finds nothing. It does not load networks itself: the caller builds one after a
  // miss and then adds it.
  EXPECT_EQ(share.find(body.data(), body.size(), two), nullptr);
  auto net = Network::fromBuffer(body.data(), body.size(), two);
  ASSERT_NE(net, nullptr);
  share.add(body.data(), body.size(), two, net);
  const Bytes copy = body;  // another buffer, the same bytes
  // Comparing the pointers shows that the very same network comes back, not an equal one built
  // again.
  EXPECT_EQ(share.find(copy.data(), copy.size(), two), net);

  Bytes changed = body;
  // One flipped bit in the middle leaves the length and both ends of the body as they were, so a
  // key made from those alone would wrongly match.
  changed[changed.size() / 2] ^= 1;
  SessionConfig one;
  SessionConfig gpu = two;
  // This configuration only serves as a key for the lookup; no network is built with it, so the
  // test needs no OpenCL.
  gpu.device = Device::OpenCL;
  EXPECT_EQ(share.find(changed.data(), changed.size(), two), nullptr);
  EXPECT_EQ(share.find(body.data(), body.size() - 1, two), nullptr);
  EXPECT_EQ(share.find(body.data(), body.size(), one), nullptr);
  EXPECT_EQ(share.find(body.data(), body.size(), gpu), nullptr);
  // The number of instances to keep is part of the key as well, so a request for a pool does not
  // get the network without one.
  SessionConfig pooled = two;
  pooled.plans = 4;
  EXPECT_EQ(share.find(body.data(), body.size(), pooled), nullptr);
}

// A packed fixture, its plain counterpart and an input shape that both accept.
struct Equivalence {
  const char* packed;
  const char* plain;
  std::vector<int> input;
};

class PackedRunsLikePlain : public ::testing::TestWithParam<Equivalence> {};

// A fixture packed with each scheme loads through the reader and gives
// outputs equal to those of its plain body.
TEST_P(PackedRunsLikePlain, SameOutputs) {
  const Equivalence& c = GetParam();
  auto packed = load_packed(c.packed);
  auto plain = load_plain(c.plain);
  ASSERT_NE(packed, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(packed->outputNames(), plain->outputNames());
  // Both networks get the same tensor and run on the same engine, so their outputs can be compared
  // exactly. A body deciphered wrongly would fail to load or give other numbers.
  const Tensor in = random_tensor(c.input, 42);
  ASSERT_EQ(packed->setInput(in), 0);
  ASSERT_EQ(plain->setInput(in), 0);
  ASSERT_EQ(packed->run(), 0);
  ASSERT_EQ(plain->run(), 0);
  // Names are taken from the plain network; the lists were found equal above, so no output of the
  // packed one is left out.
  for (const std::string& name : plain->outputNames()) {
    const Tensor* a = packed->output(name);
    const Tensor* b = plain->output(name);
    ASSERT_NE(a, nullptr) << name;
    ASSERT_NE(b, nullptr) << name;
    EXPECT_EQ(a->shape, b->shape) << name;
    EXPECT_EQ(a->data, b->data) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryScheme, PackedRunsLikePlain,
    ::testing::Values(Equivalence{"crnn_fixture.p", "crnn_fixture.onnx", {1, 3, 48, 160}},   // 3
                      Equivalence{"crnn40_fixture.p", "crnn40_fixture.onnx", {1, 3, 48, 96}},  // 1
                      Equivalence{"db_fixture.p", "db_fixture.onnx", {1, 3, 64, 96}},          // 2
                      Equivalence{"card_fixture.p", "card_fixture.onnx", {1, 3, 256, 320}},    // 3
                      Equivalence{"face_fixture.p", "face_fixture.onnx", {1, 3, 128, 128}}));  // 3

// ---- the fixtures through the layer ----------------------------------------------------

TEST(Recogniser, AnyWidthPerRunAndOutputsFollowTheInput) {
  auto net = load_packed("crnn_fixture.p");
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(net->inputNames(), std::vector<std::string>{"x"});
  // The -1 marks the width as free, while batch, channels and height are fixed.
  EXPECT_EQ(net->inputShape(), (std::vector<int>{1, 3, 48, -1}));
  EXPECT_EQ(net->outputNames(), std::vector<std::string>{"softmax"});
  // Widths go down as well as up on one network, so nothing may stay sized for an earlier run. The
  // step count is the width divided by 8, rounded down: 239 gives 29 and 8 gives 1.
  for (int w : {160, 96, 239, 8, 1600}) {
    ASSERT_EQ(net->setInput(random_tensor({1, 3, 48, w}, static_cast<unsigned>(w))), 0);
    ASSERT_EQ(net->run(), 0) << w;
    EXPECT_EQ(net->output()->shape, (std::vector<int>{1, w / 8, 97})) << w;
  }

  // Stripes of grey 255*k/96 read as class k, one per 8 columns.
  const int classes[] = {0, 5, 50, 96, 1, 2, 3, 0};
  cv::Mat line(48, 64, CV_8UC3);
  for (int t = 0; t < 8; ++t)
    line.colRange(8 * t, 8 * t + 8).setTo(cv::Scalar::all(std::round(255.0 * classes[t] / 96)));
  // These values map grey 0 to -1 and 255 to 1. Class 5 is drawn as 255 * 5 / 96 = 13.28, rounded
  // to 13, and enters the network as about -0.898.
  const float mean[3] = {127.5f, 127.5f, 127.5f};
  const float norm[3] = {1 / 127.5f, 1 / 127.5f, 1 / 127.5f};
  Tensor in;
  ASSERT_EQ(vyr::nn::imageToTensor(line, mean, norm, false, in), 0);
  ASSERT_EQ(net->setInput(in), 0);
  ASSERT_EQ(net->run(), 0);
  const Tensor& out = *net->output("softmax");
  ASSERT_EQ(out.shape, (std::vector<int>{1, 8, 97}));
  for (int t = 0; t < 8; ++t) {
    // Each step holds 97 consecutive scores, so step 3 starts at element 291. The index of the
    // largest score is the class read there.
    const float* row = &out.data[static_cast<size_t>(t) * 97];
    const int best = static_cast<int>(std::max_element(row, row + 97) - row);
    EXPECT_EQ(best, classes[t]) << t;
    EXPECT_GT(row[best], 0.9f);
  }
}

// A network keeping engine instances per input width gives, bit for bit, the
// outputs of one re-planned instance, plans a width seen before only once it
// was evicted (least recently used), and never holds more instances than
// asked. A recurring width is what the English re-reads bring.
TEST(Recogniser, InstancesPerWidthGiveTheSameOutputsAndPlanOnlyNewWidths) {
  const Bytes body = slurp(kModels + "crnn_fixture.onnx");
  ASSERT_FALSE(body.empty());
  // One network keeps a single instance and serves as the reference; the other may keep three and
  // gets the same inputs.
  SessionConfig three;
  three.plans = 3;
  auto single = Network::fromBuffer(body.data(), body.size());
  auto pooled = Network::fromBuffer(body.data(), body.size(), three);
  ASSERT_NE(single, nullptr);
  ASSERT_NE(pooled, nullptr);
  struct Step {
    int width;
    int plans;  // pooled plans made after this run
  };
  // 40, 48, 56 fill the three instances; 40 and 48 find theirs; 64 evicts the
  // least recently used (56), so 56 is planned again in place of 40.
  const Step steps[] = {{40, 1}, {48, 2}, {40, 2}, {56, 3}, {48, 3}, {40, 3},
                        {64, 4}, {40, 4}, {56, 5}, {64, 5}, {48, 6}};
  // A new seed for each step gives a returning width new data, so an output left over from its
  // earlier run would not match.
  unsigned seed = 1;
  for (const Step& s : steps) {
    const Tensor in = random_tensor({1, 3, 48, s.width}, seed++);
    ASSERT_EQ(single->setInput(in), 0);
    ASSERT_EQ(single->run(), 0);
    ASSERT_EQ(pooled->setInput(in), 0);
    ASSERT_EQ(pooled->run(), 0);
    const Tensor& a = *single->output();
    const Tensor& b = *pooled->output();
    ASSERT_EQ(a.shape, b.shape) << s.width;
    ASSERT_EQ(a.data.size(), b.data.size());
    // Comparing bytes is stricter than comparing floats: 0 and -0 would count as different here.
    EXPECT_EQ(std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)), 0) << s.width;
    // The last steps show the order of eviction. When 56 returns, 48 is the least recently used
    // and gives way; 64 still finds its instance; 48 then has to be planned again, which makes
    // six.
    EXPECT_EQ(pooled->planCount(), s.plans) << "after width " << s.width;
    EXPECT_LE(pooled->engineCount(), 3);
  }
  EXPECT_EQ(pooled->engineCount(), 3);
  EXPECT_EQ(single->engineCount(), 1);
  EXPECT_EQ(single->planCount(), 11);  // every change of width

  // However many are asked for, at most eight instances are kept.
  SessionConfig many;
  many.plans = 100;
  auto capped = Network::fromBuffer(body.data(), body.size(), many);
  ASSERT_NE(capped, nullptr);
  // Twelve different widths, 8 to 96 in steps of 8, each need a plan of their own, and by the end
  // only eight instances remain.
  for (int w = 8; w <= 96; w += 8) {
    ASSERT_EQ(capped->setInput(random_tensor({1, 3, 48, w}, static_cast<unsigned>(w))), 0);
    ASSERT_EQ(capped->run(), 0);
  }
  EXPECT_EQ(capped->engineCount(), 8);
  EXPECT_EQ(capped->planCount(), 12);
}

TEST(Detector, BrightBoxesBecomeHighProbability) {
  auto net = load_packed("db_fixture.p");
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(net->inputShape("x"), (std::vector<int>{1, 3, -1, -1}));
  const float mean[3] = {123.675f, 116.28f, 103.53f};
  const float norm[3] = {0.017124753f, 0.017507004f, 0.017429194f};
  // Both sizes go through one network, so height and width may change between runs. cv::Size takes
  // the width first, while the tensor shape has the height first.
  for (const cv::Size size : {cv::Size(96, 64), cv::Size(320, 160)}) {
    cv::Mat img(size, CV_8UC3, cv::Scalar::all(0));
    cv::rectangle(img, cv::Rect(10, 20, 40, 12), cv::Scalar::all(255), cv::FILLED);
    Tensor in;
    ASSERT_EQ(vyr::nn::imageToTensor(img, mean, norm, false, in), 0);
    ASSERT_EQ(net->setInput(in), 0);
    ASSERT_EQ(net->run(), 0);
    const Tensor& p = *net->output();
    ASSERT_EQ(p.shape, (std::vector<int>{1, 1, size.height, size.width}));
    // The box covers columns 10 to 49 and rows 20 to 31. The first point lies inside it, the
    // second in the far corner, and the third in the same row but to the right of the box.
    EXPECT_GT(at(p, 0, 25, 30), 0.99f);
    EXPECT_LT(at(p, 0, 5, 5), 0.01f);
    EXPECT_LT(at(p, 0, 25, 60), 0.01f);
  }
}

TEST(CardDetector, NineNamedOutputsWithKnownValues) {
  auto net = load_packed("card_fixture.p");
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(net->inputShape(), (std::vector<int>{1, 3, 256, 320}));
  // The order matters as well as the names: outputs are grouped by kind, and by rising stride
  // within each kind.
  const std::vector<std::string> names = {"score_8", "score_16", "score_32", "bbox_8", "bbox_16",
                                          "bbox_32", "kps_8",    "kps_16",   "kps_32"};
  EXPECT_EQ(net->outputNames(), names);

  // A pure red 32x32 cell at row 1, column 2: only stride 32 fires, at
  // anchors (1 * 10 + 2) * 2 and the one after it.
  cv::Mat img(256, 320, CV_8UC3, cv::Scalar::all(0));
  // OpenCV stores blue first, so this scalar is red. The swap requested below puts red into the
  // first plane.
  img(cv::Rect(64, 32, 32, 32)).setTo(cv::Scalar(0, 0, 255));
  const float mean[3] = {127.5f, 127.5f, 127.5f};
  const float norm[3] = {0.0078125f, 0.0078125f, 0.0078125f};
  Tensor in;
  ASSERT_EQ(vyr::nn::imageToTensor(img, mean, norm, true, in), 0);
  ASSERT_EQ(net->setInput(in), 0);
  ASSERT_EQ(net->run(), 0);
  for (int s : {8, 16, 32}) {
    // Two anchors belong to each cell: stride 8 gives 32 * 40 * 2 = 2560, stride 16 gives 640 and
    // stride 32 gives 160.
    const int n = (256 / s) * (320 / s) * 2;
    const Tensor* score = net->output("score_" + std::to_string(s));
    const Tensor* bbox = net->output("bbox_" + std::to_string(s));
    const Tensor* kps = net->output("kps_" + std::to_string(s));
    ASSERT_TRUE(score && bbox && kps);
    EXPECT_EQ(score->shape, (std::vector<int>{1, n, 1}));
    EXPECT_EQ(bbox->shape, (std::vector<int>{1, n, 4}));
    EXPECT_EQ(kps->shape, (std::vector<int>{1, n, 8}));
    for (int a = 0; a < n; ++a) {
      const bool fires = s == 32 && (a == 24 || a == 25);
      EXPECT_EQ(score->data[a] > 0.6f, fires) << s << " " << a;
    }
    // Boxes are sampled at anchor 7 and key points at the last anchor. Neither is an anchor that
    // fires, so these values do not depend on the red cell.
    EXPECT_EQ(std::vector<float>(bbox->data.begin() + 4 * 7, bbox->data.begin() + 4 * 8),
              (std::vector<float>{0, 0, 1, 1}));
    EXPECT_EQ(std::vector<float>(kps->data.end() - 8, kps->data.end()),
              (std::vector<float>{0, 0, 1, 0, 1, 1, 0, 1}));
  }
  // Red 255 is scaled to (255 - 127.5) / 128 = 0.996, and the expected score is the logistic
  // function of 16 * (0.996 - 0.5), about 0.9996.
  EXPECT_NEAR(net->output("score_32")->data[24], 1.f / (1.f + std::exp(-16.f * (127.5f / 128.f - 0.5f))),
              1e-5);

  // The variant with six outputs lacks the three key point outputs and keeps the order of the
  // others.
  auto six = load_packed("card6_fixture.p");
  ASSERT_NE(six, nullptr);
  EXPECT_EQ(six->outputNames(), std::vector<std::string>(names.begin(), names.begin() + 6));
}

TEST(FaceDetector, FourPlanarOutputs) {
  auto net = load_packed("face_fixture.p");
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(net->outputNames(), (std::vector<std::string>{"537", "538", "539", "540"}));
  cv::Mat img(128, 128, CV_8UC3, cv::Scalar::all(0));
  // A map cell covers 4 x 4 pixels, so x = 60 is column 15 and y = 40 is row 10. The square fills
  // exactly that cell, and no neighbour may rise above the threshold.
  img(cv::Rect(60, 40, 4, 4)).setTo(cv::Scalar::all(255));  // cell row 10, column 15
  Tensor in;
  ASSERT_EQ(vyr::nn::imageToTensor(img, nullptr, nullptr, true, in), 0);
  ASSERT_EQ(net->setInput(in), 0);
  ASSERT_EQ(net->run(), 0);
  const Tensor& heat = *net->output("537");
  ASSERT_EQ(heat.shape, (std::vector<int>{1, 1, 32, 32}));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) EXPECT_EQ(at(heat, 0, y, x) > 0.35f, y == 10 && x == 15);
  const Tensor& scale = *net->output("538");
  EXPECT_EQ(scale.shape, (std::vector<int>{1, 2, 32, 32}));
  // Sizes are stored as the logarithm of the size in cells: 32 pixels is ln(8) and 24 pixels is
  // ln(6). The cell read here is not the bright one, so the value does not depend on a hit.
  EXPECT_NEAR(std::exp(at(scale, 0, 3, 4)) * 4, 32.f, 1e-4);
  EXPECT_NEAR(std::exp(at(scale, 1, 3, 4)) * 4, 24.f, 1e-4);
  EXPECT_EQ(net->output("539")->shape, (std::vector<int>{1, 2, 32, 32}));
  const Tensor& marks = *net->output("540");
  EXPECT_EQ(marks.shape, (std::vector<int>{1, 10, 32, 32}));
  // Ten channels hold five points, each as a pair with y before x, so point 2 begins at channel 2
  // * 2 = 4.
  EXPECT_FLOAT_EQ(at(marks, 4, 7, 7), 0.55f);  // point 2, y
  EXPECT_FLOAT_EQ(at(marks, 5, 7, 7), 0.5f);   // point 2, x
}

// ---- misuse and failures ---------------------------------------------------------------

TEST(Run, RefusalsAndFailuresAreResultsNotExceptions) {
  auto net = load_packed("crnn40_fixture.p");
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(net->output(), nullptr);  // nothing run yet
  // An unknown input name is refused at setInput, before any run.
  std::string out = captured([&] { EXPECT_EQ(net->setInput(random_tensor({1, 3, 48, 64}, 1), "y"), -1); });
  EXPECT_NE(out.find("no input named [y]"), std::string::npos) << out;
  EXPECT_EQ(net->setInput(Tensor()), -1);
  Tensor bad;
  // The shape promises 1 * 3 * 48 * 64 = 9216 values while the data is empty; such a mismatch must
  // be refused before the engine could read past the end.
  bad.shape = {1, 3, 48, 64};  // no data
  EXPECT_EQ(net->setInput(bad), -1);

  // A line lower than the pooling window fails inside the engine.
  ASSERT_EQ(net->setInput(random_tensor({1, 3, 20, 64}, 2)), 0);
  int rc = 0;
  out = captured([&] { rc = net->run(); });
  EXPECT_EQ(rc, -1);
  EXPECT_NE(out.find("inference: run failed"), std::string::npos) << out;
  // After a failed run there is no output at all, so a caller cannot take an older result for the
  // new one.
  EXPECT_EQ(net->output(), nullptr);

  // The network stays usable.
  ASSERT_EQ(net->setInput(random_tensor({1, 3, 48, 64}, 3)), 0);
  ASSERT_EQ(net->run(), 0);
  ASSERT_NE(net->output("softmax"), nullptr);
  EXPECT_EQ(net->output("nope"), nullptr);
  // A width of 64 gives 64 / 8 = 8 steps, and this fixture has 40 classes where the other
  // recogniser has 97.
  EXPECT_EQ(net->output()->shape, (std::vector<int>{1, 8, 40}));
}

TEST(Run, ThreadCountIsPerRunAndRestored) {
  SessionConfig cfg;
  cfg.numThread = 2;
  auto net = load_plain("db_fixture.onnx", cfg);
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(net->numThread(), 2);
  // Taken after loading and before the run, so the comparison below covers what setInput and run
  // do to the process-wide count.
  const int before = cv::getNumThreads();
  ASSERT_EQ(net->setInput(random_tensor({1, 3, 32, 32}, 1)), 0);
  ASSERT_EQ(net->run(), 0);
  EXPECT_EQ(cv::getNumThreads(), before);
}

TEST(Run, OpenclFallsBackToTheCpuWhereAbsent) {
  SessionConfig cfg;
  cfg.device = Device::OpenCL;
  std::shared_ptr<Network> gpu;
  // Asking for OpenCL must not make loading fail on a machine without it; the network is built for
  // the CPU and the log says so.
  const std::string out = captured([&] { gpu = load_plain("crnn40_fixture.onnx", cfg); });
  ASSERT_NE(gpu, nullptr);
  if (!cv::ocl::haveOpenCL()) {
    EXPECT_EQ(gpu->device(), Device::CPU);
    EXPECT_NE(out.find("OpenCL is not available"), std::string::npos) << out;
  }
  auto cpu = load_plain("crnn40_fixture.onnx");
  const Tensor in = random_tensor({1, 3, 48, 96}, 9);
  ASSERT_EQ(gpu->setInput(in), 0);
  ASSERT_EQ(cpu->setInput(in), 0);
  ASSERT_EQ(gpu->run(), 0);
  ASSERT_EQ(cpu->run(), 0);
  ASSERT_EQ(gpu->output()->data.size(), cpu->output()->data.size());
  // Another device may round differently, so the outputs are compared with a tolerance and not bit
  // for bit.
  for (size_t i = 0; i < cpu->output()->data.size(); ++i)
    EXPECT_NEAR(gpu->output()->data[i], cpu->output()->data[i], 1e-3);

  SessionConfig back;
  // The device can be changed on a network that is already loaded; the default configuration
  // brings it back to the CPU.
  gpu->configure(back);
  EXPECT_EQ(gpu->device(), Device::CPU);
}

// ---- the process-wide worker count ------------------------------------------------------

using vyr::nn::ThreadScope;

// Holders that overlap, nested or from another thread, share the first one's
// count; the last one out, whichever it is, puts back what the first found.
TEST(ThreadScope, OverlappingHoldersShareTheFirstSettingAndTheLastRestores) {
  const int before = cv::getNumThreads();
  // 5 differs from each count requested below, so the checks can tell the restored value from a
  // holder's setting.
  cv::setNumThreads(5);
  // Held by pointer so that it can be released before a holder that was created later, which plain
  // nesting of scopes would not allow.
  auto first = std::make_unique<ThreadScope>(2);
  EXPECT_EQ(cv::getNumThreads(), 2);
  {
    // The request for 3 has no effect while the first holder is active, and leaving this scope
    // must not restore 5 yet.
    ThreadScope nested(3);
    EXPECT_EQ(cv::getNumThreads(), 2);
  }
  EXPECT_EQ(cv::getNumThreads(), 2);

  std::mutex m;
  std::condition_variable changed;
  int stage = 0;
  int seen = 0;
  std::thread other([&] {
    // Created before stage 1 is announced, so the main thread releases the first holder only once
    // this one is counted.
    ThreadScope held(4);
    std::unique_lock<std::mutex> lock(m);
    stage = 1;
    changed.notify_all();
    // Waiting gives up the mutex, which lets the main thread see stage 1. The condition is tested
    // again on waking, so a stray or early notification does no harm.
    changed.wait(lock, [&] { return stage == 2; });
    // Read while this thread's holder is still alive and the first is already gone. The main
    // thread looks at the result only after join.
    seen = cv::getNumThreads();
  });
  {
    std::unique_lock<std::mutex> lock(m);
    changed.wait(lock, [&] { return stage == 1; });
  }
  first.reset();  // the first holder leaves while the other thread still holds
  EXPECT_EQ(cv::getNumThreads(), 2);
  {
    std::lock_guard<std::mutex> lock(m);
    stage = 2;
  }
  changed.notify_all();
  other.join();
  EXPECT_EQ(seen, 2);
  // The other thread's holder was the last and ended with its thread, so after join the count is
  // the 5 found by the first holder, not the 2 that it set.
  EXPECT_EQ(cv::getNumThreads(), 5);
  {
    // A request for 0 threads leaves the current count as it is.
    ThreadScope none(0);
    EXPECT_EQ(cv::getNumThreads(), 5);
  }
  cv::setNumThreads(before);
}

// Two networks whose worker count differs from the process's run at once
// from two threads: each output is bit for bit the one of a run alone, and
// the process count is the one from before when both are done.
TEST(ThreadScope, RunsFromTwoThreadsAtOnceKeepTheirOutputsAndTheCount) {
  const int before = cv::getNumThreads();
  // The process count of 3 differs from the 2 of both networks, so each run has a setting to
  // change and to restore.
  cv::setNumThreads(3);
  SessionConfig two;
  two.numThread = 2;
  auto det = load_plain("db_fixture.onnx", two);
  auto rec = load_plain("crnn_fixture.onnx", two);
  ASSERT_NE(det, nullptr);
  ASSERT_NE(rec, nullptr);
  const Tensor detIn = random_tensor({1, 3, 64, 96}, 11);
  const Tensor recIn = random_tensor({1, 3, 48, 160}, 12);
  ASSERT_EQ(det->setInput(detIn), 0);
  ASSERT_EQ(det->run(), 0);
  // A copy is kept, because later runs of the same network replace its output.
  const std::vector<float> detAlone = det->output()->data;
  ASSERT_EQ(rec->setInput(recIn), 0);
  ASSERT_EQ(rec->run(), 0);
  const std::vector<float> recAlone = rec->output()->data;

  const int rounds = 20;
  int detSame = 0;
  int recSame = 0;
  // Each thread works with its own network and writes its own counter; the only thing they contend
  // for is process-wide state. The counters are compared after join, when both threads have
  // finished.
  std::thread a([&] {
    for (int i = 0; i < rounds; ++i)
      if (det->setInput(detIn) == 0 && det->run() == 0 && det->output()->data == detAlone) ++detSame;
  });
  for (int i = 0; i < rounds; ++i)
    if (rec->setInput(recIn) == 0 && rec->run() == 0 && rec->output()->data == recAlone) ++recSame;
  a.join();
  EXPECT_EQ(detSame, rounds);
  EXPECT_EQ(recSame, rounds);
  // Checked after both loops are over, when no run holds the count any more and the last one to
  // finish must have put 3 back.
  EXPECT_EQ(cv::getNumThreads(), 3);
  cv::setNumThreads(before);
}

}  // namespace
