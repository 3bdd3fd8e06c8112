/*
 * Turns an image into text quadrilaterals in source pixels by running a detection network and
 * tracing the regions where its probability map is high. A model has to be loaded first; detection
 * then resizes and normalises the image, runs the network and hands its output plane to
 * textBoxesFromProbMap, which can also be called alone on a map. The owning pointer interpreter
 * and the raw pointer session are replaced together, and a null session means unloaded.
 * findRsBoxes is a separate route from map to boxes, built on the geometry helpers of OcrUtils,
 * and it needs no network.
 */
#include "nn/DbNet.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "error_def.h"
#include "global.h"
#include "model_file.h"
#include "rotated_rect34.h"
#include "vyr_log.h"

namespace {

// Contours beyond this many are not examined by findRsBoxes.
constexpr size_t kMaxCandidates = 1000;

// Engine instances kept per detector network: the MRZ band's shape, which
// recurs at every text-detector location, survives the visa or card crop between two
// scans. The second instance costs about 30 MB (weights and planned buffers).
constexpr int kEnginePlans = 2;

// 8-bit value of a probability: p * 255 truncated, saturated to 0..255 so that
// values above 1 (or below 0) do not wrap; NaN counts as 0.
unsigned char probToByte(float p) {
  const float v = p * 255.f;
  // The negated comparison is also true for NaN, which therefore never reaches the integer cast,
  // where its result would be undefined.
  if (!(v > 0.f)) return 0;
  if (v >= 255.f) return 255;
  return static_cast<unsigned char>(static_cast<int>(v));
}

}  // namespace

DbNet::DbNet() = default;

DbNet::~DbNet() {
  // session points into the object interpreter holds, so it is cleared before that object may go.
  session = nullptr;
  interpreter.reset();
}

void DbNet::setNumThread(int n) { numThread = n; }

void DbNet::setGpuIndex(int /*index*/) {}

namespace {

// The detectors run on the CPU with two workers.
vyr::nn::SessionConfig detectorConfig() {
  vyr::nn::SessionConfig config;
  config.device = vyr::nn::Device::CPU;
  config.numThread = 2;
  // One network serves both detectors (the MRZ band's shape and the card and
  // visa crops' shapes); OpenCV re-plans it at every new input shape, about
  // 40 ms for this detector, so each recurring shape keeps an instance of its own.
  config.plans = kEnginePlans;
  return config;
}

}  // namespace

vyr::nn::ModelRecipe DbNet::modelRecipe(const std::string& dir, const std::string& name) {
  vyr::nn::ModelRecipe recipe;
  recipe.path = dir + "/" + name;
  // initModel asks for its network with this same configuration, so a network prepared from the
  // recipe agrees with the later load.
  recipe.config = detectorConfig();
  return recipe;
}

int DbNet::initModel(std::string& dir, std::string name, vyr::nn::NetworkShare* share,
                     vyr::nn::ModelPreparation* preparation) {
  const std::string path = dir + "/" + name;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    vyr_log(1, "Model box file not found: %s", path.c_str());
    return VYR_ERR_MODEL_LOAD;
  }

  _s_model_head model_head;
  int64_t len = 0;
  // The buffer belongs to this function. After the null check below there is no return before
  // free(body); a new early exit in between would leak it.
  unsigned char* body =
      read_prepared_model(path, len, model_head, preparedBody(preparation, path));
  if (body == nullptr) {
    vyr_log(1, "load model %s fail.", path.c_str());
    return VYR_ERR_MODEL_LOAD;
  }

  // The previous network goes whatever happens; the detector is unloaded
  // until the new one is in place.
  session = nullptr;
  const vyr::nn::SessionConfig config = detectorConfig();
  // Sources are tried from cheapest to dearest: a network already shared, then one prepared ahead,
  // then a build from the bytes further down. Body and configuration are both part of the lookup,
  // so a network with other settings is not asked for.
  interpreter = share != nullptr ? share->find(body, static_cast<size_t>(len), config) : nullptr;
  if (!interpreter && preparation != nullptr)
    interpreter = preparation->take(path, body, static_cast<size_t>(len), config);
  // A network taken from the preparation is entered in the share here, so a later load with the
  // same bytes and configuration can look it up.
  if (interpreter && share != nullptr) share->add(body, static_cast<size_t>(len), config, interpreter);
  if (!interpreter) {
    interpreter = vyr::nn::Network::fromBuffer(body, static_cast<size_t>(len), config);
    if (interpreter && share != nullptr) share->add(body, static_cast<size_t>(len), config, interpreter);
  }
  free(body);
  if (!interpreter) {
    vyr_log(1, "load model %s fail.", path.c_str());
    return VYR_ERR_MODEL_LOAD;
  }
  vyr_log(1, "model [%s] loaded", path.c_str());
  // Set last, because isLoaded reads this pointer; every failure above returns while it is still
  // null.
  session = interpreter.get();
  return 0;
}

std::vector<TextBox> textBoxesFromProbMap(const cv::Mat& probMap, const ScaleParam& s,
                                          float boxScoreThresh, float boxThresh,
                                          float unClipRatio) {
  std::vector<TextBox> result;
  // The map must have exactly the network input size, since the boxes are later mapped back with
  // factors that hold for that size alone.
  if (probMap.empty() || probMap.type() != CV_32FC1 || probMap.rows != s.dstRows ||
      probMap.cols != s.dstCols || s.srcCols <= 0 || s.srcRows <= 0)
    return result;

  try {
    // The map is needed twice: as floats for scoring boxes and as bytes for thresholding. NaN
    // becomes 0 in both, otherwise one such pixel would turn a mean score into NaN.
    cv::Mat predMap(probMap.rows, probMap.cols, CV_32FC1);
    cv::Mat cbufMap(probMap.rows, probMap.cols, CV_8UC1);
    for (int r = 0; r < probMap.rows; ++r) {
      const float* in = probMap.ptr<float>(r);
      float* pred = predMap.ptr<float>(r);
      unsigned char* cbuf = cbufMap.ptr<unsigned char>(r);
      for (int c = 0; c < probMap.cols; ++c) {
        pred[c] = std::isnan(in[c]) ? 0.f : in[c];
        cbuf[c] = probToByte(in[c]);
      }
    }

    cv::Mat bitMap;
    // The comparison is strict and works on whole byte values. With a threshold of 0.3 the limit
    // is 76.5, so a probability of 0.3 (byte 76) stays background and 0.302 (byte 77) becomes
    // foreground.
    cv::threshold(cbufMap, bitMap, boxScoreThresh * 255.f, 255, cv::THRESH_BINARY);
    // With its default anchor this kernel grows regions by one pixel to the right and downwards: a
    // lone pixel at (10, 10) becomes the block 10..11 x 10..11. Gaps one pixel wide close, which
    // joins broken strokes.
    cv::Mat dilaEle = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2, 2));
    cv::dilate(bitMap, bitMap, dilaEle);

    PostProcessor post;
    const float det_db_box_thresh_ = boxThresh;
    const float det_db_unclip_ratio_ = unClipRatio;
    PostProcessor::BoxList boxes =
        post.BoxesFromBitmap(predMap, bitMap, det_db_box_thresh_, det_db_unclip_ratio_, false);
    // Vertical values come before horizontal ones in this call. Swapping them would still compile
    // and would misplace boxes whenever the two factors differ.
    boxes = post.FilterTagDetRes(boxes, s.scaleY, s.scaleX, 0, s.srcRows, s.srcCols);

    result.reserve(boxes.size());
    for (const PostProcessor::IntQuad& box : boxes) {
      TextBox tb;
      for (const std::vector<int>& p : box) tb.points.emplace_back(p[0], p[1]);
      // The quads carry corners without a score, so callers of this route cannot rank boxes by it;
      // findRsBoxes does fill it in.
      tb.score = 0.f;
      result.push_back(std::move(tb));
    }
  } catch (const cv::Exception& e) {
    vyr_log(1, "text boxes: %s", e.what());
    // Boxes gathered before the exception are dropped, so the caller gets a full result or none.
    result.clear();
  }
  return result;
}

std::vector<TextBox> DbNet::getTextBoxes(cv::Mat& src, ScaleParam& s, float boxScoreThresh,
                                         float boxThresh, float unClipRatio) {
  std::vector<TextBox> none;
  if (!isLoaded()) return none;
  if (src.empty() || src.depth() != CV_8U || s.dstCols <= 0 || s.dstRows <= 0) return none;
  // A geometry computed for another image would run without error but map the boxes to wrong
  // places.
  if (src.cols != s.srcCols || src.rows != s.srcRows) {
    vyr_log(1, "box: geometry %dx%d does not fit the image %dx%d", s.srcCols, s.srcRows, src.cols,
            src.rows);
    return none;
  }

  try {
    cv::Mat bgr;
    switch (src.channels()) {
      // This shares the caller's pixels without copying; the steps below only read them.
      case 3: bgr = src; break;
      case 1: cv::cvtColor(src, bgr, cv::COLOR_GRAY2BGR); break;
      case 4: cv::cvtColor(src, bgr, cv::COLOR_BGRA2BGR); break;
      default:
        vyr_log(1, "box: %d-channel image refused", src.channels());
        return none;
    }

    cv::Mat input_data;
    // The two sides were rounded separately, so this may change the aspect ratio slightly; the
    // separate scaleX and scaleY undo that for the boxes.
    cv::resize(bgr, input_data, cv::Size(s.dstCols, s.dstRows), 0, 0, cv::INTER_LINEAR);
    vyr_log(0, "box: %d,%d", s.dstCols, s.dstRows);

    vyr::nn::Tensor input;
    if (vyr::nn::imageToTensor(input_data, meanVals, normVals, false, input) != 0 ||
        session->setInput(input) != 0) {
      vyr_log(1, "box: input refused");
      return none;
    }
    const double start = vyr_get_current_time();
    const int rc = session->run();
    vyr_log(0, "runsession box: %.3f ms", vyr_get_current_time() - start);
    if (rc != 0) return none;

    // One probability plane of the input's size, as the first plane of the
    // default output ([1, C, H, W], [C, H, W] or [H, W]).
    const vyr::nn::Tensor* out = session->output();
    if (out == nullptr || out->shape.size() < 2 || out->shape.size() > 4) {
      vyr_log(1, "box: the model gave no probability map");
      return none;
    }
    const size_t rank = out->shape.size();
    // Height and width are counted from the back, so the same code reads all accepted ranks: for
    // [1, 1, 352, 640] they are dimensions 2 and 3.
    const int h = out->dim(rank - 2);
    const int w = out->dim(rank - 1);
    const bool leadingOk = rank < 4 || out->dim(0) == 1;
    // The element count is checked as well as the shape, because the matrix below reads h * w
    // floats straight from this storage.
    if (!leadingOk || h != s.dstRows || w != s.dstCols ||
        out->data.size() < static_cast<size_t>(h) * static_cast<size_t>(w)) {
      vyr_log(1, "box: output map %dx%d does not match the input %dx%d", w, h, s.dstCols,
              s.dstRows);
      return none;
    }
    // A view on the network's output, not a copy, so it must be used before the next run. The
    // const_cast merely satisfies the constructor; textBoxesFromProbMap copies what it changes.
    const cv::Mat pred(h, w, CV_32FC1, const_cast<float*>(out->data.data()));
    return textBoxesFromProbMap(pred, s, boxScoreThresh, boxThresh, unClipRatio);
  } catch (const cv::Exception& e) {
    vyr_log(1, "box: %s", e.what());
    return none;
  }
}

std::vector<TextBox> findRsBoxes(const cv::Mat& probMap, const cv::Mat& binMap, ScaleParam& s,
                                 float boxThresh, float unClipRatio) {
  std::vector<TextBox> rsBoxes;
  // The negated comparisons also refuse NaN factors, and a factor of 0 would break the divisions
  // below.
  if (probMap.empty() || binMap.empty() || probMap.type() != CV_32FC1 || binMap.type() != CV_8UC1 ||
      probMap.size() != binMap.size() || !(s.scaleX > 0.f) || !(s.scaleY > 0.f) ||
      s.srcCols <= 0 || s.srcRows <= 0)
    return rsBoxes;

  try {
    std::vector<std::vector<cv::Point>> contours;
    // The list mode returns outlines of holes along with outer outlines, so a ring yields two
    // candidates.
    cv::findContours(binMap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    const size_t count = std::min(contours.size(), kMaxCandidates);
    for (size_t i = 0; i < count; ++i) {
      if (contours[i].size() < 3) continue;
      float longSide = 0.f;
      std::vector<cv::Point2f> minBoxes = getMinBoxes(minAreaRect34(contours[i]), longSide);
      if (longSide < 3.f) continue;
      const float score = boxScoreFast(minBoxes, probMap);
      if (score < boxThresh) continue;
      cv::RotatedRect clipRect = unClip(minBoxes, unClipRatio);
      // unClip reports failure as a 1 x 1 rectangle, which this test recognises.
      if (clipRect.size.width < 1.001f && clipRect.size.height < 1.001f) continue;
      // longSide is overwritten with the grown box's side, so the limit of 5 applies after
      // unclipping and the limit of 3 before it.
      std::vector<cv::Point2f> clipMinBoxes = getMinBoxes(clipRect, longSide);
      if (longSide < 5.f) continue;

      TextBox box;
      box.score = score;
      for (const cv::Point2f& p : clipMinBoxes) {
        // Clamping happens first as float, since casting a float beyond the int range is
        // undefined, then as int to the last valid pixel. With scaleX 0.5 and 800 source columns,
        // x = 400 gives 800 and ends as 799.
        const float fx = std::clamp(p.x / s.scaleX, -1.f, static_cast<float>(s.srcCols));
        const float fy = std::clamp(p.y / s.scaleY, -1.f, static_cast<float>(s.srcRows));
        const int x = std::clamp(static_cast<int>(fx), 0, s.srcCols - 1);
        const int y = std::clamp(static_cast<int>(fy), 0, s.srcRows - 1);
        box.points.emplace_back(x, y);
      }
      rsBoxes.push_back(std::move(box));
    }
  } catch (const cv::Exception& e) {
    vyr_log(1, "findRsBoxes: %s", e.what());
    rsBoxes.clear();
  }
  std::reverse(rsBoxes.begin(), rsBoxes.end());
  return rsBoxes;
}
