// Range-normalised smoothing: what it keeps (constant images, input = smoothed + residual),
// that it smooths even at strength 0, and what it refuses without changing anything.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "imagecheck.h"
#include "ovenhlib/denoise/rangesmooth.h"

namespace {

using imagecheck::deviation;

// Writes the whole image, whatever its region. The distribution needs a positive sigma, so it gets
// 1 when there is no noise, and it is then never drawn from.
void fill(GIMG<float>& img, float value, float noise, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> n(0.0f, noise > 0 ? noise : 1.0f);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) img.row(y)[x] = value + (noise > 0 ? n(rng) : 0.0f);
}

TEST(RangeSmooth16u, ConstantImageComesBackUpToTheQuantisationStep) {
  for (auto [lo, hi, v, strength] : {std::tuple{0.0f, 1.0f, 0.37f, 0.1f}, std::tuple{-1.0f, 1.0f, 0.25f, 0.3f}}) {
    RangeSmoothParams p;
    p.lo = lo;
    p.hi = hi;
    GIMG<float> plane(40, 30), residual(40, 30);
    fill(plane, v, 0, 0);
    ASSERT_EQ(rangeSmooth16u(p, plane, strength, residual), 0);
    // One step of the 16-bit scale over the range: about 1.5e-5 for 0..1 and twice that for -1..1.
    const float step = (hi - lo) / 65535;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        ASSERT_NEAR(plane.row(y)[x], v, step) << x << "," << y;
        ASSERT_NEAR(residual.row(y)[x], 0.0f, step) << x << "," << y;
      }
  }
}

TEST(RangeSmooth16u, SmoothsEvenAtStrengthZeroAndSplitsTheInputExactly) {
  RangeSmoothParams p;  // [0, 1]
  EXPECT_EQ(p.lo, 0.0f);
  EXPECT_EQ(p.hi, 1.0f);
  GIMG<float> plane(64, 48), input(64, 48), residual(64, 48);
  fill(plane, 0.5f, 0.03f, 7);
  // The same seed as for plane, which is overwritten by the call, so this is the untouched input.
  fill(input, 0.5f, 0.03f, 7);
  ASSERT_EQ(rangeSmooth16u(p, plane, 0.0f, residual), 0);
  EXPECT_LT(deviation(plane, 6), 0.3 * deviation(input, 6));
  // Smoothed plus residual has to give the input back, so the quantisation error must be contained
  // in the residual and not lost.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_NEAR(plane.row(y)[x] + residual.row(y)[x], input.row(y)[x], 1e-6f) << x << "," << y;
}

TEST(RangeSmooth16u, RefusesMismatchedImagesAndBadRangesWithoutChangingThem) {
  RangeSmoothParams good, inverted;
  inverted.lo = 1.0f;
  inverted.hi = 0.0f;
  GIMG<float> plane(24, 20), residual(24, 20), small(23, 20), shifted(25, 21);
  // Its region starts one pixel in on both axes, and it is refused with the same code 2 as a size
  // mismatch.
  shifted.shiftRoi(1, 1);
  struct Case {
    const RangeSmoothParams& params;
    GIMG<float>& plane;
    GIMG<float>& residual;
    int result;
  } cases[] = {{good, plane, small, 2}, {good, shifted, residual, 2}, {inverted, plane, residual, 5}};
  // Both images are filled afresh for each case because the cases share them. The 9 in the
  // residual is far from any real residual, so a write would show.
  for (const Case& c : cases) {
    fill(c.plane, 0.5f, 0.1f, 3);
    fill(c.residual, 9.0f, 0, 0);
    ASSERT_EQ(rangeSmooth16u(c.params, c.plane, 0.1f, c.residual), c.result);
    // Built at full size and compared by whole rows, so pixels outside a shifted region are
    // checked too.
    GIMG<float> want(c.plane.width, c.plane.height);
    fill(want, 0.5f, 0.1f, 3);
    for (int y = 0; y < c.plane.height; ++y)
      for (int x = 0; x < c.plane.width; ++x) ASSERT_EQ(c.plane.row(y)[x], want.row(y)[x]);
    for (int y = 0; y < c.residual.height; ++y)
      for (int x = 0; x < c.residual.width; ++x) ASSERT_EQ(c.residual.row(y)[x], 9.0f);
  }
}

}  // namespace
