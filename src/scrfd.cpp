/*
 * Finds cards in an image with a neural network and returns their boxes, scores and, when the
 * model has them, four corners. An image is letterboxed into the network's input size, converted
 * to a tensor and run; every stride's outputs are then decoded against a grid of anchors, mapped
 * back to image pixels and thinned by overlap suppression. When a model is loaded, its outputs are
 * checked against that same grid, and one that does not fit is released. The free functions at the
 * end wrap one global detector: init_card_ai must succeed before detection gives results, and
 * uninit_card_ai destroys it. Detections share the session, its input tensor and the anchor cache,
 * so calls must not overlap.
 */
#include "scrfd.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "error_def.h"
#include "global.h"
#include "utils.h"
#include "vyr_log.h"

// init_card_ai allocates the object and uninit_card_ai deletes it, so a copy of this pointer must
// not be kept across either call.
MNNSCRFD* scrfd_ptr = nullptr;

namespace {

// Records store a bare pointer to this text. Its static storage lets them be copied and outlive
// the detector without owning a string.
const char kCardLabel[] = "card";

// Detection parameters of the card path.
constexpr float kCardScoreThreshold = 0.6f;
// Overlap must be strictly above this value for the weaker box to be dropped.
constexpr float kCardIouThreshold = 0.45f;
constexpr unsigned int kCardTopK = 400;
// Used by both the recipe and the real load, so a model prepared ahead is made with the same
// thread count the detector asks for.
constexpr unsigned int kCardThreads = 1;

// Candidates decoded per stride before the decoder stops.
constexpr unsigned int kMaxRecordsPerStride = 30000;

// Builds output names such as "score_8" or "kps_32". The load check and the decoder both look
// outputs up through it, so they agree on the names.
std::string stride_name(const char* kind, int stride) {
  return std::string(kind) + "_" + std::to_string(stride);
}

// Number of anchors the network input holds at a stride (0 for an empty grid).
std::size_t anchors_at(int input_height, int input_width, int stride, unsigned int per_cell) {
  // Guards the divisions below against a zero stride.
  if (stride <= 0) return 0;
  // Integer division drops a partial cell at the edge, as generate_points does; the two must count
  // alike. A 640x640 input at stride 8 with 2 anchors per cell gives 80 * 80 * 2 = 12800.
  const std::size_t gh = static_cast<std::size_t>(input_height / stride);
  const std::size_t gw = static_cast<std::size_t>(input_width / stride);
  return gh * gw * per_cell;
}

// How many anchors a stride may decode: no more than the score map names,
// the anchor list holds and the box and corner maps carry.
std::size_t decodable(const vyr::nn::Tensor& score, const vyr::nn::Tensor& bbox,
                      const vyr::nn::Tensor* kps, std::size_t anchors) {
  // A score map needs a second dimension, which holds the anchor count. The sign is tested before
  // the cast, since a negative value would become a huge size_t.
  if (score.shape.size() < 2 || score.dim(1) <= 0) return 0;
  std::size_t n = static_cast<std::size_t>(score.dim(1));
  n = std::min(n, anchors);
  n = std::min(n, score.data.size());
  // Each anchor takes 4 box values, and 8 corner values below, so dividing gives the number of
  // complete anchors and a trailing partial one is ignored.
  n = std::min(n, bbox.data.size() / 4);
  if (kps != nullptr) n = std::min(n, kps->data.size() / 8);
  return n;
}

// One NaN or infinite distance among the four makes the whole box unusable.
bool finite4(const float* v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) && std::isfinite(v[3]);
}

// Best first. The comparison is a valid ordering only without NaN scores, which decode_stride
// filters out before anything reaches here. Records with equal scores may come out in any order.
void sort_by_score(std::vector<BoxfWithLandmarksType>& v) {
  std::sort(v.begin(), v.end(), [](const BoxfWithLandmarksType& a, const BoxfWithLandmarksType& b) {
    return a.score > b.score;
  });
}

// Cuts the running collection to the pre-suppression limit of a stride.
void cut_to_limit(std::vector<BoxfWithLandmarksType>& collection, unsigned int stride) {
  // The collection also holds the records of earlier strides, so the limit grows as strides are
  // added: 1000 after stride 8, 2000 after 16 and 4000 after 32. The floor of 1000 covers strides
  // below 8, where the integer division gives 0.
  const std::size_t limit = std::max<std::size_t>(1000, (stride / 8) * 1000);
  // Sorting is needed only when something must go, so that the resize drops the weakest records.
  if (collection.size() > limit) {
    sort_by_score(collection);
    collection.resize(limit);
  }
}

}  // namespace

namespace {

// The input of the detector's first run: a black canvas of the declared
// input size through the detector's converter, as outputs_fit makes it.
bool blank_canvas_input(const vyr::nn::Network& net, vyr::nn::Tensor& t) {
  // Runs without a detector object, so the input size is read from the network itself. The mean,
  // norm and colour order have to stay equal to those of the MNNSCRFD constructor: outputs_fit
  // reuses the prepared run only if both tensors compare equal, and otherwise runs the network
  // again.
  const std::vector<std::string> inputs = net.inputNames();
  if (inputs.empty()) return false;
  int batch = 0, channel = 0, height = 0, width = 0;
  input_dims_from_shape(net.inputShape(inputs.front()), DimensionType::CAFFE, batch, channel, height, width);
  // The canvas below has three channels and needs a real size, so other inputs get no trial.
  if (channel != 3 || height <= 0 || width <= 0) return false;
  const float mean[3] = {MNNSCRFD::kMean, MNNSCRFD::kMean, MNNSCRFD::kMean};
  const float norm[3] = {MNNSCRFD::kNorm, MNNSCRFD::kNorm, MNNSCRFD::kNorm};
  const std::shared_ptr<ImageProcess> convert =
      ImageProcess::create(ImageProcess::Format::BGR, ImageProcess::Format::RGB, mean, 3, norm, 3);
  const cv::Mat canvas = cv::Mat::zeros(height, width, CV_8UC3);
  return convert && convert->convert(canvas.data, width, height, canvas.step, t, DimensionType::CAFFE) == 0;
}

}  // namespace

// ---- MNNSCRFD --------------------------------------------------------------------

MNNSCRFD::MNNSCRFD(const std::string& dir, unsigned int threads, vyr::nn::ModelPreparation* preparation)
    : BasicMNNHandler(dir, threads, preparation) {
  // Must exist before outputs_fit, which goes through transform and fails without a converter.
  pretreat = ImageProcess::create(ImageProcess::Format::BGR, ImageProcess::Format::RGB,
                                  mean_values, 3, norm_values, 3);
  // Settles strides and use_landmarks first, because outputs_fit tests exactly the maps these
  // settings will read.
  initial_context();
  if (ready() && !outputs_fit()) {
    // After the release ready() is false, so detect returns early instead of decoding maps of the
    // wrong size. The flag goes back to its default because initial_context may have cleared it
    // for a six-output model.
    release_model(model_path(), "card model: its outputs do not fit the anchors");
    use_landmarks = true;
  }
}

MNNSCRFD::~MNNSCRFD() {
  anchor_centers.clear();
  strides.clear();
}

void MNNSCRFD::initial_context() {
  // Three strides with score, bbox and kps maps make 9 outputs; without kps they make 6. With
  // another count the member defaults stay, corners included, and outputs_fit decides whether the
  // needed maps exist.
  if (output_count == 9) {
    feature_map_count = 3;
    strides = {8, 16, 32};
    anchors_per_cell = 2;
    use_landmarks = true;
  } else if (output_count == 6) {
    feature_map_count = 3;
    strides = {8, 16, 32};
    anchors_per_cell = 2;
    use_landmarks = false;
  }
}

int MNNSCRFD::transform(const cv::Mat& mat) {
  if (!ready() || !pretreat) return -1;
  // The converter reads input_width x input_height pixels whatever it is
  // given, so anything but the canvas of that size is refused.
  if (mat.empty() || mat.type() != CV_8UC3 || mat.cols != input_width ||
      mat.rows != input_height) {
    vyr_log(1, "card: input image is not a %dx%d BGR canvas", input_width, input_height);
    return -1;
  }
  // The row step is passed along, so a canvas whose rows carry padding bytes is still read
  // correctly.
  return pretreat->convert(mat.data, input_width, input_height, mat.step, *input_tensor,
                           dimension_type);
}

bool MNNSCRFD::outputs_fit() {
  if (!ready()) return false;
  const cv::Mat canvas = cv::Mat::zeros(input_height, input_width, CV_8UC3);
  // A network prepared ahead may have run on this very input already.
  const bool converted = transform(canvas) == 0;
  // The earlier run counts only if its input equals the tensor just converted and the session
  // still holds an output. Its results then serve the checks below and a second run is saved.
  const bool ran = converted && !prepared_trial.empty() && prepared_trial == *input_tensor &&
                   session->output() != nullptr;
  // The trial tensor is of no use after this one comparison, so its memory is given back.
  prepared_trial = vyr::nn::Tensor();
  // The order of the tests matters: a failed conversion stops before setInput, and a failed
  // setInput stops before run.
  if (!ran && (!converted || session->setInput(*input_tensor, input_name) != 0 || session->run() != 0)) {
    vyr_log(1, "card model: the network does not run");
    return false;
  }
  for (int s : strides) {
    const std::size_t n = anchors_at(input_height, input_width, s, anchors_per_cell);
    // An input smaller than the stride has no cell there, for example 16 pixels at stride 32.
    if (n == 0) {
      vyr_log(1, "card model: input %dx%d has no cells at stride %d", input_width, input_height,
              s);
      return false;
    }
    // Pairs an output kind with the values it holds per anchor: one score, four edge distances, or
    // x and y for four corners.
    struct Need {
      const char* kind;
      std::size_t per_anchor;
    };
    const Need needs[] = {{"score", 1}, {"bbox", 4}, {"kps", 8}};
    for (const Need& need : needs) {
      // A width of 8 marks the corner map, which a model without corners need not have.
      if (!use_landmarks && need.per_anchor == 8) continue;
      const std::string name = stride_name(need.kind, s);
      const vyr::nn::Tensor* t = session->output(name);
      if (t == nullptr) {
        vyr_log(1, "card model: no output %s", name.c_str());
        return false;
      }
      // The score map must also carry the anchor count in its second dimension, because decodable
      // takes the count from there. For the other maps the total size is enough. At 640x640 and
      // stride 8 the sizes must be 12800, 51200 and 102400.
      const bool n_fits = need.per_anchor != 1 ||
                          (t->shape.size() >= 2 && static_cast<std::size_t>(t->dim(1)) == n);
      if (!n_fits || t->data.size() != n * need.per_anchor) {
        vyr_log(1, "card model: output %s holds %lu values, %lu anchors need %lu", name.c_str(),
                static_cast<unsigned long>(t->data.size()), static_cast<unsigned long>(n),
                static_cast<unsigned long>(n * need.per_anchor));
        return false;
      }
    }
  }
  return true;
}

void MNNSCRFD::resize_unscale(const cv::Mat& mat, cv::Mat& mat_rs, int target_height,
                              int target_width, SCRFDScaleParams& scale_params) {
  // Leaves scale_params.flag as it was; detect passes a fresh struct and reads false as failure.
  if (mat.empty() || target_height <= 0 || target_width <= 0) return;
  mat_rs = cv::Mat(target_height, target_width, CV_8UC3, cv::Scalar(0, 0, 0));
  const float img_height = static_cast<float>(mat.rows);
  const float img_width = static_cast<float>(mat.cols);
  const float w_r = static_cast<float>(target_width) / img_width;
  const float h_r = static_cast<float>(target_height) / img_height;
  // The smaller ratio makes both sides fit. A 1280x720 image on a 640x640 canvas has ratios 0.5
  // and 0.89, so r is 0.5, the scaled image is 640x360, and the padding is dw = 0 and dh = 140.
  const float r = (h_r < w_r) ? h_r : w_r;
  // A very long thin image would shrink to nothing on its short side; one
  // pixel keeps it searchable and the resize valid.
  const int new_unpad_w = std::max(1, static_cast<int>(img_width * r));
  const int new_unpad_h = std::max(1, static_cast<int>(img_height * r));
  // An odd remainder puts the extra pixel on the right or bottom. Only the left and top padding is
  // needed to map coordinates back.
  const int dw = (target_width - new_unpad_w) / 2;
  const int dh = (target_height - new_unpad_h) / 2;
  cv::Mat resized;
  cv::resize(mat, resized, cv::Size(new_unpad_w, new_unpad_h), 0, 0, cv::INTER_LINEAR);
  // The region is a view into the canvas with the size and type of the resized image, so the copy
  // lands in the canvas itself. This relies on mat being 8-bit BGR, which detect ensures.
  resized.copyTo(mat_rs(cv::Rect(dw, dh, new_unpad_w, new_unpad_h)));
  // decode_stride undoes the letterbox with these values: subtract the padding, then divide by the
  // ratio.
  scale_params.ratio = r;
  scale_params.dw = dw;
  scale_params.dh = dh;
  scale_params.flag = true;
}

void MNNSCRFD::detect(const cv::Mat& mat, std::vector<BoxfWithLandmarksType>& detected_boxes_kps,
                      float score_threshold, float iou_threshold, unsigned int topk) {
  if (mat.empty() || mat.data == nullptr || mat.total() == 0) return;
  if (!ready()) return;
  cv::Mat bgr;
  if (mat.type() == CV_8UC3) {
    // Shares the caller's pixels without a copy; nothing later in detect writes to them.
    bgr = mat;
  } else if (mat.type() == CV_8UC1) {
    cv::cvtColor(mat, bgr, cv::COLOR_GRAY2BGR);
  } else if (mat.type() == CV_8UC4) {
    cv::cvtColor(mat, bgr, cv::COLOR_BGRA2BGR);
  } else {
    vyr_log(1, "card: unsupported image type %d", mat.type());
    return;
  }
  // Size of the original image, not of the canvas, because the decoded boxes are clamped in
  // original pixels.
  const float img_height = static_cast<float>(bgr.rows);
  const float img_width = static_cast<float>(bgr.cols);

  cv::Mat mat_rs;
  SCRFDScaleParams scale_params;
  resize_unscale(bgr, mat_rs, input_height, input_width, scale_params);
  if (!scale_params.flag || transform(mat_rs) != 0) return;
  // A failed run must end here, or the decoder could read outputs that do not belong to this
  // image.
  if (session->setInput(*input_tensor, input_name) != 0 || session->run() != 0) return;

  // Candidates stay in a local list, so suppression compares only this image's boxes and leaves
  // records already in detected_boxes_kps alone.
  std::vector<BoxfWithLandmarksType> bbox_kps_collection;
  generate_bboxes_kps(scale_params, bbox_kps_collection, score_threshold, img_height, img_width);
  nms_bboxes_kps(bbox_kps_collection, detected_boxes_kps, iou_threshold, topk);
}

void MNNSCRFD::generate_points(int target_height, int target_width) {
  // The grid is built for the size of the first call and later sizes are ignored, which holds as
  // long as the network's input size does not change.
  if (anchor_centers_ready) return;
  for (int s : strides) {
    if (s <= 0) continue;
    const int gh = target_height / s;
    const int gw = target_width / s;
    // A stride without cells gets no map entry, and the single-stride decoders return when they
    // find none.
    if (gh <= 0 || gw <= 0) continue;
    std::vector<SCRFDPoint>& points = anchor_centers[s];
    points.reserve(static_cast<std::size_t>(gh) * gw * anchors_per_cell);
    // The order row, column, anchor must match the network's output order, since decode_stride
    // pairs point i with value i. The index is (row * gw + column) * anchors_per_cell + k; with gw
    // = 80, row 1, column 2 and k = 1 it is 165. Anchors of one cell share the same centre.
    for (int i = 0; i < gh; ++i)
      for (int j = 0; j < gw; ++j)
        for (unsigned int k = 0; k < anchors_per_cell; ++k)
          points.push_back({static_cast<float>(j), static_cast<float>(i), static_cast<float>(s)});
  }
  anchor_centers_ready = true;
}

void MNNSCRFD::generate_bboxes_kps(const SCRFDScaleParams& scale_params,
                                   std::vector<BoxfWithLandmarksType>& bbox_kps_collection,
                                   float score_threshold, float img_height, float img_width) {
  bbox_kps_collection.clear();
  if (session == nullptr) return;
  // Has to come before decoding, which looks its points up by stride; after the first call it
  // returns at once.
  generate_points(input_height, input_width);
  for (int s : strides) {
    const vyr::nn::Tensor* score = session->output(stride_name("score", s));
    const vyr::nn::Tensor* bbox = session->output(stride_name("bbox", s));
    const vyr::nn::Tensor* kps = use_landmarks ? session->output(stride_name("kps", s)) : nullptr;
    if (score == nullptr || bbox == nullptr || (use_landmarks && kps == nullptr)) {
      vyr_log(1, "card: outputs of stride %d missing", s);
      // The other strides can still give cards, so one missing map does not end the detection.
      continue;
    }
    const unsigned int stride = static_cast<unsigned int>(s);
    if (use_landmarks) {
      generate_bboxes_kps_single_stride(scale_params, *score, *bbox, *kps, stride,
                                        score_threshold, img_height, img_width,
                                        bbox_kps_collection);
    } else {
      generate_bboxes_single_stride(scale_params, *score, *bbox, stride, score_threshold,
                                    img_height, img_width, bbox_kps_collection);
    }
  }
}

namespace {

// Decodes one stride's anchors into boxes, with their four corners when the
// keypoint map is given.
void decode_stride(const std::vector<MNNSCRFD::SCRFDPoint>& points,
                   const MNNSCRFD::SCRFDScaleParams& scale_params,
                   const vyr::nn::Tensor& score_pred, const vyr::nn::Tensor& bbox_pred,
                   const vyr::nn::Tensor* kps_pred, unsigned int stride, float score_threshold,
                   float img_height, float img_width,
                   std::vector<BoxfWithLandmarksType>& bbox_kps_collection) {
  // This bound keeps every index below inside the points and all the maps, so the loop needs no
  // further checks.
  const std::size_t n = decodable(score_pred, bbox_pred, kps_pred, points.size());
  const float ratio = scale_params.ratio;
  const float dw = static_cast<float>(scale_params.dw);
  const float dh = static_cast<float>(scale_params.dh);
  const float* scores = score_pred.data.data();
  const float* bboxes = bbox_pred.data.data();
  const float* kps = kps_pred ? kps_pred->data.data() : nullptr;

  unsigned int count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float cls_conf = scores[i];
    // A NaN score never passes (it would also break the score order), and a
    // box with a non-finite distance is no box.
    if (!(cls_conf >= score_threshold)) continue;
    const float* b = bboxes + i * 4;
    if (!finite4(b)) continue;
    const MNNSCRFD::SCRFDPoint& p = points[i];
    // Centre and distances are in cells, so multiplying by the stride gives canvas pixels. With
    // stride 8, row 20, a top distance of 1, dh = 140 and ratio 0.5, y1 is ((20 - 1) * 8 - 140) /
    // 0.5 = 24.
    const float cx = p.cx, cy = p.cy, s = p.stride;
    BoxfWithLandmarksType box;
    box.x1 = std::max(((cx - b[0]) * s - dw) / ratio, 0.f);
    box.y1 = std::max(((cy - b[1]) * s - dh) / ratio, 0.f);
    box.x2 = std::min(((cx + b[2]) * s - dw) / ratio, img_width - 1.f);
    box.y2 = std::min(((cy + b[3]) * s - dh) / ratio, img_height - 1.f);
    box.score = cls_conf;
    box.label_text = kCardLabel;
    box.label = 1;
    box.box_flag = true;
    box.landmarks_flag = false;
    if (kps != nullptr) {
      const float* k = kps + i * 8;
      box.landmarks.reserve(4);
      for (int j = 0; j < 4; ++j) {
        // Corner values are signed offsets added to the centre, unlike the left and top box
        // distances, which are subtracted.
        float kx = ((k[2 * j] + cx) * s - dw) / ratio;
        float ky = ((k[2 * j + 1] + cy) * s - dh) / ratio;
        // finite4 does not look at the corners. With 0 as the first argument, std::max returns 0
        // for a NaN, so a bad corner lands on the image edge; swapping the arguments would let the
        // NaN through.
        kx = std::min(std::max(0.f, kx), img_width - 1.f);
        ky = std::min(std::max(0.f, ky), img_height - 1.f);
        box.landmarks.emplace_back(kx, ky);
      }
      box.landmarks_flag = true;
    }
    box.flag = true;
    bbox_kps_collection.push_back(std::move(box));
    // The count starts anew for each stride, and leaving the loop still reaches the cut below.
    if (++count > kMaxRecordsPerStride) break;
  }
  // Bounds the work of the later suppression, which compares boxes pair by pair.
  cut_to_limit(bbox_kps_collection, stride);
}

}  // namespace

void MNNSCRFD::generate_bboxes_kps_single_stride(
    const SCRFDScaleParams& scale_params, const vyr::nn::Tensor& score_pred,
    const vyr::nn::Tensor& bbox_pred, const vyr::nn::Tensor& kps_pred, unsigned int stride,
    float score_threshold, float img_height, float img_width,
    std::vector<BoxfWithLandmarksType>& bbox_kps_collection) {
  const auto it = anchor_centers.find(static_cast<int>(stride));
  // No points were built for this stride, so there is nothing to pair the outputs with.
  if (it == anchor_centers.end()) return;
  decode_stride(it->second, scale_params, score_pred, bbox_pred, &kps_pred, stride,
                score_threshold, img_height, img_width, bbox_kps_collection);
}

void MNNSCRFD::generate_bboxes_single_stride(
    const SCRFDScaleParams& scale_params, const vyr::nn::Tensor& score_pred,
    const vyr::nn::Tensor& bbox_pred, unsigned int stride, float score_threshold,
    float img_height, float img_width, std::vector<BoxfWithLandmarksType>& bbox_kps_collection) {
  const auto it = anchor_centers.find(static_cast<int>(stride));
  if (it == anchor_centers.end()) return;
  // The null corner map makes decode_stride leave landmarks empty and landmarks_flag false.
  decode_stride(it->second, scale_params, score_pred, bbox_pred, nullptr, stride,
                score_threshold, img_height, img_width, bbox_kps_collection);
}

float MNNSCRFD::iou_of(const BoxfWithLandmarksType& a, const BoxfWithLandmarksType& b) {
  // Edges are inclusive pixel positions, hence the +1: a box from 0 to 9 is 10 wide. Two 10x10
  // boxes shifted by 5 columns share 5 * 10 = 50 pixels, so the result is 50 / (100 + 100 - 50) =
  // 0.33, and both survive a threshold of 0.45.
  const float inner_h = std::min(a.y2, b.y2) - std::max(a.y1, b.y1) + 1.0f;
  if (inner_h <= 0.f) return FLT_MIN;
  const float inner_w = std::min(a.x2, b.x2) - std::max(a.x1, b.x1) + 1.0f;
  if (inner_w <= 0.f) return FLT_MIN;
  const float inner = inner_h * inner_w;
  const float area_a = std::fabs((a.x2 - a.x1 + 1.0f) * (a.y2 - a.y1 + 1.0f));
  const float area_b = std::fabs((b.x2 - b.x1 + 1.0f) * (b.y2 - b.y1 + 1.0f));
  return inner / (area_a + area_b - inner);
}

void MNNSCRFD::nms_bboxes_kps(std::vector<BoxfWithLandmarksType>& input,
                              std::vector<BoxfWithLandmarksType>& output, float iou_threshold,
                              unsigned int topk) {
  if (input.empty()) return;
  // The greedy pass depends on this order: a box can only be suppressed by one that scores at
  // least as high.
  sort_by_score(input);
  const std::size_t n = input.size();
  // Marks boxes that are settled, whether kept or suppressed. A suppressed box is skipped by the
  // outer loop and so never suppresses others itself.
  std::vector<char> merged(n, 0);
  unsigned int count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (merged[i]) continue;
    merged[i] = 1;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (merged[j]) continue;
      if (iou_of(input[i], input[j]) > iou_threshold) merged[j] = 1;
    }
    output.push_back(input[i]);
    // Tested after the append: top-k 0 still keeps the best box.
    if (++count >= topk) break;
  }
}

// ---- entry points --------------------------------------------------------------------

int init_card_ai(const char* models_dir) { return init_card_ai(models_dir, nullptr); }

vyr::nn::ModelRecipe card_model_recipe(const char* models_dir) {
  vyr::nn::ModelRecipe recipe =
      BasicMNNHandler::model_recipe(models_dir != nullptr ? models_dir : "", kCardThreads);
  // Lets the preparation run the network on the same blank canvas that outputs_fit uses, so that
  // the run can be reused at load.
  recipe.trial = [](const vyr::nn::Network& net, vyr::nn::Tensor& t) { return blank_canvas_input(net, t); };
  return recipe;
}

int init_card_ai(const char* models_dir, vyr::nn::ModelPreparation* preparation) {
  // Returns before the old detector is touched, so a call without a directory leaves an earlier
  // one in place.
  if (models_dir == nullptr) {
    vyr_log(1, "card: no models directory");
    return -1;
  }
  // A detector of an earlier call goes first, or it would leak.
  uninit_card_ai();
  try {
    // If the constructor throws, new frees the memory and the exception is turned into a return
    // code. The earlier detector is already gone by then, so a failed start leaves none.
    scrfd_ptr = new MNNSCRFD(std::string(models_dir), kCardThreads, preparation);
  } catch (const std::exception& e) {
    vyr_log(1, "card: cannot create the detector: %s", e.what());
    scrfd_ptr = nullptr;
    return -1;
  }
  return scrfd_ptr->ready() ? 0 : VYR_ERR_MODEL_LOAD;
}

void uninit_card_ai() {
  if (scrfd_ptr != nullptr) {
    delete scrfd_ptr;
    // Clearing the pointer makes a second call harmless and lets detect_card_ai report a missing
    // model.
    scrfd_ptr = nullptr;
  }
}

int detect_card_ai(cv::Mat& image, std::vector<BoxfWithLandmarksType>& boxes) {
  const double start = vyr_get_current_time();
  if (scrfd_ptr == nullptr || !scrfd_ptr->ready()) {
    vyr_log(0, "card model not load.");
    return -1;
  }
  try {
    scrfd_ptr->detect(image, boxes, kCardScoreThreshold, kCardIouThreshold, kCardTopK);
  } catch (const std::exception& e) {
    // Falls through on purpose: the result below still depends on what boxes holds.
    vyr_log(1, "card: detection failed: %s", e.what());
  }
  // Includes records the caller left in boxes, so pass an empty vector if the return value should
  // speak for this image alone.
  const int n = static_cast<int>(boxes.size());
  vyr_log(0, "card_ai: %d, %.3f ms", n, vyr_get_current_time() - start);
  return n > 0 ? 0 : -1;
}

int test_card(cv::Mat& image) {
  const double start = vyr_get_current_time();
  // Tests only for a detector. One whose model did not load finds nothing, and the plain image is
  // still shown.
  if (scrfd_ptr == nullptr) {
    vyr_log(0, "card model not load.");
    return 0;
  }
  std::vector<BoxfWithLandmarksType> boxes;
  try {
    scrfd_ptr->detect(image, boxes, kCardScoreThreshold, kCardIouThreshold, kCardTopK);
    vyr_log(0, "card_ai: %.3f ms", vyr_get_current_time() - start);
    if (!image.empty()) {
      // Drawing writes into its target, so a clone keeps the caller's image unchanged.
      cv::Mat canvas = image.clone();
      draw_boxes_with_landmarks_inplace(canvas, boxes, true);
      show_card_ai_window(canvas, true);
    }
  } catch (const std::exception& e) {
    vyr_log(1, "card: test failed: %s", e.what());
  }
  return 0;
}

void draw_boxes_with_landmarks_inplace(cv::Mat& mat_inplace,
                                       const std::vector<BoxfWithLandmarksType>& boxes_kps,
                                       bool draw_text) {
  if (mat_inplace.empty()) return;
  for (const BoxfWithLandmarksType& box : boxes_kps) {
    if (!box.flag) continue;
    if (box.box_flag) {
      const int x1 = static_cast<int>(box.x1);
      const int y1 = static_cast<int>(box.y1);
      const int x2 = static_cast<int>(box.x2);
      const int y2 = static_cast<int>(box.y2);
      // The right and bottom edges are inclusive, so the size needs +1: x1 = 10 and x2 = 19 give a
      // width of 10.
      cv::rectangle(mat_inplace, cv::Rect(x1, y1, x2 - x1 + 1, y2 - y1 + 1),
                    cv::Scalar(255, 255, 0), 1, cv::LINE_8, 0);
      if (draw_text && box.label_text != nullptr) {
        const std::string text =
            std::string(box.label_text) + ":" + std::to_string(box.score).substr(0, 4);
        // The point is the lower left corner of the text, so the label sits above the top edge of
        // the box.
        cv::putText(mat_inplace, text, cv::Point(x1, y1), cv::FONT_HERSHEY_SIMPLEX, 0.6,
                    cv::Scalar(0, 255, 0), 1, cv::LINE_8, false);
      }
    }
    if (box.landmarks_flag) {
      for (const cv::Point2f& p : box.landmarks)
        cv::circle(mat_inplace, cv::Point(cvRound(p.x), cvRound(p.y)), 3, cv::Scalar(0, 255, 0),
                   -1, cv::LINE_8, 0);
    }
  }
}

void show_card_ai_window(const cv::Mat& image, bool wait) {
  if (!isDebugShow() || image.empty()) return;
  if (!canShowWindows()) {
    // Static, so the missing display is logged once and not for every image.
    static bool warned = false;
    if (!warned) {
      warned = true;
      vyr_log(1, "no display: the window \"card_ai\" is skipped");
    }
    return;
  }
  debugShow("card_ai", image);
  // waitKey(0) blocks until a key is pressed, so it is reached only when the caller asked to wait
  // and a key press is possible.
  if (wait && canWaitForKey()) cv::waitKey(0);
}
