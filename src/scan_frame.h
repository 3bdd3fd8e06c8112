// What one scan knows about the frame it reads, for the length of that scan:
// how far the scan scaled the frame up to its working width. A scan entry
// holds it in a FrameScale guard; the stages ask lowResolutionFrame(). Not
// an installed header: applications neither see nor set it.
#pragma once

// Sets the working frame's upscale (working columns per column of the
// image scanned, 1 or more) while it lives; the previous value comes back
// when it ends, on every path out of the scan.
class FrameScale {
 public:
  explicit FrameScale(double upscale);
  ~FrameScale();
  FrameScale(const FrameScale&) = delete;
  FrameScale& operator=(const FrameScale&) = delete;

 private:
  double saved_;
};

// The frame being scanned was scaled up twice or more: a page scanned at 800
// pixels' width or less, whose glyphs reach the lines blurred.
bool lowResolutionFrame();

// The lines of a low-resolution frame are binarised with a raised constant
// (preprocess.h). While a PlainBinarisation lives they are binarised at the
// detect mode's own constant instead: the second reading of a small scan
// whose first reading was refused.
class PlainBinarisation {
 public:
  PlainBinarisation();
  ~PlainBinarisation();
  PlainBinarisation(const PlainBinarisation&) = delete;
  PlainBinarisation& operator=(const PlainBinarisation&) = delete;

 private:
  bool saved_;
};

// Whether the lines of this frame are binarised with the raised constant.
bool raisedBinarisation();

// The state behind these, defined with the library's other process-wide
// state (global.cpp): the frame's upscale, and whether the raised constant
// is suspended.
extern double g_frame_upscale;
extern bool g_plain_binarisation;
