/*
 * Smooths a float plane in one pass, weighting three neighbouring source rows directly for each
 * output sample, with no work buffer.
 */
#include "imaging/gauss.h"

namespace imaging {

Status filterGauss3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
  // The two extra samples are the left and right border.
  if (Status s = checkRegion(src, srcStep, roi, roi.width + 2); s != ok) return s;
  if (Status s = checkRegion(dst, dstStep, roi, roi.width); s != ok) return s;
  for (int y = 0; y < roi.height; ++y) {
    const float* a = rowAt(src, srcStep, y - 1);
    const float* b = rowAt(src, srcStep, y);
    const float* c = rowAt(src, srcStep, y + 1);
    float* d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) {
      const float up = a[x - 1] + 2 * a[x] + a[x + 1];
      const float mid = b[x - 1] + 2 * b[x] + b[x + 1];
      const float down = c[x - 1] + 2 * c[x] + c[x + 1];
      // The weights total 16, so a constant plane of 5 sums to 80 and stays 5.
      d[x] = (up + 2 * mid + down) * (1.0f / 16);
    }
  }
  return ok;
}

}  // namespace imaging
