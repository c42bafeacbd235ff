/*
 * Applies lookup curves to sample rows and compares each result with a formula evaluated in double
 * for that sample alone. The reference first finds the sample's interval, then interpolates either
 * linearly or by a cubic through four knots; a sample without an interval must come back
 * unchanged. One shared checker runs both float versions over a set of curves that includes
 * repeated and folded levels. The 16-bit version has its own test, as it rounds and treats the top
 * of the curve differently.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "imaging/lut.h"

namespace {

struct Curve {
  const char* name;
  std::vector<float> levels, values;
};

// The first interval k with levels[k] <= v < levels[k + 1], or -1 when the sample keeps its
// value (outside [levels[0], levels[n - 1]) or in no interval).
int intervalOf(double v, const std::vector<float>& lv) {
  // The condition is written as a negation so that NaN, for which both comparisons are false, also
  // counts as outside.
  if (!(v >= lv.front() && v < lv.back())) return -1;
  // Levels need not rise, so the first match decides. With levels 0, 0.6, 0.3, 0.8 the sample 0.4
  // belongs to interval 0, although interval 2 also contains it. A zero-width interval can never
  // match.
  for (std::size_t k = 0; k + 1 < lv.size(); ++k)
    if (lv[k] <= v && v < lv[k + 1]) return static_cast<int>(k);
  return -1;
}

// The interval must come from the search above, which never returns one of zero width, so the
// divisor is not zero.
double refLinear(double v, const Curve& c, int k) {
  return c.values[k] + (v - c.levels[k]) * (c.values[k + 1] - c.values[k]) / (c.levels[k + 1] - c.levels[k]);
}

double refCubic(double v, const Curve& c, int k) {
  const int n = static_cast<int>(c.levels.size());
  // The four knots are centred on the interval and shifted inwards at the ends. With nine knots,
  // interval 4 uses knots 3 to 6, while intervals 0 and 7 use 0 to 3 and 5 to 8. This needs at
  // least four knots.
  const int j0 = std::clamp(k - 1, 0, n - 4);
  // Two equal levels among the four would make a basis divisor zero, so such a window falls back
  // to the straight line. With levels 0.1, 0.4, 0.7, 0.7 the interval from 0.4 to 0.7 is therefore
  // linear.
  for (int i = j0; i < j0 + 4; ++i)
    for (int j = i + 1; j < j0 + 4; ++j)
      if (c.levels[i] == c.levels[j]) return refLinear(v, c, k);
  double sum = 0;
  for (int i = j0; i < j0 + 4; ++i) {
    // Each basis product is 1 at its own knot and 0 at the other three, so the sum passes through
    // all four values.
    double basis = 1;
    for (int j = j0; j < j0 + 4; ++j)
      if (j != i) basis *= (v - c.levels[j]) / (static_cast<double>(c.levels[i]) - c.levels[j]);
    sum += c.values[i] * basis;
  }
  return sum;
}

std::vector<Curve> curves() {
  Curve power{"nine-knot power", {}, {}};
  for (int k = 0; k <= 8; ++k) {
    power.levels.push_back(k < 8 ? k * 0.125125f : 1.001f);
    power.values.push_back(static_cast<float>(1.001 * std::pow(k / 8.0, 0.55)));
  }
  Curve dense{"forty knots", {}, {}};
  for (int k = 0; k < 40; ++k) {
    dense.levels.push_back(k / 39.0f);
    dense.values.push_back(static_cast<float>(std::sin(k / 7.0)));
  }
  return {power,
          {"five-knot tone", {0, 0.3f, 0.5f, 0.7f, 1}, {0.025f, 0.1f, 0.5f, 0.9f, 0.975f}},
          {"zero-width knots", {0, 0.1f, 0.1f, 0.4f, 0.7f, 0.7f, 1}, {0.2f, 0.3f, 0.6f, 0.5f, 0.9f, 0.1f, 1}},
          {"all levels equal", {0, 0, 0, 0, 0}, {0.5f, 0.6f, 0.7f, 0.8f, 0.9f}},
          // a tone curve whose low knee lies before its start: knot 1 folds back below knot 0
          {"folded back", {0, -0.1f, 0.5f, 0.9f, 1}, {0, 0, 0.6f, 1, 1}},
          {"folded in the middle", {0, 0.6f, 0.3f, 0.8f, 1}, {0, 0.5f, 0.2f, 0.9f, 1}},
          dense};
}

// Random samples around the curve plus every level exactly and the non-finite values.
std::vector<float> samples(const Curve& c, int n) {
  std::mt19937 rng(n);
  std::uniform_real_distribution<float> u(-0.2f, 1.2f);
  std::vector<float> s(n);
  for (auto& v : s) v = u(rng);
  // Levels overwrite the first random samples as far as there is room: a buffer of 3 samples tests
  // just the first three knots.
  for (std::size_t i = 0; i < c.levels.size() && i < s.size(); ++i) s[i] = c.levels[i];
  // The non-finite values go in after the levels and take the last three places, even where a long
  // curve has filled the buffer.
  if (n > 20) {
    s[n - 1] = std::numeric_limits<float>::quiet_NaN();
    s[n - 2] = std::numeric_limits<float>::infinity();
    s[n - 3] = -std::numeric_limits<float>::infinity();
  }
  return s;
}

template <class Lut, class Ref>
void checkAgainstReference(Lut lut, Ref ref, bool cubic) {
  for (const Curve& c : curves()) {
    const int n = static_cast<int>(c.levels.size());
    if (cubic && n < 4) continue;
    for (int w : {1, 7, 17, 33, 300}) {
      const int h = 3, stride = w + 5;  // region inside a wider buffer: the margin must stay untouched
      std::vector<float> buf(static_cast<std::size_t>(stride) * h, -7.0f);
      const std::vector<float> in = samples(c, w * h);
      for (int y = 0; y < h; ++y) std::copy_n(&in[y * w], w, &buf[y * stride]);
      // The curve is applied in place, so the original samples have to be kept separately for the
      // reference.
      ASSERT_EQ(lut(buf.data(), stride * 4, imaging::Size{w, h}, c.values.data(), c.levels.data(), n), imaging::ok);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const float v = in[y * w + x], got = buf[y * stride + x];
          const int k = intervalOf(v, c.levels);
          if (k < 0) {
            // A kept sample must be exactly equal. NaN is tested apart because it does not compare
            // equal even to itself.
            ASSERT_TRUE(got == v || (std::isnan(v) && std::isnan(got))) << c.name << " kept " << v << " -> " << got;
          } else {
            ASSERT_NEAR(got, ref(v, c, k), 2e-6) << c.name << " w=" << w << " v=" << v;
          }
        }
        for (int x = w; x < stride; ++x) ASSERT_EQ(buf[y * stride + x], -7.0f);
      }
    }
  }
}

TEST(Lut, LinearMatchesPerSampleFormula) { checkAgainstReference(imaging::lutLinear, refLinear, false); }

TEST(Lut, CubicMatchesLagrangeThroughFourKnots) { checkAgainstReference(imaging::lutCubic, refCubic, true); }

TEST(Lut, CurvesPassThroughTheirKnots) {
  // A sample exactly on an inner knot takes the knot's value; the last knot's level is
  // outside the curve and keeps the sample.
  const Curve c = curves()[0];
  // The levels are copied because the call overwrites its samples, while the curve still needs its
  // own levels.
  std::vector<float> v = c.levels;
  ASSERT_EQ(imaging::lutCubic(v.data(), 40, {9, 1}, c.values.data(), c.levels.data(), 9), imaging::ok);
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(v[k], c.values[k], 1e-6) << k;
  EXPECT_EQ(v[8], c.levels[8]);
}

TEST(Lut, RejectsBadKnotsAndRegionsWithoutWriting) {
  const float up[] = {0, 0.5f, 1, 2};
  const float nanLevel[] = {0, std::numeric_limits<float>::quiet_NaN(), 0.5f, 1};
  const float vals[] = {0, 1, 2, 3};
  struct Case {
    const float* levels;
    int n;
    imaging::Size roi;
    imaging::Status linear, cubic;
  };
  const Case cases[] = {
      {nanLevel, 4, {2, 1}, imaging::errBadArg, imaging::errBadArg},
      {up, 3, {2, 1}, imaging::ok, imaging::errBadArg},  // a cubic needs four knots
      {up, 1, {2, 1}, imaging::errBadArg, imaging::errBadArg},
      {up, 4, {0, 1}, imaging::errSize, imaging::errSize},
  };
  for (const Case& c : cases) {
    // Both versions work in place, so each gets fresh samples.
    float p[2] = {0.25f, 0.75f};
    EXPECT_EQ(imaging::lutLinear(p, 8, c.roi, vals, c.levels, c.n), c.linear);
    float q[2] = {0.25f, 0.75f};
    EXPECT_EQ(imaging::lutCubic(q, 8, c.roi, vals, c.levels, c.n), c.cubic);
    // Only a refused call has to leave the samples alone. With three knots the linear version
    // succeeds and turns 0.25 into 0.5, so the two results are checked separately.
    if (c.cubic != imaging::ok) {
      EXPECT_EQ(q[0], 0.25f);
    }
    if (c.linear != imaging::ok) {
      EXPECT_EQ(p[0], 0.25f);
    }
  }
  float p = 0.5f;
  EXPECT_EQ(imaging::lutLinear(nullptr, 4, {1, 1}, vals, up, 4), imaging::errNullPtr);
  // A missing value table is reported as a bad argument, unlike a missing image, which is a null
  // pointer error.
  EXPECT_EQ(imaging::lutLinear(&p, 4, {1, 1}, nullptr, up, 4), imaging::errBadArg);
}

TEST(Lut, SixteenBitLinearRoundsHalvesToEvenAndClampsTheTop) {
  // Knots of a falling curve with a zero-width interval, and a last knot at 32767.
  const int levels[] = {0, 4, 4, 10, 32767}, values[] = {32767, 30000, 100, 3, 0};
  std::vector<short> src, dst;
  // The run starts at -3, so sample v sits at index v + 3.
  for (int v = -3; v <= 40; ++v) src.push_back(static_cast<short>(v));
  for (int v : {1000, 32766, 32767}) src.push_back(static_cast<short>(v));
  dst.resize(src.size());
  // With a single row no step is ever taken, so zero steps are accepted.
  ASSERT_EQ(imaging::lutLinear16s(src.data(), 0, dst.data(), 0, {int(src.size()), 1}, values, levels, 5), imaging::ok);
  for (size_t i = 0; i < src.size(); ++i) {
    const int v = src[i];
    // Unlike the float curves, a sample at the last level takes the last value here instead of
    // keeping its own; samples below the first level are still kept.
    double want;
    if (v < 0)
      want = v;
    else if (v >= 32767)
      want = 0;
    else {
      // Interval 1 has zero width and is never chosen: v = 3 still uses interval 0, and v = 4
      // starts at value 100 in interval 2.
      int k = v < 4 ? 0 : v < 10 ? 2 : 3;
      const double t = double(v - levels[k]) * (values[k + 1] - values[k]) / (levels[k + 1] - levels[k]);
      // The increment is rounded, not the total, and this matters at halves: for v = 2 the total
      // 31383.5 would round to 31384, while the rounded increment gives 31383.
      want = values[k] + std::nearbyint(t);
    }
    EXPECT_EQ(dst[i], want) << v;
  }
  // 1 -> 32767 - 2767/4 = 32767 - 691.75; halves: v = 2 gives 32767 - 1383.5 -> 32767 - 1384 (even).
  EXPECT_EQ(dst[5], 32767 - 1384);
  // Levels that fall from 5 to 4 are refused here, whereas the float versions accept folded
  // curves.
  const int bad[] = {5, 4};
  EXPECT_EQ(imaging::lutLinear16s(src.data(), 0, dst.data(), 0, {1, 1}, values, bad, 2), imaging::errBadArg);
}

}  // namespace
