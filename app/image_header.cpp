/*
 * Finds an image's format name, width and height from its header fields, without decoding a pixel.
 * read_image_header chooses a parser by the leading magic bytes, and the parser fetches its fields
 * through one shared Reader, mostly at absolute offsets. The header is filled only when both sides
 * were found; a short read or an unexpected value ends as -2, and a file that cannot be opened as
 * -1. The PNM parser is the one that reads on sequentially, so it depends on where the previous
 * read left the stream.
 */
#include "image_header.h"

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int kCannotOpen = -1;
constexpr int kNoHeader = -2;

// Reads at absolute offsets of an open file; every read is bounds-checked by
// the file itself (a short read fails).
class Reader {
 public:
  // A null path counts as a file that cannot be opened. unique_ptr does not call its deleter on a
  // null pointer, so fclose never receives one.
  explicit Reader(const char* path) : file_(path ? std::fopen(path, "rb") : nullptr, &std::fclose) {}
  bool open() const { return file_ != nullptr; }

  bool bytes(int64_t at, void* out, std::size_t n) {
    // Seeking past the end succeeds; it is the short fread below that then reports the failure.
    if (at < 0 || fseeko(file_.get(), static_cast<off_t>(at), SEEK_SET) != 0) return false;
    return std::fread(out, 1, n, file_.get()) == n;
  }
  bool u8(int64_t at, uint32_t& v) {
    unsigned char b;
    if (!bytes(at, &b, 1)) return false;
    v = b;
    return true;
  }
  // Unsigned integers of n bytes (n <= 8), big- or little-endian.
  bool uint(int64_t at, int n, bool big, uint64_t& v) {
    unsigned char b[8];
    if (n < 1 || n > 8 || !bytes(at, b, static_cast<std::size_t>(n))) return false;
    v = 0;
    // The bytes 01 02 give 258 read as big-endian and 513 as little-endian.
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(b[big ? i : n - 1 - i]) << (8 * (n - 1 - i));
    return true;
  }
  // The next byte of a sequential read, or -1 at the end.
  int next() { return std::fgetc(file_.get()); }

 private:
  std::unique_ptr<FILE, int (*)(FILE*)> file_;
};

// Compares by length, not as strings, because several magics contain a NUL.
bool starts(const unsigned char* head, const char* magic, std::size_t n) { return std::memcmp(head, magic, n) == 0; }

int png(Reader& r, ImageHeader& h) {
  unsigned char chunk[4];
  uint64_t w = 0, ht = 0;
  // IHDR must be the first chunk: its type follows the 8-byte signature and the 4-byte chunk
  // length, then come width and height.
  if (!r.bytes(12, chunk, 4) || std::memcmp(chunk, "IHDR", 4) != 0 || !r.uint(16, 4, true, w) ||
      !r.uint(20, 4, true, ht))
    return kNoHeader;
  h = {"png", static_cast<int64_t>(w), static_cast<int64_t>(ht)};
  return 0;
}

// Walks the markers from the start of image to the first frame header.
int jpeg(Reader& r, ImageHeader& h) {
  // Starts behind the two-byte start marker. Each round moves at forward, so a file without a
  // frame header ends in a failed read.
  int64_t at = 2;
  for (;;) {
    uint32_t b = 0;
    if (!r.u8(at, b) || b != 0xFF) return kNoHeader;
    while (b == 0xFF) {  // fill bytes
      if (!r.u8(++at, b)) return kNoHeader;
    }
    const uint32_t marker = b;
    ++at;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA || marker == 0x00) return kNoHeader;  // data before a frame header
    // The length counts its own two bytes, so less than 2 is malformed, and adding it to at lands
    // on the next marker.
    uint64_t length = 0;
    if (!r.uint(at, 2, true, length) || length < 2) return kNoHeader;
    // C4, C8 and CC lie within the range of the frame headers but are not frame headers
    // themselves.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      uint64_t ht = 0, w = 0;
      // Behind the length come one byte of sample precision, then the height and only then the
      // width; 7 bytes cover all of it.
      if (length < 7 || !r.uint(at + 3, 2, true, ht) || !r.uint(at + 5, 2, true, w)) return kNoHeader;
      h = {"jpeg", static_cast<int64_t>(w), static_cast<int64_t>(ht)};
      return 0;
    }
    at += static_cast<int64_t>(length);
  }
}

int bmp(Reader& r, ImageHeader& h) {
  uint64_t dib = 0;
  if (!r.uint(14, 4, false, dib)) return kNoHeader;
  // The 12-byte header stores 16-bit sides, the longer ones 32-bit sides from the same offset.
  if (dib == 12) {
    uint64_t w = 0, ht = 0;
    if (!r.uint(18, 2, false, w) || !r.uint(20, 2, false, ht)) return kNoHeader;
    h = {"bmp", static_cast<int64_t>(w), static_cast<int64_t>(ht)};
    return 0;
  }
  if (dib < 16) return kNoHeader;
  uint64_t w = 0, ht = 0;
  if (!r.uint(18, 4, false, w) || !r.uint(22, 4, false, ht)) return kNoHeader;
  // Signed: a negative height is a top-down image of that many rows.
  const int64_t sw = static_cast<int32_t>(static_cast<uint32_t>(w));
  const int64_t sh = static_cast<int32_t>(static_cast<uint32_t>(ht));
  if (sw < 0) return kNoHeader;
  // The sides are already 64 bits wide, so negating the lowest 32-bit value cannot overflow.
  h = {"bmp", sw, sh < 0 ? -sh : sh};
  return 0;
}

// The first image file directory of a TIFF or BigTIFF file.
int tiff(Reader& r, ImageHeader& h, bool big, bool bigTiff) {
  uint64_t ifd = 0;
  if (!r.uint(bigTiff ? 8 : 4, bigTiff ? 8 : 4, big, ifd)) return kNoHeader;
  const int countSize = bigTiff ? 8 : 2;
  const int entrySize = bigTiff ? 20 : 12;
  const int valueAt = bigTiff ? 12 : 8;
  uint64_t entries = 0;
  // Halving the limit leaves room for the entry offsets added below, at most 65535 times 20 plus a
  // few bytes, so at cannot overflow.
  if (ifd > INT64_MAX / 2 || !r.uint(static_cast<int64_t>(ifd), countSize, big, entries) || entries > 65535)
    return kNoHeader;
  int64_t w = -1, ht = -1;
  // -1 marks a side not seen yet; the walk stops as soon as both are known.
  for (uint64_t i = 0; i < entries && (w < 0 || ht < 0); ++i) {
    const int64_t at = static_cast<int64_t>(ifd) + countSize + static_cast<int64_t>(i) * entrySize;
    uint64_t tag = 0, type = 0, value = 0;
    if (!r.uint(at, 2, big, tag) || !r.uint(at + 2, 2, big, type)) return kNoHeader;
    if (tag != 256 && tag != 257) continue;
    // Only the type's own size is read, as a short value stands at the front of its field. In a
    // big-endian file 100 is stored as 00 64 00 00, and reading all four bytes would give 6553600.
    const int size = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;  // SHORT, LONG, LONG8
    if (size == 0 || !r.uint(at + valueAt, size, big, value) || value > INT64_MAX) return kNoHeader;
    (tag == 256 ? w : ht) = static_cast<int64_t>(value);
  }
  if (w < 0 || ht < 0) return kNoHeader;
  h = {"tiff", w, ht};
  return 0;
}

int webp(Reader& r, ImageHeader& h) {
  unsigned char fourcc[4];
  if (!r.bytes(12, fourcc, 4)) return kNoHeader;
  uint64_t a = 0, b = 0;
  if (std::memcmp(fourcc, "VP8 ", 4) == 0) {
    unsigned char start[3];
    if (!r.bytes(23, start, 3) || start[0] != 0x9D || start[1] != 0x01 || start[2] != 0x2A ||
        !r.uint(26, 2, false, a) || !r.uint(28, 2, false, b))
      return kNoHeader;
    // The low 14 bits are the side; the upper two hold a scaling hint.
    h = {"webp", static_cast<int64_t>(a & 0x3FFF), static_cast<int64_t>(b & 0x3FFF)};
    return 0;
  }
  if (std::memcmp(fourcc, "VP8L", 4) == 0) {
    uint32_t sig = 0;
    if (!r.u8(20, sig) || sig != 0x2F || !r.uint(21, 4, false, a)) return kNoHeader;
    // Both sides are stored less one, packed into 14 bits each with the width lowest: stored
    // values 639 and 479 mean 640 x 480.
    h = {"webp", static_cast<int64_t>(a & 0x3FFF) + 1, static_cast<int64_t>((a >> 14) & 0x3FFF) + 1};
    return 0;
  }
  if (std::memcmp(fourcc, "VP8X", 4) == 0) {
    if (!r.uint(24, 3, false, a) || !r.uint(27, 3, false, b)) return kNoHeader;
    h = {"webp", static_cast<int64_t>(a) + 1, static_cast<int64_t>(b) + 1};
    return 0;
  }
  return kNoHeader;
}

// The next decimal number of a PNM header, skipping blanks and comments.
bool pnmNumber(Reader& r, int64_t& v) {
  int c = r.next();
  for (;;) {
    // The line end that stops a comment is left for the blank branch. At the end of the file the
    // outer loop breaks and the digit test fails.
    if (c == '#') {
      while (c != EOF && c != '\n' && c != '\r') c = r.next();
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      c = r.next();
    } else {
      break;
    }
  }
  if (c < '0' || c > '9') return false;
  v = 0;
  for (int digits = 0; c >= '0' && c <= '9'; c = r.next()) {
    // Twelve digits keep v below 10^12, far from overflowing.
    if (++digits > 12) return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

int pnm(Reader& r, ImageHeader& h) {
  unsigned char skip[2];
  int64_t w = 0, ht = 0;
  // The order matters: reading the two magic bytes at offset 0 leaves the stream at offset 2,
  // where the first number is looked for.
  if (!r.bytes(0, skip, 2) || !pnmNumber(r, w) || !pnmNumber(r, ht)) return kNoHeader;
  h = {"pnm", w, ht};
  return 0;
}

}  // namespace

int read_image_header(const char* path, ImageHeader& header) {
  Reader r(path);
  if (!r.open()) return kCannotOpen;
  unsigned char head[16] = {};
  if (!r.bytes(0, head, 4)) return kNoHeader;
  // A file of 4 to 15 bytes fails this read but keeps its leading bytes in head, so the formats
  // with a short magic are still tried.
  const bool long_head = r.bytes(0, head, sizeof head);
  if (long_head && starts(head, "\x89PNG\r\n\x1a\n", 8)) return png(r, header);
  if (head[0] == 0xFF && head[1] == 0xD8) return jpeg(r, header);
  if (starts(head, "BM", 2)) return bmp(r, header);
  if (starts(head, "II*\0", 4)) return tiff(r, header, false, false);
  if (starts(head, "MM\0*", 4)) return tiff(r, header, true, false);
  if (starts(head, "II+\0", 4)) return tiff(r, header, false, true);
  if (starts(head, "MM\0+", 4)) return tiff(r, header, true, true);
  // RIFF is a container shared with sound and video files; the type at offset 8 tells them apart.
  if (long_head && starts(head, "RIFF", 4) && starts(head + 8, "WEBP", 4)) return webp(r, header);
  if (head[0] == 'P' && ((head[1] >= '1' && head[1] <= '6') || head[1] == 'F' || head[1] == 'f')) return pnm(r, header);
  if (starts(head, "\x59\xa6\x6a\x95", 4)) {
    uint64_t w = 0, ht = 0;
    if (!r.uint(4, 4, true, w) || !r.uint(8, 4, true, ht)) return kNoHeader;
    header = {"sunras", static_cast<int64_t>(w), static_cast<int64_t>(ht)};
    return 0;
  }
  return kNoHeader;
}

// The rounded-down quotient loses nothing with whole numbers: for a limit of 10 and width 3 it is
// 3, so height 3 passes and height 4 is too many. A width of 0 is answered false before the
// division.
bool declares_too_many_pixels(const ImageHeader& h) {
  // Divided rather than multiplied: TIFF and PNM sides may be huge.
  return h.width > 0 && h.height > kMaxImagePixels / h.width;
}
