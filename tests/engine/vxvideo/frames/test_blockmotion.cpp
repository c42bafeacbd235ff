// Block motion search on references made from the current frame by known whole- and
// half-pixel displacements, with the interpolation the search itself uses.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "imaging/alloc.h"
#include "imaging/blockmatch.h"
#include "ovutils/containers/overrors.h"
#include "vxvideo/frames/blockmotion.h"

namespace {

constexpr int kSize = 112, kOrigin = 32;

// A smooth texture: its SAD surface falls steadily toward the true displacement, so that the
// diamond search descends to it from anywhere within the test ranges.
unsigned char texture(int x, int y) {
  const double v = 128 + 45 * std::sin(0.23 * x + 0.11 * y) + 45 * std::sin(0.09 * x - 0.26 * y) +
                   20 * std::sin(0.31 * (x + y) + 1.0);
  return static_cast<unsigned char>(std::lround(v));
}

struct Frames {
  std::vector<unsigned char> ref, cur;
  // The current frame shows the reference moved by (hx, hy) half pixels: cur(x, y) is the
  // reference at (x + hx/2, y + hy/2), averaged as the half-pixel costs average.
  Frames(int hx, int hy) : ref(kSize * kSize), cur(kSize * kSize) {
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) ref[y * kSize + x] = texture(x, y);
    for (int y = 0; y + 20 < kSize; ++y)
      for (int x = 0; x + 20 < kSize; ++x) {
        const int bx = x + (hx >> 1), by = y + (hy >> 1);
        if (bx < 0 || by < 0) continue;
        auto r = [&](int dx, int dy) { return int{ref[(by + dy) * kSize + bx + dx]}; };
        int v = r(0, 0);
        if ((hx & 1) && (hy & 1))
          v = (r(0, 0) + r(1, 0) + r(0, 1) + r(1, 1) + 2) >> 2;
        else if (hx & 1)
          v = (r(0, 0) + r(1, 0) + 1) >> 1;
        else if (hy & 1)
          v = (r(0, 0) + r(0, 1) + 1) >> 1;
        cur[y * kSize + x] = static_cast<unsigned char>(v);
      }
  }
  const unsigned char* curAt(int x, int y) const { return &cur[y * kSize + x]; }
  const unsigned char* refAt(int x, int y) const { return &ref[y * kSize + x]; }
};

// Map mode's half-pixel step is an estimate from the four integer neighbours' SADs, which an
// uneven SAD surface can mislead by half a pixel; on this texture it finds these vectors.
TEST(BlockMotion, RecoversWholeAndHalfPixelMotionInEveryMode) {
  const int vectors[][2] = {{6, -4}, {10, 6}, {-8, 2}, {7, -3}, {-3, 2}, {0, 5}, {-4, -3}, {-5, -7}, {1, -1}, {9, 5}};
  for (const auto& v : vectors)
    for (int useMap : {0, 1, 2}) {
      Frames f(v[0], v[1]);
      std::vector<int> mvx(4, 0), mvy(4, 0);
      ASSERT_EQ(motionSearchBlocks(mvx.data(), mvy.data(), f.ref.data(), f.cur.data(), kSize, kOrigin, kOrigin, 2, 2, 8,
                                   8, useMap),
                1);
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(mvx[k], v[0]) << "vector " << v[0] << "," << v[1] << " useMap " << useMap << " block " << k;
        EXPECT_EQ(mvy[k], v[1]) << "vector " << v[0] << "," << v[1] << " useMap " << useMap << " block " << k;
      }
    }
}

TEST(BlockMotion, StartsAtTheHalvedPredictionAndStoresTheDifference) {
  Frames f(4, -4);  // an exact match two pixels right, two up
  // A threshold no SAD exceeds ends every search at its start: (5, -3) halves to (2, -2),
  // (-3, 0) to (-2, 0); a start outside the window becomes (0, 0).
  const short predictions[][2] = {{5, -3}, {-3, 0}, {21, 0}};
  const short starts[][2] = {{4, -4}, {-4, 0}, {0, 0}};
  std::vector<int> map(17 * 17);
  for (int i = 0; i < 3; ++i)
    for (int useMap : {0, 1}) {
      short mv[2] = {predictions[i][0], predictions[i][1]};
      int sad = -1;
      diamondSearch(f.curAt(kOrigin, kOrigin), f.refAt(kOrigin, kOrigin), kSize, -8, 8, -8, 8, &sad, mv, useMap, 0,
                    map.data(), 1 << 30);
      EXPECT_EQ(mv[0], starts[i][0]);
      EXPECT_EQ(mv[1], starts[i][1]);
    }
  // With threshold 0 the exact match at the start stops the search at the whole pixel.
  std::vector<int> mvx(4, 5), mvy(4, -3);
  ASSERT_EQ(
      motionSearchBlocks(mvx.data(), mvy.data(), f.ref.data(), f.cur.data(), kSize, kOrigin, kOrigin, 2, 2, 8, 8, 1),
      1);
  EXPECT_EQ(mvx, std::vector<int>(4, -1));
  EXPECT_EQ(mvy, std::vector<int>(4, -1));
}

TEST(BlockMotion, RangeZeroStoresMinusThePrediction) {
  Frames f(3, -2);
  for (int useMap : {0, 1, 2}) {
    std::vector<int> mvx = {3, -7, 0, 1}, mvy = {-5, 2, 0, 9};
    ASSERT_EQ(motionSearchBlocks(mvx.data(), mvy.data(), f.ref.data(), f.cur.data(), kSize, kOrigin, kOrigin, 2, 2, 0,
                                 0, useMap),
              1);
    EXPECT_EQ(mvx, (std::vector<int>{-3, 7, 0, -1}));
    EXPECT_EQ(mvy, (std::vector<int>{5, -2, 0, -9}));
  }
}

TEST(BlockMotion, ExhaustiveTiesKeepTheStartThenTheFirstInScanOrder) {
  // A reference of period 5 across and 3 down, the current block its own copy: every
  // displacement by multiples of (5, 3) matches exactly. A threshold below 0 lets no match
  // end the scan.
  std::vector<unsigned char> ref(kSize * kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) ref[y * kSize + x] = static_cast<unsigned char>((x % 5) * 37 + (y % 3) * 71);
  const unsigned char* block = &ref[kOrigin * kSize + kOrigin];
  int x = 1, y = 1, sad = -1;
  fullSearch(block, block, kSize, -6, 6, -6, 6, &x, &y, &sad, -1);
  EXPECT_EQ(x, -5);
  EXPECT_EQ(y, -6);
  EXPECT_EQ(sad, 0);
  x = 5;
  y = 3;
  fullSearch(block, block, kSize, -6, 6, -6, 6, &x, &y, &sad, -1);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 3);
  // The diamond search moves only on a strictly smaller SAD: from an exact start it stays.
  std::vector<int> map(13 * 13);
  x = 5;
  y = 3;
  diamondSearchInt(block, block, kSize, -6, 6, -6, 6, &x, &y, &sad, map.data(), -1);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 3);
  EXPECT_EQ(sad, 0);
}

TEST(BlockMotion, HalfPixelStepNeverLeavesTheWindowsRightEdge) {
  // The true motion lies half a pixel right of xmax = 2.
  Frames f(5, 0);
  std::vector<int> map(15 * 15);
  for (int useMap : {0, 1}) {
    short mv[2] = {0, 0};
    int sad = -1;
    diamondSearch(f.curAt(kOrigin, kOrigin), f.refAt(kOrigin, kOrigin), kSize, -7, 2, -7, 7, &sad, mv, useMap, 0,
                  map.data(), 0);
    EXPECT_LE(mv[0], 4) << useMap;
    // One more column of window and it is found.
    mv[0] = mv[1] = 0;
    diamondSearch(f.curAt(kOrigin, kOrigin), f.refAt(kOrigin, kOrigin), kSize, -7, 3, -7, 7, &sad, mv, useMap, 0,
                  map.data(), 0);
    EXPECT_EQ(mv[0], 5) << useMap;
    EXPECT_EQ(sad, 0);
  }
  // halfPelSearch alone: at x = xmax only the left and vertical neighbours are tried.
  short mv[2] = {0, 0};
  int sad = 0;
  const int x = 2, y = 0;
  imaging::sad16x16(f.curAt(kOrigin, kOrigin), kSize, f.refAt(kOrigin + x, kOrigin + y), kSize, &sad, 0);
  const int integerSad = sad;
  halfPelSearch(f.curAt(kOrigin, kOrigin), f.refAt(kOrigin, kOrigin), kSize, -7, 2, -7, 7, x, y, &sad, mv, 0);
  EXPECT_LE(mv[0], 4);
  sad = integerSad;
  halfPelSearch(f.curAt(kOrigin, kOrigin), f.refAt(kOrigin, kOrigin), kSize, -7, 3, -7, 7, x, y, &sad, mv, 0);
  EXPECT_EQ(mv[0], 5);
  EXPECT_EQ(mv[1], 0);
  EXPECT_EQ(sad, 0);
}

TEST(BlockMotion, MapFailureThrowsBeforeAnyVectorChanges) {
  Frames f(2, 2);
  std::vector<int> mvx(4, 3), mvy(4, 3);
  imaging::injectAllocFailures(1);
  try {
    motionSearchBlocks(mvx.data(), mvy.data(), f.ref.data(), f.cur.data(), kSize, kOrigin, kOrigin, 2, 2, 4, 4, 2);
    ADD_FAILURE() << "no throw";
  } catch (int code) {
    EXPECT_EQ(code, errMotionAlloc);
  }
  imaging::injectAllocFailures(0);
  EXPECT_EQ(mvx, std::vector<int>(4, 3));
  EXPECT_EQ(mvy, std::vector<int>(4, 3));
  EXPECT_EQ(
      motionSearchBlocks(mvx.data(), mvy.data(), f.ref.data(), f.cur.data(), kSize, kOrigin, kOrigin, 2, 2, -1, 4, 1),
      0);
}

}  // namespace
