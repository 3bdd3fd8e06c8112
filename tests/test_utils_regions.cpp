// The MSER region search of the band check (mserRegions): its two polarities
// run side by side with kept searchers, and must give exactly what one plain
// cv::MSER search gives, regions and boxes in the same order; the dark half
// alone (mserDarkRegions) is the first part of that list.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "utils.h"

namespace {

const std::string kData = VYR_TEST_DATA_DIR;

struct Regions {
  std::vector<std::vector<cv::Point>> points;
  std::vector<cv::Rect> boxes;
};

Regions plain(const cv::Mat& plane, int delta, int minArea, int maxArea, double variation) {
  Regions r;
  cv::MSER::create(delta, minArea, maxArea, variation, 0.2, 200, 1.01, 0.003, 5)
      ->detectRegions(plane, r.points, r.boxes);
  return r;
}

Regions split(const cv::Mat& plane, int delta, int minArea, int maxArea, double variation) {
  Regions r;
  mserRegions(plane, delta, minArea, maxArea, variation, r.points, r.boxes);
  return r;
}

void expectSame(const Regions& want, const Regions& got, const std::string& what) {
  ASSERT_EQ(got.boxes.size(), want.boxes.size()) << what;
  ASSERT_EQ(got.points.size(), want.points.size()) << what;
  EXPECT_TRUE(got.boxes == want.boxes) << what;
  EXPECT_TRUE(got.points == want.points) << what;
}

// The plane the band check searches: the bottom 480 rows of the page at 1600
// columns, at three eighths, grey and blurred.
cv::Mat bandPlane(const cv::Mat& page) {
  cv::Mat frame = page;
  if (page.cols != 1600)
    cv::resize(page, frame, cv::Size(1600, static_cast<int>(std::round(page.rows * 1600.0 / page.cols))));
  cv::Mat small, grey;
  cv::resize(frame(cv::Rect(0, frame.rows - 481, frame.cols, 480)), small, cv::Size(600, 180));
  cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
  cv::GaussianBlur(grey, grey, cv::Size(3, 3), 1.0, 0.0);
  return grey;
}

std::vector<std::string> pageFiles() {
  std::vector<std::string> files;
  if (DIR* d = opendir((kData + "/pages").c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".png") files.push_back(kData + "/pages/" + name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  files.push_back(kData + "/real_face/page.jpg");
  return files;
}

// Every committed page, with both variations the band check uses; the
// searchers are kept from page to page, and one thread as well as two.
TEST(MserRegions, SameAsOnePlainSearchOnEveryCommittedPage) {
  const std::vector<std::string> files = pageFiles();
  ASSERT_GE(files.size(), 20u);
  const int threads = cv::getNumThreads();
  int searched = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const cv::Mat page = cv::imread(files[i], cv::IMREAD_COLOR);
    ASSERT_FALSE(page.empty()) << files[i];
    const cv::Mat plane = bandPlane(page);
    cv::setNumThreads(i % 3 == 2 ? 1 : 2);
    for (double variation : {0.5, static_cast<double>(0.8f)}) {
      const Regions want = plain(plane, 5, 8, 100, variation);
      ASSERT_FALSE(want.boxes.empty()) << files[i];
      expectSame(want, split(plane, 5, 8, 100, variation), files[i] + " variation " + std::to_string(variation));
      ++searched;
    }
  }
  cv::setNumThreads(threads);
  EXPECT_EQ(searched, static_cast<int>(files.size()) * 2);
}

// The dark half alone: the plain search lists the dark regions of the plane,
// then its light ones, which are the dark regions of the inverted plane.
TEST(MserRegions, DarkRegionsAreTheFirstHalfOfThePlainSearch) {
  const std::vector<std::string> files = pageFiles();
  for (std::size_t i = 0; i < files.size(); i += 4) {
    const cv::Mat plane = bandPlane(cv::imread(files[i], cv::IMREAD_COLOR));
    cv::Mat inverted;
    cv::bitwise_not(plane, inverted);
    for (double variation : {0.5, static_cast<double>(0.8f)}) {
      Regions dark, light;
      mserDarkRegions(plane, 5, 8, 100, variation, dark.points, dark.boxes);
      mserDarkRegions(inverted, 5, 8, 100, variation, light.points, light.boxes);
      ASSERT_FALSE(dark.boxes.empty()) << files[i];
      ASSERT_FALSE(light.boxes.empty()) << files[i];
      Regions both = dark;
      both.points.insert(both.points.end(), light.points.begin(), light.points.end());
      both.boxes.insert(both.boxes.end(), light.boxes.begin(), light.boxes.end());
      expectSame(plain(plane, 5, 8, 100, variation), both, files[i] + " variation " + std::to_string(variation));
    }
  }
  // Only a grey plane is searched; the lists are emptied first.
  Regions r;
  r.boxes.assign(3, cv::Rect(1, 1, 1, 1));
  r.points.resize(3);
  const cv::Mat colour(60, 80, CV_8UC3, cv::Scalar::all(128));
  mserDarkRegions(colour, 5, 8, 100, 0.5, r.points, r.boxes);
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_TRUE(r.points.empty());
}

// More parameter sets than are kept, in turn, on a view into a larger plane
// (rows not following each other): each search is still the plain one.
TEST(MserRegions, ParameterSetsInTurnAndViews) {
  const cv::Mat page = cv::imread(kData + "/pages/p07_dark.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(page.empty());
  const cv::Mat plane = bandPlane(page);
  const cv::Mat view = plane(cv::Rect(37, 11, 500, 150));
  ASSERT_FALSE(view.isContinuous());
  struct Params {
    int delta, minArea, maxArea;
    double variation;
  };
  const Params sets[] = {{5, 8, 100, 0.5}, {5, 8, 100, 0.8}, {3, 20, 400, 0.25}, {5, 8, 100, 0.5}, {3, 20, 400, 0.25}};
  for (int round = 0; round < 2; ++round)
    for (const Params& p : sets) {
      const std::string what = "delta " + std::to_string(p.delta) + " max area " + std::to_string(p.maxArea);
      expectSame(plain(view, p.delta, p.minArea, p.maxArea, p.variation),
                 split(view, p.delta, p.minArea, p.maxArea, p.variation), what);
    }
}

// Two threads searching at once each keep their own searchers.
TEST(MserRegions, ConcurrentCallersDoNotShareSearchers) {
  const cv::Mat a = bandPlane(cv::imread(kData + "/pages/p01_clean.png", cv::IMREAD_COLOR));
  const cv::Mat b = bandPlane(cv::imread(kData + "/pages/p06_noise.png", cv::IMREAD_COLOR));
  const Regions wantA = plain(a, 5, 8, 100, 0.5), wantB = plain(b, 5, 8, 100, 0.5);
  Regions gotA[4], gotB[4];
  std::thread other([&] {
    for (Regions& r : gotB) r = split(b, 5, 8, 100, 0.5);
  });
  for (Regions& r : gotA) r = split(a, 5, 8, 100, 0.5);
  other.join();
  for (int i = 0; i < 4; ++i) {
    expectSame(wantA, gotA[i], "first caller");
    expectSame(wantB, gotB[i], "second caller");
  }
}

// A colour plane is searched the plain (colour) way; a plane too small to
// search fails as the plain search does, and the next search is sound.
TEST(MserRegions, ColourPlanesAndTooSmallPlanes) {
  const cv::Mat page = cv::imread(kData + "/pages/p01_clean.png", cv::IMREAD_COLOR);
  cv::Mat colour;
  cv::resize(page(cv::Rect(0, 700, 1600, 480)), colour, cv::Size(300, 90));
  expectSame(plain(colour, 5, 8, 100, 0.5), split(colour, 5, 8, 100, 0.5), "colour");

  const cv::Mat tiny(2, 2, CV_8UC1, cv::Scalar(9));
  EXPECT_THROW(plain(tiny, 5, 8, 100, 0.5), cv::Exception);
  EXPECT_THROW(split(tiny, 5, 8, 100, 0.5), cv::Exception);
  const cv::Mat plane = bandPlane(page);
  expectSame(plain(plane, 5, 8, 100, 0.5), split(plane, 5, 8, 100, 0.5), "after a failure");
}

}  // namespace
