// Polyphase split, average and merge on planes whose samples name their own position.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "nlfixtures.h"
#include "ovenhlib/nonlocal/PolyphaseSet.h"

namespace {

using nltest::Plane;

// Sample (x, y) of plane m holds 1000 m + 100 y + x: every phase sample tells where it came from.
Plane positionPlane(int w, int h, int m) {
  // Plane 1 holds 1204 at (4, 2). Values stay unique while y is below 10; the one taller case, 10
  // by 11, has a single plane, so its row 10 cannot be mistaken for plane 1. Floats hold these
  // integers exactly, which is why the tests can compare with EXPECT_EQ.
  return nltest::makePlane(w, h, [m](int x, int y) { return 1000 * m + 100 * y + x; });
}

Plane constantPlane(int w, int h, float v) {
  return nltest::makePlane(w, h, [v](int, int) { return v; });
}

TEST(PolyphaseSet, SplitTakesEveryPhaseSampleAndRepeatsTheLastOneInside) {
  struct Case {
    int w, h, channels, d, n;
  };
  // The sizes cover exact and inexact division, unequal factors, a factor of 1, and a plane
  // smaller than its factors (3 by 2 split by 4 and 3), where some phases have no position of
  // their own.
  for (const Case c :
       {Case{5, 5, 1, 2, 2}, Case{7, 7, 1, 3, 3}, Case{6, 5, 2, 4, 1}, Case{3, 2, 3, 4, 3}, Case{9, 8, 3, 4, 4}}) {
    std::vector<Plane> planes;
    std::vector<GIMG<float>*> ptrs;
    for (int m = 0; m < c.channels; ++m) {
      planes.push_back(positionPlane(c.w, c.h, m));
      // The pointers are used after later push_backs, so they must name the images and not the
      // elements of the vector, which may move as it grows.
      ptrs.push_back(planes.back().get());
    }
    PolyphaseSet set;
    set.split(c.channels, ptrs.data(), c.d, c.n);
    ASSERT_EQ(set.imageCount(), c.channels * c.d * c.n);
    // Sizes round up so that no column or row is lost: 7 samples at factor 3 give phases of 3, and
    // phases 1 and 2 then need one padded sample.
    const int pw = (c.w + c.d - 1) / c.d, ph = (c.h + c.n - 1) / c.n;
    for (int t = 0; t < set.imageCount(); ++t) {
      int kx, ky, m;
      EXPECT_EQ(set.phaseOf(t, kx, ky, m), kx);
      // The plane index runs fastest, then the column phase, then the row phase. With 2 planes and
      // d = 4, image 5 is plane 1 at kx = 2, ky = 0.
      EXPECT_EQ(t, m + c.channels * (kx + c.d * ky));
      const GIMG<float>& p = *set.images[t];
      ASSERT_EQ(p.width, pw);
      ASSERT_EQ(p.height, ph);
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
          // Beyond the plane: the phase's last position inside it, or the plane's last sample.
          int sx = kx + c.d * x, sy = ky + c.n * y;
          while (sx >= c.w && sx - c.d >= 0) sx -= c.d;
          while (sy >= c.h && sy - c.n >= 0) sy -= c.n;
          // Applies only when stepping back would pass the left edge. At width 3 and d = 4, phase
          // 3 has no column, so it takes column 2; at width 7 and d = 3, phase 1 steps back from 7
          // to 4 and needs no limit.
          sx = std::min(sx, c.w - 1);
          sy = std::min(sy, c.h - 1);
          EXPECT_EQ(p.row(y)[x], 1000 * m + 100 * sy + sx)
              << c.w << "x" << c.h << " d" << c.d << " n" << c.n << " image " << t << " at " << x << "," << y;
        }
    }
  }
}

TEST(PolyphaseSet, MergeRestoresWholeGroupsAndKeepsTheRest) {
  struct Case {
    int w, h, channels, d;
    int keptCols, keptRows;  // right columns and bottom rows merge leaves alone
  };
  // Factor 2 restores an odd last column or row as well, so 5 by 5 keeps nothing. Factors 3 and 4
  // leave the remainder alone: 10 mod 4 is 2 columns, 11 mod 4 is 3 rows.
  for (const Case c : {Case{5, 5, 1, 2, 0, 0}, Case{6, 3, 2, 2, 0, 0}, Case{7, 7, 1, 3, 1, 1}, Case{9, 6, 3, 3, 0, 0},
                       Case{10, 11, 1, 4, 2, 3}}) {
    std::vector<Plane> planes, outputs;
    std::vector<GIMG<float>*> in, out;
    for (int m = 0; m < c.channels; ++m) {
      planes.push_back(positionPlane(c.w, c.h, m));
      // No position sample is negative, so a -1 left in the output proves that merge did not write
      // there.
      outputs.push_back(constantPlane(c.w, c.h, -1));
      in.push_back(planes.back().get());
      out.push_back(outputs.back().get());
    }
    PolyphaseSet set;
    set.split(c.channels, in.data(), c.d, c.d);
    ASSERT_EQ(set.merge(c.channels, out.data()), 0);
    for (int m = 0; m < c.channels; ++m)
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          const bool kept = x >= c.w - c.keptCols || y >= c.h - c.keptRows;
          EXPECT_EQ(out[m]->row(y)[x], kept ? -1.0f : in[m]->row(y)[x])
              << c.w << "x" << c.h << " d" << c.d << " plane " << m << " at " << x << "," << y;
        }
  }
}

TEST(PolyphaseSet, AverageIsTheMeanOfThePhases) {
  Plane plane = nltest::randomPlane(9, 7, 3);
  GIMG<float>* planes[] = {plane.get()};
  {
    PolyphaseSet one;
    // Factors of 1 give a single phase equal to the plane, so its mean must match exactly, without
    // a tolerance.
    one.split(1, planes, 1, 1);
    Plane out = constantPlane(9, 7, 5);
    GIMG<float>* outs[] = {out.get()};
    ASSERT_EQ(one.average(1, outs), 0);
    EXPECT_EQ(nltest::samples(*out), nltest::samples(*plane));
  }
  PolyphaseSet set;
  set.split(1, planes, 3, 2);
  // 9 by 7 split by 3 and 2 gives phases of 3 by 4. The last row of phase ky = 1 would be row 7,
  // so it repeats row 5, and the mean includes that repeat.
  Plane out = constantPlane(3, 4, 5);
  GIMG<float>* outs[] = {out.get()};
  ASSERT_EQ(set.average(1, outs), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x) {
      double sum = 0;
      for (int ky = 0; ky < 2; ++ky)
        for (int kx = 0; kx < 3; ++kx) sum += set.images[kx + 3 * ky]->row(y)[x];
      EXPECT_NEAR(out->row(y)[x], sum / 6, 1e-6) << x << "," << y;
    }
}

TEST(PolyphaseSet, RefusesMismatchedCountsFactorsAndImages) {
  Plane a = positionPlane(8, 8, 0), b = positionPlane(8, 8, 1), small = positionPlane(7, 8, 1);
  GIMG<float>* two[] = {a.get(), b.get()};
  PolyphaseSet set;
  set.split(2, two, 2, 2);
  Plane o0 = constantPlane(8, 8, -1), o1 = constantPlane(8, 8, -1), phase = constantPlane(4, 4, -1);
  Plane wrongPhase = constantPlane(4, 3, -1), wrongOut = constantPlane(8, 7, -1);
  GIMG<float>* outs[] = {o0.get(), o1.get()};
  GIMG<float>* phaseOuts[] = {phase.get(), phase.get()};
  GIMG<float>* misSized[] = {phase.get(), wrongPhase.get()};
  GIMG<float>* mixed[] = {o0.get(), wrongOut.get()};
  // The set holds 2 planes in 8 images of 4 by 4. The output count and every output's size must
  // agree with that.
  EXPECT_EQ(set.average(1, phaseOuts), polyphaseBadArgument);
  EXPECT_EQ(set.average(2, misSized), polyphaseBadArgument);
  EXPECT_EQ(set.merge(1, outs), polyphaseBadArgument);
  EXPECT_EQ(set.merge(2, mixed), polyphaseBadArgument);
  // The first output had the right size in both mixed lists, so finding it unchanged shows that
  // all outputs are checked before the first write.
  EXPECT_EQ(nltest::samples(*phase), std::vector<float>(16, -1));
  EXPECT_EQ(nltest::samples(*o0), std::vector<float>(64, -1));

  // A plane smaller than the first, or more than 48 phase images: refused, the set kept.
  GIMG<float>* uneven[] = {a.get(), small.get()};
  EXPECT_THROW(set.split(2, uneven, 2, 2), int);
  // 3 planes times 4 times 5 makes 60 images.
  EXPECT_THROW(set.allocate(3, 8, 8, 4, 5), int);
  EXPECT_EQ(set.imageCount(), 8);

  PolyphaseSet rows;
  // Splitting rows only is valid, but merge refuses these unequal factors even though the outputs
  // fit.
  rows.split(2, two, 1, 2);
  EXPECT_EQ(rows.merge(2, outs), polyphaseBadFactor);
  PolyphaseSet empty;
  empty.allocate(1, 0, 8, 2, 2);
  EXPECT_EQ(empty.imageCount(), 0);
  EXPECT_EQ(empty.average(1, phaseOuts), polyphaseBadArgument);
  EXPECT_EQ(empty.merge(1, outs), polyphaseBadArgument);
}

}  // namespace
