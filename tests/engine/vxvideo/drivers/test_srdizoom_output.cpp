// The output stage of the eight-frame pipeline: crop and resize, automatic levels, and the
// sharpening chain in YCbCr.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "imaging/resize.h"
#include "imaging/yuv.h"
#include "vxlib/enlarge/enhedge.h"
#include "vxvideo/drivers/srdizoom.h"

namespace {

std::vector<unsigned char> randomPixels(int h, int step, unsigned seed) {
  std::vector<unsigned char> v(static_cast<std::size_t>(step) * h);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

TEST(CropResize, ExactSizeCropCopiesAllFourBytes) {
  const int sw = 30, sh = 20, step = sw * 4 + 4;
  const auto src = randomPixels(sh, step, 1);
  const int dw = 30 - 3 - 5, dh = 20 - 2 - 4, dstep = dw * 4 + 8;
  std::vector<unsigned char> dst(dstep * dh, 9);
  ASSERT_EQ(cropResize_8uC4(src.data(), step, sw, sh, 2, 4, 3, 5, dst.data(), dstep, dw, dh), 1);
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < 4 * dw; ++x) ASSERT_EQ(dst[y * dstep + x], src[(y + 2) * step + 12 + x]);
    for (int x = 4 * dw; x < dstep; ++x) ASSERT_EQ(dst[y * dstep + x], 9);
  }
}

// Below 0.3 in either direction the crop is averaged over areas, else Lanczos-interpolated.
TEST(CropResize, ChoosesSupersamplingBelowThreeTenths) {
  const int sw = 110, sh = 60, step = sw * 4, cw = 100, ch = 50;
  const auto src = randomPixels(sh, step, 2);
  const unsigned char* crop = src.data() + 5 * step + 4 * 6;
  struct Case {
    int dw, dh;
    bool super;
  };
  for (Case c : {Case{25, 40, true}, {30, 40, false}, {120, 14, true}, {130, 70, false}}) {
    std::vector<unsigned char> got(c.dw * c.dh * 4), want(c.dw * c.dh * 4);
    ASSERT_EQ(cropResize_8uC4(src.data(), step, sw, sh, 5, 5, 6, 4, got.data(), c.dw * 4, c.dw, c.dh), 1);
    const auto fn = c.super ? imaging::resizeSuper8uC4 : imaging::resizeLanczos8uC4;
    ASSERT_EQ(fn(crop, step, {cw, ch}, want.data(), c.dw * 4, {c.dw, c.dh}, double(c.dw) / cw, double(c.dh) / ch),
              imaging::ok);
    EXPECT_EQ(got, want) << c.dw << "x" << c.dh;
  }
}

TEST(CropResize, NothingLeftOrANegativeMarginWritesNothing) {
  const auto src = randomPixels(20, 80, 3);
  std::vector<unsigned char> dst(10 * 10 * 4, 9);
  EXPECT_EQ(cropResize_8uC4(src.data(), 80, 20, 20, 0, 0, 10, 10, dst.data(), 40, 10, 10), 0);
  EXPECT_EQ(cropResize_8uC4(src.data(), 80, 20, 20, 12, 8, 0, 0, dst.data(), 40, 10, 10), 0);
  EXPECT_EQ(cropResize_8uC4(src.data(), 80, 20, 20, 0, 0, -2, 0, dst.data(), 40, 10, 10), 0);
  for (auto v : dst) EXPECT_EQ(v, 9);
}

// A YCbCr image of mid values with a few pixels at chosen levels inside the histogram region
// of a 40 x 40 image (24 x 24 from (8, 8): 576 pixels, threshold 2.88).
struct LevelImage {
  static constexpr int w = 40, h = 40, step = w * 4;
  std::vector<unsigned char> px = std::vector<unsigned char>(step * h);
  LevelImage() {
    for (int i = 0; i < w * h; ++i) {
      px[i * 4] = static_cast<unsigned char>(60 + i % 120);
      px[i * 4 + 1] = px[i * 4 + 2] = 128;
      px[i * 4 + 3] = static_cast<unsigned char>(i);
    }
  }
  // Three pixels of the region at `value` in channel c (one more than the threshold).
  void mark(int c, int value, int row) {
    for (int k = 0; k < 3; ++k) px[((8 + row) * w + 8 + k) * 4 + c] = static_cast<unsigned char>(value);
  }
};

unsigned char mapped(int v, int offset, int gain) {
  return static_cast<unsigned char>(std::min(255.0, std::nearbyint(std::max(0, v - offset) * gain / 128.0)));
}

TEST(AutoLevels, LumaOffsetAndGainFromTheHalfPercentLevels) {
  LevelImage img;
  img.mark(0, 10, 0);
  img.mark(0, 240, 1);
  const auto before = img.px;
  ASSERT_EQ(autoLevels_8uC4(img.px.data(), img.step, img.w, img.h, 1.0f, 0.0f), 1);
  for (int i = 0; i < img.w * img.h; ++i) {
    ASSERT_EQ(img.px[i * 4], mapped(before[i * 4], 10, 141)) << i;  // 32640 / 230 = 141.9
    ASSERT_EQ(img.px[i * 4 + 1], 128);
    ASSERT_EQ(img.px[i * 4 + 3], before[i * 4 + 3]);
  }
}

// Chroma levels 20/230 and 30/220: m = 20, a = 20, g = 32640 / 215 = 151, and
// (127 - 20) * 151 / 128 = 126 < 127 moves the offset to 19.
TEST(AutoLevels, ChromaStretchKeepsTheNeutralValue) {
  LevelImage img;
  img.mark(1, 20, 0);
  img.mark(1, 230, 1);
  img.mark(2, 30, 2);
  img.mark(2, 220, 3);
  const auto before = img.px;
  ASSERT_EQ(autoLevels_8uC4(img.px.data(), img.step, img.w, img.h, 0.0f, 1.0f), 1);
  for (int i = 0; i < img.w * img.h; ++i) {
    ASSERT_EQ(img.px[i * 4], before[i * 4]);
    for (int c = 1; c < 3; ++c) ASSERT_EQ(img.px[i * 4 + c], mapped(before[i * 4 + c], 19, 151)) << i << " " << c;
  }
}

// At strength 2 with levels 49 and 206 the gain 32640 / 59 = 553 does not fit a byte: it is
// held at 255 rather than wrapping to 41.
TEST(AutoLevels, GainAboveAByteIsClamped) {
  LevelImage img;
  for (int i = 0; i < img.w * img.h; ++i) img.px[i * 4] = 128;
  const auto before = img.px;
  ASSERT_EQ(autoLevels_8uC4(img.px.data(), img.step, img.w, img.h, 2.0f, 0.0f), 1);
  for (int i = 0; i < img.w * img.h; ++i) ASSERT_EQ(img.px[i * 4], mapped(before[i * 4], 98, 255));
}

// The chain with the arguments the stage documents, run by hand on a copy.
void expectChain(const std::vector<unsigned char>& in, int w, int h, int step, float sharpen, float sx, float sy,
                 const std::vector<unsigned char>& got) {
  std::vector<unsigned char> ycc = in, out = in;
  imaging::rgbToYcbcr8u(in.data(), step, ycc.data(), step, {w, h}, 4, 0);
  enhEdgeYuv_8u(ycc.data(), 4, step, w, h, sharpen, 0.01, sx, sy, 1 + 2 * sharpen, 0, 0, 0, 0, 1.5f * sx, 1.5f * sy,
                1.0);
  imaging::ycbcrToRgb8u(ycc.data(), step, out.data(), step, {w, h}, 4, 0);
  EXPECT_EQ(got, out);
}

TEST(EnhanceOutput, SharpensWithDetailScalesOfAtLeastEightTenths) {
  const int w = 48, h = 40, step = w * 4;
  const auto src = randomPixels(h, step, 5);
  for (auto [scaleX, scaleY, sx, sy] : {std::tuple{0.5f, 2.0f, 0.8f, 2.0f}, {2.0f, 0.5f, 2.0f, 0.8f}}) {
    auto img = src;
    // Level strengths of 0.01 or less skip the levels.
    ASSERT_EQ(enhanceOutput_8uC4(img.data(), step, w, h, 1.5f, scaleX, scaleY, 0.01f, 0.0f), 1);
    expectChain(src, w, h, step, 1.5f, sx, sy, img);
  }
}

// No byte of the work image that the conversion leaves unwritten reaches the output.
TEST(EnhanceOutput, SameUnderTwoAllocatorFillBytes) {
  const int w = 40, h = 24, step = w * 4;
  const auto src = randomPixels(h, step, 7);
  std::vector<unsigned char> out[2];
  for (int i = 0; i < 2; ++i) {
    out[i] = src;
    imaging::setAllocFillByte(i == 0 ? 0 : 0xA5);
    ASSERT_EQ(enhanceOutput_8uC4(out[i].data(), step, w, h, 2.0f, 1.0f, 1.0f, 1.0f, 1.0f), 1);
  }
  imaging::setAllocFillByte(-1);
  EXPECT_EQ(out[0], out[1]);
}

TEST(EnhanceOutput, RefusedArgumentsLeaveTheImage) {
  const int w = 16, h = 100, step = w * 4;
  const auto src = randomPixels(h, step, 6);
  auto img = src;
  EXPECT_EQ(enhanceOutput_8uC4(img.data(), step, 7, h, 1, 1, 1, 0, 0), 0);
  EXPECT_EQ(enhanceOutput_8uC4(img.data(), step, w, h, 10.5f, 1, 1, 0, 0), 0);
  EXPECT_EQ(enhanceOutput_8uC4(img.data(), step, w, h, 1, 1, 1, 0, -0.1f), 0);
  EXPECT_EQ(enhanceOutput_8uC4(img.data(), step, w, h, 1, 0.009f, 1, 0, 0), 0);
  EXPECT_EQ(enhanceOutput_8uC4(img.data(), step, w, h, NAN, 1, 1, 0, 0), 0);
  EXPECT_EQ(img, src);
}

}  // namespace
