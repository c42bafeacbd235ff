/*
 * Tests the filter that stacks a reference block with its closest matches and shrinks the stack's
 * spectrum. Hand-made distance maps pin down how many matches a stack takes and in which order,
 * and whole-plane runs check the noise removed, the pixels outside every block and the refusal of
 * unusable arguments. Output planes start from a known constant, so that both a missing and an
 * unwanted write show.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "nlfixtures.h"
#include "ovenhlib/nonlocal/NLImDenoise.h"

namespace {

using nltest::Plane;

class Probe : public CNLImDenoise {
 public:
  using CNLImDenoise::CNLImDenoise;
  using CNLImDenoise::selectMatches;
};

Plane constantPlane(int w, int h, float v) {
  return nltest::makePlane(w, h, [v](int, int) { return v; });
}

TEST(NLImDenoise, LevelsClampToStacksOfFourToSixteen) {
  // The depth limit is 2 to the power of the level, with the level held to 2 to 4: level 1 gives 4
  // and level 7 gives 16.
  for (auto [level, maxStack] : {std::pair{1, 4}, {2, 4}, {3, 8}, {4, 16}, {7, 16}}) {
    CNLImDenoise dn(level, 2, 8, 32);
    EXPECT_EQ(dn.maxStack, maxStack) << level;
  }
}

TEST(NLImDenoise, DepthFollowsMatchesWithinTheRelativeBound) {
  struct Case {
    const char* what;
    int level;
    std::vector<float> distances;  // of the matches in order, on positions 5 pixels apart
    // Counts the reference too. In the case of eight to eleven, the three best average 1, so the
    // bound is 2; ten matches pass and 3 does not. With the reference that makes 11 blocks, cut
    // down to a depth of 8.
    int depth;
  };
  for (const Case& c : {
           // The three best always go in, however far; the bound is then 2 * their mean.
           Case{"level 2", 2, {5, 6, 7}, 4},
           Case{"three best, then one beyond the bound", 4, {1, 1, 1, 2.5f, 2.6f}, 4},
           Case{"eight to eleven matches", 4, {1, 1, 1, 1, 1, 1, 1, 1.5f, 1.5f, 1.5f, 3}, 8},
           Case{"twelve", 4, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2.1f}, 12},
           Case{"all sixteen", 4, std::vector<float>(15, 1.0f), 16},
           Case{"three best at 0 accept only further zeros", 4, {0, 0, 0, 0, 0, 0, 0, 1e-6f}, 8},
       }) {
    Probe dn(c.level, 1, 4, 32);
    // Each case needs at least three distances of its own, because the three best are taken
    // however far and would otherwise include this background.
    Plane map = constantPlane(32, 32, 1e6f);
    for (std::size_t k = 0; k < c.distances.size(); ++k) map->row(5 * (k / 5))[5 * (k % 5)] = c.distances[k];
    DenoiseWorkspace ws{};
    EXPECT_EQ(dn.selectMatches(ws, 27, 27, 0, 0, *map), c.depth) << c.what;
    // Entry 0 is the reference, so entry k belongs to grid slot k - 1: entry 7 is slot 6, at (5,
    // 5). Equal distances must come out in row order for this to hold.
    for (int k = 1; k < c.depth; ++k) {
      EXPECT_EQ(ws.matchX[k], static_cast<int>(5 * ((k - 1) % 5))) << c.what << " entry " << k;
      EXPECT_EQ(ws.matchY[k], static_cast<int>(5 * ((k - 1) / 5))) << c.what << " entry " << k;
    }
  }
}

TEST(NLImDenoise, CutsGaussianNoiseOnAScene) {
  Plane clean = nltest::cleanScene(256, 256);
  Plane noisy = nltest::noisyCopy(*clean, 0.03f, 12);
  Plane out = constantPlane(256, 256, 0), kept = constantPlane(256, 256, 0);
  const double before = nltest::rmsDiff(*noisy, *clean);
  CNLImDenoise dn(4, 2, 10, 32);  // the full-resolution pipeline's setting
  dn.stepX = dn.stepY = 4;
  dn.planeSigma[0] = 0.03f;
  dn.matchFactor = 2.5f;
  // The second plane has no noise level: with no threshold every coefficient stays.
  dn.planeSigma[1] = 0;
  GIMG<float>* in[] = {noisy.get(), noisy.get()};
  GIMG<float>* res[] = {out.get(), kept.get()};
  ASSERT_EQ(dn.denoise(noisy.get(), 2, in, res), 0);
  EXPECT_LT(nltest::rmsDiff(*out, *clean), 0.4 * before);
  // Unchanged coefficients must transform back and average to the input, so only rounding may
  // remain.
  EXPECT_LT(nltest::rmsDiff(*kept, *noisy), 1e-5);
}

TEST(NLImDenoise, PixelsNoBlockReachesKeepTheirInput) {
  // Reference blocks of 8 with steps of 7 end at column 35; a bright band on the right keeps
  // every match away from it.
  Probe dn(2, 1, 8, 32);
  // Blocks start at 0, 7, 14, 21 and 28, and 28 + 7 = 35 is the last column covered. A start at 35
  // would need column 42.
  dn.stepX = dn.stepY = 7;
  dn.planeSigma[0] = 0.05f;
  Plane image = nltest::makePlane(40, 40, [r = nltest::randomPlane(40, 40, 6)](int x, int y) {
    return x >= 36 ? 50.0f + r->row(y)[x] : r->row(y)[x];
  });
  Plane out = constantPlane(40, 40, 0);
  GIMG<float>* in[] = {image.get()};
  GIMG<float>* res[] = {out.get()};
  ASSERT_EQ(dn.denoise(image.get(), 1, in, res), 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 36; x < 40; ++x) ASSERT_FLOAT_EQ(out->row(y)[x], image->row(y)[x]) << x << "," << y;
}

TEST(NLImDenoise, RefusedCallsWriteNothing) {
  CNLImDenoise dn;
  Plane a = nltest::randomPlane(40, 40, 1), wide = nltest::randomPlane(41, 40, 2),
        narrow = nltest::randomPlane(31, 40, 3);
  Plane out = constantPlane(40, 40, 7), narrowOut = constantPlane(31, 40, 7);
  GIMG<float>* A = a.get();
  GIMG<float>* five[] = {A, A, A, A, A};
  GIMG<float>* outs[] = {out.get(), out.get(), out.get(), out.get(), out.get()};
  GIMG<float>* mixed[] = {A, wide.get()};
  GIMG<float>* narrowIn[] = {narrow.get()};
  GIMG<float>* narrowOuts[] = {narrowOut.get()};
  GIMG<float>* aliased[] = {A};
  EXPECT_EQ(dn.denoise(A, 5, five, outs), nlBadArgument);
  EXPECT_EQ(dn.denoise(A, 0, five, outs), nlBadArgument);
  EXPECT_EQ(dn.denoise(A, 1, five, aliased), nlBadArgument);
  EXPECT_EQ(dn.denoise(wide.get(), 1, five, outs), nlSizeMismatch);
  EXPECT_EQ(dn.denoise(A, 2, mixed, outs), nlSizeMismatch);
  // Guide, input and output agree in size here, so the refusal can only come from the width of 31
  // itself.
  EXPECT_EQ(dn.denoise(narrow.get(), 1, narrowIn, narrowOuts), nlSizeMismatch);
  for (float v : nltest::samples(*out)) ASSERT_EQ(v, 7.0f);
  for (float v : nltest::samples(*narrowOut)) ASSERT_EQ(v, 7.0f);
}

}  // namespace
