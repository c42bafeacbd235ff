// Five-frame deinterlacing cores: exact rebuilding of moving ramps, the line-average path,
// refusals, flat fields, candidate weights and the weight map.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "ovutils/containers/implaneops.h"
#include "srfixtures.h"
#include "vxvideo/deinterlace/deint5field.h"

namespace {

// Field slots in core order: time of each slot and whether its lines have the centre's parity.
constexpr int kTime[9] = {0, -1, -2, -3, -4, 1, 2, 3, 4};
// Fields an even number of steps from the centre share its parity, which matches the even entries
// of kTime.
constexpr bool kCentreParity[9] = {true, false, true, false, true, false, true, false, true};

// A linear ramp seen through the nine fields: frame line L of field time t shows
// ax * (x - vx t) + ay * (L - vy t) + c; row r of a field lies on line 2r (centre's parity)
// or 2r + 1. Every candidate whose trajectory or pair is symmetric about the pixel is exact.
struct Ramp {
  // vx is in pixels and vy in frame lines, both per field time; c is the brightness offset.
  int ax, ay, c, vx, vy;
  int at(int x, int line, int t) const { return ax * (x - vx * t) + ay * (line - vy * t) + c; }
};

template <class T>
struct Nine {
  // The nine input fields in slot order, each of the same size as the two outputs.
  std::vector<std::unique_ptr<OwnedPlane<T>>> f;
  OwnedPlane<T> centreOut, betweenOut;
  Nine(int w, int h) : centreOut(w, h), betweenOut(w, h) {
    for (int k = 0; k < 9; ++k) f.push_back(std::make_unique<OwnedPlane<T>>(w, h));
  }
  void fill(const Ramp& r) {
    for (int k = 0; k < 9; ++k)
      for (int y = 0; y < f[k]->p.size.height; ++y)
        for (int x = 0; x < f[k]->p.size.width; ++x)
          (*f[k])(x, y) = static_cast<T>(r.at(x, 2 * y + !kCentreParity[k], kTime[k]));
  }
  // Hands the fields over in slot order, so slot 0 is the centre, and picks the 16-bit or 8-bit
  // entry point from the sample size. keepMap asks for the weight map in place of the picture.
  int run(float spread, float refWeight, int levels, float balance, int keepMap = 0) {
    const ImPlane<T>* p[9];
    for (int k = 0; k < 9; ++k) p[k] = &f[k]->p;
    if constexpr (sizeof(T) == 2)
      return sr_DI5Field_16s(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], &centreOut.p, &betweenOut.p, spread,
                             refWeight, levels, balance, keepMap);
    else
      return sr_DI5Field_8u(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], &centreOut.p, &betweenOut.p, spread,
                            refWeight, levels, balance, keepMap);
  }
};

struct Nine3 {
  std::vector<std::unique_ptr<OwnedPlanes3<unsigned char>>> f;
  OwnedPlanes3<unsigned char> centreOut, betweenOut;
  Nine3(int w, int h) : centreOut(w, h), betweenOut(w, h) {
    for (int k = 0; k < 9; ++k) f.push_back(std::make_unique<OwnedPlanes3<unsigned char>>(w, h));
  }
  // Just plane 0 carries the ramp. Planes 1 and 2 are flat and equal at all nine times, so motion
  // cannot change their expected values.
  void fill(const Ramp& r) {
    for (int k = 0; k < 9; ++k)
      for (int y = 0; y < f[k]->p.size.height; ++y)
        for (int x = 0; x < f[k]->p.size.width; ++x) {
          (*f[k])(0, x, y) = static_cast<unsigned char>(r.at(x, 2 * y + !kCentreParity[k], kTime[k]));
          (*f[k])(1, x, y) = 120;
          (*f[k])(2, x, y) = 136;
        }
  }
  int run(float spread, int levels, float balance, int keepMap = 0) {
    const ImPlane3<unsigned char>* p[9];
    for (int k = 0; k < 9; ++k) p[k] = &f[k]->p;
    const float sigmas[2] = {1.0f, 1.0f};
    return sr_DI5Field_8uP3(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], &centreOut.p, &betweenOut.p, spread,
                            1.0f, 0.5f, levels, balance, sigmas, keepMap);
  }
};

// 8-bit ramps stay in range on planes of 80 x 68 (a 16 x 4 window).
TEST(Deint5Field, MovingRampsAreRebuiltExactly) {
  // A still ramp, one pixel per field to either side, two frame lines per field (one field row),
  // and a diagonal mix of both motions.
  const Ramp ramps[] = {{1, 1, 10, 0, 0}, {1, 1, 10, 1, 0}, {1, 1, 10, -1, 0}, {1, 1, 10, 0, 2}, {1, 1, 10, 1, 2}};
  for (const Ramp& r : ramps) {
    Nine<unsigned char> n8(80, 68);
    n8.fill(r);
    ASSERT_EQ(n8.run(10.0f, 0.5f, 1, 0.5f), 1);
    Nine<short> n16(96, 80);
    Ramp r16 = r;
    // The 16-bit ramp is steeper vertically: neighbouring field rows differ by 4 instead of 2, so
    // a vertical error shows more strongly.
    r16.ay = 2;
    r16.c = 30;
    n16.fill(r16);
    ASSERT_EQ(n16.run(10.0f, 0.5f, 1, 0.5f), 1);
    Nine3 n3(80, 68);
    n3.fill(r);
    ASSERT_EQ(n3.run(10.0f, 1, 0.5f), 1);
    for (int y = 32; y < 36; ++y)
      for (int x = 32; x < 48; ++x) {
        ASSERT_EQ(n8.betweenOut(x, y), r.at(x, 2 * y + 1, 0))
            << "8u v " << r.vx << "," << r.vy << " at " << x << "," << y;
        ASSERT_EQ(n3.betweenOut(0, x, y), r.at(x, 2 * y + 1, 0))
            << "P3 v " << r.vx << "," << r.vy << " at " << x << "," << y;
        ASSERT_EQ(n3.betweenOut(1, x, y), 120);
      }
    for (int y = 32; y < 48; ++y)
      for (int x = 32; x < 64; ++x)
        ASSERT_EQ(n16.betweenOut(x, y), r16.at(x, 2 * y + 1, 0))
            << "16s v " << r.vx << "," << r.vy << " at " << x << "," << y;
  }
}

TEST(Deint5Field, SpreadOfOneHalfGivesTheLineAverage) {
  std::mt19937 rng(4);
  Nine<short> n(70, 70);
  for (auto& p : n.f) p->fillRandom(rng, -3000, 30000);
  // The marker shows later which rows of the output were left alone.
  setPlane<short>(-7, n.betweenOut.p);
  // With the weight map asked for: none is made at one half.
  ASSERT_EQ(n.run(0.5f, 1.0f, 3, 0.5f, 1), 1);
  // The average needs row y + 1, so it stops one row before the end of the 70-row field.
  for (int y = 0; y < 69; ++y)
    for (int x = 0; x < 70; ++x) {
      const int a = (*n.f[0])(x, y), b = (*n.f[0])(x, y + 1);
      ASSERT_EQ(n.betweenOut(x, y), static_cast<int>(std::nearbyint((a + b) / 2.0))) << x << "," << y;
      ASSERT_EQ(n.centreOut(x, y), a);
    }
  EXPECT_EQ(n.betweenOut(5, 69), -7);  // the last row is not written
  // Just above one half the candidates run and the window shows their weight map.
  ASSERT_EQ(n.run(0.50001f, 1.0f, 3, 0.5f, 1), 1);
  // On random fields a weight may happen to equal the line average, so the test asks for some
  // difference in the 6 x 6 window, not for one at every pixel.
  int changed = 0;
  for (int y = 32; y < 38; ++y)
    for (int x = 32; x < 38; ++x)
      changed += n.betweenOut(x, y) != static_cast<int>(std::nearbyint(((*n.f[0])(x, y) + (*n.f[0])(x, y + 1)) / 2.0));
  EXPECT_GT(changed, 0);
}

TEST(Deint5Field, RefusalsLeaveCopiesOfTheCentre) {
  std::mt19937 rng(5);
  // Each limit is tried from both sides: 65 is refused in either dimension and 66 accepted, levels
  // 0 and 7 are refused and 6 accepted.
  struct Case {
    int w, h, levels, result;
  };
  for (const Case c :
       {Case{65, 100, 3, 0}, Case{100, 65, 3, 0}, Case{66, 66, 7, 0}, Case{66, 66, 0, 0}, Case{66, 66, 6, 1}}) {
    Nine<unsigned char> n(c.w, c.h);
    for (auto& p : n.f) p->fillRandom(rng, 0, 255);
    EXPECT_EQ(n.run(5.0f, 1.0f, c.levels, 0.5f), c.result) << c.w << "x" << c.h << " levels " << c.levels;
    // After a refusal the between output holds a plain copy of the centre field, not a line
    // average, and its last row is written too.
    if (c.result == 0)
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          ASSERT_EQ(n.centreOut(x, y), (*n.f[0])(x, y));
          ASSERT_EQ(n.betweenOut(x, y), (*n.f[0])(x, y));
        }
  }
}

TEST(Deint5Field, FlatFieldsGiveTheConstant) {
  // The balances lie below, at and above one half, so each side of the weighting runs. A constant
  // input hides the choice of candidate but exposes weights that do not normalise.
  for (float balance : {0.02f, 0.5f, 0.97f}) {
    Nine<unsigned char> n(72, 70);
    n.fill({0, 0, 77, 0, 0});
    ASSERT_EQ(n.run(20.0f, 0.3f, 4, balance), 1);
    Nine<short> n16(72, 70);
    n16.fill({0, 0, 9000, 0, 0});
    ASSERT_EQ(n16.run(20.0f, 0.3f, 4, balance), 1);
    // The last row is left out because the between output is not written there.
    for (int y = 0; y < 69; ++y)
      for (int x = 0; x < 72; ++x) {
        ASSERT_EQ(n.betweenOut(x, y), 77);
        ASSERT_EQ(n16.betweenOut(x, y), 9000);
      }
  }
}

TEST(Deint5Field, CandidateWeightsOfTheBalance) {
  // A scale of 64 is neutral. Above one half the spatial side gets dearer, below it the motion
  // side: 79 fits 128 * 0.62 = 79.36 and 102 fits 128 * 0.8 = 102.4.
  const DiWeightScales a = diWeightScales(0.62f), b = diWeightScales(0.5f), c = diWeightScales(0.2f);
  EXPECT_EQ(a.spatial, 79);
  EXPECT_EQ(a.motion, 64);
  EXPECT_EQ(b.spatial, 64);
  EXPECT_EQ(b.motion, 64);
  EXPECT_EQ(c.spatial, 64);
  EXPECT_EQ(c.motion, 102);
  // The outermost offsets cost about a tenth more: 79 * 1.1 = 86.9 gives 87 and 64 * 1.1 = 70.4
  // gives 70.
  const int spatial62[5] = {87, 79, 79, 79, 87}, spatial50[5] = {70, 64, 64, 64, 70};
  for (int t = -2; t <= 2; ++t) {
    EXPECT_EQ(diSpatialWeight(t, a.spatial), spatial62[t + 2]);
    EXPECT_EQ(diSpatialWeight(t, b.spatial), spatial50[t + 2]);
  }
  // At scale 64 the expected weight starts at 91 and grows with distance, whatever the sign. A
  // |dx| of 2, 3 or 4 adds 2, 4 or 7, and a |dy| of 2 adds 2, so (-4, 2) gives 91 + 7 + 2 = 100.
  struct M {
    int dx, dy, w;
  };
  for (const M m : {M{0, 0, 91}, M{1, -1, 91}, M{2, 0, 93}, M{-1, 2, 93}, M{2, 2, 95}, M{3, 1, 95}, M{-3, 2, 97},
                    M{4, 0, 98}, M{4, 1, 98}, M{-4, 2, 100}, M{3, 0, 95}})
    EXPECT_EQ(diMotionWeight(m.dx, m.dy, 64), m.w) << m.dx << "," << m.dy;
}

TEST(Deint5Field, WeightMapFillsBothWindowsOnly) {
  std::mt19937 rng(6);
  Nine<unsigned char> n(70, 68);
  for (auto& p : n.f) p->fillRandom(rng, 0, 255);
  ASSERT_EQ(n.run(8.0f, 1.0f, 3, 0.5f, 1), 1);
  for (int y = 0; y < 67; ++y)
    for (int x = 0; x < 70; ++x) {
      // With 32 samples of margin on every side a 70 x 68 field has a 6 x 4 window. Inside it both
      // outputs hold the same map; outside they keep the centre copy and the line average.
      const bool in = x >= 32 && x < 38 && y >= 32 && y < 36;
      if (in) {
        ASSERT_EQ(n.centreOut(x, y), n.betweenOut(x, y)) << x << "," << y;
      } else {
        ASSERT_EQ(n.centreOut(x, y), (*n.f[0])(x, y));
        ASSERT_EQ(n.betweenOut(x, y), static_cast<int>(std::nearbyint(((*n.f[0])(x, y) + (*n.f[0])(x, y + 1)) / 2.0)));
      }
    }
}

}  // namespace
