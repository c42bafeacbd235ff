#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "ovenhlib/tone/SLumeno.h"

namespace {

void fill(GIMG<float>& img, const std::function<float(int, int)>& f) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) img.row(y)[x] = f(x, y);
}

// A one-row plane holding the given samples.
struct Row {
  GIMG<float> plane;
  explicit Row(const std::vector<float>& v) : plane(static_cast<int>(v.size()), 1) {
    std::copy(v.begin(), v.end(), plane.row(0));
  }
  float operator[](int i) const { return plane.row(0)[i]; }
};

TEST(SLumeno, ModeZeroScalesAndBoosts) {
  struct Case {
    float saturation, exponent;
    std::vector<float> in, want;
    float tol;
  };
  const Case cases[] = {
      {1, 1, {0, 0.3f, 0.7f, 1}, {0, 0.3f, 0.7f, 1}, 0},  // neutral
      // Values pushed above 1 by the factor are left to the clamp that follows the stage.
      {2, 1, {0.1f, 0.3f, 0.6f}, {0.2f, 0.6f, 1.2f}, 1e-6f},
      {2, 0.5f, {0.125f, 0.6f}, {0.5f, 1.2f}, 1e-6f},  // 0.25 is knot 2 of the curve with h = 1
      // h = 0.8: 0.25 h becomes 0.5 h; the maximum itself stays.
      {1, 0.5f, {0.2f, 0.8f, 0.4f}, {0.4f, 0.8f, 0.8f * std::sqrt(0.5f)}, 1e-6f},
      {1, 0.5f, {0, 0, 0}, {0, 0, 0}, 0},  // maximum 0: no interval takes values
  };
  for (const Case& c : cases) {
    SLumeno s;
    s.mode = 0;
    s.saturation = c.saturation;
    s.boostExponent = c.exponent;
    Row r(c.in);
    ASSERT_EQ(s.procNow(r.plane), 0);
    for (std::size_t i = 0; i < c.in.size(); ++i)
      EXPECT_NEAR(r[static_cast<int>(i)], c.want[i], c.tol) << c.saturation << " " << c.exponent << " " << c.in[i];
  }
}

TEST(SLumeno, ToneCurveKnotsOfModeOne) {
  struct Case {
    float saturation, offset, lowKnee, highKnee;
    float levels[5], values[5];
  };
  const Case cases[] = {
      {2, 0, 0.1f, 0.1f, {0, 0.3f, 0.5f, 0.7f, 1}, {0.025f, 0.1f, 0.5f, 0.9f, 0.975f}},
      {0.5f, 0.1f, 0.1f, 0.1f, {0, 0.1f, 0.5f, 0.9f, 1}, {0, 0.4f, 0.6f, 0.8f, 1}},
  };
  for (const Case& c : cases) {
    SLumeno s;
    s.saturation = c.saturation;
    s.curveOffset = c.offset;
    s.lowKnee = c.lowKnee;
    s.highKnee = c.highKnee;
    Row r({0.15f, 0.4f, 0.95f, 1.0f});
    ASSERT_EQ(s.procNow(r.plane), 0);
    EXPECT_EQ(s.knotCount, 5);
    for (int k = 0; k < 5; ++k) {
      EXPECT_NEAR(s.knotLevels[k], c.levels[k], 1e-6) << k;
      EXPECT_NEAR(s.knotValues[k], c.values[k], 1e-6) << k;
    }
    if (c.saturation == 2) {
      EXPECT_NEAR(r[0], 0.025f + 0.15f * 0.075f / 0.3f, 1e-6);
      EXPECT_NEAR(r[1], 0.3f, 1e-6);  // on the steep middle line (v - 0.5) * 2 + 0.5
      EXPECT_NEAR(r[2], 0.9f + 0.25f * 0.075f / 0.3f, 1e-6);
      EXPECT_EQ(r[3], 1.0f);  // the last level is outside the curve
    }
  }
}

TEST(SLumeno, ModeOneWithNeutralCurveAndDetailLeavesThePlane) {
  SLumeno s;
  s.detailThreshold = 0.1f;
  Row r({0.15f, 0.4f, 0.95f});
  ASSERT_EQ(s.procNow(r.plane), 0);
  EXPECT_EQ(r[0], 0.15f);
  EXPECT_EQ(r[1], 0.4f);
  EXPECT_EQ(s.knotCount, 4) << "the knots are not touched";
}

TEST(SLumeno, ModeTwoWorksInTheLogDomain) {
  // Only the offset: with knees at 0 the curve is v -> v + 0.1 up to 0.9 and 1 above, in the
  // log2(1 + S) domain.
  SLumeno s;
  s.mode = 2;
  s.curveOffset = 0.1f;
  const std::vector<float> in = {0, 0.2f, 0.5f, 0.8f};
  Row r(in);
  ASSERT_EQ(s.procNow(r.plane), 0);
  for (int i = 0; i < 4; ++i) {
    const double u = std::log2(1.0 + in[i]);
    const double want = std::exp2(u < 0.9 ? u + 0.1 : 1.0) - 1;
    EXPECT_NEAR(r[i], want, 2e-6) << in[i];
  }
}

TEST(SLumeno, DetailStrengthScalesTheDetailAddedToTheBase) {
  // 0.001 is finer than the base filter's range index addresses: it is raised, not refused.
  for (float threshold : {0.001f, 0.1f}) {
    const int w = 64, h = 48;
    GIMG<float> plane(w, h), base(w, h), detail(w, h);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.2f, 0.8f);
    fill(plane, [&](int, int) { return u(rng); });
    fill(base, [&](int x, int y) { return plane.row(y)[x]; });
    SLumeno s;
    s.detailThreshold = threshold;
    s.detailRadius = 8;
    s.detailStrength = 2;
    ASSERT_EQ(s.computeDetailLayer(base, detail), 0);
    float largest = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) largest = std::max(largest, std::fabs(detail.row(y)[x]));
    EXPECT_GT(largest, 1e-3f) << "the base filter ran";
    ASSERT_EQ(s.procNow(plane), 0);  // the neutral curve is the identity on [0, 1)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_NEAR(plane.row(y)[x], base.row(y)[x] + 2 * detail.row(y)[x], 2e-6) << threshold;
  }
}

TEST(SLumeno, AdaptiveSaturation) {
  struct Case {
    float strength;
    int radius;
    bool applied;
  };
  const Case cases[] = {{0.01f, 50, false}, {1, 3, false}, {1, 16, true}};
  for (const Case& c : cases) {
    GIMG<float> plane(64, 64);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.4f, 0.5f);
    fill(plane, [&](int, int) { return u(rng); });
    SLumeno s;
    s.mode = 0;
    s.strength = c.strength;
    s.radius = c.radius;
    ASSERT_EQ(s.procNow(plane), 0);
    float lo = 1, hi = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        lo = std::min(lo, plane.row(y)[x]);
        hi = std::max(hi, plane.row(y)[x]);
      }
    if (c.applied) {
      // Crowded saturations spread over most of 0..1.
      EXPECT_LT(lo, 0.2f);
      EXPECT_GT(hi, 0.8f);
    } else {
      EXPECT_GE(lo, 0.4f);
      EXPECT_LE(hi, 0.5f);
    }
  }
}

}  // namespace
