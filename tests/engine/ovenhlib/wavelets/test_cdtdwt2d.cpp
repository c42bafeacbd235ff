/*
 * Checks the dual-tree wavelet transform CDTDWT2d, its single-level worker CDTDWT2dLevelWork and
 * the separate CWTLevel pair. A full run goes copyIn, forward, inverse, copyOut, and must return
 * the input within 1e-5. Between forward and inverse the bands can be read or changed through
 * bands or subband. The single-level tests compare analysis with a direct convolution or with the
 * other implementation, then wrap the band borders and synthesise back. Failures show up as result
 * codes, except in constructors and init, which throw an int; two tests switch on allocation
 * failures, which is state shared outside the objects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "ovenhlib/wavelets/CDTDWT2d.h"
#include "ovenhlib/wavelets/CWTLevel.h"

namespace {

// Row steps for copyIn and copyOut are given in bytes, so widths are multiplied by this.
constexpr int kF = sizeof(float);
// The four trees as pairs of filter families: the first number picks the horizontal filters, the
// second the vertical ones. Tree n is the pair {n >> 1, n & 1}.
constexpr int kTrees[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};

// Periodic index, also for negative v, where % alone stays negative: for v = -4 and n = 20 it
// gives -4 + 20 = 16.
int wrap(int v, int n) { return ((v % n) + n) % n; }

std::vector<float> randomPlane(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> s(static_cast<std::size_t>(w) * h);
  for (float& v : s) v = u(rng);
  return s;
}

// Walks the length of a, so b must hold at least as many samples.
float maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b) {
  float m = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return m;
}

// Band planes of one level, made for the full plane's nominal size.
struct LevelBands {
  // Index k holds kind k + 1: 0 is the lowpass band, 1 to 3 are the detail bands. The default
  // margin of 5 is the one the level code accepts; a test passes 4 to provoke a refusal.
  std::unique_ptr<CWaveletPlane> b[4];
  explicit LevelBands(ImSize nominal, int margin = 5) {
    for (int k = 0; k < 4; ++k) b[k] = std::make_unique<CWaveletPlane>(nominal, k + 1, margin);
  }
  CWaveletPlane& operator[](int k) { return *b[k]; }
};

TEST(CDTDWT2d, LevelCountAndPadding) {
  // The nearest counts on either side of the accepted range 0 to 7; the constructor throws the int
  // 5.
  for (int bad : {-1, 8}) {
    try {
      CDTDWT2d t({64, 64}, bad);
      ADD_FAILURE() << "no raise for " << bad;
    } catch (int e) {
      EXPECT_EQ(e, 5);
    }
  }
  // Each side is padded up to a multiple of 2^(levels + 1). With 6 levels that is 128, so 100
  // becomes 128 and 192 becomes 256, while 384 = 3 * 128 stays. With 1 level it is 4, so 33
  // becomes 36. The deepest width is the padded width over 2^levels, as in 36 / 2 = 18.
  struct Case {
    int w, h, levels, wp, hp, deepest;  // deepest: width of the deepest level's bands
  } cases[] = {{100, 60, 6, 128, 128, 2},
               {256, 384, 6, 256, 384, 4},
               {256, 192, 6, 256, 256, 4},
               {3, 5, 7, 256, 256, 2},
               {33, 8, 1, 36, 8, 18}};
  for (const Case& c : cases) {
    CDTDWT2d t({c.w, c.h}, c.levels);
    EXPECT_EQ(t.image->image->roiWidth, c.wp);
    EXPECT_EQ(t.image->image->roiHeight, c.hp);
    EXPECT_EQ(t.bands[0][1][0][2]->image->roiWidth, c.wp / 2);
    EXPECT_EQ(t.bands[c.levels - 1][1][1][0]->image->roiWidth, c.deepest);
    // The entry after the last level in use is null, even for the maximum of 7 levels.
    EXPECT_EQ(t.bands[c.levels][0][0][0], nullptr);
  }
}

// A count of 0 is accepted by the constructor, but no level work or bands are made, so both
// directions return 5.
TEST(CDTDWT2d, ZeroLevelsHoldOnlyTheImageAndRefuseToRun) {
  CDTDWT2d t({16, 16}, 0);
  EXPECT_NE(t.image, nullptr);
  EXPECT_NE(t.scratch, nullptr);
  EXPECT_EQ(t.work[0], nullptr);
  EXPECT_EQ(t.bands[0][0][0][0], nullptr);
  EXPECT_EQ(t.forward(), 5);
  EXPECT_EQ(t.inverse(false), 5);
  EXPECT_EQ(t.subband(0, 0, true), nullptr);
}

// Random planes, odd sizes among them, through every level count. A plane smaller than half
// of its padded size in either direction cannot be copied in (the padding would tile it more
// than twice); those pairs only check that refusal.
TEST(CDTDWT2d, ReconstructsThroughOneToSevenLevels) {
  const ImSize sizes[] = {{37, 23}, {64, 64}, {100, 60}, {255, 17}, {130, 129}, {201, 255}};
  for (ImSize s : sizes) {
    const std::vector<float> in = randomPlane(s.width, s.height, s.width * 1000 + s.height);
    for (int levels = 1; levels <= 7; ++levels) {
      SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << ", " << levels << " levels");
      CDTDWT2d t(s, levels);
      const int wp = t.image->image->roiWidth, hp = t.image->image->roiHeight;
      // For 37 x 23, 4 levels pad to 64 x 32 and the plane fits. 5 levels pad to 64 x 64, and the
      // height 23 is below 32, so copyIn must return 2.
      if (s.width < wp / 2 || s.height < hp / 2) {
        EXPECT_EQ(t.image->copyIn(in.data(), s.width * kF, s), 2);
        continue;
      }
      ASSERT_EQ(t.image->copyIn(in.data(), s.width * kF, s), 0);
      ASSERT_EQ(t.forward(), 0);
      ASSERT_EQ(t.inverse(false), 0);
      // The start value lies outside the input range of 0 to 1, so a sample that copyOut leaves
      // out shows up as an error of at least 1.
      std::vector<float> out(in.size(), -1.0f);
      ASSERT_EQ(t.image->copyOut(out.data(), s.width * kF, s), 0);
      EXPECT_LE(maxAbsDiff(in, out), 1e-5f);  // the range of the input is 1
    }
  }
}

TEST(CDTDWT2d, ConstantPlaneHasNoDetailAndScaledLowpass) {
  const float c = 0.37f;
  const std::vector<float> in(48 * 40, c);
  CDTDWT2d t({48, 40}, 3);
  ASSERT_EQ(t.image->copyIn(in.data(), 48 * kF, {48, 40}), 0);
  ASSERT_EQ(t.forward(), 0);
  for (int l = 0; l < 3; ++l)
    for (const auto& tr : kTrees)
      for (int kind = 1; kind <= 4; ++kind) {
        const GIMG<float>& b = *t.bands[l][tr[0]][tr[1]][kind - 1]->image;
        // The lowpass doubles at each level: 0.37 becomes 0.74, 1.48 and 2.96. The tolerance
        // doubles along with it.
        const float expect = kind == 1 ? c * static_cast<float>(2 << l) : 0.0f;
        for (int y = 0; y < b.roiHeight; ++y)
          for (int x = 0; x < b.roiWidth; ++x)
            ASSERT_NEAR(b.roiRow(y)[x], expect, 2e-6f * (1 << l))
                << "level " << l << " tree " << tr[0] << tr[1] << " kind " << kind;
      }
}

// Adding c to the deepest lowpass band of one tree moves that tree's reconstruction by
// c / 2^levels everywhere; the four trees are averaged, so the output moves by a quarter of it.
TEST(CDTDWT2d, AChangeToAnyOneTreeReachesTheOutput) {
  const int levels = 3;
  const std::vector<float> in = randomPlane(32, 24, 5);
  for (int n = 0; n < 4; ++n) {
    // A fresh transform for each tree, so that only one of the four carries the change.
    CDTDWT2d t({32, 24}, levels);
    ASSERT_EQ(t.image->copyIn(in.data(), 32 * kF, {32, 24}), 0);
    ASSERT_EQ(t.forward(), 0);
    // Asking for the level equal to the level count gives the deepest lowpass band, and there the
    // second argument is the tree number.
    GIMG<float>& low = *t.subband(levels, n, true);
    for (int y = 0; y < low.roiHeight; ++y)
      for (int x = 0; x < low.roiWidth; ++x) low.roiRow(y)[x] += 8.0f;
    ASSERT_EQ(t.inverse(false), 0);
    std::vector<float> out(in.size());
    ASSERT_EQ(t.image->copyOut(out.data(), 32 * kF, {32, 24}), 0);
    // 8 / 2^3 = 1 in one tree, and a quarter of it after averaging: 8 / 32 = 0.25 at every sample.
    for (std::size_t i = 0; i < in.size(); ++i)
      ASSERT_NEAR(out[i] - in[i], 8.0f / (4 << levels), 1e-5f) << "tree " << n;
  }
}

TEST(CDTDWT2d, InverseRestoreKeepsTheForwardBands) {
  const std::vector<float> in = randomPlane(32, 32, 9);
  for (bool restore : {true, false}) {
    CDTDWT2d t({32, 32}, 2);
    ASSERT_EQ(t.image->copyIn(in.data(), 32 * kF, {32, 32}), 0);
    ASSERT_EQ(t.forward(), 0);
    // These references stay in use across inverse, which changes the band samples in place.
    const GIMG<float>& a = *t.bands[1][0][0][3]->image;
    const GIMG<float>& d = *t.bands[1][1][1][3]->image;
    // forward leaves the detail bands of trees 00 and 11 combined as (a + d) / sqrt 2 and (a - d)
    // / sqrt 2. Plain values 3 and 1 are stored as 2.828 and 1.414, and the same step applied
    // again gives 3 and 1. inverse needs the plain values; with restore it puts the combined ones
    // back afterwards.
    const float a0 = a.roiRow(1)[2], d0 = d.roiRow(1)[2];
    ASSERT_EQ(t.inverse(restore), 0);
    if (restore) {
      EXPECT_FLOAT_EQ(a.roiRow(1)[2], a0);
      EXPECT_FLOAT_EQ(d.roiRow(1)[2], d0);
    } else {  // butterfly undone: the plain tree values
      EXPECT_NEAR(a.roiRow(1)[2], (a0 + d0) * 0.70710677f, 1e-6f);
      EXPECT_NEAR(d.roiRow(1)[2], (a0 - d0) * 0.70710677f, 1e-6f);
    }
  }
}

// Each tree at each filter set: analyse against the direct formula, then synthesise back.
TEST(CDTDWT2dLevelWork, AnalyseMatchesTheFormulaAndSynthesiseInvertsIt) {
  // Both sides are multiples of 4, which the level code requires, and they differ so that swapped
  // axes would show.
  const int W = 20, H = 12;
  const std::vector<float> in = randomPlane(W, H, 11);
  CWaveletPlane x({W, H}, 0, 5), o({W, H}, 0, 5);
  ASSERT_EQ(x.copyIn(in.data(), W * kF, {W, H}), 0);
  CDTDWT2dLevelWork work;
  for (bool first : {true, false})
    for (const auto& tr : kTrees) {
      SCOPED_TRACE(testing::Message() << "first " << first << " tree " << tr[0] << tr[1]);
      LevelBands b({W, H});
      ASSERT_EQ(work.analyse(first, tr[0], tr[1], x, b[0], b[1], b[2], b[3]), 0);
      const float* f[4];
      // This returns 1 on success, unlike analyse and synthesise, where 0 is success. The filters
      // come back as horizontal low, horizontal high, vertical low, vertical high.
      ASSERT_EQ(CDTDWT2dLevelWork::analysisFilters(first, tr[0], tr[1], &f[0], &f[1], &f[2], &f[3]), 1);
      for (int k = 0; k < 4; ++k) {
        // The two bits of k choose the filters: the upper bit the horizontal highpass, the lower
        // bit the vertical one. So kind 2 (k = 1) is low across and high down.
        const float* fh = f[k >> 1];
        const float* fv = f[2 + (k & 1)];
        for (int y = 0; y < H / 2; ++y)
          for (int xx = 0; xx < W / 2; ++xx) {
            double ref = 0;
            // A 10 x 10 convolution at every second sample, with periodic edges. At xx = 0 and v =
            // 9 the column is 0 + 5 - 9 = -4, which wraps to 16.
            for (int u = 0; u < 10; ++u)
              for (int v = 0; v < 10; ++v)
                ref += double(fv[u]) * fh[v] * in[wrap(2 * y + 5 - u, H) * W + wrap(2 * xx + 5 - v, W)];
            ASSERT_NEAR(*b[k].at(xx, y), ref, 1e-5) << "kind " << k + 1 << " at " << xx << "," << y;
          }
        // The synthesis filters reach over the band edges, so the margins must hold the periodic
        // continuation first. The comparison above needs only the inner samples.
        b[k].wrapBorder();
      }
      ASSERT_EQ(work.synthesise(first, tr[0], tr[1], b[0], b[1], b[2], b[3], o), 0);
      std::vector<float> out(in.size());
      ASSERT_EQ(o.copyOut(out.data(), W * kF, {W, H}), 0);
      EXPECT_LE(maxAbsDiff(in, out), 1e-5f);
    }
}

TEST(CDTDWT2dLevelWork, RejectsBadFamiliesAndGeometry) {
  // Each plane breaks one rule: small has the wrong size for the bands, odd has matching bands but
  // sides that are not multiples of 4, and thin has a margin of 4 where 5 is needed.
  CWaveletPlane x({16, 8}, 0, 5), small({8, 8}, 0, 5), odd({12, 6}, 0, 5);
  LevelBands b({16, 8}), bOdd({12, 6}), thin({16, 8}, 4);
  CDTDWT2dLevelWork work;
  // A marker in each band, read back at the end to show that a refused call has written nothing
  // there.
  for (int k = 0; k < 4; ++k) *b[k].at(0, 0) = 42.0f;
  EXPECT_EQ(work.analyse(true, 2, 0, x, b[0], b[1], b[2], b[3]), 4);
  EXPECT_EQ(work.analyse(false, 0, -1, x, b[0], b[1], b[2], b[3]), 4);
  EXPECT_EQ(work.synthesise(true, 0, 2, b[0], b[1], b[2], b[3], x), 4);
  // Result 4 stands for a filter family other than 0 or 1, result 2 for planes that do not fit
  // together.
  EXPECT_EQ(work.analyse(true, 0, 0, small, b[0], b[1], b[2], b[3]), 2);
  EXPECT_EQ(work.analyse(true, 0, 0, x, b[0], b[1], b[2], thin[3]), 2);
  EXPECT_EQ(work.analyse(true, 0, 0, odd, bOdd[0], bOdd[1], bOdd[2], bOdd[3]), 2);  // 12 x 6: not multiples of 4
  EXPECT_EQ(work.synthesise(true, 0, 0, b[0], b[1], b[2], b[3], small), 2);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(*b[k].at(0, 0), 42.0f);
  // The arguments are checked before the work planes are made, so after refusals alone there is
  // still none.
  EXPECT_EQ(work.full, nullptr);

  const float *hLo, *hHi, *vLo, *vHi;
  // Family 1 is valid for the horizontal axis and 3 is not for the vertical. The result is 0, yet
  // the horizontal pointers are set and only the vertical ones are null.
  EXPECT_EQ(CDTDWT2dLevelWork::synthesisFilters(false, 1, 3, &hLo, &hHi, &vLo, &vHi), 0);
  EXPECT_NE(hLo, nullptr);
  EXPECT_EQ(vLo, nullptr);
  EXPECT_EQ(vHi, nullptr);
}

TEST(CDTDWT2d, WorkPlanesThatCannotBeMadeGiveAnErrorResult) {
  const std::vector<float> in = randomPlane(16, 16, 2);
  CDTDWT2d t({16, 16}, 2);
  ASSERT_EQ(t.image->copyIn(in.data(), 16 * kF, {16, 16}), 0);
  imaging::injectAllocFailures(-1);
  // EXPECT and not ASSERT, so that the next line still switches the failures off if this check
  // fails; otherwise they would stay on for later tests.
  EXPECT_EQ(t.forward(), 1);
  imaging::injectAllocFailures(0);
  EXPECT_EQ(t.work[0]->full, nullptr);
  // The same object must recover: the work planes are made on this second try, and the image has
  // survived the failed run.
  ASSERT_EQ(t.forward(), 0);
  ASSERT_EQ(t.inverse(false), 0);
  std::vector<float> out(in.size());
  ASSERT_EQ(t.image->copyOut(out.data(), 16 * kF, {16, 16}), 0);
  EXPECT_LE(maxAbsDiff(in, out), 1e-5f);
}

// --- Band access ---------------------------------------------------------------------------

TEST(CDTDWT2dBands, OrientationMapAndDeepestLowpass) {
  CDTDWT2d t({32, 32}, 2);
  // Every pairing of k = 0 or 1 with the kinds 2 to 4 appears once. The real part comes from
  // bands[l][0][k], the imaginary part from bands[l][1][k], so orientation 1 takes kind 4 of tree
  // 01 and of tree 11.
  const int map[6][2] = {{0, 3}, {1, 4}, {0, 2}, {1, 2}, {0, 4}, {1, 3}};  // {k, kind}
  for (int l = 0; l < 2; ++l)
    for (int o = 0; o < 6; ++o) {
      EXPECT_EQ(t.subband(l, o, true), t.bands[l][0][map[o][0]][map[o][1] - 1]->image) << l << "," << o;
      EXPECT_EQ(t.subband(l, o, false), t.bands[l][1][map[o][0]][map[o][1] - 1]->image) << l << "," << o;
    }
  // One past the last detail level stands for the deepest lowpass. There o is the tree number and
  // the real flag makes no difference.
  for (int o = 0; o < 4; ++o)
    for (bool real : {true, false}) EXPECT_EQ(t.subband(2, o, real), t.bands[1][o >> 1][o & 1][0]->image);
  EXPECT_EQ(t.subband(2, 2, false), t.bands[1][1][0][0]->image);
  // The lowpass has only the four trees, so 4 is already out of range, while the detail levels go
  // up to orientation 5.
  EXPECT_EQ(t.subband(2, 4, true), nullptr);
  EXPECT_EQ(t.subband(0, 6, true), nullptr);
  EXPECT_EQ(t.subband(-1, 0, true), nullptr);
  EXPECT_EQ(t.subband(3, 0, true), nullptr);
}

// A falling slope that starts at base and soon turns negative, so a magnitude that kept the sign
// would be noticed.
void fillBand(GIMG<float>& g, float base) {
  for (int y = 0; y < g.roiHeight; ++y)
    for (int x = 0; x < g.roiWidth; ++x) g.roiRow(y)[x] = base - static_cast<float>(x + 3 * y);
}

TEST(CDTDWT2dBands, MagnitudeWithAndWithoutTheLevelFactor) {
  CDTDWT2d t({16, 16}, 2);
  // Different starts for the two parts, so neither can stand in for the other: at the first sample
  // the magnitude is sqrt(9 + 2.25) = 3.354.
  fillBand(*t.subband(0, 1, true), 3.0f);
  fillBand(*t.subband(0, 1, false), -1.5f);
  fillBand(*t.subband(2, 3, true), 2.0f);
  struct Case {
    int l, o;
    bool scale;
    float factor;
  } cases[] = {{0, 1, false, 1.0f}, {0, 1, true, 1.6085f}, {2, 3, false, 1.0f}, {2, 3, true, 1.5962f}};
  for (const Case& c : cases) {
    const GIMG<float>& re = *t.subband(c.l, c.o, true);
    const GIMG<float>& im = *t.subband(c.l, c.o, false);  // at the deepest level the same lowpass band
    GIMG<float> out(re.roiWidth, re.roiHeight);
    ASSERT_EQ(t.subbandMagnitude(c.l, c.o, c.scale, out), 1);
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x) {
        const double a = re.roiRow(y)[x], b = im.roiRow(y)[x];
        ASSERT_NEAR(out.row(y)[x], std::sqrt(a * a + b * b) * c.factor, 1e-5) << c.l << "," << c.o;
      }
    if (c.l == 2) {
      // Both parts are the same lowpass band, so the magnitude is sqrt 2 times the value: 2 - (1 +
      // 3) = -2 gives 2.828 before the factor.
      EXPECT_NEAR(out.row(1)[1], std::sqrt(2.0) * std::abs(re.roiRow(1)[1]) * c.factor, 1e-5);
    }
  }
  // An output of the wrong size or an orientation out of range gives 0; here 1 means success.
  GIMG<float> wrong(3, 4);
  EXPECT_EQ(t.subbandMagnitude(0, 1, false, wrong), 0);
  EXPECT_EQ(t.subbandMagnitude(2, 4, false, wrong), 0);
}

TEST(CDTDWT2dBands, NoiseGainsInterpolateTheTable) {
  const float row0[6] = {1.0004f, 1.0017f, 1.0003f, 1.0021f, 1.0069f, 1.0211f};
  const float row9[6] = {0.0933f, 0.3929f, 0.7573f, 0.9290f, 0.9849f, 1.0136f};
  const float row10[6] = {0.0704f, 0.3380f, 0.7186f, 0.9151f, 0.9808f, 1.0123f};
  const float row18[6] = {0.0109f, 0.0973f, 0.4278f, 0.7790f, 0.9376f, 0.9985f};
  const float row19[6] = {0.0090f, 0.0835f, 0.3981f, 0.7606f, 0.9312f, 0.9965f};
  struct Case {
    // Rows lie 0.1 apart, with row 0 at s = 0.1 and row 19 at s = 2.0. s = 1.05 falls halfway
    // between rows 9 and 10, and 1.98 falls 0.8 of the way from row 18 to 19. Smaller values and
    // NaN give the first row, and from 1.99 on the last row is expected as it stands.
    float s;
    const float* a;
    const float* b;
    float f;  // expected = a * (1 - f) + b * f
    float tol;
  } cases[] = {
      {0.1f, row0, row0, 0, 0},           {-3.0f, row0, row0, 0, 0},         {NAN, row0, row0, 0, 0},
      {1.0f, row9, row9, 0, 0},           {1.05f, row9, row10, 0.5f, 1e-5f}, {1.99f, row19, row19, 0, 0},
      {1.98f, row18, row19, 0.8f, 1e-5f}, {40.0f, row19, row19, 0, 0},
  };
  for (const Case& c : cases) {
    float g[6];
    ASSERT_EQ(CDTDWT2d::subbandNoiseGain(c.s, g), 1);
    for (int n = 0; n < 6; ++n) {
      const float expect = c.a[n] * (1.0f - c.f) + c.b[n] * c.f;
      // A tolerance of 0 marks the cases that must return a table row exactly, with no rounding
      // from interpolation.
      if (c.tol == 0)
        EXPECT_EQ(g[n], expect) << "s " << c.s << " level " << n;
      else
        EXPECT_NEAR(g[n], expect, c.tol) << "s " << c.s << " level " << n;
    }
  }
  float g[6];
  CDTDWT2d::subbandNoiseGain(1.05f, g);
  // The same value worked by hand: (0.0933 + 0.0704) / 2 = 0.08185.
  EXPECT_NEAR(g[0], 0.08185f, 1e-5f);
}

TEST(CDTDWT2dBands, GainIsOneOutsideTheLevels) {
  CDTDWT2d t({16, 16}, 2);
  EXPECT_EQ(t.subbandGain(-1, 0, true), 1.0f);
  // Level 2 of a two-level transform counts as outside here, although subband accepts it for the
  // lowpass.
  EXPECT_EQ(t.subbandGain(2, 0, true), 1.0f);
  for (int l = 0; l < 2; ++l)
    for (int o : {0, 5, 9}) EXPECT_EQ(t.subbandGain(l, o, false), 0.0f);
}

// --- The one-level path through the wavelet-transform primitive ---------------------------

TEST(CWTLevel, AgreesWithTheRowFilterLevelAndInvertsIt) {
  const int W = 24, H = 16;
  const std::vector<float> in = randomPlane(W, H, 21);
  CWaveletPlane x({W, H}, 0, 5), o({W, H}, 0, 5);
  ASSERT_EQ(x.copyIn(in.data(), W * kF, {W, H}), 0);
  CDTDWT2dLevelWork work;
  for (bool first : {true, false})
    for (bool tree0 : {true, false}) {
      SCOPED_TRACE(testing::Message() << "first " << first << " tree0 " << tree0);
      // This path uses one family for both axes, so it corresponds to trees 00 and 11 of the
      // row-filter level only.
      const int fam = tree0 ? 0 : 1;
      LevelBands ref({W, H}), b({W, H});
      ASSERT_EQ(work.analyse(first, fam, fam, x, ref[0], ref[1], ref[2], ref[3]), 0);
      CWTLevelForward fwd;
      fwd.init(first, tree0);
      EXPECT_EQ(fwd.border, 5);
      ASSERT_EQ(fwd.run(x, b[0], b[1], b[2], b[3]), 0);
      for (int k = 0; k < 4; ++k) {
        for (int y = 0; y < H / 2; ++y)
          for (int xx = 0; xx < W / 2; ++xx) ASSERT_NEAR(*b[k].at(xx, y), *ref[k].at(xx, y), 1e-5) << "kind " << k + 1;
        // As with the row filters, the margins are filled before the inverse, which gets the bands
        // of this path and not the reference ones.
        b[k].wrapBorder();
      }
      CWTLevelInverse inv;
      inv.init(first, tree0);
      ASSERT_EQ(inv.run(b[0], b[1], b[2], b[3], o), 0);
      std::vector<float> out(in.size());
      ASSERT_EQ(o.copyOut(out.data(), W * kF, {W, H}), 0);
      EXPECT_LE(maxAbsDiff(in, out), 1e-5f);
    }
}

TEST(CWTLevel, RefusesMismatchedPlanesAndReportsSpecFailure) {
  // x4 differs from x only in its margin, 4 in place of 5. Here every mismatch gives 4, whereas
  // CDTDWT2dLevelWork returns 2 for planes that do not fit.
  CWaveletPlane x({16, 8}, 0, 5), x4({16, 8}, 0, 4);
  LevelBands b({16, 8}), other({8, 8});
  CWTLevelForward fwd;
  EXPECT_EQ(fwd.run(x, b[0], b[1], b[2], b[3]), 4);  // not initialised: border 0
  fwd.init(true, true);
  EXPECT_EQ(fwd.run(x4, b[0], b[1], b[2], b[3]), 4);
  EXPECT_EQ(fwd.run(x, other[0], other[1], other[2], other[3]), 4);
  // A single wrong band, in the last place, is enough, so checking only the first one would not
  // do.
  EXPECT_EQ(fwd.run(x, b[0], b[1], b[2], other[3]), 4);
  CWTLevelInverse inv;
  inv.init(false, false);
  EXPECT_EQ(inv.run(b[0], b[1], other[2], b[3], x), 4);

  // Set after the first init has succeeded, so that the failure hits the second init on the same
  // object.
  imaging::injectAllocFailures(1);
  try {
    inv.init(true, true);
    ADD_FAILURE() << "no raise";
  } catch (int e) {
    EXPECT_EQ(e, 1);
  }
  // The earlier init on this object had succeeded, so a failed one must not leave the old spec in
  // place.
  EXPECT_EQ(inv.spec, nullptr);
}

}  // namespace
