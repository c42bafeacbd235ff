/*
 * Convolves a float plane by accumulation: each kernel tap adds a scaled, shifted source row to
 * the output row, keeping the inner loop on contiguous samples.
 */
#include "imaging/filter2d.h"

#include <algorithm>

namespace imaging {

Status filter2D(const float* src, int srcStep, float* dst, int dstStep, Size roi, const float* kernel, Size kernelSize,
                int anchorX, int anchorY) {
  if (!kernel) return errNullPtr;
  if (Status s = checkRegion(src, srcStep, roi, roi.width); s != ok) return s;
  if (Status s = checkRegion(dst, dstStep, roi, roi.width); s != ok) return s;
  const int kw = kernelSize.width, kh = kernelSize.height;
  if (kw < 1 || kh < 1 || anchorX < 0 || anchorX >= kw || anchorY < 0 || anchorY >= kh) return errBadArg;
  const int w = roi.width;
  for (int y = 0; y < roi.height; ++y) {
    float* __restrict d = rowAt(dst, dstStep, y);
    // The output row itself is the accumulator, so it has to start at zero.
    std::fill_n(d, w, 0.0f);
    for (int j = 0; j < kh; ++j) {
      // Kernel rows run upwards through the source: with anchorY = 1, j = 0 reads row y + 1 and j
      // = 2 row y - 1.
      const float* srcRow = rowAt(src, srcStep, y + anchorY - j) + anchorX;
      for (int i = 0; i < kw; ++i) {
        const float k = kernel[j * kw + i];
        const float* __restrict s = srcRow - i;
        for (int x = 0; x < w; ++x) d[x] += k * s[x];
      }
    }
  }
  return ok;
}

}  // namespace imaging
