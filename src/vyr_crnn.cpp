/*
 * Keeps six neural networks in global pointers, loads and frees them together, and turns the
 * picture of one text line into a TextLine. A read picks its recogniser by type, checks the scaled
 * width, blurs the line, scales it to the recogniser's height, passes the resulting width to the
 * network and runs it. init_crnn has to come first; before it, or after uninit_crnn, a read logs a
 * message and gives an empty TextLine. The recognisers are shared objects, and each read sets its
 * own line width on the one it uses.
 */
#include "vyr_crnn.h"

#include <exception>
#include <string>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "global.h"
#include "nn/DbNet.h"
#include "utils.h"
#include "vyr_log.h"

CrnnNet* g_crnnNet = nullptr;
CrnnNet* g_crnnNet_v3 = nullptr;
CrnnNet* g_crnnNet_cn = nullptr;
CrnnNet* g_crnnNet_mrz = nullptr;
DbNet* g_dbNet = nullptr;
DbNet* g_dbNet_mrz = nullptr;
int g_model_opt = 0;
int min_patch_box[5] = {900, 700, 52, 52, 1200};
int max_patch_box[5] = {900, 1400, 52, 52, 1200};

namespace {

constexpr float kLineThreshold = 0.3f;

// Brings a line image to 8-bit BGR; grey and BGRA lines are converted, other
// depths refused.
bool toBgr(const cv::Mat& src, cv::Mat& dst) {
  switch (src.type()) {
    case CV_8UC3:
      // Assignment shares the caller's pixels instead of copying them. That is enough here because
      // prepareLine blurs into a separate Mat and writes nothing back into this one.
      dst = src;
      return true;
    case CV_8UC1:
      cv::cvtColor(src, dst, cv::COLOR_GRAY2BGR);
      return true;
    case CV_8UC4:
      cv::cvtColor(src, dst, cv::COLOR_BGRA2BGR);
      return true;
    default:
      vyr_log(1, "crnn_extract: unsupported image type %d", src.type());
      return false;
  }
}

// The recogniser for a type, when it exists and holds a model; otherwise the
// not-loaded answer is logged.
CrnnNet* loadedNet(int type) {
  CrnnNet* net = crnn_net_for_type(type);
  // Both tests are needed: init_crnn creates all its objects before the first load, so after a
  // start-up that stopped halfway the later recognisers exist without a model.
  if (net == nullptr || !net->isLoaded()) {
    vyr_log(1, "load  model first!\n");
    return nullptr;
  }
  return net;
}

// Blurs the line lightly before scaling; shows it when the debug display is on.
bool prepareLine(const cv::Mat& img, cv::Mat& blurred) {
  cv::Mat bgr;
  if (!toBgr(img, bgr)) return false;
  // A vertical sigma of 0 makes OpenCV reuse the horizontal one, so the 3 x 3 blur is the same in
  // both directions.
  cv::GaussianBlur(bgr, blurred, cv::Size(3, 3), 1.0, 0.0, cv::BORDER_DEFAULT);
  debugShow("crnn_extract...", blurred);
  return true;
}

// Whether a line that scales to `width` columns is narrow enough to read;
// wider ones are refused before anything is scaled or run.
bool fitsWidth(double width, const cv::Mat& img, const char* where) {
  // The width is compared before truncation, so a line that scales to a fraction of a column above
  // the limit is refused too.
  if (width <= kCrnnMaxInputWidth) return true;
  vyr_log(1, "%s: line of %d x %d scales to %.0f columns, more than %d: refused", where, img.cols, img.rows, width,
          kCrnnMaxInputWidth);
  return false;
}

// Runs one read and turns an OpenCV or standard exception into a log line and an empty TextLine,
// so a caller sees the same answer for a failed read as for a missing model. Exceptions of other
// kinds pass through.
template <typename Body>
TextLine guarded(const char* where, Body body) {
  try {
    return body();
  } catch (const cv::Exception& e) {
    vyr_log(1, "%s: %s", where, e.what());
  } catch (const std::exception& e) {
    vyr_log(1, "%s: %s", where, e.what());
  }
  return TextLine();
}

}  // namespace

// Hands out a borrowed pointer: it may be null for a known type before init_crnn, and it dangles
// once uninit_crnn has run.
CrnnNet* crnn_net_for_type(int type) {
  switch (type) {
    case CRNN_TYPE_EN:
      return g_crnnNet;
    case CRNN_TYPE_MRZ:
      return g_crnnNet_mrz;
    case CRNN_TYPE_CN:
      return g_crnnNet_cn;
    case CRNN_TYPE_EN_V3:
      return g_crnnNet_v3;
    default:
      return nullptr;
  }
}

int init_crnn(char* model_dir, int opt) { return init_crnn(model_dir, opt, nullptr); }

// The recogniser recipes come from a member function, hence the unloaded probe object. Order,
// types and the two detector file names repeat what init_crnn loads, so a change to one list has
// to be made in the other.
std::vector<vyr::nn::ModelRecipe> crnn_model_recipes(const std::string& dir) {
  const CrnnNet probe;
  return {probe.modelRecipe(dir, CRNN_TYPE_EN),   probe.modelRecipe(dir, CRNN_TYPE_EN_V3),
          probe.modelRecipe(dir, CRNN_TYPE_CN),   probe.modelRecipe(dir, CRNN_TYPE_MRZ),
          DbNet::modelRecipe(dir, "boxv3.p"), DbNet::modelRecipe(dir, "det_mrz.p")};
}

int init_crnn(char* model_dir, int opt, vyr::nn::ModelPreparation* preparation) {
  // Checked ahead of the release below, so a call without a directory leaves models loaded earlier
  // in place.
  if (model_dir == nullptr) {
    vyr_log(1, "init_crnn: no models directory");
    return -1;
  }
  // A second start-up releases the first one's objects instead of leaking them.
  uninit_crnn();
  try {
    std::string dir(model_dir);
    g_crnnNet = new CrnnNet();
    g_crnnNet_v3 = new CrnnNet();
    g_crnnNet_cn = new CrnnNet();
    g_crnnNet_mrz = new CrnnNet();
    g_dbNet = new DbNet();
    g_dbNet_mrz = new DbNet();
    // Stored ahead of the loads, whose calls carry no device option of their own.
    g_model_opt = opt;
    // The English recognisers ship one network, so do the text detectors.
    vyr::nn::NetworkShare share;

    // All six loads follow this pattern: a negative code ends the start-up at once and is passed
    // on, and the networks after it stay unloaded. One share object goes through every load and
    // lives only until this function ends.
    int rc = g_crnnNet->initModel(dir, CRNN_TYPE_EN, &share, preparation);
    if (rc < 0) {
      vyr_log(1, "load en model error!\n");
      return rc;
    }
    rc = g_crnnNet_v3->initModel(dir, CRNN_TYPE_EN_V3, &share, preparation);
    if (rc < 0) {
      vyr_log(1, "load en v3 model error!\n");
      return rc;
    }
    rc = g_crnnNet_cn->initModel(dir, CRNN_TYPE_CN, &share, preparation);
    if (rc < 0) {
      vyr_log(1, "load cn model error!\n");
      return rc;
    }
    rc = g_crnnNet_mrz->initModel(dir, CRNN_TYPE_MRZ, &share, preparation);
    if (rc < 0) {
      vyr_log(1, "load mrz model error!\n");
      return rc;
    }
    rc = g_dbNet->initModel(dir, "boxv3.p", &share, preparation);
    if (rc < 0) {
      vyr_log(1, "load box model error!\n");
      return rc;
    }
    rc = g_dbNet_mrz->initModel(dir, "det_mrz.p", &share, preparation);
    if (rc < 0) {
      vyr_log(1, "load mrz detect model error!\n");
      return rc;
    }

    // Reached only when none of the six loads failed, so thread counts and type tags are not set
    // here after a partial start-up.
    g_crnnNet->setNumThread(2);
    g_crnnNet_v3->setNumThread(2);
    g_crnnNet_cn->setNumThread(2);
    g_crnnNet_mrz->setNumThread(2);
    g_crnnNet->type = CRNN_TYPE_EN;
    g_crnnNet_v3->type = CRNN_TYPE_EN_V3;
    g_crnnNet_cn->type = CRNN_TYPE_CN;
    g_crnnNet_mrz->type = CRNN_TYPE_MRZ;
    g_dbNet->setNumThread(2);
    g_dbNet_mrz->setNumThread(2);
    return 0;
  } catch (const std::exception& e) {
    vyr_log(1, "init_crnn: %s", e.what());
    return -1;
  }
}

// No read may be running and no pointer from crnn_net_for_type may be kept across this call, since
// the objects behind them are deleted.
void uninit_crnn() {
  struct {
    // A reference to the global pointer, so clearing it in the loop clears the global itself and a
    // repeated call finds nothing to delete.
    CrnnNet*& net;
    const char* message;
  } recognisers[] = {{g_crnnNet, "unload crnn en model."},
                     {g_crnnNet_v3, "unload crnn env3 model."},
                     {g_crnnNet_cn, "unload crnn_cn model."},
                     {g_crnnNet_mrz, "unload crnn_mrz model."}};
  for (auto& r : recognisers) {
    if (r.net == nullptr) continue;
    vyr_log(0, "%s", r.message);
    delete r.net;
    r.net = nullptr;
  }
  struct {
    DbNet*& net;
    const char* message;
  } detectors[] = {{g_dbNet, "unload crnn_detect model."},
                   {g_dbNet_mrz, "unload mrz_detect model."}};
  for (auto& d : detectors) {
    if (d.net == nullptr) continue;
    vyr_log(0, "%s", d.message);
    delete d.net;
    d.net = nullptr;
  }
}

void crnn_forget_runs() {
  // Recognisers not created yet are skipped, so this may run before init_crnn; the two detectors
  // are not touched.
  for (CrnnNet* net : {g_crnnNet, g_crnnNet_v3, g_crnnNet_cn, g_crnnNet_mrz})
    if (net != nullptr) net->forgetRuns();
}

TextLine _crnn_extract(cv::Mat img, int type, char mode, float thr) {
  return guarded("crnn_extract", [&]() -> TextLine {
    if (img.empty()) {
      vyr_log(0, "crnn_extract empty");
      return TextLine();
    }
    CrnnNet* net = loadedNet(type);
    if (net == nullptr) return TextLine();
    const int height = net->inputHeight;
    // In single precision, H / rows first, truncated; compared before the
    // conversion, which a very wide line would overflow.
    const float scaled = static_cast<float>(height) / static_cast<float>(img.rows) * static_cast<float>(img.cols);
    if (scaled < 1.0f) {
      vyr_log(1, "crnn_extract: line of %d x %d scales to width 0", img.cols, img.rows);
      return TextLine();
    }
    if (!fitsWidth(scaled, img, "crnn_extract")) return TextLine();
    // The two checks above hold the value between 1 and the width limit, so the conversion to int
    // cannot overflow.
    const int width = static_cast<int>(scaled);
    cv::Mat blurred;
    if (!prepareLine(img, blurred)) return TextLine();
    cv::Mat input;
    cv::resize(blurred, input, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    // Lines differ in length, so the network is given this line's width before every run; the
    // order of these two calls matters.
    net->resizeShape(0, input.cols);
    return net->repidRec(input, 0, mode, thr);
  });
}

TextLine crnn_extract_en(cv::Mat image, char mode) {
  return _crnn_extract(image, CRNN_TYPE_EN, mode, kLineThreshold);
}

TextLine crnn_extract_en(cv::Mat image, char mode, float thr) {
  return _crnn_extract(image, CRNN_TYPE_EN, mode, thr);
}

TextLine crnn_extract_en_v3(cv::Mat image, char mode) {
  return _crnn_extract(image, CRNN_TYPE_EN_V3, mode, kLineThreshold);
}

TextLine crnn_extract_mrz(cv::Mat image, char mode) {
  return _crnn_extract(image, CRNN_TYPE_MRZ, mode, kLineThreshold);
}

TextLine crnn_extract_cn(cv::Mat image) {
  return _crnn_extract(image, CRNN_TYPE_CN, 'X', kLineThreshold);
}

// Same recogniser and threshold as crnn_extract_cn; only the mode passed to the decoder call
// differs.
TextLine crnn_extract_cn_date(cv::Mat image) {
  return _crnn_extract(image, CRNN_TYPE_CN, 'Y', kLineThreshold);
}

// crnn_net_for_type has no case for this type, so a non-empty image ends at the not-loaded message
// and an empty TextLine.
TextLine crnn_extract_gbk(cv::Mat image) {
  return _crnn_extract(image, CRNN_TYPE_GBK, 'X', kLineThreshold);
}

void patch_image(const cv::Mat& src, cv::Mat& dst, int, int height) {
  // Cleared first so that every early return leaves dst empty. src and dst must be different Mats,
  // because this would otherwise empty the source as well.
  dst = cv::Mat();
  if (src.empty() || src.rows <= 0 || height <= 0) {
    vyr_log(1, "patch_image: nothing to scale");
    return;
  }
  // Multiplies before dividing, in integers: 100 x 30 scaled to 48 rows gives 4800 / 30 = 160. The
  // product of columns and height has to fit an int.
  const int w = src.cols * height / src.rows;
  if (w <= 0) {
    vyr_log(1, "patch_image: %d x %d scales to width 0", src.cols, src.rows);
    return;
  }
  cv::resize(src, dst, cv::Size(w, height), 0, 0, cv::INTER_LINEAR);
  // A width of 61 leaves 5 over and gets 3 grey columns, making 64; 69 becomes 72, while 64 and
  // anything from 70 up stay as scaled.
  if (w <= 69 && w % 8 != 0)
    cv::copyMakeBorder(dst, dst, 0, 0, 0, 8 - w % 8, cv::BORDER_CONSTANT,
                       cv::Scalar(127, 127, 127, 0));
  vyr_log(0, "%d, %d => %d, %d => %d, %d", src.cols, src.rows, w, height, dst.cols, dst.rows);
}

TextLine crnn_extract_name(cv::Mat image, int type, char mode) {
  return guarded("crnn_extract_name", [&]() -> TextLine {
    if (image.empty()) {
      vyr_log(0, "crnn_extract empty");
      return TextLine();
    }
    CrnnNet* net = loadedNet(type);
    if (net == nullptr) return TextLine();
    // Computed in floating point before patch_image does its integer scaling, so an overlong line
    // is refused before any pixel work.
    if (!fitsWidth(static_cast<double>(image.cols) * net->inputHeight / image.rows, image, "crnn_extract_name"))
      return TextLine();
    cv::Mat blurred;
    if (!prepareLine(image, blurred)) return TextLine();
    cv::Mat input;
    patch_image(blurred, input, 0, net->inputHeight);
    // patch_image reports failure only through an empty result, for example when the width
    // truncates to 0.
    if (input.empty()) return TextLine();
    // Takes the width from the finished image, since padding may have made it larger than the
    // scaled width.
    net->resizeShape(0, input.cols);
    return net->repidRec(input, 0, mode, kLineThreshold);
  });
}
