#include "nn/CrnnNet.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "error_def.h"
#include "global.h"
#include "model_file.h"
#include "vyr_crnn.h"
#include "vyr_log.h"

std::vector<float> mean_ = {0.5f, 0.5f, 0.5f};
std::vector<float> scale_ = {2.0f, 2.0f, 2.0f};

namespace {

struct TypeFiles {
  const char* model;
  const char* dict;
  double minVersion;  // 0: no version gate
  bool restricted;    // builds the MRZ key lists
  bool mayUseGpu;
  // Whether the network has a class for the space the decoder appends to
  // every dictionary (the class after the last line). The MRZ alphabet has
  // no space (its filler is '<'), so its network ends at the last line.
  bool spaceClass;
};

const TypeFiles kTypeFiles[] = {
    {"ocrv4_en.p", "ocrv3_en.txt", 0.0, true, true, true},       // CRNN_TYPE_EN
    {"ocrv3_mrz.p", "ocrv3_mrz.txt", 3.105, true, true, false},  // CRNN_TYPE_MRZ
    {"ocrv4_cn.p", "ocrv3_cn.txt", 0.0, false, false, true},     // CRNN_TYPE_CN
    {"ocrv3_gbk.p", "ocrv3_gbk.txt", 3.15, false, false, true},  // CRNN_TYPE_GBK
    {"ocrv3_en.p", "ocrv3_en.txt", 0.0, true, true, true},       // CRNN_TYPE_EN_V3
    {"ocrv3_mrz.p", "ocrv3_mrz.txt", 3.105, true, true, false},  // CRNN_TYPE_MRZ_L
};

// Width of the line used to try a freshly created session.
constexpr int kTrialWidth = 160;

// Engine instances kept per English recogniser, each planned for one input
// width: its re-reads of single characters come in a few widths that recur
// from scan to scan, and a re-plan costs more than the run. Each instance
// holds about 8 MB of weights. The MRZ recogniser re-plans in 0.1 ms and the
// Chinese ones read whole fields: they keep one.
constexpr int kEnglishPlans = 4;

// The configuration a type's network is made with; the device and worker
// count are applied once the version gate has passed.
vyr::nn::SessionConfig makingConfig(int type) {
  vyr::nn::SessionConfig making;
  if (type == CRNN_TYPE_EN || type == CRNN_TYPE_EN_V3) making.plans = kEnglishPlans;
  return making;
}

// The input a fresh network is tried on before its session is handed out:
// a black line of the trial width.
void trialInput(int inputHeight, vyr::nn::Tensor& trial) { trial.reshape({1, 3, inputHeight, kTrialWidth}); }

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<int> range(int first, int last) {
  std::vector<int> v;
  for (int i = first; i <= last; ++i) v.push_back(i);
  return v;
}

std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// Source columns of the restricted decode matrices, per dictionary layout.
// "ocrv3_en.txt": digits at 1..10, "<" at 13, letters at 18..43.
// "ocrv3_mrz.txt": digits at 1..10, "<" at 11, letters at 12..37.
struct ColumnMaps {
  std::vector<int> alnum, alpha, num;
};

const ColumnMaps& enColumns() {
  static const ColumnMaps m{join({{0}, range(1, 10), {13}, range(18, 43)}),
                            join({{0}, {13}, range(18, 43)}), join({{0}, range(1, 10), {13}})};
  return m;
}

const ColumnMaps& mrzColumns() {
  static const ColumnMaps m{range(0, 37), join({{0}, {11}, range(12, 37)}),
                            join({{0}, range(1, 10), {11}})};
  return m;
}

const ColumnMaps* columnsForType(int type) {
  switch (type) {
    case CRNN_TYPE_EN:
    case CRNN_TYPE_EN_V3:
      return &enColumns();
    case CRNN_TYPE_MRZ:
    case CRNN_TYPE_MRZ_L:
      return &mrzColumns();
    default:
      return nullptr;  // no restricted alphabet for this dictionary
  }
}

int neededWidth(const std::vector<int>& cols) {
  return cols.empty() ? 0 : *std::max_element(cols.begin(), cols.end()) + 1;
}

void fillRestrictedLists(CrnnNet& net) {
  net.keysAlnum.clear();
  net.keysAlpha.clear();
  net.keysNum.clear();
  net.keysAlnum.push_back("#");
  net.keysAlpha.push_back("#");
  net.keysNum.push_back("#");
  for (char c = '0'; c <= '9'; ++c) {
    net.keysAlnum.push_back(std::string(1, c));
    net.keysNum.push_back(std::string(1, c));
  }
  net.keysAlnum.push_back("<");
  net.keysAlpha.push_back("<");
  net.keysNum.push_back("<");
  for (char c = 'A'; c <= 'Z'; ++c) {
    net.keysAlnum.push_back(std::string(1, c));
    net.keysAlpha.push_back(std::string(1, c));
  }
  net.keysAlnum.push_back(" ");
  net.keysAlpha.push_back(" ");
  net.keysNum.push_back(" ");
}

// ---- dictionary ------------------------------------------------------------------

// Length of the well-formed UTF-8 character at s[i], or 0 (a stray or
// missing continuation byte, an overlong form, a surrogate, a value past
// U+10FFFF); `cp` receives its code point.
std::size_t utf8Char(const std::string& s, std::size_t i, uint32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t n = 0;
  uint32_t min = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, min = 0x80, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, min = 0x800, cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, min = 0x10000, cp = lead & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Whether a dictionary line is one symbol: a single character that prints
// (no control character, so no carriage return of a CRLF file either).
bool isOneSymbol(const std::string& line) {
  uint32_t cp = 0;
  if (line.empty() || utf8Char(line, 0, cp) != line.size()) return false;
  return cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp <= 0x9F);
}

// Reads a dictionary of at most `maxBytes` bytes and splits it into lines
// (a last line without a newline counts; a final newline adds no line).
// Empty on success, else why the file is refused. Only a regular file is
// read (open_model_dir_file), so a link to a device or a pipe neither blocks
// nor runs on forever.
std::string readDictionary(const std::string& path, std::size_t maxBytes, std::vector<std::string>& lines) {
  lines.clear();
  std::string why;
  FILE* file = open_model_dir_file(path, &why);
  if (file == nullptr) return why;
  struct stat st;
  std::string text;
  if (::fstat(::fileno(file), &st) != 0) {
    why = "cannot be read";
  } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    why = "holds " + std::to_string(static_cast<long long>(st.st_size)) + " bytes, more than its symbols can take";
  } else {
    text.resize(static_cast<std::size_t>(st.st_size));
    if (std::fread(&text[0], 1, text.size(), file) != text.size()) why = "cannot be read";
  }
  std::fclose(file);
  if (!why.empty()) return why;
  if (text.empty()) return "is empty";
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!isOneSymbol(line)) {
      const std::size_t number = lines.size() + 1;
      lines.clear();
      return "line " + std::to_string(number) + " is not one symbol of UTF-8 text";
    }
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return std::string();
}

// The class count of a recogniser's output, which is [1, time steps,
// classes] (further dimensions of 1 allowed, as the decoder reads the first
// steps x classes values) with at least the blank and one symbol; 0 for any
// other output.
int outputClasses(const vyr::nn::Tensor* out) {
  if (out == nullptr || out->shape.size() < 3 || out->dim(0) != 1 || out->dim(1) < 1 || out->dim(2) < 2) return 0;
  for (std::size_t i = 3; i < out->shape.size(); ++i)
    if (out->shape[i] != 1) return 0;
  return out->dim(2);
}

// The symbols the restricted modes emit, in the order of their lists.
std::vector<std::string> alnumSymbols() {
  std::vector<std::string> v{"#"};
  for (char c = '0'; c <= '9'; ++c) v.push_back(std::string(1, c));
  v.push_back("<");
  for (char c = 'A'; c <= 'Z'; ++c) v.push_back(std::string(1, c));
  return v;
}

// Whether the dictionary holds, at the columns the restricted modes read,
// the symbols those modes emit. "L" and "N" read a subset of the "O"
// columns, so the "O" columns cover all three.
bool restrictedColumnsHold(const std::vector<std::string>& keys, const ColumnMaps& maps) {
  static const std::vector<std::string> symbols = alnumSymbols();
  for (std::size_t j = 1; j < maps.alnum.size() && j < symbols.size(); ++j) {
    const std::size_t col = static_cast<std::size_t>(maps.alnum[j]);
    if (col >= keys.size() || keys[col] != symbols[j]) return false;
  }
  return true;
}

const char* inferenceFormat(int type) {
  switch (type) {
    case CRNN_TYPE_EN:
      return "EN_inference: [%s]";
    case CRNN_TYPE_MRZ:
    case CRNN_TYPE_MRZ_L:
      return "MRZ_inference: [%s]";
    case CRNN_TYPE_CN:
      return "CN_inference: [%s]";
    case CRNN_TYPE_GBK:
      return "GBK_inference: [%s]";
    case CRNN_TYPE_EN_V3:
      return "ENV3_inference: [%s]";
    default:
      return nullptr;
  }
}

void logScoreStatistics(const std::vector<float>& scores) {
  if (scores.empty()) return;
  if (scores.size() < 10) {
    std::string list;
    char item[32];
    for (float s : scores) {
      std::snprintf(item, sizeof(item), "%.3f, ", s);
      list += item;
    }
    vyr_log(0, "score: %s", list.c_str());
    return;
  }
  float minScore = -1.0f, maxScore = -1.0f;
  int locate = -1;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (scores[i] < minScore || minScore < 0) {
      minScore = scores[i];
      locate = static_cast<int>(i);
    }
    maxScore = std::max(maxScore, scores[i]);
  }
  vyr_log(0, "min_score: %.3f, locate: %d, max_score: %.3f", minScore, locate, maxScore);
}

}  // namespace

void Normalize_Run(cv::Mat& image, const std::vector<float>& mean, const std::vector<float>& scale,
                   bool flag) {
  if (image.empty()) return;
  const int channels = image.channels();
  if (static_cast<int>(mean.size()) < channels || static_cast<int>(scale.size()) < channels) return;
  image.convertTo(image, CV_32F, flag ? 1.0 / 255.0 : 1.0);
  std::vector<cv::Mat> planes;
  cv::split(image, planes);
  for (int i = 0; i < channels; ++i) {
    const double s = scale[i];
    planes[i].convertTo(planes[i], CV_32F, s, -static_cast<double>(mean[i]) * s);
  }
  cv::merge(planes, image);
}

CrnnNet::CrnnNet()
    : inputHeight(48),
      type(-1),
      session(nullptr),
      numThread(0),
      meanVals{127.5f, 127.5f, 127.5f},
      normVals{1.0f / 127.5f, 1.0f / 127.5f, 1.0f / 127.5f} {}

CrnnNet::~CrnnNet() {
  keysNum.clear();
  keysAlnum.clear();
  keysAlpha.clear();
  keys.clear();
  session = nullptr;
  interpreter.reset();
}

void CrnnNet::dropSession() {
  session = nullptr;
  input_ = vyr::nn::Tensor();
  runs_.clear();
}

void CrnnNet::forgetRuns() { runs_.clear(); }

bool CrnnNet::isLoaded() const { return interpreter && session != nullptr && !keys.empty(); }

int CrnnNet::initModel(const std::string& dir, int modelType, vyr::nn::NetworkShare* share,
                       vyr::nn::ModelPreparation* preparation) {
  try {
    return load(dir, modelType, share, preparation);
  } catch (const std::exception& e) {
    vyr_log(1, "load model fail: %s", e.what());
    return -1;
  }
}

vyr::nn::ModelRecipe CrnnNet::modelRecipe(const std::string& dir, int modelType) const {
  vyr::nn::ModelRecipe recipe;
  if (static_cast<unsigned>(modelType) > static_cast<unsigned>(CRNN_TYPE_MRZ_L)) return recipe;
  recipe.path = dir + "/" + kTypeFiles[modelType].model;
  recipe.config = makingConfig(modelType);
  const int height = inputHeight;
  recipe.trial = [height](const vyr::nn::Network&, vyr::nn::Tensor& t) {
    trialInput(height, t);
    return true;
  };
  return recipe;
}

namespace {

// ---- loading: the steps of CrnnNet::load ------------------------------------------

// The engine settings a type's recogniser runs with: the graphics device
// where the options ask for it and the type may use it, else two threads.
vyr::nn::SessionConfig runningConfig(const TypeFiles& files, int type) {
  vyr::nn::SessionConfig config;
  if (g_model_opt == 1 && files.mayUseGpu) {
    config.device = vyr::nn::Device::OpenCL;
    config.numThread = 1;
  } else {
    config.device = vyr::nn::Device::CPU;
    config.numThread = 2;
  }
  config.plans = makingConfig(type).plans;
  return config;
}

// Whether the container's version (its four characters read as a number)
// is not below the type's minimum; a type without one takes any.
bool passesVersionGate(const _s_model_head& head, double minVersion) {
  if (minVersion <= 0.0) return true;
  char version[5];
  std::memcpy(version, head.v, 4);
  version[4] = '\0';
  const float v = static_cast<float>(std::atof(version));
  return !(static_cast<double>(v) < minVersion);
}

// Where a recogniser's network comes from: the one another recogniser of
// this start-up made from the same body and settings (shared: configured
// and run already), one the start-up prepared ahead for this file
// (prepared, with the line it ran on in tried), or a fresh one from the
// body. net is empty when the engine rejects the body.
struct MadeNetwork {
  std::shared_ptr<vyr::nn::Network> net;
  bool shared = false;
  bool prepared = false;
  vyr::nn::Tensor tried;
};

MadeNetwork makeNetwork(const std::string& modelPath, const unsigned char* body, std::size_t len, int type,
                        const vyr::nn::SessionConfig& config, vyr::nn::NetworkShare* share,
                        vyr::nn::ModelPreparation* preparation) {
  MadeNetwork made;
  if (share != nullptr) made.net = share->find(body, len, config);
  made.shared = made.net != nullptr;
  if (made.shared) return made;
  // The device is applied by the caller, once the version gate has passed.
  const vyr::nn::SessionConfig making = makingConfig(type);
  // A network prepared ahead is what fromBuffer would make here.
  if (preparation != nullptr) made.net = preparation->take(modelPath, body, len, making, &made.tried);
  made.prepared = made.net != nullptr;
  if (!made.prepared) made.net = vyr::nn::Network::fromBuffer(body, len, making);
  return made;
}

// Whether a network just made answers a trial line with an output; a
// prepared one that already ran on that very line (tried) is not run again.
bool runsOnTrial(vyr::nn::Network& net, int inputHeight, const vyr::nn::Tensor* tried) {
  vyr::nn::Tensor trial;
  trialInput(inputHeight, trial);
  bool ran = tried != nullptr && *tried == trial;
  if (!ran) ran = net.setInput(trial) == 0 && net.run() == 0;
  return ran && net.output() != nullptr;
}

// The class count of the network's output (outputClasses), after a trial
// run where it holds none; 0 when it does not run. A shared network still
// holds the run of the recogniser it was made for.
int trialClasses(vyr::nn::Network& net, int inputHeight) {
  if (net.output() == nullptr) {
    vyr::nn::Tensor trial;
    trialInput(inputHeight, trial);
    if (net.setInput(trial) != 0 || net.run() != 0) return 0;
  }
  return outputClasses(net.output());
}

// The recogniser's keys from its dictionary: "#" for the blank, the
// dictionary's lines, " " for the space the decoder appends. The dictionary
// names the classes between the blank (class 0) and, where the network has
// one, that space: one symbol per line, exactly as many lines as those
// classes, and for the English and MRZ types the MRZ characters where the
// restricted modes read them. Any other file would have the recogniser read
// wrong characters. Empty on success, else why the file does not fit (keys
// then left empty).
std::string dictionaryKeys(const std::string& dictPath, int classes, const TypeFiles& files, int type,
                           std::vector<std::string>& keys) {
  keys.clear();
  const int symbols = classes - 1 - (files.spaceClass ? 1 : 0);
  if (symbols < 1) return "has no class of the network to name";
  std::vector<std::string> lines;
  std::string why = readDictionary(dictPath, static_cast<std::size_t>(symbols) * 5, lines);
  if (!why.empty()) return why;
  if (static_cast<int>(lines.size()) != symbols)
    return "holds " + std::to_string(lines.size()) + " symbols, the network reads " + std::to_string(symbols);
  std::vector<std::string> framed;
  framed.reserve(lines.size() + 2);
  framed.push_back("#");
  for (auto& l : lines) framed.push_back(std::move(l));
  framed.push_back(" ");
  const ColumnMaps* maps = files.restricted ? columnsForType(type) : nullptr;
  if (maps != nullptr && !restrictedColumnsHold(framed, *maps))
    return "does not hold the MRZ characters in the columns its recogniser reads them from";
  keys = std::move(framed);
  return std::string();
}

}  // namespace

int CrnnNet::load(const std::string& dir, int modelType, vyr::nn::NetworkShare* share,
                  vyr::nn::ModelPreparation* preparation) {
  std::string modelPath, dictPath;
  const TypeFiles* files = nullptr;
  if (static_cast<unsigned>(modelType) <= static_cast<unsigned>(CRNN_TYPE_MRZ_L)) {
    files = &kTypeFiles[modelType];
    modelPath = dir + "/" + files->model;
    dictPath = dir + "/" + files->dict;
  }
  if (!modelPath.empty() && !fileExists(modelPath)) {
    vyr_log(1, "model file not found: %s", modelPath.c_str());
    return VYR_ERR_MODEL_LOAD;
  }
  if (!dictPath.empty() && !fileExists(dictPath)) {
    vyr_log(1, "keys file not found: %s", dictPath.c_str());
    return VYR_ERR_MODEL_LOAD;
  }

  int64_t len = 0;
  _s_model_head head;
  std::memset(&head, 0, sizeof(head));
  unsigned char* body =
      read_prepared_model(modelPath, len, head, preparedBody(preparation, modelPath));
  if (body == nullptr) {
    vyr_log(1, "load model %s fail.", modelPath.c_str());
    return VYR_ERR_MODEL_LOAD;
  }
  // The old session belongs to the interpreter being replaced.
  dropSession();
  const vyr::nn::SessionConfig config = runningConfig(*files, modelType);
  MadeNetwork made =
      makeNetwork(modelPath, body, static_cast<std::size_t>(len), modelType, config, share, preparation);
  interpreter = std::move(made.net);
  if (!interpreter) {
    std::free(body);
    vyr_log(1, "load model %s fail.", modelPath.c_str());
    return VYR_ERR_MODEL_LOAD;
  }
  if (!passesVersionGate(head, files->minVersion)) {
    std::free(body);
    vyr_log(1, "load model %s fail. please upgrade model version", modelPath.c_str());
    return -1;
  }
  vyr_log(1, "model [%s] loaded", modelPath.c_str());
  if (config.device == vyr::nn::Device::OpenCL) vyr_log(1, "use gpu: metal");

  // A network that does not run, or does not answer with one row of class
  // scores per time step, is not a recogniser: no session is handed out.
  const auto notARecogniser = [&]() {
    interpreter.reset();
    vyr_log(1, "load model %s fail.", modelPath.c_str());
    return VYR_ERR_MODEL_LOAD;
  };
  if (!made.shared) {
    interpreter->configure(config);
    // A session is only handed out once the network has run on a line.
    if (!runsOnTrial(*interpreter, inputHeight, made.prepared ? &made.tried : nullptr)) {
      std::free(body);
      return notARecogniser();
    }
    if (share != nullptr) share->add(body, static_cast<std::size_t>(len), config, interpreter);
  }
  std::free(body);
  const int classes = trialClasses(*interpreter, inputHeight);
  if (classes == 0) return notARecogniser();

  std::vector<std::string> framed;
  const std::string why = dictionaryKeys(dictPath, classes, *files, modelType, framed);
  if (!why.empty()) {
    interpreter.reset();
    keys.clear();
    keysAlnum.clear();
    keysAlpha.clear();
    keysNum.clear();
    vyr_log(1, "dict [%s] %s: it does not fit model [%s]", dictPath.c_str(), why.c_str(), modelPath.c_str());
    return VYR_ERR_MODEL_LOAD;
  }
  session = interpreter.get();
  // A reload replaces the dictionary: appending would shift every class.
  keys = std::move(framed);
  vyr_log(1, "dict [%s] loaded", dictPath.c_str());

  if (files->restricted) {
    fillRestrictedLists(*this);
  } else {
    keysAlnum.clear();
    keysAlpha.clear();
    keysNum.clear();
  }
  return 0;
}

void CrnnNet::setNumThread(int count) { numThread = count; }

vyr::nn::Network* CrnnNet::getSession(int flag) {
  if (flag != 0) {
    vyr_log(1, "session error");
    return nullptr;
  }
  return session;
}

int CrnnNet::resizeShape(int flag, int width) {
  if (flag != 0 || session == nullptr || width < 1 || width > kCrnnMaxInputWidth) return -1;
  input_.reshape({1, 3, inputHeight, width});
  return 0;
}

TextLine CrnnNet::repidRec(cv::Mat& img, int flag, char mode, float thr) {
  return getTextLine(img, flag, mode, thr);
}

TextLine CrnnNet::getTextLine(const cv::Mat& img, int flag, char mode, float thr) {
  try {
    return readLine(img, flag, mode, thr);
  } catch (const std::exception& e) {
    vyr_log(1, "crnn read failed: %s", e.what());
    return TextLine();
  }
}

TextLine CrnnNet::readLine(const cv::Mat& img, int flag, char mode, float thr) {
  TextLine line;
  vyr::nn::Network* net = getSession(flag);
  if (net == nullptr) {
    if (flag == 0) vyr_log(1, "session error");
    return line;
  }
  if (img.empty() || img.type() != CV_8UC3 || img.rows != inputHeight) {
    vyr_log(1, "crnn input is not %d rows of 8-bit BGR (%d x %d, type %d)", inputHeight, img.cols,
            img.rows, img.type());
    return line;
  }
  if (img.cols > kCrnnMaxInputWidth) {
    vyr_log(1, "crnn input of %d columns is wider than %d: refused", img.cols, kCrnnMaxInputWidth);
    return line;
  }

  const double t0 = vyr_get_current_time();
  if (vyr::nn::imageToTensor(img, meanVals, normVals, false, input_) != 0) {
    vyr_log(1, "crnn input conversion failed");
    return line;
  }
  const double t1 = vyr_get_current_time();
  const double t2 = vyr_get_current_time();
  const Run* kept = nullptr;
  for (const Run& r : runs_)
    if (r.shape == input_.shape && r.input == input_.data) {
      kept = &r;
      break;
    }
  std::vector<float> score;
  int h = 0, w = 0;
  double t3 = t2, t4 = t2;
  if (kept != nullptr) {
    score = kept->score;
    h = kept->h;
    w = kept->w;
  } else {
    const int rc = (net->setInput(input_) == 0) ? net->run() : -1;
    t3 = vyr_get_current_time();
    const vyr::nn::Tensor* out = (rc == 0) ? net->output() : nullptr;
    if (out == nullptr) {
      vyr_log(1, "runsession error");
      return line;
    }
    ++runs_count_;
    t4 = vyr_get_current_time();
    h = out->dim(1);
    w = out->dim(2);
    const long long cells = static_cast<long long>(h) * w;
    if (h > 0 && w > 0 && cells <= static_cast<long long>(out->data.size())) {
      score.assign(out->data.begin(), out->data.begin() + cells);
    } else {
      h = 0;
    }
    if (runs_.size() >= kKeptRuns) runs_.pop_back();
    runs_.push_front(Run{input_.shape, input_.data, score, h, w});
  }
  const double t5 = vyr_get_current_time();
  vyr_log(0, "runsession: %.3f ms,  %.3f ms,  %.3f ms", t1 - t0, t3 - t2, t5 - t4);

  line = scoreToTextLine(score, h, w, mode, thr);
  if (mode == 'B') {
    if (line.text.size() == 8)
      line = scoreToTextLine(score, h, w, 'N', thr);
    else if (line.text.size() == 9)
      line = scoreToTextLine(score, h, w, 'A', thr);
  }

  if (const char* fmt = inferenceFormat(type)) vyr_log(0, fmt, line.text.c_str());
  logScoreStatistics(line.scores);
  return line;
}

TextLine CrnnNet::scoreToTextLine(const std::vector<float>& score, int h, int w, char mode,
                                  float thr) {
  TextLine line;
  const bool restricted = mode == 'O' || mode == 'L' || mode == 'N' || mode == 'A';
  const ColumnMaps* maps = restricted ? columnsForType(type) : nullptr;

  if (h < 0 || w < 0 || static_cast<long long>(h) * w > static_cast<long long>(score.size())) {
    vyr_log(1, "crnn scores hold %zu values, not %d x %d", score.size(), h, w);
    return line;
  }
  if (maps != nullptr) {
    int needed = 0;
    if (mode == 'O') needed = neededWidth(maps->alnum);
    if (mode == 'L' || mode == 'A') needed = neededWidth(maps->alpha);
    if (mode == 'N' || mode == 'A') needed = std::max(needed, neededWidth(maps->num));
    if (w < needed) {
      vyr_log(1, "crnn output has %d classes, mode %c needs %d", w, mode, needed);
      return line;
    }
  }

  int count = 0;
  int lastIndex = 0;
  float runPeak = 0.0f;
  for (int t = 0; t < h && w > 0; ++t) {
    const float* row = score.data() + static_cast<std::size_t>(t) * w;
    const std::vector<int>* cols = nullptr;
    const std::vector<std::string>* keyList = &keys;
    if (restricted) {
      const bool letters = mode == 'L' || (mode == 'A' && count == 0);
      const bool digits = mode == 'N' || (mode == 'A' && count > 0);
      keyList = letters ? &keysAlpha : digits ? &keysNum : &keysAlnum;
      if (maps != nullptr) cols = letters ? &maps->alpha : digits ? &maps->num : &maps->alnum;
    }

    int maxIndex = 0, secondIndex = 0;
    float maxValue = 0.0f;
    // The likeliest symbol other than the blank and the chosen one, and what
    // the symbols of the mode's alphabet hold together (blank aside).
    float second = 0.0f, symbols = 0.0f;
    const int n = restricted ? (cols != nullptr ? static_cast<int>(cols->size()) : 0) : w;
    const auto at = [&](int j) { return restricted ? row[(*cols)[j]] : row[j]; };
    if (n > 0) {
      maxValue = at(0);
      for (int j = 1; j < n; ++j)
        if (at(j) > maxValue) {
          maxValue = at(j);
          maxIndex = j;
        }
      for (int j = 1; j < n; ++j) {
        symbols += at(j);
        if (j != maxIndex && at(j) > second) {
          second = at(j);
          secondIndex = j;
        }
      }
    }
    // The margin counts within the alphabet: a letter O whose step holds most
    // of its weight on the digit 0, outside the letters, is still surely O.
    const float margin = symbols > 0.0f ? (maxValue - second) / symbols : 0.0f;
    // else: a type without restricted alphabets decodes an all-zero matrix (blank only)
    const auto runnerUp = [&]() {
      if (secondIndex <= 0 || secondIndex >= static_cast<int>(keyList->size())) return '\0';
      const std::string& key = (*keyList)[static_cast<std::size_t>(secondIndex)];
      return key.size() == 1 ? key[0] : '\0';
    };

    if (maxIndex > 0 && maxIndex < static_cast<int>(keyList->size()) &&
        (t == 0 || maxIndex != lastIndex)) {
      line.scores.push_back(maxValue);
      line.margins.push_back(margin);
      line.runnersUp += runnerUp();
      line.text += (*keyList)[maxIndex];
      ++count;
      runPeak = maxValue;
    } else if (maxIndex > 0 && maxIndex == lastIndex && !line.margins.empty() && maxValue > runPeak) {
      // A later step of the same symbol's run that holds it more surely.
      line.margins.back() = margin;
      line.runnersUp.back() = runnerUp();
      runPeak = maxValue;
    }
    lastIndex = maxIndex;
  }

  float minScore = -1.0f;
  for (float s : line.scores)
    if (minScore < 0 || s < minScore) minScore = s;
  if (thr < 0 && type >= 0 && type <= CRNN_TYPE_MRZ_L && minScore < thr) {
    line.text.clear();
    line.scores.clear();
    line.margins.clear();
    line.runnersUp.clear();
    vyr_log(0, "low confidence: %.3f", minScore);
  }
  return line;
}
