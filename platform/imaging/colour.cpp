#include "imaging/colour.h"

#include <cmath>

namespace imaging {
namespace {

inline void pixelToHls(float r, float g, float b, float* out) {
  const float mx = std::max(r, std::max(g, b));
  const float mn = std::min(r, std::min(g, b));
  const float l = (mx + mn) * 0.5f;
  float h = 0.0f, s = 0.0f;
  if (mx != mn) {
    const float d = mx - mn;
    s = l <= 0.5f ? d / (mx + mn) : d / (2.0f - mx - mn);
    if (r == mx)
      h = (g - b) / d;
    else if (g == mx)
      h = 2.0f + (b - r) / d;
    else
      h = 4.0f + (r - g) / d;
    h /= 6.0f;
    if (h < 0.0f) h += 1.0f;
    if (h >= 1.0f) h -= 1.0f;  // -tiny + 1 rounds to 1
  }
  out[0] = h;
  out[1] = l;
  out[2] = s;
}

// The hue ramp at position h (in sixths of a turn, any value): p below 1/6 of the way up,
// q on the plateau, p again past 2/3.
inline float hueRamp(float p, float q, float h) {
  h -= 6.0f * std::floor(h / 6.0f);
  if (h < 1.0f) return p + (q - p) * h;
  if (h < 3.0f) return q;
  if (h < 4.0f) return p + (q - p) * (4.0f - h);
  return p;
}

inline void pixelToRgb(float h, float l, float s, float* out) {
  if (s == 0.0f) {
    out[0] = out[1] = out[2] = l;
    return;
  }
  const float q = l <= 0.5f ? l * (1.0f + s) : l + s - l * s;
  const float p = 2.0f * l - q;
  const float h6 = h * 6.0f;
  out[0] = hueRamp(p, q, h6 + 2.0f);
  out[1] = hueRamp(p, q, h6);
  out[2] = hueRamp(p, q, h6 - 2.0f);
}

template <class PixelFn>
Status convertC3(const float* src, int srcStep, float* dst, int dstStep, Size roi, PixelFn fn) {
  const int w = roi.width;
  return forRows(src, srcStep, 3 * w, dst, dstStep, 3 * w, roi, [w, fn](const float* s, float* d) {
    for (int x = 0; x < w; ++x) {
      float out[3];
      fn(s[3 * x], s[3 * x + 1], s[3 * x + 2], out);
      d[3 * x] = out[0];
      d[3 * x + 1] = out[1];
      d[3 * x + 2] = out[2];
    }
  });
}

}  // namespace

Status colourTwistP3I(float* const planes[3], const int steps[3], Size roi, const float twist[3][4]) {
  if (!planes || !steps || !twist) return errNullPtr;
  for (int k = 0; k < 3; ++k)
    if (Status s = checkRegion(planes[k], steps[k], roi, roi.width); s != ok) return s;
  if (planes[0] == planes[1] || planes[1] == planes[2] || planes[0] == planes[2]) return errBadArg;
  float t[3][4];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) t[i][j] = twist[i][j];
  const int w = roi.width;
  for (int y = 0; y < roi.height; ++y) {
    float* __restrict a = rowAt(planes[0], steps[0], y);
    float* __restrict b = rowAt(planes[1], steps[1], y);
    float* __restrict c = rowAt(planes[2], steps[2], y);
    for (int x = 0; x < w; ++x) {
      const float p = a[x], q = b[x], r = c[x];
      a[x] = t[0][0] * p + t[0][1] * q + t[0][2] * r + t[0][3];
      b[x] = t[1][0] * p + t[1][1] * q + t[1][2] * r + t[1][3];
      c[x] = t[2][0] * p + t[2][1] * q + t[2][2] * r + t[2][3];
    }
  }
  return ok;
}

Status rgbToHls(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
  return convertC3(src, srcStep, dst, dstStep, roi, pixelToHls);
}

Status hlsToRgb(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
  return convertC3(src, srcStep, dst, dstStep, roi, pixelToRgb);
}

}  // namespace imaging
