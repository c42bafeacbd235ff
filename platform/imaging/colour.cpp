#include "imaging/colour.h"

#include <cmath>

namespace imaging {
namespace {

// The conversions below compute every candidate and select among them rather than branch,
// so that the compiler turns each row into vector code; every value comes from the same
// operations, in the same order, as the textbook branches.

inline void pixelToHls(float r, float g, float b, float* out) {
  const float mx = std::max(r, std::max(g, b));
  const float mn = std::min(r, std::min(g, b));
  const float l = (mx + mn) * 0.5f;
  const float d = mx - mn;
  const float sDark = d / (mx + mn), sLight = d / (2.0f - mx - mn);
  const float hr = (g - b) / d, hg = 2.0f + (b - r) / d, hb = 4.0f + (r - g) / d;
  float h = r == mx ? hr : g == mx ? hg : hb;
  h /= 6.0f;
  h = h < 0.0f ? h + 1.0f : h;
  h = h >= 1.0f ? h - 1.0f : h;  // -tiny + 1 rounds to 1
  const bool grey = mx == mn;
  out[0] = grey ? 0.0f : h;
  out[1] = l;
  out[2] = grey ? 0.0f : l <= 0.5f ? sDark : sLight;
}

// floor(x) for every float x, NaN and infinities included, with arithmetic that vectorises
// on the baseline instruction set: adding and removing 2^23 rounds a smaller magnitude to a
// whole number, and floats of magnitude 2^23 and more are whole already.
inline float floorWhole(float x) {
  const float m = x < 0.0f ? -8388608.0f : 8388608.0f;
  const float t = (x + m) - m;
  const float f = t > x ? t - 1.0f : t;
  return std::fabs(x) < 8388608.0f ? f : x;
}

// The hue ramp at position h (in sixths of a turn, any value): p below 1/6 of the way up,
// q on the plateau, p again past 2/3.
inline float hueRamp(float p, float q, float h) {
  h -= 6.0f * floorWhole(h / 6.0f);
  const float up = p + (q - p) * h;
  const float down = p + (q - p) * (4.0f - h);
  return h < 1.0f ? up : h < 3.0f ? q : h < 4.0f ? down : p;
}

// A grey pixel (s = 0) needs no case of its own: q = p = l exactly, so every ramp gives l.
inline void pixelToRgb(float h, float l, float s, float* out) {
  const float q = l <= 0.5f ? l * (1.0f + s) : l + s - l * s;
  const float p = 2.0f * l - q;
  const float h6 = h * 6.0f;
  out[0] = hueRamp(p, q, h6 + 2.0f);
  out[1] = hueRamp(p, q, h6);
  out[2] = hueRamp(p, q, h6 - 2.0f);
}

// Rows are converted a chunk of pixels at a time through three planar buffers on the stack:
// the planar loop in the middle is what the compiler vectorises, and the pixel function, a
// template argument, is inlined into it.
constexpr int kChunk = 256;

template <void (*fn)(float, float, float, float*)>
Status convertC3(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
  const int w = roi.width;
  return forRows(src, srcStep, 3 * w, dst, dstStep, 3 * w, roi, [w](const float* s, float* d) {
    alignas(32) float a[kChunk], b[kChunk], c[kChunk];
    for (int x0 = 0; x0 < w; x0 += kChunk) {
      const int n = std::min(kChunk, w - x0);
      const float* in = s + 3 * x0;
      for (int i = 0; i < n; ++i) {
        a[i] = in[3 * i];
        b[i] = in[3 * i + 1];
        c[i] = in[3 * i + 2];
      }
      for (int i = 0; i < n; ++i) {
        float out[3];
        fn(a[i], b[i], c[i], out);
        a[i] = out[0];
        b[i] = out[1];
        c[i] = out[2];
      }
      float* o = d + 3 * x0;
      for (int i = 0; i < n; ++i) {
        o[3 * i] = a[i];
        o[3 * i + 1] = b[i];
        o[3 * i + 2] = c[i];
      }
    }
  });
}

using Twist = float[3][4];

// One pixel of the twist, the sums in the documented order.
inline void twistPixel(const Twist& t, float p, float q, float r, float& a, float& b, float& c) {
  a = t[0][0] * p + t[0][1] * q + t[0][2] * r + t[0][3];
  b = t[1][0] * p + t[1][1] * q + t[1][2] * r + t[1][3];
  c = t[2][0] * p + t[2][1] * q + t[2][2] * r + t[2][3];
}

Status checkPlanes(const float* const planes[3], const int steps[3], Size roi) {
  for (int k = 0; k < 3; ++k)
    if (Status s = checkRegion(planes[k], steps[k], roi, roi.width); s != ok) return s;
  if (planes[0] == planes[1] || planes[1] == planes[2] || planes[0] == planes[2]) return errBadArg;
  return ok;
}

void copyTwist(const float twist[3][4], Twist& t) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) t[i][j] = twist[i][j];
}

}  // namespace

Status colourTwistP3I(float* const planes[3], const int steps[3], Size roi, const float twist[3][4]) {
  if (!planes || !steps || !twist) return errNullPtr;
  if (Status s = checkPlanes(planes, steps, roi); s != ok) return s;
  Twist t;
  copyTwist(twist, t);
  const int w = roi.width;
  for (int y = 0; y < roi.height; ++y) {
    float* __restrict a = rowAt(planes[0], steps[0], y);
    float* __restrict b = rowAt(planes[1], steps[1], y);
    float* __restrict c = rowAt(planes[2], steps[2], y);
    for (int x = 0; x < w; ++x) twistPixel(t, a[x], b[x], c[x], a[x], b[x], c[x]);
  }
  return ok;
}

Status colourTwistC3P3(const float* src, int srcStep, float* const planes[3], const int steps[3], Size roi,
                       const float twist[3][4]) {
  if (!planes || !steps || !twist) return errNullPtr;
  if (Status s = checkRegion(src, srcStep, roi, 3 * roi.width); s != ok) return s;
  if (Status s = checkPlanes(planes, steps, roi); s != ok) return s;
  Twist t;
  copyTwist(twist, t);
  const int w = roi.width;
  for (int y = 0; y < roi.height; ++y) {
    const float* __restrict in = rowAt(src, srcStep, y);
    float* __restrict a = rowAt(planes[0], steps[0], y);
    float* __restrict b = rowAt(planes[1], steps[1], y);
    float* __restrict c = rowAt(planes[2], steps[2], y);
    for (int x = 0; x < w; ++x) twistPixel(t, in[3 * x], in[3 * x + 1], in[3 * x + 2], a[x], b[x], c[x]);
  }
  return ok;
}

Status colourTwistP3C3(const float* const planes[3], const int steps[3], float* dst, int dstStep, Size roi,
                       const float twist[3][4]) {
  if (!planes || !steps || !twist) return errNullPtr;
  if (Status s = checkRegion(dst, dstStep, roi, 3 * roi.width); s != ok) return s;
  if (Status s = checkPlanes(planes, steps, roi); s != ok) return s;
  Twist t;
  copyTwist(twist, t);
  const int w = roi.width;
  for (int y = 0; y < roi.height; ++y) {
    const float* __restrict a = rowAt(planes[0], steps[0], y);
    const float* __restrict b = rowAt(planes[1], steps[1], y);
    const float* __restrict c = rowAt(planes[2], steps[2], y);
    float* __restrict out = rowAt(dst, dstStep, y);
    for (int x = 0; x < w; ++x) twistPixel(t, a[x], b[x], c[x], out[3 * x], out[3 * x + 1], out[3 * x + 2]);
  }
  return ok;
}

Status rgbToHls(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
  return convertC3<pixelToHls>(src, srcStep, dst, dstStep, roi);
}

Status hlsToRgb(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
  return convertC3<pixelToRgb>(src, srcStep, dst, dstStep, roi);
}

}  // namespace imaging
