/*
 * Checks the tone mapper and the three-plane range smoother on synthetic planes. The tone-map
 * tests set fields on a ToneMap, let proc rewrite a plane in place and compare the result with a
 * second source: the layers from computeDetailLayer, a run with other settings, or the expected
 * shape of a ramp's output. The smoother test runs rangeSmooth16u plane by plane and demands
 * identical samples from rangeSmoothPlanes3. Because the calls overwrite their input, expected
 * values come from copies made beforehand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "ovenhlib/denoise/rangesmooth.h"
#include "ovenhlib/tone/ToneMap.h"

namespace {

// Calls f once a sample in row order, so a callback that draws random numbers gives the same plane
// for the same seed.
void fill(GIMG<float>& img, const std::function<float(int, int)>& f) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) img.row(y)[x] = f(x, y);
}

void copyTo(const GIMG<float>& a, GIMG<float>& b) {
  fill(b, [&](int x, int y) { return a.row(y)[x]; });
}

// A slow wave of at most 0.3 and a five-step pattern of at most 0.05 around 0.5, so samples stay
// within 0.15 to 0.85.
float textured(int x, int y) {
  return 0.5f + 0.3f * std::sin(x * 0.11f) * std::cos(y * 0.07f) + 0.05f * ((x * 7 + y * 3) % 5 - 2) / 2.0f;
}

TEST(ToneMap, DetailComesBackWithItsGain) {
  const int w = 64, h = 48;
  struct Case {
    float threshold, gain;
  };
  for (const Case c : {Case{0.1f, 1.0f}, Case{0.1f, 2.5f}, Case{0, 0.0f}}) {
    GIMG<float> plane(w, h), base(w, h), detail(w, h);
    fill(plane, textured);
    copyTo(plane, base);
    ToneMap t;
    t.detailThreshold = c.threshold;
    t.detailStrength = c.gain;
    // This replaces the copy in base with the smoothed layer and puts the remainder in detail;
    // plane is still the untouched input for proc.
    ASSERT_EQ(t.computeDetailLayer(base, detail), 0);
    ASSERT_EQ(t.proc(plane), 0);
    float moved = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        EXPECT_NEAR(plane.row(y)[x], base.row(y)[x] + c.gain * detail.row(y)[x], 1e-6f);
        moved = std::max(moved, std::abs(detail.row(y)[x]));
      }
    // The split did take detail out; a threshold of 0 runs at the finest range sampling.
    EXPECT_GT(moved, c.threshold > 0 ? 0.01f : 0.0f) << c.threshold;
    // With gain 1 the two layers must add up to the input again, so the split itself loses
    // nothing.
    if (c.gain == 1.0f) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_NEAR(plane.row(y)[x], textured(x, y), 1e-5f);
    }
  }
}

TEST(ToneMap, DetailExponentBeyondTheDeadBand) {
  const int w = 40, h = 30;
  GIMG<float> ref(w, h), near(w, h), bent(w, h);
  for (GIMG<float>* p : {&ref, &near, &bent}) fill(*p, textured);
  ToneMap t;
  t.detailThreshold = 0.1f;
  t.detailStrength = 2;
  t.proc(ref);
  // 0.0005 away from 1 must give exactly the output of the default exponent, while 0.002 away must
  // already change it.
  t.detailExponent = 1.0005f;
  t.proc(near);
  t.detailExponent = 1.002f;
  t.proc(bent);
  float nearDiff = 0, bentDiff = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      nearDiff = std::max(nearDiff, std::abs(near.row(y)[x] - ref.row(y)[x]));
      bentDiff = std::max(bentDiff, std::abs(bent.row(y)[x] - ref.row(y)[x]));
    }
  EXPECT_EQ(nearDiff, 0.0f);
  EXPECT_GT(bentDiff, 0.0f);
}

TEST(ToneMap, ContrastAloneGivesOneSCurveInTheOutputRange) {
  // Detail dropped, so the output is the equalised base: one S-shaped curve for every region
  // between shadow and shadow + highlight * (1 - shadow).
  const int w = 128, h = 16;
  GIMG<float> plane(w, h);
  fill(plane, [](int x, int) { return x / 127.0f; });
  ToneMap t;
  t.contrast = 0.5f;
  t.shadow = 0.1f;
  t.highlight = 0.8f;
  t.detailThreshold = 0.1f;
  t.detailStrength = 0;
  ASSERT_EQ(t.proc(plane), 0);
  // The upper bound is 0.1 + 0.8 * 0.9 = 0.82.
  const float lo = 0.1f, hi = 0.1f + 0.8f * 0.9f;
  const int y = h / 2;
  for (int x = 0; x < w; ++x) {
    EXPECT_GE(plane.row(y)[x], lo - 1e-4f);
    EXPECT_LE(plane.row(y)[x], hi + 1e-4f);
    if (x > 0) {
      EXPECT_GE(plane.row(y)[x], plane.row(y)[x - 1] - 1e-4f) << x;
    }
  }
  // Steeper in the middle than near the ends.
  const float* r = plane.row(y);
  // The three spans are all 12 columns wide, so their rises compare as slopes.
  EXPECT_GT(r[70] - r[58], r[12] - r[0]);
  EXPECT_GT(r[70] - r[58], r[127] - r[115]);
}

TEST(ToneMap, RangeSmoothPlanes3) {
  const int w = 48, h = 40;
  RangeSmooth3Params params;
  params.amount[0] = 0.02f, params.amount[1] = 0.05f, params.amount[2] = 0.1f;
  std::mt19937 rng(2);
  std::normal_distribution<float> noise(0, 0.03f);
  GIMG<float> p0(w, h), p1(w, h), p2(w, h);
  GIMG<float>* planes[3] = {&p0, &p1, &p2};
  for (int k = 0; k < 3; ++k) fill(*planes[k], [&](int x, int y) { return textured(x + 9 * k, y) + noise(rng); });
  // Each plane ends as the range smoother alone makes it.
  GIMG<float> want[3] = {GIMG<float>(w, h), GIMG<float>(w, h), GIMG<float>(w, h)};
  GIMG<float> residual(w, h);
  // The expected planes must be made before rangeSmoothPlanes3 overwrites the inputs.
  for (int k = 0; k < 3; ++k) {
    copyTo(*planes[k], want[k]);
    ASSERT_EQ(rangeSmooth16u(RangeSmoothParams{}, want[k], params.amount[k], residual), 0);
  }
  ASSERT_EQ(rangeSmoothPlanes3(params, p0, p1, p2), 0);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(planes[k]->row(y)[x], want[k].row(y)[x]) << k;

  // One column too narrow, as the second or the third plane, is enough for result 2.
  GIMG<float> small(w - 1, h);
  fill(small, [](int, int) { return 0.25f; });
  fill(p0, [](int, int) { return 0.5f; });
  EXPECT_EQ(rangeSmoothPlanes3(params, p0, small, p2), 2);
  EXPECT_EQ(rangeSmoothPlanes3(params, p0, p1, small), 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(p0.row(y)[x], 0.5f);
}

}  // namespace
