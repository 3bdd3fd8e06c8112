// A faster CPU path for the engine's product of a feature map by one number
// per channel.
//
// The text detector's squeeze-and-excitation blocks multiply a map [N, C, H, W]
// by a per-channel vector [N, C, 1, 1]. The graph's input size is dynamic, so
// OpenCV 4.6's importer makes that product its general element-wise layer,
// which broadcasts the vector at about 8 ns an element: a fifth of the
// detector's run on the MRZ band. This layer takes the importer's place for
// element-wise products: it multiplies such a pair plane by plane (and two
// maps of one shape element by element, as in the hard-swish activations)
// and hands every other form (other shapes, sums, maxima, ...) to the
// engine's own layer, made from the same parameters. A product of two floats is exact to
// the rounding, so the outputs are bit-identical to the engine's.
#pragma once

#include <opencv2/dnn.hpp>

namespace vyr {
namespace nn {

// The layer type the engine reports for an element-wise layer made here.
extern const char* const kOwnProductLayerType;

// Whether the networks the inference layer makes from now on take this
// layer for their element-wise products (the default) or keep the engine's;
// returns the previous choice. Callers switch it only to compare.
bool useOwnProductLayer(bool on);
bool ownProductLayerWanted();

// Whether this machine lets the layer stand in: not where a network may run
// on an OpenCL device, whose kernels compute in their own way.
bool ownProductLayerSupported();

// The engine's layer maker for the element-wise type while our networks are
// read (see readOnnx in nn/depthwise_conv.h): products get this layer, every
// other operation the engine's own.
cv::Ptr<cv::dnn::Layer> makeElementWiseLayer(cv::dnn::LayerParams& params);

}  // namespace nn
}  // namespace vyr
