// Nine-field YCbCr deinterlacer: exact rebuilding of moving ramps on both line sets, the
// interpolation-only path and its single-precision threshold, refusals, flat fields and the
// weight map.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "srfixtures.h"
#include "vxlib/enlarge/enlarge.h"
#include "vxvideo/deinterlace/sr_di_v3.h"

namespace {

// Slot times and whether the slot's lines have the centre's parity (centre, prev1..4, next1..4).
constexpr int kTime[9] = {0, -1, -2, -3, -4, 1, 2, 3, 4};
constexpr bool kCentreParity[9] = {true, false, true, false, true, false, true, false, true};

struct Nine {
  std::vector<std::unique_ptr<OwnedPlanes3<unsigned char>>> f;
  OwnedPlanes3<unsigned char> centreOut, betweenOut;
  Nine(int w, int h) : centreOut(w, h), betweenOut(w, h) {
    for (int k = 0; k < 9; ++k) f.push_back(std::make_unique<OwnedPlanes3<unsigned char>>(w, h));
    setPlanes3<unsigned char>(0, centreOut.p);
    setPlanes3<unsigned char>(0, betweenOut.p);
  }
  // Frame line L at field time t shows x - mx t + 2 (L - my t) + 24 in Y, 255 minus that in Cb.
  void ramp(int mx, int my) {
    for (int k = 0; k < 9; ++k)
      for (int y = 0; y < f[k]->p.size.height; ++y)
        for (int x = 0; x < f[k]->p.size.width; ++x) {
          const int line = 2 * y + !kCentreParity[k], t = kTime[k];
          const int v = x - mx * t + 2 * (line - my * t) + 24;
          ASSERT_TRUE(v >= 0 && v <= 255);
          (*f[k])(0, x, y) = static_cast<unsigned char>(v);
          (*f[k])(1, x, y) = static_cast<unsigned char>(255 - v);
          (*f[k])(2, x, y) = 128;
        }
  }
  int run(float centreSpread, float betweenSpread, int levels, int showWeights = 0, float betweenRef = 0.05f) {
    auto p = [&](int k) { return &f[k]->p; };
    return sr_DI9YFieldYCbCr(p(0), p(1), p(2), p(3), p(4), p(5), p(6), p(7), p(8), &centreOut.p, &betweenOut.p,
                             showWeights, centreSpread, betweenSpread, 1.0f, betweenRef, levels);
  }
  static bool equal(const OwnedPlanes3<unsigned char>& a, const OwnedPlanes3<unsigned char>& b) {
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < a.p.size.height; ++y)
        for (int x = 0; x < a.p.size.width; ++x)
          if (a(c, x, y) != b(c, x, y)) return false;
    return true;
  }
};

TEST(DI9YField, RebuildsMovingRampsOnBothLineSets) {
  const int w = 58, h = 38;
  struct Motion {
    int mx, my;
  };
  for (Motion m : {Motion{0, 0}, Motion{1, 0}, Motion{-2, 0}, Motion{1, 2}, Motion{0, -2}})
    for (int levels : {1, 8}) {
      Nine n(w, h);
      n.ramp(m.mx, m.my);
      ASSERT_EQ(n.run(4.0f, 4.0f, levels), 1);
      for (int y = 18; y < h - 18; ++y)
        for (int x = 28; x < w - 28; ++x) {
          const int centre = x + 4 * y + 24, between = centre + 2;
          ASSERT_EQ(n.betweenOut(0, x, y), between) << m.mx << "," << m.my << " at " << x << "," << y;
          ASSERT_EQ(n.betweenOut(1, x, y), 255 - between);
          ASSERT_EQ(n.centreOut(0, x, y), centre);
          ASSERT_EQ(n.centreOut(1, x, y), 255 - centre);
        }
    }
}

TEST(DI9YField, LowSpreadsEndAfterTheInterpolation) {
  std::mt19937 rng(3);
  Nine n(70, 50);
  for (auto& p : n.f) p->fillRandom(rng, 0, 255);
  OwnedPlanes3<unsigned char> interp(70, 50);
  setPlanes3<unsigned char>(0, interp.p);
  filterPhase3P_8u(n.f[0]->p, interp.p, 0, 1);
  // 0.51f lies below 0.51 as a double: with a between spread of 0.5 the call ends early ...
  EXPECT_EQ(n.run(0.51f, 0.5f, 2), 1);
  EXPECT_TRUE(Nine::equal(n.betweenOut, interp));
  EXPECT_TRUE(Nine::equal(n.centreOut, *n.f[0]));
  // ... with 1 the centre lines are refined, since 0.51f is not below 0.51f: flat luma gives
  // every candidate key 0 (weight 255), so two levels of Cb 150 beside the centre's 50 (weight
  // rc = 255) give (50 + 2 x 150) / 3 = 116.7 -> 117.
  Nine c(70, 50);
  for (auto& p : c.f) {
    setPlanes3<unsigned char>(100, p->p);
    setPlane<unsigned char>(150, p->view(1));
  }
  setPlane<unsigned char>(50, c.f[0]->view(1));
  EXPECT_EQ(c.run(0.51f, 1.0f, 2), 1);
  for (int y = 18; y < 32; ++y)
    for (int x = 28; x < 42; ++x) ASSERT_EQ(c.centreOut(1, x, y), 117) << x << "," << y;
}

TEST(DI9YField, RefusesSmallWindowsAndLevelCounts) {
  std::mt19937 rng(4);
  struct Case {
    int w, h, levels, result;
  };
  for (Case c : {Case{57, 60, 2, 0}, Case{80, 37, 2, 0}, Case{58, 38, 2, 1}, Case{80, 60, 0, 0}, Case{80, 60, 9, 0},
                 Case{80, 60, 8, 1}}) {
    Nine n(c.w, c.h);
    for (auto& p : n.f) p->fillRandom(rng, 0, 255);
    EXPECT_EQ(n.run(4.0f, 4.0f, c.levels), c.result) << c.w << "x" << c.h << " levels " << c.levels;
    if (c.result == 0) {
      EXPECT_TRUE(Nine::equal(n.centreOut, *n.f[0]));
      EXPECT_TRUE(Nine::equal(n.betweenOut, *n.f[0]));
    }
  }
}

TEST(DI9YField, FlatFieldsGiveTheConstantAndTheWeightMap) {
  // Every key is 0 and weighs 255: with one level the map is (12.75 + 255) / 2 = 133.875 -> 134;
  // with two, (12.75 + 510) / 2 saturates at 255.
  for (int levels : {1, 2}) {
    Nine n(70, 50);
    for (auto& p : n.f) setPlanes3<unsigned char>(90, p->p);
    ASSERT_EQ(n.run(4.0f, 4.0f, levels, 1), 1);
    for (int y = 18; y < 32; ++y)
      for (int x = 28; x < 42; ++x)
        for (auto* out : {&n.centreOut, &n.betweenOut}) {
          ASSERT_EQ((*out)(0, x, y), 90);
          ASSERT_EQ((*out)(1, x, y), 90);
          ASSERT_EQ((*out)(2, x, y), levels == 1 ? 134 : 255);
        }
  }
}

}  // namespace
