/*
 * Halves or doubles a float plane with a separable five-tap Gaussian, repeating edge samples
 * beyond the border. Each output row is built in two passes: the source rows around it are blended
 * into one padded line in the caller's buffer, then that line is filtered across into the
 * destination. The buffer is sized from the source width in both directions and carries nothing
 * from one output row to the next. Source and destination must not overlap, because later output
 * rows read source rows again.
 */
#include "imaging/pyramid.h"

#include <algorithm>

namespace imaging {

namespace {

// The buffers hold one filtered source row with two replicated samples on each side, so the
// row pass needs no index clamping.
constexpr int kMargin = 2;

Status bufferSize(int srcWidth, int* bytes) {
  if (!bytes) return errNullPtr;
  // The cap keeps the byte count within int: at the largest width, 536870907, it is 536870911 * 4
  // = 2147483644.
  if (srcWidth <= 0 || srcWidth > (0x7fffffff / static_cast<int>(sizeof(float))) - 2 * kMargin) return errSize;
  *bytes = (srcWidth + 2 * kMargin) * static_cast<int>(sizeof(float));
  return ok;
}

Status checkPair(const float* src, int srcStep, Size srcRoi, float* dst, int dstStep, Size dstRoi,
                 const unsigned char* buffer) {
  if (!buffer) return errNullPtr;
  if (Status s = checkRegion(src, srcStep, srcRoi, srcRoi.width); s != ok) return s;
  return checkRegion(dst, dstStep, dstRoi, dstRoi.width);
}

const float* clampedRow(const float* src, int step, int y, int h) { return rowAt(src, step, std::clamp(y, 0, h - 1)); }

// Needs w >= 1 and t[0..w-1] already filled; with w = 1 all four margin samples copy the single
// value.
void padRow(float* t, int w) {
  t[-2] = t[-1] = t[0];
  t[w] = t[w + 1] = t[w - 1];
}

}  // namespace

Status pyrDownGauss5x5BufferSize(int srcWidth, int* bytes) { return bufferSize(srcWidth, bytes); }
Status pyrUpGauss5x5BufferSize(int srcWidth, int* bytes) { return bufferSize(srcWidth, bytes); }

Status pyrDownGauss5x5(const float* src, int srcStep, Size srcRoi, float* dst, int dstStep, unsigned char* buffer) {
  const Size dstRoi{(srcRoi.width + 1) / 2, (srcRoi.height + 1) / 2};
  if (Status s = checkPair(src, srcStep, srcRoi, dst, dstStep, dstRoi, buffer); s != ok) return s;
  const int w = srcRoi.width, h = srcRoi.height;
  // t[-2] is the buffer's first float, so the buffer must be aligned for float.
  float* t = reinterpret_cast<float*>(buffer) + kMargin;
  for (int y = 0; y < dstRoi.height; ++y) {
    const float* a = clampedRow(src, srcStep, 2 * y - 2, h);
    const float* b = clampedRow(src, srcStep, 2 * y - 1, h);
    const float* c = clampedRow(src, srcStep, 2 * y, h);
    const float* d = clampedRow(src, srcStep, 2 * y + 1, h);
    const float* e = clampedRow(src, srcStep, 2 * y + 2, h);
    for (int x = 0; x < w; ++x) t[x] = a[x] + 4.0f * b[x] + 6.0f * c[x] + 4.0f * d[x] + e[x];
    padRow(t, w);
    float* o = rowAt(dst, dstStep, y);
    for (int x = 0; x < dstRoi.width; ++x) {
      const float* s = t + 2 * x;
      // The column pass leaves its weight sum of 16 in t, so one scale by 1 / (16 * 16) normalises
      // both passes. For w = 5 the last output, x = 2, reads up to t[6], the end of the right
      // margin.
      o[x] = (s[-2] + 4.0f * s[-1] + 6.0f * s[0] + 4.0f * s[1] + s[2]) * (1.0f / 256.0f);
    }
  }
  return ok;
}

Status pyrUpGauss5x5(const float* src, int srcStep, Size srcRoi, float* dst, int dstStep, unsigned char* buffer) {
  const Size dstRoi{2 * srcRoi.width, 2 * srcRoi.height};
  if (srcRoi.width > 0x3fffffff || srcRoi.height > 0x3fffffff) return errSize;
  if (Status s = checkPair(src, srcStep, srcRoi, dst, dstStep, dstRoi, buffer); s != ok) return s;
  const int w = srcRoi.width, h = srcRoi.height;
  float* t = reinterpret_cast<float*>(buffer) + kMargin;
  for (int y = 0; y < dstRoi.height; ++y) {
    const int m = y / 2;
    const float* b = clampedRow(src, srcStep, m, h);
    // Even rows lie on source row m and weigh it 1-6-1 with its neighbours; odd rows lie halfway
    // between m and m + 1. For h = 3, row 5 has m = 2 and the clamp makes both rows 2, so the last
    // row repeats.
    if (y % 2 == 0) {
      const float* a = clampedRow(src, srcStep, m - 1, h);
      const float* c = clampedRow(src, srcStep, m + 1, h);
      for (int x = 0; x < w; ++x) t[x] = (a[x] + 6.0f * b[x] + c[x]) * 0.125f;
    } else {
      const float* c = clampedRow(src, srcStep, m + 1, h);
      for (int x = 0; x < w; ++x) t[x] = (b[x] + c[x]) * 0.5f;
    }
    padRow(t, w);
    float* o = rowAt(dst, dstStep, y);
    for (int x = 0; x < w; ++x) {
      o[2 * x] = (t[x - 1] + 6.0f * t[x] + t[x + 1]) * 0.125f;
      o[2 * x + 1] = (t[x] + t[x + 1]) * 0.5f;
    }
  }
  return ok;
}

}  // namespace imaging
