/*
 * Compares nearest-neighbour resizing with indices worked out by hand, first for whole-number
 * reductions, then for an enlargement and for rejected arguments. Buffers wider than the region,
 * or filled with a marker beforehand, show whether a call wrote where it must not.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/resize.h"

namespace {

TEST(ResizeNearest, IntegerReductionsTakeEverySthSample) {
  std::mt19937 rng(7);
  for (int s : {1, 2, 3, 5, 7, 10}) {
    // Division drops the remainder: at s = 10 the 71 x 43 source gives 7 x 4, and the last source
    // column and three rows go unused.
    const int sw = 71, sh = 43, dw = sw / s, dh = sh / s, srcStride = sw + 3, dstStride = dw + 5;
    std::vector<short> src(srcStride * sh), dst(dstStride * dh, 12345);
    for (short& v : src) v = static_cast<short>(rng());
    // For 3, 5, 7 and 10 the factor is inexact in double, yet position x must still map to x * s,
    // not to the sample before.
    const double f = 1.0 / s;
    ASSERT_EQ(imaging::resizeNearest(src.data(), srcStride * 2, {sw, sh}, dst.data(), dstStride * 2, {dw, dh}, f, f),
              imaging::ok);
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) ASSERT_EQ(dst[y * dstStride + x], src[y * s * srcStride + x * s]) << s;
    for (int y = 0; y < dh; ++y) EXPECT_EQ(dst[y * dstStride + dw], 12345);  // padding untouched
  }
}

TEST(ResizeNearest, EnlargementClampsAndBadArgumentsWriteNothing) {
  const unsigned short src[4] = {1, 2, 3, 4};  // 2 x 2
  unsigned short dst[5 * 5];
  ASSERT_EQ(imaging::resizeNearest(src, 4, {2, 2}, dst, 10, {5, 5}, 2.0, 2.0), imaging::ok);
  // Index 4 / 2 = 2 lies past the two source samples, so the last one repeats.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(dst[y * 5 + x], src[std::min(y / 2, 1) * 2 + std::min(x / 2, 1)]);
  std::fill(dst, dst + 25, 9);
  EXPECT_EQ(imaging::resizeNearest(src, 4, {2, 2}, dst, 10, {5, 5}, 0.0, 1.0), imaging::errBadArg);
  EXPECT_NE(imaging::resizeNearest(src, 4, {0, 2}, dst, 10, {5, 5}, 1.0, 1.0), imaging::ok);
  for (unsigned short v : dst) EXPECT_EQ(v, 9);
}

}  // namespace
