// Norms of the difference of two blocks.
#pragma once

#include <type_traits>

#include "imaging/core.h"

namespace imaging {

// *value = the sum over the region of |src1 - src2|, exact (8- and 16-bit samples), as a double.
template <class T>
requires(std::is_integral_v<T> && sizeof(T) <= 2) Status
    normDiffL1(const T* src1, int src1Step, const T* src2, int src2Step, Size roi, double* value) {
  if (!value) return errNullPtr;
  if (Status s = checkRegion(src1, src1Step, roi, roi.width); s != ok) return s;
  if (Status s = checkRegion(src2, src2Step, roi, roi.width); s != ok) return s;
  // Runs of up to 2^15 samples keep an int sum of 16-bit differences from overflowing.
  constexpr int kRun = 1 << 15;
  long long total = 0;
  for (int y = 0; y < roi.height; ++y) {
    const T* a = rowAt(src1, src1Step, y);
    const T* b = rowAt(src2, src2Step, y);
    for (int x0 = 0; x0 < roi.width; x0 += kRun) {
      const int end = std::min(roi.width, x0 + kRun);
      int run = 0;
      for (int x = x0; x < end; ++x) {
        const int d = int{a[x]} - int{b[x]};
        run += d < 0 ? -d : d;
      }
      total += run;
    }
  }
  *value = static_cast<double>(total);
  return ok;
}

}  // namespace imaging
