// A faster CPU path for the engine's element-wise products and sums.
//
// The text detector's squeeze-and-excitation blocks multiply a map [N, C, H, W]
// by a per-channel vector [N, C, 1, 1]. The graph's input size is dynamic, so
// OpenCV 4.6's importer makes that product its general element-wise layer,
// which broadcasts the vector at about 8 ns an element: a fifth of the
// detector's run on the MRZ band. Its plain products and sums of two maps of
// one shape (hard-swish activations, the face detector's residual sums) cost
// about 1 ns an element. This layer takes the importer's place for
// element-wise layers: it multiplies or adds such pairs plane by plane and
// hands every other form (other shapes, more inputs, weighted sums such as
// differences, maxima, ...) to the engine's own layer, made from the same
// parameters. A product or sum of two floats is exact to the rounding and an
// activation the engine folds in is folded in the same way, so the outputs
// are bit-identical to the engine's.
#pragma once

#include <opencv2/dnn.hpp>

namespace vyr {
namespace nn {

// The layer type the engine reports for an element-wise layer made here.
extern const char* const kOwnElementWiseLayerType;

// Whether the networks the inference layer makes from now on take this
// layer for their element-wise products and sums (the default) or keep the engine's;
// returns the previous choice. Callers switch it only to compare.
bool useOwnElementWiseLayer(bool on);
bool ownElementWiseLayerWanted();

// Whether this machine lets the layer stand in: not where a network may run
// on an OpenCL device, whose kernels compute in their own way.
bool ownElementWiseLayerSupported();

// The engine's layer maker for the element-wise type while our networks are
// read (see readOnnx in nn/depthwise_conv.h): plain products and sums get
// this layer, every other operation the engine's own.
cv::Ptr<cv::dnn::Layer> makeElementWiseLayer(cv::dnn::LayerParams& params);

}  // namespace nn
}  // namespace vyr
