/*
 * Checks how DetailPyr builds, keeps, releases and upsamples its chain of half-size 16-bit planes.
 * Level 0 is the caller's own input and result image, and each further input level is a decimated
 * Gaussian of the one before, which the tests recompute in double precision with smoothed. The
 * upsampling test works out its reference with a direct CUpSampleOV2X call before upsampleLevel
 * replaces the result level in place.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ovenhlib/detail/CUpsample2X16u.h"
#include "ovenhlib/detail/DetailPyr.h"

namespace {

// Neighbours are 7919 apart along x and 44729 along y, modulo 60000, so a sample taken from the
// wrong place shows. Many values exceed 32767 and would turn negative if read as signed.
void fillPattern(GIMG<unsigned short>& img, unsigned seed) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      img.row(y)[x] = static_cast<unsigned short>((x * 7919 + y * 104729 + seed) % 60000);
}

// 3x3 1-2-1 Gaussian in double, rounded half to even; the frame is the source itself.
unsigned short smoothed(const GIMG<unsigned short>& s, int x, int y) {
  if (x == 0 || y == 0 || x == s.roiWidth - 1 || y == s.roiHeight - 1) return s.roiRow(y)[x];
  double sum = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) sum += (2 - std::abs(dx)) * (2 - std::abs(dy)) * double(s.roiRow(y + dy)[x + dx]);
  // In the default rounding mode a sum of 40 is 2.5 and becomes 2, while 56 is 3.5 and becomes 4.
  return static_cast<unsigned short>(std::nearbyint(sum / 16));
}

TEST(DetailPyr, LevelsAreDecimatedGaussiansOfTheirParents) {
  struct Case {
    int w, h, n;
  } cases[] = {{64, 48, 3}, {7, 5, 1}, {349, 200, 2}};
  for (const Case& c : cases) {
    GIMG<unsigned short> in(c.w, c.h), res(c.w, c.h);
    fillPattern(in, c.w);
    DetailPyr p;
    ASSERT_EQ(p.build(&in, &res, c.n), 0);
    EXPECT_EQ(p.levels, c.n);
    EXPECT_EQ(p.inputLevels[0], &in);
    int w = c.w, h = c.h;
    // Runs to 3 whatever the count, because slots above the built depth must be null.
    for (int i = 1; i <= 3; ++i) {
      if (i > c.n) {
        EXPECT_EQ(p.inputLevels[i], nullptr);
        EXPECT_EQ(p.resultLevels[i], nullptr);
        continue;
      }
      const GIMG<unsigned short>& parent = *p.inputLevels[i - 1];
      const GIMG<unsigned short>& lv = *p.inputLevels[i];
      const int nw = (w + 1) / 2, nh = (h + 1) / 2;
      ASSERT_EQ(lv.width, nw);
      ASSERT_EQ(lv.height, nh);
      EXPECT_EQ(p.resultLevels[i]->width, nw);
      EXPECT_EQ(p.resultLevels[i]->height, nh);
      for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x) {
          // An odd parent's last column (row) repeats the one before it.
          const int sx = (w & 1) && x == nw - 1 ? x - 1 : x, sy = (h & 1) && y == nh - 1 ? y - 1 : y;
          // With a parent 7 wide, the last of the 4 columns has sx = 2 and is compared with parent
          // column 4, not 6.
          ASSERT_EQ(lv.row(y)[x], smoothed(parent, 2 * sx, 2 * sy)) << c.w << " level " << i << " " << x << "," << y;
        }
      EXPECT_EQ(lv.row(0)[0], parent.row(0)[0]);
      w = nw, h = nh;
    }
  }
}

TEST(DetailPyr, RefusedCountsKeepThePyramidAndZeroReleasesLevels) {
  GIMG<unsigned short> in(20, 12), res(20, 12);
  fillPattern(in, 3);
  DetailPyr p;
  ASSERT_EQ(p.build(&in, &res, 2), 0);
  GIMG<unsigned short>* kept = p.inputLevels[2];
  for (int n : {-1, 4}) {
    EXPECT_EQ(p.build(&in, &res, n), 1);
    EXPECT_EQ(p.levels, 2);
    EXPECT_EQ(p.inputLevels[2], kept);
  }
  // A parent one sample wide would be read outside its row.
  GIMG<unsigned short> thin(1, 12), thinRes(1, 12);
  EXPECT_EQ(p.build(&thin, &thinRes, 1), 1);
  GIMG<unsigned short> small(3, 3), smallRes(3, 3);  // 3 -> 2 -> 1: the third level has no parent
  EXPECT_EQ(p.build(&small, &smallRes, 3), 1);
  EXPECT_EQ(p.levels, 2);
  EXPECT_EQ(p.build(&in, &res, 0), 0);
  EXPECT_EQ(p.levels, 0);
  EXPECT_EQ(p.inputLevels[0], &in);
  EXPECT_EQ(p.resultLevels[0], &res);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(p.inputLevels[i], nullptr);
}

TEST(DetailPyr, DamagedLevelIsReportedOnRelease) {
  GIMG<unsigned short> in(16, 16), res(16, 16);
  // Held by pointer so that the throwing destructor runs inside the try block; a local would throw
  // at the end of the test instead.
  auto* p = new DetailPyr;
  ASSERT_EQ(p->build(&in, &res, 2), 0);
  p->resultLevels[1]->row(8)[0] = 0;      // one past the last row: the guard
  // Saved before the delete, since p cannot be read afterwards and the test has to free this
  // buffer itself.
  void* kept = p->resultLevels[1]->data;  // a failed release keeps its buffer
  try {
    delete p;
    FAIL();
  } catch (int e) {
    EXPECT_EQ(e, 103);
  }
  imaging::freeImage(kept);
}

TEST(DetailPyr, UpsampleLevelClampsToTheBuiltDepth) {
  GIMG<unsigned short> in(40, 30), res(40, 30);
  fillPattern(in, 11);
  fillPattern(res, 5);
  DetailPyr p;
  ASSERT_EQ(p.build(&in, &res, 2), 0);
  fillPattern(*p.resultLevels[2], 17);
  fillPattern(*p.resultLevels[1], 23);
  // Reference: the same upsampling on a copy of the level it replaces.
  GIMG<unsigned short> expect(20, 15);
  fillPattern(expect, 23);
  IMG<unsigned short, 1>* low[1] = {p.resultLevels[2]};
  IMG<unsigned short, 1>* out[1] = {&expect};
  IMG<unsigned short, 1>* guide[1] = {p.inputLevels[1]};
  ASSERT_EQ(CUpSampleOV2X(low, out, 1, guide, 1, 1024.0f), 1);

  p.upsampleLevel(0);
  GIMG<unsigned short> untouched(20, 15);
  fillPattern(untouched, 23);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(p.resultLevels[1]->row(y)[x], untouched.row(y)[x]);

  // Only two levels were built, so 5 has to act as 2 and rebuild result level 1 from level 2.
  p.upsampleLevel(5);
  // Guards against an upsampling that does nothing, which would satisfy the equality check with an
  // unchanged reference.
  int changed = 0;
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 20; ++x) {
      ASSERT_EQ(p.resultLevels[1]->row(y)[x], expect.row(y)[x]) << x << "," << y;
      changed += expect.row(y)[x] != untouched.row(y)[x];
    }
  EXPECT_GT(changed, 0);
  GIMG<unsigned short> res0(40, 30);
  fillPattern(res0, 5);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(res.row(y)[x], res0.row(y)[x]);
}

}  // namespace
