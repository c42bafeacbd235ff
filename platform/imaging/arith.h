// Arithmetic with a constant, in place. Float forms are plain IEEE arithmetic; integer
// forms compute saturate(roundHalfEven((x op c) * 2^-sf)).
#pragma once

#include "imaging/core.h"

namespace imaging {

template <class T>
Status mulC(T c, T* p, int step, Size roi, int channels = 1) {
  static_assert(std::is_floating_point_v<T>, "integer forms take a scale factor");
  const int n = roi.width * channels;
  return forRowsInPlace(p, step, n, roi, [=](T* d) {
    for (int i = 0; i < n; ++i) d[i] *= c;
  });
}

template <class T>
Status addC(T c, T* p, int step, Size roi, int channels = 1) {
  static_assert(std::is_floating_point_v<T>, "integer forms take a scale factor");
  const int n = roi.width * channels;
  return forRowsInPlace(p, step, n, roi, [=](T* d) {
    for (int i = 0; i < n; ++i) d[i] += c;
  });
}

template <class T>
Status addCScaled(T c, T* p, int step, Size roi, int sf, int channels = 1) {
  const int n = roi.width * channels;
  const SatRoundScaled<T> cvt{sf};
  return forRowsInPlace(p, step, n, roi, [=](T* d) {
    for (int i = 0; i < n; ++i) d[i] = cvt(static_cast<long long>(d[i]) + c);
  });
}

// dst = saturate(roundHalfEven((src - c) * 2^-sf)).
template <class T>
Status subCScaled(const T* src, int srcStep, T c, T* dst, int dstStep, Size roi, int sf, int channels = 1) {
  const int n = roi.width * channels;
  const SatRoundScaled<T> cvt{sf};
  return forRows(src, srcStep, n, dst, dstStep, n, roi, [=](const T* s, T* d) {
    for (int i = 0; i < n; ++i) d[i] = cvt(static_cast<long long>(s[i]) - c);
  });
}

}  // namespace imaging
