/*
 * Runs LLumeno on small synthetic planes and compares the result with worked numbers or with the
 * same steps done by hand. computeDetailLayer splits a plane in place into a base and a detail
 * layer; procNow combines that split with local exposure and the brightness curve. With
 * detailFirst the base alone is exposed and brightened before the detail returns; otherwise both
 * steps act on the whole plane. These calls overwrite their input, so a test that needs the
 * original copies it first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "ovenhlib/bilateral/BilateralLocalHistEq.h"
#include "ovenhlib/tone/LLumeno.h"
#include "ovutils/containers/overrors.h"
#include "raised.h"

namespace {

// Covers the full width and height whatever the region of interest, in row order, so a seeded
// generator called from f gives each sample the same noise on every run.
void fill(GIMG<float>& img, const std::function<float(int, int)>& f) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) img.row(y)[x] = f(x, y);
}

void copyInto(const GIMG<float>& src, GIMG<float>& dst) {
  fill(dst, [&](int x, int y) { return src.row(y)[x]; });
}

// A noisy step: flat regions, one strong edge and texture, within [0, 1].
void fillScene(GIMG<float>& img, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0, 0.02f);
  fill(img, [&](int x, int y) {
    const float base = x < img.width / 2 ? 0.25f : 0.7f;
    return std::clamp(base + 0.1f * std::sin(y * 0.3f) + noise(rng), 0.0f, 1.0f);
  });
}

// The record with every step off; each test switches on what it checks.
void neutral(LLumeno& l) {
  // Detail strength and exponent keep the record's defaults, so a test that depends on them sets
  // them itself.
  l.strength = 0;
  l.brightness = 0;
  l.detailThreshold = 0;
  l.detailFirst = false;
}

TEST(LLumeno, BrightnessCurveWorkedValues) {
  struct Case {
    float brightness, in, want, tol;
  };
  const Case cases[] = {
      {2, 0.5f, 0.681f, 1e-3f},                         // 1.001 (0.5 / 1.001)^(2.5 / 4.5)
      {2, 1.0f, 1.0f, 1e-3f},                           // 1.0 lies inside the last interval, which ends at 1.001
      {-1, 0.5f, 0.25025f, 1e-3f},                      // exponent 2
      {-4, 0.0f, 0.0f, 0},         {0, 0.5f, 0.5f, 0},  // no curve
      {5e-5f, 0.37f, 0.37f, 0},
  };
  for (const Case& c : cases) {
    LLumeno l;
    neutral(l);
    l.brightness = c.brightness;
    GIMG<float> plane(3, 2);
    fill(plane, [&](int, int) { return c.in; });
    ASSERT_EQ(l.procNow(plane), 0);
    // Reads the last sample, so the curve must have reached the end of the plane. A tolerance of 0
    // demands that the value come through unchanged.
    EXPECT_NEAR(plane.row(1)[2], c.want, c.tol) << c.brightness << " " << c.in;
  }
}

TEST(LLumeno, DetailLayerIsThePlaneMinusAnEdgePreservingBase) {
  const int w = 96, h = 80;
  for (float threshold : {0.0f, 0.04f, 0.15f}) {  // the editor's 0, one pass, two passes
    GIMG<float> plane(w, h), before(w, h), detail(w, h);
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0, 0.02f);
    fill(plane, [&](int x, int) { return (x < w / 2 ? 0.25f : 0.7f) + noise(rng); });
    copyInto(plane, before);
    LLumeno l;
    l.detailThreshold = threshold;
    l.detailRadius = 8;
    // From here plane holds the base, and only before still has the input.
    ASSERT_EQ(l.computeDetailLayer(plane, detail), 0);
    double noiseBefore = 0, noiseAfter = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        ASSERT_TRUE(std::isfinite(plane.row(y)[x]));
        ASSERT_NEAR(plane.row(y)[x] + detail.row(y)[x], before.row(y)[x], 1e-6);
        // Measures noise on the left half only and stays a few columns away from the step, where
        // smoothing could mix the two levels and count as noise.
        if (x > 2 && x < w / 2 - 2) {
          noiseBefore += std::pow(before.row(y)[x] - 0.25f, 2);
          noiseAfter += std::pow(plane.row(y)[x] - 0.25f, 2);
        }
      }
    EXPECT_LT(noiseAfter, 0.5 * noiseBefore) << threshold;
    // The edge survives the base filter.
    for (int y = 0; y < h; y += 7)
      EXPECT_GT(plane.row(y)[w / 2 + 3] - plane.row(y)[w / 2 - 4], 0.35f) << threshold << " row " << y;
  }
}

TEST(LLumeno, SettingsTheBaseGridRefusesAreRaisedNotIgnored) {
  // A refused grid used to leave the plane as it was: the detail layer silently empty.
  struct Case {
    float threshold;
    int radius;
  };
  // Radius 1 is tried at both a one-pass and a two-pass threshold; the last two cases have an
  // infinite threshold and a negative radius.
  for (Case c : {Case{0.04f, 1}, Case{0.15f, 1}, Case{INFINITY, 8}, Case{0.15f, -5}}) {
    GIMG<float> plane(32, 24), detail(32, 24);
    fillScene(plane, 3);
    LLumeno l;
    l.detailThreshold = c.threshold;
    l.detailRadius = c.radius;
    EXPECT_EQ(raisedCode([&] { l.computeDetailLayer(plane, detail); }), errUnitSettings)
        << c.threshold << " " << c.radius;
  }
}

TEST(LLumeno, FlatPlaneDetailIsWithinTheMedianQuantisation) {
  GIMG<float> plane(40, 40), detail(40, 40);
  fill(plane, [](int, int) { return 0.4f; });
  LLumeno l;
  l.detailThreshold = 0.1f;
  ASSERT_EQ(l.computeDetailLayer(plane, detail), 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_LE(std::fabs(detail.row(y)[x]), 1.0f / 32767) << x << "," << y;
  GIMG<float> small(39, 40);
  // A detail plane of another size is reported by a return code, unlike refused settings, which
  // are raised.
  EXPECT_EQ(l.computeDetailLayer(plane, small), 2);
}

// Exposure and brightness as procNow runs them, on a plane of the test's own.
void exposeAndBrighten(const LLumeno& l, GIMG<float>& p) {
  BilateralLocalHistEq eq;
  // These arguments must match the ones procNow uses, constants included, because one caller
  // compares the results exactly. The highlight is given as a share from the top, so 0.1 becomes
  // an upper limit of 0.9.
  ASSERT_EQ(eq.init(p.width, p.height, 0, 1, l.exposureRadius, 0.01f, l.shadow, 1 - l.highlight, l.contrast, 0.4f, 0),
            0);
  ASSERT_EQ(eq.run(p, l.strength, 0, l.clipStrength), 0);
  LLumeno b;
  b.brightness = l.brightness;
  b.brightnessProc(p);
}

void setExposure(LLumeno& l) {
  // Strength and radius lie above the limits below which exposure is skipped, while detail
  // strength and exponent of 1 add the detail back unshaped.
  l.strength = 0.8f;
  l.clipStrength = 0.3f;
  l.exposureRadius = 16;
  l.contrast = 1.5f;
  l.brightness = 1.0f;
  l.highlight = 0.1f;
  l.shadow = 0.05f;
  l.detailThreshold = 0.15f;
  l.detailRadius = 8;
  l.detailStrength = 1;
  l.detailExponent = 1;
}

TEST(LLumeno, DetailFirstExposesTheBaseAndAddsTheDetailBack) {
  const int w = 90, h = 70;
  GIMG<float> plane(w, h), base(w, h), detail(w, h);
  fillScene(plane, 5);
  copyInto(plane, base);
  LLumeno l;
  setExposure(l);
  l.detailFirst = true;
  // Repeats procNow's order by hand: split first, then expose and brighten only the base. Exposing
  // before the split would give another detail layer.
  ASSERT_EQ(l.computeDetailLayer(base, detail), 0);
  exposeAndBrighten(l, base);
  ASSERT_EQ(l.procNow(plane), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_NEAR(plane.row(y)[x], base.row(y)[x] + detail.row(y)[x], 2e-6) << x << "," << y;
}

TEST(LLumeno, WithoutDetailFirstNeutralDetailLeavesNoSplit) {
  const int w = 90, h = 70;
  GIMG<float> plane(w, h), want(w, h);
  fillScene(plane, 6);
  copyInto(plane, want);
  LLumeno l;
  setExposure(l);
  exposeAndBrighten(l, want);
  ASSERT_EQ(l.procNow(plane), 0);
  // Exact equality matters here: splitting and adding back would leave rounding differences. The
  // detail threshold is still set, so it is the neutral strength and exponent that skip the split.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(plane.row(y)[x], want.row(y)[x]);
}

TEST(LLumeno, DetailIsShapedByThePowerCurveAndScaled) {
  // Exponent 2 is a curve the cubic look-up reproduces exactly: the detail added back is
  // strength * sign(D) * |D|^2 / max |D|.
  const int w = 64, h = 64;
  GIMG<float> plane(w, h), base(w, h), detail(w, h);
  fillScene(plane, 9);
  copyInto(plane, base);
  LLumeno l;
  neutral(l);
  l.detailThreshold = 0.1f;
  l.detailRadius = 8;
  l.detailExponent = 2;
  l.detailStrength = 1.5f;
  ASSERT_EQ(l.computeDetailLayer(base, detail), 0);
  float m = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m = std::max(m, std::fabs(detail.row(y)[x]));
  // Guards the division by m below and makes sure there is detail to shape.
  ASSERT_GT(m, 0.01f);
  ASSERT_EQ(l.procNow(plane), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float d = detail.row(y)[x];
      // A detail of m / 2 becomes m / 4, then 0.375 m after the strength of 1.5; the largest
      // becomes 1.5 m. Squaring loses the sign, so copysign restores it.
      ASSERT_NEAR(plane.row(y)[x], base.row(y)[x] + 1.5f * std::copysign(d * d / m, d), 1e-5) << x << "," << y;
    }
}

TEST(LLumeno, ExposureRunsOnlyAboveItsThresholds) {
  struct Case {
    float strength;
    int radius;
    bool exposed;
  };
  // The first case fails on strength alone and the second on radius alone, so either one is enough
  // to skip the exposure.
  const Case cases[] = {{0.01f, 50, false}, {0.5f, 3, false}, {0.02f, 4, true}};
  for (const Case& c : cases) {
    GIMG<float> plane(50, 40);
    fillScene(plane, 2);
    const float before = plane.row(20)[10];
    LLumeno l;
    neutral(l);
    l.strength = c.strength;
    l.exposureRadius = c.radius;
    l.shadow = 0.1f;  // the exposed plane starts at the floor
    l.highlight = 0;
    ASSERT_EQ(l.procNow(plane), 0);
    EXPECT_EQ(plane.row(20)[10] != before, c.exposed) << c.strength << " " << c.radius;
  }
}

TEST(LLumeno, WorksWithinTheRegionOfInterestOnly) {
  // A region smaller than the plane: the exposure grid refuses it, the other steps run on the
  // region, and nothing outside it is read past or written.
  GIMG<float> plane(48, 40);
  fillScene(plane, 4);
  GIMG<float> before(48, 40);
  copyInto(plane, before);
  // Moving the origin also shrinks the region, to 45 by 38; the cuts below leave 41 by 33, the
  // bounds tested at the end. row() still addresses the whole plane.
  plane.shiftRoi(3, 2);
  plane.roiWidth -= 4;
  plane.roiHeight -= 5;
  LLumeno l;
  setExposure(l);
  l.detailFirst = true;
  l.detailThreshold = 0;
  l.brightness = 2;
  ASSERT_EQ(l.procNow(plane), 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 48; ++x) {
      const bool inside = x >= 3 && x < 3 + 41 && y >= 2 && y < 2 + 33;
      if (!inside) {
        ASSERT_EQ(plane.row(y)[x], before.row(y)[x]) << x << "," << y;
      } else {
        ASSERT_TRUE(std::isfinite(plane.row(y)[x]));
      }
    }
  EXPECT_GT(plane.row(20)[10], before.row(20)[10]) << "brightened";
}

}  // namespace
