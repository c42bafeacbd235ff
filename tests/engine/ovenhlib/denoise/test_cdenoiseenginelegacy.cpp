// The older generation of the denoise engine: CDenoiseEngine::runLegacy, the profile
// estimate, the alternative engine and its separable Gaussian kernel.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>

#include "imaging/resize.h"
#include "nlfixtures.h"
#include "ovenhlib/denoise/CDenoiseEngine.h"
#include "ovenhlib/denoise/CDenoiseEngineAlt.h"
#include "ovenhlib/denoise/NoiseEstbyMedf.h"
#include "ovenhlib/denoise/denoisepasses.h"
#include "ovenhlib/nonlocal/CImagePyramid.h"

namespace {

using nltest::Plane;

// Y a noisy ramp, C1 and C2 small noisy chroma, all w x h.
struct Planes {
  Plane y, c1, c2;
  GIMG<float>* p[3];
  Planes(int w, int h, unsigned seed) : y(new GIMG<float>(w, h)), c1(new GIMG<float>(w, h)), c2(new GIMG<float>(w, h)) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0, 0.03f);
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        y->row(r)[x] = 0.3f + 0.4f * x / w + n(rng);
        c1->row(r)[x] = 0.02f + n(rng) * 0.5f;
        c2->row(r)[x] = -0.01f + n(rng) * 0.5f;
      }
    p[0] = y.get();
    p[1] = c1.get();
    p[2] = c2.get();
  }
};

bool same(const GIMG<float>& a, const GIMG<float>& b) { return nltest::rmsDiff(a, b) == 0.0; }

const NoiseProfile kProfile{0.5f, 0.04f, 0, 0.5f, 0.014f, 0};

int runLegacy(CDenoiseEngine& e, Planes& p, float nl, float luma, float chroma) {
  return e.runLegacy(p.p, 0.01f, nl, 1.0f, 3.0f, 1.5f, 1.0f, 0, 0, luma, chroma);
}

TEST(DenoiseLegacy, BilateralSettingsAndOverrides) {
  const DenoiseBilateralSettings luma = denoisepasses::legacyLumaBilateral(1.0f, 0.04f, -1, -1);
  EXPECT_EQ(luma.spatialSampling, 18);
  EXPECT_FLOAT_EQ(luma.range, 0.5f * 0.04f + 0.1f);
  const DenoiseBilateralSettings over = denoisepasses::legacyLumaBilateral(0, 0.04f, 12.7f, 0.001f);
  EXPECT_EQ(over.spatialSampling, 12);
  EXPECT_FLOAT_EQ(over.range, 0.005f) << "at least 0.005";
  EXPECT_EQ(denoisepasses::legacyChromaBilateral(0.01f, 0.04f, -1, -1).spatialSampling, 0) << "0.01 is not above";
  const DenoiseBilateralSettings chroma = denoisepasses::legacyChromaBilateral(0.011f, 0.04f, -1, -1);
  EXPECT_EQ(chroma.spatialSampling, 8);
  EXPECT_FLOAT_EQ(chroma.range, 0.0053725503f);

  // Through the pass: the luma override smooths with smoothing 0, chroma 0.01 does nothing and
  // 0.011 smooths.
  CDenoiseEngine e;
  e.setup(kProfile, true, true);
  Planes a(64, 48, 1), ref(64, 48, 1);
  e.lumaSpatialOverride = 12;
  e.lumaRangeOverride = 0.05f;
  ASSERT_EQ(runLegacy(e, a, 0, 0, 0.01f), 0);
  EXPECT_FALSE(same(*a.y, *ref.y)) << "the override smooths";
  EXPECT_TRUE(same(*a.c1, *ref.c1) && same(*a.c2, *ref.c2));
  e.lumaSpatialOverride = -1;
  Planes b(64, 48, 1);
  ASSERT_EQ(runLegacy(e, b, 0, 0, 0.011f), 0);
  EXPECT_TRUE(same(*b.y, *ref.y));
  EXPECT_FALSE(same(*b.c1, *ref.c1));
}

// The high-quality older pass on odd sizes: the half-size chroma comes back in exactly the
// planes' size, and noise drops on all three planes.
TEST(DenoiseLegacy, HighQualityPassOnOddSizes) {
  CDenoiseEngine e;
  e.setup(kProfile, true, true);
  Planes p(65, 47, 2), before(65, 47, 2);
  ASSERT_EQ(runLegacy(e, p, 1.2f, 0, 0), 0);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(same(*p.p[i], *before.p[i])) << i;
  Planes small(31, 47, 3), untouched(31, 47, 3);
  EXPECT_EQ(runLegacy(e, small, 1.2f, 0, 0), 4);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(same(*small.p[i], *untouched.p[i]));
}

TEST(DenoiseLegacy, ProfileEstimate) {
  Plane flat(new GIMG<float>(128, 96));
  for (int r = 0; r < 96; ++r)
    for (int x = 0; x < 128; ++x) flat->row(r)[x] = 0.4f;
  NoiseProfile out{};
  EXPECT_EQ(CDenoiseEngine::estimateProfile(*flat, out), 1);
  EXPECT_NEAR(out.levelFine, 0.4f, 1e-5);
  EXPECT_EQ(out.levelCoarse, out.levelFine);
  // The estimator quantises to 16 bits; a flat plane measures next to nothing.
  EXPECT_LT(out.sigmaFine, 0.002f);
  EXPECT_LT(out.sigmaCoarse, 0.002f);
  Planes noisy(128, 96, 4);
  NoiseProfile n{};
  CDenoiseEngineAlt::estimateProfile(*noisy.y, n);
  EXPECT_GT(n.sigmaFine, n.sigmaCoarse) << "half size averages noise away";
  EXPECT_NEAR(n.sigmaFine, 1.5 * 0.03, 0.02);
}

TEST(DenoiseEngineAlt, GeometryAndRun) {
  const DenoiseMatchGeometry g = CDenoiseEngineAlt::matchGeometry({0.8f, 0.1f, 0, 0.8f, 0.03f, 0}, true, true);
  EXPECT_EQ(g.maxStack, 8);
  EXPECT_EQ(g.blockSize, 8);
  EXPECT_EQ(g.step, 4);
  EXPECT_EQ(g.searchSize, 24);
  const DenoiseMatchGeometry mid = CDenoiseEngineAlt::matchGeometry({0.8f, 0.15f, 0, 0.8f, 0.05f, 0}, true, true);
  EXPECT_EQ(mid.searchSize, 32);

  CDenoiseEngineAlt e;
  e.setup({0.8f, 0.1f, 0, 0.8f, 0.03f, 0}, true, true);
  EXPECT_EQ(e.nlDenoiser, nullptr);
  Planes p(40, 30, 5), before(40, 30, 5);
  ASSERT_EQ(e.run(p.p, 0.01f, 1.2f, 1.0f, 3, 1.5f, 1, 0, 0, 0), 0);
  ASSERT_NE(e.nlDenoiser, nullptr);
  EXPECT_EQ(e.nlDenoiser->exclusionX, 1);
  EXPECT_EQ(e.nlDenoiser->spectralGain, nullptr);
  EXPECT_FALSE(same(*p.y, *before.y));
}

TEST(SepGaussKernel, SetupAndTaps) {
  SepGaussKernel k;
  EXPECT_EQ(k.setup(2, 1.0f), 4);
  EXPECT_EQ(k.setup(513, 1.0f), 4);
  EXPECT_EQ(k.taps, nullptr);
  ASSERT_EQ(k.setup(3, 1.0f), 0);
  const double e = std::exp(-0.5), sum = 1 + 2 * e;
  EXPECT_NEAR(k.taps[0], e / sum, 1e-6);
  EXPECT_NEAR(k.taps[1], 1 / sum, 1e-6);
  EXPECT_NEAR(k.taps[2], e / sum, 1e-6);

  // A constant plane stays constant with mirrored edges.
  Plane src(new GIMG<float>(20, 10)), dst(new GIMG<float>(20, 10));
  for (int r = 0; r < 10; ++r)
    for (int x = 0; x < 20; ++x) src->row(r)[x] = 0.25f;
  EXPECT_EQ(k.apply(*src, *dst), 0);
  for (int r = 0; r < 10; ++r)
    for (int x = 0; x < 20; ++x) EXPECT_NEAR(dst->row(r)[x], 0.25f, 1e-6);
}

// The estimate against a direct reading of its two levels: both levels the mean of the
// half-size Gaussian level, the median-residual sigmas of the full- and half-size levels
// raised by half, their ratios as they come.
TEST(DenoiseLegacy, ProfileEstimateReadsBothPyramidLevels) {
  Planes noisy(160, 120, 8);
  CImagePyramid pyramid;
  pyramid.build(*noisy.y, 1, false);
  const GIMG<float>& half = *pyramid.level(1);
  double mean = 0;
  for (int r = 0; r < half.height; ++r)
    for (int x = 0; x < half.width; ++x) mean += half.row(r)[x];
  mean /= static_cast<double>(half.width) * half.height;
  float fine[2] = {0, 0}, coarse[2] = {0, 0};
  NoiseEstbyMedf fineEstimator, coarseEstimator;
  ASSERT_EQ(fineEstimator.estimate(pyramid.level(0), fine), 1);
  ASSERT_EQ(coarseEstimator.estimate(pyramid.level(1), coarse), 1);
  ASSERT_NE(fine[0], coarse[0]);

  NoiseProfile out{};
  ASSERT_EQ(CDenoiseEngine::estimateProfile(*noisy.y, out), 1);
  EXPECT_NEAR(out.levelFine, mean, 1e-6);
  EXPECT_EQ(out.levelCoarse, out.levelFine);
  EXPECT_EQ(out.sigmaFine, 1.5f * fine[0]);
  EXPECT_EQ(out.ratioFine, fine[1]);
  EXPECT_EQ(out.sigmaCoarse, 1.5f * coarse[0]);
  EXPECT_EQ(out.ratioCoarse, coarse[1]);
}

// The older coarse pass against its steps: both chroma planes at half size (cubic), filtered
// with the half-size luma, matched on it and on the chroma average times half the guide
// weight, with strength 2 x nlStrength (refine set), the coarse sigma, exclusion 1 and
// spectral sigma 0.5 for sharpness 1; then enlarged back (cubic). The chroma planes are what
// the pass leaves of them when no smoothing follows. One thread, so that the block-matching
// sums come in one order.
TEST(DenoiseLegacy, CoarsePassFiltersTheChromaWithTheHalfSizeLuma) {
  omp_set_num_threads(1);
  CDenoiseEngine engine, direct;
  engine.setup(kProfile, true, true);
  direct.setup(kProfile, true, true);
  Planes got(96, 80, 9), want(96, 80, 9);
  ASSERT_EQ(engine.runLegacy(got.p, 0.01f, 1.2f, 1.0f, 3.0f, 1.5f, 1.0f, 0, 0, 0, 0), 0);

  const int w = 96, h = 80;
  CImagePyramid pyramid;
  pyramid.build(*want.y, 1, false);
  GIMG<float>& level1 = *pyramid.level(1);
  const int hw = level1.width, hh = level1.height;
  GIMG<float> c1(hw, hh), c2(hw, hh), guide(hw, hh), coarse(hw, hh), c1Out(hw, hh), c2Out(hw, hh);
  imaging::resizeCubic32fC1(want.c1->data, want.c1->step, {w, h}, c1.data, c1.step, {hw, hh}, 0.5, 0.5);
  imaging::resizeCubic32fC1(want.c2->data, want.c2->step, {w, h}, c2.data, c2.step, {hw, hh}, 0.5, 0.5);
  for (int r = 0; r < hh; ++r)
    for (int x = 0; x < hw; ++x) {
      coarse.row(r)[x] = level1.row(r)[x];
      guide.row(r)[x] = (c1.row(r)[x] + c2.row(r)[x]) * 0.5f;
    }
  CNLImDnCn& nl = direct.matchDenoiser();
  nl.setParams(0.01f, 2.0f * 1.2f, 3.0f, kProfile.sigmaCoarse, 1.5f, 0.03f, 1.5f, 1, 0.5f);
  GIMG<float>* match[2] = {&coarse, &guide};
  GIMG<float>* src[3] = {&coarse, &c1, &c2};
  GIMG<float>* out[3] = {&level1, &c1Out, &c2Out};
  nl.denoise(2, match, &coarse, nullptr, 3, src, out);
  imaging::resizeCubic32fC1(c1Out.data, c1Out.step, {hw, hh}, want.c1->data, want.c1->step, {w, h}, 2.0, 2.0);
  imaging::resizeCubic32fC1(c2Out.data, c2Out.step, {hw, hh}, want.c2->data, want.c2->step, {w, h}, 2.0, 2.0);
  omp_set_num_threads(omp_get_num_procs());

  EXPECT_TRUE(same(*got.c1, *want.c1));
  EXPECT_TRUE(same(*got.c2, *want.c2));
  Planes before(96, 80, 9);
  EXPECT_GT(nltest::rmsDiff(*got.c1, *before.c1), 1e-3) << "the pass filtered the chroma";
}

TEST(SepGaussKernel, RefusesADestinationSmallerThanItsSource) {
  SepGaussKernel k;
  ASSERT_EQ(k.setup(5, 1.0f), 0);
  Plane src(new GIMG<float>(20, 10));
  for (int r = 0; r < 10; ++r)
    for (int x = 0; x < 20; ++x) src->row(r)[x] = 0.25f + 0.01f * x;
  struct Size {
    int w, h;
  };
  for (const Size s : {Size{19, 10}, Size{20, 9}, Size{4, 4}}) {
    Plane dst(new GIMG<float>(s.w, s.h));
    for (int r = 0; r < s.h; ++r)
      for (int x = 0; x < s.w; ++x) dst->row(r)[x] = 0.75f;
    EXPECT_EQ(k.apply(*src, *dst), 2) << s.w << "x" << s.h;
    for (int r = 0; r < s.h; ++r)
      for (int x = 0; x < s.w; ++x) ASSERT_EQ(dst->row(r)[x], 0.75f);
  }
  // A larger destination takes the filtered source in its top-left corner.
  Plane wide(new GIMG<float>(24, 12));
  EXPECT_EQ(k.apply(*src, *wide), 0);
  EXPECT_NEAR(wide->row(5)[10], 0.35f, 1e-5);
}

}  // namespace
