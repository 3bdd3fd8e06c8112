// Depthwise convolution for the inference engine. OpenCV 4.6 runs a
// convolution with one input channel per group through its general path,
// which costs ten to twenty times what the arithmetic needs; the general text
// recognisers, the text detector and the face detector are mostly made of
// such layers. registerDepthwiseConv() puts a layer constructor in front of
// the engine's own for "Convolution": depthwise layers it can compute (2-D,
// weights C x 1 x kh x kw given as constants, stride 1 or 2, no dilation, the
// same padding before and after, no padding mode) get this one, every other
// convolution the engine's. The sums are the same products taken in another
// order, so outputs agree with the engine's to float rounding.
#pragma once
#include <opencv2/dnn.hpp>

namespace vyr {
namespace nn {

// Whether a convolution layer's parameters name a depthwise layer this
// implementation computes.
bool isFastDepthwise(const cv::dnn::LayerParams& params);

// Installs the constructor; later calls do nothing. Networks read before the
// first call keep the engine's layers.
void registerDepthwiseConv();

}  // namespace nn
}  // namespace vyr
