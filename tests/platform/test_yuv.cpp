// YUV and studio-range YCbCr conversions of 8-bit pixels against their per-pixel formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "imaging/yuv.h"

namespace {

using imaging::Size;

// Rounds first and clamps afterwards. In the default rounding mode nearbyint sends halves to the
// even neighbour, so 2.5 gives 2 and 3.5 gives 4; the expected bytes depend on that tie rule.
unsigned char sat(double v) { return static_cast<unsigned char>(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

// The caller's seed fixes the sequence, so a failing pixel is the same one on the next run; the
// cast keeps the low eight bits of each generated word.
std::vector<unsigned char> randomBytes(std::size_t n, unsigned seed) {
  std::vector<unsigned char> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

// Widths 17 and 33 are one past a multiple of 16, and 1 and 7 are below it, so code that works in
// blocks also has to get the leftover pixels right.
const Size kSizes[] = {{1, 1}, {7, 3}, {17, 2}, {33, 4}};

TEST(YuvToRgb, MatchesTheFormulaAndSaturates) {
  for (Size sz : kSizes) {
    // The two steps carry different padding, 3 bytes in the source and 2 in the destination, so
    // exchanging them or deriving one from the width gives wrong pixels from the second row on.
    const int srcStep = sz.width + 3, dstStep = sz.width * 3 + 2;
    std::vector<unsigned char> y = randomBytes(srcStep * sz.height, 1), u = randomBytes(srcStep * sz.height, 2),
                               v = randomBytes(srcStep * sz.height, 3);
    // Extremes that drive every channel past both ends.
    y[0] = 255, u[0] = 255, v[0] = 255;
    // Pixel 1 belongs to the region only from width 2; at width 1 that index is row padding.
    if (sz.width > 1) y[1] = 0, u[1] = 0, v[1] = 0;
    std::vector<unsigned char> dst(dstStep * sz.height, 9);
    const unsigned char* const planes[3] = {y.data(), u.data(), v.data()};
    ASSERT_EQ(imaging::yuvToRgb8uP3C3(planes, srcStep, dst.data(), dstStep, sz), imaging::ok);
    for (int r = 0; r < sz.height; ++r) {
      for (int x = 0; x < sz.width; ++x) {
        const int i = r * srcStep + x;
        const double l = y[i], cu = u[i] - 128.0, cv = v[i] - 128.0;
        const unsigned char* d = &dst[r * dstStep + 3 * x];
        ASSERT_EQ(d[0], sat(l + 1.140 * cv)) << x << "," << r;
        ASSERT_EQ(d[1], sat(l - 0.394 * cu - 0.581 * cv)) << x << "," << r;
        ASSERT_EQ(d[2], sat(l + 2.032 * cu)) << x << "," << r;
      }
      // The fill value 9 must survive from byte 3 * width to the end of the row.
      for (int p = 3 * sz.width; p < dstStep; ++p) ASSERT_EQ(dst[r * dstStep + p], 9);
    }
  }
}

TEST(StudioRangeYcbcr, BothDirectionsMatchTheFormulaAndLeaveOtherSamples) {
  // The offsets put black at 16, 128, 128. For white the luma is 0.859 * 255 + 16 = 235.045, hence
  // 235, and the chroma weights add up to zero, hence 128.
  auto forward = [](const unsigned char* s, double* o) {
    o[0] = 0.257 * s[0] + 0.504 * s[1] + 0.098 * s[2] + 16.0;
    o[1] = -0.148 * s[0] - 0.291 * s[1] + 0.439 * s[2] + 128.0;
    o[2] = 0.439 * s[0] - 0.368 * s[1] - 0.071 * s[2] + 128.0;
  };
  auto inverse = [](const unsigned char* s, double* o) {
    const double y = 1.164 * (s[0] - 16.0), cb = s[1] - 128.0, cr = s[2] - 128.0;
    o[0] = y + 1.596 * cr;
    o[1] = y - 0.813 * cr - 0.392 * cb;
    o[2] = y + 2.017 * cb;
  };
  // channels, first colour sample, in place
  const struct {
    // Here first is the index of the first colour sample within a pixel. With four channels, 0
    // leaves sample 3 as the bystander and 1 leaves sample 0.
    int channels, first;
    bool inPlace;
  } cases[] = {{3, 0, false}, {4, 0, false}, {4, 1, true}, {4, 1, false}};
  for (bool toRgb : {false, true})
    for (auto c : cases)
      for (Size sz : kSizes) {
        const int step = sz.width * c.channels + 1;
        const std::vector<unsigned char> src = randomBytes(step * sz.height, sz.width * 10 + c.channels);
        // For the in-place cases dst starts as a copy, so src still holds the original pixels when
        // the expected values are computed after the call.
        std::vector<unsigned char> dst = c.inPlace ? src : std::vector<unsigned char>(src.size(), 5);
        const std::vector<unsigned char> before = dst;
        const auto fn = toRgb ? imaging::ycbcrToRgb8u : imaging::rgbToYcbcr8u;
        ASSERT_EQ(fn(c.inPlace ? dst.data() : src.data(), step, dst.data(), step, sz, c.channels, c.first),
                  imaging::ok);
        for (int r = 0; r < sz.height; ++r)
          for (int p = 0; p < step; ++p) {
            // Splits a byte position into pixel x and colour index k. With 4 channels and first 1,
            // p = 6 gives x = 1 and k = 1, while p = 4 gives k = -1, the sample to leave alone.
            // The padding byte at the row's end gives x equal to the width.
            const int i = r * step + p, x = p / c.channels, k = p % c.channels - c.first;
            if (x >= sz.width || k < 0 || k > 2) {
              ASSERT_EQ(dst[i], before[i]) << "sample outside the colour triple written at " << p;
              continue;
            }
            // The unary plus below turns each captureless lambda into a plain function pointer;
            // without it the two branches would have unrelated types.
            double want[3];
            (toRgb ? +inverse : +forward)(&src[r * step + x * c.channels + c.first], want);
            ASSERT_EQ(dst[i], sat(want[k])) << toRgb << " " << c.channels << "/" << c.first << " at " << x << "," << r;
          }
      }
}

TEST(StudioRangeYcbcr, ThreePlaneFormsEqualTheInterleavedOnes) {
  const int w = 37, h = 5, step = 40;
  const std::vector<unsigned char> packed = randomBytes(3 * w * h, 77);
  for (bool toRgb : {false, true}) {
    std::vector<unsigned char> want(packed.size());
    (toRgb ? imaging::ycbcrToRgb8u : imaging::rgbToYcbcr8u)(packed.data(), 3 * w, want.data(), 3 * w, {w, h}, 3, 0);
    // One buffer holds the three planes back to back, each step * h bytes, so row y of plane c
    // starts at (c * h + y) * step. The 3 bytes beyond width 37 keep the fill 9.
    std::vector<unsigned char> planes(3 * step * h, 9);
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) planes[(c * h + y) * step + x] = packed[(y * w + x) * 3 + c];
    unsigned char* p[3] = {&planes[0], &planes[step * h], &planes[2 * step * h]};
    const auto fn = toRgb ? imaging::ycbcrToRgb8uP3 : imaging::rgbToYcbcr8uP3;
    // The same pointers serve as source and destination, so each pixel's three samples must be
    // read before the first result is stored.
    ASSERT_EQ(fn(p, step, p, step, {w, h}), imaging::ok);  // in place
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) ASSERT_EQ(p[c][y * step + x], want[(y * w + x) * 3 + c]) << toRgb;
        ASSERT_EQ(p[c][y * step + w], 9);  // beyond the region
      }
  }
}

// Compares for exact equality with the fixed-point formula, whose weights are in 4096ths. White
// gives 3518 * 255 = 897090, shifted right by 12 that is 219, and adding 16 makes 235. Each call
// converts one row of 256 reds, so the loops make 65536 calls.
TEST(StudioRangeYcbcr, IntegerLumaOverEveryColour) {
  // Every colour once: R from the column, G from the row, B from the frame's third loop.
  std::vector<unsigned char> px(256 * 4), out(256);
  for (int b = 0; b < 256; ++b)
    for (int g = 0; g < 256; ++g) {
      for (int r = 0; r < 256; ++r) {
        px[4 * r] = 77;  // not colour
        px[4 * r + 1] = static_cast<unsigned char>(r);
        px[4 * r + 2] = static_cast<unsigned char>(g);
        px[4 * r + 3] = static_cast<unsigned char>(b);
      }
      ASSERT_EQ(imaging::rgbToLuma8u(px.data(), 1024, 4, 1, out.data(), 256, {256, 1}), imaging::ok);
      for (int r = 0; r < 256; ++r)
        ASSERT_EQ(out[r], std::min(255, ((1053 * r + 2064 * g + 401 * b) >> 12) + 16)) << r << "," << g << "," << b;
    }
  unsigned char one[3] = {255, 255, 255}, y = 0;
  EXPECT_EQ(imaging::rgbToLuma8u(one, 3, 3, 0, &y, 1, {1, 1}), imaging::ok);
  EXPECT_EQ(y, 235);
  // With three channels a triple starting at sample 1 would run past the end of the pixel.
  EXPECT_EQ(imaging::rgbToLuma8u(one, 3, 3, 1, &y, 1, {1, 1}), imaging::errBadArg);
}

TEST(StudioRangeYcbcr, GreysAndBadArguments) {
  // Black and white land on the studio levels and come back.
  unsigned char px[6] = {0, 0, 0, 255, 255, 255};
  ASSERT_EQ(imaging::rgbToYcbcr8u(px, 6, px, 6, {2, 1}, 3, 0), imaging::ok);
  EXPECT_EQ(px[0], 16);
  EXPECT_EQ(px[1], 128);
  EXPECT_EQ(px[3], 235);
  EXPECT_EQ(px[5], 128);
  // Works on the result of the call above, so the order matters: luma 235 comes back as 1.164 *
  // 219 = 254.9, which rounds to 255.
  ASSERT_EQ(imaging::ycbcrToRgb8u(px, 6, px, 6, {2, 1}, 3, 0), imaging::ok);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(px[i], 0);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(px[i], 255);

  unsigned char untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // A triple starting at sample 2 would need samples 2 to 4, but the pixel has only 0 to 3; in the
  // next call two channels cannot hold a triple at all.
  EXPECT_EQ(imaging::rgbToYcbcr8u(untouched, 8, untouched, 8, {2, 1}, 4, 2), imaging::errBadArg);
  EXPECT_EQ(imaging::rgbToYcbcr8u(untouched, 8, untouched, 8, {2, 1}, 2, 0), imaging::errBadArg);
  EXPECT_EQ(imaging::ycbcrToRgb8u(untouched, 8, untouched, 8, {0, 1}, 4, 0), imaging::errSize);
  const unsigned char* const planes[3] = {untouched, untouched, nullptr};
  EXPECT_EQ(imaging::yuvToRgb8uP3C3(planes, 8, untouched, 8, {2, 1}), imaging::errNullPtr);
  // Every refused call must return before writing, so one check after the last of them covers all
  // four.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(untouched[i], i + 1);
}

// Grey of four-sample pixels against its weights over every value of each colour sample,
// with sample 3 varying without effect.
TEST(GrayFromRgb, WeightsRoundingAndSampleThreeIgnored) {
  const int w = 256, h = 3, stride = w * 4;
  std::vector<unsigned char> src(stride * h), dst(w * h + 5, 9);
  std::mt19937 rng(11);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &src[y * stride + x * 4];
      // Row y sweeps colour sample y through 0 to 255 while the other two are random, which is why
      // three rows of 256 pixels are enough.
      p[y] = static_cast<unsigned char>(x);
      p[(y + 1) % 3] = static_cast<unsigned char>(rng());
      p[(y + 2) % 3] = static_cast<unsigned char>(rng());
      p[3] = static_cast<unsigned char>(rng());
    }
  ASSERT_EQ(imaging::rgbToGray8uC4C1(src.data(), stride, dst.data(), w, {w, h}), imaging::ok);
  for (int i = 0; i < w * h; ++i) {
    const unsigned char* p = &src[i * 4];
    ASSERT_EQ(dst[i], std::nearbyint(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2])) << i;
  }
  // The first of five guard bytes after the last grey pixel.
  EXPECT_EQ(dst[w * h], 9);
  const unsigned char white[4] = {255, 255, 255, 0};
  unsigned char g = 0;
  ASSERT_EQ(imaging::rgbToGray8uC4C1(white, 4, &g, 1, {1, 1}), imaging::ok);
  EXPECT_EQ(g, 255);
}

}  // namespace
