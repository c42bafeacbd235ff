// Detail accent by coring, against a per-pixel formula on the 9-tap Gaussian base.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "ovutils/containers/implane.h"
#include "ovutils/containers/implaneops.h"
#include "ovutils/containers/overrors.h"
#include "tdwlfixture.h"
#include "vxlib/basefilters/tvgauss11.h"
#include "vxlib/waveletedge/tdwl_accent.h"

namespace {

int sat(long long v) { return static_cast<int>(std::clamp<long long>(v, -32768, 32767)); }
int rne(double v) { return sat(static_cast<long long>(std::nearbyint(v))); }

// base + round(d f) + shrink(round(d s), s t), step by step as 16-bit saturating integers.
int accented(int x, int base, float g, float t, float f) {
  const double s = std::max(0.0f, g - f);
  const int d = sat(x - base);
  const int m1 = sat(static_cast<long long>(256.0 * f)), m2 = sat(static_cast<long long>(8.0 * s));
  const int kept = sat(base + rne(d * m1 / 256.0));
  const int e = rne(d * m2 / 8.0);
  const double b = s * t;
  const int pos = std::max(sat(e - static_cast<long long>(b + 0.49)), 0);
  const int neg = std::min(sat(e + static_cast<long long>(b + 0.5)), 0);
  return sat(sat(pos + neg) + kept);
}

TEST(TdwlAccentDetail, FollowsTheCoringFormulaOnTheGaussianBase) {
  const struct {
    float sx, sy, g, t, f;
  } cases[] = {
      {1.5f, 1.5f, 2.0f, 40.0f, 0.5f},   {1.0f, 2.0f, 0.4f, 40.0f, 0.6f},  // g <= f: no accent
      {2.0f, 2.0f, 1.0f, 25.0f, 1.0f},   {1.2f, 1.2f, 3.0f, 0.0f, 0.8f},   // t = 0
      {1.5f, 0.3f, 2.5f, 30.0f, 0.25f},  {0.2f, 1.8f, 1.7f, 10.0f, 0.9f},  // one direction only
      {1.5f, 1.5f, 1.5f, 12.0f, 200.0f},                                   // f beyond 16 bits
  };
  const int w = 37, h = 29;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "g " << c.g << " t " << c.t << " f " << c.f);
    Plane16 p(w, h), base(w, h);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> u(-30000, 30000);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) p.at(x, y) = static_cast<short>(u(rng));
    const auto input = p.values();
    copyPlane(p.p, base.p);
    guass9Filter(base.p, c.sx, c.sy);
    const float sigma[2] = {c.sx, c.sy};
    ASSERT_EQ(tdwlAccentDetail_16s(p.p, sigma, c.g, c.t, c.f), 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(p.at(x, y), accented(input[y * w + x], base.at(x, y), c.g, c.t, c.f)) << x << "," << y;
  }
}

TEST(TdwlAccentDetail, EdgesOfTheBaseAndUnitSharesComeBackUnchanged) {
  const int w = 30, h = 26;
  Plane16 p(w, h);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> u(-9000, 9000);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.at(x, y) = static_cast<short>(u(rng));
  const auto input = p.values();
  // Across only: the first and last four columns have no detail.
  const float across[2] = {2.0f, 0.4f};
  ASSERT_EQ(tdwlAccentDetail_16s(p.p, across, 3.0f, 5.0f, 0.5f), 1);
  for (int y = 0; y < h; ++y)
    for (int x : {0, 3, w - 4, w - 1}) ASSERT_EQ(p.at(x, y), input[y * w + x]) << x << "," << y;
  // f = g = 1: base + detail, the input itself.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.at(x, y) = input[y * w + x];
  const float both[2] = {1.5f, 1.5f};
  ASSERT_EQ(tdwlAccentDetail_16s(p.p, both, 1.0f, 5.0f, 1.0f), 1);
  EXPECT_EQ(p.values(), input);
}

TEST(TdwlAccentDetail, DetailAtTheThresholdGetsNoAccent) {
  // A single spike over a flat plane; with s = 1 and t equal to the spike's detail the
  // accent vanishes and the spike keeps the share f.
  const int w = 21, h = 21;
  Plane16 p(w, h), base(w, h);
  setPlane<short>(1000, p.p);
  p.at(10, 10) = 1800;
  copyPlane(p.p, base.p);
  const float sigma[2] = {1.5f, 1.5f};
  guass9Filter(base.p, sigma[0], sigma[1]);
  const int d = 1800 - base.at(10, 10);
  ASSERT_EQ(tdwlAccentDetail_16s(p.p, sigma, 1.5f, static_cast<float>(d), 0.5f), 1);
  EXPECT_EQ(p.at(10, 10), base.at(10, 10) + std::lrint(d * 0.5));
}

TEST(TdwlAccentDetail, AllocationFailureThrowsAndLeavesThePlane) {
  Plane16 p(20, 20);
  setPlane<short>(3, p.p);
  p.at(9, 9) = 500;
  const auto input = p.values();
  const float sigma[2] = {1.0f, 1.0f};
  for (int after : {0, 1}) {
    imaging::injectAllocFailures(-1, after);
    EXPECT_THROW(tdwlAccentDetail_16s(p.p, sigma, 2, 1, 0.5f), MemoryException);
    imaging::injectAllocFailures(0);
    EXPECT_EQ(p.values(), input);
  }
}

}  // namespace
