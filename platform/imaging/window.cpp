/*
 * Multiplies a float vector in place by a symmetric cosine window.
 */
#include "imaging/window.h"

#include <numbers>

namespace imaging {

Status winBlackmanInPlace(float* v, int n, double alpha) {
  if (!v) return errNullPtr;
  if (n < 2) return errSize;
  // Dividing by n - 1 brings the angle to a full turn at the last sample; n = 1 would divide by
  // zero.
  const double k = 2 * std::numbers::pi / (n - 1);
  for (int i = 0; i < n; ++i)
    v[i] = static_cast<float>(v[i] * ((alpha + 1) / 2 - 0.5 * std::cos(k * i) - alpha / 2 * std::cos(2 * k * i)));
  return ok;
}

Status winHammingInPlace(float* v, int n) {
  if (!v) return errNullPtr;
  if (n < 2) return errSize;
  const double k = 2 * std::numbers::pi / (n - 1);
  for (int i = 0; i < n; ++i) v[i] = static_cast<float>(v[i] * (0.54 - 0.46 * std::cos(k * i)));
  return ok;
}

}  // namespace imaging
