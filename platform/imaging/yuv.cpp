/*
 * Converts 8-bit pixels between RGB and YUV or YCbCr, one row at a time. The two interleaved YCbCr
 * directions share convertSamples, which checks the channel layout and hands each triple to a
 * per-pixel function. The planar forms check their three planes themselves and find the matching
 * plane rows with a counter that advances with the row helper. Every stored sample passes through
 * toByte.
 */
#include "imaging/yuv.h"

#include <algorithm>

namespace imaging {
namespace {

// saturate(roundHalfEven(x)) for the finite values 8-bit inputs give: clamp, then round by
// adding and removing 1.5 * 2^52 (exact halves go to even in the FPU's default mode), which
// is cheaper than nearbyint.
inline unsigned char toByte(double v) {
  const double magic = 6755399441055744.0;
  // Clamping first keeps the sum below between 2^52 and 2^53, where neighbouring doubles are 1
  // apart, so the addition itself rounds: 2.5 becomes 2 and 3.5 becomes 4.
  const double c = std::min(std::max(v, 0.0), 255.0);
  // The brackets matter: a build that lets the compiler reassociate floating-point sums could
  // cancel magic and lose the rounding.
  return static_cast<unsigned char>(static_cast<int>((c + magic) - magic));
}

inline void toYcbcr(const unsigned char* s, unsigned char* d) {
  const double r = s[0], g = s[1], b = s[2];
  d[0] = toByte(0.257 * r + 0.504 * g + 0.098 * b + 16.0);
  // Both chroma rows have coefficients that sum to zero, so a grey pixel gives exactly 128 after
  // rounding. White gives Y = 0.859 * 255 + 16 = 235.045, stored as 235.
  d[1] = toByte(-0.148 * r - 0.291 * g + 0.439 * b + 128.0);
  d[2] = toByte(0.439 * r - 0.368 * g - 0.071 * b + 128.0);
}

inline void toRgb(const unsigned char* s, unsigned char* d) {
  // Y = 235 with neutral chroma gives 1.164 * 219 = 254.9, stored as 255; Y below 16 goes negative
  // and is clamped to 0.
  const double y = 1.164 * (s[0] - 16.0), cb = s[1] - 128.0, cr = s[2] - 128.0;
  d[0] = toByte(y + 1.596 * cr);
  d[1] = toByte(y - 0.813 * cr - 0.392 * cb);
  d[2] = toByte(y + 2.017 * cb);
}

template <class PixelFn>
Status convertSamples(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi, int channels,
                      int first, PixelFn fn) {
  // Three channels allow only first = 0, four allow 0 or 1.
  if ((channels != 3 && channels != 4) || first < 0 || first > channels - 3) return errBadArg;
  const int w = roi.width;
  return forRows(src, srcStep, w * channels, dst, dstStep, w * channels, roi,
                 [=](const unsigned char* s, unsigned char* d) {
                   for (int x = 0; x < w; ++x) {
                     // Read the whole triple before writing: source and destination may alias.
                     const unsigned char in[3] = {s[x * channels + first], s[x * channels + first + 1],
                                                  s[x * channels + first + 2]};
                     fn(in, d + x * channels + first);
                   }
                 });
}

}  // namespace

Status yuvToRgb8uP3C3(const unsigned char* const planes[3], int srcStep, unsigned char* dst, int dstStep, Size roi) {
  if (!planes) return errNullPtr;
  for (int c = 0; c < 3; ++c)
    if (Status s = checkRegion(planes[c], srcStep, roi, roi.width); s != ok) return s;
  const int w = roi.width;
  // Only dst is walked by the helper, so y tracks the plane rows. This relies on the helper
  // visiting each row once, from the top down.
  int y = 0;
  return forRowsInPlace(dst, dstStep, 3 * w, roi, [&](unsigned char* d) {
    const unsigned char* py = rowAt(planes[0], srcStep, y);
    const unsigned char* pu = rowAt(planes[1], srcStep, y);
    const unsigned char* pv = rowAt(planes[2], srcStep, y);
    for (int x = 0; x < w; ++x) {
      const double l = py[x], u = pu[x] - 128.0, v = pv[x] - 128.0;
      d[3 * x] = toByte(l + 1.140 * v);
      d[3 * x + 1] = toByte(l - 0.394 * u - 0.581 * v);
      d[3 * x + 2] = toByte(l + 2.032 * u);
    }
    ++y;
  });
}

Status rgbToYcbcr8u(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi, int channels,
                    int first) {
  return convertSamples(src, srcStep, dst, dstStep, roi, channels, first, toYcbcr);
}

Status ycbcrToRgb8u(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi, int channels,
                    int first) {
  return convertSamples(src, srcStep, dst, dstStep, roi, channels, first, toRgb);
}

Status rgbToYuvAnalogC3P3(const unsigned char* src, int srcStep, unsigned char* const planes[3], int dstStep,
                          Size roi) {
  if (!planes) return errNullPtr;
  // forRows is given only the first plane, so the other two have to be checked here.
  for (int c = 0; c < 3; ++c)
    if (Status s = checkRegion(planes[c], dstStep, roi, roi.width); s != ok) return s;
  const int w = roi.width;
  int y = 0;
  return forRows(src, srcStep, 3 * w, planes[0], dstStep, w, roi, [&](const unsigned char* s, unsigned char* py) {
    unsigned char* pu = rowAt(planes[1], dstStep, y);
    unsigned char* pv = rowAt(planes[2], dstStep, y);
    for (int x = 0; x < w; ++x) {
      const double r = s[3 * x], g = s[3 * x + 1], b = s[3 * x + 2];
      const double l = 0.299 * r + 0.587 * g + 0.114 * b;
      py[x] = toByte(l);
      pu[x] = toByte(0.492 * (b - l) + 128.0);
      // Saturation matters here: pure red has l = 76.245 and V = 0.877 * 178.755 + 128 = 284.8,
      // stored as 255.
      pv[x] = toByte(0.877 * (r - l) + 128.0);
    }
    ++y;
  });
}

}  // namespace imaging
