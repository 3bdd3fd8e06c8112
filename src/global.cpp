/*
 * Defines the library's shared state with its starting values, along with small accessors and the
 * claim that admits one scan-interface call at a time. The claim is a single atomic pointer: null
 * means free, otherwise it points to the holder's name. The other variables have no locking of
 * their own, so callers depend on holding the claim while they use the data of a scan.
 */
#include "global.h"

#include <sys/time.h>

#include "error_def.h"
#include "vyr_log.h"

int g_new_camera = 1;
int g_debug_show = 0;
int g_set_detect_mode = 0;
int g_detect_mode = 0;
int g_scan_none = 0;
int CUT_SIZE = 480;
int CHAR_TEMPLATE_WIDTH = 0;
int CHAR_TEMPLATE_HEIGHT = 0;
int g_total_count = 0;

NEXT_FRAME g_next_frame = {0, 0.f, 0.f, 0.f, 0.f};

std::vector<cv::Rect> g_posRect;
std::vector<cv::Rect> g_posRect1;
std::vector<cv::Rect> g_posRect2;
std::vector<cv::Rect> g_posRect3;
std::vector<cv::Rect> g_posRect1_rgb;
std::vector<cv::Rect> g_posRect2_rgb;
std::vector<cv::Rect> g_posRect3_rgb;
std::vector<cv::Rect> g_posRect_no_blank;
std::vector<cv::Rect> g_posRect3_no_blank;
cv::Mat g_line12;
cv::Mat g_line12_2;
cv::Mat g_line1, g_line2, g_line3;
cv::Mat g_rapidRec_line_1, g_rapidRec_line_2, g_rapidRec_line_3;
int g_line1_edge = 0, g_line2_edge = 0, g_line3_edge = 0;
int g_aCharWidth = 0, g_aCharHeight = 0;
// The scan's own frame (scan_frame.h): not declared in an installed header.
double g_frame_upscale = 1.0;
bool g_plain_binarisation = false;
double g_zone_turn = 0.0;

cv::Mat g_cropimg;
cv::Mat g_faceimg;

thread_local KeptMser g_kept_mser;

PASSPORT_OCR_RESULT passport_ocr_result = {};
OCR_RESULT card_result = {};

const char* lineformat_90_head = "LLXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";
const char* lineformat_60 = "XXXNNNNNNNNNNNNNNNNNNNLNNNNNNNLLLLLLLLLLLLLLLLLLLLNNNNNNNNNN";
const char* lineformat_60_L = "XXLXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";
const char* lineformat_60_N = "XXNXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";
const char* lineformat_90 = "XXLLLNNNNNNNNNNNNNLLLOOOOOOOOONNNNNNNLNNNNNNNLLLNNNNNNNNNNNN";
const char* lineformat_line3 = "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLL";

int ocr_sum_conf = 0;
int ocr_min_conf = 0;
int pos_min_conf = -1;
int ocr_mean_conf = 0;
int ocr_min_conf1 = 0;
int pos_min_conf1 = -1;
int ocr_conf[88] = {0};

std::atomic<const char*> g_interface_holder{nullptr};
EngineThreads g_engine_threads;

// Swaps in the name only if the pointer is null. On failure the exchange loads the current holder
// into expected, which is how the log can name it. who must not be null, as null means free. The
// acquire order pairs with the release below, so a new holder sees what the previous one wrote.
int vyr_claim_interface(const char* who) {
  const char* expected = nullptr;
  if (g_interface_holder.compare_exchange_strong(expected, who, std::memory_order_acquire)) return 0;
  vyr_log(1, "%s: %s (%s), result %d", who, errorText(VYR_ERR_BUSY), expected ? expected : "?", VYR_ERR_BUSY);
  return VYR_ERR_BUSY;
}

// Does not check who holds the claim: call it only after a claim that returned 0, or another
// call's claim is dropped.
void vyr_release_interface() { g_interface_holder.store(nullptr, std::memory_order_release); }

// Sets both sizes together so that g_total_count stays their product: 20 x 30 gives 600.
void setTotalCount(int width, int height, int camera) {
  CHAR_TEMPLATE_HEIGHT = height;
  g_total_count = width * height;
  g_new_camera = camera;
  CHAR_TEMPLATE_WIDTH = width;
}

int isNewCamera() { return g_new_camera; }
// Zero and negative values count as old, whereas isNewCamera returns the stored number as it is.
int isOldCamera() { return g_new_camera <= 0 ? 1 : 0; }
// Only exactly 1 turns the display on; any other value leaves it off.
bool isDebugShow() { return g_debug_show == 1; }
void setDebugShow(int show) { g_debug_show = show; }
void setDetectMode(int mode) { g_set_detect_mode = mode; }
int getDetectMode() { return g_set_detect_mode; }

// 2 s and 500000 us give 2500.0. The wall clock can be set back, so a difference of two readings
// may be negative.
double vyr_get_current_time() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0;
}
