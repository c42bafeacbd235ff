#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ovenhlib/tone/CurveLUT.h"

namespace {

// A one-row plane holding the given samples.
struct Row {
  GIMG<float> img;
  explicit Row(const std::vector<float>& v) : img(static_cast<int>(v.size()), 1) {
    for (size_t i = 0; i < v.size(); ++i) img.row(0)[i] = v[i];
  }
  float operator[](int i) const { return img.row(0)[i]; }
};

TEST(CurveLUT, DetailCurveDeadBandGainAndZeroing) {
  CurveLUT c;
  Row r({0.3f, -0.7f, 1.0f, -2.0f, 0.0f});
  // Bend and gain 0: unchanged whatever scale and boost would do.
  c.detailCurve(&r.img, 0.0f, 0.0f, 5.0f, -0.75f, 0.75f, 9.0f);
  EXPECT_EQ(r[2], 1.0f);
  // gain 0.5 with boost 2 doubles the range [-0.75, 0.75]; samples beyond are clamped first.
  c.detailCurve(&r.img, 0.0f, 0.5f, 1.0f, -0.75f, 0.75f, 2.0f);
  EXPECT_NEAR(r[0], 0.6f, 1e-5);
  EXPECT_NEAR(r[1], -1.4f, 1e-5);
  EXPECT_NEAR(r[2], 1.5f, 1e-5);
  EXPECT_NEAR(r[3], -1.5f, 1e-5);
  EXPECT_NEAR(r[4], 0.0f, 1e-6);
  // The detail dead band is strict: 0.001 already bends.
  Row s({0.5f});
  c.detailCurve(&s.img, 0.001f, 0.001f, 1.0f, -0.75f, 0.75f, 1.0f);
  EXPECT_NE(s[0], 0.5f);
  // gain -1 removes the layer.
  c.detailCurve(&r.img, 0.7f, -1.0f, 1.0f, -0.75f, 0.75f, 1.0f);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r[i], 0.0f);
}

TEST(CurveLUT, DetailCurveBendCompressesTowardsScale) {
  CurveLUT c;
  Row r({0.1f, -0.1f, 0.5f});
  // bend 0.5: exponent 1/2, s = scale: y = sqrt(x·s) for scale 1.
  c.detailCurve(&r.img, 0.5f, 0.0005f, 1.0f, -0.75f, 0.75f, 1.0f);
  EXPECT_NEAR(r[0], std::sqrt(0.1f), 2e-3);
  EXPECT_NEAR(r[1], -std::sqrt(0.1f), 2e-3);
  EXPECT_NEAR(r[2], std::sqrt(0.5f), 2e-3);
}

TEST(CurveLUT, ToneCurve) {
  CurveLUT c;
  Row r({0.035f, 0.5f, 0.965f, 0.0f, 2.0f});
  c.toneCurve(&r.img, 0.0f, 0.1f, 1.5f, 0.35f);
  // The cubic rounds the knee at 0.035 a little.
  EXPECT_NEAR(r[0], 0.0f, 1e-4);
  EXPECT_NEAR(r[1], 0.5f, 1e-5);
  EXPECT_NEAR(r[2], 1.0f, 1e-5);
  EXPECT_NEAR(r[3], -0.035f, 1e-4);
  // A negative point lifts the black level; clamped samples at hi (the last level) stay.
  Row s({0.0f, 1.0f, 3.0f});
  c.toneCurve(&s.img, 0.0f, -0.5f, 1.5f, 0.35f);
  EXPECT_NEAR(s[0], 0.175f, 1e-4);
  EXPECT_NEAR(s[1], 0.825f, 1e-4);
  EXPECT_FLOAT_EQ(s[2], 1.1f);
  c.toneCurve(&s.img, 0.3f, -0.99f, 1.5f, 0.35f);
  EXPECT_EQ(s[0], 0.5f);
  Row t({0.3f});
  c.toneCurve(&t.img, 0.001f, -0.001f, 1.5f, 0.35f);  // inclusive dead band
  EXPECT_EQ(t[0], 0.3f);
}

TEST(CurveLUT, ShadowHighlightStaysInUnitRange) {
  CurveLUT c;
  Row r({-0.5f, 0.1f, 0.5f, 0.9f, 1.7f});
  c.shadowHighlightCurve(&r.img, 0.001f, -0.001f);  // inclusive dead band: untouched
  EXPECT_EQ(r[0], -0.5f);
  c.shadowHighlightCurve(&r.img, 0.5f, 0.5f);
  EXPECT_NEAR(r[2], 0.5f, 1e-6);
  EXPECT_GT(r[1], 0.1f);  // shadows lifted
  EXPECT_NEAR(r[1], 1.25f - std::pow(1.15f, 0.5f), 2e-3);
  for (int i = 0; i < 5; ++i) {
    EXPECT_GE(r[i], 0.0f);
    EXPECT_LE(r[i], 1.0f);
  }
}

TEST(CurveLUT, SaturationHueCurveScalesMagnitudeAndTurnsHue) {
  CurveLUT c;
  const float a = 0.6f;
  Row u({0.1f * std::cos(a), 1.5f * std::cos(a), -0.2f}), v({0.1f * std::sin(a), 1.5f * std::sin(a), 0.0f});
  c.saturationHueCurve(&u.img, &v.img, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  EXPECT_NEAR(std::hypot(u[0], v[0]), 0.3f, 1e-5);
  EXPECT_NEAR(std::atan2(v[0], u[0]), a, 1e-5);
  EXPECT_NEAR(std::hypot(u[1], v[1]), 1.2f, 1e-5);
  // Turning by hueTurn 2 (1.57 rad) wraps a phase near pi into the negative half.
  c.saturationHueCurve(&u.img, &v.img, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f);
  EXPECT_NEAR(std::atan2(v[0], u[0]), a + 1.57f, 1e-5);
  EXPECT_NEAR(std::atan2(v[2], u[2]), 3.14159265f + 1.57f - 6.283185f, 1e-5);
  EXPECT_NEAR(std::hypot(u[2], v[2]), 0.6f, 1e-5);
  // A constant shift of offset/2 at offsetAngle·pi.
  Row zu({0.0f}), zv({0.0f});
  c.saturationHueCurve(&zu.img, &zv.img, 0.0f, 0.0f, 0.0f, 0.4f, 0.5f);
  EXPECT_NEAR(zu[0], 0.0f, 1e-6);
  EXPECT_NEAR(zv[0], 0.2f, 1e-6);
}

TEST(CurveLUT, SaturationCurvePlaneTurnsRedToCyan) {
  CurveLUT c;
  GIMG<float> r(1, 1), g(1, 1), b(1, 1);
  r.row(0)[0] = 1.0f, g.row(0)[0] = 0.0f, b.row(0)[0] = 0.0f;
  GIMG<float>* planes[3] = {&r, &g, &b};
  c.saturationCurvePlane(planes, 0.0f, 0.0f, 1.0f);
  EXPECT_NEAR(r.row(0)[0], 0.0f, 1e-5);
  EXPECT_NEAR(g.row(0)[0], 1.0f, 1e-5);
  EXPECT_NEAR(b.row(0)[0], 1.0f, 1e-5);
}

TEST(CurveLUT, ContrastCurve) {
  CurveLUT c;
  // mid 0.2 puts the knee (0.41, 0.59) between two lines through (0, 0) and (1, 1); the
  // cubic follows them away from the knee.
  Row r({-0.5f, 1.5f, 0.2f});
  c.contrastCurve(&r.img, 0.2f, 0.0f, 0.0f, 0.0f);
  EXPECT_NEAR(r[0], -0.5f * 0.59f / 0.41f, 1e-4);
  EXPECT_NEAR(r[1], 0.59f + 1.09f * 0.41f / 0.59f, 1e-4);
  EXPECT_NEAR(r[2], 0.2f * 0.59f / 0.41f, 1e-4);
  c.contrastCurve(&r.img, 0.0f, -1.0f, 0.0f, 0.0f);
  EXPECT_EQ(r[0], 0.5f);
}

}  // namespace
