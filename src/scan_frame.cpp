#include "scan_frame.h"

#include <algorithm>

#include "global.h"

FrameScale::FrameScale(double upscale) : saved_(g_frame_upscale) { g_frame_upscale = std::max(1.0, upscale); }

FrameScale::~FrameScale() { g_frame_upscale = saved_; }

bool lowResolutionFrame() { return g_frame_upscale >= 2.0; }

PlainBinarisation::PlainBinarisation() : saved_(g_plain_binarisation) { g_plain_binarisation = true; }

PlainBinarisation::~PlainBinarisation() { g_plain_binarisation = saved_; }

bool raisedBinarisation() { return lowResolutionFrame() && !g_plain_binarisation; }
