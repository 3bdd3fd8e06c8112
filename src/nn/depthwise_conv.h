// A faster CPU layer for the engine's 5 x 5 depthwise convolutions.
//
// OpenCV 4.6 computes a depthwise convolution with a 5 x 5 kernel through its
// generic path (a row of 25 inputs per output, then a dot product): in the
// general English recogniser such layers take more than half of a run on a
// one-character crop. This layer computes the very same arithmetic (per
// output: eight fused multiply-add lanes over the kernel padded to 32 taps,
// summed pairwise, then the bias), eight outputs at a time, so that a
// network's outputs stay bit-identical to the engine's own layer.
//
// It stands in for the engine's layer only where that arithmetic is known to
// be the engine's: a CPU with AVX2 and FMA and no OpenCL device (where one
// is, a network may run there, and the engine's layers stay), one group per
// channel (at least 64 channels, and fewer threads than twice the
// channels: more would make the engine split planes), a 5 x 5
// kernel, no dilation, a horizontal stride of 1, zero padding, and no other
// option. Every other convolution is made by the engine as before.
#pragma once

#include <cstddef>

#include <opencv2/dnn.hpp>

namespace vyr {
namespace nn {

// Whether the networks the inference layer makes from now on take the layer
// where it can stand in (the default) or keep the engine's own; returns the
// previous choice. Callers switch it only to compare with the engine's layer.
bool useOwnDepthwiseLayer(bool on);

// Reads an ONNX body into an engine network and makes its layer instances,
// the layer standing in for the engine's convolution where it can (and is
// chosen), and so does the element-wise layer of nn/elementwise.h.
// Our layers are in the engine's registry only while this runs, so networks
// the host application makes with the same engine are untouched.
// Throws what the engine throws.
cv::dnn::Net readOnnx(const char* body, std::size_t len);

// Whether this CPU lets the layer stand in at all.
bool ownDepthwiseLayerSupported();

// The layer type the engine reports for a convolution this layer computes.
extern const char* const kOwnDepthwiseLayerType;

}  // namespace nn
}  // namespace vyr
