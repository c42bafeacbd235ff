// YUV and YCbCr conversions of 8-bit pixels. Every form computes its formula in double
// precision and stores saturate(roundHalfEven(x)).
#pragma once

#include "imaging/core.h"

namespace imaging {

// Analog YUV planes (U and V about 128) to interleaved RGB: the three planes share `srcStep`.
//   R = Y + 1.140 (V - 128)
//   G = Y - 0.394 (U - 128) - 0.581 (V - 128)
//   B = Y + 2.032 (U - 128)
Status yuvToRgb8uP3C3(const unsigned char* const planes[3], int srcStep, unsigned char* dst, int dstStep, Size roi);

// BT.601 studio range on samples first, first + 1, first + 2 of `channels`-sample pixels
// (R, G, B or Y, Cb, Cr in that order); the other samples of dst are not written. Source
// and destination may be the same buffer. `channels` 3 or 4 and `first` 0..channels - 3,
// else errBadArg.
//   Y  =  0.257 R + 0.504 G + 0.098 B + 16
//   Cb = -0.148 R - 0.291 G + 0.439 B + 128
//   Cr =  0.439 R - 0.368 G - 0.071 B + 128
Status rgbToYcbcr8u(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi, int channels,
                    int first);
// The inverse:
//   R = 1.164 (Y - 16) + 1.596 (Cr - 128)
//   G = 1.164 (Y - 16) - 0.813 (Cr - 128) - 0.392 (Cb - 128)
//   B = 1.164 (Y - 16) + 2.017 (Cb - 128)
Status ycbcrToRgb8u(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi, int channels,
                    int first);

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

// The same RGB to analog YUV from interleaved RGB into three planes (Y, U, V) that share
// `dstStep`.
Status rgbToYuvAnalogC3P3(const unsigned char* src, int srcStep, unsigned char* const planes[3], int dstStep, Size roi);

}  // namespace imaging
