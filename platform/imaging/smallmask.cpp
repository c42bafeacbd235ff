// Box means and integer Gaussians over 3 x 3 and 5 x 5 masks: one separable weighted sum in
// 32-bit integers (columns first into a work row, then along it) and one rounding per family.
#include <limits>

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

// Rounds sum / n to nearest for n = 9 or 25 through float: after the offset the numerator
// 2 (sum + n 2^15) + n stays below 2^24 and is exact, and its quotient by 2n lies at least
// 1 / (2n) away from an integer, far beyond the float product's error, so truncation gives
// floor(sum / n + 1/2). Halves cannot occur with an odd n.
struct RoundMean {
  int n;
  float inv;
  explicit RoundMean(int count) : n(count), inv(1.0f / static_cast<float>(2 * count)) {}
  int operator()(int sum) const {
    const int num = 2 * (sum + n * 32768) + n;
    return static_cast<int>(static_cast<float>(num) * inv) - 32768;
  }
};

// roundHalfEven(sum / 2^sf) by integer shifts.
struct RoundShift {
  int sf;
  int operator()(int sum) const { return (sum + (1 << (sf - 1)) - 1 + ((sum >> sf) & 1)) >> sf; }
};

template <int R, class T, class Round>
Status separable(const T* src, int srcStep, T* dst, int dstStep, Size roi, const int (&taps)[2 * R + 1], Round round) {
  if (!src || !dst) return errNullPtr;
  if (roi.width <= 0 || roi.height <= 0) return errSize;
  if (Status s = checkRegion(dst, dstStep, roi, roi.width); s != ok) return s;
  const int w = roi.width, span = w + 2 * R;
  unsigned char* block = allocBytes(sizeof(int) * static_cast<std::size_t>(span));
  if (!block) return errMemAlloc;
  int* acc = reinterpret_cast<int*>(block);
  for (int y = 0; y < roi.height; ++y) {
    const T* rows[2 * R + 1];
    for (int j = 0; j <= 2 * R; ++j) rows[j] = rowAt(src, srcStep, y + j - R) - R;
    for (int x = 0; x < span; ++x) {
      int s = 0;
      for (int j = 0; j <= 2 * R; ++j) s += taps[j] * rows[j][x];
      acc[x] = s;
    }
    T* d = rowAt(dst, dstStep, y);
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int i = 0; i <= 2 * R; ++i) s += taps[i] * acc[x + i];
      d[x] = static_cast<T>(clampTo<T>(round(s)));
    }
  }
  freeBytes(block);
  return ok;
}

template <class T>
Status box(const T* src, int srcStep, T* dst, int dstStep, Size roi, int maskSize) {
  static constexpr int k3[3] = {1, 1, 1};
  static constexpr int k5[5] = {1, 1, 1, 1, 1};
  if (maskSize == 3) return separable<1>(src, srcStep, dst, dstStep, roi, k3, RoundMean(9));
  if (maskSize == 5) return separable<2>(src, srcStep, dst, dstStep, roi, k5, RoundMean(25));
  return errBadArg;
}

template <class T>
Status gauss(const T* src, int srcStep, T* dst, int dstStep, Size roi, int maskSize) {
  static constexpr int k3[3] = {1, 2, 1};
  static constexpr int k5[5] = {1, 4, 6, 4, 1};
  if (maskSize == 3) return separable<1>(src, srcStep, dst, dstStep, roi, k3, RoundShift{4});
  if (maskSize == 5) return separable<2>(src, srcStep, dst, dstStep, roi, k5, RoundShift{8});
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
