// Gaussian noise added to float planes, against the generator's documented formula and
// against the moments of a normal distribution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/arith.h"

namespace {

// The documented generator, step by step.
struct Reference {
  unsigned state;
  std::vector<double> draws;
  double uniform() {
    // Unsigned arithmetic wraps modulo 2^32, which is the generator's modulus.
    state = 1664525u * state + 1013904223u;
    // The added half keeps the result strictly between 0 and 1, so the logarithm in pair() never
    // receives zero.
    return (static_cast<double>(state) + 0.5) / 4294967296.0;
  }
  void pair() {
    // The first uniform sets the radius and the second the angle. Swapping the two calls would
    // change every draw.
    const double r = std::sqrt(-2.0 * std::log(uniform())), a = 6.283185307179586 * uniform();
    draws.push_back(r * std::cos(a));
    draws.push_back(r * std::sin(a));
  }
};

TEST(AddRandGauss, FollowsTheGeneratorInRowOrderAndContinuesItsState) {
  const int w = 5, h = 3, stride = 8;  // 15 samples: the last pair's second draw is dropped
  std::vector<float> p(stride * h, 7.0f);
  for (int i = 0; i < stride * h; ++i) p[i] = 0.01f * i;
  const std::vector<float> before = p;
  unsigned seed = 12345;
  ASSERT_EQ(imaging::addRandGaussI(p.data(), stride * 4, {w, h}, 0.5f, 2.0f, &seed), imaging::ok);
  Reference ref{12345, {}};
  while (ref.draws.size() < 15) ref.pair();
  // Fifteen samples need eight pairs, so the state advances 16 times although one draw goes
  // unused.
  EXPECT_EQ(seed, ref.state);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < stride; ++x) {
      const int i = y * stride + x;
      if (x >= w) {
        EXPECT_EQ(p[i], before[i]) << "outside the region";
        continue;
      }
      // The noise is formed in double, added to the sample, and rounded to float once. Exact
      // equality depends on this grouping.
      EXPECT_EQ(p[i], static_cast<float>(before[i] + (0.5 + 2.0 * ref.draws[y * w + x]))) << x << "," << y;
    }
  // A second call starts from the state the first one left.
  float one = 0;
  // With a zero sample, mean 0 and deviation 1, the output is the raw draw. It must be the first
  // of a new pair, not the one dropped earlier.
  ASSERT_EQ(imaging::addRandGaussI(&one, 4, {1, 1}, 0.0f, 1.0f, &seed), imaging::ok);
  ref.draws.clear();
  ref.pair();
  EXPECT_EQ(one, static_cast<float>(ref.draws[0]));
}

TEST(AddRandGauss, DrawsHaveTheAskedMoments) {
  const int n = 512;
  std::vector<float> p(n * n, 0.0f);
  unsigned seed = 99;
  ASSERT_EQ(imaging::addRandGaussI(p.data(), n * 4, {n, n}, 0.25f, 0.5f, &seed), imaging::ok);
  double s = 0, s2 = 0;
  for (float v : p) s += v, s2 += double(v) * v;
  const double mean = s / p.size(), sd = std::sqrt(s2 / p.size() - mean * mean);
  // With 262144 samples the mean's standard error is 0.5 / 512, about 0.001, so the tolerance is
  // about five of them; the fixed seed makes the outcome repeatable.
  EXPECT_NEAR(mean, 0.25, 0.005);
  EXPECT_NEAR(sd, 0.5, 0.005);
}

TEST(AddRandGauss, RefusedCallsWriteNothing) {
  float p[4] = {1, 2, 3, 4};
  unsigned seed = 1;
  EXPECT_EQ(imaging::addRandGaussI(p, 16, {0, 1}, 0.0f, 1.0f, &seed), imaging::errSize);
  // A step of 8 is also too short for four floats, so expecting errBadArg means that bad arguments
  // are reported before a bad step.
  EXPECT_EQ(imaging::addRandGaussI(p, 8, {4, 1}, 0.0f, 1.0f, nullptr), imaging::errBadArg);
  EXPECT_EQ(imaging::addRandGaussI(p, 8, {4, 1}, 0.0f, -1.0f, &seed), imaging::errBadArg);
  EXPECT_EQ(imaging::addRandGaussI(p, 8, {4, 1}, 0.0f, NAN, &seed), imaging::errBadArg);
  EXPECT_EQ(imaging::addRandGaussI(p, 4, {2, 2}, 0.0f, 1.0f, &seed), imaging::errStep);
  EXPECT_EQ(seed, 1u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p[i], i + 1.0f);
}

// Integer samples take the same draws in sample order, skipping the one sample of four left
// alone; each sum is truncated toward zero and saturated.
TEST(AddRandGauss, IntegerFormsTruncateSaturateAndSkipOneSampleOfFour) {
  // Each row ends in four bytes of padding, which must survive and take no draw.
  const int w = 7, h = 3, stride = w * 4 + 4;
  for (int skip : {3, 0}) {
    std::vector<unsigned char> p(stride * h);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<unsigned char>(i * 37);
    const std::vector<unsigned char> before = p;
    unsigned seed = 1234;
    ASSERT_EQ(imaging::addRandGaussAC4I(p.data(), stride, {w, h}, skip, 0.0f, 60.0f, &seed), imaging::ok);
    Reference ref{1234, {}};
    while (ref.draws.size() < std::size_t(w * h * 3)) ref.pair();
    // k advances only for samples that receive noise, so one draw too many or too few shifts every
    // later comparison.
    std::size_t k = 0;
    bool low = false, high = false;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < stride; ++x) {
        const int i = y * stride + x;
        if (x >= w * 4 || x % 4 == skip) {
          ASSERT_EQ(p[i], before[i]) << "left alone at " << x << "," << y;
          continue;
        }
        // For example, 250 with a draw of 0.5 gives 280 and saturates to 255, while 10 with a draw
        // of -0.5 gives -20 and becomes 0.
        const double v = std::clamp(std::trunc(before[i] + 60.0 * ref.draws[k++]), 0.0, 255.0);
        low |= v == 0, high |= v == 255;
        ASSERT_EQ(p[i], v) << x << "," << y;
      }
    EXPECT_TRUE(low && high) << "both saturation ends reached";
  }
  // Truncation is toward zero: 10 + (-0.6) gives 9, 10 + 0.6 gives 10.
  short q[2] = {10, 10};
  unsigned seed = 7;
  Reference ref{7, {}};
  ref.pair();
  // A zero deviation adds exactly the mean, 10 - 100 = -90, yet the call still consumes a pair, as
  // the seed check shows.
  ASSERT_EQ(imaging::addRandGaussI(q, 4, {2, 1}, -100.0f, 0.0f, &seed), imaging::ok);
  EXPECT_EQ(q[0], -90);
  EXPECT_EQ(seed, ref.state);
  short r[2] = {10, 10};
  ASSERT_EQ(imaging::addRandGaussI(r, 4, {1, 1}, -0.6f, 0.0f, &seed), imaging::ok);
  ASSERT_EQ(imaging::addRandGaussI(r + 1, 4, {1, 1}, 0.6f, 0.0f, &seed), imaging::ok);
  EXPECT_EQ(r[0], 9);
  EXPECT_EQ(r[1], 10);
  unsigned char c[4] = {1, 2, 3, 4};
  // The index of the sample to leave alone must lie in 0 to 3.
  EXPECT_EQ(imaging::addRandGaussAC4I(c, 4, {1, 1}, 4, 0.0f, 1.0f, &seed), imaging::errBadArg);
}

}  // namespace
