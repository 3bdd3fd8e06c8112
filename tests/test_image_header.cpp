// The image sizes read from file headers, so that the driver refuses files
// that would decode to more than 100 million pixels before decoding them:
// real files of every format OpenCV writes, hand-made headers of huge images
// in each format's variants, and damaged or foreign files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "image_header.h"
#include "test_driver_fixtures.h"

using namespace driver_test;

namespace {

using Bytes = std::string;

void put(Bytes& b, uint64_t v, int n, bool big) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<char>((v >> (8 * (big ? n - 1 - i : i))) & 0xFF));
}

Bytes png(uint32_t w, uint32_t h) {
  Bytes b("\x89PNG\r\n\x1a\n", 8);
  put(b, 13, 4, true);
  b += "IHDR";
  put(b, w, 4, true);
  put(b, h, 4, true);
  b += Bytes("\x08\x02\x00\x00\x00", 5);
  return b;
}

// SOI, an APP0 segment, fill bytes, then a frame header of the given kind.
Bytes jpeg(int sof, uint32_t w, uint32_t h) {
  Bytes b("\xFF\xD8\xFF\xE0", 4);
  put(b, 16, 2, true);
  b += Bytes("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14);
  b += Bytes("\xFF\xFF\xFF", 3);
  b.push_back(static_cast<char>(sof));
  put(b, 17, 2, true);
  b.push_back(8);
  put(b, h, 2, true);
  put(b, w, 2, true);
  b += Bytes(10, '\0');
  return b;
}

Bytes bmp(int32_t w, int32_t h) {
  Bytes b = "BM";
  put(b, 54, 4, false);
  put(b, 0, 4, false);
  put(b, 54, 4, false);
  put(b, 40, 4, false);
  put(b, static_cast<uint32_t>(w), 4, false);
  put(b, static_cast<uint32_t>(h), 4, false);
  put(b, 1, 2, false);
  put(b, 24, 2, false);
  b += Bytes(24, '\0');
  return b;
}

// One image file directory with an unrelated tag first, then width and
// height of the given type (3 SHORT, 4 LONG, 16 LONG8).
Bytes tiff(bool big, bool bigTiff, int type, uint64_t w, uint64_t h) {
  Bytes b = big ? "MM" : "II";
  const int size = type == 3 ? 2 : type == 4 ? 4 : 8;
  if (bigTiff) {
    put(b, 43, 2, big);
    put(b, 8, 2, big);
    put(b, 0, 2, big);
    put(b, 16, 8, big);
    put(b, 3, 8, big);
  } else {
    put(b, 42, 2, big);
    put(b, 8, 4, big);
    put(b, 3, 2, big);
  }
  const uint64_t entries[3][2] = {{254, 0}, {256, w}, {257, h}};
  for (const auto& e : entries) {
    put(b, e[0], 2, big);
    put(b, e[0] == 254 ? 4 : type, 2, big);
    put(b, 1, bigTiff ? 8 : 4, big);
    const int vsize = e[0] == 254 ? 4 : size;
    put(b, e[1], vsize, big);
    b += Bytes((bigTiff ? 8 : 4) - vsize, '\0');
  }
  b += Bytes(8, '\0');
  return b;
}

Bytes webpVp8x(uint32_t w, uint32_t h) {
  Bytes b = "RIFF";
  put(b, 30, 4, false);
  b += "WEBPVP8X";
  put(b, 10, 4, false);
  put(b, 0, 4, false);
  put(b, w - 1, 3, false);
  put(b, h - 1, 3, false);
  return b;
}

Bytes sunras(uint32_t w, uint32_t h) {
  Bytes b("\x59\xa6\x6a\x95", 4);
  put(b, w, 4, true);
  put(b, h, 4, true);
  b += Bytes(20, '\0');
  return b;
}

Bytes encoded(const char* ext, const std::vector<int>& params = {}) {
  std::vector<uchar> buf;
  cv::Mat img(23, 37, CV_8UC3, cv::Scalar(10, 200, 90));
  EXPECT_TRUE(cv::imencode(ext, img, buf, params)) << ext;
  return Bytes(buf.begin(), buf.end());
}

class ImageHeaders : public ::testing::Test {
 protected:
  int read(const Bytes& bytes, ImageHeader& h) {
    write_file("f", bytes);
    return read_image_header("f", h);
  }
  TempCwd cwd_;
};

// Files that OpenCV writes read as 37 x 23 in every format the driver takes.
TEST_F(ImageHeaders, WrittenFilesGiveTheirSize) {
  const std::pair<const char*, Bytes> files[] = {
      {"png", encoded(".png")},        {"jpeg", encoded(".jpg")},
      {"jpeg", encoded(".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
      {"bmp", encoded(".bmp")},        {"tiff", encoded(".tiff")},
      {"webp", encoded(".webp", {cv::IMWRITE_WEBP_QUALITY, 50})},
      {"webp", encoded(".webp", {cv::IMWRITE_WEBP_QUALITY, 101})},  // lossless
      {"pnm", encoded(".ppm")},        {"pnm", encoded(".ppm", {cv::IMWRITE_PXM_BINARY, 0})},  // ASCII
      {"sunras", encoded(".ras")}};
  for (const auto& f : files) {
    ImageHeader h;
    ASSERT_EQ(read(f.second, h), 0) << f.first;
    EXPECT_EQ(h.format, f.first);
    EXPECT_EQ(h.width, 37) << f.first;
    EXPECT_EQ(h.height, 23) << f.first;
  }
}

struct Declared {
  const char* name;
  Bytes bytes;
  int64_t width, height;
  bool tooMany;
};

// Hand-made headers of huge images, around the limit of 100,000,000 pixels.
TEST_F(ImageHeaders, HugeImagesAreRecognisedBeforeDecoding) {
  const Declared cases[] = {
      {"png at the limit", png(10000, 10000), 10000, 10000, false},
      {"png one row more", png(10000, 10001), 10000, 10001, true},
      {"png 2^32-1 square", png(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFll, 0xFFFFFFFFll, true},
      {"baseline jpeg", jpeg(0xC0, 12000, 9000), 12000, 9000, true},
      {"progressive jpeg", jpeg(0xC2, 9000, 11111), 9000, 11111, false},
      {"bmp top-down", bmp(20000, -6000), 20000, 6000, true},
      {"tiff little-endian SHORT", tiff(false, false, 3, 60000, 2000), 60000, 2000, true},
      {"tiff big-endian LONG", tiff(true, false, 4, 100000, 1001), 100000, 1001, true},
      {"bigtiff LONG8", tiff(false, true, 16, 1ull << 40, 1ull << 40), 1ll << 40, 1ll << 40, true},
      {"webp canvas", webpVp8x(16383, 16383), 16383, 16383, true},
      {"pnm with a comment", "P6\n# made by hand\n 12000\t9000\n255\n", 12000, 9000, true},
      {"pnm huge sides", "P5 999999999999 999999999999 255\n", 999999999999ll, 999999999999ll, true},
      {"sun raster", sunras(10001, 9999), 10001, 9999, false},
  };
  for (const Declared& c : cases) {
    ImageHeader h;
    ASSERT_EQ(read(c.bytes, h), 0) << c.name;
    EXPECT_EQ(h.width, c.width) << c.name;
    EXPECT_EQ(h.height, c.height) << c.name;
    EXPECT_EQ(declares_too_many_pixels(h), c.tooMany) << c.name;
  }
}

// What is no image, or a header cut short or broken, reads as no header.
TEST_F(ImageHeaders, ForeignAndDamagedFilesHaveNoHeader) {
  const std::pair<const char*, Bytes> files[] = {
      {"text", "not an image"},
      {"empty", ""},
      {"png cut in IHDR", png(10, 10).substr(0, 18)},
      {"jpeg scan before frame", Bytes("\xFF\xD8\xFF\xDA\x00\x02", 6)},
      {"jpeg cut in a segment", jpeg(0xC0, 10, 10).substr(0, 10)},
      {"bmp with a negative width", bmp(-5, 5)},
      {"tiff directory past the end", Bytes("II*\0\xFF\xFF\x00\x00", 8)},
      {"tiff without width", tiff(false, false, 3, 10, 10).substr(0, 10) + Bytes(40, '\0')},
      {"webp of another chunk", Bytes("RIFF\x10\0\0\0WEBPXYZW", 16) + Bytes(20, '\0')},
      {"pnm without digits", "P6 x y 255\n"},
      {"gif", "GIF89a\x10\0\x10\0"},
  };
  for (const auto& f : files) {
    ImageHeader h;
    EXPECT_EQ(read(f.second, h), -2) << f.first;
  }
  ImageHeader h;
  EXPECT_EQ(read_image_header("no such file", h), -1);
}

}  // namespace
