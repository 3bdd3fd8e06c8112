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

namespace vyr {
namespace nn {

// Puts the layer in front of the engine's convolution for the networks made
// from now on (true) or takes it away again (false). Nothing changes on a CPU
// where it cannot stand in. Returns whether the layer is in place afterwards.
// The inference layer switches it on when it makes its first network; callers
// only switch it to compare with the engine's own layer.
bool useOwnDepthwiseLayer(bool on);

// Whether this CPU lets the layer stand in at all.
bool ownDepthwiseLayerSupported();

// The layer type the engine reports for a convolution this layer computes.
extern const char* const kOwnDepthwiseLayerType;

}  // namespace nn
}  // namespace vyr
