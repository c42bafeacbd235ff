/*
 * Compares cubic resizing of three- and four-channel bytes and one-channel floats with
 * reference(), which sums the 4x4 neighbourhood directly in double. Each test fills a small source
 * from a fixed seed or pattern, resizes it and checks every output sample. Byte results are
 * compared with the reference clamped to 0..255, float results with the unclamped one. Other cases
 * cover refused arguments and extreme factors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "imaging/resize.h"

namespace {

// Direct two-dimensional cubic convolution in double, for one output sample.
double reference(const std::vector<unsigned char>& src, int sw, int sh, int x, int y, int c, double facX, double facY,
                 int channels = 4) {
  // The cubic convolution kernel: 1 at distance 0, 0 at distances 1 and 2, and negative in
  // between. Halfway between samples the four weights are -0.0625, 0.5625, 0.5625 and -0.0625,
  // which sum to 1.
  auto k = [](double t) {
    t = std::abs(t);
    const double a = -0.5;
    if (t < 1) return ((a + 2) * t - (a + 3)) * t * t + 1;
    if (t < 2) return ((a * t - 5 * a) * t + 8 * a) * t - 4 * a;
    return 0.0;
  };
  // Pixel centres are mapped, not corners: at factor 2, output 0 lands on 0.5 / 2 - 0.5 = -0.25.
  const double sx = (x + 0.5) / facX - 0.5, sy = (y + 0.5) / facY - 0.5;
  // floor is needed because a bare cast would turn -0.25 into 0 and shift the window; floor gives
  // -1, so columns -2 to 1 are read and the negative ones clamp to 0.
  const int fx = static_cast<int>(std::floor(sx)), fy = static_cast<int>(std::floor(sy));
  double acc = 0;
  for (int j = fy - 1; j <= fy + 2; ++j)
    for (int i = fx - 1; i <= fx + 2; ++i) {
      const int cx = std::clamp(i, 0, sw - 1), cy = std::clamp(j, 0, sh - 1);
      acc += k(sx - i) * k(sy - j) * src[(cy * sw + cx) * channels + c];
    }
  return acc;
}

TEST(ResizeCubic, MatchesDirectConvolution) {
  for (auto [sw, sh, f] : {std::tuple{7, 5, 2.0}, {17, 9, 0.5}, {1, 1, 3.0}, {33, 4, 1.7}}) {
    std::vector<unsigned char> src(sw * sh * 4);
    std::mt19937 rng(sw);
    for (auto& v : src) v = static_cast<unsigned char>(rng());
    // The products are truncated, so 33x4 at 1.7 gives 56x6; the lower bound of 1 prevents an
    // empty output.
    const int dw = std::max(1, static_cast<int>(sw * f)), dh = std::max(1, static_cast<int>(sh * f));
    std::vector<unsigned char> dst(dw * dh * 4);
    ASSERT_EQ(imaging::resizeCubic8uC4(src.data(), sw * 4, {sw, sh}, dst.data(), dw * 4, {dw, dh}, f, f), imaging::ok);
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x)
        for (int c = 0; c < 4; ++c) {
          // The kernel's negative lobes can push a sum below 0 or above 255 near sharp edges.
          const double want = std::clamp(reference(src, sw, sh, x, y, c, f, f), 0.0, 255.0);
          // Float accumulation of the separable passes: within one level of the double reference.
          ASSERT_NEAR(dst[(y * dw + x) * 4 + c], want, 1.0) << sw << "x" << sh << " at " << x << "," << y;
        }
  }
}

TEST(ResizeCubic, ConstantStaysConstantAndBadArgumentsWriteNothing) {
  std::vector<unsigned char> src(10 * 6 * 4, 200), dst(25 * 15 * 4, 1);
  ASSERT_EQ(imaging::resizeCubic8uC4(src.data(), 40, {10, 6}, dst.data(), 100, {25, 15}, 2.5, 2.5), imaging::ok);
  // The weights sum to 1, so a constant image must come back exactly, including where the edge is
  // replicated.
  for (unsigned char v : dst) EXPECT_EQ(v, 200);
  std::vector<unsigned char> untouched(dst.size(), 1);
  EXPECT_NE(imaging::resizeCubic8uC4(src.data(), 40, {10, 6}, untouched.data(), 100, {25, 15}, 0.0, 1.0), imaging::ok);
  EXPECT_NE(imaging::resizeCubic8uC4(src.data(), 40, {0, 6}, untouched.data(), 100, {25, 15}, 1.0, 1.0), imaging::ok);
  for (unsigned char v : untouched) EXPECT_EQ(v, 1);
}

TEST(ResizeCubic, FactorsThatPlaceSamplesBeyondAnyIntReplicateTheEdge) {
  // A factor of 1e-30 puts every sample 1e30 pixels out: each one is the last source pixel.
  std::vector<unsigned char> src(6 * 3 * 4);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(10 + i);
  const unsigned char* last = &src[(3 * 6 - 1) * 4];
  std::vector<unsigned char> dst(4 * 2 * 4);
  // The mapped coordinate, about 5e29 for the first sample, does not fit an int, and converting it
  // directly would be undefined. reference() makes such a cast, so the expected value is taken
  // from the last pixel instead.
  ASSERT_EQ(imaging::resizeCubic8uC4(src.data(), 24, {6, 3}, dst.data(), 16, {4, 2}, 1e-30, 1e-30), imaging::ok);
  for (std::size_t i = 0; i < dst.size(); ++i) EXPECT_EQ(dst[i], last[i % 4]) << i;
}

// Three-channel pixels, unequal factors, and a padded destination step whose padding must
// stay untouched.
TEST(ResizeCubic, ThreeChannelsMatchDirectConvolution) {
  // Leaving one axis at factor 1 while the other changes would expose swapped factors.
  for (auto [sw, sh, fx, fy] : {std::tuple{7, 5, 2.0, 1.0}, {17, 9, 1.0, 0.5}, {1, 1, 3.0, 3.0}}) {
    std::vector<unsigned char> src(sw * sh * 3);
    std::mt19937 rng(sw + 100);
    for (auto& v : src) v = static_cast<unsigned char>(rng());
    // The five extra bytes make the row step no multiple of the pixel size: 14 pixels take 42
    // bytes in a step of 47.
    const int dw = static_cast<int>(sw * fx), dh = static_cast<int>(sh * fy), dstep = dw * 3 + 5;
    std::vector<unsigned char> dst(dstep * dh, 7);
    ASSERT_EQ(imaging::resizeCubic8uC3(src.data(), sw * 3, {sw, sh}, dst.data(), dstep, {dw, dh}, fx, fy), imaging::ok);
    for (int y = 0; y < dh; ++y) {
      for (int x = 0; x < dw; ++x)
        for (int c = 0; c < 3; ++c) {
          const double want = std::clamp(reference(src, sw, sh, x, y, c, fx, fy, 3), 0.0, 255.0);
          ASSERT_NEAR(dst[y * dstep + x * 3 + c], want, 1.0) << sw << "x" << sh << " at " << x << "," << y;
        }
      for (int p = dw * 3; p < dstep; ++p) ASSERT_EQ(dst[y * dstep + p], 7);
    }
  }
}

TEST(ResizeCubic, OneChannelFloatMatchesDirectConvolutionUnclamped) {
  for (auto [sw, sh, fx, fy] : {std::tuple{9, 7, 1.5, 1.0}, {12, 10, 0.75, 1.25}, {1, 1, 2.0, 2.0}}) {
    std::vector<unsigned char> bytes(sw * sh);
    std::mt19937 rng(sw * 7);
    // Extreme values provoke overshoot: midway along 0, 255, 255, 0 the kernel gives 286.875,
    // which the float form must return unclamped.
    for (auto& v : bytes) v = static_cast<unsigned char>(rng() % 2 ? 255 : 0);
    const std::vector<float> src(bytes.begin(), bytes.end());
    // dstep is in bytes, so dividing it by 4 gives the row length in floats, three of which are
    // padding.
    const int dw = static_cast<int>(sw * fx), dh = static_cast<int>(sh * fy), dstep = (dw + 3) * 4;
    std::vector<float> dst(dstep / 4 * dh, -7.f);
    ASSERT_EQ(imaging::resizeCubic32fC1(src.data(), sw * 4, {sw, sh}, dst.data(), dstep, {dw, dh}, fx, fy),
              imaging::ok);
    for (int y = 0; y < dh; ++y) {
      for (int x = 0; x < dw; ++x)
        ASSERT_NEAR(dst[y * dstep / 4 + x], reference(bytes, sw, sh, x, y, 0, fx, fy, 1), 1e-3) << x << "," << y;
      for (int p = dw; p < dstep / 4; ++p) ASSERT_EQ(dst[y * dstep / 4 + p], -7.f);
    }
  }
}

}  // namespace
