// Field-order detection and noise levels of an eight-frame window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "imaging/yuv.h"
#include "vxvideo/drivers/srdizoom.h"

namespace {

struct Window {
  int w, h, step;
  std::vector<std::vector<unsigned char>> frames;
  std::vector<unsigned char*> ptrs;
  Window(int width, int height, int count = 8) : w(width), h(height), step(width * 4 + 16), frames(count) {
    for (auto& f : frames) f.assign(static_cast<std::size_t>(step) * h, 0);
    for (auto& f : frames) ptrs.push_back(f.data());
  }
  unsigned char* px(int k, int x, int y) { return &frames[k][y * step + x * 4]; }
};

// A smooth texture moving right by `speed` pixels a field; frame k holds the field on its even
// lines at field time 2k and the other at 2k + 1, or the reverse.
Window interlacedTexture(bool evenFirst, double speed) {
  Window win(720, 576);
  for (int k = 0; k < 8; ++k)
    for (int y = 0; y < win.h; ++y) {
      const int t = 2 * k + ((y % 2 == 0) == evenFirst ? 0 : 1);
      for (int x = 0; x < win.w; ++x) {
        const double u = x - speed * t;
        const double v = 128 + 60 * std::sin(u * 0.21) * std::cos(y * 0.13) + 40 * std::sin(u * 0.057 + y * 0.031);
        unsigned char* p = win.px(k, x, y);
        p[0] = p[1] = p[2] = static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
        p[3] = 77;
      }
    }
  return win;
}

TEST(DetectFieldOrder, FindsTheFirstFieldOfAMovingInterlacedTexture) {
  Window even = interlacedTexture(true, 3.0);
  EXPECT_EQ(detectFieldOrder_8uC4(even.ptrs.data(), 8, even.step, even.w, even.h, 0.015f), 3);
  Window odd = interlacedTexture(false, 3.0);
  EXPECT_EQ(detectFieldOrder_8uC4(odd.ptrs.data(), 8, odd.step, odd.w, odd.h, 0.015f), 2);
  // Identical frames score 0: no decision.
  for (int k = 1; k < 4; ++k) even.frames[k] = even.frames[0];
  EXPECT_EQ(detectFieldOrder_8uC4(even.ptrs.data(), 8, even.step, even.w, even.h, 0.015f), 1);
}

TEST(DetectFieldOrder, SmallWindowsShortCountsAndShortMemory) {
  unsigned char* none[8] = {};
  EXPECT_EQ(detectFieldOrder_8uC4(none, 8, 499 * 4, 499, 576, 0.015), 1);  // no frame is read
  EXPECT_EQ(detectFieldOrder_8uC4(none, 8, 720 * 4, 720, 399, 0.015), 1);
  EXPECT_EQ(detectFieldOrder_8uC4(none, 3, 720 * 4, 720, 576, 0.015), -1);
  Window win(720, 576);
  imaging::injectAllocFailures(1);
  EXPECT_EQ(detectFieldOrder_8uC4(win.ptrs.data(), 8, win.step, win.w, win.h, 0.015), -1);
  // After the planes: a Gaussian's work row (eight calls), then the pair statistics' scratch.
  for (int after : {1, 9}) {
    imaging::injectAllocFailures(1, after);
    EXPECT_EQ(detectFieldOrder_8uC4(win.ptrs.data(), 8, win.step, win.w, win.h, 0.015), -1) << after;
  }
  imaging::injectAllocFailures(0);
}

// The six norms against sums over field rows 4 .. half - 5 and the interior columns written
// out directly.
TEST(FieldDiffStats, MatchesDirectSums) {
  const int w = 40, h = 34, step = 44, half = h / 2;
  std::vector<unsigned char> a(step * h), b(step * h);
  std::mt19937 rng(2);
  for (auto& v : a) v = static_cast<unsigned char>(rng());
  for (auto& v : b) v = static_cast<unsigned char>(rng());
  FieldPairStats s;
  ASSERT_EQ(fieldDiffStats(a.data(), b.data(), step, w, h, &s), 1);
  auto at = [&](const std::vector<unsigned char>& f, int x, int line) { return double(f[line * step + x]); };
  auto norms = [&](int first, double out[3]) {
    double sums[3] = {0, 0, 0};
    for (int i = 4; i <= half - 5; ++i)
      for (int x = 8; x <= w - 9; ++x) {
        const int l = first + 2 * i;
        const double q = std::nearbyint((at(a, x, l - 1) + at(a, x, l + 1)) / 2);
        sums[0] += std::pow(at(a, x, l) - q, 2);
        sums[1] += std::pow(at(b, x, l) - q, 2);
        sums[2] += std::pow(at(b, x, l) - at(a, x, l), 2);
      }
    for (int k = 0; k < 3; ++k) out[k] = std::sqrt(sums[k]);
  };
  double even[3], odd[3];
  norms(2, even);
  norms(1, odd);
  EXPECT_DOUBLE_EQ(s.evenSelf, even[0]);
  EXPECT_DOUBLE_EQ(s.evenCross, even[1]);
  EXPECT_DOUBLE_EQ(s.evenPair, even[2]);
  EXPECT_DOUBLE_EQ(s.oddSelf, odd[0]);
  EXPECT_DOUBLE_EQ(s.oddCross, odd[1]);
  EXPECT_DOUBLE_EQ(s.oddPair, odd[2]);
}

// B differs from A on one frame line only: the pair norm of that line's field counts it
// exactly when its field row lies in 4 .. half - 5 (a 64-line pair: rows 4 .. 27).
TEST(FieldDiffStats, InteriorRowsReachTheFourthRowFromTheFieldsEnd) {
  const int w = 40, h = 64, step = 40;
  std::vector<unsigned char> a(step * h);
  std::mt19937 rng(5);
  for (auto& v : a) v = static_cast<unsigned char>(rng() % 200);
  struct Case {
    int line;
    bool counted;
  } cases[] = {{8, false}, {10, true}, {54, true}, {56, true}, {58, false},
               {9, true},  {7, false}, {55, true}, {57, false}};
  for (const Case& c : cases) {
    std::vector<unsigned char> b = a;
    for (int x = 8; x < w - 8; ++x) b[c.line * step + x] += 3;
    FieldPairStats s;
    ASSERT_EQ(fieldDiffStats(a.data(), b.data(), step, w, h, &s), 1);
    const bool even = c.line % 2 == 0;
    const double pair = even ? s.evenPair : s.oddPair, other = even ? s.oddPair : s.evenPair;
    EXPECT_DOUBLE_EQ(pair, c.counted ? std::sqrt(9.0 * (w - 16)) : 0.0) << "line " << c.line;
    EXPECT_EQ(other, 0.0) << "line " << c.line;
  }
}

// Grey levels g whose studio-range luma lies `dy` above that of grey 100 (chroma stays 128).
int greyWithLumaStep(int dy) {
  auto luma = [](int g) {
    unsigned char p[4] = {static_cast<unsigned char>(g), static_cast<unsigned char>(g), static_cast<unsigned char>(g),
                          0};
    imaging::rgbToYcbcr8u(p, 4, p, 4, {1, 1}, 4, 0);
    return int(p[0]);
  };
  for (int g = 100; g < 256; ++g)
    if (luma(g) - luma(100) == dy) return g;
  return -1;
}

// Rows of the middle frame alternate two greys every two columns, so every difference two
// columns apart in a row is one value: `rowStep(y)` luma levels.
void paintRows(Window& win, int (*rowStep)(int)) {
  for (int y = 0; y < win.h; ++y) {
    const int g = greyWithLumaStep(rowStep(y));
    for (int x = 0; x < win.w; ++x) {
      unsigned char* p = win.px(4, x, y);
      p[0] = p[1] = p[2] = static_cast<unsigned char>(x % 4 < 2 ? 100 : g);
    }
  }
}

TEST(NoiseEst, MedianOfTheDifferencesPerChannel) {
  Window ones(64, 48);
  paintRows(ones, [](int) { return 1; });
  NoiseLevels n{3, 3, 3};
  ASSERT_EQ(noiseEstYCbCr(ones.ptrs.data(), 8, ones.step, ones.w, ones.h, &n), 1);
  EXPECT_EQ(n.y, 1.0f);
  EXPECT_EQ(n.cb, 254.0f);  // grey: no chroma differences, bins 1..254 empty
  EXPECT_EQ(n.cr, 254.0f);

  // Noise of rising deviation on a mid grey gives rising levels.
  float last = 0;
  for (double sigma : {2.0, 5.0, 12.0}) {
    Window win(96, 80);
    std::mt19937 rng(static_cast<unsigned>(sigma));
    std::normal_distribution<double> noise(0, sigma);
    for (int y = 0; y < win.h; ++y)
      for (int x = 0; x < win.w; ++x)
        for (int c = 0; c < 3; ++c)
          win.px(4, x, y)[c] = static_cast<unsigned char>(std::clamp(120 + noise(rng), 0.0, 255.0));
    ASSERT_EQ(noiseEstYCbCr(win.ptrs.data(), 8, win.step, win.w, win.h, &n), 1);
    EXPECT_GT(n.y, last) << sigma;
    EXPECT_GT(n.cb, 0.0f);
    last = n.y;
  }
}

// A 32-line frame histograms differences of lines 0..27, a 33-line one lines 8..24: the
// rows are painted so that the median tells which rows were counted.
TEST(NoiseEst, HistogramRegionsOfSmallFrames) {
  NoiseLevels n{};
  Window small(32, 32);
  paintRows(small, [](int y) { return y < 15 ? 3 : 1; });  // 15 of 28 rows step 3
  ASSERT_EQ(noiseEstYCbCr(small.ptrs.data(), 8, small.step, small.w, small.h, &n), 1);
  EXPECT_EQ(n.y, 3.0f);
  Window large(33, 33);
  paintRows(large, [](int y) { return y >= 8 && y <= 16 ? 3 : 1; });  // 9 of rows 8..24
  ASSERT_EQ(noiseEstYCbCr(large.ptrs.data(), 8, large.step, large.w, large.h, &n), 1);
  EXPECT_EQ(n.y, 3.0f);
}

TEST(NoiseEst, FailuresLeaveTheRecord) {
  Window win(40, 30);
  NoiseLevels n{3, 3, 3};
  imaging::injectAllocFailures(1, 1);
  EXPECT_EQ(noiseEstYCbCr(win.ptrs.data(), 8, win.step, win.w, win.h, &n), 0);
  imaging::injectAllocFailures(0);
  EXPECT_EQ(noiseEstYCbCr(win.ptrs.data(), 8, win.step, 4, win.h, &n), 0);
  EXPECT_EQ(n.y, 3.0f);
  EXPECT_EQ(n.cr, 3.0f);
  // A flat frame: every difference 0.
  ASSERT_EQ(noiseEstYCbCr(win.ptrs.data(), 8, win.step, win.w, win.h, &n), 1);
  EXPECT_EQ(n.y, 254.0f);
  EXPECT_EQ(n.cb, 254.0f);
}

}  // namespace
