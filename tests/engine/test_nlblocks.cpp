#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nlblocks.h"
#include "nlfixtures.h"

namespace {

TEST(NLGain, RampAndWienerWorkedValues) {
  struct Case {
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

}  // namespace
