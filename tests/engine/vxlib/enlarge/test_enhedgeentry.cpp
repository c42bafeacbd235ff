// Edge enhancement entries on interleaved pixels: scaling, margins, refusals and blends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "vxlib/enlarge/enhedge.h"

namespace {

// Neutral common arguments: offset 1, eps 0.01, sigmas 0.3, gain 0, no chroma work.
#define NEUTRAL 1.0, 0.01, 0.3, 0.3, 0.0, 0.0, 0.0, 0, 0, 0.0, 0.0, 0.0
// Strong luma sharpening only (offset 2 doubles the detail of a one-pixel step).
#define SHARPEN 2.0, 0.01, 1.5, 1.5, 30.0, 0.0, 0.0, 0, 0, 0.0, 0.0, 0.0

TEST(EnhEdgeEntries, NeutralPassesTruncateAndClampAsStated) {
  // RGB through YUV and back truncates: never above the input, at most one below; 32768
  // comes back as 32767.
  std::vector<unsigned char> rgb(12 * 10 * 3);
  std::mt19937 rng(1);
  for (auto& v : rgb) v = static_cast<unsigned char>(rng());
  const auto rgb0 = rgb;
  ASSERT_EQ(enhEdgeRgb_8u16uC3(0, rgb.data(), 36, 12, 10, NEUTRAL), 1);
  for (size_t i = 0; i < rgb.size(); ++i) {
    EXPECT_LE(rgb[i], rgb0[i]);
    EXPECT_GE(rgb[i] + 1, rgb0[i]);
  }
  std::vector<unsigned short> rgb16(12 * 10 * 3, 32768);
  ASSERT_EQ(enhEdgeRgb_8u16uC3(1, rgb16.data(), 36, 12, 10, NEUTRAL), 1);
  EXPECT_EQ(rgb16[40], 32767);

  std::vector<short> yuv(12 * 10 * 3, -32768);
  ASSERT_EQ(enhEdgeYuv_16sC3(yuv.data(), 72, 12, 10, NEUTRAL), 1);
  EXPECT_EQ(yuv[0], -32767);
  EXPECT_EQ(yuv[100], -32767);

  // Four-byte pixels: the fourth byte stays; 255 and 0 survive the 1/255.1 round trip.
  std::vector<unsigned char> px(12 * 10 * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = i % 4 == 3 ? 77 : (i / 4) % 2 ? 255 : 0;
  const auto px0 = px;
  ASSERT_EQ(enhEdgeYuv_8u(px.data(), 4, 48, 12, 10, NEUTRAL), 1);
  EXPECT_EQ(px, px0);
}

TEST(EnhEdgeEntries, RefusalsWriteNothing) {
  std::vector<unsigned char> px(8 * 8 * 4, 9);
  const auto px0 = px;
  EXPECT_EQ(enhEdgeXrgb_type(2, px.data(), 32, 8, 8, SHARPEN), 0);
  EXPECT_EQ(enhEdgeChannel_type(0, px.data(), 2, 32, 8, 8, 1.0, 0.01, 1.5, 1.5, 30.0), 0);
  EXPECT_EQ(enhEdgeChannel_type(3, px.data(), 4, 32, 8, 8, 1.0, 0.01, 1.5, 1.5, 30.0), 0);
  EXPECT_EQ(enhEdgeYuv_8u(px.data(), 4, 31, 8, 8, SHARPEN), 0);  // row step too small
  EXPECT_EQ(enhEdgeYuv_16sC3(nullptr, 48, 8, 8, SHARPEN), 0);
  EXPECT_EQ(px, px0);
  EXPECT_EQ(enhEdgeYuv_16sC3(nullptr, 0, 0, 0, SHARPEN), 1);  // nothing to do
}

// A luma edge close to the left border: members without a margin keep their outer three
// columns; members with one sharpen up to the edge.
TEST(EnhEdgeEntries, MarginDecidesWhetherTheBorderIsSharpened) {
  const int w = 24, h = 16;
  auto lumaAt = [](int x) { return x < 3 ? 0.2 : 0.6; };
  std::vector<short> yuv(w * h * 3, 0);
  std::vector<unsigned short> xrgb(w * h * 4, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      yuv[(y * w + x) * 3] = static_cast<short>(lumaAt(x) * 32768);
      xrgb[(y * w + x) * 4 + 1] = static_cast<unsigned short>(lumaAt(x) * 32768);
    }
  const auto yuv0 = yuv;
  const auto xrgb0 = xrgb;
  ASSERT_EQ(enhEdgeYuv_16sC3(yuv.data(), w * 6, w, h, SHARPEN), 1);
  ASSERT_EQ(enhEdgeXrgb_type(1, xrgb.data(), w * 8, w, h, SHARPEN), 1);
  bool xrgbChanged = false;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(yuv[(y * w + x) * 3], yuv0[(y * w + x) * 3]);
      xrgbChanged |= xrgb[(y * w + x) * 4 + 1] != xrgb0[(y * w + x) * 4 + 1];
    }
  EXPECT_TRUE(xrgbChanged);
  EXPECT_NE(yuv[(5 * w + 3) * 3], yuv0[(5 * w + 3) * 3]);  // inside, the edge is sharpened
  EXPECT_EQ(xrgb[0], 0);                                   // sample 0 untouched
  // One channel of four-sample 8-bit pixels: the other samples stay.
  std::vector<unsigned char> ch(w * h * 4, 50);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ch[(y * w + x) * 4] = x < 12 ? 40 : 200;
  ASSERT_EQ(enhEdgeChannel_type(0, ch.data(), 4, w * 4, w, h, 2.0, 0.01, 1.5, 1.5, 30.0), 1);
  EXPECT_LT(ch[(4 * w + 11) * 4], 40);
  for (size_t i = 0; i < ch.size(); ++i)
    if (i % 4) {
      ASSERT_EQ(ch[i], 50);
    }
}

// What an entry must compute on a YUV-like scene: samples first..first + 2 of every pixel
// times `scale` into float planes, widened by `margin` replicated pixels on every side, then
// enhEdgeChroma4P with sigmas 1.5, eps 0.01, scale 1 overwritten by the common arguments.
// Returns the three planes' interior, pixel-major.
std::vector<float> referenceOutput(const std::function<double(int, int, int)>& sample, int w, int h, int margin,
                                   float scale) {
  ImPlane<float> planes[3];
  for (int k = 0; k < 3; ++k) {
    allocPlane(planes[k], w + 2 * margin, h + 2 * margin);
    for (int y = 0; y < h + 2 * margin; ++y)
      for (int x = 0; x < w + 2 * margin; ++x) {
        const int sx = std::clamp(x - margin, 0, w - 1), sy = std::clamp(y - margin, 0, h - 1);
        planes[k].row(y)[x] = static_cast<float>(sample(sx, sy, k)) * scale;
      }
  }
  EnhEdgeParams params{EnhEdge(1.5f, 1.5f, 0.01f, 1.0, 1.0)};
  params.edge.offset = 2.0f, params.edge.eps = 0.01f, params.edge.sigmaX = 1.5f, params.edge.sigmaY = 1.5f;
  params.edge.gain = 30.0f, params.chromaSigmaX = 1.0f, params.chromaSigmaY = 1.0f;
  EXPECT_EQ(enhEdgeChroma4P(params, planes[0], planes[1], planes[2]), 1);
  std::vector<float> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) out.push_back(planes[k].row(y + margin)[x + margin]);
  for (auto& p : planes) freePlane(&p);
  return out;
}

// Luma steps and ramps with chroma that follows them, values in 0..1.
double yuvScene(int x, int y, int k) {
  const double luma = (x / 5 + y / 4) % 2 ? 0.7 : 0.25;
  return k == 0 ? luma + 0.01 * ((x * 7 + y * 3) % 5) : (k == 1 ? 0.1 : -0.08) * luma;
}

// Sharpening with chroma smoothing: the arguments referenceOutput applies.
#define ENHANCE 2.0, 0.01, 1.5, 1.5, 30.0, 1.0, 1.0, 0, 0, 0.0, 0.0, 0.0

TEST(EnhEdgeEntries, EnhancedOutputsFollowTheirScalingAndRounding) {
  const int w = 26, h = 21;
  {  // 32-bit YUV: x65536, margin 8, truncated and saturated.
    std::vector<int> px(w * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k) px[(y * w + x) * 3 + k] = static_cast<int>(yuvScene(x, y, k) * 65536);
    const auto before = px;
    const auto want =
        referenceOutput([&](int x, int y, int k) { return before[(y * w + x) * 3 + k]; }, w, h, 8, 1.f / 65536.f);
    ASSERT_EQ(enhEdgeYuv_32sC3(px.data(), w * 12, w, h, ENHANCE), 1);
    for (std::size_t i = 0; i < px.size(); ++i)
      ASSERT_EQ(px[i], static_cast<int>(std::trunc(static_cast<double>(want[i]) * 65536.0))) << i;
    EXPECT_NE(px, before);
  }
  {  // 16-bit YUV: x65536, no margin, truncated and limited to +-32767.
    std::vector<short> px(w * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k) px[(y * w + x) * 3 + k] = static_cast<short>(yuvScene(x, y, k) * 32768);
    const auto before = px;
    const auto want =
        referenceOutput([&](int x, int y, int k) { return before[(y * w + x) * 3 + k]; }, w, h, 0, 1.f / 65536.f);
    ASSERT_EQ(enhEdgeYuv_16sC3(px.data(), w * 6, w, h, ENHANCE), 1);
    for (std::size_t i = 0; i < px.size(); ++i)
      ASSERT_EQ(px[i], static_cast<short>(std::clamp(want[i] * 65536.f, -32767.f, 32767.f))) << i;
    EXPECT_NE(px, before);
  }
  {  // Four 8-bit samples, colour in 1..3: /255, margin 8, rounded to nearest.
    std::vector<unsigned char> px(w * h * 4, 33);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k)
          px[(y * w + x) * 4 + 1 + k] = static_cast<unsigned char>(std::lround(200 * std::abs(yuvScene(x, y, k))) + 20);
    const auto before = px;
    const auto want =
        referenceOutput([&](int x, int y, int k) { return before[(y * w + x) * 4 + 1 + k]; }, w, h, 8, 1.f / 255.f);
    ASSERT_EQ(enhEdgeXrgb_type(0, px.data(), w * 4, w, h, ENHANCE), 1);
    for (int i = 0; i < w * h; ++i) {
      ASSERT_EQ(px[i * 4], 33);
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(px[i * 4 + 1 + k], std::clamp(std::nearbyint(want[i * 3 + k] * 255.f), 0.f, 255.f)) << i;
    }
    EXPECT_NE(px, before);
  }
}

TEST(EnhEdgeEntries, EnhanceBlendsWithTheInput) {
  const int w = 40, h = 32;
  std::vector<unsigned char> c8(w * h);
  std::vector<unsigned short> c16(w * h);
  std::mt19937 rng(3);
  for (auto& v : c8) v = static_cast<unsigned char>(rng());
  for (auto& v : c16) v = static_cast<unsigned short>(rng() % 40000);
  const auto c80 = c8;
  const auto c160 = c16;
  const float on[3] = {2.f, 2.f, 2.f}, gainsOn[3] = {3.f, 3.f, 3.f};
  const float off[3] = {0.f, 0.f, 0.f}, gainsOff[3] = {1.f, 1.f, 1.f};
  // mix 1 keeps the input (16-bit limited to 32767) whatever runs before.
  ASSERT_EQ(enhEdgeEnhance(1, c16.data(), 1, w, w, h, 2, 0.5f, 1.f, on, gainsOn, 0.5f, 1.f), 1);
  for (size_t i = 0; i < c16.size(); ++i) ASSERT_EQ(c16[i], std::min<int>(c160[i], 32767));
  // mix 0 with nothing triggered gives the 8-bit channel back exactly.
  ASSERT_EQ(enhEdgeEnhance(0, c8.data(), 1, w, w, h, 0, 0.2f, 1.f, off, gainsOff, 0.5f, 0.f), 1);
  EXPECT_EQ(c8, c80);
  // Filters on and mix 0: the channel changes.
  ASSERT_EQ(enhEdgeEnhance(0, c8.data(), 1, w, w, h, 2, 0.5f, 1.f, on, gainsOn, 0.5f, 0.f), 1);
  EXPECT_NE(c8, c80);
}

}  // namespace
