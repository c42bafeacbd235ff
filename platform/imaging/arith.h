// Arithmetic with a constant, in place. Float forms are plain IEEE arithmetic; integer
// forms compute saturate(roundHalfEven((x op c) * 2^-sf)).
#pragma once

#include <functional>

#include "imaging/core.h"

namespace imaging {

// Integer kernels of the scaled forms: 8- and 16-bit samples with scale factors 0..16 are
// worked in 32-bit integers, rounded by shifting (so the loops vectorise); every other case
// goes through the double formula. Both give saturate(roundHalfEven(x * 2^-sf)).
namespace scaled_detail {
inline constexpr int kMaxIntScale = 16;

template <class T>
inline constexpr bool kSmallInt = std::is_integral_v<T> && sizeof(T) <= 2;

// roundHalfEven(x * 2^-sf) for 0 <= sf <= kMaxIntScale and |x| < 2^30: floor(x / 2^sf) plus
// one where the remainder exceeds half, or equals it with an odd quotient.
struct ShiftHalfEven {
  int sf, bias, odd;
  explicit ShiftHalfEven(int s) : sf(s), bias(s > 0 ? (1 << (s - 1)) - 1 : 0), odd(s > 0 ? 1 : 0) {}
  int operator()(int x) const { return (x + bias + ((x >> sf) & odd)) >> sf; }
};

template <class T>
inline T clampTo(int v) {
  using L = std::numeric_limits<T>;
  return static_cast<T>(v < L::min() ? L::min() : v > L::max() ? L::max() : v);
}

template <class T>
inline bool intPath(int sf) {
  return kSmallInt<T> && sf >= 0 && sf <= kMaxIntScale;
}

// The same rounding in 16-bit lanes (twice as many a vector) for 8-bit operands, whose sums,
// differences and products with 0..256 fit them: x in -255..65280 with sf 0..8.
template <class L>
struct ShiftHalfEven16 {
  int sf;
  L bias, odd;
  explicit ShiftHalfEven16(int s)
      : sf(s), bias(static_cast<L>(s > 0 ? (1 << (s - 1)) - 1 : 0)), odd(static_cast<L>(s > 0 ? 1 : 0)) {}
  unsigned char operator()(L x) const {
    const L r = static_cast<L>(static_cast<L>(x + bias + ((x >> sf) & odd)) >> sf);
    return static_cast<unsigned char>(r < 0 ? 0 : r > 255 ? 255 : r);
  }
};
}  // namespace scaled_detail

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

// dst = saturate(roundHalfEven((src + c) * 2^-sf)) over an 8- or 16-bit source row with an
// integer constant; the shared row loop of the constant forms.
namespace scaled_detail {
template <class T>
Status offsetScaled(const T* src, int srcStep, long long c, T* dst, int dstStep, Size roi, int sf, int channels) {
  const int n = roi.width * channels;
  if (intPath<T>(sf) && c >= -65536 && c <= 65536) {
    const int ci = static_cast<int>(c);
    const ShiftHalfEven shift(sf);
    return forRows(src, srcStep, n, dst, dstStep, n, roi, [=](const T* s, T* d) {
      for (int i = 0; i < n; ++i) d[i] = clampTo<T>(shift(s[i] + ci));
    });
  }
  const SatRoundScaled<T> cvt{sf};
  return forRows(src, srcStep, n, dst, dstStep, n, roi, [=](const T* s, T* d) {
    for (int i = 0; i < n; ++i) d[i] = cvt(static_cast<long long>(s[i]) + c);
  });
}
}  // namespace scaled_detail

template <class T>
Status addCScaled(T c, T* p, int step, Size roi, int sf, int channels = 1) {
  return scaled_detail::offsetScaled<T>(p, step, c, p, step, roi, sf, channels);
}

// dst = saturate(roundHalfEven((src - c) * 2^-sf)).
template <class T>
Status subCScaled(const T* src, int srcStep, T c, T* dst, int dstStep, Size roi, int sf, int channels = 1) {
  return scaled_detail::offsetScaled<T>(src, srcStep, -static_cast<long long>(c), dst, dstStep, roi, sf, channels);
}

// Two-operand integer forms: dst = saturate(roundHalfEven((src1 op src2) * 2^-sf)).
namespace detail {
template <class T, class Op>
Status combineScaled(const T* src1, int src1Step, const T* src2, int src2Step, T* dst, int dstStep, Size roi, int sf,
                     int channels, Op op) {
  const int n = roi.width * channels;
  if constexpr (std::is_same_v<Op, std::plus<>> || std::is_same_v<Op, std::minus<>>) {
    if constexpr (std::is_same_v<T, unsigned char>) {
      if (sf >= 0 && sf <= 8) {
        const scaled_detail::ShiftHalfEven16<short> shift(sf);
        return forRows2(src1, src1Step, src2, src2Step, n, dst, dstStep, n, roi, [&](const T* a, const T* b, T* d) {
          for (int i = 0; i < n; ++i) d[i] = shift(static_cast<short>(op(short{a[i]}, short{b[i]})));
        });
      }
    }
    if (scaled_detail::intPath<T>(sf)) {
      const scaled_detail::ShiftHalfEven shift(sf);
      return forRows2(src1, src1Step, src2, src2Step, n, dst, dstStep, n, roi, [&](const T* a, const T* b, T* d) {
        for (int i = 0; i < n; ++i) d[i] = scaled_detail::clampTo<T>(shift(op(int{a[i]}, int{b[i]})));
      });
    }
  }
  const SatRoundScaled<T> cvt{sf};
  return forRows2(src1, src1Step, src2, src2Step, n, dst, dstStep, n, roi, [&](const T* a, const T* b, T* d) {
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
  const int n = roi.width * channels;
  return forRows2(src1, src1Step, src2, src2Step, n, dst, dstStep, n, roi, [&](const T* a, const T* b, T* d) {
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
  return forRows2(src1, src1Step, src2, src2Step, n, acc, accStep, n, roi, [&](const S* a, const S* b, float* d) {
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

// ---- Scaled integer product and float square root --------------------------------------
// dst = saturate(roundHalfEven(src * c * 2^-sf)) per sample; src may be dst (in place). The
// constant is an int, so an 8-bit gain may reach 256.
template <class T>
Status mulCScaled(const T* src, int srcStep, int c, T* dst, int dstStep, Size roi, int sf, int channels = 1) {
  static_assert(std::is_integral_v<T>, "float planes use mulC");
  const int n = roi.width * channels;
  if constexpr (std::is_same_v<T, unsigned char>) {
    if (sf >= 0 && sf <= 8 && c >= 0 && c <= 256) {
      const scaled_detail::ShiftHalfEven16<unsigned short> shift(sf);
      const auto cl = static_cast<unsigned short>(c);
      return forRows(src, srcStep, n, dst, dstStep, n, roi, [=](const T* s, T* d) {
        for (int i = 0; i < n; ++i) d[i] = shift(static_cast<unsigned short>(s[i] * cl));
      });
    }
  }
  if (scaled_detail::intPath<T>(sf) && c >= -32767 && c <= 32767) {
    const scaled_detail::ShiftHalfEven shift(sf);
    return forRows(src, srcStep, n, dst, dstStep, n, roi, [=](const T* s, T* d) {
      for (int i = 0; i < n; ++i) d[i] = scaled_detail::clampTo<T>(shift(s[i] * c));
    });
  }
  const SatRoundScaled<T> cvt{sf};
  return forRows(src, srcStep, n, dst, dstStep, n, roi, [=](const T* s, T* d) {
    for (int i = 0; i < n; ++i) d[i] = cvt(static_cast<long long>(s[i]) * c);
  });
}

// p = sqrt(p); negative samples give NaN, as IEEE has it.
template <class T>
Status sqrtInPlace(T* p, int step, Size roi, int channels = 1) {
  static_assert(std::is_floating_point_v<T>, "float planes only");
  const int n = roi.width * channels;
  return forRowsInPlace(p, step, n, roi, [n](T* d) {
    for (int i = 0; i < n; ++i) d[i] = std::sqrt(d[i]);
  });
}

// ---- Absolute difference of two planes ------------------------------------------------
// dst = |src1 - src2| per sample, formed without wrap-around (exact for 8-bit planes).
template <class T>
Status absDiff(const T* src1, int src1Step, const T* src2, int src2Step, T* dst, int dstStep, Size roi,
               int channels = 1) {
  const int n = roi.width * channels;
  return forRows2(src1, src1Step, src2, src2Step, n, dst, dstStep, n, roi, [&](const T* a, const T* b, T* d) {
    for (int i = 0; i < n; ++i) d[i] = a[i] > b[i] ? static_cast<T>(a[i] - b[i]) : static_cast<T>(b[i] - a[i]);
  });
}

// ---- Scaled products and constant-alpha blends of integer planes ------------------------
// dst = saturate(roundHalfEven(src1 * src2 * 2^-sf)); either source may be dst.
template <class T>
Status mulScaled(const T* src1, int src1Step, const T* src2, int src2Step, T* dst, int dstStep, Size roi, int sf,
                 int channels = 1) {
  static_assert(std::is_integral_v<T>, "float planes use mulInPlace");
  return detail::combineScaled(src1, src1Step, src2, src2Step, dst, dstStep, roi, sf, channels, std::multiplies<>{});
}

// Additive constant-alpha blend of 8-bit planes: dst = (src1 * alpha1 + src2 * alpha2) / 255
// rounded to nearest (the sum is an integer, so no half occurs) and saturated. Alphas outside
// 0..255 give errBadArg.
inline Status alphaBlendC(const unsigned char* src1, int src1Step, int alpha1, const unsigned char* src2, int src2Step,
                          int alpha2, unsigned char* dst, int dstStep, Size roi) {
  if (alpha1 < 0 || alpha1 > 255 || alpha2 < 0 || alpha2 > 255) return errBadArg;
  return detail::combineScaled(src1, src1Step, src2, src2Step, dst, dstStep, roi, 0, 1,
                               [=](long long a, long long b) { return (a * alpha1 + b * alpha2 + 127) / 255; });
}

// ---- Gaussian noise -------------------------------------------------------------------
// p += mean + stdDev * n for every sample, n standard normal draws from a generator whose
// state is *seed: each step is *seed = 1664525 *seed + 1013904223 (mod 2^32), a uniform
// u = (*seed + 0.5) / 2^32 is taken from every step, and each pair (u1, u2) gives the two
// draws sqrt(-2 ln u1) cos(2 pi u2) and sqrt(-2 ln u1) sin(2 pi u2) (in double), used in row
// order. A draw left over at the end of the region is dropped. *seed holds the state after
// the last step, so a second call continues the sequence. errBadArg for a null seed or a
// negative or non-finite stdDev (nothing written).
inline Status addRandGaussI(float* p, int step, Size roi, float mean, float stdDev, unsigned* seed) {
  if (Status s = checkRegion(p, step, roi, roi.width); s != ok) return s;
  if (!seed || !(stdDev >= 0.0f) || !std::isfinite(stdDev)) return errBadArg;
  unsigned state = *seed;
  auto uniform = [&state] {
    state = 1664525u * state + 1013904223u;
    return (static_cast<double>(state) + 0.5) / 4294967296.0;
  };
  double spare = 0.0;
  bool haveSpare = false;
  for (int y = 0; y < roi.height; ++y) {
    float* r = rowAt(p, step, y);
    for (int x = 0; x < roi.width; ++x) {
      double n;
      if (haveSpare) {
        n = spare;
        haveSpare = false;
      } else {
        const double radius = std::sqrt(-2.0 * std::log(uniform()));
        const double angle = 6.283185307179586 * uniform();
        n = radius * std::cos(angle);
        spare = radius * std::sin(angle);
        haveSpare = true;
      }
      r[x] = static_cast<float>(r[x] + (mean + static_cast<double>(stdDev) * n));
    }
  }
  *seed = state;
  return ok;
}

}  // namespace imaging
