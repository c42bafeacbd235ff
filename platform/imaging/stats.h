// Plane statistics of single-channel float planes. Sums and means accumulate in double in
// row order, so a result does not depend on how a caller cuts its work.
#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

#include "imaging/core.h"

namespace imaging {

inline Status sum(const float* p, int step, Size roi, double* s) {
  if (!s) return errNullPtr;
  double acc = 0;
  const int w = roi.width;
  const Status st = forRowsInPlace(p, step, w, roi, [&](const float* r) {
    for (int x = 0; x < w; ++x) acc += r[x];
  });
  if (st == ok) *s = acc;
  return st;
}

inline Status mean(const float* p, int step, Size roi, double* m) {
  if (!m) return errNullPtr;
  double s = 0;
  const Status st = sum(p, step, roi, &s);
  if (st == ok) *m = s / (static_cast<double>(roi.width) * roi.height);
  return st;
}

// The smallest sample and its position; on equal values the first in row order wins.
// NaN samples are passed over (a plane of NaN only reports +inf at (0, 0)).
inline Status minIndex(const float* p, int step, Size roi, float* minVal, int* ix, int* iy) {
  if (!minVal || !ix || !iy) return errNullPtr;
  float best = std::numeric_limits<float>::infinity();
  int bx = 0, by = 0, y = 0;
  const int w = roi.width;
  const Status st = forRowsInPlace(p, step, w, roi, [&](const float* r) {
    for (int x = 0; x < w; ++x)
      if (r[x] < best) {
        best = r[x];
        bx = x;
        by = y;
      }
    ++y;
  });
  if (st != ok) return st;
  *minVal = best;
  *ix = bx;
  *iy = by;
  return ok;
}

// ---- Integer planes ----------------------------------------------------------------------
// Mean of an 8- or 16-bit plane: the sum is exact (64-bit integers), the division in double.
template <class T>
requires std::is_integral_v<T> Status mean(const T* p, int step, Size roi, double* m) {
  if (!m) return errNullPtr;
  long long acc = 0;
  const int w = roi.width;
  const Status st = forRowsInPlace(p, step, w, roi, [&](const T* r) {
    long long row = 0;
    for (int x = 0; x < w; ++x) row += r[x];
    acc += row;
  });
  if (st == ok) *m = static_cast<double>(acc) / (static_cast<double>(roi.width) * roi.height);
  return st;
}

// The smallest sample of an 8- or 16-bit plane.
template <class T>
requires std::is_integral_v<T> Status minValue(const T* p, int step, Size roi, T* minVal) {
  if (!minVal) return errNullPtr;
  T best = std::numeric_limits<T>::max();
  const int w = roi.width;
  const Status st = forRowsInPlace(p, step, w, roi, [&](const T* r) {
    for (int x = 0; x < w; ++x) best = r[x] < best ? r[x] : best;
  });
  if (st == ok) *minVal = best;
  return st;
}

// ---- L2 norm of an integer plane -----------------------------------------------------------
// sqrt(sum of v^2) over the region: the sum is exact (64-bit integers), the root in double.
template <class T>
requires std::is_integral_v<T> Status normL2(const T* p, int step, Size roi, double* value) {
  if (!value) return errNullPtr;
  unsigned long long acc = 0;
  const int w = roi.width;
  const Status st = forRowsInPlace(p, step, w, roi, [&](const T* r) {
    for (int x = 0; x < w; ++x) acc += static_cast<unsigned long long>(static_cast<long long>(r[x]) * r[x]);
  });
  if (st == ok) *value = std::sqrt(static_cast<double>(acc));
  return st;
}

// ---- Largest sample ----------------------------------------------------------------------
// The largest sample of a plane of any sample type; NaN samples are passed over (a plane of
// NaN only reports the type's lowest value).
template <class T>
Status maxValue(const T* p, int step, Size roi, T* maxVal) {
  if (!maxVal) return errNullPtr;
  T best = std::numeric_limits<T>::lowest();
  const int w = roi.width;
  const Status st = forRowsInPlace(p, step, w, roi, [&](const T* r) {
    for (int x = 0; x < w; ++x) best = r[x] > best ? r[x] : best;
  });
  if (st == ok) *maxVal = best;
  return st;
}

}  // namespace imaging
