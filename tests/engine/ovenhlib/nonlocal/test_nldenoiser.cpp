// The whole-plane non-local-means drivers on noisy synthetic scenes: every mode cuts the
// noise, an empty noise record is filled and used, and unusable calls change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "nlfixtures.h"
#include "ovenhlib/denoise/NoiseEstbyMedf.h"
#include "ovenhlib/nonlocal/NLDenoiser.h"

namespace {

using nltest::Plane;

Plane copyOf(const GIMG<float>& p) {
  return nltest::makePlane(p.width, p.height, [&](int x, int y) { return p.row(y)[x]; });
}

bool allFinite(const GIMG<float>& p) {
  for (float v : nltest::samples(p))
    if (!std::isfinite(v)) return false;
  return true;
}

// Planning the transforms takes up to a second per denoiser: every suite makes each once.
class NLDenoiserModes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (int mode = 1; mode <= 4; ++mode) {
      single[mode] = std::make_unique<NLDenoiser>();
      ASSERT_EQ(single[mode]->setup(mode, 32, false), 0);
    }
  }
  static void TearDownTestSuite() {
    for (auto& d : single) d.reset();
  }
  static inline std::unique_ptr<NLDenoiser> single[5];
};

TEST_F(NLDenoiserModes, SetupChoosesTheDenoiserAndAWindowThatHoldsABlockAndItsStep) {
  struct Case {
    int mode, block, step, window;
  };
  for (const Case c : {Case{1, 10, 4, 32}, Case{2, 8, 3, 16}, Case{3, 8, 3, 11}, Case{4, 8, 3, 11}}) {
    const NLDenoiser& d = *single[c.mode];
    const CNLBase* dn = c.mode == 1 ? static_cast<const CNLBase*>(d.blockDenoiser) : d.phaseDenoiser;
    ASSERT_NE(dn, nullptr) << c.mode;
    EXPECT_EQ(c.mode == 1 ? d.phaseDenoiser == nullptr : d.blockDenoiser == nullptr, true) << c.mode;
    EXPECT_EQ(dn->blockWidth, c.block) << c.mode;
    EXPECT_EQ(dn->stepX, c.step) << c.mode;
    EXPECT_EQ(dn->stepY, c.step) << c.mode;
    EXPECT_EQ(dn->searchWidth, c.window) << c.mode;
  }
  EXPECT_EQ(single[1]->blockDenoiser->maxStack, 16);
  EXPECT_EQ(single[2]->phaseDenoiser->maxStack, 12);
}

TEST_F(NLDenoiserModes, EveryModeCutsGaussianNoise) {
  // Odd sizes: the polyphase modes meet partial phase rows and columns.
  Plane clean = nltest::cleanScene(131, 97);
  Plane noisy = nltest::noisyCopy(*clean, 0.03f, 5);
  const double before = nltest::rmsDiff(*noisy, *clean);
  // Phases of 3 and 4 samples alias the scene's fine texture and keep less of it.
  const double bound[5] = {0, 0.5, 0.6, 0.8, 0.85};
  for (int mode = 1; mode <= 4; ++mode) {
    Plane plane = copyOf(*noisy);
    float noise[2] = {0.03f, 0};
    ASSERT_EQ(single[mode]->denoiseNLPlane(*plane, noise, 1.2f, 3.0f, 1.5f), 0) << mode;
    EXPECT_TRUE(allFinite(*plane)) << mode;
    EXPECT_LT(nltest::rmsDiff(*plane, *clean), bound[mode] * before) << mode;
  }
}

TEST_F(NLDenoiserModes, AnEmptyRecordIsEstimatedWrittenAndUsed) {
  // 65 x 40 in mode 2: four 33 x 20 phases matched on their average in a window of 16.
  Plane clean = nltest::cleanScene(65, 40);
  Plane noisy = nltest::noisyCopy(*clean, 0.04f, 8);
  NLDenoiser& d = *single[2];
  float expected[2] = {0, 0};
  ASSERT_EQ(d.estimateNoise(*noisy, expected), 1);

  Plane estimated = copyOf(*noisy), given = copyOf(*noisy);
  float record[2] = {0, 0};
  ASSERT_EQ(d.denoiseNLPlane(*estimated, record, 1.2f, 3.0f, 1.5f), 0);
  EXPECT_EQ(record[0], expected[0]);
  EXPECT_EQ(record[1], expected[1]);
  EXPECT_GT(record[0], 0.01f);
  float stated[2] = {expected[0], 0};
  ASSERT_EQ(d.denoiseNLPlane(*given, stated, 1.2f, 3.0f, 1.5f), 0);
  EXPECT_LT(nltest::rmsDiff(*estimated, *given), 1e-6);
  EXPECT_LT(nltest::rmsDiff(*estimated, *clean), nltest::rmsDiff(*noisy, *clean));
  // The odd last column comes back from phase 0 like every other.
  int changed = 0;
  for (int y = 0; y < 40; ++y) changed += estimated->row(y)[64] != noisy->row(y)[64];
  EXPECT_GT(changed, 30);
}

TEST_F(NLDenoiserModes, UnusableCallsChangeNothing) {
  Plane narrow = nltest::randomPlane(31, 40, 1), plane = nltest::randomPlane(40, 40, 2);
  const std::vector<float> narrowBefore = nltest::samples(*narrow), before = nltest::samples(*plane);
  float noise[2] = {0.02f, 0};
  EXPECT_EQ(single[2]->denoiseNLPlane(*narrow, noise, 1.2f, 3.0f, 1.5f), nlBadArgument);
  EXPECT_EQ(single[2]->denoiseNLPlane(*plane, nullptr, 1.2f, 3.0f, 1.5f), nlBadArgument);
  EXPECT_EQ(single[2]->estimateNoise(*narrow, noise), 0);
  NLDenoiser unset;
  EXPECT_EQ(unset.denoiseNLPlane(*plane, noise, 1.2f, 3.0f, 1.5f), nlBadArgument);
  EXPECT_EQ(single[1]->setup(0, 32, false), nlBadArgument);
  EXPECT_EQ(single[1]->setup(5, 32, false), nlBadArgument);
  EXPECT_EQ(single[1]->mode, 1);
  EXPECT_NE(single[1]->blockDenoiser, nullptr);
  EXPECT_EQ(nltest::samples(*narrow), narrowBefore);
  EXPECT_EQ(nltest::samples(*plane), before);
  EXPECT_EQ(noise[0], 0.02f);
  EXPECT_EQ(single[2]->strength, 1.2f);
}

TEST_F(NLDenoiserModes, PlaneNoiseIsTheEstimatorOnTheWholePlaneInEveryMode) {
  // Known noise on a scene, seen through a region of interest that the estimate ignores.
  Plane clean = nltest::cleanScene(96, 80);
  Plane noisy = nltest::noisyCopy(*clean, 0.03f, 31);
  Plane reference = copyOf(*noisy);
  float direct[2] = {-1, -1};
  NoiseEstbyMedf estimator;
  ASSERT_EQ(estimator.estimate(reference.get(), direct), 1);
  EXPECT_NEAR(direct[0], 0.03f, 0.01f);
  noisy->shiftRoi(20, 10);
  for (int mode = 1; mode <= 4; ++mode) {
    float noise[2] = {-1, -1};
    ASSERT_EQ(single[mode]->estimatePlaneNoise(*noisy, noise), 1) << mode;
    EXPECT_EQ(noise[0], direct[0]) << mode;
    EXPECT_EQ(noise[1], direct[1]) << mode;
  }
  // Modes 2 to 4 measure their phase average instead, with less noise.
  float averaged[2] = {0, 0};
  noisy->resetRoi();
  ASSERT_EQ(single[2]->estimateNoise(*noisy, averaged), 1);
  EXPECT_LT(averaged[0], 0.8f * direct[0]);
  EXPECT_EQ(single[2]->estimatePlaneNoise(*noisy, nullptr), 0);
  EXPECT_EQ(nltest::samples(*noisy), nltest::samples(*copyOf(*reference)));
}

class NLDenoiserRgbModes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (int mode = 1; mode <= 3; ++mode) {
      rgb[mode] = std::make_unique<NLDenoiserRgb>();
      ASSERT_EQ(rgb[mode]->setup(mode, 32, false), 0);
    }
  }
  static void TearDownTestSuite() {
    for (auto& d : rgb) d.reset();
  }
  static inline std::unique_ptr<NLDenoiserRgb> rgb[4];

  // Three differently shaded channels of one scene, each with its own noise.
  struct Scene {
    Plane clean[3], noisy[3];
    Scene(int w, int h) {
      for (int c = 0; c < 3; ++c) {
        Plane base = nltest::cleanScene(w, h);
        clean[c] = nltest::makePlane(w, h, [&](int x, int y) { return 0.8 * base->row(y)[x] + 0.05 * c; });
        noisy[c] = nltest::noisyCopy(*clean[c], 0.03f, 20 + c);
      }
    }
  };
};

TEST_F(NLDenoiserRgbModes, EveryModeAndMatchingCutsNoiseInAllThreePlanes) {
  Scene s(97, 75);
  struct Case {
    int mode, matchMode;
    double bound;  // of the remaining noise, as a fraction of the input's
  };
  std::vector<float> byMatchMode[2];
  for (const Case c : {Case{1, 2, 0.75}, Case{1, 0, 0.75}, Case{2, 2, 0.75}, Case{3, 2, 0.85}}) {
    NLDenoiserRgb& d = *rgb[c.mode];
    d.matchMode = c.matchMode;
    Plane out[3] = {copyOf(*s.noisy[0]), copyOf(*s.noisy[1]), copyOf(*s.noisy[2])};
    GIMG<float>* planes[] = {out[0].get(), out[1].get(), out[2].get()};
    float noise[2] = {0, 0};
    ASSERT_EQ(d.denoiseNLPlanes(planes, noise, 1.2f, 3.0f, 1.5f), 0) << c.mode << " " << c.matchMode;
    EXPECT_GT(noise[0], 0.0f);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_TRUE(allFinite(*out[ch]));
      EXPECT_LT(nltest::rmsDiff(*out[ch], *s.clean[ch]), c.bound * nltest::rmsDiff(*s.noisy[ch], *s.clean[ch]))
          << "mode " << c.mode << " matching " << c.matchMode << " plane " << ch;
    }
    if (c.mode == 1) byMatchMode[c.matchMode == 2 ? 0 : 1] = nltest::samples(*out[0]);
  }
  rgb[1]->matchMode = 2;
  // Matching on G and (R + B) / 2 finds other blocks than matching on R, G and B.
  EXPECT_NE(byMatchMode[0], byMatchMode[1]);
}

TEST_F(NLDenoiserRgbModes, RefusesPlanesItCannotFilter) {
  Scene s(40, 40);
  Plane other = nltest::randomPlane(40, 41, 3);
  const std::vector<float> before = nltest::samples(*s.noisy[0]);
  float noise[2] = {0.02f, 0};
  GIMG<float>* uneven[] = {s.noisy[0].get(), s.noisy[1].get(), other.get()};
  GIMG<float>* missing[] = {s.noisy[0].get(), nullptr, s.noisy[2].get()};
  EXPECT_EQ(rgb[2]->denoiseNLPlanes(uneven, noise, 1.2f, 3.0f, 1.5f), nlBadArgument);
  EXPECT_EQ(rgb[2]->denoiseNLPlanes(missing, noise, 1.2f, 3.0f, 1.5f), nlBadArgument);
  EXPECT_EQ(rgb[2]->estimateNoise(missing, noise), 0);
  EXPECT_EQ(nltest::samples(*s.noisy[0]), before);
}

}  // namespace
