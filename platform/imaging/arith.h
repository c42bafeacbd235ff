// Arithmetic with a constant, in place. Float forms are plain IEEE arithmetic; integer
// forms compute saturate(roundHalfEven((x op c) * 2^-sf)).
#pragma once

#include <functional>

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

// Two-operand integer forms: dst = saturate(roundHalfEven((src1 op src2) * 2^-sf)).
namespace detail {
template <class T, class Op>
Status combineScaled(const T* src1, int src1Step, const T* src2, int src2Step, T* dst, int dstStep, Size roi, int sf,
                     int channels, Op op) {
  if (Status s = checkRegion(src2, src2Step, roi, roi.width * channels); s != ok) return s;
  const int n = roi.width * channels;
  const SatRoundScaled<T> cvt{sf};
  int y = 0;
  return forRows(src1, src1Step, n, dst, dstStep, n, roi, [&](const T* a, T* d) {
    const T* b = rowAt(src2, src2Step, y++);
    if (sf == 0)
      for (int i = 0; i < n; ++i) d[i] = saturate<T>(op(static_cast<long long>(a[i]), static_cast<long long>(b[i])));
    else
      for (int i = 0; i < n; ++i) d[i] = cvt(op(static_cast<long long>(a[i]), static_cast<long long>(b[i])));
  });
}
}  // namespace detail

template <class T>
Status addScaled(const T* src1, int src1Step, const T* src2, int src2Step, T* dst, int dstStep, Size roi, int sf,
                 int channels = 1) {
  return detail::combineScaled(src1, src1Step, src2, src2Step, dst, dstStep, roi, sf, channels, std::plus<>{});
}

template <class T>
Status subScaled(const T* src1, int src1Step, const T* src2, int src2Step, T* dst, int dstStep, Size roi, int sf,
                 int channels = 1) {
  return detail::combineScaled(src1, src1Step, src2, src2Step, dst, dstStep, roi, sf, channels, std::minus<>{});
}

// Two-operand forms on float planes. In-place forms write src-op-dst into dst
// (dst = dst + src, dst = dst * src, dst = dst / src); out-of-place forms write
// dst = src1 - src2 and dst = src * c.
template <class T>
Status addInPlace(const T* src, int srcStep, T* dst, int dstStep, Size roi, int channels = 1) {
  const int n = roi.width * channels;
  return forRows(src, srcStep, n, dst, dstStep, n, roi, [n](const T* s, T* d) {
    for (int i = 0; i < n; ++i) d[i] += s[i];
  });
}

template <class T>
Status mulInPlace(const T* src, int srcStep, T* dst, int dstStep, Size roi, int channels = 1) {
  const int n = roi.width * channels;
  return forRows(src, srcStep, n, dst, dstStep, n, roi, [n](const T* s, T* d) {
    for (int i = 0; i < n; ++i) d[i] *= s[i];
  });
}

// Division by zero follows IEEE (an infinity or NaN), as the callers guard their divisors.
template <class T>
Status divInPlace(const T* src, int srcStep, T* dst, int dstStep, Size roi, int channels = 1) {
  const int n = roi.width * channels;
  return forRows(src, srcStep, n, dst, dstStep, n, roi, [n](const T* s, T* d) {
    for (int i = 0; i < n; ++i) d[i] /= s[i];
  });
}

template <class T>
Status sub(const T* src1, int src1Step, const T* src2, int src2Step, T* dst, int dstStep, Size roi, int channels = 1) {
  if (Status s = checkRegion(src2, src2Step, roi, roi.width * channels); s != ok) return s;
  const int n = roi.width * channels;
  int y = 0;
  return forRows(src1, src1Step, n, dst, dstStep, n, roi, [&](const T* a, T* d) {
    const T* b = rowAt(src2, src2Step, y++);
    for (int i = 0; i < n; ++i) d[i] = a[i] - b[i];
  });
}

template <class T>
Status mulC(const T* src, int srcStep, T c, T* dst, int dstStep, Size roi, int channels = 1) {
  const int n = roi.width * channels;
  return forRows(src, srcStep, n, dst, dstStep, n, roi, [=](const T* s, T* d) {
    for (int i = 0; i < n; ++i) d[i] = s[i] * c;
  });
}

template <class T>
Status sqrInPlace(T* p, int step, Size roi, int channels = 1) {
  const int n = roi.width * channels;
  return forRowsInPlace(p, step, n, roi, [n](T* d) {
    for (int i = 0; i < n; ++i) d[i] *= d[i];
  });
}

// dst = |src|.
template <class T>
Status abs(const T* src, int srcStep, T* dst, int dstStep, Size roi, int channels = 1) {
  const int n = roi.width * channels;
  return forRows(src, srcStep, n, dst, dstStep, n, roi, [n](const T* s, T* d) {
    for (int i = 0; i < n; ++i) d[i] = std::abs(s[i]);
  });
}

template <class T>
Status absInPlace(T* p, int step, Size roi, int channels = 1) {
  const int n = roi.width * channels;
  return forRowsInPlace(p, step, n, roi, [n](T* d) {
    for (int i = 0; i < n; ++i) d[i] = std::abs(d[i]);
  });
}

// ---- Products into a float accumulator -------------------------------------------------
// acc += src1 * src2 per sample, the product formed in float (exact for 8-bit and 16-bit).
template <class S>
Status addProduct(const S* src1, int src1Step, const S* src2, int src2Step, float* acc, int accStep, Size roi,
                  int channels = 1) {
  const int n = roi.width * channels;
  if (Status s = checkRegion(src2, src2Step, roi, n); s != ok) return s;
  int y = 0;
  return forRows(src1, src1Step, n, acc, accStep, n, roi, [&](const S* a, float* d) {
    const S* b = rowAt(src2, src2Step, y++);
    for (int i = 0; i < n; ++i) d[i] += static_cast<float>(a[i]) * static_cast<float>(b[i]);
  });
}

// ---- Saturating integer forms ----------------------------------------------------------
// |x|, saturated: the most negative value of a signed type becomes the largest
// (-32768 -> 32767 for 16-bit).
template <class T>
Status absSatInPlace(T* p, int step, Size roi, int channels = 1) {
  static_assert(std::is_integral_v<T> && std::is_signed_v<T>, "float planes use absInPlace");
  const int n = roi.width * channels;
  return forRowsInPlace(p, step, n, roi, [n](T* d) {
    for (int i = 0; i < n; ++i) {
      const T v = d[i] == std::numeric_limits<T>::min() ? std::numeric_limits<T>::max() : d[i];
      d[i] = v < 0 ? static_cast<T>(-v) : v;
    }
  });
}

}  // namespace imaging
