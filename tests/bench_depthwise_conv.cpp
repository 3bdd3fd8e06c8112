// The released networks that hold 5 x 5 depthwise convolutions, run with the
// engine's layer and with the library's own, side by side in one process
// (their outputs are equal bit for bit: tests/test_depthwise_conv.cpp):
//   EnRun/<width>   the general English recogniser on a 48-row input of that
//                   width (46: a one-character crop as the re-reads give it;
//                   320 and 773: runs and a whole MRZ line);
//   TextDet         the text detector "boxv3.p" (the network of detect mode
//                   2's "det_mrz.p") on a 640 x 480 input.
// Arguments: own layer (0 engine, 1 own), threads. Run with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true to
// take engine and own turn about on a loaded machine. Skipped when
// models-release has not been built or the CPU keeps the engine's layer.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "model_file.h"
#include "nn/depthwise_conv.h"
#include "nn/infer.h"

namespace {

const std::string kModels = std::string(VYR_SOURCE_DIR) + "/models-release/";

std::shared_ptr<vyr::nn::Network> makeNet(const std::string& file, bool own) {
  struct stat st;
  if (::stat((kModels + file).c_str(), &st) != 0) return nullptr;
  int64_t len = 0;
  _s_model_head head;
  std::memset(&head, 0, sizeof(head));
  unsigned char* body = read_model_from_file(kModels + file, len, kModelModeContainer, head);
  if (body == nullptr) return nullptr;
  // The first network switches the layer on; the wanted state is set after.
  auto first = vyr::nn::Network::fromBuffer(body, static_cast<std::size_t>(len));
  const bool was = vyr::nn::useOwnDepthwiseLayer(own);
  auto net = vyr::nn::Network::fromBuffer(body, static_cast<std::size_t>(len));
  vyr::nn::useOwnDepthwiseLayer(was);
  std::free(body);
  return net;
}

void runNet(benchmark::State& state, const std::string& file, int rows, int cols) {
  const bool own = state.range(0) != 0;
  if (!vyr::nn::ownDepthwiseLayerSupported()) {
    state.SkipWithError("this CPU keeps the engine's layer");
    return;
  }
  auto net = makeNet(file, own);
  if (!net) {
    state.SkipWithError("models-release not built");
    return;
  }
  vyr::nn::SessionConfig config;
  config.numThread = static_cast<int>(state.range(1));
  net->configure(config);
  vyr::nn::Tensor input;
  input.reshape({1, 3, rows, cols});
  cv::Mat view(1, static_cast<int>(input.data.size()), CV_32F, input.data.data());
  cv::randu(view, -1.0, 1.0);
  // The first run plans the network for this shape.
  if (net->setInput(input) != 0 || net->run() != 0) {
    state.SkipWithError("the network does not run");
    return;
  }
  for (auto _ : state) {
    net->setInput(input);
    net->run();
    benchmark::DoNotOptimize(net->output());
  }
}

void BM_EnRun(benchmark::State& state, int width) { runNet(state, "ocrv3_en.p", 48, width); }
void BM_TextDet(benchmark::State& state) { runNet(state, "boxv3.p", 480, 640); }

void args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"own", "threads"});
  for (int threads : {1, 2})
    for (int own : {0, 1}) b->Args({own, threads});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_EnRun, 46, 46)->Apply(args);
BENCHMARK_CAPTURE(BM_EnRun, 320, 320)->Apply(args);
BENCHMARK_CAPTURE(BM_EnRun, 773, 773)->Apply(args);
BENCHMARK(BM_TextDet)->Apply(args);

}  // namespace
