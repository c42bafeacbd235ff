// Colour conversions on float samples: the 3x4 colour twist on three planes, and RGB to
// HLS and back on interleaved three-channel pixels.
#pragma once

#include "imaging/core.h"

namespace imaging {

// In place on three planes of one region size (each plane with its own row step):
//   out_i = t[i][0] * in_0 + t[i][1] * in_1 + t[i][2] * in_2 + t[i][3]
// summed in that order in single precision. The three planes must be distinct (errBadArg).
Status colourTwistP3I(float* const planes[3], const int steps[3], Size roi, const float twist[3][4]);

// The same twist between interleaved three-channel pixels and three planes, with the same
// sums: C3P3 reads the pixels and writes the planes, P3C3 the other way. The planes must be
// distinct (errBadArg).
Status colourTwistC3P3(const float* src, int srcStep, float* const planes[3], const int steps[3], Size roi,
                       const float twist[3][4]);
Status colourTwistP3C3(const float* const planes[3], const int steps[3], float* dst, int dstStep, Size roi,
                       const float twist[3][4]);

// HLS with the hue as a fraction of a full turn: H in [0, 1), L and S in [0, 1] for RGB in
// [0, 1]. With M = max(R, G, B), m = min(R, G, B) and d = M - m:
//   L = (M + m) / 2;  S = H = 0 when d is 0, else S = d / (M + m) for L <= 0.5 and
//   d / (2 - M - m) above; H = (G - B) / d, 2 + (B - R) / d or 4 + (R - G) / d as R, G or B
//   is the largest (R first), divided by 6 and wrapped into [0, 1).
// RGB outside [0, 1] is converted as it stands, without clamping. Source and destination
// may be the same buffer.
Status rgbToHls(const float* src, int srcStep, float* dst, int dstStep, Size roi);

// The inverse: S = 0 gives grey L; otherwise q = L (1 + S) for L <= 0.5, else L + S - L S,
// p = 2 L - q, and each channel reads the piecewise-linear hue ramp between p and q at
// H + 1/3 (R), H (G) and H - 1/3 (B), the hue taken modulo 1 (so 0 and 1 are one colour).
// Inputs are not clamped here. Source and destination may be the same buffer.
Status hlsToRgb(const float* src, int srcStep, float* dst, int dstStep, Size roi);

}  // namespace imaging
