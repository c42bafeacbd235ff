// Magnitudes of complex vectors.
#pragma once

#include <cmath>

#include "imaging/core.h"

namespace imaging {

// Interleaved complex (re, im, re, im, ...): mag[k] = |c[k]| for n complex values.
inline Status magnitudeInterleaved(const float* c, float* mag, int n) {
  if (!c || !mag) return errNullPtr;
  if (n <= 0) return errSize;
  for (int k = 0; k < n; ++k) mag[k] = std::sqrt(c[2 * k] * c[2 * k] + c[2 * k + 1] * c[2 * k + 1]);
  return ok;
}

// Split complex: mag[k] = sqrt(re[k]^2 + im[k]^2).
inline Status magnitudeSplit(const float* re, const float* im, float* mag, int n) {
  if (!re || !im || !mag) return errNullPtr;
  if (n <= 0) return errSize;
  for (int k = 0; k < n; ++k) mag[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
  return ok;
}

}  // namespace imaging
