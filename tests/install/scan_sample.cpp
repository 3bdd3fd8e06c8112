// An application of the installed package: scan_sample <models dir> <image>.
#include <cstdio>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <vyrocr/global.h>
#include <vyrocr/vyrocr.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  // The codes the interface's header names are there for the application to
  // compare with: a directory without models is VYR_ERR_MODEL_LOAD.
  const std::string missing = std::string(argv[1]) + "/no-such-directory";
  const int refused = vyrocr_init(missing.c_str(), "cpu", 1);
  if (refused != VYR_ERR_MODEL_LOAD) {
    std::fprintf(stderr, "start-up without models gave %d, not VYR_ERR_MODEL_LOAD (%d)\n", refused,
                 VYR_ERR_MODEL_LOAD);
    return 3;
  }
  if (errorText(VYR_ERR_BUSY) == nullptr) {
    std::fprintf(stderr, "VYR_ERR_BUSY has no text\n");
    return 3;
  }
  if (vyrocr_init(argv[1], "cpu", 1) != 0) return 2;
  setDetectMode(1);  // one still image: geometric location, no motion gate
  cv::Mat page = cv::imread(argv[2]);
  OCR_RESULT result;
  const int r = vyrocr_scan_mat(page, 0, result);
  std::printf("scan: %d %d %s %s\n", r, result.cert_type, result.id, result.mrz);
  std::printf("library: %s\n", g_version_information);
  vyrocr_unInit();
  return r == 0 ? 0 : 1;
}
