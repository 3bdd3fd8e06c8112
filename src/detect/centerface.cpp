/*
 * Finds faces in an image with a neural network held in globals, and returns them ordered by a
 * weight that favours large faces near the image centre. A model must be loaded first: loading
 * tries the network on a black square and raises the valid flag last, and detection refuses to run
 * while that flag is 0. A detection fits the image into a black-bordered square, runs the network,
 * decodes its four maps into boxes, thins overlapping boxes and maps the rest back to image
 * pixels. The decoder takes its clamping limits from globals that each detection sets just before
 * calling it, so that order matters.
 */
#include "detect/centerface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iterator>
#include <limits>
#include <map>

#include <opencv2/imgproc.hpp>

#include "error_def.h"
#include "global.h"
#include "model_file.h"
#include "vyr_log.h"

// Owns the network; the two session pointers below borrow from it and must be null whenever it is
// replaced or released.
std::shared_ptr<vyr::nn::Network> g_mnn_centerface;
// After a load both sessions point to the same network, so they share its input and its output
// maps: a run through one replaces the results of the other.
vyr::nn::Network* g_mnn_sess_centerface0 = nullptr;
vyr::nn::Network* g_mnn_sess_centerface1 = nullptr;
int g_init_centerface_mnn_valid = 0;
std::shared_ptr<ImageProcess> pretreat_;
int INPUT_SIZE_WIDTH = 128;
int INPUT_SIZE_HEIGHT = 128;
// The size of the last image detected on, which squareBox() clamps to.
int image_w = 0, image_h = 0;
float scale_w = 0.f, scale_h = 0.f;
float d_scale_w = 0.f, d_scale_h = 0.f;
// The network input's width and height, set by detect_faces() before it calls decode(), which
// clamps boxes to them. While they are 0, every decoded box would collapse to the origin.
int d_w = 0, d_h = 0;

namespace {

// With a mean of 0 and a factor of 1, the converter hands pixel values on unscaled.
const float normVals_[3] = {1.f, 1.f, 1.f};

constexpr char kFaceModelName[] = "fd4_2.p";
constexpr int kFaceInputSize = 128;
constexpr int kFaceThreads = 2;
// Measured against the smaller of two boxes (decode() calls nms() with type 2), so a box more than
// half covered by a better one is dropped.
constexpr float kFaceNmsThreshold = 0.5f;
// Bounds the pairwise work of nms(): each pick removes at least one box, so 100 boxes take at most
// 100 + 99 + ... + 1 = 5050 comparisons.
constexpr std::size_t kMaxCandidates = 100;

// The order is a contract: fetch_outputs() fills its array by this index, and face_outputs_fit()
// and decode() take the maps in the same order.
const char* const kOutputNames[4] = {"537", "538", "539", "540"};  // heatmap, scale, offset, landmarks

// Leaves the detector unloaded: no network, no sessions, flag 0.
void drop_model() {
  // The borrowed pointers go first, so that none is left pointing at a released network.
  g_mnn_sess_centerface0 = nullptr;
  g_mnn_sess_centerface1 = nullptr;
  g_mnn_centerface.reset();
  g_init_centerface_mnn_valid = 0;
}

// The common exit of a failed load. `why` is null where there is no further reason to give or the
// failing step has logged its own. Since it drops the model, a failed reload also takes away a
// network that was loaded before.
int load_failure(const std::string& path, const char* why) {
  if (why != nullptr) vyr_log(1, "fd: %s", why);
  vyr_log(1, "load model %s fail.", path.c_str());
  drop_model();
  return VYR_ERR_MODEL_LOAD;
}

// Converts a packed RGBA square of side n into the network input and runs.
// Returns 0, or -1 with a log line.
int run_rgba(vyr::nn::Network& session, const unsigned char* rgba, int width, int height) {
  vyr::nn::Tensor input;
  // The null test comes first because the converter exists only after a load has created it.
  if (!pretreat_ || pretreat_->convert(rgba, width, height, 0, input) != 0) {
    vyr_log(1, "fd: cannot convert the input image.");
    return -1;
  }
  if (session.setInput(input) != 0 || session.run() != 0) {
    vyr_log(1, "fd: the network does not run.");
    return -1;
  }
  return 0;
}

// The four output maps of the last run, or false with a log line.
bool fetch_outputs(const vyr::nn::Network& session, const vyr::nn::Tensor* out[4]) {
  for (int i = 0; i < 4; ++i) {
    out[i] = session.output(kOutputNames[i]);
    if (out[i] == nullptr) {
      vyr_log(1, "fd: no output %s", kOutputNames[i]);
      return false;
    }
  }
  // A present map may still have the wrong shape, and decode() indexes the raw data, so the shapes
  // are compared before the maps are handed out.
  if (!face_outputs_fit(*out[0], *out[1], *out[2], *out[3])) {
    vyr_log(1, "fd: the output maps do not fit the decoder");
    return false;
  }
  return true;
}

// Accepts 8-bit images of one, three or four channels. A three-channel image is not copied: `bgr`
// then shares the caller's pixels and must not be written to.
bool to_bgr(const cv::Mat& image, cv::Mat& bgr) {
  switch (image.type()) {
    case CV_8UC3: bgr = image; return true;
    case CV_8UC1: cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR); return true;
    case CV_8UC4: cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR); return true;
    default: return false;
  }
}

// Truncation toward zero that stays defined for points an infinite face
// size sent out of range: NaN gives 0, the rest is held to the int range.
int truncate_to_int(float v) {
  if (std::isnan(v)) return 0;
  // 2147483520 is the largest float below 2^31 (floats there lie 128 apart). Converting a float
  // outside the int range is undefined, hence the tests before the cast.
  if (v >= 2147483520.f) return std::numeric_limits<int>::max();
  if (v <= -2147483648.f) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// The box area less twice the squared distance between the box centre and the image centre. In a
// 640x480 image, a 100x100 face at (270, 190) is centred and weighs 10000; a larger 120x120 face
// at (0, 0) is off by (-260, -180), so it weighs 14400 - 2 x 100000 = -185600 and comes later.
float face_weight(int x, int y, int width, int height, int img_w, int img_h) {
  const int area = width * height;
  const float dx = static_cast<float>((x + width * 0.5) - img_w * 0.5);
  const float dy = static_cast<float>((y + height * 0.5) - img_h * 0.5);
  const float dist = dx * dx + dy * dy;
  return static_cast<float>(area - 2.0 * dist);
}

// Appends the faces found to `objects` and returns the size of the list, or -1 with a log line.
// The caller empties the list beforehand and catches what OpenCV or the network throws.
int detect_faces(cv::Mat& image, std::vector<_s_face_obj>& objects, int session, float heatThreshold) {
  cv::Mat bgr;
  if (!to_bgr(image, bgr)) {
    vyr_log(1, "fd: unsupported image type %d.", image.type());
    return -1;
  }
  const double start = vyr_get_current_time();
  const int W = bgr.cols;
  const int H = bgr.rows;
  FaceFit fit;
  vyr::nn::Tensor input;
  if (!face_input(bgr, INPUT_SIZE_WIDTH, fit, input)) {
    vyr_log(1, "fd: cannot convert the input image.");
    return -1;
  }
  // One factor serves both axes because the fit keeps the aspect ratio.
  const float s = fit.scale;
  scale_w = s;
  scale_h = s;
  image_w = W;
  image_h = H;
  // The tensor is laid out as batch, channels, height, width, so dimension 3 is the width. These
  // must be set before decode() runs below.
  d_w = input.dim(3);
  d_h = input.dim(2);
  d_scale_w = static_cast<float>(d_w);
  d_scale_h = static_cast<float>(d_h);

  // Any session number other than 0 selects the second pointer.
  vyr::nn::Network* sess = session == 0 ? g_mnn_sess_centerface0 : g_mnn_sess_centerface1;
  if (sess == nullptr) {
    vyr_log(1, "fd: no session %d.", session);
    return -1;
  }
  if (sess->setInput(input) != 0 || sess->run() != 0) {
    vyr_log(1, "fd: the network does not run.");
    return -1;
  }

  const vyr::nn::Tensor* out[4] = {nullptr, nullptr, nullptr, nullptr};
  if (!fetch_outputs(*sess, out)) return -1;
  std::vector<FaceInfo> faces;
  decode(*out[0], *out[1], *out[2], *out[3], faces, heatThreshold, kFaceNmsThreshold);
  std::sort(faces.begin(), faces.end(),
            [](const FaceInfo& a, const FaceInfo& b) { return a.score > b.score; });

  // The fit's margins and scale are those of this very image; face_in_image() needs both to undo
  // the placement.
  for (const FaceInfo& f : faces) objects.push_back(face_in_image(f, fit.left, fit.top, s, W, H));
  if (!objects.empty()) std::sort(objects.begin(), objects.end(), cmpFaceRectArea);

  const double elapsed = vyr_get_current_time() - start;
  if (!objects.empty()) {
    vyr_log(0, "%d: found face number = %lu, score=%.3f, crop time = %.3f ms", session,
            static_cast<unsigned long>(objects.size()), objects.front().score, elapsed);
  } else {
    vyr_log(0, "%d: found face number = %lu, crop time = %.3f ms", session, 0UL, elapsed);
  }
  return static_cast<int>(objects.size());
}

}  // namespace

// Scales the longer side to n and centres the shorter one between margins. A 640x480 image with n
// = 128 gives 128x96 at scale 0.2 with 16 rows above and below. An odd remainder puts the extra
// pixel at the right or bottom: a height of 95 leaves 16 above and 17 below. A size of zero or
// less returns the default fit.
FaceFit face_fit(int img_w, int img_h, int n) {
  FaceFit fit;
  if (img_w <= 0 || img_h <= 0 || n <= 0) return fit;
  if (img_w > img_h) {
    fit.width = n;
    // The product is formed in 64 bits, as n times a side could exceed an int.
    fit.height = static_cast<int>(static_cast<int64_t>(n) * img_h / img_w);
    fit.scale = static_cast<float>(n) / static_cast<float>(img_w);
  } else {
    fit.width = static_cast<int>(static_cast<int64_t>(n) * img_w / img_h);
    fit.height = n;
    fit.scale = static_cast<float>(n) / static_cast<float>(img_h);
  }
  // Beyond n:1 the short side would be 0 pixels; one row or column keeps the
  // resize valid (and such a sliver holds no face anyway).
  fit.width = std::max(fit.width, 1);
  fit.height = std::max(fit.height, 1);
  const int m = std::max(fit.width, fit.height);
  if (fit.width < fit.height) {
    fit.left = (m - fit.width) / 2;
    fit.right = m - fit.width - fit.left;
  } else {
    fit.top = (m - fit.height) / 2;
    fit.bottom = m - fit.height - fit.top;
  }
  return fit;
}

// Builds the n x n network input. `fit` is written on success only, so a caller never sees margins
// that belong to no tensor.
bool face_input(const cv::Mat& image, int n, FaceFit& fit, vyr::nn::Tensor& input) {
  cv::Mat bgr;
  if (image.empty() || n <= 0 || !to_bgr(image, bgr)) return false;
  const FaceFit f = face_fit(bgr.cols, bgr.rows, n);
  // The resize lands in the canvas directly, on the black border already
  // there: no separately resized copy, no padded copy and no RGBA copy for
  // the converter. The values are those of resize, border and RGB order
  // done one after the other.
  cv::Mat canvas(n, n, CV_8UC3, cv::Scalar(0, 0, 0));
  // A view into the canvas. cv::resize writes into it because size and type already match; with
  // any other size it would allocate a new image and leave the canvas black.
  cv::Mat inner = canvas(cv::Rect(f.left, f.top, f.width, f.height));
  cv::resize(bgr, inner, inner.size(), 0, 0, cv::INTER_LINEAR);
  if (vyr::nn::imageToTensor(canvas, nullptr, nullptr, true, input) != 0) return false;
  fit = f;
  return true;
}

// Undoes face_fit(): subtract the margin, divide by the scale. With top = 16 and s = 0.25, y1 =
// 40.7 is cut to 40 and gives (40 - 16) / 0.25 = 96. Box values are cut to whole network pixels
// before the division, while landmarks keep their fraction. A box starting in the margin gets a
// negative origin (y1 = 10 gives -24); nothing is clipped to the image here.
_s_face_obj face_in_image(const FaceInfo& f, int left, int top, float s, int img_w, int img_h) {
  _s_face_obj o;
  o.x = static_cast<int>(static_cast<float>(static_cast<int>(f.x1) - left) / s);
  o.y = static_cast<int>(static_cast<float>(static_cast<int>(f.y1) - top) / s);
  o.width = static_cast<int>(static_cast<float>(static_cast<int>(f.x2 - f.x1 + 1)) / s);
  o.height = static_cast<int>(static_cast<float>(static_cast<int>(f.y2 - f.y1 + 1)) / s);
  o.score = f.score;
  for (int j = 0; j < 5; ++j) {
    o.landmarks[2 * j] = (f.landmarks[2 * j] - static_cast<float>(left)) / s;
    o.landmarks[2 * j + 1] = (f.landmarks[2 * j + 1] - static_cast<float>(top)) / s;
  }
  o.weight = face_weight(o.x, o.y, o.width, o.height, img_w, img_h);
  return o;
}

// ---- loading --------------------------------------------------------------------

namespace {

// Shared by the loader and the recipe, so that a network prepared ahead gets the same settings as
// one built here.
vyr::nn::SessionConfig face_config() {
  vyr::nn::SessionConfig config;
  config.device = vyr::nn::Device::CPU;
  config.numThread = kFaceThreads;
  return config;
}

// The input the loader tries a fresh network on: a black square, which the
// converter (mean 0) turns into zeros.
bool face_trial_input(const vyr::nn::Network&, vyr::nn::Tensor& t) {
  t.reshape({1, 3, kFaceInputSize, kFaceInputSize});
  return true;
}

// Loads the model, from `preparation` when it has a network ready, otherwise from the file's
// bytes. Returns 0 or VYR_ERR_MODEL_LOAD; after any failure no model is loaded. The session
// pointers and the flag are set last, once the trial run has succeeded.
int init_centerface(const char* dir, vyr::nn::ModelPreparation* preparation) {
  if (dir == nullptr) {
    vyr_log(1, "fd: no models directory");
    drop_model();
    return VYR_ERR_MODEL_LOAD;
  }
  const std::string path = std::string(dir) + "/" + kFaceModelName;
  try {
    std::unique_ptr<unsigned char[]> buffer;
    int64_t length = 0;
    if (read_prepared_model(path, buffer, length, preparedBody(preparation, path)) != 0)
      return load_failure(path, nullptr);

    const vyr::nn::SessionConfig config = face_config();
    std::shared_ptr<vyr::nn::Network> net;
    vyr::nn::Tensor tried;
    if (preparation != nullptr)
      net = preparation->take(path, buffer.get(), static_cast<std::size_t>(length), config, &tried);
    // Remembered because only a prepared network can have made its trial run already.
    const bool prepared = net != nullptr;
    if (!net) net = vyr::nn::Network::fromBuffer(buffer.get(), static_cast<std::size_t>(length), config);
    // The model bytes are no longer needed once the network is built, and are freed before the
    // trial run takes memory of its own.
    buffer.reset();
    if (!net) return load_failure(path, nullptr);
    // The previous network is released only once the new one exists.
    g_mnn_sess_centerface0 = nullptr;
    g_mnn_sess_centerface1 = nullptr;
    g_mnn_centerface = net;
    g_mnn_centerface->configure(config);
    if (g_mnn_centerface->inputNames().empty()) return load_failure(path, "the model has no input");

    const float mean[4] = {0.f, 0.f, 0.f, 0.f};
    // Must come before the trial run, which converts its black image through it.
    pretreat_ = ImageProcess::create(ImageProcess::Format::RGBA, ImageProcess::Format::RGB, mean,
                                     4, normVals_, 3);
    INPUT_SIZE_WIDTH = kFaceInputSize;
    INPUT_SIZE_HEIGHT = kFaceInputSize;

    // One run on a black input proves that the network runs and gives the
    // four maps the decoder reads.
    const std::size_t bytes = static_cast<std::size_t>(kFaceInputSize) * kFaceInputSize * 4;
    // The trailing parentheses zero the buffer; without them the trial image would hold arbitrary
    // bytes.
    std::unique_ptr<unsigned char[]> black(new unsigned char[bytes]());
    // A prepared network may have run on this very input already.
    vyr::nn::Tensor input;
    // The earlier run counts only if its input equals what the converter produces here. Its output
    // maps are then still in the network, and fetch_outputs() below checks those instead of
    // running again.
    const bool ran = prepared && pretreat_ &&
                     pretreat_->convert(black.get(), kFaceInputSize, kFaceInputSize, 0, input) == 0 && input == tried;
    if (!ran && run_rgba(*g_mnn_centerface, black.get(), kFaceInputSize, kFaceInputSize) != 0)
      return load_failure(path, nullptr);
    const vyr::nn::Tensor* out[4] = {nullptr, nullptr, nullptr, nullptr};
    if (!fetch_outputs(*g_mnn_centerface, out)) return load_failure(path, nullptr);

    g_mnn_sess_centerface0 = g_mnn_centerface.get();
    g_mnn_sess_centerface1 = g_mnn_centerface.get();
    g_init_centerface_mnn_valid = 1;
  } catch (const std::exception& e) {
    // An exception, such as a failed allocation, ends as an error code too, with the half-loaded
    // model dropped.
    return load_failure(path, e.what());
  }
  vyr_log(1, "%s loaded.", path.c_str());
  return 0;
}

}  // namespace

int vyr_init_centerface(const char* dir) { return init_centerface(dir, nullptr); }
int vyr_face_init2(const char* dir) { return init_centerface(dir, nullptr); }
int vyr_face_init2(const char* dir, vyr::nn::ModelPreparation* preparation) {
  return init_centerface(dir, preparation);
}

// Describes the model so that it can be prepared before init_centerface() asks for it. The path
// must be put together exactly as there, since the prepared network is requested by that path.
vyr::nn::ModelRecipe centerface_model_recipe(const char* dir) {
  vyr::nn::ModelRecipe recipe;
  recipe.path = std::string(dir != nullptr ? dir : "") + "/" + kFaceModelName;
  recipe.config = face_config();
  recipe.trial = face_trial_input;
  return recipe;
}

// The converter and the input size stay as they are; the next load sets them again.
void unload_model_centerface() {
  vyr_log(0, "unload detect model");
  drop_model();
}

// ---- detection ------------------------------------------------------------------------

int vyr_face_detect_centerface(cv::Mat& image, std::vector<_s_face_obj>& objects, int session,
                               float heatThreshold) {
  // Emptied before any check, so that a refused call leaves no faces of an earlier image behind.
  objects.clear();
  if (g_init_centerface_mnn_valid == 0) {
    vyr_log(0, "face dectactor model not load");
    return -1;
  }
  if (image.empty() || image.data == nullptr || image.total() == 0) {
    vyr_log(1, "fd: input image empty.");
    return -1;
  }
  try {
    return detect_faces(image, objects, session, heatThreshold);
  } catch (const std::exception& e) {
    vyr_log(1, "fd: detection failed: %s", e.what());
    // The exception may come after some faces were appended; a failed call hands out none.
    objects.clear();
    return -1;
  }
}

// Detection through session 0 with the landmarks cut to whole pixels. The result tells failure
// (-1) from no face (0), and in both cases `faces` is left empty.
int vyr_face_detect2(cv::Mat& image, std::vector<_s_face_info>& faces, float heatThreshold) {
  std::vector<_s_face_obj> objects;
  const int n = vyr_face_detect_centerface(image, objects, 0, heatThreshold);
  faces.clear();
  if (n <= 0) return n;
  for (const _s_face_obj& o : objects) {
    _s_face_info f;
    f.x = o.x;
    f.y = o.y;
    f.width = o.width;
    f.height = o.height;
    f.score = o.score;
    for (int j = 0; j < 10; ++j) f.landmarks[j] = truncate_to_int(o.landmarks[j]);
    faces.push_back(f);
  }
  return static_cast<int>(faces.size());
}

// Orders by weight, highest first, not by bare area. The comparison is strict, as std::sort
// requires: two equal weights must not each come before the other.
bool cmpFaceRectArea(_s_face_obj a, _s_face_obj b) { return a.weight > b.weight; }

// ---- output decoding ----------------------------------------------------------------------

void genIds(const float* heatmap, int h, int w, float thresh, std::vector<int>& ids) {
  if (heatmap == nullptr) {
    vyr_log(1, "heatmap is nullptr,please check! ");
    return;
  }
  if (h <= 0 || w <= 0) return;
  // Appends a row and a column for each cell above the threshold, so `ids` holds two entries per
  // cell and decode() steps through it in twos. A cell exactly at the threshold is left out, and
  // so is NaN, which compares false.
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      if (heatmap[static_cast<std::size_t>(i) * w + j] > thresh) {
        ids.push_back(i);
        ids.push_back(j);
      }
    }
  }
}

bool face_outputs_fit(const vyr::nn::Tensor& heatmap, const vyr::nn::Tensor& scale,
                      const vyr::nn::Tensor& offset, const vyr::nn::Tensor& landmarks) {
  // The heatmap sets the grid that the other maps must share. Checking the data length as well as
  // the shape is what makes decode()'s raw indexing stay in bounds: a 32x32 grid needs 1024
  // heatmap values and 10240 landmark values.
  if (heatmap.shape.size() != 4) return false;
  const int H = heatmap.dim(2);
  const int W = heatmap.dim(3);
  if (H <= 0 || W <= 0) return false;
  const std::size_t S = static_cast<std::size_t>(H) * static_cast<std::size_t>(W);
  const struct {
    const vyr::nn::Tensor* t;
    int channels;
  } maps[] = {{&heatmap, 1}, {&scale, 2}, {&offset, 2}, {&landmarks, 10}};
  for (const auto& m : maps) {
    const vyr::nn::Tensor& t = *m.t;
    if (t.shape.size() != 4 || t.dim(0) != 1 || t.dim(1) != m.channels || t.dim(2) != H ||
        t.dim(3) != W || t.data.size() != S * static_cast<std::size_t>(m.channels))
      return false;
  }
  return true;
}

void decode(const vyr::nn::Tensor& heatmap, const vyr::nn::Tensor& scale,
            const vyr::nn::Tensor& offset, const vyr::nn::Tensor& landmarks,
            std::vector<FaceInfo>& faces, float scoreThresh, float nmsThresh) {
  if (!face_outputs_fit(heatmap, scale, offset, landmarks)) {
    vyr_log(1, "fd: the output maps do not fit the decoder");
    return;
  }
  const int fea_h = heatmap.dim(2);
  const int fea_w = heatmap.dim(3);
  // Channels lie one whole plane after another, so adding this count to an index moves to the same
  // cell in the next channel.
  const std::size_t spacial = static_cast<std::size_t>(fea_h) * static_cast<std::size_t>(fea_w);
  const float* heat = heatmap.data.data();
  const float* scale0 = scale.data.data();
  const float* scale1 = scale0 + spacial;
  const float* offset0 = offset.data.data();
  const float* offset1 = offset0 + spacial;
  const float* lm = landmarks.data.data();

  std::vector<int> ids;
  genIds(heat, fea_h, fea_w, scoreThresh, ids);

  const float limit_w = static_cast<float>(d_w);
  const float limit_h = static_cast<float>(d_h);
  std::vector<FaceInfo> candidates;
  for (std::size_t i = 0; i + 1 < ids.size(); i += 2) {
    const int row = ids[i];
    const int col = ids[i + 1];
    const std::size_t index = static_cast<std::size_t>(row) * fea_w + col;
    // A cell whose maps hold NaN describes no face.
    bool nan_map = std::isnan(scale0[index]) || std::isnan(scale1[index]) ||
                   std::isnan(offset0[index]) || std::isnan(offset1[index]);
    for (std::size_t c = 0; c < 10 && !nan_map; ++c) nan_map = std::isnan(lm[c * spacial + index]);
    if (nan_map) continue;
    // The maps hold logarithms of the size in units of 4 input pixels, so a size is never
    // negative. A large value can overflow to infinity; the clamps below then stretch the box from
    // 0 to the input's edge.
    const float s0 = std::exp(scale0[index]) * 4.f;  // height
    const float s1 = std::exp(scale1[index]) * 4.f;  // width
    const float o0 = offset0[index];                 // vertical
    const float o1 = offset1[index];                 // horizontal

    // A cell covers 4 input pixels and the box is centred on it. Column 10 with an offset of 0.25
    // centres at (10 + 0.25 + 0.5) x 4 = 43; a width of 20 gives x1 = 33 and x2 = 53.
    float x1 = static_cast<float>(
        std::max(0.0, (static_cast<double>(static_cast<float>(col) + o1) + 0.5) * 4 - s1 / 2.0));
    float y1 = static_cast<float>(
        std::max(0.0, (static_cast<double>(static_cast<float>(row) + o0) + 0.5) * 4 - s0 / 2.0));
    if (std::isnan(x1)) x1 = 0.f;
    if (std::isnan(y1)) y1 = 0.f;
    x1 = std::min(x1, limit_w);
    y1 = std::min(y1, limit_h);

    FaceInfo f;
    f.x1 = x1;
    f.y1 = y1;
    f.x2 = std::min(x1 + s1, limit_w);
    f.y2 = std::min(y1 + s0, limit_h);
    f.score = heat[index];
    f.area = (f.x2 - f.x1) * (f.y2 - f.y1);
    for (std::size_t j = 0; j < 5; ++j) {
      // Landmarks are fractions of the box size from its top left corner, with the vertical one in
      // the even channel and the horizontal one in the odd. A horizontal value of 0.3 in the box
      // from 33, 20 wide, lies at 0.3 x 20 + 33 = 39.
      f.landmarks[2 * j] = lm[(2 * j + 1) * spacial + index] * s1 + x1;
      f.landmarks[2 * j + 1] = lm[(2 * j) * spacial + index] * s0 + y1;
    }
    candidates.push_back(f);
  }
  // Raster order: the upper rows' candidates are kept, not the best scores.
  if (candidates.size() > kMaxCandidates) candidates.resize(kMaxCandidates);
  nms(candidates, faces, nmsThresh, 2);
}

// Repeatedly picks the best score left and drops every box that overlaps it beyond the threshold,
// so `output` runs from the highest score down. `input` is reordered and loses its NaN scores. An
// empty input leaves `output` untouched.
void nms(std::vector<FaceInfo>& input, std::vector<FaceInfo>& output, float nmsthreshold,
         int type) {
  if (input.empty()) return;
  // A NaN score has no place in a score order; such a box is never picked.
  input.erase(std::remove_if(input.begin(), input.end(),
                             [](const FaceInfo& f) { return std::isnan(f.score); }),
              input.end());
  if (input.empty()) {
    output.clear();
    return;
  }
  std::sort(input.begin(), input.end(),
            [](const FaceInfo& a, const FaceInfo& b) { return a.score < b.score; });

  std::multimap<float, int> scores;
  for (std::size_t i = 0; i < input.size(); ++i)
    scores.emplace(input[i].score, static_cast<int>(i));

  std::vector<int> picked;
  while (!scores.empty()) {
    // The map is ordered by score, so its last entry is the best one left.
    const auto pick_it = std::prev(scores.end());
    const int last = pick_it->second;
    const FaceInfo& p = input[static_cast<std::size_t>(last)];
    picked.push_back(last);
    bool pick_removed = false;
    // The pass covers the pick itself, which normally removes its own entry: the overlap counts
    // one pixel more per side than the area does, so a 20x20 box meets itself at 441 / 400.
    for (auto it = scores.begin(); it != scores.end();) {
      const int idx = it->second;
      const FaceInfo& c = input[static_cast<std::size_t>(idx)];
      const float xx1 = std::max(c.x1, p.x1);
      const float yy1 = std::max(c.y1, p.y1);
      const float xx2 = std::min(c.x2, p.x2);
      const float yy2 = std::min(c.y2, p.y2);
      const float w = std::max(0.f, xx2 - xx1 + 1);
      const float h = std::max(0.f, yy2 - yy1 + 1);
      const float overlap = w * h;
      float ratio;
      // Type 2 divides by the smaller area, type 1 by the union, and any other type compares the
      // overlap in pixels. For a 10x10 box inside a 40x40 one the overlap is 11 x 11 = 121: type 2
      // gives 1.21 and drops it at 0.5, type 1 gives 121 / 1579, about 0.08, and keeps it.
      if (type == 2) {
        ratio = overlap / std::min(c.area, p.area);
      } else if (type == 1) {
        ratio = overlap / (c.area + p.area - overlap);
      } else {
        ratio = overlap;
      }
      if (ratio > nmsthreshold) {
        // Once its entry is erased, pick_it is invalid; the flag keeps the line after the loop
        // from erasing it a second time.
        if (idx == last) pick_removed = true;
        it = scores.erase(it);
      } else {
        ++it;
      }
    }
    // Degenerate geometry (NaN) can keep the pick's own entry; it must leave
    // the map all the same, or the loop would pick it forever.
    if (!pick_removed) scores.erase(pick_it);
  }
  output.resize(picked.size());
  for (std::size_t k = 0; k < picked.size(); ++k)
    output[k] = input[static_cast<std::size_t>(picked[k])];
}

// ---- helpers nothing in the system calls ----------------------------------------------------

vyr::nn::Network* get_mnn_sess_centerface(int index) {
  return index == 0 ? g_mnn_sess_centerface0 : g_mnn_sess_centerface1;
}

// Returns the image as tightly packed RGBA, 4 bytes per pixel, or null unless it is 8-bit with
// three channels. The caller owns the buffer and must release it with delete[].
unsigned char* GetImage(cv::Mat& image) {
  if (image.empty() || image.type() != CV_8UC3) return nullptr;
  const std::size_t bytes =
      static_cast<std::size_t>(image.cols) * static_cast<std::size_t>(image.rows) * 4;
  unsigned char* buffer = new unsigned char[bytes];
  // Wraps the buffer without owning it; cvtColor fills it in place because size and type match.
  cv::Mat rgba(image.rows, image.cols, CV_8UC4, buffer);
  cv::cvtColor(image, rgba, cv::COLOR_BGR2RGBA);
  return buffer;
}

float calc_centered(_s_face_obj face, cv::Mat& image) {
  return face_weight(face.x, face.y, face.width, face.height, image.cols, image.rows);
}

// Grows each box to a square on its longer side about its own centre: (10, 10)-(30, 50) becomes
// (0, 10)-(40, 50). Clamping at an edge can leave it narrower than square. The boxes must be in
// pixels of the last detected image, whose size sets the limits.
void squareBox(std::vector<FaceInfo>& faces) {
  for (FaceInfo& f : faces) {
    const float w = f.x2 - f.x1;
    const float h = f.y2 - f.y1;
    const float L = std::max(w, h);
    const float cx = f.x1 + w / 2.f;
    const float cy = f.y1 + h / 2.f;
    f.x1 = std::max(0.f, cx - L / 2.f);
    f.y1 = std::max(0.f, cy - L / 2.f);
    f.x2 = std::min(static_cast<float>(image_w - 1), cx + L / 2.f);
    f.y2 = std::min(static_cast<float>(image_h - 1), cy + L / 2.f);
  }
}

void draw_face_box(const cv::Mat& image, std::vector<_s_face_obj>& faces, std::string /*name*/) {
  if (image.empty()) return;
  cv::Mat canvas = image.clone();
  for (const _s_face_obj& f : faces) {
    cv::rectangle(canvas, cv::Rect(f.x, f.y, f.width, f.height), cv::Scalar(0, 255, 0), 1);
    for (int j = 0; j < 5; ++j)
      cv::circle(canvas,
                 cv::Point(static_cast<int>(f.landmarks[2 * j]),
                           static_cast<int>(f.landmarks[2 * j + 1])),
                 2, cv::Scalar(255, 255, 0), -1);
    char text[32];
    snprintf(text, sizeof(text), "%.1f%%", f.score * 100);
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 0.5, 1, &baseline);
    int x = f.x;
    // The label sits above the box. Near the top edge it is held at row 0, over the box, and near
    // the right edge it is moved left until it fits.
    int y = f.y - size.height - baseline;
    if (y < 0) y = 0;
    if (x + size.width > canvas.cols) x = canvas.cols - size.width;
    cv::rectangle(canvas, cv::Rect(cv::Point(x, y), cv::Size(size.width, size.height + baseline)),
                  cv::Scalar(255, 255, 255), -1);
    // putText takes the left end of the baseline, not the top corner, hence the added text height.
    cv::putText(canvas, text, cv::Point(x, y + size.height), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                cv::Scalar(0, 0, 0), 1);
  }
  // The drawing stays on the private copy; nothing is shown or returned.
}
