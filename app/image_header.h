// The size an image file's header declares, read without decoding the image,
// so the test driver can refuse files that would decode to gigabytes before
// any pixel memory is taken.
#pragma once
#include <cstdint>
#include <string>

// Images whose header declares more pixels than this are not decoded.
constexpr int64_t kMaxImagePixels = 100000000;

struct ImageHeader {
  std::string format;  // "png", "jpeg", "bmp", "tiff", "webp", "pnm" or "sunras"
  int64_t width = 0;
  int64_t height = 0;
};

// Reads the width and height from the header of a PNG, JPEG (the first
// frame header), BMP, TIFF or BigTIFF (the first image), WebP (VP8, VP8L,
// VP8X), PNM (P1 to P6, PF, Pf) or Sun raster file. 0 with `header` filled;
// -1 when the file cannot be opened; -2 when it is none of these formats or
// its header is cut short or damaged. The file's name is not looked at.
int read_image_header(const char* path, ImageHeader& header);

// Whether the header declares more than kMaxImagePixels pixels.
bool declares_too_many_pixels(const ImageHeader& header);
