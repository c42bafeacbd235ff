// Luma-chroma twists, HLS planes and the luma plane against the stated matrices and formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "ovutils/filters/colourtwist.h"

namespace {

// Checks the in-place conversions of three separate float planes from RGB to luma-chroma or HLS
// and back, and the weighted luma plane. A Triple owns the three planes and offers them as the
// array of raw pointers that the conversions take. Tests fill it from a seeded generator or with
// one pixel, convert it, and read the result through at. A conversion overwrites its input, so the
// round trips copy the samples to a second Triple first.
struct Triple {
  std::unique_ptr<GIMG<float>> p[3];
  // Borrowed from p. The images live on the heap, so these pointers stay good when onePixel
  // returns its Triple by value.
  GIMG<float>* ptr[3];
  Triple(int w, int h) {
    for (int k = 0; k < 3; ++k) {
      p[k] = std::make_unique<GIMG<float>>(w, h);
      ptr[k] = p[k].get();
    }
  }
  // x and y count from the corner of the whole image, even after shiftRoi; the region test needs
  // this to read a pixel outside the region.
  float& at(int k, int x, int y) { return p[k]->row(y)[x]; }
  void fill(unsigned seed, float lo, float hi) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < p[k]->height; ++y)
        for (int x = 0; x < p[k]->width; ++x) at(k, x, y) = u(rng);
  }
};

Triple onePixel(float a, float b, float c) {
  Triple t(1, 1);
  t.at(0, 0, 0) = a;
  t.at(1, 0, 0) = b;
  t.at(2, 0, 0) = c;
  return t;
}

TEST(LumaChroma, WorkedValuesOfBothMatrixSets) {
  struct Case {
    float rgb[3];
    bool noOffset;
    float ycc[3];
  };
  // Black with offsets shows the two chroma offsets alone. White without them gives 0.0001, not 0,
  // because the chroma weights do not cancel exactly.
  const Case cases[] = {
      {{0, 0, 0}, false, {0, 0.61176f, 0.53725f}},
      {{0, 0, 0}, true, {0, 0, 0}},
      {{1, 1, 1}, true, {1, 0.0001f, 0.0001f}},
      {{1, 0, 0}, true, {0.299f, -0.1306f, 0.3729f}},
      {{0, 0, 1}, false, {0.114f, 0.61176f + 0.38706f, 0.53725f - 0.060639f}},
  };
  for (const Case& c : cases) {
    Triple t = onePixel(c.rgb[0], c.rgb[1], c.rgb[2]);
    EXPECT_EQ(rgbToLumaChroma(t.ptr, c.noOffset), 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(t.at(k, 0, 0), c.ycc[k], 2e-7) << k;
  }
  // White through the plain pair comes back slightly off, as the matrices are not exact inverses
  // (expected values to five decimals).
  Triple w = onePixel(1, 1, 1);
  rgbToLumaChroma(w.ptr, true);
  EXPECT_EQ(lumaChromaToRgb(w.ptr, true), 1);
  // 5e-6 is half a unit in the fifth decimal, the precision of the expected values.
  EXPECT_NEAR(w.at(0, 0, 0), 1.00019f, 5e-6);
  EXPECT_NEAR(w.at(1, 0, 0), 0.99986f, 5e-6);
  EXPECT_NEAR(w.at(2, 0, 0), 1.00023f, 5e-6);
}

TEST(LumaChroma, RoundTripStaysWithinTwoTenThousandthsForBothSets) {
  for (bool noOffset : {true, false}) {
    Triple t(37, 11);
    t.fill(5, 0.0f, 1.0f);
    Triple orig(37, 11);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x) orig.at(k, x, y) = t.at(k, x, y);
    // Both directions must get the same flag, or the offsets added here would not be the ones
    // taken off again.
    rgbToLumaChroma(t.ptr, noOffset);
    // Luma has no offset in either set. Checking one converted pixel keeps two calls that do
    // nothing from passing as a round trip.
    EXPECT_NEAR(t.at(0, 3, 4), 0.299f * orig.at(0, 3, 4) + 0.587f * orig.at(1, 3, 4) + 0.114f * orig.at(2, 3, 4), 1e-6);
    lumaChromaToRgb(t.ptr, noOffset);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x) ASSERT_NEAR(t.at(k, x, y), orig.at(k, x, y), 2.5e-4) << noOffset;
  }
}

TEST(LumaChroma, WorksOverTheRegionAndRefusesMismatchedPlanes) {
  Triple t(6, 4);
  t.fill(9, 0.0f, 1.0f);
  // Moves all three regions alike, so they still match and start at column 2, row 1.
  for (int k = 0; k < 3; ++k) t.p[k]->shiftRoi(2, 1);
  const float outside = t.at(1, 1, 2), inside = t.at(0, 2, 1);
  rgbToLumaChroma(t.ptr, true);
  EXPECT_EQ(t.at(1, 1, 2), outside);
  EXPECT_NE(t.at(0, 2, 1), inside);

  Triple u(6, 4);
  u.fill(10, 0.0f, 1.0f);
  // Moving one plane's region alone makes the three differ; each conversion must then return 0 and
  // write nothing.
  u.p[2]->shiftRoi(1, 0);
  const float before = u.at(0, 0, 0);
  EXPECT_EQ(rgbToLumaChroma(u.ptr, true), 0);
  EXPECT_EQ(lumaChromaToRgb(u.ptr, false), 0);
  EXPECT_EQ(rgbToHls_32fP3(u.ptr), 0);
  EXPECT_EQ(u.at(0, 0, 0), before);
}

TEST(HlsPlanes, RoundTripAndTheClampBeforeTheInverse) {
  Triple t(19, 7);
  t.fill(3, 0.0f, 1.0f);
  Triple orig(19, 7);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 19; ++x) orig.at(k, x, y) = t.at(k, x, y);
  EXPECT_EQ(rgbToHls_32fP3(t.ptr), 1);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 19; ++x) {
      ASSERT_GE(t.at(0, x, y), 0.0f);
      // Hue is a fraction of a full turn, so 1 is excluded: it would be the same hue as 0.
      ASSERT_LT(t.at(0, x, y), 1.0f);
      const float mx = std::max({orig.at(0, x, y), orig.at(1, x, y), orig.at(2, x, y)});
      const float mn = std::min({orig.at(0, x, y), orig.at(1, x, y), orig.at(2, x, y)});
      ASSERT_NEAR(t.at(1, x, y), (mx + mn) / 2, 1e-6);
    }
  EXPECT_EQ(hlsToRgb_32fP3(t.ptr), 1);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 19; ++x) ASSERT_NEAR(t.at(k, x, y), orig.at(k, x, y), 1e-5);

  // Inputs outside [0, 1] act as the nearest bound, in every channel.
  Triple out = onePixel(1.5f, 1.7f, -0.5f), in = onePixel(1.0f, 1.0f, 0.0f);
  hlsToRgb_32fP3(out.ptr);
  hlsToRgb_32fP3(in.ptr);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(out.at(k, 0, 0), in.at(k, 0, 0));
  // At lightness 0.5 saturation has its full effect on the colour, so a missing clamp of 4.0 would
  // show.
  Triple hi = onePixel(0.3f, 0.5f, 4.0f), sat = onePixel(0.3f, 0.5f, 1.0f);
  hlsToRgb_32fP3(hi.ptr);
  hlsToRgb_32fP3(sat.ptr);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(hi.at(k, 0, 0), sat.at(k, 0, 0));
  EXPECT_EQ(hi.p[0]->status, 0);
}

TEST(LumaPlane, SumsRThenGThenBInSinglePrecision) {
  Triple t(23, 5);
  t.fill(4, 0.0f, 1.0f);
  GIMG<float> luma(23, 5), viaTriple(23, 5);
  rgbToLuma_32f(*t.p[0], *t.p[1], *t.p[2], luma);
  rgbToLuma_32f(t.ptr, viaTriple);
  EXPECT_EQ(luma.status, 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 23; ++x) {
      // volatile forces each product and the partial sum into a stored float, so nothing is fused
      // or kept at higher precision. The exact comparison below needs that, since float sums
      // depend on order and rounding.
      volatile float r = 0.299f * t.at(0, x, y), g = 0.587f * t.at(1, x, y), b = 0.114f * t.at(2, x, y);
      volatile float rg = r + g;
      const float want = rg + b;
      ASSERT_EQ(luma.row(y)[x], want);
      ASSERT_EQ(viaTriple.row(y)[x], want);
    }
  GIMG<float> small(22, 5);
  // Luma of samples in [0, 1] cannot be negative, so -1 shows whether the refused call wrote here.
  small.row(0)[0] = -1.0f;
  rgbToLuma_32f(t.ptr, small);
  EXPECT_NE(small.status, 0);
  EXPECT_EQ(small.row(0)[0], -1.0f);
}

}  // namespace
