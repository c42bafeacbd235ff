/*
 * Checks the pieces the block matching filters are built from: the two shrinkage gains against
 * worked values, the blanking of a zone at the map's edges, and the kept row minima against a full
 * search. The last test repeats the cycle of a match search, in which the rows must be refreshed
 * after each blanking and before the next minimum is taken.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/stats.h"
#include "nlfixtures.h"
#include "ovenhlib/nonlocal/nlblocks.h"

namespace {

TEST(NLGain, RampAndWienerWorkedValues) {
  struct Case {
    // The ramp values follow (|X| / T - 1) / (ratio - 1): 0.5 with T 0.25 and ratio 5 gives (2 -
    // 1) / 4 = 0.25. The Wiener values follow X * X / (X * X + T * T), here 0.25 / 0.3125 = 0.8.
    float magnitude, t, ratio, floor, ramp, wiener;
  };
  // Ramp: the floor up to T, 0.5 at 2T and 1 from 3T with the ratio 3. Wiener: 0.5 at T.
  for (const Case c :
       {Case{0.1f, 0.2f, 3, 0.125f, 0.125f, 0.2f}, Case{0.2f, 0.2f, 3, 0.125f, 0.125f, 0.5f},
        Case{0.4f, 0.2f, 3, 0.125f, 0.5f, 0.8f}, Case{0.7f, 0.2f, 3, 0.125f, 1, 0.924528f},
        Case{0.5f, 0.25f, 5, 0, 0.25f, 0.8f}, Case{0.1f, 0.2f, 3, 0, 0, 0.2f},
        // No threshold: every present coefficient is kept whole.
        Case{0.3f, 0, 3, 0.125f, 1, 1}, Case{0, 0, 3, 0.125f, 0.125f, 0.125f}, Case{0.3f, 0.2f, 1, 0, 1, 0.692308f}}) {
    SCOPED_TRACE(testing::Message() << "|X| " << c.magnitude << " T " << c.t << " ratio " << c.ratio);
    float ramp = c.magnitude, wiener = c.magnitude;
    rampGain(&ramp, 1, c.t, c.ratio, c.floor);
    wienerGain(&wiener, 1, c.t, c.floor);
    EXPECT_NEAR(ramp, c.ramp, 1e-6f);
    EXPECT_NEAR(wiener, c.wiener, 1e-6f);
  }
}

TEST(NLBlocks, BlankedZonesStayInsideTheMap) {
  nltest::Plane map = nltest::makePlane(10, 8, [](int, int) { return 0; });
  blankZone(*map, 9, 0, 2, 3);  // clipped at the right and top edges
  blankZone(*map, 0, 7, 1, 1);  // and at the left and bottom
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool inside = (x >= 7 && y <= 3) || (x <= 1 && y >= 6);
      EXPECT_EQ(map->row(y)[x], inside ? 1e20f : 0.0f) << x << "," << y;
    }
}

TEST(NLBlocks, KeptRowMinimaMatchAFullSearchAfterEveryBlanking) {
  for (auto [exclusion, seed] : {std::pair{0, 1u}, {1, 2u}, {3, 3u}}) {
    // Few distinct values, so that ties are common.
    nltest::Plane map = nltest::makePlane(
        20, 20, [r = nltest::randomPlane(20, 20, seed)](int x, int y) { return std::floor(r->row(y)[x] * 6); });
    nltest::Plane full = nltest::makePlane(20, 20, [&](int x, int y) { return map->row(y)[x]; });
    const int validW = 15, validH = 13;
    std::vector<float> rowMin(validH);
    std::vector<int> rowMinX(validH);
    rowMinima(*map, validW, 0, validH, rowMin.data(), rowMinX.data());
    // With exclusion 3 at most 4 * 4 = 16 zones fit the 15 x 13 positions, so the later rounds
    // also compare ties among fully blanked values.
    for (int k = 0; k < 30; ++k) {
      float expected;
      int ex = 0, ey = 0, x = 0, y = 0;
      imaging::minIndex(full->data, full->step, {validW, validH}, &expected, &ex, &ey);
      blankZone(*full, ex, ey, exclusion, exclusion);
      const float m = firstMinimum(rowMin.data(), rowMinX.data(), validH, &x, &y);
      blankZone(*map, x, y, exclusion, exclusion);
      // Only rows within the exclusion of y have changed. The end row is exclusive: y = 1 with
      // exclusion 3 refreshes rows 0 to 4.
      rowMinima(*map, validW, std::max(0, y - exclusion), std::min(validH, y + exclusion + 1), rowMin.data(),
                rowMinX.data());
      ASSERT_EQ(m, expected) << k;
      ASSERT_EQ(x, ex) << k;
      ASSERT_EQ(y, ey) << k;
    }
  }
}

}  // namespace
