/*
 * Checks LumenoHLS::Proc, which takes three RGB planes, adjusts lightness and saturation in HLS
 * and writes RGB back in place. Colours are chosen as HLS triples and converted to RGB for the
 * call, then read back as HLS, so expected values can be stated directly in lightness and
 * saturation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "ovenhlib/tone/LumenoHLS.h"
#include "ovutils/filters/colourtwist.h"

namespace {

// Three one-row planes built from HLS triples, converted to RGB.
struct Rgb {
  GIMG<float> r, g, b;
  // Points at this object's own members, so the pointers hold only while the object stays where it
  // was built.
  GIMG<float>* planes[3] = {&r, &g, &b};
  explicit Rgb(const std::vector<std::array<float, 3>>& hls)
      : r(static_cast<int>(hls.size()), 1), g(static_cast<int>(hls.size()), 1), b(static_cast<int>(hls.size()), 1) {
    // The planes carry H, L and S only until the conversion below turns them into RGB in place.
    for (std::size_t i = 0; i < hls.size(); ++i) {
      r.row(0)[i] = hls[i][0];
      g.row(0)[i] = hls[i][1];
      b.row(0)[i] = hls[i][2];
    }
    hlsToRgb_32fP3(planes);
  }
  std::vector<float> values() const {
    std::vector<float> v;
    for (const GIMG<float>* p : planes) v.insert(v.end(), p->row(0), p->row(0) + p->width);
    return v;
  }
  // Channel c (0 H, 1 L, 2 S) of every pixel, read through a copy converted to HLS.
  std::vector<float> hls(int c) const {
    GIMG<float> h(r.width, 1), l(r.width, 1), s(r.width, 1);
    GIMG<float>* q[3] = {&h, &l, &s};
    // The conversion overwrites its planes, so it works on copies and the RGB samples stay usable
    // for further calls.
    for (int k = 0; k < 3; ++k) std::copy(planes[k]->row(0), planes[k]->row(0) + r.width, q[k]->row(0));
    rgbToHls_32fP3(q);
    return std::vector<float>(q[c]->row(0), q[c]->row(0) + r.width);
  }
};

const std::vector<std::array<float, 3>> kColours = {
    {0.05f, 0.4f, 0.5f}, {0.3f, 0.6f, 0.25f}, {0.7f, 0.5f, 0.125f}, {0.9f, 0.3f, 0.4f}};

TEST(LumenoHLS, NeutralSettingsGiveTheRoundTrip) {
  Rgb img(kColours), ref(kColours);
  // The trip to HLS and back rounds, so the reference makes the same trip; comparing with the
  // untouched input would need a tolerance.
  rgbToHls_32fP3(ref.planes);
  hlsToRgb_32fP3(ref.planes);
  ASSERT_EQ(LumenoHLS().Proc(img.planes, 1, 0, 1, 1), 1);
  EXPECT_EQ(img.values(), ref.values());
  // An exponent within 1e-4 of 1 draws no curve either.
  Rgb near(kColours);
  LumenoHLS().Proc(near.planes, 1, 0, 1, 1.00005f);
  EXPECT_EQ(near.values(), ref.values());
}

TEST(LumenoHLS, ContrastAndBrightnessMoveTheLightness) {
  struct Case {
    float contrast, brightness;
  };
  for (const Case c : {Case{0, 0.1f}, Case{2, 0}, Case{0.5f, -0.1f}}) {
    Rgb img(kColours);
    LumenoHLS().Proc(img.planes, c.contrast, c.brightness, 1, 1);
    const std::vector<float> l = img.hls(1), s = img.hls(2), h = img.hls(0);
    for (std::size_t i = 0; i < kColours.size(); ++i) {
      // Contrast pivots on 0.5 and brightness is added afterwards: at contrast 2, lightness 0.3
      // goes to 0.1 and 0.6 to 0.7.
      const float want = std::clamp((kColours[i][1] - 0.5f) * c.contrast + 0.5f + c.brightness, 0.0f, 1.0f);
      EXPECT_NEAR(l[i], want, 1e-5f) << c.contrast << " " << c.brightness << " " << i;
      // Black and white carry no hue or saturation to compare. None of the present cases reaches
      // either end.
      if (want > 0 && want < 1) {
        EXPECT_NEAR(h[i], kColours[i][0], 1e-4f);  // hue and saturation are kept
        EXPECT_NEAR(s[i], kColours[i][2], 1e-4f);
      }
    }
  }
}

TEST(LumenoHLS, SaturationScaleAndPowerCurve) {
  // Largest saturation 0.5 after the scale: knots h (k/8)^2 with h = 0.5. 0.25 sits on knot 4
  // (0.5 * 0.25 = 0.125), 0.0625 on knot 1 (0.5 / 64); the largest stays.
  Rgb img({{0.1f, 0.5f, 0.125f}, {0.4f, 0.5f, 0.25f}, {0.6f, 0.5f, 0.03125f}});
  // The scale of 2 acts before the curve, so 0.125 enters it as 0.25. Inputs that land on knots
  // make the expected values independent of how the curve runs between them.
  LumenoHLS().Proc(img.planes, 1, 0, 2, 2);
  const std::vector<float> s = img.hls(2);
  EXPECT_NEAR(s[0], 0.125f, 1e-5f);
  EXPECT_NEAR(s[1], 0.5f, 1e-5f);
  EXPECT_NEAR(s[2], 0.5f / 64, 1e-5f);

  // Grey: every knot at 0, nothing moves.
  Rgb grey({{0, 0.2f, 0}, {0, 0.7f, 0}});
  const std::vector<float> before = grey.values();
  LumenoHLS().Proc(grey.planes, 1, 0, 1.5f, 3);
  const std::vector<float> after = grey.values();
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(after[i], before[i], 1e-6f);
}

TEST(LumenoHLS, PlanesOfDifferentSizesAreRefused) {
  GIMG<float> r(4, 2), g(4, 2), b(3, 2);
  for (GIMG<float>* p : {&r, &g, &b})
    for (int y = 0; y < 2; ++y) std::fill(p->row(y), p->row(y) + p->width, 0.25f);
  GIMG<float>* planes[3] = {&r, &g, &b};
  // These settings would change the planes visibly, and even the conversion to HLS alone would
  // turn grey 0.25 into (0, 0.25, 0), so the sizes must be checked before any plane is written.
  EXPECT_EQ(LumenoHLS().Proc(planes, 0, 0.3f, 2, 2), 2);
  for (GIMG<float>* p : planes)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < p->width; ++x) EXPECT_EQ(p->row(y)[x], 0.25f);
}

}  // namespace
