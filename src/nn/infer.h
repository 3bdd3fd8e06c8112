// The inference layer: a small engine interface over OpenCV's dnn module.
// A network is created from an in-memory ONNX body (the deciphered body of a
// model file), runs on the CPU or, when asked and present, OpenCL, takes
// inputs of any size per run and hands its outputs out by name. Nothing in
// here throws: failures are result codes and a level-1 log line.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "model_file.h"

namespace vyr {
namespace nn {

enum class Device { CPU, OpenCL };

// Where and how a network runs. numThread is the worker count for its runs:
// the engine's thread pool is process-wide, so a network sets it for the
// duration of each of its runs and restores it afterwards, unless a
// ThreadScope already holds it (see below). 0 or less leaves the process
// setting alone.
// plans > 1 keeps that many engine instances of the network, each planned
// for one input shape: OpenCV re-plans a whole network whenever its input
// shape changes (about 20 ms for the English recogniser), so a shape seen
// before runs on an instance already planned for it. A new shape takes a
// fresh instance until there are `plans` of them, then the least recently
// used one. Each instance holds its own copy of the weights (about the size
// of the body) and the body itself is kept to make them. Networks with more
// than one input keep one instance. plans is read when the network is made.
struct SessionConfig {
  Device device = Device::CPU;
  int numThread = 1;
  int plans = 1;
};

// Parses a device option: "opencl" in any letter case selects OpenCL,
// anything else (including nullptr) the CPU.
Device parseDevice(const char* option);

// A dense float tensor, row-major, with its shape (NCHW for images).
struct Tensor {
  std::vector<int> shape;
  std::vector<float> data;

  std::size_t count() const;          // product of the shape, 0 when empty
  int dim(std::size_t i) const;       // shape[i], 0 past the end
  bool empty() const { return data.empty(); }
  bool operator==(const Tensor& o) const { return shape == o.shape && data == o.data; }
  void reshape(const std::vector<int>& s);  // resizes data to the new count
};

class Network {
 public:
  // Parses the ONNX body; the buffer may be freed once this returns. Returns
  // nullptr (and logs at level 1) when the body is not a model the engine accepts.
  static std::shared_ptr<Network> fromBuffer(const void* body, std::size_t len,
                                             const SessionConfig& config = SessionConfig());
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Applies a device and thread count. OpenCL where it is absent falls back to
  // the CPU with a log line; device() tells what is in use.
  void configure(const SessionConfig& config);
  Device device() const;
  int numThread() const;

  // Engine instances made so far (at most the configured plans) and how many
  // times one was planned for a new input shape since the network was made.
  int engineCount() const;
  int planCount() const;

  std::vector<std::string> inputNames() const;
  std::vector<std::string> outputNames() const;

  // The shape an input is declared with in the model (empty name: the first
  // input); dynamic dimensions are -1. Empty when the name is unknown or the
  // model declares no shape.
  std::vector<int> inputShape(const std::string& name = std::string()) const;

  // Sets an input for the next run; an empty name means the first input.
  // Returns 0, or -1 for an unknown name or an empty tensor.
  int setInput(const Tensor& t, const std::string& name = std::string());

  // Runs the network and keeps every output. Returns 0, or -1 (logged) when
  // the engine fails.
  int run();

  // An output of the last successful run; empty name means the first output.
  // nullptr when there is no such output.
  const Tensor* output(const std::string& name = std::string()) const;

 private:
  friend class ModelPreparation;
  Network();
  // fromBuffer without its log line: the reason of a refusal goes into `why`.
  static std::shared_ptr<Network> make(const void* body, std::size_t len, const SessionConfig& config,
                                       std::string& why);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Holds the process-wide worker count at n (0 or less: as it is) while it
// lives. Holders that overlap, nested or from other threads, share the
// setting of the first: only the first one in changes the count and only the
// last one out puts it back. Every run holds one; a caller that runs networks
// from two threads at once holds one around the whole section, so that no
// count changes under a parallel loop of the other thread (OpenCV's pool may
// not be rebuilt while in use). The count only sets how many workers share a
// run, never what it computes.
class ThreadScope {
 public:
  explicit ThreadScope(int n);
  ~ThreadScope();
  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;
};

// The networks made during one start-up, by body: two models that ship the
// same network under two names (the English recognisers, the text detectors)
// get one network, made and tried once. Only a body equal byte for byte, run
// under the same configuration, finds an earlier network. Lives for the
// start-up only: it holds a copy of each body.
class NetworkShare {
 public:
  std::shared_ptr<Network> find(const void* body, std::size_t len, const SessionConfig& config) const;
  void add(const void* body, std::size_t len, const SessionConfig& config, const std::shared_ptr<Network>& net);

 private:
  struct Entry {
    std::vector<unsigned char> body;
    Device device;
    int numThread;
    int plans;
    std::shared_ptr<Network> net;
  };
  std::vector<Entry> entries_;
};

// One model file of a start-up as its loader makes the network: the path, the
// configuration the network is made with and, when the loader tries it on an
// input before handing it out, how that input (for the first input) is made
// from the network; false when there is none.
struct ModelRecipe {
  std::string path;
  SessionConfig config;
  std::function<bool(const Network&, Tensor&)> trial;  // empty: the loader runs nothing
};

// Start-up ahead of the loaders: worker threads read and decipher the model
// files, make their networks and run the loaders' trial inputs on them, while
// the loaders run in their usual order on the calling thread and take what is
// ready. Files with the same stored content are deciphered and made once.
// Nothing here logs or fails: whatever the workers cannot prepare is left to
// its loader, which then reads, reports and fails exactly as it would alone.
// Only networks on the CPU are made ahead (a device fallback is logged by the
// loader). While a preparation lives, the engine's process-wide pool is held
// at the library's two workers (and put back afterwards), so that no loader's
// run resizes it under a worker's run; the workers never resize it.
class ModelPreparation {
 public:
  // Starts `workers` threads (at least 1); none when the list is empty or no
  // thread can be started, and then every loader works alone.
  ModelPreparation(std::vector<ModelRecipe> recipes, int workers);
  // Lets the running tasks end, starts no further one, and joins the workers.
  ~ModelPreparation();
  ModelPreparation(const ModelPreparation&) = delete;
  ModelPreparation& operator=(const ModelPreparation&) = delete;

  // The file read and deciphered, once the workers are done with it; nullptr
  // for a path not in the list or a file they could not read. Valid until
  // take() for the same path, which releases it.
  const PreparedModelBody* body(const std::string& path);

  // The network made for `path`, once the workers are done with it, when it
  // was made from exactly these `len` bytes with `config` (and, with a trial,
  // ran on it with an output); each network is handed out once. nullptr
  // otherwise. `tried` receives the input it ran on (empty without a trial):
  // a loader skips its own trial run only when that is its own input exactly.
  std::shared_ptr<Network> take(const std::string& path, const void* body, std::size_t len,
                                const SessionConfig& config, Tensor* tried = nullptr);

  // Worker threads for this machine: the CPUs this process may use, from 2 to 4.
  static int defaultWorkers();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What read_prepared_model takes from a preparation (none when null): the
// body of `path`, waited for once the file itself has been read.
PreparedModelSource preparedBody(ModelPreparation* preparation, const std::string& path);

// Converts an 8-bit image (1, 3 or 4 channels, treated as BGR/BGRA/grey) into
// a 1x3xHxW tensor: per channel (pixel - mean[c]) * normal[c], with the
// channels in RGB order when toRGB is set. c counts the tensor's channels,
// i.e. after the swap. A null mean is all 0, a null normal all 1. Returns 0,
// or -1 for an empty or unsupported image.
int imageToTensor(const cv::Mat& image, const float mean[3], const float normal[3], bool toRGB,
                  Tensor& out);

}  // namespace nn
}  // namespace vyr
