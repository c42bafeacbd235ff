// Box means and integer Gaussians over 3 x 3 and 5 x 5 masks: one separable weighted sum in
// 32-bit integers (columns first into a work row, then along it) and one rounding per family.
#include <limits>
#include <type_traits>

#include "imaging/alloc.h"
#include "imaging/box.h"
#include "imaging/gauss.h"

namespace imaging {
namespace {

template <class T>
int clampTo(int v) {
  using L = std::numeric_limits<T>;
  return v < L::min() ? L::min() : v > L::max() ? L::max() : v;
}

// Rounds sum / N to nearest for N = 9 or 25. Halves cannot occur with an odd N.
// 16-bit samples go through float: after the offset the numerator 2 (sum + N 2^15) + N stays
// below 2^24 and is exact, and its quotient by 2N lies at least 1 / (2N) away from an integer,
// far beyond the float product's error, so truncation gives floor(sum / N + 1/2).
// 8-bit sums (at most 25 x 255) take floor((sum + N / 2) / N) as an exact 16-bit multiply-high:
// ceil(2^16 / 9) and ceil(2^18 / 25) err by less than 1 / N over that range.
template <int N>
struct RoundMean {
  int operator()(int sum) const {
    const int num = 2 * (sum + N * 32768) + N;
    return static_cast<int>(static_cast<float>(num) * (1.0f / static_cast<float>(2 * N))) - 32768;
  }
  unsigned short operator()(unsigned short sum) const {
    const unsigned x = static_cast<unsigned short>(sum + N / 2);
    if constexpr (N == 9)
      return static_cast<unsigned short>((x * 7282u) >> 16);
    else
      return static_cast<unsigned short>(static_cast<unsigned short>((x * 10486u) >> 16) >> 2);
  }
};

// roundHalfEven(sum / 2^SF) by integer shifts; 8-bit sums (at most 2^SF x 255) stay in 16 bits.
template <int SF>
struct RoundShift {
  template <class A>
  A operator()(A sum) const {
    return static_cast<A>(static_cast<A>(sum + (1 << (SF - 1)) - 1 + ((sum >> SF) & 1)) >> SF);
  }
};

// Taps t(|i|) for i = -R..R, t(0) = C0, t(1) = C1, t(2) = C2, fixed at compile time so that
// both passes unroll and vectorise. The column sums of 8-bit samples fit 16 bits.
template <int R, int C0, int C1, int C2, class T, class Round>
Status separable(const T* src, int srcStep, T* dst, int dstStep, Size roi, Round round) {
  using Acc = std::conditional_t<sizeof(T) == 1, unsigned short, int>;
  if (!src || !dst) return errNullPtr;
  if (roi.width <= 0 || roi.height <= 0) return errSize;
  if (Status s = checkRegion(dst, dstStep, roi, roi.width); s != ok) return s;
  const int w = roi.width, span = w + 2 * R;
  unsigned char* block = allocBytes(sizeof(Acc) * static_cast<std::size_t>(span));
  if (!block) return errMemAlloc;
  Acc* acc = reinterpret_cast<Acc*>(block);
  for (int y = 0; y < roi.height; ++y) {
    const T* m = rowAt(src, srcStep, y) - R;
    const T* u1 = rowAt(src, srcStep, y - 1) - R;
    const T* d1 = rowAt(src, srcStep, y + 1) - R;
    if constexpr (R == 1) {
      for (int x = 0; x < span; ++x) acc[x] = static_cast<Acc>(C0 * m[x] + C1 * (u1[x] + d1[x]));
    } else {
      const T* u2 = rowAt(src, srcStep, y - 2) - R;
      const T* d2 = rowAt(src, srcStep, y + 2) - R;
      for (int x = 0; x < span; ++x) acc[x] = static_cast<Acc>(C0 * m[x] + C1 * (u1[x] + d1[x]) + C2 * (u2[x] + d2[x]));
    }
    T* d = rowAt(dst, dstStep, y);
    const Acc* c = acc + R;
    for (int x = 0; x < w; ++x) {
      int sum = C0 * c[x] + C1 * (c[x - 1] + c[x + 1]);
      if constexpr (R == 2) sum += C2 * (c[x - 2] + c[x + 2]);
      if constexpr (sizeof(T) == 1)
        d[x] = static_cast<T>(round(static_cast<Acc>(sum)));  // at most 255 by construction
      else
        d[x] = static_cast<T>(clampTo<T>(round(sum)));
    }
  }
  freeBytes(block);
  return ok;
}

template <class T>
Status box(const T* src, int srcStep, T* dst, int dstStep, Size roi, int maskSize) {
  if (maskSize == 3) return separable<1, 1, 1, 0>(src, srcStep, dst, dstStep, roi, RoundMean<9>{});
  if (maskSize == 5) return separable<2, 1, 1, 1>(src, srcStep, dst, dstStep, roi, RoundMean<25>{});
  return errBadArg;
}

template <class T>
Status gauss(const T* src, int srcStep, T* dst, int dstStep, Size roi, int maskSize) {
  if (maskSize == 3) return separable<1, 2, 1, 0>(src, srcStep, dst, dstStep, roi, RoundShift<4>{});
  if (maskSize == 5) return separable<2, 6, 4, 1>(src, srcStep, dst, dstStep, roi, RoundShift<8>{});
  return errBadArg;
}

}  // namespace

Status filterBox(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi, int maskSize) {
  return box(src, srcStep, dst, dstStep, roi, maskSize);
}
Status filterBox(const short* src, int srcStep, short* dst, int dstStep, Size roi, int maskSize) {
  return box(src, srcStep, dst, dstStep, roi, maskSize);
}
Status filterGauss(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi, int maskSize) {
  return gauss(src, srcStep, dst, dstStep, roi, maskSize);
}
Status filterGauss(const short* src, int srcStep, short* dst, int dstStep, Size roi, int maskSize) {
  return gauss(src, srcStep, dst, dstStep, roi, maskSize);
}

}  // namespace imaging
