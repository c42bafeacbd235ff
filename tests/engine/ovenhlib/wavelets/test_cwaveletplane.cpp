/*
 * Checks the padded float plane under the wavelet transforms: construction, release, and the calls
 * that fill, read, add and transpose it. Each test builds small planes, fills them with values
 * that differ by position and compares samples through at(x, y), where negative coordinates reach
 * into the margin. Bad arguments and failed allocation in the constructor, and a damaged guard in
 * the destructor, come back as thrown ints. The copy calls return 0 on success and 2 on refusal,
 * while add and transposeTo return 1 on success and 0 on refusal.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/alloc.h"
#include "ovenhlib/wavelets/CWaveletPlane.h"

namespace {

// C++ gives % the sign of the dividend, so the second step lifts negative results: wrap(-1, 6) is
// (-1 + 6) % 6 = 5. n must be positive.
int wrap(int v, int n) { return ((v % n) + n) % n; }

// Distinct values per position, so that every misplaced copy shows.
std::vector<float> ramp(int w, int h, float base = 0.0f) {
  std::vector<float> s(w * h);
  for (int i = 0; i < w * h; ++i) s[i] = base + static_cast<float>(i);
  return s;
}

constexpr int kF = sizeof(float);

TEST(CWaveletPlane, GeometryFollowsKindAndMargin) {
  // In these cases a non-zero kind halves both sides. The allocation adds the margin on both sides
  // plus one more column and row, hence 2 * 5 + 1 = 11.
  struct Case {
    int kind, w, h, interiorW, interiorH;
  } cases[] = {{2, 8, 6, 4, 3}, {0, 8, 6, 8, 6}, {1, 2, 2, 1, 1}};
  for (const Case& c : cases) {
    CWaveletPlane p({c.w, c.h}, c.kind, 5);
    EXPECT_EQ(p.image->roiWidth, c.interiorW);
    EXPECT_EQ(p.image->roiHeight, c.interiorH);
    EXPECT_EQ(p.image->width, c.interiorW + 11);
    EXPECT_EQ(p.image->height, c.interiorH + 11);
    EXPECT_EQ(p.image->roi, p.image->row(5) + 5);
  }
  // Odd, zero and negative sides all raise the int 2.
  for (ImSize bad : {ImSize(7, 6), ImSize(8, 5), ImSize(0, 6), ImSize(-2, 6)}) {
    try {
      CWaveletPlane p(bad, 0, 5);
      ADD_FAILURE() << "no raise for " << bad.width << "x" << bad.height;
    } catch (int e) {
      EXPECT_EQ(e, 2);
    }
  }
  EXPECT_THROW(CWaveletPlane({8, 6}, 0, -1), int);
}

TEST(CWaveletPlane, AllocationFailureAndDamagedGuardRaise) {
  // Allocation keeps failing until the count is set back to 0, which has to happen before the next
  // plane is built.
  imaging::injectAllocFailures(-1);
  try {
    CWaveletPlane p({8, 6}, 0, 5);
    ADD_FAILURE() << "no raise";
  } catch (int e) {
    EXPECT_EQ(e, 102);
  }
  imaging::injectAllocFailures(0);

  auto* p = new CWaveletPlane({8, 6}, 0, 5);
  // row(height) is one row past the last valid one, so this write lands in the guard that the
  // release checks.
  p->image->row(p->image->height)[0] = 1.0f;
  // Taken before the delete, because p can't be read afterwards and the buffer still has to be
  // freed by hand.
  void* keep = p->image->data;
  try {
    delete p;
    ADD_FAILURE() << "no raise";
  } catch (int e) {
    EXPECT_EQ(e, 103);
  }
  imaging::freeImage(keep);  // a failed release keeps its buffer
}

// copyIn tiles the covered part over the interior and margins, whatever its size.
TEST(CWaveletPlane, CopyInTilesTheSourcePeriodically) {
  struct Case {
    int kind, nw, nh, margin, sw, sh;
  } cases[] = {
      {0, 6, 4, 5, 3, 2},  // half the interior: repeated inside it as well
      {0, 6, 4, 5, 9, 7},  // larger than the interior: only its top-left part counts
      {1, 4, 6, 5, 2, 3},  // logical width 2 under margin 5: the pattern repeats in the margin
      {0, 10, 8, 2, 10, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "source " << c.sw << "x" << c.sh);
    CWaveletPlane p({c.nw, c.nh}, c.kind, c.margin);
    const int W = p.image->roiWidth, H = p.image->roiHeight;
    const std::vector<float> s = ramp(c.sw, c.sh, 1.0f);
    ASSERT_EQ(p.copyIn(s.data(), c.sw * kF, {c.sw, c.sh}), 0);
    // The period is the smaller of source and interior. For the 3 x 2 source, at(-5, -5) wraps to
    // column 1, row 1, which is s[4] = 5. For the 9 x 7 source the period is 6 x 4, but rows still
    // lie 9 apart.
    const int wc = std::min(c.sw, W), hc = std::min(c.sh, H);
    for (int y = -c.margin; y < H + c.margin; ++y)
      for (int x = -c.margin; x < W + c.margin; ++x)
        ASSERT_EQ(*p.at(x, y), s[wrap(y, hc) * c.sw + wrap(x, wc)]) << x << "," << y;
  }
}

TEST(CWaveletPlane, CopyInRejectsASourceBelowHalfTheInterior) {
  CWaveletPlane p({6, 4}, 0, 5);
  const std::vector<float> big = ramp(6, 4), small(4, 99.0f);
  ASSERT_EQ(p.copyIn(big.data(), 6 * kF, {6, 4}), 0);
  // Half of 6 x 4 is 3 x 2, so 2 x 2 is too narrow and 3 x 1 too low. The loop below proves that
  // no refused call disturbed the earlier contents.
  EXPECT_EQ(p.copyIn(small.data(), 2 * kF, {2, 2}), 2);
  EXPECT_EQ(p.copyIn(small.data(), 3 * kF, {3, 1}), 2);
  EXPECT_EQ(p.copyIn(nullptr, 6 * kF, {6, 4}), 2);
  for (int y = -5; y < 9; ++y)
    for (int x = -5; x < 11; ++x) ASSERT_EQ(*p.at(x, y), big[wrap(y, 4) * 6 + wrap(x, 6)]);
}

TEST(CWaveletPlane, CopyOutWritesTheCommonPart) {
  CWaveletPlane p({6, 4}, 0, 5);
  const std::vector<float> s = ramp(6, 4);
  ASSERT_EQ(p.copyIn(s.data(), 6 * kF, {6, 4}), 0);
  for (ImSize d : {ImSize(9, 7), ImSize(4, 3)}) {
    // The ramp starts at 0, so a remaining -1 marks a sample that copyOut left alone.
    std::vector<float> out(d.width * d.height, -1.0f);
    ASSERT_EQ(p.copyOut(out.data(), d.width * kF, d), 0);
    for (int y = 0; y < d.height; ++y)
      for (int x = 0; x < d.width; ++x)
        EXPECT_EQ(out[y * d.width + x], x < 6 && y < 4 ? s[y * 6 + x] : -1.0f) << x << "," << y;
  }
  EXPECT_EQ(p.copyOut(nullptr, 24, {6, 4}), 2);
}

TEST(CWaveletPlane, CopyFromWrapsAndRejectsASmallRegion) {
  CWaveletPlane p({6, 4}, 0, 3);
  GIMG<float> src(8, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) src.row(y)[x] = static_cast<float>(10 * y + x);
  // Leaves a 7 x 5 region, still larger than the 6 x 4 interior. The source sample for at(-1, -1)
  // is region row 3, column 5, with value 46.
  src.shiftRoi(1, 1);
  ASSERT_EQ(p.copyFrom(src), 0);
  for (int y = -3; y < 7; ++y)
    for (int x = -3; x < 9; ++x) ASSERT_EQ(*p.at(x, y), src.roiRow(wrap(y, 4))[wrap(x, 6)]);
  // Five columns are more than half the interior, which copyIn would take, but copyFrom needs the
  // full width of 6.
  src.shiftRoi(2, 0);  // 5 columns left
  EXPECT_EQ(p.copyFrom(src), 2);
}

// Fills the whole allocated area with distinct values.
void fillWhole(CWaveletPlane& p, float base) {
  for (int y = 0; y < p.image->height; ++y)
    for (int x = 0; x < p.image->width; ++x) p.image->row(y)[x] = base + static_cast<float>(1000 * y + x);
}

TEST(CWaveletPlane, AddCoversTheWholeAreaOfLikePlanesOnly) {
  // Kinds 2 and 3 both give a 4 x 3 interior, so a and b can be added. c differs from a only in
  // its margin, and that alone is enough for a refusal.
  CWaveletPlane a({8, 6}, 2, 5), b({8, 6}, 3, 5), c({8, 6}, 2, 4);
  fillWhole(a, 0.0f);
  fillWhole(b, 0.5f);
  fillWhole(c, 0.25f);
  EXPECT_EQ(a.add(c), 0);
  EXPECT_EQ(a.image->row(0)[0], 0.0f);
  ASSERT_EQ(a.add(b), 1);
  for (int y = 0; y < a.image->height; ++y)
    for (int x = 0; x < a.image->width; ++x) ASSERT_EQ(a.image->row(y)[x], 2.0f * (1000 * y + x) + 0.5f);
  // The sum runs over the margins too, yet both regions must still describe the interior
  // afterwards.
  EXPECT_EQ(a.image->roi, a.image->row(5) + 5);
  EXPECT_EQ(b.image->roi, b.image->row(5) + 5);
  EXPECT_EQ(b.image->roiWidth, 4);
}

TEST(CWaveletPlane, TransposeToNeedsTheTransposedGeometry) {
  CWaveletPlane p({8, 6}, 0, 2), d({6, 8}, 0, 2), same({8, 6}, 0, 2);
  fillWhole(p, 0.0f);
  EXPECT_EQ(p.transposeTo(same), 0);
  EXPECT_EQ(p.transposeTo(p), 0);
  ASSERT_EQ(p.transposeTo(d), 1);
  // The inclusive bounds also take in the extra row and column: 6 + 2 * 2 + 1 = 11 rows and 8 + 2
  // * 2 + 1 = 13 columns.
  for (int y = -2; y <= 8; ++y)
    for (int x = -2; x <= 10; ++x) ASSERT_EQ(*d.at(y, x), *p.at(x, y));
  EXPECT_EQ(d.image->roiWidth, 6);
  EXPECT_EQ(p.image->roi, p.image->row(2) + 2);
}

}  // namespace
