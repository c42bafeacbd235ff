/*
 * Checks region statistics and in-place vector operations against scalar loops. Planes come from a
 * seeded generator, and many have row padding whose contents would alter the result if read.
 * Results are compared exactly where both sides should perform the same arithmetic, and within a
 * tolerance for complex products. Rejected calls must leave their outputs unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "imaging/signal.h"
#include "imaging/stats.h"

namespace {

// Values lie between -1 and 1, and the same n and seed reproduce the same data, so tests can place
// a value outside that range as a known extreme.
std::vector<float> randomPlane(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

TEST(Stats, SumAndMeanInDoubleOverTheRegionOnly) {
  for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {33, 17}}) {
    const int stride = w + 5;  // the padding must not be read
    std::vector<float> p = randomPlane(stride * h, w * 31 + h);
    // Each float is widened before it is added. The result is compared exactly, so a routine that
    // accumulated in float would generally miss it.
    double ref = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ref += static_cast<double>(p[y * stride + x]);
    double s = -1, m = -1;
    ASSERT_EQ(imaging::sum(p.data(), stride * 4, {w, h}, &s), imaging::ok);
    ASSERT_EQ(imaging::mean(p.data(), stride * 4, {w, h}, &m), imaging::ok);
    EXPECT_EQ(s, ref);
    EXPECT_EQ(m, ref / (w * h));
  }
  // Preset so that the two refused calls below can be seen to have stored nothing.
  double s = 7;
  const float one = 1;
  EXPECT_EQ(imaging::sum(nullptr, 4, {1, 1}, &s), imaging::errNullPtr);
  EXPECT_EQ(imaging::mean(&one, 4, {0, 1}, &s), imaging::errSize);
  EXPECT_EQ(s, 7.0);
}

TEST(Stats, MinIndexAgainstALinearScanWithTiesInRowOrder) {
  for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {25, 25}, {33, 9}}) {
    const int stride = w + 3;
    std::vector<float> p = randomPlane(stride * h, w + 100 * h);
    for (int i = w; i < stride; ++i) p[i] = -5;  // padding holds a smaller value
    // Two equal minima: the earlier one in row order must win.
    const int a = (h / 2) * stride + w - 1, b = (h - 1) * stride + w / 2;
    // -2 lies below every random value but above the -5 in the padding.
    p[a] = p[b] = -2;
    float ref = p[0];
    int rx = 0, ry = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (p[y * stride + x] < ref) ref = p[y * stride + x], rx = x, ry = y;
    float m;
    int ix, iy;
    ASSERT_EQ(imaging::minIndex(p.data(), stride * 4, {w, h}, &m, &ix, &iy), imaging::ok);
    EXPECT_EQ(m, ref);
    EXPECT_EQ(ix, rx);
    EXPECT_EQ(iy, ry);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN comes first because a search that starts from it and compares with < would never replace
  // it. NaNs are skipped, and of the two equal values 2 the one at index 3 wins.
  const float withNan[] = {nan, 3, nan, 2, 2};
  float m;
  int ix, iy;
  ASSERT_EQ(imaging::minIndex(withNan, 20, {5, 1}, &m, &ix, &iy), imaging::ok);
  EXPECT_EQ(m, 2.0f);
  EXPECT_EQ(ix, 3);
  EXPECT_EQ(imaging::minIndex(withNan, 20, {0, 1}, &m, &ix, &iy), imaging::errSize);
}

TEST(Signal, VectorOperationsAgainstTheirFormulas) {
  for (int n : {1, 7, 17, 33}) {
    const std::vector<float> a = randomPlane(2 * n, n), b = randomPlane(2 * n, n + 1);
    // The vector has 2n elements but the calls get length n, so v[n] is the first element that
    // must survive.
    std::vector<float> v = a;
    ASSERT_EQ(imaging::vecSubC(0.25f, v.data(), n), imaging::ok);
    ASSERT_EQ(imaging::vecMulC(3.0f, v.data(), n), imaging::ok);
    ASSERT_EQ(imaging::vecMul(b.data(), v.data(), n), imaging::ok);
    ASSERT_EQ(imaging::vecThresholdLT(v.data(), n, -0.5f), imaging::ok);
    ASSERT_EQ(imaging::vecThresholdGT(v.data(), n, 0.5f), imaging::ok);
    // Float arithmetic is not associative, so the formula keeps the order of the calls: subtract,
    // multiply by 3, multiply by b, then limit from below and above.
    for (int i = 0; i < n; ++i) EXPECT_EQ(v[i], std::min(0.5f, std::max(-0.5f, (a[i] - 0.25f) * 3.0f * b[i])));
    EXPECT_EQ(v[n], a[n]) << "written past n";

    std::vector<float> c = a;
    ASSERT_EQ(imaging::vecMulComplex(b.data(), c.data(), n), imaging::ok);
    std::vector<float> g = a;
    // The two layouts differ: a holds n interleaved real and imaginary pairs, while b is read as n
    // plain factors, each applied to both parts of one pair.
    ASSERT_EQ(imaging::vecMulRealComplex(b.data(), g.data(), n), imaging::ok);
    for (int k = 0; k < n; ++k) {
      const std::complex<float> p =
          std::complex<float>(a[2 * k], a[2 * k + 1]) * std::complex<float>(b[2 * k], b[2 * k + 1]);
      EXPECT_NEAR(c[2 * k], p.real(), 1e-6);
      EXPECT_NEAR(c[2 * k + 1], p.imag(), 1e-6);
      EXPECT_EQ(g[2 * k], a[2 * k] * b[k]);
      EXPECT_EQ(g[2 * k + 1], a[2 * k + 1] * b[k]);
    }
    ASSERT_EQ(imaging::vecZero(v.data(), n), imaging::ok);
    for (int i = 0; i < n; ++i) EXPECT_EQ(v[i], 0.0f);
  }
  float one = 1;
  EXPECT_EQ(imaging::vecMulC(2, &one, 0), imaging::errSize);
  EXPECT_EQ(imaging::vecMul(nullptr, &one, 1), imaging::errNullPtr);
  EXPECT_EQ(one, 1.0f);
}

TEST(Stats, L2NormOfAnIntegerPlaneIsExact) {
  const int w = 9, h = 4, stride = 12;
  std::vector<unsigned char> p(stride * h, 255);
  long long sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The largest value is 8 * 29 + 3 * 7 = 253, so nothing wraps, and the padding of 255 would
      // enlarge the sum if it were read.
      p[y * stride + x] = static_cast<unsigned char>(x * 29 + y * 7);
      sum += p[y * stride + x] * p[y * stride + x];
    }
  double n = -1;
  ASSERT_EQ(imaging::normL2(p.data(), stride, {w, h}, &n), imaging::ok);
  EXPECT_EQ(n, std::sqrt(double(sum)));
  // The square of -32768 is 2^30; a float accumulator would lose the 9 added to it, so this checks
  // the precision as well as the sign.
  const short s[2] = {-32768, 3};
  ASSERT_EQ(imaging::normL2(s, 4, {2, 1}, &n), imaging::ok);
  EXPECT_EQ(n, std::sqrt(32768.0 * 32768.0 + 9));
  EXPECT_EQ(imaging::normL2(s, 4, {0, 1}, &n), imaging::errSize);
}

}  // namespace
