#include "scan_frame.h"

#include <algorithm>
#include <cmath>

#include "global.h"

namespace {

// A level scan of a real page lies within half a degree; the renderer's
// small turned pages are turned 3 to 6 degrees.
constexpr double kTurnedZone = 2.0;

}  // namespace

FrameScale::FrameScale(double upscale) : saved_(g_frame_upscale), savedTurn_(g_zone_turn) {
  g_frame_upscale = std::max(1.0, upscale);
  g_zone_turn = 0.0;
}

FrameScale::~FrameScale() {
  g_frame_upscale = saved_;
  g_zone_turn = savedTurn_;
}

bool lowResolutionFrame() { return g_frame_upscale >= 2.0; }

PlainBinarisation::PlainBinarisation() : saved_(g_plain_binarisation) { g_plain_binarisation = true; }

PlainBinarisation::~PlainBinarisation() { g_plain_binarisation = saved_; }

bool raisedBinarisation() { return lowResolutionFrame() && !g_plain_binarisation; }

void setZoneTurn(double degrees) { g_zone_turn = std::isfinite(degrees) ? degrees : 0.0; }

bool turnedLowResolutionFrame() { return lowResolutionFrame() && std::fabs(g_zone_turn) >= kTurnedZone; }
