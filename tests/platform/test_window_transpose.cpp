/*
 * Checks the Blackman window against its cosine formula, the Hamming window at its two ends, and a
 * float transpose against index arithmetic. Steps are passed in bytes, so a row of w floats counts
 * as w * 4. Sizes the functions must refuse come at the end of each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "imaging/transpose.h"
#include "imaging/window.h"

namespace {

TEST(Window, BlackmanAndHammingAgainstTheirFormulas) {
  for (int n : {2, 5, 16, 33}) {
    for (double alpha : {-0.16, -0.5, 0.2}) {
      // Filled with 2 rather than 1, so code that stored the weight instead of multiplying by it
      // would be off by a factor of two.
      std::vector<float> v(n, 2.0f);
      ASSERT_EQ(imaging::winBlackmanInPlace(v.data(), n, alpha), imaging::ok);
      for (int i = 0; i < n; ++i) {
        const double t = 2 * std::numbers::pi * i / (n - 1);
        EXPECT_NEAR(v[i], 2 * ((alpha + 1) / 2 - 0.5 * std::cos(t) - alpha / 2 * std::cos(2 * t)), 1e-6);
      }
    }
    std::vector<float> h(n, 1.0f);
    ASSERT_EQ(imaging::winHammingInPlace(h.data(), n), imaging::ok);
    EXPECT_NEAR(h[0], 0.08, 1e-7);
    EXPECT_NEAR(h[n - 1], 0.08, 1e-6);
  }
  float one = 1;
  EXPECT_EQ(imaging::winHammingInPlace(&one, 1), imaging::errSize);
  EXPECT_EQ(one, 1.0f);
}

TEST(Transpose, OutOfPlaceAndSquareInPlace) {
  for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {33, 40}, {64, 17}}) {
    std::vector<float> src(w * h), dst(h * w, -1);
    for (int i = 0; i < w * h; ++i) src[i] = static_cast<float>(i);
    ASSERT_EQ(imaging::transpose(src.data(), w * 4, dst.data(), h * 4, {w, h}), imaging::ok);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(dst[x * h + y], src[y * w + x]);
  }
  // Nine rows of ten floats: column 9 is padding, which the 9 by 9 region must leave alone.
  std::vector<float> sq(9 * 10);
  for (int i = 0; i < 90; ++i) sq[i] = static_cast<float>(i);
  const std::vector<float> orig = sq;
  ASSERT_EQ(imaging::transposeInPlace(sq.data(), 10 * 4, {9, 9}), imaging::ok);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(sq[y * 10 + x], orig[x * 10 + y]);
  EXPECT_EQ(sq[9], orig[9]) << "the padding column is not part of the region";
  EXPECT_EQ(imaging::transposeInPlace(sq.data(), 40, {9, 8}), imaging::errSize);
}

}  // namespace
