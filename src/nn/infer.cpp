// The inference layer over OpenCV's dnn module. Model bodies are ONNX graphs.
// A small bounded protobuf walk reads their input and output names and the
// declared input shapes (the dnn module does not hand them out) and checks the
// graph's structure before the engine sees it: OpenCV 4.6's importer can
// crash on a damaged graph instead of reporting it.
#include "nn/infer.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include <opencv2/core/ocl.hpp>
#include <opencv2/dnn.hpp>

#include "nn/depthwise_conv.h"
#include "global.h"
#include "vyr_log.h"

namespace vyr {
namespace nn {

namespace {

// ---- a bounded reader of the ONNX protobuf wire format ----------------------

struct PbReader {
  const uint8_t* p;
  const uint8_t* end;

  PbReader(const uint8_t* b, size_t n) : p(b), end(b + n) {}
  bool done() const { return p >= end; }

  bool varint(uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p >= end) return false;
      const uint8_t b = *p++;
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }

  bool tag(uint32_t& field, int& wire) {
    uint64_t t = 0;
    if (!varint(t) || (t >> 3) == 0 || (t >> 3) > 0x1FFFFFFF) return false;
    field = static_cast<uint32_t>(t >> 3);
    wire = static_cast<int>(t & 7);
    return true;
  }

  bool bytes(const uint8_t*& b, size_t& n) {
    uint64_t len = 0;
    if (!varint(len) || len > static_cast<uint64_t>(end - p)) return false;
    b = p;
    n = static_cast<size_t>(len);
    p += n;
    return true;
  }

  bool skip(int wire) {
    uint64_t v = 0;
    const uint8_t* b = nullptr;
    size_t n = 0;
    switch (wire) {
      case 0: return varint(v);
      case 1: if (end - p < 8) return false; p += 8; return true;
      case 2: return bytes(b, n);
      case 5: if (end - p < 4) return false; p += 4; return true;
      default: return false;  // groups and unknown wire types
    }
  }
};

struct ValueInfo {
  std::string name;
  std::vector<int> shape;
};

bool parse_dim(const uint8_t* b, size_t n, int& dim) {
  PbReader r(b, n);
  dim = -1;
  while (!r.done()) {
    uint32_t f = 0;
    int w = 0;
    if (!r.tag(f, w)) return false;
    uint64_t v = 0;
    if (f == 1 && w == 0) {
      if (!r.varint(v)) return false;
      const auto sv = static_cast<int64_t>(v);
      dim = (sv > 0 && sv <= 0x7FFFFFFF) ? static_cast<int>(sv) : -1;
    } else if (!r.skip(w)) {
      return false;
    }
  }
  return true;
}

bool parse_shape(const uint8_t* b, size_t n, std::vector<int>& shape) {
  PbReader r(b, n);
  while (!r.done()) {
    uint32_t f = 0;
    int w = 0;
    if (!r.tag(f, w)) return false;
    if (f == 1 && w == 2) {
      const uint8_t* db = nullptr;
      size_t dn = 0;
      int dim = -1;
      if (!r.bytes(db, dn) || !parse_dim(db, dn, dim)) return false;
      shape.push_back(dim);
    } else if (!r.skip(w)) {
      return false;
    }
  }
  return true;
}

// TypeProto -> tensor_type (1) -> shape (2).
bool parse_type(const uint8_t* b, size_t n, std::vector<int>& shape) {
  PbReader r(b, n);
  while (!r.done()) {
    uint32_t f = 0;
    int w = 0;
    if (!r.tag(f, w)) return false;
    if (f == 1 && w == 2) {
      const uint8_t* tb = nullptr;
      size_t tn = 0;
      if (!r.bytes(tb, tn)) return false;
      PbReader t(tb, tn);
      while (!t.done()) {
        uint32_t tf = 0;
        int tw = 0;
        if (!t.tag(tf, tw)) return false;
        if (tf == 2 && tw == 2) {
          const uint8_t* sb = nullptr;
          size_t sn = 0;
          if (!t.bytes(sb, sn) || !parse_shape(sb, sn, shape)) return false;
        } else if (!t.skip(tw)) {
          return false;
        }
      }
    } else if (!r.skip(w)) {
      return false;
    }
  }
  return true;
}

bool parse_value_info(const uint8_t* b, size_t n, ValueInfo& vi) {
  PbReader r(b, n);
  while (!r.done()) {
    uint32_t f = 0;
    int w = 0;
    if (!r.tag(f, w)) return false;
    const uint8_t* fb = nullptr;
    size_t fn = 0;
    if (f == 1 && w == 2) {
      if (!r.bytes(fb, fn)) return false;
      vi.name.assign(reinterpret_cast<const char*>(fb), fn);
    } else if (f == 2 && w == 2) {
      if (!r.bytes(fb, fn) || !parse_type(fb, fn, vi.shape)) return false;
    } else if (!r.skip(w)) {
      return false;
    }
  }
  return true;
}

// Element size of an ONNX tensor data type, 0 for types a model body here
// cannot carry (strings, unknown values).
size_t element_size(uint64_t type) {
  switch (type) {
    case 2: case 3: case 9: return 1;             // uint8, int8, bool
    case 4: case 5: case 10: case 16: return 2;   // uint16, int16, float16, bfloat16
    case 1: case 6: case 12: return 4;            // float, int32, uint32
    case 7: case 11: case 13: return 8;           // int64, double, uint64
    default: return 0;
  }
}

// Number of values in a repeated scalar field: packed (wire 2) or one per tag.
bool count_values(PbReader& r, int wire, int fixed_size, uint64_t& count) {
  if (wire == 2) {
    const uint8_t* b = nullptr;
    size_t n = 0;
    if (!r.bytes(b, n)) return false;
    if (fixed_size > 0) {
      if (n % static_cast<size_t>(fixed_size) != 0) return false;
      count += n / static_cast<size_t>(fixed_size);
      return true;
    }
    PbReader v(b, n);
    uint64_t x = 0;
    while (!v.done()) {
      if (!v.varint(x)) return false;
      ++count;
    }
    return true;
  }
  if (!r.skip(wire)) return false;
  ++count;
  return true;
}

// A TensorProto (initializer or attribute value): name, and data that agrees
// with its type and dimensions. The engine trusts these blindly.
bool check_tensor(const uint8_t* b, size_t n, std::string& name, std::string& why) {
  PbReader r(b, n);
  std::vector<int64_t> dims;
  uint64_t type = 0, typed = 0;
  int typed_field = 0;
  size_t raw = 0;
  bool has_raw = false, external = false;
  while (!r.done()) {
    uint32_t f = 0;
    int w = 0;
    if (!r.tag(f, w)) return false;
    const uint8_t* fb = nullptr;
    size_t fn = 0;
    uint64_t v = 0;
    if (f == 1 && w == 0) {  // dims, one per tag
      if (!r.varint(v)) return false;
      dims.push_back(static_cast<int64_t>(v));
    } else if (f == 1 && w == 2) {  // dims, packed
      if (!r.bytes(fb, fn)) return false;
      PbReader d(fb, fn);
      while (!d.done()) {
        if (!d.varint(v)) return false;
        dims.push_back(static_cast<int64_t>(v));
      }
    } else if (f == 2 && w == 0) {
      if (!r.varint(type)) return false;
    } else if (f == 8 && w == 2) {
      if (!r.bytes(fb, fn)) return false;
      name.assign(reinterpret_cast<const char*>(fb), fn);
    } else if (f == 9 && w == 2) {
      if (!r.bytes(fb, fn)) return false;
      raw = fn;
      has_raw = true;
    } else if (f == 14 && w == 0) {
      if (!r.varint(v)) return false;
      external = v != 0;
    } else if (f == 4 || f == 5 || f == 7 || f == 10 || f == 11) {
      // float_data (fixed32), int32_data, int64_data, double_data (fixed64), uint64_data
      const int fixed = f == 4 ? 4 : f == 10 ? 8 : 0;
      if (typed_field != 0 && typed_field != static_cast<int>(f)) return false;
      typed_field = static_cast<int>(f);
      if (!count_values(r, w, fixed, typed)) return false;
    } else if (!r.skip(w)) {
      return false;
    }
  }
  const size_t esize = element_size(type);
  if (esize == 0 || external) {
    why = "unsupported tensor [" + name + "]";
    return false;
  }
  uint64_t count = 1;
  for (int64_t d : dims) {
    if (d < 0 || (d > 0 && count > (uint64_t{1} << 31) / static_cast<uint64_t>(d))) {
      why = "bad dimensions of tensor [" + name + "]";
      return false;
    }
    count *= static_cast<uint64_t>(d);
  }
  // The typed field that holds values of this type when there is no raw data.
  int want_field = 5;
  if (type == 1) want_field = 4;
  else if (type == 7) want_field = 7;
  else if (type == 11) want_field = 10;
  else if (type == 12 || type == 13) want_field = 11;
  const bool ok = has_raw ? (typed == 0 && raw == count * esize)
                          : (typed == count && (typed == 0 || typed_field == want_field));
  if (!ok) {
    why = "data of tensor [" + name + "] does not match its shape";
    return false;
  }
  return true;
}

bool check_attribute(const uint8_t* b, size_t n, std::string& why) {
  PbReader r(b, n);
  while (!r.done()) {
    uint32_t f = 0;
    int w = 0;
    if (!r.tag(f, w)) return false;
    if ((f == 5 || f == 10) && w == 2) {  // t, tensors
      const uint8_t* tb = nullptr;
      size_t tn = 0;
      std::string name;
      if (!r.bytes(tb, tn) || !check_tensor(tb, tn, name, why)) return false;
    } else if ((f == 6 || f == 11) && w == 2) {  // sub-graphs: not for this engine
      why = "sub-graphs are not supported";
      return false;
    } else if (!r.skip(w)) {
      return false;
    }
  }
  return true;
}

struct NodeRefs {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

bool parse_node(const uint8_t* b, size_t n, NodeRefs& node, std::string& why) {
  PbReader r(b, n);
  while (!r.done()) {
    uint32_t f = 0;
    int w = 0;
    if (!r.tag(f, w)) return false;
    const uint8_t* fb = nullptr;
    size_t fn = 0;
    if ((f == 1 || f == 2) && w == 2) {
      if (!r.bytes(fb, fn)) return false;
      (f == 1 ? node.inputs : node.outputs).emplace_back(reinterpret_cast<const char*>(fb), fn);
    } else if (f == 5 && w == 2) {
      if (!r.bytes(fb, fn) || !check_attribute(fb, fn, why)) return false;
    } else if (!r.skip(w)) {
      return false;
    }
  }
  return true;
}

// Reads the graph's real inputs (initializers excluded) and outputs, and checks
// the structure the engine relies on without checking it itself (a damaged
// graph can crash its importer): every value a node reads exists before it,
// every value is produced once, every graph output is produced, and tensor
// data agrees with its shape. `why` tells what is wrong.
bool inspect_onnx(const void* body, size_t len, std::vector<ValueInfo>& inputs,
                  std::vector<ValueInfo>& outputs, std::string& why) {
  why = "not an ONNX model";
  PbReader model(static_cast<const uint8_t*>(body), len);
  const uint8_t* gb = nullptr;
  size_t gn = 0;
  while (!model.done()) {
    uint32_t f = 0;
    int w = 0;
    if (!model.tag(f, w)) return false;
    if (f == 7 && w == 2) {
      if (!model.bytes(gb, gn)) return false;
    } else if (!model.skip(w)) {
      return false;
    }
  }
  if (gb == nullptr) return false;

  std::vector<ValueInfo> declared;
  std::vector<NodeRefs> nodes;
  std::set<std::string> initializers;
  PbReader graph(gb, gn);
  why = "damaged graph";
  while (!graph.done()) {
    uint32_t f = 0;
    int w = 0;
    if (!graph.tag(f, w)) return false;
    const uint8_t* fb = nullptr;
    size_t fn = 0;
    if ((f == 1 || f == 5 || f == 11 || f == 12) && w == 2) {
      if (!graph.bytes(fb, fn)) return false;
      if (f == 1) {
        nodes.emplace_back();
        if (!parse_node(fb, fn, nodes.back(), why)) return false;
      } else if (f == 5) {
        std::string name;
        if (!check_tensor(fb, fn, name, why)) return false;
        initializers.insert(name);
      } else {
        ValueInfo vi;
        if (!parse_value_info(fb, fn, vi)) return false;
        (f == 11 ? declared : outputs).push_back(vi);
      }
    } else if (f == 15) {
      why = "sparse initializers are not supported";
      return false;
    } else if (!graph.skip(w)) {
      return false;
    }
  }

  std::set<std::string> known(initializers);
  for (const ValueInfo& vi : declared) {
    if (initializers.count(vi.name) == 0) inputs.push_back(vi);
    known.insert(vi.name);
  }
  for (const NodeRefs& node : nodes) {
    for (const std::string& in : node.inputs)
      if (!in.empty() && known.count(in) == 0) {
        why = "a node reads the unknown value [" + in + "]";
        return false;
      }
    for (const std::string& out : node.outputs)
      if (!out.empty() && !known.insert(out).second) {
        why = "the value [" + out + "] is produced twice";
        return false;
      }
  }
  if (outputs.empty()) {
    why = "the graph has no outputs";
    return false;
  }
  for (const ValueInfo& vi : outputs)
    if (known.count(vi.name) == 0) {
      why = "the graph output [" + vi.name + "] is never produced";
      return false;
    }
  return true;
}

bool opencl_present() {
  try {
    return cv::ocl::haveOpenCL();
  } catch (...) {
    return false;
  }
}

}  // namespace

// ---- ThreadScope -------------------------------------------------------------

ThreadScope::ThreadScope(int n) {
  std::lock_guard<std::mutex> hold(g_engine_threads.lock);
  if (g_engine_threads.inFlight++ > 0) return;
  g_engine_threads.saved = cv::getNumThreads();
  g_engine_threads.changed = n > 0 && n != g_engine_threads.saved;
  if (g_engine_threads.changed) cv::setNumThreads(n);
}

ThreadScope::~ThreadScope() {
  std::lock_guard<std::mutex> hold(g_engine_threads.lock);
  if (--g_engine_threads.inFlight > 0 || !g_engine_threads.changed) return;
  cv::setNumThreads(g_engine_threads.saved);
  g_engine_threads.changed = false;
}

// ---- Tensor ------------------------------------------------------------------

std::size_t Tensor::count() const {
  if (shape.empty()) return 0;
  std::size_t n = 1;
  for (int d : shape) {
    if (d <= 0) return 0;
    n *= static_cast<std::size_t>(d);
  }
  return n;
}

int Tensor::dim(std::size_t i) const { return i < shape.size() ? shape[i] : 0; }

void Tensor::reshape(const std::vector<int>& s) {
  shape = s;
  data.assign(count(), 0.0f);
}

// ---- devices -------------------------------------------------------------------

Device parseDevice(const char* option) {
  if (option == nullptr) return Device::CPU;
  static const char kOpenCL[] = "opencl";
  if (std::strlen(option) != sizeof(kOpenCL) - 1) return Device::CPU;
  for (size_t i = 0; i < sizeof(kOpenCL) - 1; ++i)
    if (std::tolower(static_cast<unsigned char>(option[i])) != kOpenCL[i]) return Device::CPU;
  return Device::OpenCL;
}

// ---- Network ---------------------------------------------------------------------

// More engine instances than this are never kept, whatever a caller asks.
constexpr int kMaxPlans = 8;

struct Network::Impl {
  // One parsed copy of the network, planned for the input shape it last ran.
  struct Engine {
    cv::dnn::Net net;
    std::vector<int> shape;  // of the first input; empty until set
    uint64_t lastUse = 0;
  };
  std::vector<Engine> engines;  // engines[0] is made by fromBuffer
  std::size_t current = 0;      // the engine the next run uses
  uint64_t clock = 0;
  int maxEngines = 1;
  int plansMade = 0;
  std::vector<char> body;  // kept only while further engines may be made

  Device device = Device::CPU;
  int numThread = 1;
  std::vector<ValueInfo> inputs;
  std::vector<std::string> outputNames;
  std::vector<Tensor> outputs;  // parallel to outputNames, valid after a good run
  bool haveOutputs = false;

  cv::dnn::Net& net() { return engines[current].net; }

  void targetOf(cv::dnn::Net& n) const {
    n.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    n.setPreferableTarget(device == Device::OpenCL ? cv::dnn::DNN_TARGET_OPENCL : cv::dnn::DNN_TARGET_CPU);
  }

  void applyDevice(Device wanted) {
    device = Device::CPU;
    if (wanted == Device::OpenCL) {
      if (opencl_present()) {
        device = Device::OpenCL;
      } else {
        vyr_log(1, "OpenCL is not available, the model runs on the CPU");
      }
    }
    for (Engine& e : engines) targetOf(e.net);
  }

  const ValueInfo* findInput(const std::string& name) const {
    if (name.empty()) return inputs.empty() ? nullptr : &inputs.front();
    for (const ValueInfo& vi : inputs)
      if (vi.name == name) return &vi;
    return nullptr;
  }

  // Chooses the engine for an input of `shape`: the one planned for it, else
  // a fresh one while there is room, else the least recently used. A fresh
  // engine the engine refuses to make leaves the choice to the old ones.
  void choose(const std::vector<int>& shape) {
    ++clock;
    std::size_t pick = engines.size();
    for (std::size_t i = 0; i < engines.size(); ++i)
      if (engines[i].shape == shape) pick = i;
    // engines.back() never used yet: no fresh one is needed.
    const bool room = static_cast<int>(engines.size()) < maxEngines && !body.empty();
    if (pick == engines.size() && room && engines.back().lastUse != 0) {
      bool made = false;
      try {
        Engine e;
        e.net = readOnnx(body.data(), body.size());
        if (!e.net.empty()) {
          targetOf(e.net);
          engines.push_back(std::move(e));
          made = true;
        }
      } catch (const std::exception& e) {
        vyr_log(1, "inference: no further engine instance: %s", e.what());
      }
      // Once full, or when the engine refuses a copy, no more are made.
      if (!made || static_cast<int>(engines.size()) >= maxEngines) std::vector<char>().swap(body);
    }
    if (pick == engines.size() || engines[pick].shape != shape) {
      pick = 0;
      for (std::size_t i = 1; i < engines.size(); ++i)
        if (engines[i].lastUse < engines[pick].lastUse) pick = i;  // a fresh engine has 0
      engines[pick].shape = shape;
      ++plansMade;
    }
    engines[pick].lastUse = clock;
    current = pick;
  }

  void forward() {
    net().forward(outMats, outputNames);
    if (outMats.size() != outputNames.size()) CV_Error(cv::Error::StsError, "output count mismatch");
    // The tensors of the last run keep their storage: a run of the same shape
    // copies into it without allocating.
    outputs.resize(outMats.size());
    for (size_t i = 0; i < outMats.size(); ++i) {
      cv::Mat m = outMats[i];
      if (m.depth() != CV_32F) m.convertTo(m, CV_32F);
      if (!m.isContinuous()) m = m.clone();
      Tensor& t = outputs[i];
      t.shape.assign(m.size.p, m.size.p + m.dims);
      if (m.channels() > 1) t.shape.push_back(m.channels());
      const size_t n = m.total() * static_cast<size_t>(m.channels());
      const float* src = m.ptr<float>();
      t.data.assign(src, src + n);
    }
  }

  // Network::setInput and run without their log lines (the reason of a
  // failure goes into `why`). `scoped` runs under the network's worker count.
  int setInput(const Tensor& t, const std::string& name, std::string& why) {
    const std::size_t n = t.count();
    if (n == 0 || t.data.size() != n) {
      why = "inference: empty or inconsistent input tensor";
      return -1;
    }
    std::string target;
    if (!inputs.empty()) {
      const ValueInfo* vi = findInput(name);
      if (vi == nullptr) {
        why = "inference: no input named [" + name + "]";
        return -1;
      }
      target = vi->name;
    } else {
      target = name;
    }
    try {
      // setInput copies the blob, so the caller's tensor may change afterwards.
      const cv::Mat blob(static_cast<int>(t.shape.size()), t.shape.data(), CV_32F,
                         const_cast<float*>(t.data.data()));
      // The first input's shape selects the engine instance.
      if (target == (inputs.empty() ? target : inputs.front().name) &&
          (maxEngines > 1 || engines[current].shape != t.shape))
        choose(t.shape);
      net().setInput(blob, target);
    } catch (const std::exception& e) {
      why = "inference: cannot set input [" + target + "]: " + e.what();
      return -1;
    }
    haveOutputs = false;
    return 0;
  }

  int run(bool scoped, std::string& why) {
    haveOutputs = false;
    try {
      ThreadScope threads(scoped ? numThread : 0);
      try {
        forward();
      } catch (const cv::Exception& e) {
        if (device != Device::OpenCL) throw;
        vyr_log(1, "inference: OpenCL run failed (%s), the model runs on the CPU", e.what());
        applyDevice(Device::CPU);
        forward();
      }
    } catch (const std::exception& e) {
      why = std::string("inference: run failed: ") + e.what();
      outputs.clear();
      return -1;
    } catch (...) {
      why = "inference: run failed";
      outputs.clear();
      return -1;
    }
    haveOutputs = true;
    return 0;
  }

  std::vector<cv::Mat> outMats;  // the engine's outputs of the last run
};

Network::Network() : impl_(new Impl) {}
Network::~Network() = default;

std::shared_ptr<Network> Network::fromBuffer(const void* body, std::size_t len,
                                             const SessionConfig& config) {
  std::string why;
  std::shared_ptr<Network> network = make(body, len, config, why);
  if (!network) vyr_log(1, "%s", why.c_str());
  return network;
}

std::shared_ptr<Network> Network::make(const void* body, std::size_t len, const SessionConfig& config,
                                       std::string& why) {
  if (body == nullptr || len == 0) {
    why = "inference: empty model body";
    return nullptr;
  }
  std::shared_ptr<Network> network(new Network());
  Impl& d = *network->impl_;
  std::vector<ValueInfo> graphOutputs;
  std::string reason;
  if (!inspect_onnx(body, len, d.inputs, graphOutputs, reason)) {
    why = "inference: the engine rejects the model: " + reason;
    return nullptr;
  }
  try {
    d.engines.emplace_back();
    d.engines[0].net = readOnnx(static_cast<const char*>(body), len);
  } catch (const cv::Exception& e) {
    why = std::string("inference: the engine rejects the model: ") + e.what();
    return nullptr;
  } catch (const std::exception& e) {
    why = std::string("inference: the engine rejects the model: ") + e.what();
    return nullptr;
  } catch (...) {
    why = "inference: the engine rejects the model";
    return nullptr;
  }
  if (d.net().empty()) {
    why = "inference: the engine rejects the model: no layers";
    return nullptr;
  }

  try {
    // Graph outputs that the engine kept as layers are fetched by their own
    // names; should none be found, the engine's unconnected outputs stand in.
    for (const ValueInfo& vi : graphOutputs)
      if (d.net().getLayerId(vi.name) >= 0) d.outputNames.push_back(vi.name);
    if (d.outputNames.empty()) {
      for (const cv::String& s : d.net().getUnconnectedOutLayersNames()) d.outputNames.push_back(s);
    }
    if (d.outputNames.empty()) {
      why = "inference: the model has no outputs";
      return nullptr;
    }
    network->configure(config);
    d.maxEngines = d.inputs.size() <= 1 ? std::max(1, std::min(config.plans, kMaxPlans)) : 1;
    if (d.maxEngines > 1) d.body.assign(static_cast<const char*>(body), static_cast<const char*>(body) + len);
  } catch (const std::exception& e) {
    why = std::string("inference: the engine rejects the model: ") + e.what();
    return nullptr;
  }
  return network;
}

void Network::configure(const SessionConfig& config) {
  try {
    impl_->numThread = config.numThread;
    impl_->applyDevice(config.device);
  } catch (const std::exception& e) {
    vyr_log(1, "inference: cannot configure the device (%s), the model runs on the CPU", e.what());
    impl_->device = Device::CPU;
    try {
      for (Impl::Engine& e : impl_->engines) e.net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    } catch (...) {
    }
  }
}

Device Network::device() const { return impl_->device; }
int Network::numThread() const { return impl_->numThread; }
int Network::engineCount() const { return static_cast<int>(impl_->engines.size()); }
int Network::planCount() const { return impl_->plansMade; }

std::vector<std::string> Network::inputNames() const {
  std::vector<std::string> names;
  for (const ValueInfo& vi : impl_->inputs) names.push_back(vi.name);
  return names;
}

std::vector<std::string> Network::outputNames() const { return impl_->outputNames; }

std::vector<int> Network::inputShape(const std::string& name) const {
  const ValueInfo* vi = impl_->findInput(name);
  return vi != nullptr ? vi->shape : std::vector<int>();
}

int Network::setInput(const Tensor& t, const std::string& name) {
  std::string why;
  const int rc = impl_->setInput(t, name, why);
  if (rc != 0) vyr_log(1, "%s", why.c_str());
  return rc;
}

int Network::run() {
  std::string why;
  const int rc = impl_->run(true, why);
  if (rc != 0) vyr_log(1, "%s", why.c_str());
  return rc;
}

const Tensor* Network::output(const std::string& name) const {
  const Impl& d = *impl_;
  if (!d.haveOutputs || d.outputs.empty()) return nullptr;
  if (name.empty()) return &d.outputs.front();
  for (size_t i = 0; i < d.outputNames.size() && i < d.outputs.size(); ++i)
    if (d.outputNames[i] == name) return &d.outputs[i];
  return nullptr;
}

// ---- shared networks ----------------------------------------------------------------

std::shared_ptr<Network> NetworkShare::find(const void* body, std::size_t len, const SessionConfig& config) const {
  if (body == nullptr) return nullptr;
  for (const Entry& e : entries_)
    if (e.body.size() == len && e.device == config.device && e.numThread == config.numThread &&
        e.plans == config.plans &&
        std::memcmp(e.body.data(), body, len) == 0)
      return e.net;
  return nullptr;
}

void NetworkShare::add(const void* body, std::size_t len, const SessionConfig& config,
                       const std::shared_ptr<Network>& net) {
  if (body == nullptr || !net || find(body, len, config)) return;
  const auto* b = static_cast<const unsigned char*>(body);
  entries_.push_back(Entry{std::vector<unsigned char>(b, b + len), config.device, config.numThread, config.plans, net});
}

// ---- image to tensor -----------------------------------------------------------------

namespace {

// One row of `w` pixels of `ch` channels into three planes: per tensor channel
// c, (pixel[src[c]] - m[c]) * s[c].
template <int ch>
void rowToPlanes(const uchar* row, int w, const int src[3], const float m[3], const float s[3], float* d0, float* d1,
                 float* d2) {
  for (int x = 0; x < w; ++x) {
    const uchar* px = row + static_cast<size_t>(x) * ch;
    d0[x] = (static_cast<float>(px[ch == 1 ? 0 : src[0]]) - m[0]) * s[0];
    d1[x] = (static_cast<float>(px[ch == 1 ? 0 : src[1]]) - m[1]) * s[1];
    d2[x] = (static_cast<float>(px[ch == 1 ? 0 : src[2]]) - m[2]) * s[2];
  }
}

}  // namespace

int imageToTensor(const cv::Mat& image, const float mean[3], const float normal[3], bool toRGB,
                  Tensor& out) {
  if (image.empty() || image.dims != 2 || image.depth() != CV_8U) return -1;
  const int ch = image.channels();
  if (ch != 1 && ch != 3 && ch != 4) return -1;
  const int h = image.rows;
  const int w = image.cols;
  const float m[3] = {mean ? mean[0] : 0.f, mean ? mean[1] : 0.f, mean ? mean[2] : 0.f};
  const float s[3] = {normal ? normal[0] : 1.f, normal ? normal[1] : 1.f,
                      normal ? normal[2] : 1.f};
  // Every element is written below: the storage is sized, not cleared, and
  // kept when the tensor already has it.
  out.shape = {1, 3, h, w};
  out.data.resize(out.count());
  const size_t plane = static_cast<size_t>(h) * static_cast<size_t>(w);
  float* dst[3] = {out.data.data(), out.data.data() + plane, out.data.data() + 2 * plane};
  // Source channel feeding each tensor channel: BGR as stored, or swapped.
  const int src[3] = {toRGB ? 2 : 0, 1, toRGB ? 0 : 2};
  for (int y = 0; y < h; ++y) {
    const uchar* row = image.ptr<uchar>(y);
    const size_t off = static_cast<size_t>(y) * static_cast<size_t>(w);
    if (ch == 3)
      rowToPlanes<3>(row, w, src, m, s, dst[0] + off, dst[1] + off, dst[2] + off);
    else if (ch == 4)
      rowToPlanes<4>(row, w, src, m, s, dst[0] + off, dst[1] + off, dst[2] + off);
    else
      rowToPlanes<1>(row, w, src, m, s, dst[0] + off, dst[1] + off, dst[2] + off);
  }
  return 0;
}

}  // namespace nn
}  // namespace vyr

// ---- start-up ahead of the loaders ------------------------------------------------------

namespace vyr {
namespace nn {

namespace {

// The engine's worker count while a preparation runs: that of the library's
// networks, so that no loader's run resizes the pool while a worker's runs in it.
constexpr int kPreparationEngineThreads = 2;

// Whether two headers decipher an equal stored body alike (they may differ
// in the identifier, as the two English recognisers' files do).
bool sameCipher(const _s_model_head& a, const _s_model_head& b) {
  return a.e == b.e && a.xor_count == b.xor_count && a.des_count == b.des_count;
}

bool sameConfig(const SessionConfig& a, const SessionConfig& b) {
  return a.device == b.device && a.numThread == b.numThread && a.plans == b.plans;
}

}  // namespace

struct ModelPreparation::Impl {
  struct Entry {
    ModelRecipe recipe;
    PreparedModelBody prepared;
    int leader = -1;          // the entry of equal content that does the work; -1: itself
    bool read = false;        // the file has been read (or could not be)
    bool bodyDone = false;    // `prepared` is final
    bool netDone = false;     // `net` and `tried` are final
    std::shared_ptr<Network> net;
    Tensor tried;             // the input `net` ran on
  };

  std::vector<Entry> entries;
  std::vector<std::size_t> work;  // leaders, largest body first, then followers; once every file is read
  std::vector<std::size_t> followers;
  std::size_t nextRead = 0, readsDone = 0, nextWork = 0;
  bool stop = false;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::thread> threads;
  int savedThreads = 0;
  bool threadsChanged = false;

  // Groups files of equal content behind the first of them and orders the
  // work; called with the lock held once the last file is read.
  void plan() {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      Entry& e = entries[i];
      if (!e.prepared.raw) {
        e.bodyDone = e.netDone = true;
        continue;
      }
      for (std::size_t j = 0; j < i && e.leader < 0; ++j) {
        const Entry& o = entries[j];
        if (o.leader < 0 && o.prepared.raw && sameCipher(o.prepared.head, e.prepared.head) &&
            *o.prepared.raw == *e.prepared.raw)
          e.leader = static_cast<int>(j);
      }
      if (e.leader >= 0) {
        // Its body comes from the leader. Under the leader's configuration its
        // loader shares the leader's network; under another it gets its own,
        // made once the body is there.
        e.prepared.raw = entries[static_cast<std::size_t>(e.leader)].prepared.raw;
        if (sameConfig(e.recipe.config, entries[static_cast<std::size_t>(e.leader)].recipe.config))
          e.netDone = true;
        else
          followers.push_back(i);
      } else {
        work.push_back(i);
      }
    }
    std::stable_sort(work.begin(), work.end(), [this](std::size_t a, std::size_t b) {
      return entries[a].prepared.raw->size() > entries[b].prepared.raw->size();
    });
    work.insert(work.end(), followers.begin(), followers.end());
  }

  void prepare(std::size_t i) {
    Entry& e = entries[i];  // only this worker touches it until it is marked done
    try {
      decipher_model_ahead(e.prepared);
    } catch (...) {
      e.prepared.ok = false;  // its loader deciphers it
      e.prepared.body.reset();
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      e.bodyDone = true;
      for (Entry& m : entries)
        if (m.leader == static_cast<int>(i)) {
          m.prepared.body = e.prepared.body;
          m.prepared.ok = e.prepared.ok;
          m.bodyDone = true;
        }
      changed.notify_all();
      if (stop) {
        e.netDone = true;
        return;
      }
    }
    makeNetwork(e);
  }

  // Makes and tries an entry's network from its deciphered body.
  void makeNetwork(Entry& e) {
    std::shared_ptr<Network> net;
    if (e.prepared.ok && e.recipe.config.device == Device::CPU) {
      try {
        std::string why;
        net = Network::make(e.prepared.body->data(), e.prepared.body->size(), e.recipe.config, why);
        if (net && e.recipe.trial) {
          // Run on the pool as it is: the workers never resize it.
          if (net->inputNames().empty() || !e.recipe.trial(*net, e.tried) ||
              net->impl_->setInput(e.tried, std::string(), why) != 0 || net->impl_->run(false, why) != 0 ||
              net->output() == nullptr)
            net.reset();
        }
      } catch (...) {
        net.reset();
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    e.net = std::move(net);
    e.netDone = true;
    changed.notify_all();
  }

  void workerLoop() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stop) {
      if (nextRead < entries.size()) {
        const std::size_t i = nextRead++;
        lock.unlock();
        PreparedModelBody prepared;
        read_model_ahead(entries[i].recipe.path, prepared);
        lock.lock();
        entries[i].prepared = std::move(prepared);
        entries[i].read = true;
        if (++readsDone == entries.size()) {
          try {
            plan();
          } catch (...) {
            // Nothing is prepared then (no task has started yet).
            for (Entry& x : entries) {
              x.prepared = PreparedModelBody();
              x.bodyDone = x.netDone = true;
            }
            work.clear();
          }
          changed.notify_all();
        }
        continue;
      }
      if (readsDone < entries.size()) {
        changed.wait(lock);
        continue;
      }
      if (nextWork >= work.size()) return;
      const std::size_t i = work[nextWork++];
      Entry& e = entries[i];
      if (e.leader < 0) {
        lock.unlock();
        prepare(i);
        lock.lock();
        continue;
      }
      changed.wait(lock, [&] { return e.bodyDone || stop; });
      if (stop) break;
      lock.unlock();
      makeNetwork(e);
      lock.lock();
    }
  }

  Entry* find(const std::string& path) {
    for (Entry& e : entries)
      if (e.recipe.path == path) return &e;
    return nullptr;
  }
};

ModelPreparation::ModelPreparation(std::vector<ModelRecipe> recipes, int workers) : impl_(new Impl) {
  Impl& d = *impl_;
  try {
    for (ModelRecipe& s : recipes) {
      d.entries.emplace_back();
      d.entries.back().recipe = std::move(s);
    }
  } catch (...) {
    d.entries.clear();
  }
  if (d.entries.empty()) return;
  try {
    d.savedThreads = cv::getNumThreads();
    if (d.savedThreads != kPreparationEngineThreads) {
      cv::setNumThreads(kPreparationEngineThreads);
      d.threadsChanged = true;
    }
    for (int i = 0; i < std::max(1, workers); ++i) d.threads.emplace_back([&d] { d.workerLoop(); });
  } catch (...) {
    // Fewer workers (or none): what they do not prepare, the loaders do.
  }
  if (d.threads.empty()) {
    for (Impl::Entry& e : d.entries) e.read = e.bodyDone = e.netDone = true;
    d.readsDone = d.entries.size();
  }
}

ModelPreparation::~ModelPreparation() {
  Impl& d = *impl_;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.stop = true;
    d.changed.notify_all();
  }
  for (std::thread& t : d.threads) t.join();
  if (d.threadsChanged) {
    try {
      cv::setNumThreads(d.savedThreads);
    } catch (...) {
    }
  }
}

const PreparedModelBody* ModelPreparation::body(const std::string& path) {
  Impl& d = *impl_;
  std::unique_lock<std::mutex> lock(d.mutex);
  Impl::Entry* e = d.find(path);
  if (e == nullptr) return nullptr;
  d.changed.wait(lock, [&] { return e->bodyDone; });
  return e->bodyDone && e->prepared.ok ? &e->prepared : nullptr;
}

std::shared_ptr<Network> ModelPreparation::take(const std::string& path, const void* body, std::size_t len,
                                                const SessionConfig& config, Tensor* tried) {
  if (tried != nullptr) *tried = Tensor();
  Impl& d = *impl_;
  std::unique_lock<std::mutex> lock(d.mutex);
  Impl::Entry* e = d.find(path);
  if (e == nullptr || body == nullptr || !sameConfig(e->recipe.config, config)) return nullptr;
  d.changed.wait(lock, [&] { return e->netDone; });
  std::shared_ptr<Network> net = std::move(e->net);
  e->net.reset();
  // The loader has read its body by now: the entry's copies may go.
  const PreparedModelBody prepared = std::move(e->prepared);
  e->prepared = PreparedModelBody();
  lock.unlock();
  if (!net || !prepared.body || prepared.body->size() != len || std::memcmp(prepared.body->data(), body, len) != 0)
    return nullptr;
  if (tried != nullptr) *tried = std::move(e->tried);
  return net;
}

PreparedModelSource preparedBody(ModelPreparation* preparation, const std::string& path) {
  if (preparation == nullptr) return PreparedModelSource();
  return [preparation, path] { return preparation->body(path); };
}

int ModelPreparation::defaultWorkers() {
  int cpus = 0;
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) cpus = CPU_COUNT(&set);
#endif
  if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
  return std::min(4, std::max(2, cpus));
}

}  // namespace nn
}  // namespace vyr
