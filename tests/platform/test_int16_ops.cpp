// Saturating 16-bit differences and magnitudes, and 16-bit plane statistics, against
// per-sample formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imaging/arith.h"
#include "imaging/stats.h"

namespace {

TEST(Int16Arith, DifferenceAndMagnitudeSaturate) {
  // Several pairs leave the 16-bit range by the smallest possible amount: 32767 - (-1) and 0 -
  // (-32768) are both 32768 and stop at 32767.
  const short a[] = {32767, -32768, 100, -5, 0, 20000, -20000};
  const short b[] = {-1, 1, 300, -5, -32768, -20000, 20000};
  const short diff[] = {32767, -32768, -200, 0, 32767, 32767, -32768};
  const short mag[] = {32767, 32767, 200, 0, 32767, 32767, 32767};
  short d[7];
  ASSERT_EQ(imaging::subScaled(a, 14, b, 14, d, 14, {7, 1}, 0), imaging::ok);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(d[i], diff[i]) << i;
  // The magnitudes are taken in place from the differences just computed, so this step depends on
  // the call before it. A difference of -32768 has no positive counterpart in 16 bits and becomes
  // 32767.
  ASSERT_EQ(imaging::absSatInPlace(d, 14, {7, 1}), imaging::ok);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(d[i], mag[i]) << i;
  // A scale factor halves and rounds to even: (100 - 300) / 2 = -100, (-5 - (-6)) / 2 = 0.5 -> 0.
  const short c[] = {100, -5}, e[] = {300, -6};
  ASSERT_EQ(imaging::subScaled(c, 4, e, 4, d, 4, {2, 1}, 1), imaging::ok);
  EXPECT_EQ(d[0], -100);
  EXPECT_EQ(d[1], 0);
}

TEST(Int16Stats, MeanAndMinimumOverARegion) {
  const int w = 37, h = 9, stride = 40;
  std::vector<short> v(stride * h, -32768);  // the padding holds a smaller value than any sample
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> u(-32000, 32767);
  long long sum = 0;
  // Starting from the largest short lets the first sample replace it or equal it.
  short lowest = 32767;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const short s = static_cast<short>(u(rng));
      v[y * stride + x] = s;
      sum += s;
      lowest = std::min(lowest, s);
    }
  double m = 0;
  short mn = 0;
  ASSERT_EQ(imaging::mean(v.data(), stride * 2, {w, h}, &m), imaging::ok);
  ASSERT_EQ(imaging::minValue(v.data(), stride * 2, {w, h}, &mn), imaging::ok);
  // The reference sum is an exact integer and is divided once, so the mean can be held to a few
  // units in the last place.
  EXPECT_DOUBLE_EQ(m, static_cast<double>(sum) / (w * h));
  EXPECT_EQ(mn, lowest);
  EXPECT_EQ(imaging::mean(v.data(), stride * 2, {0, h}, &m), imaging::errSize);
}

}  // namespace
