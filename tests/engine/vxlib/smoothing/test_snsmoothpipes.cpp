// Tests of snsmoothedge and snsmoothframes on snfilter_32f.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ovutils/containers/implane.h"
#include "vxlib/smoothing/snfilter_32f.h"
#include "vxlib/smoothing/snsmoothedge.h"
#include "vxlib/smoothing/snsmoothframes.h"

namespace {

// Drives the edge smoother on 8-bit and 16-bit buffers and the multi-frame smoother on small
// synthetic frames, checking return codes, untouched pixels and filtered results. Inputs are
// fixed-seed noise or flat and tanh patterns, and they are filtered in place, so tests that need
// the old pixels copy them first. A return of 0 marks a refusal and 1 an accepted call, even one
// that changes nothing. The window test compares the frame smoother exactly with composedWindow,
// which rebuilds its two passes from the plane-level function with explicit frame weights.
template <class T>
std::vector<T> noise(size_t n, int lo, int hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<T> v(n);
  for (auto& x : v) x = static_cast<T>(d(rng));
  return v;
}

// The region needs 16 pixels of frame beside it: x = 15 is one short on the left, and 16 + 17 = 33
// leaves 48 - 33 = 15 on the right. The third call fails on its zero width. t is checked as well,
// because a call that runs passes rescales it in place.
TEST(SnSmoothEdge, MarginRefusalsLeaveBufferUntouched) {
  const int W = 48, H = 40;
  auto buf = noise<short>(W * H * 3, 0, 30000, 1);
  const auto before = buf;
  float t[3] = {500, 500, 500};
  const float s[3] = {1, 1, 1};
  EXPECT_EQ(snSmoothEdge_16sC1(buf.data(), W, H, 15, 16, 10, 8, 500, 1, 0, 1, 1, 0), 0);
  EXPECT_EQ(snSmoothEdge_16sC3(buf.data(), W, H, 16, 16, W - 31, 8, t, s, 0, 1, 1, 0), 0);  // 15 to the right
  EXPECT_EQ(snSmoothEdge_16sC3Yuv(buf.data(), W, H, 16, 16, 0, 8, t, s, 0, 1, 1, 0), 0);
  EXPECT_EQ(buf, before);
  EXPECT_EQ(t[0], 500.0f);
}

// The -1 after s asks for no pass, so t stays at 100 while the call still returns 1. The region
// leaves exactly 16 pixels all round: 40 - (16 + 8) columns and 36 - (16 + 4) rows.
TEST(SnSmoothEdge, NoPassStillRoundTripsTheBuffer) {
  const int W = 40, H = 36;
  auto s16 = noise<short>(W * H, -2000, 30000, 2);
  auto rgb16 = noise<short>(W * H * 3, 0, 30000, 3);
  auto u8 = noise<unsigned char>(W * H * 3, 0, 255, 4);
  const auto s16b = s16, rgb16b = rgb16;
  const auto u8b = u8;
  float t[3] = {100, 100, 100};
  const float s[3] = {1, 1, 1};
  EXPECT_EQ(snSmoothEdge_16sC1(s16.data(), W, H, 16, 16, 8, 4, 100, 1, -1, 1, 1, 0), 1);
  EXPECT_EQ(snSmoothEdge_16sC3(rgb16.data(), W, H, 16, 16, 8, 4, t, s, -1, 1, 1, 0), 1);
  EXPECT_EQ(snSmoothEdge_8uC3(u8.data(), W, H, 16, 16, 8, 4, t, s, -1, 1, 1, 0), 1);
  // Reuses the colour buffer as a single channel, with its first W * H bytes as the plane.
  EXPECT_EQ(snSmoothEdge_8uC1(u8.data(), W, H, 16, 16, 8, 4, 100, 1, -1, 1, 1, 0), 1);
  EXPECT_EQ(s16, s16b);
  EXPECT_EQ(rgb16, rgb16b);
  EXPECT_EQ(u8, u8b);
  EXPECT_EQ(t[0], 100.0f);
}

TEST(SnSmoothEdge, PassesSmoothRegionAndScaleCallersThresholds) {
  const int W = 48, H = 44;
  auto rgb = noise<unsigned char>(W * H * 3, 100, 130, 5);
  const auto before = rgb;
  float t[3] = {40, 40, 40};
  const float s[3] = {1.5f, 1.5f, 1.5f};
  ASSERT_EQ(snSmoothEdge_8uC3(rgb.data(), W, H, 16, 16, 16, 12, t, s, 1, 1, 1, 0), 1);
  // The 1 after s means two passes, each multiplying t by 0.75: 40 becomes 30, then 22.5.
  for (float v : t) EXPECT_FLOAT_EQ(v, 40.0f * 0.75f * 0.75f);
  // Far from the grown region nothing changes; inside it the noise drops.
  EXPECT_EQ(rgb[(2 * W + 2) * 3], before[(2 * W + 2) * 3]);
  double varIn = 0, varBefore = 0;
  // The region covers x 16..31 and y 16..27, so these samples stay two pixels inside its border.
  // Deviations are taken from 115, the middle of the 100..130 noise.
  for (int y = 18; y < 26; ++y)
    for (int x = 18; x < 30; ++x) {
      const int i = (y * W + x) * 3;
      varIn += (rgb[i] - 115.0) * (rgb[i] - 115.0);
      varBefore += (before[i] - 115.0) * (before[i] - 115.0);
    }
  EXPECT_LT(varIn, 0.5 * varBefore);
}

// A strong edge setting sharpens a soft step inside the region: the step between its two
// sides grows steeper than with the edge pass off.
TEST(SnSmoothEdge, EdgePassSteepensASoftStep) {
  const int W = 64, H = 48;
  std::vector<short> off(W * H), on;
  // The step is centred at 31.5, so columns 30 and 33 lie 1.5 to either side; tanh(0.5) = 0.462
  // puts them near 4303 and 11696 before filtering.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) off[y * W + x] = static_cast<short>(8000 + 8000 * std::tanh((x - 31.5) / 3.0));
  on = off;
  ASSERT_EQ(snSmoothEdge_16sC1(off.data(), W, H, 16, 16, 32, 16, 10, 1, 0, 1.5f, 1.0f, 0.0f), 1);
  // Differs from the call above in one argument, 3.0 against 1.0, so the steeper step must come
  // from it.
  ASSERT_EQ(snSmoothEdge_16sC1(on.data(), W, H, 16, 16, 32, 16, 10, 1, 0, 1.5f, 3.0f, 0.0f), 1);
  const int row = 24 * W;
  EXPECT_NE(on, off);
  EXPECT_GT(on[row + 33] - on[row + 30], off[row + 33] - off[row + 30]);
}

TEST(SnSmoothFrames, EntryRules) {
  const int W = 20, H = 16;
  std::vector<std::vector<unsigned char>> f(3, noise<unsigned char>(W * H * 3, 80, 170, 6));  // no YUV saturation
  unsigned char* frames[3] = {f[0].data(), f[1].data(), f[2].data()};
  const auto before = f[1];
  const float t[3] = {20, 20, 20}, s[3] = {1, 1, 1};
  EXPECT_EQ(snSmoothFrames_8u(frames, 3, 1, W, H, 4, 4, 8, 8, t, s, 1, 0), 1);     // flags 0
  EXPECT_EQ(snSmoothFrames_8u(frames, 3, 1, W, H, 4, 4, 8, 8, t, s, 1, 0x10), 1);  // RGB without smoothing
  EXPECT_EQ(snSmoothFrames_8u(frames, 3, 3, W, H, 4, 4, 8, 8, t, s, 1, 0x4), 0);   // index = n
  // frames holds three pointers, so this refusal has to come before a fourth one is read.
  EXPECT_EQ(snSmoothFrames_8u(frames, 8, 1, W, H, 4, 4, 8, 8, t, s, 1, 0x4), 0);   // n = 8
  EXPECT_EQ(snSmoothFrames_8u(frames, 3, -1, W, H, 4, 4, 8, 8, t, s, 1, 0x4), 0);  // negative index
  EXPECT_EQ(snSmoothFrames_8u(frames, 3, 1, W, H, 14, 4, 8, 8, t, s, 1, 0x4), 0);  // region leaves the frame
  EXPECT_EQ(f[1], before);
  // YUV mode without smoothing: only converted there and back (to within rounding).
  ASSERT_EQ(snSmoothFrames_8u(frames, 3, 1, W, H, 4, 4, 8, 8, t, s, 1, 0x1), 1);
  for (size_t i = 0; i < before.size(); ++i) ASSERT_NEAR(f[1][i], before[i], 2) << i;
}

TEST(SnSmoothFrames, FlatWindowStaysFlatAndOnlyCurrentFrameChanges) {
  const int W = 24, H = 20;
  const float t[3] = {20, 20, 20}, s[3] = {1, 1, 1};
  for (int flags : {0x4, 0x4 | 0x10, 0x1 | 0x4, 0x1 | 0x4 | 0x10}) {
    std::vector<std::vector<unsigned short>> f(3, std::vector<unsigned short>(W * H * 3, 20000));
    void* frames[3] = {f[0].data(), f[1].data(), f[2].data()};
    // A marker at pixel (0, 0) of another frame, outside the region that starts at (6, 6); writing
    // smoothed data over frame 2 would lose it.
    f[2][0] = 7;
    ASSERT_EQ(snSmoothFrames_32f(1, frames, 3, 0, W, H, 6, 6, 10, 8, t, s, 1, flags), 1);
    for (size_t i = 0; i < f[0].size(); ++i) ASSERT_NEAR(f[0][i], 20000, 1) << flags << " " << i;
    EXPECT_EQ(f[2][0], 7);
  }
}

// The RGB window pass composed from the float members with stated frame weights: a
// single-frame pass on the current frame, then the window pass at 0.75 t.
std::vector<unsigned short> composedWindow(const std::vector<std::vector<unsigned short>>& f, int current, int W, int H,
                                           const ImRect& rc, const float* t, const float* s, const float* weights) {
  const int n = static_cast<int>(f.size());
  // Sized up front because list keeps pointers to the elements, which growing the vector would
  // invalidate.
  std::vector<ImPlane3<float>> planes(f.size());
  std::vector<const ImPlane3<float>*> list;
  for (int k = 0; k < n; ++k) {
    allocPlanes3(planes[k], W, H);
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) planes[k].plane(c)[y * planes[k].step / 4 + x] = f[k][(y * W + x) * 3 + c];
    list.push_back(&planes[k]);
  }
  ImPlane3<float> work(W, H);
  // step is in bytes, so step / 4 is the row length in floats. The flat copy needs work and the
  // planes to share one step, which is why both are allocated as W x H.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < H * work.step / 4; ++i) work.plane(c)[i] = planes[current].plane(c)[i];
  const float one = 1.0f, scaled[3] = {0.75f * t[0], 0.75f * t[1], 0.75f * t[2]};
  // Both calls take work, so the second continues from what the first left there, while the source
  // planes in list stay as loaded.
  snSmoothing_32fRGBFn(&list[current], 1, &work, &rc, t, s, &one, 1);
  snSmoothing_32fRGBFn(list.data(), n, &work, &rc, scaled, s, weights, 1);
  // The whole frame is written out, not just rc, since the caller compares whole frames. Values
  // are capped at 32766 and rounded with ties to even in the default mode, so 8000.5 gives 8000.
  std::vector<unsigned short> out(f[current].size());
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        out[(y * W + x) * 3 + c] =
            static_cast<unsigned short>(std::nearbyint(std::min(work.plane(c)[y * work.step / 4 + x], 32766.0f)));
  for (auto& p : planes) freePlanes3(&p);
  freePlanes3(&work);
  return out;
}

TEST(SnSmoothFrames, WindowWeighsFramesByTheirDistanceToTheCurrentOne) {
  // Frames close enough in level that every one of them counts in the window pass.
  const int W = 18, H = 14;
  const float t[3] = {900, 900, 900}, s[3] = {1.2f, 1.2f, 1.2f};
  const ImRect rc(3, 3, 12, 8);
  // Distances other than 1 and 2 weigh 1. With 0.9 and 0.81, current = 2 gives 0.81, 0.9, 1, 0.9,
  // 0.81, and current = 0 gives 1, 0.9, 0.81, 1, 1.
  auto weightsAt = [](int current, float near, float next) {
    std::vector<float> w(5);
    for (int k = 0; k < 5; ++k) {
      const int d = std::abs(k - current);
      w[k] = d == 1 ? near : d == 2 ? next : 1.0f;
    }
    return w;
  };
  for (int current : {2, 0, 4}) {
    std::vector<std::vector<unsigned short>> f;
    // Frame 0 is centred on 8500 and frame 4 on 9300, a gap of 800 that stays below the threshold
    // of 900.
    for (int k = 0; k < 5; ++k) f.push_back(noise<unsigned short>(W * H * 3, 8000 + 200 * k, 9000 + 200 * k, 40 + k));
    // Must be computed before the smoother runs, because that overwrites f[current].
    const std::vector<unsigned short> want =
        composedWindow(f, current, W, H, rc, t, s, weightsAt(current, 0.9f, 0.9f * 0.9f).data());
    // The fixture must tell the weights apart: the distance-1 and distance-2 weights matter.
    ASSERT_NE(want, composedWindow(f, current, W, H, rc, t, s, weightsAt(current, 1.0f, 0.9f * 0.9f).data()));
    ASSERT_NE(want, composedWindow(f, current, W, H, rc, t, s, weightsAt(current, 0.9f, 0.9f).data()));
    void* frames[5];
    for (int k = 0; k < 5; ++k) frames[k] = f[k].data();
    ASSERT_EQ(snSmoothFrames_32f(1, frames, 5, current, W, H, rc.x, rc.y, rc.width, rc.height, t, s, 0, 0x4), 1);
    EXPECT_EQ(f[current], want) << "current " << current;
  }
}

TEST(SnSmoothFrames, InterleavedYuvOutputOffsetsChromaInsideRegionOnly) {
  const int W = 16, H = 12;
  std::vector<unsigned char> px(W * H * 3);
  // Y is 87.84 here, above B = 40, and U is a positive multiple of B - Y.
  for (size_t i = 0; i < px.size(); i += 3) px[i] = 200, px[i + 1] = 40, px[i + 2] = 40;  // red: U < 0
  void* frames[1] = {px.data()};
  const float t[3] = {20, 20, 20}, s[3] = {1, 1, 1};
  ASSERT_EQ(snSmoothFrames_32f(0, frames, 1, 0, W, H, 4, 4, 6, 4, t, s, 0, 0x1 | 0x2 | 0x4), 1);
  const auto at = [&](int x, int y, int c) { return px[(y * W + x) * 3 + c]; };
  // Pixel (0, 0) lies outside the region, which covers x 4..9 and y 4..7, while (5, 5) lies
  // inside.
  EXPECT_EQ(at(0, 0, 1), 0);   // negative U without offset saturates to 0
  EXPECT_GT(at(5, 5, 1), 60);  // U + 128 inside the region
  // The sum is 87.84, so a stored 87 or 88 passes.
  EXPECT_NEAR(at(0, 0, 0), 0.299 * 200 + 0.587 * 40 + 0.114 * 40, 1);
}

}  // namespace
