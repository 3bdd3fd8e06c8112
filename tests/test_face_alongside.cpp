// The face search run on a second thread during the reading gives, byte for
// byte, what it gives run after the reading: the code, the whole record, the
// face crop and the page crop. On the committed pages with the released
// models (skipped when models-release has not been built), so that the real
// face network and the real recognisers run at the same time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "global.h"
#include "passport_locate2.h"
#include "test_scan_fixtures.h"
#include "vyr_crnn.h"
#include "vyrocr.h"

using namespace scanfx;

namespace {

struct Outcome {
  int location = 0;
  int code = 0;
  OCR_RESULT record;
  cv::Mat face;
  cv::Mat crop;
};

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int y = 0; y < a.rows; ++y)
    if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
  return true;
}

// The page at the working width, as the scan entry makes it.
cv::Mat workingFrame(const std::string& file) {
  const cv::Mat image = cv::imread(file, cv::IMREAD_COLOR);
  if (image.empty() || image.cols == 1600) return image;
  cv::Mat frame;
  const double s = image.cols / 1600.0;
  cv::resize(image, frame, cv::Size(1600, static_cast<int>(std::round(image.rows / s))), 0, 0, cv::INTER_LINEAR);
  return frame;
}

// Locates the page afresh and reads it, the face search alongside or after.
Outcome analyse(cv::Mat& frame, bool alongside) {
  Outcome o;
  crnn_forget_runs();
  g_faceimg.release();
  g_cropimg.release();
  int sz1 = 0, sz2 = 0;
  o.location = passport_location(frame, sz1, sz2);
  clearOcrResult(o.record);
  if (o.location != 0) return o;
  o.code = vyr_passport_result_analysis(frame, o.record, alongside);
  o.face = g_faceimg.clone();
  o.crop = g_cropimg.clone();
  return o;
}

struct Case {
  std::string file;  // under tests/data
  int mode;          // detect mode
};

std::vector<Case> cases() {
  std::vector<Case> v;
  int index = 0;
  for (const Page& p : pages()) {
    if (p["kind"] == "odd_lengths") continue;
    const std::string file = "pages/" + p.name + ".png";
    // Under the sanitizer a few pages; plainly every page in mode 1 and every
    // fourth in mode 2.
    if (underSanitizer()) {
      if (index % 6 == 0) v.push_back({file, index % 12 == 0 ? 1 : 2});
    } else {
      v.push_back({file, 1});
      if (index % 4 == 0) v.push_back({file, 2});
    }
    ++index;
  }
  for (int mode : {1, 2}) v.push_back({"real_face/page.jpg", mode});
  for (const char* f : {"real_pages/spaced_visa_two_readings.png", "real_pages/zero_as_u_docno.png",
                        "misread_pages/cut_right.png", "misread_pages/birth_740812.png"})
    v.push_back({f, 2});
  // Located, and refused by the reader: a red stamp across line 1 of a grey copy.
  v.push_back({"zone_pages/stamp_red_round_grey.png", 1});
  return v;
}

class FaceAlongside : public ReleasedModels {};

TEST_F(FaceAlongside, SameCodeRecordAndCropsAsAfterTheReading) {
  int read = 0, failed = 0, faces = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.file + " mode " + std::to_string(c.mode));
    cv::Mat frame = workingFrame(kData + "/" + c.file);
    ASSERT_FALSE(frame.empty());
    FixedMode fixed(c.mode);
    const Outcome along = analyse(frame, true);
    const Outcome after = analyse(frame, false);
    ASSERT_EQ(along.location, after.location);
    if (along.location != 0) continue;
    EXPECT_EQ(along.code, after.code);
    EXPECT_EQ(std::memcmp(&along.record, &after.record, sizeof(OCR_RESULT)), 0);
    EXPECT_TRUE(sameBytes(along.face, after.face));
    EXPECT_TRUE(sameBytes(along.crop, after.crop));
    // A failed reading keeps no face crop, whichever way the search ran.
    if (along.code < 0) {
      EXPECT_TRUE(along.face.empty());
      std::printf("reading failed (%d): %s mode %d\n", along.code, c.file.c_str(), c.mode);
      ++failed;
    }
    if (along.code == 0) ++read;
    if (!along.face.empty()) ++faces;
  }
  // The comparison covered readings, crops and a failed reading.
  EXPECT_GT(read, 0);
  EXPECT_GT(faces, 0);
  EXPECT_GT(failed, 0);
  std::printf("read %d, failed %d, with a face %d\n", read, failed, faces);
}

}  // namespace
