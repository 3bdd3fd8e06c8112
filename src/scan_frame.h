// What one scan knows about the frame it reads, for the length of that scan:
// how far the scan scaled the frame up to its working width, and how far it
// turned the zone to level it. A scan entry holds them in a FrameScale
// guard; the stages ask lowResolutionFrame() and turnedLowResolutionFrame().
// Not an installed header: applications neither see nor set it.
#pragma once

// Sets the working frame's upscale (working columns per column of the
// image scanned, 1 or more) and a zone turn of 0 while it lives; the
// previous values come back when it ends, on every path out of the scan.
class FrameScale {
 public:
  explicit FrameScale(double upscale);
  ~FrameScale();
  FrameScale(const FrameScale&) = delete;
  FrameScale& operator=(const FrameScale&) = delete;

 private:
  double saved_;
  double savedTurn_;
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

// The angle in degrees by which the location turned line 1 of the zone to
// level it, for the rest of the scan (each location sets it anew).
void setZoneTurn(double degrees);

// A low-resolution frame whose zone was turned by 2 degrees or more: its
// glyphs, a few pixels wide, were resampled by the upscale and again by the
// deskew, which blurs away the strokes that tell look-alikes apart (a D's
// stem, an H's crossbar against an M's vee).
bool turnedLowResolutionFrame();

// The state behind these, defined with the library's other process-wide
// state (global.cpp): the frame's upscale, whether the raised constant is
// suspended, and the zone's turn.
extern double g_frame_upscale;
extern bool g_plain_binarisation;
extern double g_zone_turn;
