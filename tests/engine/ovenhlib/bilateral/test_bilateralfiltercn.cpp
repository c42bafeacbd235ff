/*
 * Checks a bilateral grid that smooths several planes at once under one shared guide. Each channel
 * is compared with the one-channel filter run on a copy, and further cases use planes whose answer
 * is known: a step, a ramp and a constant. run() takes an array of plane pointers and writes the
 * results over those planes, so inputs needed later are copied first. It is refused until init()
 * has succeeded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "ovenhlib/bilateral/BilateralFilter.h"
#include "ovenhlib/bilateral/BilateralFilterCn.h"

namespace {

// Calls f row by row from left to right, so a generator behind it is drawn from in a fixed order.
void fill(GIMG<float>& img, const std::function<float(int, int)>& f) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) img.row(y)[x] = f(x, y);
}

// The size is taken from a, so b must be at least as large.
float maxDiff(const GIMG<float>& a, const GIMG<float>& b) {
  float m = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) m = std::max(m, std::abs(a.row(y)[x] - b.row(y)[x]));
  return m;
}

TEST(BilateralFilterCn, EveryChannelMatchesTheOneChannelGrid) {
  // The one-channel grid shares geometry, splat, blur and slice: each channel filtered here
  // must equal that channel filtered alone, up to the order of the blur's sums.
  const int w = 53, h = 37;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-0.1f, 1.1f);  // some guide values outside the range
  struct Case {
    int channels, s;
    float rs;
  };
  for (const Case c : {Case{1, 4, 0.1f}, Case{3, 5, 0.07f}, Case{8, 16, 0.25f}}) {
    GIMG<float> guide(w, h);
    fill(guide, [&](int, int) { return u(rng); });
    // The images are held by pointer, so the addresses kept in ptrs stay valid while the vectors
    // grow.
    std::vector<std::unique_ptr<GIMG<float>>> planes, refs;
    std::vector<GIMG<float>*> ptrs;
    for (int k = 0; k < c.channels; ++k) {
      planes.push_back(std::make_unique<GIMG<float>>(w, h));
      refs.push_back(std::make_unique<GIMG<float>>(w, h));
      fill(*planes.back(), [&](int, int) { return u(rng); });
      // The reference copy has to be taken before cn.run() overwrites the plane.
      fill(*refs.back(), [&](int x, int y) { return planes.back()->row(y)[x]; });
      ptrs.push_back(planes.back().get());
    }
    BilateralFilterCn cn;
    ASSERT_EQ(cn.init(c.channels, w, h, 0, 1, c.s, c.rs), 0);
    ASSERT_EQ(cn.run(ptrs.data(), &guide), 0);
    BilateralFilter one;
    ASSERT_EQ(one.init(w, h, 0, 1, c.s, c.rs, 0), 0);
    EXPECT_EQ(cn.nx, one.nx);
    EXPECT_EQ(cn.ny, one.ny);
    EXPECT_EQ(cn.nz, one.nz);
    for (int k = 0; k < c.channels; ++k) {
      one.run(*refs[k], guide, 0);
      EXPECT_LT(maxDiff(*planes[k], *refs[k]), 2e-5f) << c.channels << " channel " << k;
    }
  }
}

// The guide jumps by 0.8, eight range cells of 0.1, so the sides stay apart. The planes step in
// opposite directions, which would show any mixing between channels, and b leaves [0, 1] because
// the range bounds the guide, not the values.
TEST(BilateralFilterCn, GuideStepKeepsEveryChannelApart) {
  const int w = 64, h = 32;
  GIMG<float> a(w, h), b(w, h), guide(w, h);
  fill(guide, [](int x, int) { return x < 32 ? 0.1f : 0.9f; });
  fill(a, [](int x, int) { return x < 32 ? 0.2f : 0.8f; });
  fill(b, [](int x, int) { return x < 32 ? 1.0f : -1.0f; });
  GIMG<float>* planes[2] = {&a, &b};
  BilateralFilterCn f;
  ASSERT_EQ(f.init(2, w, h, 0, 1, 8, 0.1f), 0);
  ASSERT_EQ(f.run(planes, &guide), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      EXPECT_NEAR(a.row(y)[x], x < 32 ? 0.2f : 0.8f, 1e-4f) << x << "," << y;
      EXPECT_NEAR(b.row(y)[x], x < 32 ? 1.0f : -1.0f, 1e-4f) << x << "," << y;
    }
}

TEST(BilateralFilterCn, ConstantGuideBlursAndGuideMayBeAPlane) {
  const int w = 40, h = 40;
  GIMG<float> ramp(w, h), guide(w, h), flat(w, h);
  fill(ramp, [](int x, int) { return x / 40.0f; });
  fill(guide, [](int, int) { return 1.0f; });  // exactly max: every pixel in the top data bin
  fill(flat, [](int, int) { return 0.3f; });
  GIMG<float>* planes[2] = {&ramp, &flat};
  BilateralFilterCn f;
  ASSERT_EQ(f.init(2, w, h, 0, 1, 4, 0.1f), 0);
  ASSERT_EQ(f.run(planes, &guide), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      EXPECT_NEAR(flat.row(y)[x], 0.3f, 1e-5f);  // a constant survives, borders included
      // Near the edges the repeated border cells bend the ramp, so those columns are left out.
      // Inside, a cell of four pixels averages to 1.5 pixels from its start but is read back at 2,
      // an offset of 0.5 / 40 = 0.0125, within the tolerance.
      if (x > 4 && x < w - 5) {
        EXPECT_NEAR(ramp.row(y)[x], x / 40.0f, 0.02f);  // linear is kept inside
      }
    }

  // The guide as one of the filtered planes gives the same result as a separate copy.
  GIMG<float> p(w, h), q(w, h), copy(w, h);
  fill(p, [](int x, int y) { return 0.5f + 0.4f * std::sin(x * 0.3f) * std::cos(y * 0.2f); });
  fill(q, [&](int x, int y) { return p.row(y)[x]; });
  fill(copy, [&](int x, int y) { return p.row(y)[x]; });
  GIMG<float>* self[1] = {&p};
  GIMG<float>* other[1] = {&q};
  BilateralFilterCn g;
  ASSERT_EQ(g.init(1, w, h, 0, 1, 4, 0.05f), 0);
  // Here the guide is overwritten by the result. A difference of exactly 0 shows that no guide
  // value is read after it was changed.
  g.run(self, &p);
  g.run(other, &copy);
  EXPECT_EQ(maxDiff(p, q), 0.0f);
}

TEST(BilateralFilterCn, RefusesBadSettingsAndSizes) {
  BilateralFilterCn f;
  GIMG<float> a(20, 10), guide(20, 10), small(19, 10);
  fill(a, [](int x, int) { return x * 0.05f; });
  fill(guide, [](int, int) { return 0.5f; });
  GIMG<float>* planes[1] = {&a};
  EXPECT_EQ(f.run(planes, &guide), 2);  // never initialised
  struct Case {
    int channels, s;
    float lo, hi, rs;
  };
  // Channel counts just outside 1 to 8 come first, then a sampling of 1, a range sampling of 0, an
  // empty range, and 253 data bins, which make 257 with the borders.
  for (const Case c : {Case{0, 4, 0, 1, 0.1f}, Case{9, 4, 0, 1, 0.1f}, Case{1, 1, 0, 1, 0.1f}, Case{1, 4, 0, 1, 0},
                       Case{1, 4, 1, 1, 0.1f}, Case{1, 4, 0, 1, 1.0f / 253}})
    EXPECT_EQ(f.init(c.channels, 20, 10, c.lo, c.hi, c.s, c.rs), 5) << c.channels << " " << c.s << " " << c.rs;
  EXPECT_EQ(f.weightGrid, nullptr);
  EXPECT_EQ(f.init(1, 20, 10, 0, 1, 4, 1.0f / 252), 0);  // 256 bins: the most the index holds
  EXPECT_EQ(f.nz, 256);

  GIMG<float>* wrong[1] = {&small};
  EXPECT_EQ(f.run(wrong, &guide), 2);
  EXPECT_EQ(f.run(planes, &small), 2);
  a.shiftRoi(1, 0);
  EXPECT_EQ(f.run(planes, &guide), 2);
  a.resetRoi();
  // None of the refused runs may have written to the plane, so the values are compared exactly,
  // after the region is reset.
  for (int x = 0; x < 20; ++x) EXPECT_EQ(a.row(0)[x], x * 0.05f);
}

}  // namespace
