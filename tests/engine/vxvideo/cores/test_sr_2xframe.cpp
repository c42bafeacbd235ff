// Two-times super-resolution of a seven-frame YCbCr window: a moving linear ramp enlarges to its
// exact two-times ramp, the weight table through single-candidate results, the stack of equal
// keys, refusals, the quick path and the weight display.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "srfixtures.h"
#include "videoscene.h"
#include "vxlib/enlarge/enlarge.h"
#include "vxvideo/cores/sr_2xframe.h"

namespace {

constexpr int kX0 = 22, kY0 = 18;

struct Outputs {
  OwnedPlanes3<unsigned char> o[4];
  Outputs(int w, int h) : o{{w, h}, {w, h}, {w, h}, {w, h}} {}
  int run(const SceneFrames& f, int b, const float* spread, const float* refWeight, int levels, int show = 0) {
    return sr_2X_7YFrameYCbCr(f.recs.data(), b, &o[0].p, &o[1].p, &o[2].p, &o[3].p, spread, refWeight, levels, show);
  }
};

// Seven flat frames: Y and Cb per frame, Cr 128.
std::vector<scene::Image> flatFrames(int w, int h, const int (&y)[7], const int (&cb)[7]) {
  std::vector<scene::Image> imgs;
  for (int i = 0; i < 7; ++i) {
    scene::Image im(w, h);
    std::fill(im.p[0].v.begin(), im.p[0].v.end(), static_cast<unsigned char>(y[i]));
    std::fill(im.p[1].v.begin(), im.p[1].v.end(), static_cast<unsigned char>(cb[i]));
    imgs.push_back(im);
  }
  return imgs;
}

// The rounded value, or either neighbour when v lies within float error of a half.
void expectRounded(double v, int got, const char* what, int x, int y) {
  const double f = v - std::floor(v);
  if (std::abs(f - 0.5) < 1e-3)
    EXPECT_TRUE(got == static_cast<int>(std::floor(v)) || got == static_cast<int>(std::ceil(v)))
        << what << x << "," << y;
  else
    EXPECT_EQ(got, static_cast<int>(std::lround(v))) << what << " " << x << "," << y << " " << v;
}

TEST(TwoTimesYCbCrWindow, AMovingRampEnlargesToItsTwoTimesRamp) {
  // Fine-grid ramp of slope 1 (2 per frame pixel): every half-sample value is an integer.
  constexpr int kW = 50, kH = 44, kOx = 14, kOy = 14;
  const scene::Image ramp = scene::rampSource(200, 200, 10, 1, 1);
  const scene::Image truth = scene::crop(ramp, kOx, kOy, 2 * kW, 2 * kH);
  const float spread[4] = {6, 6, 6, 6}, refWeight[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  for (auto [mx, my] : {std::pair{4, 0}, {2, 2}}) {  // (2, 0) and (1, 1) frame pixels a frame
    SceneFrames f(scene::window(ramp, 7, kW, kH, 2, kOx, kOy, mx, my));
    Outputs out(kW, kH);
    ASSERT_EQ(out.run(f, 3, spread, refWeight, 8), 1);
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < 3; ++c)
        for (int y = kY0; y < kH - kY0; ++y)
          for (int x = kX0; x < kW - kX0; ++x)
            ASSERT_EQ(out.o[k](c, x, y), c == 0 ? truth.p[0].at(2 * x + (k & 1), 2 * y + (k >> 1)) : 128)
                << "motion " << mx << "," << my << " phase " << k << " plane " << c << " at " << x << "," << y;
  }
}

TEST(TwoTimesYCbCrWindow, ASingleCandidateWeighsByTheSpreadTwoTable) {
  // Frames b -+ 1 differ from the middle frame's Y by k and 0, the far frames by 100: every
  // phase (0,0) candidate of distance 1 has key k, and with one level the result is
  // (r Cb_mid + w_k Cb_sample) / (r + w_k).
  constexpr int kW = 50, kH = 40;
  const int weights[7] = {255, 198, 93, 26, 4, 0, 0};
  const float spread[4] = {2, 0.5f, 0.5f, 0.5f}, refWeight[4] = {1, 1, 1, 1};
  for (int k = 0; k < 7; ++k) {
    SceneFrames f(flatFrames(kW, kH, {200, 200, 100 + k, 100, 100, 200, 200}, {0, 0, 0, 255, 0, 0, 0}));
    Outputs out(kW, kH);
    ASSERT_EQ(out.run(f, 3, spread, refWeight, 1), 1);
    const double v = 255.0 * 255.0 / (255.0 + weights[k]);
    for (int y = kY0; y < kH - kY0; ++y)
      for (int x = kX0; x < kW - kX0; ++x) expectRounded(v, out.o[0](1, x, y), "key ", k, x);
  }
}

TEST(TwoTimesYCbCrWindow, EqualKeysKeepTheEightEarliestCandidates) {
  // Flat luma: every candidate has key 0, the shift search reports its first grid point (-3, -2),
  // and the eight earliest candidates (distance 1, rows -2 and -1) blend with weight 255 each.
  constexpr int kW = 52, kH = 42;
  std::mt19937 rng(5);
  std::vector<scene::Image> imgs = flatFrames(kW, kH, {90, 90, 90, 90, 90, 90, 90}, {0, 0, 0, 0, 0, 0, 0});
  std::uniform_int_distribution<int> d(16, 240);
  for (auto& im : imgs)
    for (auto& s : im.p[1].v) s = static_cast<unsigned char>(d(rng));
  SceneFrames f(imgs);
  OwnedPlanes3<unsigned char> interp(kW, kH);
  filterPhase3P_8u(f.recs[3], interp.p, 0, 0);
  const float spread[4] = {2, 0.5f, 0.5f, 0.5f}, refWeight[4] = {0.5f, 1, 1, 1};
  Outputs out(kW, kH);
  ASSERT_EQ(out.run(f, 3, spread, refWeight, 8), 1);
  const int sx = -3, sy = -2;
  const double r = 127.5;
  for (int y = kY0; y < kH - kY0; ++y)
    for (int x = kX0; x < kW - kX0; ++x) {
      double sum = 0;
      int n = 0;
      for (int j = -2; j <= 2 && n < 8; ++j)
        for (int i = -2; i <= 2 && n < 8; ++i, ++n) {
          const int a = f[2](1, x - i - sx, y - j - sy), b = f[4](1, x + i + sx, y + j + sy);
          sum += std::nearbyint((a + b) / 2.0);  // halves to even
        }
      expectRounded((r * interp(1, x, y) + 255.0 * sum) / (r + 8 * 255.0), out.o[0](1, x, y), "Cb ", x, y);
      EXPECT_EQ(out.o[0](0, x, y), 90);
    }
}

TEST(TwoTimesYCbCrWindow, RefusalsQuickPathAndTheWeightDisplay) {
  const int y7[7] = {100, 100, 100, 100, 100, 100, 100}, cb7[7] = {60, 60, 60, 60, 60, 60, 60};
  const float refined[4] = {4, 4, 4, 4}, quick[4] = {0.5f, 0.5f, 0.5f, 0.5f}, one[4] = {1, 1, 1, 1};
  struct Case {
    int w, h, b, levels, result;
  };
  for (const Case& c : {Case{45, 40, 3, 4, 0}, Case{50, 37, 3, 4, 0}, Case{46, 38, 3, 4, 1}, Case{50, 40, 3, 0, 0},
                        Case{50, 40, 3, 9, 0}, Case{50, 40, 2, 4, 0}}) {
    std::vector<scene::Image> imgs = flatFrames(c.w, c.h, y7, cb7);
    imgs[c.b].p[0].at(c.w / 2, c.h / 2) = 170;  // a copy, not an interpolation, keeps it
    SceneFrames f(imgs);
    Outputs out(c.w, c.h);
    EXPECT_EQ(out.run(f, c.b, refined, one, c.levels), c.result) << c.w << "x" << c.h << " b " << c.b;
    if (c.result == 0) {
      for (int k = 0; k < 4; ++k) EXPECT_EQ(out.o[k](0, c.w / 2, c.h / 2), 170);
    }
  }

  // All spreads 0.5: the interpolation; with the weights shown, Cr keeps it (no map was made).
  constexpr int kW = 50, kH = 40;
  std::vector<scene::Image> imgs = flatFrames(kW, kH, y7, cb7);
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> d(30, 220);
  for (auto& s : imgs[3].p[0].v) s = static_cast<unsigned char>(d(rng));
  SceneFrames f(imgs);
  Outputs out(kW, kH), interp(kW, kH);
  for (int k = 0; k < 4; ++k) filterPhase3P_8u(f.recs[3], interp.o[k].p, k & 1, k >> 1);
  ASSERT_EQ(out.run(f, 3, quick, one, 4, 1), 1);
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 3; ++c)
      for (int y = 3; y < kH - 3; ++y)
        for (int x = 3; x < kW - 3; ++x) ASSERT_EQ(out.o[k](c, x, y), interp.o[k](c, x, y)) << k << c << x << y;

  // spread 0.51f: no early end, yet phase 3 is not refined, so the shown map is 0.
  const float justUnder[4] = {4, 0.5f, 0.5f, 0.51f};
  SceneFrames flat(flatFrames(kW, kH, y7, cb7));
  ASSERT_EQ(out.run(flat, 3, justUnder, one, 4, 1), 1);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(out.o[k](2, kX0, kY0), 0);
    EXPECT_EQ(out.o[k](2, kW - kX0 - 1, kH - kY0 - 1), 0);
    EXPECT_EQ(out.o[k](2, kX0 - 1, kY0), 128);  // outside the window: the interpolation
  }
  // Flat frames: every key 0, so one level with no reference weight sums to 255: Cr shows 128.
  const float none[4] = {0, 0, 0, 0};
  ASSERT_EQ(out.run(flat, 3, refined, none, 1, 1), 1);
  for (int k = 0; k < 4; ++k)
    for (int y = kY0; y < kH - kY0; ++y)
      for (int x = kX0; x < kW - kX0; ++x) {
        ASSERT_EQ(out.o[k](2, x, y), 128);
        ASSERT_EQ(out.o[k](0, x, y), 100);
        ASSERT_EQ(out.o[k](1, x, y), 60);
      }
}

}  // namespace
