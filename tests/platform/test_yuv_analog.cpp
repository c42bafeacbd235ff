// Analog YUV conversions against hand-computed pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "imaging/yuv.h"

namespace {

TEST(YuvAnalog, KnownPixelsInPlaceWithSaturation) {
  // red: Y 76.245, U 90.487, V 284.77 (saturated); white; black; a mid grey-blue.
  std::vector<unsigned char> p = {255, 0, 0, 255, 255, 255, 0, 0, 0, 100, 100, 200};
  ASSERT_EQ(imaging::rgbToYuvAnalog(p.data(), 12, p.data(), 12, {4, 1}), imaging::ok);
  // grey-blue: Y = 0.886 * 100 + 0.114 * 200 = 111.4, U = 0.492 * 88.6 + 128 = 171.59,
  // V = 0.877 * -11.4 + 128 = 118.0022.
  EXPECT_EQ(p, (std::vector<unsigned char>{76, 90, 255, 255, 128, 128, 0, 128, 128, 111, 172, 118}));
  // Back: R = 111 + 1.14 * -10 = 99.6, G = 111 - 0.394 * 44 + 0.581 * 10 = 99.474,
  // B = 111 + 2.032 * 44 = 200.408; (0, 0, 0) gives R = -145.92 and B = -260.1 (both saturated to
  // 0) and G = 0.394 * 128 + 0.581 * 128 = 124.8.
  std::vector<unsigned char> q = {111, 172, 118, 0, 0, 0};
  ASSERT_EQ(imaging::yuvAnalogToRgb(q.data(), 6, q.data(), 6, {2, 1}), imaging::ok);
  EXPECT_EQ(q, (std::vector<unsigned char>{100, 99, 200, 0, 125, 0}));
  EXPECT_EQ(imaging::yuvAnalogToRgb(q.data(), 6, q.data(), 6, {0, 1}), imaging::errSize);
}

// The planar form against the formula evaluated per pixel, on random pixels of a region whose
// rows are padded, plus the two pixels whose values the frame drivers rely on.
TEST(YuvAnalog, PlanarFormMatchesTheFormula) {
  const int w = 17, h = 5, srcStep = 3 * w + 5, dstStep = w + 3;
  std::vector<unsigned char> src(static_cast<std::size_t>(srcStep) * h);
  std::mt19937 rng(7);
  for (auto& v : src) v = static_cast<unsigned char>(rng());
  const unsigned char known[2][3] = {{255, 0, 0}, {128, 128, 128}};
  for (int k = 0; k < 3; ++k) {
    src[k] = known[0][k];
    src[3 + k] = known[1][k];
  }
  std::vector<unsigned char> out(3 * static_cast<std::size_t>(dstStep) * h, 7);
  unsigned char* planes[3] = {out.data(), out.data() + dstStep * h, out.data() + 2 * dstStep * h};
  ASSERT_EQ(imaging::rgbToYuvAnalogC3P3(src.data(), srcStep, planes, dstStep, {w, h}), imaging::ok);
  auto byte = [](double v) { return static_cast<int>(std::nearbyint(std::min(255.0, std::max(0.0, v)))); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = &src[static_cast<std::size_t>(y) * srcStep + 3 * x];
      const double l = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      const int expect[3] = {byte(l), byte(0.492 * (p[2] - l) + 128), byte(0.877 * (p[0] - l) + 128)};
      for (int c = 0; c < 3; ++c) ASSERT_EQ(planes[c][y * dstStep + x], expect[c]) << x << "," << y << " plane " << c;
    }
  EXPECT_EQ(planes[0][0], 76);
  EXPECT_EQ(planes[1][0], 90);
  EXPECT_EQ(planes[2][0], 255);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(planes[c][1], 128);
  EXPECT_EQ(planes[0][w], 7);  // the row padding is not written
  EXPECT_EQ(imaging::rgbToYuvAnalogC3P3(src.data(), srcStep, planes, w - 1, {w, h}), imaging::errStep);
}

}  // namespace
