#include "nn/elementwise.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/dnn/all_layers.hpp>

#include "vyr_log.h"

namespace vyr {
namespace nn {

const char* const kOwnElementWiseLayerType = "VyrElementWise";

namespace {

// Below this many elements a plane-by-plane loop on one thread beats
// waking the pool.
constexpr std::size_t kParallelFrom = 1 << 16;

// Which of two blobs is the map [N, C, H, W] and which the vector
// [N, C, 1, 1] (or a second map of the same shape); false for any other pair.
bool mapAndVector(const cv::Mat& a, const cv::Mat& b, const cv::Mat*& map, const cv::Mat*& vec) {
  if (a.dims != 4 || b.dims != 4 || a.type() != CV_32F || b.type() != CV_32F) return false;
  if (!a.isContinuous() || !b.isContinuous()) return false;
  if (a.size[0] != b.size[0] || a.size[1] != b.size[1]) return false;
  const bool aVec = a.size[2] == 1 && a.size[3] == 1;
  const bool bVec = b.size[2] == 1 && b.size[3] == 1;
  if (aVec == bVec) {
    if (a.size != b.size) return false;
    // Two maps of one shape: the second is the "vector" of a whole map.
    map = &a;
    vec = &b;
    return true;
  }
  map = aVec ? &b : &a;
  vec = aVec ? &a : &b;
  return true;
}

class ElementWiseLayer : public cv::dnn::Layer {
 public:
  ElementWiseLayer(cv::dnn::LayerParams& params, bool sum)
      : cv::dnn::Layer(params), engine_(cv::dnn::EltwiseLayer::create(params)), sum_(sum) {
    type = kOwnElementWiseLayerType;
  }

  bool supportBackend(int backendId) override { return backendId == cv::dnn::DNN_BACKEND_OPENCV; }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
                       std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>& internals) const override {
    return engine_->getMemoryShapes(inputs, requiredOutputs, outputs, internals);
  }

  void finalize(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs) override {
    engine_->finalize(inputs, outputs);
  }

  // The engine folds a following activation (a ReLU, a scale) into its
  // element-wise layer; it must be folded here exactly where the engine
  // would fold it, or the layers after it fuse otherwise (two scales into
  // one) and round differently.
  bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) override {
    if (!engine_->setActivation(layer)) return false;
    activation_ = layer;
    return true;
  }

  void forward(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr,
               cv::OutputArrayOfArrays internalsArr) override {
    if (inputsArr.isMatVector() && outputsArr.isMatVector()) {
      std::vector<cv::Mat> inputs, outputs;
      inputsArr.getMatVector(inputs);
      outputsArr.getMatVector(outputs);
      const cv::Mat* map = nullptr;
      const cv::Mat* vec = nullptr;
      if (inputs.size() == 2 && outputs.size() == 1 && mapAndVector(inputs[0], inputs[1], map, vec) &&
          outputs[0].type() == CV_32F && outputs[0].isContinuous() && outputs[0].size == map->size &&
          outputs[0].data != vec->data) {
        planes(*map, *vec, sum_, activation_, outputs[0]);
        return;
      }
    }
    engine_->forward(inputsArr, outputsArr, internalsArr);
  }

 private:
  // out = map * vec (or map + vec), each plane with its channel's number or
  // element by element for two maps, then the folded activation over the
  // plane as the engine applies it. The output may be the map itself (the
  // engine runs element-wise layers in place).
  static void planes(const cv::Mat& map, const cv::Mat& vec, bool sum,
                     const cv::Ptr<cv::dnn::ActivationLayer>& activation, cv::Mat& out) {
    const int channels = map.size[1];
    const bool whole = vec.total() == map.total();
    const int planes = map.size[0] * map.size[1];
    const std::size_t area = static_cast<std::size_t>(map.size[2]) * map.size[3];
    const float* m = map.ptr<float>();
    const float* v = vec.ptr<float>();
    float* o = out.ptr<float>();
    const auto run = [&](const cv::Range& r) {
      for (int p = r.start; p < r.end; ++p) {
        const float* src = m + static_cast<std::size_t>(p) * area;
        float* dst = o + static_cast<std::size_t>(p) * area;
        if (whole) {
          const float* other = v + static_cast<std::size_t>(p) * area;
          if (sum)
            for (std::size_t i = 0; i < area; ++i) dst[i] = src[i] + other[i];
          else
            for (std::size_t i = 0; i < area; ++i) dst[i] = src[i] * other[i];
        } else {
          const float s = v[p];
          if (sum)
            for (std::size_t i = 0; i < area; ++i) dst[i] = src[i] + s;
          else
            for (std::size_t i = 0; i < area; ++i) dst[i] = src[i] * s;
        }
        if (activation) {
          const int c = p % channels;
          activation->forwardSlice(dst, dst, static_cast<int>(area), area, c, c + 1);
        }
      }
    };
    if (area * static_cast<std::size_t>(planes) < kParallelFrom)
      run(cv::Range(0, planes));
    else
      cv::parallel_for_(cv::Range(0, planes), run);
  }

  cv::Ptr<cv::dnn::Layer> engine_;
  cv::Ptr<cv::dnn::ActivationLayer> activation_;
  bool sum_;
};

std::mutex& preferenceLock() {
  static std::mutex m;
  return m;
}

bool& wanted() {
  static bool on = true;
  return on;
}

}  // namespace

bool useOwnElementWiseLayer(bool on) {
  std::lock_guard<std::mutex> lock(preferenceLock());
  const bool was = wanted();
  wanted() = on;
  return was;
}

bool ownElementWiseLayerWanted() {
  std::lock_guard<std::mutex> lock(preferenceLock());
  return wanted();
}

bool ownElementWiseLayerSupported() {
  try {
    return !cv::ocl::haveOpenCL();
  } catch (...) {
    return false;
  }
}

cv::Ptr<cv::dnn::Layer> makeElementWiseLayer(cv::dnn::LayerParams& params) {
  try {
    // Coefficients (a difference is a sum weighted 1 and -1) make it
    // another operation.
    const std::string op = params.get<std::string>("operation", "sum");
    const bool sum = op == "sum" || op == "SUM";
    if ((sum || op == "prod" || op == "PROD") && !params.has("coeff"))
      return cv::Ptr<cv::dnn::Layer>(new ElementWiseLayer(params, sum));
  } catch (const cv::Exception& e) {
    vyr_log(1, "inference: element-wise layer not used: %s", e.what());
  }
  return cv::dnn::EltwiseLayer::create(params);
}

}  // namespace nn
}  // namespace vyr
