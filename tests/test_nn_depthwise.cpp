// The depthwise convolution layer against a direct computation of the
// convolution, through a network built of one layer, for the layers it takes
// and for those it hands to the engine.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "nn/depthwise.h"

namespace {

struct ConvCase {
  const char* name;
  int n, channels, outputs, groups;  // input channels, output channels, groups
  int h, w;
  int kh, kw, sh, sw, ph, pw, dilation;
  bool bias;
  bool fast;  // taken by the depthwise layer
};

cv::dnn::DictValue two(int a, int b) {
  const int v[2] = {a, b};
  return cv::dnn::DictValue::arrayInt(v, 2);
}

cv::Mat randomBlob(std::vector<int> shape, unsigned seed) {
  cv::Mat m(static_cast<int>(shape.size()), shape.data(), CV_32F);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  for (size_t i = 0; i < m.total(); ++i) m.ptr<float>()[i] = u(rng);
  return m;
}

cv::dnn::LayerParams params(const ConvCase& c) {
  cv::dnn::LayerParams lp;
  lp.name = "conv";
  lp.type = "Convolution";
  lp.set("kernel_size", two(c.kh, c.kw));
  lp.set("stride", two(c.sh, c.sw));
  lp.set("pad", two(c.ph, c.pw));
  lp.set("dilation", two(c.dilation, c.dilation));
  lp.set("group", c.groups);
  lp.set("num_output", c.outputs);
  lp.set("bias_term", c.bias);
  lp.blobs.push_back(randomBlob({c.outputs, c.channels / c.groups, c.kh, c.kw}, 7));
  if (c.bias) lp.blobs.push_back(randomBlob({1, c.outputs}, 8));
  return lp;
}

// The convolution computed directly, in double precision.
cv::Mat reference(const ConvCase& c, const cv::dnn::LayerParams& lp, const cv::Mat& in) {
  const int ekh = (c.kh - 1) * c.dilation + 1, ekw = (c.kw - 1) * c.dilation + 1;
  const int ho = (c.h + 2 * c.ph - ekh) / c.sh + 1, wo = (c.w + 2 * c.pw - ekw) / c.sw + 1;
  const int shape[4] = {c.n, c.outputs, ho, wo};
  cv::Mat out(4, shape, CV_32F);
  const cv::Mat& wt = lp.blobs[0];
  const int perGroupIn = c.channels / c.groups, perGroupOut = c.outputs / c.groups;
  for (int n = 0; n < c.n; ++n)
    for (int o = 0; o < c.outputs; ++o)
      for (int y = 0; y < ho; ++y)
        for (int x = 0; x < wo; ++x) {
          double s = c.bias ? lp.blobs[1].ptr<float>()[o] : 0.0;
          const int g = o / perGroupOut;
          for (int ci = 0; ci < perGroupIn; ++ci)
            for (int ky = 0; ky < c.kh; ++ky)
              for (int kx = 0; kx < c.kw; ++kx) {
                const int iy = y * c.sh - c.ph + ky * c.dilation, ix = x * c.sw - c.pw + kx * c.dilation;
                if (iy < 0 || iy >= c.h || ix < 0 || ix >= c.w) continue;
                const int ic = g * perGroupIn + ci;
                const int wi[4] = {o, ci, ky, kx};
                const int ii[4] = {n, ic, iy, ix};
                s += static_cast<double>(wt.at<float>(wi)) * in.at<float>(ii);
              }
          const int oi[4] = {n, o, y, x};
          out.at<float>(oi) = static_cast<float>(s);
        }
  return out;
}

class DepthwiseConv : public ::testing::TestWithParam<ConvCase> {};

TEST_P(DepthwiseConv, AgreesWithTheDirectConvolution) {
  const ConvCase& c = GetParam();
  vyr::nn::registerDepthwiseConv();
  cv::dnn::LayerParams lp = params(c);
  EXPECT_EQ(vyr::nn::isFastDepthwise(lp), c.fast);
  cv::dnn::Net net;
  net.addLayerToPrev(lp.name, lp.type, lp);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  const cv::Mat in = randomBlob({c.n, c.channels, c.h, c.w}, 11);
  const cv::Mat want = reference(c, lp, in);
  // Twice: the second run reuses what the first one allocated.
  for (int run = 0; run < 2; ++run) {
    net.setInput(in);
    const cv::Mat got = net.forward();
    ASSERT_EQ(got.size, want.size) << run;
    EXPECT_LT(cv::norm(got, want, cv::NORM_INF), 1e-4) << run;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layers, DepthwiseConv,
    ::testing::Values(
        // name, n, C, O, groups, h, w, kh, kw, sh, sw, ph, pw, dilation, bias, fast
        ConvCase{"k3s1", 1, 8, 8, 8, 12, 37, 3, 3, 1, 1, 1, 1, 1, true, true},
        ConvCase{"k5s1", 2, 5, 5, 5, 9, 41, 5, 5, 1, 1, 2, 2, 1, true, true},
        ConvCase{"k5s2", 1, 6, 6, 6, 13, 70, 5, 5, 2, 2, 2, 2, 1, false, true},
        ConvCase{"k3s2x1", 1, 4, 4, 4, 11, 33, 3, 3, 2, 1, 1, 1, 1, true, true},
        ConvCase{"k3x5nopad", 1, 3, 3, 3, 7, 19, 3, 5, 1, 2, 0, 0, 1, true, true},
        ConvCase{"narrow", 1, 2, 2, 2, 5, 2, 3, 3, 1, 1, 1, 1, 1, true, true},
        // handed to the engine
        ConvCase{"dilated", 1, 4, 4, 4, 12, 20, 3, 3, 1, 1, 2, 2, 2, true, false},
        ConvCase{"stride3", 1, 4, 4, 4, 12, 20, 3, 3, 3, 3, 1, 1, 1, true, false},
        ConvCase{"full", 1, 4, 6, 1, 10, 17, 3, 3, 1, 1, 1, 1, 1, true, false},
        ConvCase{"grouped", 1, 4, 4, 2, 10, 17, 3, 3, 1, 1, 1, 1, 1, true, false},
        ConvCase{"multiplier", 1, 4, 8, 4, 10, 17, 3, 3, 1, 1, 1, 1, 1, true, false}),
    [](const ::testing::TestParamInfo<ConvCase>& i) { return std::string(i.param.name); });

// Padding that differs before and after, or a padding mode, goes to the engine.
TEST(DepthwiseConvParams, UnevenPaddingAndPaddingModesAreHandedOn) {
  ConvCase c{"", 1, 4, 4, 4, 10, 10, 3, 3, 2, 2, 1, 1, 1, true, true};
  cv::dnn::LayerParams lp = params(c);
  ASSERT_TRUE(vyr::nn::isFastDepthwise(lp));
  const int uneven[4] = {0, 0, 1, 1};
  lp.set("pad", cv::dnn::DictValue::arrayInt(uneven, 4));
  EXPECT_FALSE(vyr::nn::isFastDepthwise(lp));
  lp = params(c);
  lp.set("pad_mode", "SAME");
  EXPECT_FALSE(vyr::nn::isFastDepthwise(lp));
  lp = params(c);
  lp.blobs.clear();  // weights given as an input, not a constant
  EXPECT_FALSE(vyr::nn::isFastDepthwise(lp));
}

}  // namespace
