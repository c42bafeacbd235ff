// Scaled 16-bit products with a constant and float square roots, against per-sample formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/arith.h"

namespace {

// Each product is checked twice, once into a separate buffer and once over its own source, so
// reading a sample after it has been overwritten would show.
TEST(ArithScaled, ProductWithAConstantRoundsHalvesToEvenAndSaturates) {
  const short src[] = {1, 3, 5, -3, 100, -100, 32767, -32768, 0};
  const struct {
    short c;
    // A positive sf divides by a power of two and a negative one multiplies. Constant 1 with sf 1
    // turns 1, 3 and 5 into 0.5, 1.5 and 2.5, which round to 0, 2 and 2. Constant 5 with sf -1
    // turns 100 into 1000 and saturates 32767.
    int sf;
  } cases[] = {{1, 1}, {3, 3}, {128, 8}, {-7, 2}, {32767, 0}, {5, -1}};
  for (const auto& c : cases) {
    short dst[9], inPlace[9];
    std::copy(src, src + 9, inPlace);
    ASSERT_EQ(imaging::mulCScaled(src, 18, c.c, dst, 18, {9, 1}, c.sf), imaging::ok);
    ASSERT_EQ(imaging::mulCScaled(inPlace, 18, c.c, inPlace, 18, {9, 1}, c.sf), imaging::ok);
    for (int i = 0; i < 9; ++i) {
      const double v = std::nearbyint(std::ldexp(double(src[i]) * c.c, -c.sf));
      const short want = static_cast<short>(std::clamp(v, -32768.0, 32767.0));
      EXPECT_EQ(dst[i], want) << c.c << " " << c.sf << " " << src[i];
      EXPECT_EQ(inPlace[i], want);
    }
  }
  short d[1];
  EXPECT_EQ(imaging::mulCScaled(src, 2, short{2}, d, 2, {0, 1}, 0), imaging::errSize);
}

TEST(ArithScaled, SquareRootOfARegion) {
  const int w = 7, h = 3, stride = 8;
  // The eighth column keeps -1, whose square root is NaN, so even one step past the region would
  // be noticed.
  std::vector<float> p(stride * h, -1.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[y * stride + x] = float(x * x + y);
  ASSERT_EQ(imaging::sqrtInPlace(p.data(), stride * 4, {w, h}), imaging::ok);
  for (int y = 0; y < h; ++y) {
    // Exact equality is fair because an IEEE square root is correctly rounded.
    for (int x = 0; x < w; ++x) EXPECT_EQ(p[y * stride + x], std::sqrt(float(x * x + y)));
    EXPECT_EQ(p[y * stride + w], -1.0f);  // beyond the region
  }
}

// Per-channel constants on samples 0..2 of four-sample 8-bit pixels, every sample value
// against the formula; sample 3 stays.
TEST(ArithScaled, PerChannelConstantsLeaveTheFourthSample) {
  // The 256 pixels are later passed as 64 x 4 with no padding, so pixel v stays at index v * 4 in
  // both loops.
  std::vector<unsigned char> px(256 * 4);
  for (int v = 0; v < 256; ++v)
    for (int k = 0; k < 4; ++k) px[v * 4 + k] = static_cast<unsigned char>(k == 3 ? 255 - v : v);
  // A scale of 7 divides by 128, so gain 128 changes nothing, gain 141 turns 100 into 110.16 and
  // then 110, and gain 255 turns 200 into 398.4, which saturates to 255. Offset 255 takes every
  // value to 0.
  const unsigned char offsets[3] = {10, 0, 255}, gains[3] = {141, 128, 255};
  std::vector<unsigned char> sub = px, mul = px;
  ASSERT_EQ(imaging::subCScaledAC4(offsets, sub.data(), 64 * 4, {64, 4}, 0), imaging::ok);
  ASSERT_EQ(imaging::mulCScaledAC4(gains, mul.data(), 64 * 4, {64, 4}, 7), imaging::ok);
  for (int v = 0; v < 256; ++v) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(sub[v * 4 + k], std::max(0, v - offsets[k])) << v << " " << k;
      EXPECT_EQ(mul[v * 4 + k], std::min(255.0, std::nearbyint(v * gains[k] / 128.0))) << v << " " << k;
    }
    EXPECT_EQ(sub[v * 4 + 3], 255 - v);
    EXPECT_EQ(mul[v * 4 + 3], 255 - v);
  }
  EXPECT_EQ(imaging::mulCScaledAC4<unsigned char>(nullptr, mul.data(), 16, {4, 1}, 7), imaging::errNullPtr);
}

}  // namespace
