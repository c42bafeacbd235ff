// One-dimensional float vector operations, in place. Complex vectors are interleaved
// (re, im) pairs and their length `n` counts complex values. NaN samples pass the
// thresholds unchanged.
#pragma once

#include <algorithm>

#include "imaging/core.h"

namespace imaging {

namespace detail {
inline Status checkVec(const float* a, const float* b, int n) {
  if (!a || !b) return errNullPtr;
  return n > 0 ? ok : errSize;
}
}  // namespace detail

inline Status vecZero(float* v, int n) {
  if (Status s = detail::checkVec(v, v, n); s != ok) return s;
  std::fill_n(v, n, 0.0f);
  return ok;
}

// v -= c
inline Status vecSubC(float c, float* v, int n) {
  if (Status s = detail::checkVec(v, v, n); s != ok) return s;
  for (int i = 0; i < n; ++i) v[i] -= c;
  return ok;
}

// v *= c
inline Status vecMulC(float c, float* v, int n) {
  if (Status s = detail::checkVec(v, v, n); s != ok) return s;
  for (int i = 0; i < n; ++i) v[i] *= c;
  return ok;
}

// v *= src, element by element
inline Status vecMul(const float* src, float* v, int n) {
  if (Status s = detail::checkVec(src, v, n); s != ok) return s;
  for (int i = 0; i < n; ++i) v[i] *= src[i];
  return ok;
}

// Samples below `level` become `level`.
inline Status vecThresholdLT(float* v, int n, float level) {
  if (Status s = detail::checkVec(v, v, n); s != ok) return s;
  for (int i = 0; i < n; ++i) v[i] = v[i] < level ? level : v[i];
  return ok;
}

// Samples above `level` become `level`.
inline Status vecThresholdGT(float* v, int n, float level) {
  if (Status s = detail::checkVec(v, v, n); s != ok) return s;
  for (int i = 0; i < n; ++i) v[i] = v[i] > level ? level : v[i];
  return ok;
}

// Complex product v[k] *= src[k] over n complex values.
inline Status vecMulComplex(const float* src, float* v, int n) {
  if (Status s = detail::checkVec(src, v, n); s != ok) return s;
  for (int k = 0; k < n; ++k) {
    const float a = v[2 * k], b = v[2 * k + 1], c = src[2 * k], d = src[2 * k + 1];
    v[2 * k] = a * c - b * d;
    v[2 * k + 1] = a * d + b * c;
  }
  return ok;
}

// Scales n complex values by n real factors: v[k] *= gain[k].
inline Status vecMulRealComplex(const float* gain, float* v, int n) {
  if (Status s = detail::checkVec(gain, v, n); s != ok) return s;
  for (int k = 0; k < n; ++k) {
    v[2 * k] *= gain[k];
    v[2 * k + 1] *= gain[k];
  }
  return ok;
}

}  // namespace imaging
