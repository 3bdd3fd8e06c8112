#include "nn/depthwise_conv.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>

#include "nn/elementwise.h"
#include "vyr_log.h"

namespace vyr {
namespace nn {

const char* const kOwnDepthwiseLayerType = "VyrDepthwise5x5";

namespace {

constexpr int kKernel = 5;
constexpr int kTaps = kKernel * kKernel;
// The engine's dot product runs over the taps padded to a multiple of eight,
// one accumulator lane per tap index modulo eight.
constexpr int kLanes = 8;
constexpr int kPaddedTaps = (kTaps + kLanes - 1) / kLanes * kLanes;
// The engine's block of outputs along a plane.
constexpr int kBlock = 32;
// The engine cuts planes into stripes of their own only when it has at least
// twice as many threads as planes; below that, one plane is one stripe.
constexpr int kMinChannels = 64;

// Reads an integer pair of a parameter given as one value or as a list of two;
// false when the parameter is there in another form.
bool pairOf(const cv::dnn::LayerParams& p, const char* name, int fallback, int& a, int& b) {
  if (!p.has(name)) {
    a = b = fallback;
    return true;
  }
  const cv::dnn::DictValue& v = p.get(name);
  if (!v.isInt()) return false;
  if (v.size() == 1) {
    a = b = v.get<int>(0);
    return true;
  }
  if (v.size() != 2) return false;
  a = v.get<int>(0);
  b = v.get<int>(1);
  return true;
}

// One output row block: eight outputs of channel plane `in` (zero-padded,
// `stride` floats a row) starting at output column ox, row oy.
__attribute__((target("avx2,fma"))) void eightOutputs(const float* in, int stride, int oy, int ox, int strideY,
                                                        const float* w, float bias, float* out) {
  __m256 lane[kLanes];
#pragma GCC unroll 8
  for (int l = 0; l < kLanes; ++l) lane[l] = _mm256_setzero_ps();
  const float* base = in + static_cast<std::size_t>(oy) * strideY * stride + ox;
  // Unrolled, so that the lanes stay in registers.
#pragma GCC unroll 32
  for (int k = 0; k < kTaps; ++k) {
    const int ky = k / kKernel, kx = k % kKernel;
    const __m256 x = _mm256_loadu_ps(base + static_cast<std::size_t>(ky) * stride + kx);
    lane[k % kLanes] = _mm256_fmadd_ps(_mm256_set1_ps(w[k]), x, lane[k % kLanes]);
  }
  // The padding taps multiply zero by zero: adding +0 turns a -0 lane to +0.
  const __m256 zero = _mm256_setzero_ps();
#pragma GCC unroll 8
  for (int k = kTaps; k < kPaddedTaps; ++k) lane[k % kLanes] = _mm256_fmadd_ps(zero, zero, lane[k % kLanes]);
  const __m256 s01 = _mm256_add_ps(lane[0], lane[1]);
  const __m256 s23 = _mm256_add_ps(lane[2], lane[3]);
  const __m256 s45 = _mm256_add_ps(lane[4], lane[5]);
  const __m256 s67 = _mm256_add_ps(lane[6], lane[7]);
  const __m256 s = _mm256_add_ps(_mm256_add_ps(s01, s23), _mm256_add_ps(s45, s67));
  _mm256_storeu_ps(out, _mm256_add_ps(s, _mm256_set1_ps(bias)));
}

// One output the way the engine computes an output of a short block: the
// bias, then one fused multiply-add per tap in order.
__attribute__((target("avx2,fma"))) float singleOutput(const float* in, int stride, int oy, int ox, int strideY,
                                                        const float* w, float bias) {
  const float* base = in + static_cast<std::size_t>(oy) * strideY * stride + ox;
  float s = bias;
  for (int k = 0; k < kTaps; ++k) s = __builtin_fmaf(w[k], base[(k / kKernel) * stride + k % kKernel], s);
  return s;
}

class DepthwiseLayer : public cv::dnn::Layer {
 public:
  DepthwiseLayer(const cv::dnn::LayerParams& params, int strideY, int padY, int padX)
      : cv::dnn::Layer(params), strideY_(strideY), padY_(padY), padX_(padX) {
    type = kOwnDepthwiseLayerType;
    const cv::Mat& weights = blobs[0];
    channels_ = weights.size[0];
    original_.assign(weights.ptr<float>(), weights.ptr<float>() + static_cast<std::size_t>(channels_) * kTaps);
    weights_ = original_;
    multipliers_.assign(channels_, 1.0f);
    bias_.assign(channels_, 0.0f);
    if (blobs.size() > 1) {
      const cv::Mat b = blobs[1].reshape(1, 1);
      for (int c = 0; c < channels_; ++c) bias_[c] = b.at<float>(c);
    }
    originalBias_ = bias_;
  }

  // A following per-channel scale and shift (a batch norm, a scale, a power
  // of one) is folded into the weights and the bias as the engine folds it:
  // the original weights times the product of the scales, the bias scaled
  // then shifted, all in single precision.
  bool tryFuse(cv::Ptr<cv::dnn::Layer>& top) override {
    cv::Mat w, b;
    top->getScaleShift(w, b);
    if (w.empty() && b.empty()) return false;
    if ((!w.empty() && w.total() != 1 && static_cast<int>(w.total()) != channels_) ||
        (!b.empty() && b.total() != 1 && static_cast<int>(b.total()) != channels_))
      return false;
    if (!w.empty()) {
      const cv::Mat wf = w.reshape(1, 1);
      for (int c = 0; c < channels_; ++c) {
        const float wi = wf.at<float>(w.total() == 1 ? 0 : c);
        multipliers_[c] *= wi;
        for (int k = 0; k < kTaps; ++k) {
          const std::size_t at = static_cast<std::size_t>(c) * kTaps + k;
          weights_[at] = original_[at] * multipliers_[c];
        }
        bias_[c] *= wi;
      }
    }
    if (!b.empty()) {
      const cv::Mat bf = b.reshape(1, 1);
      for (int c = 0; c < channels_; ++c) bias_[c] += bf.at<float>(b.total() == 1 ? 0 : c);
    }
    return true;
  }

  // The engine plans a network anew at each new input shape: it finalizes
  // every layer, then fuses again. What an earlier plan folded in goes.
  void finalize(cv::InputArrayOfArrays, cv::OutputArrayOfArrays) override {
    weights_ = original_;
    multipliers_.assign(channels_, 1.0f);
    bias_ = originalBias_;
  }

  bool supportBackend(int backendId) override { return backendId == cv::dnn::DNN_BACKEND_OPENCV; }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>&) const override {
    CV_Assert(inputs.size() == 1 && inputs[0].size() == 4 && inputs[0][1] == channels_);
    // The importer asks with unknown sizes (0 or less) too: they stay unknown.
    const int ih = inputs[0][2], iw = inputs[0][3];
    const int h = ih > 0 ? (ih + 2 * padY_ - kKernel) / strideY_ + 1 : ih;
    const int w = iw > 0 ? iw + 2 * padX_ - kKernel + 1 : iw;
    outputs.assign(1, cv::dnn::MatShape{inputs[0][0], channels_, h, w});
    return false;
  }

  void forward(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr,
               cv::OutputArrayOfArrays) override {
    std::vector<cv::Mat> inputs, outputs;
    inputsArr.getMatVector(inputs);
    outputsArr.getMatVector(outputs);
    const cv::Mat& src = inputs[0];
    cv::Mat& dst = outputs[0];
    CV_Assert(src.type() == CV_32F && dst.type() == CV_32F && src.isContinuous() && dst.isContinuous());
    CV_Assert(src.dims == 4 && dst.dims == 4 && src.size[1] == channels_ && dst.size[1] == channels_);
    const int n = src.size[0], h = src.size[2], w = src.size[3];
    // With that many threads the engine would split planes its own way.
    if (cv::getNumThreads() >= 2 * n * channels_)
      CV_Error(cv::Error::StsNotImplemented, "depthwise layer: more threads than it follows");
    const int oh = dst.size[2], ow = dst.size[3];
    CV_Assert(dst.size[0] == n && oh == (h + 2 * padY_ - kKernel) / strideY_ + 1 && ow == w + 2 * padX_ - kKernel + 1);
    // Zero-padded planes: padX on the left, enough on the right that every
    // block of eight outputs reads inside the plane.
    const int blocks = (ow + kLanes - 1) / kLanes;
    const int pw = std::max(w + 2 * padX_, blocks * kLanes + kKernel - 1);
    const int ph = std::max(h + 2 * padY_, (oh - 1) * strideY_ + kKernel);
    const int planes = n * channels_;
    cv::parallel_for_(cv::Range(0, planes), [&](const cv::Range& r) {
      std::vector<float> padded(static_cast<std::size_t>(ph) * pw);
      float block[kLanes];
      for (int p = r.start; p < r.end; ++p) {
        const int c = p % channels_;
        std::fill(padded.begin(), padded.end(), 0.0f);
        const float* in = src.ptr<float>() + static_cast<std::size_t>(p) * h * w;
        for (int y = 0; y < h; ++y)
          std::memcpy(&padded[static_cast<std::size_t>(y + padY_) * pw + padX_], in + static_cast<std::size_t>(y) * w,
                      sizeof(float) * w);
        float* out = dst.ptr<float>() + static_cast<std::size_t>(p) * oh * ow;
        const float* wc = &weights_[static_cast<std::size_t>(c) * kTaps];
        for (int oy = 0; oy < oh; ++oy) {
          float* row = out + static_cast<std::size_t>(oy) * ow;
          for (int ox = 0; ox < ow; ox += kLanes) {
            if (ox + kLanes <= ow) {
              eightOutputs(padded.data(), pw, oy, ox, strideY_, wc, bias_[c], row + ox);
            } else {
              eightOutputs(padded.data(), pw, oy, ox, strideY_, wc, bias_[c], block);
              std::memcpy(row + ox, block, sizeof(float) * (ow - ox));
            }
          }
        }
        // The engine walks a plane in blocks of 32 outputs, four at a time;
        // a last block of fewer than four is summed tap by tap.
        const int planeSize = oh * ow;
        const int last = planeSize % kBlock;
        if (last > 0 && last < 4)
          for (int q = planeSize - last; q < planeSize; ++q)
            out[q] = singleOutput(padded.data(), pw, q / ow, q % ow, strideY_, wc, bias_[c]);
      }
    });
  }

 private:
  int strideY_, padY_, padX_;
  int channels_ = 0;
  std::vector<float> original_;     // as the model gives them
  std::vector<float> multipliers_;  // the scales folded in, per channel
  std::vector<float> weights_;      // what a run uses
  std::vector<float> bias_;
  std::vector<float> originalBias_;
};

// The engine's convolution for everything this layer does not compute.
cv::Ptr<cv::dnn::Layer> makeConvolution(cv::dnn::LayerParams& params) {
  try {
    const int group = params.get<int>("group", 1);
    const int outputs = params.get<int>("num_output", 0);
    int kh = 0, kw = 0, sy = 1, sx = 1, dy = 1, dx = 1;
    const bool shapes = pairOf(params, "kernel_size", 0, kh, kw) && pairOf(params, "stride", 1, sy, sx) &&
                        pairOf(params, "dilation", 1, dy, dx);
    int pads[4] = {0, 0, 0, 0};
    bool padsKnown = true;
    if (params.has("pad")) {
      const cv::dnn::DictValue& v = params.get("pad");
      if (v.size() == 4)
        for (int i = 0; i < 4; ++i) pads[i] = v.get<int>(i);
      else if (v.size() == 2)
        pads[0] = pads[2] = v.get<int>(0), pads[1] = pads[3] = v.get<int>(1);
      else if (v.size() == 1)
        pads[0] = pads[1] = pads[2] = pads[3] = v.get<int>(0);
      else
        padsKnown = false;
    }
    // Nothing but the plain options: no auto padding, no pads given apart,
    // no other shape keys.
    const bool plain = !params.has("pad_mode") && !params.has("auto_pad") && !params.has("pads_begin") &&
                       !params.has("pads_end") && !params.has("kernel_h") && !params.has("adj") &&
                       !params.has("ceil_mode");
    const bool biasOk = params.blobs.size() == 1 ||
                        (params.blobs.size() == 2 && static_cast<int>(params.blobs[1].total()) == outputs);
    const bool weightsOk = !params.blobs.empty() && params.blobs[0].type() == CV_32F &&
                           params.blobs[0].dims == 4 && params.blobs[0].isContinuous() &&
                           params.blobs[0].size[0] == outputs && params.blobs[0].size[1] == 1 &&
                           params.blobs[0].size[2] == kKernel && params.blobs[0].size[3] == kKernel;
    if (shapes && padsKnown && plain && biasOk && weightsOk && group >= kMinChannels && group == outputs && kh == kKernel &&
        kw == kKernel && dy == 1 && dx == 1 && sx == 1 && sy >= 1 && pads[0] == pads[2] && pads[1] == pads[3] &&
        pads[0] >= 0 && pads[0] < kKernel && pads[1] >= 0 && pads[1] < kKernel &&
        (!params.has("bias_term") || params.get<bool>("bias_term") == (params.blobs.size() == 2)))
      return cv::Ptr<cv::dnn::Layer>(new DepthwiseLayer(params, sy, pads[0], pads[1]));
  } catch (const cv::Exception& e) {
    vyr_log(1, "inference: depthwise layer not used: %s", e.what());
  }
  return cv::dnn::ConvolutionLayer::create(params);
}

std::mutex& registryLock() {
  static std::mutex m;
  return m;
}

// Whether new networks take the layer (the default), and how many are being
// made with it in the engine's registry right now.
bool& wanted() {
  static bool on = true;
  return on;
}

int& makers() {
  static int n = 0;
  return n;
}

// Which of our layers stand in the registry during the current turn.
struct Registered {
  bool convolution = false;
  bool elementWise = false;
};

Registered& registered() {
  static Registered r;
  return r;
}

// Our layers stand in the engine's registry only while some network of ours
// makes its layer instances, so that networks the host application makes
// with the same engine keep the engine's own layers. What stands in is
// chosen when the first of several networks made at once begins.
class RegistryTurn {
 public:
  RegistryTurn() {
    std::lock_guard<std::mutex> lock(registryLock());
    if (makers()++ > 0) return;
    Registered& r = registered();
    r.convolution = wanted() && ownDepthwiseLayerSupported();
    r.elementWise = ownElementWiseLayerWanted() && ownElementWiseLayerSupported();
    if (r.convolution) cv::dnn::LayerFactory::registerLayer("Convolution", makeConvolution);
    if (r.elementWise) cv::dnn::LayerFactory::registerLayer("Eltwise", makeElementWiseLayer);
  }
  ~RegistryTurn() {
    std::lock_guard<std::mutex> lock(registryLock());
    if (--makers() > 0) return;
    Registered& r = registered();
    if (r.convolution) cv::dnn::LayerFactory::unregisterLayer("Convolution");
    if (r.elementWise) cv::dnn::LayerFactory::unregisterLayer("Eltwise");
    r = Registered();
  }
  RegistryTurn(const RegistryTurn&) = delete;
  RegistryTurn& operator=(const RegistryTurn&) = delete;

};

}  // namespace

bool ownDepthwiseLayerSupported() {
  if (!(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && cv::checkHardwareSupport(CV_CPU_AVX2) &&
        cv::checkHardwareSupport(CV_CPU_FMA3)))
    return false;
  // Where a network may run on OpenCL, the engine's kernels compute there in
  // their own way: its layers stay.
  try {
    return !cv::ocl::haveOpenCL();
  } catch (...) {
    return false;
  }
}

bool useOwnDepthwiseLayer(bool on) {
  std::lock_guard<std::mutex> lock(registryLock());
  const bool was = wanted();
  wanted() = on;
  return was;
}

cv::dnn::Net readOnnx(const char* body, std::size_t len) {
  RegistryTurn turn;
  cv::dnn::Net net = cv::dnn::readNetFromONNX(body, len);
  // The engine makes some layer instances while it reads the graph and the
  // others when it is first asked for them: all are made now.
  for (const cv::String& name : net.getLayerNames()) net.getLayer(name);
  return net;
}

}  // namespace nn
}  // namespace vyr
