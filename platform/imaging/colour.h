// Colour conversions on float samples: the 3x4 colour twist on three planes, and RGB to
// HLS and back on interleaved three-channel pixels.
#pragma once

#include "imaging/core.h"

namespace imaging {

// In place on three planes of one region size (each plane with its own row step):
//   out_i = t[i][0] * in_0 + t[i][1] * in_1 + t[i][2] * in_2 + t[i][3]
// summed in that order in single precision. The three planes must be distinct (errBadArg).
Status colourTwistP3I(float* const planes[3], const int steps[3], Size roi, const float twist[3][4]);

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

// ---- Analog YUV on 8-bit interleaved pixels --------------------------------------------
// Three samples a pixel, computed in double from the unrounded luma and each result rounded
// to nearest (halves to even) and saturated to 0..255:
//   Y = 0.299 R + 0.587 G + 0.114 B,  U = 0.492 (B - Y) + 128,  V = 0.877 (R - Y) + 128;
//   R = Y + 1.140 (V - 128),  G = Y - 0.394 (U - 128) - 0.581 (V - 128),  B = Y + 2.032 (U - 128).
// Source and destination may be the same buffer.
namespace yuv_detail {
template <class F>
Status mapPixels8uC3(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi, F f) {
  return forRows(src, srcStep, roi.width * 3, dst, dstStep, roi.width * 3, roi,
                 [&](const unsigned char* s, unsigned char* d) {
                   for (int x = 0; x < 3 * roi.width; x += 3) {
                     double a = s[x], b = s[x + 1], c = s[x + 2];
                     f(a, b, c);
                     d[x] = saturate<unsigned char>(roundHalfEven(a));
                     d[x + 1] = saturate<unsigned char>(roundHalfEven(b));
                     d[x + 2] = saturate<unsigned char>(roundHalfEven(c));
                   }
                 });
}
}  // namespace yuv_detail

inline Status rgbToYuvAnalog(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi) {
  return yuv_detail::mapPixels8uC3(src, srcStep, dst, dstStep, roi, [](double& r, double& g, double& b) {
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    const double u = 0.492 * (b - y) + 128.0, v = 0.877 * (r - y) + 128.0;
    r = y;
    g = u;
    b = v;
  });
}

inline Status yuvAnalogToRgb(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi) {
  return yuv_detail::mapPixels8uC3(src, srcStep, dst, dstStep, roi, [](double& y, double& u, double& v) {
    const double r = y + 1.140 * (v - 128.0);
    const double g = y - 0.394 * (u - 128.0) - 0.581 * (v - 128.0);
    const double b = y + 2.032 * (u - 128.0);
    y = r;
    u = g;
    v = b;
  });
}

}  // namespace imaging
