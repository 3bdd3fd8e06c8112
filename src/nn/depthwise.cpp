#include "nn/depthwise.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/dnn/all_layers.hpp>

namespace vyr {
namespace nn {

namespace {

// The geometry of a depthwise layer, read from its parameters.
struct Geometry {
  int channels = 0;
  int kh = 0, kw = 0;
  int sh = 1, sw = 1;
  int ph = 0, pw = 0;
};

// Reads a list parameter of two spatial values (one value stands for both).
bool pair(const cv::dnn::LayerParams& params, const char* key, int fallback, int& a, int& b) {
  if (!params.has(key)) {
    a = b = fallback;
    return true;
  }
  const cv::dnn::DictValue& v = params.get(key);
  if (v.size() == 1) {
    a = b = v.get<int>(0);
    return true;
  }
  if (v.size() != 2) return false;
  a = v.get<int>(0);
  b = v.get<int>(1);
  return true;
}

// The padding: one value, one per axis, or a begin and an end per axis; only
// the same padding before and after is taken (in either order of the four
// values, so that all four must agree per axis pair as stored).
bool padding(const cv::dnn::LayerParams& params, int& ph, int& pw) {
  if (!params.has("pad")) {
    if (params.has("pad_h") || params.has("pad_w") || params.has("pad_t") || params.has("pad_l")) return false;
    ph = pw = 0;
    return true;
  }
  const cv::dnn::DictValue& v = params.get("pad");
  if (v.size() == 1 || v.size() == 2) return pair(params, "pad", 0, ph, pw);
  if (v.size() != 4) return false;
  const int p0 = v.get<int>(0), p1 = v.get<int>(1), p2 = v.get<int>(2), p3 = v.get<int>(3);
  if (p0 != p1 || p1 != p2 || p2 != p3) return false;
  ph = pw = p0;
  return true;
}

bool geometry(const cv::dnn::LayerParams& params, Geometry& g) {
  if (params.has("pad_mode") || params.has("kernel_h") || params.has("kernel_w") || params.has("stride_h") ||
      params.has("stride_w") || params.has("adj_h") || params.has("adj_w"))
    return false;
  if (params.blobs.empty() || params.blobs.size() > 2) return false;
  const cv::Mat& w = params.blobs[0];
  if (w.dims != 4 || w.type() != CV_32F || !w.isContinuous() || w.size[1] != 1) return false;
  g.channels = w.size[0];
  if (g.channels < 1 || params.get<int>("group", 1) != g.channels ||
      params.get<int>("num_output", g.channels) != g.channels)
    return false;
  if (params.blobs.size() == 2) {
    const cv::Mat& b = params.blobs[1];
    if (b.type() != CV_32F || static_cast<int>(b.total()) != g.channels || !b.isContinuous()) return false;
  }
  int kh = 0, kw = 0, dh = 1, dw = 1;
  if (!pair(params, "kernel_size", 0, kh, kw) || kh != w.size[2] || kw != w.size[3]) return false;
  if (!pair(params, "dilation", 1, dh, dw) || dh != 1 || dw != 1) return false;
  if (!pair(params, "stride", 1, g.sh, g.sw)) return false;
  if (!padding(params, g.ph, g.pw)) return false;
  g.kh = kh;
  g.kw = kw;
  const auto smallKernel = [](int k) { return k >= 1 && k <= 9; };
  const auto stride = [](int s) { return s == 1 || s == 2; };
  return smallKernel(kh) && smallKernel(kw) && stride(g.sh) && stride(g.sw) && g.ph >= 0 && g.pw >= 0 &&
         g.ph < kh && g.pw < kw;
}

// One output row: out[x] += w * in[x * step] over x < n, for step 1 or 2.
// `in` may be read up to 2 * n + 2 * lanes values ahead (the plane buffer
// carries that margin).
inline void accumulate(float* out, const float* in, int n, float w, int step) {
  int x = 0;
#if CV_SIMD
  const int lanes = cv::v_float32::nlanes;
  const cv::v_float32 vw = cv::vx_setall_f32(w);
  if (step == 1) {
    for (; x + lanes <= n; x += lanes) cv::v_store(out + x, cv::v_fma(cv::vx_load(in + x), vw, cv::vx_load(out + x)));
  } else {
    for (; x + lanes <= n; x += lanes) {
      cv::v_float32 even, odd;
      cv::v_load_deinterleave(in + 2 * x, even, odd);
      cv::v_store(out + x, cv::v_fma(even, vw, cv::vx_load(out + x)));
    }
  }
#endif
  for (; x < n; ++x) out[x] += w * in[x * step];
}

class DepthwiseConvLayer : public cv::dnn::ConvolutionLayer {
 public:
  DepthwiseConvLayer(const cv::dnn::LayerParams& params, const Geometry& g) : g_(g) {
    setParamsFrom(params);
    kernel_size = {static_cast<size_t>(g.kh), static_cast<size_t>(g.kw)};
    strides = {static_cast<size_t>(g.sh), static_cast<size_t>(g.sw)};
    dilations = {1, 1};
    pads_begin = pads_end = {static_cast<size_t>(g.ph), static_cast<size_t>(g.pw)};
    adjust_pads = {0, 0};
    numOutput = g.channels;
    shapes_ = cv::dnn::ConvolutionLayer::create(params);
    weights_ = blobs[0].reshape(1, g.channels);
    if (blobs.size() == 2) bias_ = blobs[1].reshape(1, 1);
  }

  bool supportBackend(int backendId) override { return backendId == cv::dnn::DNN_BACKEND_OPENCV; }

  // Shapes as the engine's own layer gives them, for every input the importer
  // tries (declared dynamic sizes included).
  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
                       std::vector<cv::dnn::MatShape>& outputs, std::vector<cv::dnn::MatShape>& internals) const override {
    return shapes_->getMemoryShapes(inputs, requiredOutputs, outputs, internals);
  }

  void forward(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr,
               cv::OutputArrayOfArrays) override {
    if (inputsArr.depth() != CV_32F || inputsArr.isUMatVector()) {
      // Half floats and device buffers take the engine's conversions.
      forward_fallback(inputsArr, outputsArr, cv::noArray());
      return;
    }
    std::vector<cv::Mat> inputs, outputs;
    inputsArr.getMatVector(inputs);
    outputsArr.getMatVector(outputs);
    const cv::Mat& in = inputs[0];
    cv::Mat& out = outputs[0];
    CV_Assert(in.isContinuous() && out.isContinuous() && in.type() == CV_32F && out.type() == CV_32F);
    const int n = in.size[0], c = in.size[1], h = in.size[2], w = in.size[3];
    const int ho = out.size[2], wo = out.size[3];
    CV_Assert(c == g_.channels && ho == outSize(h, g_.kh, g_.sh, g_.ph) && wo == outSize(w, g_.kw, g_.sw, g_.pw));
    const int hp = h + 2 * g_.ph, wp = w + 2 * g_.pw;
    const float* src = in.ptr<float>();
    float* dst = out.ptr<float>();
    const int planes = n * c;
    const int stripes = std::max(1, std::min(planes, cv::getNumThreads() * 4));
    cv::parallel_for_(
        cv::Range(0, planes),
        [&](const cv::Range& r) {
          // The padded plane, with a margin for the wide loads of the last row.
          std::vector<float> padded(static_cast<size_t>(hp) * wp + 4 * 64, 0.0f);
          for (int p = r.start; p < r.end; ++p) {
            const int ch = p % c;
            const float* plane = src + static_cast<size_t>(p) * h * w;
            for (int y = 0; y < h; ++y)
              std::copy(plane + static_cast<size_t>(y) * w, plane + static_cast<size_t>(y + 1) * w,
                        padded.data() + static_cast<size_t>(y + g_.ph) * wp + g_.pw);
            const float* k = weights_.ptr<float>(ch);
            const float b = bias_.empty() ? 0.0f : bias_.ptr<float>()[ch];
            float* o = dst + static_cast<size_t>(p) * ho * wo;
            for (int oy = 0; oy < ho; ++oy) {
              float* row = o + static_cast<size_t>(oy) * wo;
              std::fill(row, row + wo, b);
              for (int ky = 0; ky < g_.kh; ++ky) {
                const float* line = padded.data() + static_cast<size_t>(oy * g_.sh + ky) * wp;
                for (int kx = 0; kx < g_.kw; ++kx) accumulate(row, line + kx, wo, k[ky * g_.kw + kx], g_.sw);
              }
            }
          }
        },
        stripes);
  }

  int64 getFLOPS(const std::vector<cv::dnn::MatShape>& inputs,
                 const std::vector<cv::dnn::MatShape>& outputs) const override {
    (void)inputs;
    if (outputs.empty()) return 0;
    int64 n = 1;
    for (int d : outputs[0]) n *= d;
    return 2 * n * g_.kh * g_.kw;
  }

 private:
  static int outSize(int in, int k, int s, int p) { return (in + 2 * p - k) / s + 1; }

  Geometry g_;
  cv::Ptr<cv::dnn::BaseConvolutionLayer> shapes_;  // the engine's layer, for shapes only
  cv::Mat weights_;  // C x (kh * kw)
  cv::Mat bias_;     // 1 x C, or empty
};

cv::Ptr<cv::dnn::Layer> makeConvolution(cv::dnn::LayerParams& params) {
  Geometry g;
  if (geometry(params, g)) return cv::Ptr<cv::dnn::Layer>(new DepthwiseConvLayer(params, g));
  return cv::dnn::ConvolutionLayer::create(params);
}

}  // namespace

bool isFastDepthwise(const cv::dnn::LayerParams& params) {
  Geometry g;
  return geometry(params, g);
}

void registerDepthwiseConv() {
  static std::once_flag once;
  std::call_once(once, [] { cv::dnn::LayerFactory::registerLayer("Convolution", makeConvolution); });
}

}  // namespace nn
}  // namespace vyr
