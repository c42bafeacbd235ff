// Analog YUV conversions against hand-computed pixels.
#include <gtest/gtest.h>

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

}  // namespace
