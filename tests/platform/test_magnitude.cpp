/*
 * Checks complex magnitudes built from Pythagorean triples, whose roots are exact in float, so
 * equality holds without a tolerance: -5, 12 gives 13 and -8, 15 gives 17.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "imaging/magnitude.h"

namespace {

TEST(Magnitude, InterleavedAndSplitForms) {
  const float c[] = {3, 4, -5, 12, 0, 0};
  float m[3];
  ASSERT_EQ(imaging::magnitudeInterleaved(c, m, 3), imaging::ok);
  EXPECT_EQ(m[0], 5.0f);
  EXPECT_EQ(m[1], 13.0f);
  EXPECT_EQ(m[2], 0.0f);
  const float re[] = {3, -8}, im[] = {4, 15};
  ASSERT_EQ(imaging::magnitudeSplit(re, im, m, 2), imaging::ok);
  EXPECT_EQ(m[0], 5.0f);
  EXPECT_EQ(m[1], 17.0f);
  EXPECT_EQ(imaging::magnitudeSplit(re, im, m, 0), imaging::errSize);
}

}  // namespace
