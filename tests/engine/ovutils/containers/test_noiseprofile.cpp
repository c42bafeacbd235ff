/*
 * Checks that copying a noise profile carries all six fields, and that two profiles compare as the
 * same when no field differs by more than about a millionth.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ovutils/containers/noiseprofile.h"

namespace {

TEST(NoiseProfile, CopyTakesEveryField) {
  const NoiseProfile a{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  NoiseProfile b{};
  copyNoiseProfile(a, b);
  EXPECT_EQ(b.levelFine, 0.1f);
  EXPECT_EQ(b.sigmaFine, 0.2f);
  EXPECT_EQ(b.ratioFine, 0.3f);
  EXPECT_EQ(b.levelCoarse, 0.4f);
  EXPECT_EQ(b.sigmaCoarse, 0.5f);
  EXPECT_EQ(b.ratioCoarse, 0.6f);
}

TEST(NoiseProfile, SameWithinAMillionthInEveryField) {
  const NoiseProfile a{0.5f, 0.02f, 0, 0.5f, 0.007f, 0};
  // Varying one field at a time through member pointers makes a field left out of the comparison
  // fail by itself.
  float NoiseProfile::*fields[] = {&NoiseProfile::levelFine,   &NoiseProfile::sigmaFine,   &NoiseProfile::ratioFine,
                                   &NoiseProfile::levelCoarse, &NoiseProfile::sigmaCoarse, &NoiseProfile::ratioCoarse};
  for (auto f : fields) {
    NoiseProfile b = a;
    b.*f += 0.000002f;
    EXPECT_EQ(sameNoiseProfile(a, b), 0);
    EXPECT_EQ(sameNoiseProfile(b, a), 0);
    b.*f = a.*f + 0.0000005f;
    EXPECT_EQ(sameNoiseProfile(a, b), 1);
    // Comparisons with NaN are false, so the expected 1 needs a check that looks for a difference
    // above the limit.
    b.*f = std::nanf("");
    EXPECT_EQ(sameNoiseProfile(a, b), 1) << "a difference that is not a number is none";
  }
}

}  // namespace
