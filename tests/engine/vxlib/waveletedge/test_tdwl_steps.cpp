// Tests of tdwl_1s (the shared steps).
// The shared steps of the wavelet edge filters: responses, energy, gain law and clamps on the
// working rectangle.
#include <gtest/gtest.h>

#include <cmath>

#include "ovutils/containers/implane.h"
#include "vxlib/waveletedge/tdwl_1s.h"

namespace {

struct Planes {
  ImPlane<float> x, even, odd, energy;
  Planes(int w, int h) {
    for (ImPlane<float>* p : {&x, &even, &odd, &energy}) {
      allocPlane(*p, w, h);
      setPlane(-7.0f, *p);
    }
  }
  ~Planes() {
    for (ImPlane<float>* p : {&x, &even, &odd, &energy}) freePlane(p);
  }
};

bool inWork(const ImPlane<float>& p, int x, int y) {
  return x >= 8 && y >= 8 && x < p.size.width - 8 && y < p.size.height - 8;
}

TEST(TdwlSteps, ConstantPlaneGivesEvenSumAndNoOddResponse) {
  for (int count : {4, 8}) {
    const TdwlBank& b = *tdwlBank(count);
    Planes p(29, 23);
    setPlane(2.0f, p.x);
    for (int o = 0; o < count; ++o) {
      double dc = 0;
      for (int i = 0; i < b.size * b.size; ++i) dc += b.even(o)[i];
      tdwlResponses(p.x, b, o, p.even, p.odd);
      tdwlEnergy(p.even, p.odd, p.energy);
      for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 29; ++x) {
          if (!inWork(p.x, x, y)) {
            ASSERT_EQ(p.even.row(y)[x], -7.0f);
            ASSERT_EQ(p.energy.row(y)[x], -7.0f);
            continue;
          }
          ASSERT_NEAR(p.even.row(y)[x], 2 * dc, 1e-6);
          ASSERT_NEAR(p.odd.row(y)[x], 0, 1e-6);
          ASSERT_NEAR(p.energy.row(y)[x], 2 * std::fabs(dc), 2e-6);
        }
    }
  }
}

TEST(TdwlSteps, VerticalStepEdgeExcitesPairZeroAndNotTheHorizontalPair) {
  for (int count : {4, 8}) {
    const TdwlBank& b = *tdwlBank(count);
    Planes p(40, 24);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 40; ++x) p.x.row(y)[x] = x < 20 ? 0.0f : 1.0f;
    double best[8] = {};
    for (int o = 0; o < count; ++o) {
      tdwlResponses(p.x, b, o, p.even, p.odd);
      for (int x = 8; x < 32; ++x) best[o] = std::max(best[o], double(std::fabs(p.odd.row(12)[x])));
    }
    for (int o = 1; o < count; ++o) EXPECT_LT(best[o], best[0]) << count << " pair " << o;
    EXPECT_LT(best[count / 2], 1e-6);
  }
}

TEST(TdwlSteps, GainTermAndClampsFollowTheLaw) {
  Planes p(20, 20);
  setPlane(0.5f, p.energy);
  tdwlGainTerm(p.energy, 0.1f, 3.0f, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(p.energy.row(10)[10], (0.5f - 0.1f) * ((1.0f / 3.0f) / (0.1f * 3.0f)));
  EXPECT_EQ(p.energy.row(7)[10], 0.5f);  // outside the working rectangle

  // A zero noise level is guarded: large but finite terms, never NaN, and the clamps hold.
  setPlane(0.0f, p.energy);
  p.energy.row(9)[9] = 0.25f;
  tdwlGainTerm(p.energy, 0.0f, 1.0f, 1.0f);
  EXPECT_EQ(p.energy.row(10)[10], 0.0f);
  EXPECT_TRUE(std::isfinite(p.energy.row(9)[9]));
  tdwlClampGain(p.energy, 0.1f, 2.0f);
  EXPECT_EQ(p.energy.row(10)[10], 0.1f);
  EXPECT_EQ(p.energy.row(9)[9], 2.0f);
  // The lower clamp first: with lower above upper, every value ends at the upper bound.
  tdwlClampGain(p.energy, 5.0f, 1.0f);
  EXPECT_EQ(p.energy.row(10)[10], 1.0f);
  EXPECT_EQ(p.energy.row(0)[0], 0.0f);
}

TEST(TdwlSteps, WorkingRectangleIsEightIn) {
  const ImRect r = tdwlWorkRect(ImSize(17, 40));
  EXPECT_EQ(r.x, 8);
  EXPECT_EQ(r.y, 8);
  EXPECT_EQ(r.width, 1);
  EXPECT_EQ(r.height, 24);
}

}  // namespace
