// Tile-plane sharpening against its per-pixel formula over a direct Gaussian, work-plane reuse,
// and the Gaussian wrappers' untouched outer ring.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "srfixtures.h"
#include "vxvideo/cores/tvsharpen.h"

namespace {

// The plane is just large enough to leave an untouched ring and an inner area for both masks: 11 x
// 6 pixels for the 3x3 mask and 9 x 4 for the 5x5 one.
constexpr int W = 13, H = 8;

// roundHalfEven of the [1 2 1]^2 / 16 or [1 4 6 4 1]^2 / 256 Gaussian at (x, y).
template <class Get>
int gaussAt(Get get, int x, int y, int mask) {
  // The taps sum to 4 and 16, so the two-dimensional weights sum to 16 and 256, the divisors used
  // below.
  const int t3[3] = {1, 2, 1}, t5[5] = {1, 4, 6, 4, 1};
  const int r = mask / 2;
  long long s = 0;
  for (int j = -r; j <= r; ++j)
    for (int i = -r; i <= r; ++i)
      s += (mask == 3 ? t3[i + 1] * t3[j + 1] : t5[i + 2] * t5[j + 2]) * static_cast<long long>(get(x + i, y + j));
  // nearbyint in the default rounding mode sends ties to the even integer: a 3x3 sum of 8 gives
  // 0.5 and becomes 0, while 24 gives 1.5 and becomes 2.
  return static_cast<int>(std::nearbyint(s / (mask == 3 ? 16.0 : 256.0)));
}

int rne(double v) { return static_cast<int>(std::nearbyint(v)); }

// Recomputes each pixel from the snapshot taken before the in-place call. The snapshot is indexed
// with stride W, so the plane must be W x H; lo and hi are the limits of the sample type.
template <class T>
void checkSharpened(const std::vector<int>& before, const ImPlane<T>& after, float gain, int mask, int lo, int hi) {
  auto get = [&](int x, int y) { return before[y * W + x]; };
  // The comparison is made in double: 1.05f lies slightly below 1.05 and so counts as no
  // sharpening. A NaN gain compares false as well, which also keeps it away from the integer
  // conversion on the next line.
  const bool runs = static_cast<double>(gain) > 1.05;
  // The gain becomes a truncated count of 1/32 steps, capped at 8: 1.06 gives 33, 2.5 gives 80 and
  // 20 gives 256.
  const int k = runs ? static_cast<int>(32.0f * std::min(gain, 8.0f)) : 0;
  const int r = mask / 2;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int want = get(x, y);
      if (runs && x >= r && y >= r && x < W - r && y < H - r) {
        const int s = gaussAt(get, x, y, mask), p = get(x, y);
        // Bytes cannot hold a negative detail, so the rise and the fall are scaled separately and
        // at least one of them is zero. With k = 80, p = 110 and s = 100 the rise is 80 * 10 / 32
        // = 25 and the result 125. The signed branch scales p - s directly and clamps it before
        // adding.
        if constexpr (std::is_same_v<T, unsigned char>)
          want = std::clamp(
              s + std::min(255, rne(k * std::max(p - s, 0) / 32.0)) - std::min(255, rne(k * std::max(s - p, 0) / 32.0)),
              lo, hi);
        else
          want = std::clamp(s + std::clamp(rne(k * (p - s) / 32.0), lo, hi), lo, hi);
      }
      ASSERT_EQ(after.row(y)[x], want) << gain << " mask " << mask << " at " << x << "," << y;
    }
}

template <class T>
std::vector<int> contents(const ImPlane<T>& p) {
  std::vector<int> v;
  for (int y = 0; y < p.size.height; ++y)
    for (int x = 0; x < p.size.width; ++x) v.push_back(p.row(y)[x]);
  return v;
}

TEST(TileSharpen, EqualsTheSplitFormulaInsideAndKeepsTheRing) {
  std::mt19937 rng(17);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float gain : {1.05f, 1.06f, 2.5f, 8.0f, 20.0f, nan})
    for (bool wide : {false, true}) {
      SharpenWork<unsigned char> w8;
      OwnedPlane<unsigned char> p8(W, H);
      p8.fillRandom(rng, 0, 255);
      // Sharpening works in place, so the input has to be copied before the call.
      const auto b8 = contents(p8.p);
      prepareWork_8u(w8, p8.p, gain, wide);
      checkSharpened(b8, p8.p, gain, wide ? 5 : 3, 0, 255);
      freeSharpenWork(w8);

      SharpenWork<short> w16;
      OwnedPlane<short> p16(W, H);
      p16.fillRandom(rng, 0, 32767);
      const auto b16 = contents(p16.p);
      prepareWork_16s(w16, p16.p, gain, wide);
      checkSharpened(b16, p16.p, gain, wide ? 5 : 3, -32768, 32767);
      freeSharpenWork(w16);
    }
}

TEST(TileSharpen, ThreePlanesTakeTheirOwnGainsAndWorkPlanesFollowTheSize) {
  std::mt19937 rng(4);
  OwnedPlanes3<unsigned char> t(W, H);
  t.fillRandom(rng, 0, 255);
  std::vector<int> before[3];
  for (int c = 0; c < 3; ++c) before[c] = contents(t.view(c));
  SharpenWork<unsigned char> work;
  // Gains of 1.0 are below the threshold, so planes 1 and 2 must come back unchanged while plane 0
  // is sharpened.
  const float gains[3] = {2.0f, 1.0f, 1.0f};
  prepareWork_8uP3(work, t.p, gains, false);
  checkSharpened(before[0], t.view(0), 2.0f, 3, 0, 255);
  for (int c = 1; c < 3; ++c) EXPECT_EQ(contents(t.view(c)), before[c]);
  // A second call with the same plane size must keep this buffer; a width of W + 1 must replace
  // it.
  const unsigned char* kept = work.smoothed.data;
  OwnedPlane<unsigned char> same(W, H, 9), other(W + 1, H, 9);
  prepareWork_8u(work, same.p, 3.0f, false);
  EXPECT_EQ(work.smoothed.data, kept);
  prepareWork_8u(work, other.p, 1.0f, false);  // reallocated even though the gain changes nothing
  EXPECT_EQ(work.smoothed.size, ImSize(W + 1, H));
  EXPECT_EQ(work.detailDown.size, ImSize(W + 1, H));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(same(x, y), 9);  // flat: unchanged by any gain
  freeSharpenWork(work);
  // Freeing also clears the pointers held in the work structure.
  EXPECT_EQ(work.detailUp.data, nullptr);
}

TEST(TileSharpen, GaussianWrappersWriteOnlyTheInnerArea) {
  std::mt19937 rng(8);
  OwnedPlanes3<unsigned char> src(W, H), dst3(W, H);
  src.fillRandom(rng, 0, 255);
  // 200 marks pixels that the filters do not write.
  for (int c = 0; c < 3; ++c) setPlane<unsigned char>(200, dst3.view(c));
  OwnedPlane<unsigned char> d3(W, H, 200), d5(W, H, 200);
  EXPECT_EQ(gauss3x3_8uLuma(src.p, d3.p), 1);
  EXPECT_EQ(gauss5x5_8uLuma(src.p, d5.p), 1);
  EXPECT_EQ(gauss5x5_8uP3(src.p, dst3.p), 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The inner lambda copies c, because the outer parameter is gone once the getter is
      // returned; src outlives both and is captured by reference.
      auto y0 = [&](int c) { return [&, c](int i, int j) { return int(src(c, i, j)); }; };
      const bool in3 = x >= 1 && y >= 1 && x < W - 1 && y < H - 1;
      const bool in5 = x >= 2 && y >= 2 && x < W - 2 && y < H - 2;
      ASSERT_EQ(d3(x, y), in3 ? gaussAt(y0(0), x, y, 3) : 200);
      ASSERT_EQ(d5(x, y), in5 ? gaussAt(y0(0), x, y, 5) : 200);
      for (int c = 0; c < 3; ++c) ASSERT_EQ(dst3(c, x, y), in5 ? gaussAt(y0(c), x, y, 5) : 200);
    }
  OwnedPlane<short> s16(W, H), d16(W, H, -5);
  s16.fillRandom(rng, -32768, 32767);
  EXPECT_EQ(gauss3x3_16s(s16.p, d16.p), 1);
  // Column 0 lies in the ring and keeps the marker -5; (4, 3) is an inner pixel and is filtered
  // over the full signed range.
  EXPECT_EQ(d16(0, 3), -5);
  EXPECT_EQ(d16(4, 3), gaussAt([&](int i, int j) { return int(s16(i, j)); }, 4, 3, 3));
}

}  // namespace
