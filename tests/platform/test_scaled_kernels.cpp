// Integer kernels of the scaled arithmetic and the blended masked moves, against the per-sample
// formulas: saturate(roundHalfEven(x * 2^-sf)) and a plain select.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "imaging/arith.h"
#include "imaging/compare.h"

namespace {

// Reference result: scales by 2^-sf, rounds halves to even and saturates to T. With sf = 1, 5
// becomes 2.5 and then 2, while 7 becomes 3.5 and then 4. A negative sf multiplies instead.
template <class T>
T formula(long long x, int sf) {
  // ldexp only changes the exponent, so nearbyint gets the exact quotient and ties are real ties.
  // The values used here are far below 2^53, so the conversion to double loses nothing either.
  const double v = std::nearbyint(std::ldexp(static_cast<double>(x), -sf));
  return static_cast<T>(std::clamp(v, double(std::numeric_limits<T>::min()), double(std::numeric_limits<T>::max())));
}

// Every 8-bit pair (a, b) as one 256 x 256 plane pair.
struct AllPairs {
  // Sample i holds a = i & 255 and b = i >> 8, so a failing index i names its pair directly: 515
  // means a = 3, b = 2.
  std::vector<unsigned char> a, b;
  AllPairs() : a(65536), b(65536) {
    for (int i = 0; i < 65536; ++i) {
      a[i] = static_cast<unsigned char>(i & 255);
      b[i] = static_cast<unsigned char>(i >> 8);
    }
  }
};

TEST(ScaledKernels, EveryEightBitPairAndConstantAtScaleFactorsZeroToEight) {
  const AllPairs p;
  const imaging::Size roi{256, 256};
  std::vector<unsigned char> d(65536);
  for (int sf = 0; sf <= 8; ++sf) {
    ASSERT_EQ(imaging::addScaled(p.a.data(), 256, p.b.data(), 256, d.data(), 256, roi, sf), imaging::ok);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(d[i], formula<unsigned char>(p.a[i] + p.b[i], sf)) << sf << " " << i;
    ASSERT_EQ(imaging::subScaled(p.a.data(), 256, p.b.data(), 256, d.data(), 256, roi, sf), imaging::ok);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(d[i], formula<unsigned char>(p.a[i] - p.b[i], sf)) << sf << " " << i;
    // Constants: row b of the plane pair gives the constant b to every sample value a.
    for (int c = 0; c < 256; ++c) {
      // The first row of plane a holds 0 to 255 in order, so entry v of each result belongs to
      // sample value v.
      const unsigned char* row = p.a.data();
      unsigned char out[256], inPlace[256];
      // addCScaled overwrites its operand, so it gets a fresh copy for each constant and the
      // shared plane stays intact.
      std::copy(row, row + 256, inPlace);
      imaging::subCScaled(row, 256, static_cast<unsigned char>(c), out, 256, {256, 1}, sf);
      imaging::addCScaled(static_cast<unsigned char>(c), inPlace, 256, {256, 1}, sf);
      for (int v = 0; v < 256; ++v) {
        ASSERT_EQ(out[v], formula<unsigned char>(v - c, sf));
        ASSERT_EQ(inPlace[v], formula<unsigned char>(v + c, sf));
      }
    }
    // The multiplier is an int and may lie outside the sample type: 255 * 300 = 76500 exceeds even
    // 16 bits, and -5 drives every non-zero product below zero, which has to end at 0.
    for (int c : {0, 1, 3, 64, 65, 128, 255, 256, 300, -5}) {
      unsigned char out[256];
      imaging::mulCScaled(p.a.data(), 256, c, out, 256, {256, 1}, sf);
      for (int v = 0; v < 256; ++v) ASSERT_EQ(out[v], formula<unsigned char>(v * c, sf)) << c << " " << sf;
    }
  }
}

TEST(ScaledKernels, RandomSixteenBitSamplesMatchTheFormula) {
  std::mt19937 rng(23);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  const int n = 4096;
  std::vector<short> a(n), b(n), d(n);
  for (int i = 0; i < n; ++i) {
    a[i] = static_cast<short>(sample(rng));
    b[i] = static_cast<short>(sample(rng));
  }
  // Fixed pairs the random draw may miss: both extremes, and the sum 3 - 1 = 2, which at sf = 2 is
  // 0.5 and must round to 0.
  a[0] = -32768, b[0] = -32768, a[1] = 32767, b[1] = 32767, a[2] = 3, b[2] = -1;
  const imaging::Size roi{n, 1};
  // At 17 the largest sum in magnitude, -65536, is just -0.5 and rounds to 0, so every sum
  // vanishes. The negative factors scale up: at -3 a sum of 5000 becomes 40000 and saturates at
  // 32767.
  for (int sf : {0, 1, 2, 5, 6, 8, 15, 16, 17, 20, -1, -3}) {
    // A step of 0 is enough because the region has one row and no next row is addressed.
    imaging::addScaled(a.data(), 0, b.data(), 0, d.data(), 0, roi, sf);
    for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], formula<short>(a[i] + b[i], sf)) << sf << " " << i;
    imaging::subScaled(a.data(), 0, b.data(), 0, d.data(), 0, roi, sf);
    for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], formula<short>(a[i] - b[i], sf)) << sf << " " << i;
    for (int c : {-32768, -7, 1, 64, 128, 32767, 40000}) {
      imaging::mulCScaled(a.data(), 0, c, d.data(), 0, roi, sf);
      for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], formula<short>((long long)a[i] * c, sf)) << c << " " << sf;
    }
    for (short c : {short(-32768), short(-3), short(5), short(32767)}) {
      imaging::subCScaled(a.data(), 0, c, d.data(), 0, roi, sf);
      for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], formula<short>(a[i] - c, sf)) << c << " " << sf;
      // The previous constant's result is still in d, and addCScaled works in place, so the input
      // has to be restored first.
      d = a;
      imaging::addCScaled(c, d.data(), 0, roi, sf);
      for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], formula<short>(a[i] + c, sf)) << c << " " << sf;
    }
  }
}

TEST(ScaledKernels, MaskedCopyAndSetMoveExactlyTheMarkedSamples) {
  std::mt19937 rng(5);
  // Three samples per row lie outside the region. The mask is random there too, so a non-zero mask
  // value in the padding must not cause a write.
  const int w = 37, h = 5, step = 40;
  std::vector<unsigned char> mask(step * h);
  for (auto& m : mask) m = static_cast<unsigned char>(rng() % 3 == 0 ? 0 : rng() % 256);  // any non-zero marks
  // The argument only carries the sample type; its value is not used.
  auto check = [&](auto zero) {
    using T = decltype(zero);
    std::vector<T> src(step * h), dst(step * h), before;
    for (auto& v : src) v = static_cast<T>(rng());
    for (auto& v : dst) v = static_cast<T>(rng());
    before = dst;
    ASSERT_EQ(imaging::copyMasked(src.data(), step * int(sizeof(T)), dst.data(), step * int(sizeof(T)), {w, h},
                                  mask.data(), step),
              imaging::ok);
    for (int i = 0; i < step * h; ++i) EXPECT_EQ(dst[i], (i % step < w && mask[i]) ? src[i] : before[i]) << i;
    // The masked copy has changed dst, so the unmarked samples of the next step are compared with
    // a new snapshot.
    before = dst;
    // Becomes 254 for bytes, 65534 for unsigned 16-bit samples, and stays -2 for short.
    const T value = static_cast<T>(-2);
    ASSERT_EQ(imaging::setMasked(value, dst.data(), step * int(sizeof(T)), {w, h}, mask.data(), step), imaging::ok);
    for (int i = 0; i < step * h; ++i) EXPECT_EQ(dst[i], (i % step < w && mask[i]) ? value : before[i]) << i;
  };
  check((unsigned char)0);
  check(short{0});
  check((unsigned short)0);
}

}  // namespace
