// Tests of tonerecord: the settings a filter call derives once and the record every tone
// block gets, against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "vxdll/tonerecord.h"

namespace {

// Every tone argument distinct, so that a field filled from the wrong argument shows.
ToneArgs distinctArgs() {
  ToneArgs a{};
  a.processingMode = 3;
  a.adaptiveExposure = 0.5f;
  a.exposureRadius = 250.7f;
  a.contrast = 1.25f;
  a.brightness = 0.75f;
  a.highlight = 0.03f;
  a.shadow = 0.04f;
  a.detailThreshold = 0.15f;
  a.detailRadius = 16;
  a.detailExponent = 0.8f;
  a.detailStrength = 1.6f;
  a.sharpen = 1.3f;
  a.adaptiveSaturation = 0.45f;
  a.saturationRadius = 5.9f;
  a.saturation = 1.4f;
  a.boostExponent = 0.9f;
  a.hue = -0.125f;
  return a;
}

TEST(ToneRecord, DerivedSettingsAndRadiiAgainstHandWorkedValues) {
  struct Case {
    const char* name;
    float exposure, sharpen, exposureRadius, detailRadius, saturationRadius;
    int scale, longestSide;
    // strength = 1 - exp(-e^2 / 0.05), clip = 0.2 (e + 4 e^4), both clamped to 0..1;
    // sigma = 0.2 + g / scale with g = sharpen / 2 above 1, else (2 - sharpen)^2 / 2;
    // radii = max(6, trunc(min(r / scale, max(6, longestSide)))).
    float strength, clip, sigma;
    int exposureR, detailR, saturationR;
  };
  const Case cases[] = {
      {"neutral at full size", 0, 1, 100, 40, 200, 1, 4000, 0, 0, 0.7f, 100, 40, 200},
      {"e 0.1, quarter-size preview", 0.1f, 1.1f, 31, 23, 27, 4, 4000, 0.18126925f, 0.02008f, 0.3375f, 7, 6, 6},
      {"e 0.5, sharpen 0", 0.5f, 0, 250.7f, 16, 5.9f, 1, 4000, 0.99326205f, 0.15f, 2.2f, 250, 16, 6},
      {"e 1 saturates both, sharpen 4", 1, 4, 64, 8, 9, 1, 4000, 1, 1, 2.2f, 64, 8, 9},
      {"negative e clips at 0", -0.5f, 3, 600, 30, 13, 2, 4000, 0.99326205f, 0, 0.95f, 300, 15, 6},
      {"softening at a third", 0.25f, 0.5f, 90, 35, 3000, 3, 4000, 0.71349520f, 0.053125f, 0.575f, 30, 11, 1000},
      {"radius beyond the image acts as its longer side", 0, 1, 3e9f, 5e6f, 1e30f, 1, 3000, 0, 0, 0.7f, 3000, 3000,
       3000},
      {"image smaller than the floor", 0, 1, 100, 7, 2, 1, 4, 0, 0, 0.7f, 6, 6, 6},
  };
  for (const Case& c : cases) {
    ToneArgs a = distinctArgs();
    a.adaptiveExposure = c.exposure;
    a.sharpen = c.sharpen;
    a.exposureRadius = c.exposureRadius;
    a.detailRadius = c.detailRadius;
    a.saturationRadius = c.saturationRadius;
    const ToneSettings s = settingsFor(a, c.scale, c.longestSide);
    EXPECT_FLOAT_EQ(s.k, 1.0f / static_cast<float>(c.scale)) << c.name;
    EXPECT_NEAR(s.strength, c.strength, 1e-6) << c.name;
    EXPECT_NEAR(s.clipStrength, c.clip, 1e-6) << c.name;
    EXPECT_NEAR(s.sharpenSigma, c.sigma, 1e-6) << c.name;

    ToneTileParams r;
    fillRecord(r, s);
    EXPECT_NEAR(r.sharpenSigma, c.sigma, 1e-6) << c.name;
    EXPECT_NEAR(r.lumParams.strength, c.strength, 1e-6) << c.name;
    EXPECT_NEAR(r.lumParams.clipStrength, c.clip, 1e-6) << c.name;
    EXPECT_EQ(r.lumParams.exposureRadius, c.exposureR) << c.name;
    EXPECT_EQ(r.lumParams.detailRadius, c.detailR) << c.name;
    EXPECT_EQ(r.satParams.radius, c.saturationR) << c.name;
  }
}

// Full-strength exposure is exactly 1 in single precision, as the exposure stage's
// threshold tests expect.
TEST(ToneRecord, FullExposureIsExactlyOne) {
  ToneArgs a = distinctArgs();
  a.adaptiveExposure = 1;
  const ToneSettings s = settingsFor(a, 1);
  EXPECT_EQ(s.strength, 1.0f);
  EXPECT_EQ(s.clipStrength, 1.0f);
}

TEST(ToneRecord, FieldsComeFromTheirArgumentsAndTheSaturationConstants) {
  const ToneArgs a = distinctArgs();
  ToneTileParams r;
  fillRecord(r, settingsFor(a, 1));
  EXPECT_EQ(r.mode, 3);
  EXPECT_EQ(r.sharpenAmount, 1.3f);
  EXPECT_EQ(r.hueShift, -0.125f);

  const LLumeno& l = r.lumParams;
  EXPECT_EQ(l.contrast, 1.25f);
  EXPECT_EQ(l.brightness, 0.75f);
  EXPECT_EQ(l.highlight, 0.03f);
  EXPECT_EQ(l.shadow, 0.04f);
  EXPECT_EQ(l.detailThreshold, 0.15f);
  EXPECT_EQ(l.detailStrength, 1.6f);
  EXPECT_EQ(l.detailExponent, 0.8f);
  EXPECT_TRUE(l.medianPrefilter) << "left at the constructor's default";

  const SLumeno& c = r.satParams;
  EXPECT_EQ(c.strength, 0.45f);
  EXPECT_EQ(c.saturation, 1.4f);
  EXPECT_EQ(c.boostExponent, 0.9f);
  EXPECT_EQ(c.spare1, 0.02f);
  EXPECT_EQ(c.detailThreshold, 0.0f);
  EXPECT_EQ(c.detailRadius, 10);
  EXPECT_EQ(c.mode, 0);
  EXPECT_EQ(c.curveOffset, 0.0f);
  EXPECT_EQ(c.highKnee, 0.1f);
  EXPECT_EQ(c.lowKnee, 0.1f);
  EXPECT_EQ(c.detailStrength, 0.0f);

  // What the filter does not set keeps the constructor's value.
  const ToneTileParams fresh;
  EXPECT_EQ(c.blend, fresh.satParams.blend);
  EXPECT_EQ(c.knotCount, fresh.satParams.knotCount);
  EXPECT_EQ(l.knotCount, fresh.lumParams.knotCount);
  EXPECT_EQ(l.detailFirst, fresh.lumParams.detailFirst);
}

}  // namespace
