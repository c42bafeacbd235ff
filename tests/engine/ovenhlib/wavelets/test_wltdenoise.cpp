// Wavelet-threshold denoising: the residual stage against direct convolutions with the
// oriented bank (gains at their floor and near 1), its refusals, and the whole unit on
// noisy colour planes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "imagecheck.h"
#include "ovenhlib/wavelets/WLTDenoise.h"
#include "vxlib/waveletedge/tdwl_1s.h"

namespace {

using imagecheck::deviation;

// Writes only the region, not the whole allocation. Calls with the same seed and size repeat the
// same noise pattern.
void fillNoise(GIMG<float>& img, float mean, float sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> n(mean, sigma);
  for (int y = 0; y < img.roiHeight; ++y)
    for (int x = 0; x < img.roiWidth; ++x) img.roiRow(y)[x] = n(rng);
}

// Packs the region without row gaps, so pixel (x, y) sits at y * roiWidth + x.
std::vector<float> snapshot(const GIMG<float>& img) {
  std::vector<float> v;
  for (int y = 0; y < img.roiHeight; ++y) v.insert(v.end(), img.roiRow(y), img.roiRow(y) + img.roiWidth);
  return v;
}

// Sum over orientations 0..k-1 of the even kernels' convolution, at an interior pixel.
double evenSum(const std::vector<float>& p, int w, int x, int y, int k) {
  // True convolution: kernel row j pairs with image row y + 4 - j, so j = 0 reads four rows below
  // the pixel and j = 8 four rows above. The pixel must therefore lie at least 4 from each border.
  const TdwlBank* bank = tdwlBank(8);
  double s = 0;
  for (int o = 0; o < k; ++o)
    for (int j = 0; j < 9; ++j)
      for (int i = 0; i < 9; ++i) s += bank->even(o)[j * 9 + i] * p[(y + 4 - j) * w + x + 4 - i];
  return s;
}

// p holds the addresses of the object's own planes, in the pointer form the denoiser takes. Those
// pointers stay valid only as long as the object lives.
struct Planes {
  GIMG<float> a, b, c;
  GIMG<float>* p[3] = {&a, &b, &c};
  Planes(int w, int h, float sigma, unsigned seed) : a(w, h), b(w, h), c(w, h) {
    fillNoise(a, 0.0f, sigma, seed);
    fillNoise(b, 0.0f, sigma, seed + 1);
    fillNoise(c, 0.0f, sigma, seed + 2);
  }
};

TEST(WLTDenoise, ResidualStageSumsGainedEvenResponsesInsideAKeptFrame) {
  struct Case {
    int orientations;
    float s0, s1;
    double gain, tolerance;  // every gain at its floor of 0.1, or close to 1
  };
  // Strengths of 1e6 hold the gains at the floor of 0.1, where the result is nearly exact.
  // Strength 0 brings them only close to 1, hence the wider tolerance.
  for (const Case c : {Case{8, 1e6f, 1e6f, 0.1, 1e-6}, Case{1, 1e6f, 1e6f, 0.1, 1e-6}, Case{8, 0, 0, 1.0, 2e-3},
                       Case{3, 0, 0, 1.0, 2e-3}}) {
    SCOPED_TRACE(testing::Message() << "K=" << c.orientations << " s0=" << c.s0);
    const int w = 37, h = 30;
    Planes planes(w, h, 0.1f, 11);
    std::vector<float> before[3];
    // tdwltDn works in place, so the expected sums need the input saved beforehand.
    for (int i = 0; i < 3; ++i) before[i] = snapshot(*planes.p[i]);
    WLTDenoise d;
    d.orientations = c.orientations;
    const float strengths[2] = {c.s0, c.s1};
    ASSERT_EQ(d.tdwltDn(planes.p, strengths), 1);
    for (int i = 0; i < 3; ++i) {
      double err = 0;
      int n = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const float got = planes.p[i]->row(y)[x];
          // The 9 x 9 kernels don't fit within 4 pixels of the border, and there the input must
          // remain bit for bit. That leaves 29 x 22 = 638 inner pixels of the 37 x 30 plane.
          if (x < 4 || y < 4 || x >= w - 4 || y >= h - 4) {
            ASSERT_EQ(got, before[i][y * w + x]) << "frame " << x << "," << y;
          } else {
            err += std::abs(got - c.gain * evenSum(before[i], w, x, y, c.orientations));
            ++n;
          }
        }
      // Compares the mean error over the inner pixels, not the largest one.
      EXPECT_LT(err / n, c.tolerance) << "plane " << i;
    }
  }
}

TEST(WLTDenoise, ResidualStageRefusesSmallPlanesMismatchedPlanesAndBadCounts) {
  const float strengths[2] = {0.01f, 0.01f};
  WLTDenoise d;
  // A width of 24 is too small despite the height of 100, while the 25 x 25 planes below are
  // accepted.
  Planes small(24, 100, 0.1f, 1), mismatched(40, 40, 0.1f, 2);
  GIMG<float> other(40, 41);
  mismatched.p[2] = &other;
  for (GIMG<float>* const* p : {small.p, mismatched.p}) {
    const auto before = snapshot(*p[0]);
    EXPECT_EQ(d.tdwltDn(p, strengths), 0);
    EXPECT_EQ(snapshot(*p[0]), before);
  }
  Planes ok(25, 25, 0.1f, 3);
  // 0 and 9 lie just outside the range 1..8 of usable orientation counts.
  for (int k : {0, 9}) {
    d.orientations = k;
    EXPECT_EQ(d.tdwltDn(ok.p, strengths), 0);
  }
  d.orientations = 8;
  // The same planes pass once the count is valid again, so the count alone caused the refusals
  // above.
  EXPECT_EQ(d.tdwltDn(ok.p, strengths), 1);
}

TEST(WLTDenoise, SplitBandsKeepsTheSum) {
  GIMG<float> a(30, 30), b(30, 30), c(30, 29);
  fillNoise(a, 0.5f, 0.1f, 4);
  const auto before = snapshot(a);
  EXPECT_EQ(splitBands(a, c), 0);
  EXPECT_EQ(snapshot(a), before);
  // a keeps the low part and b receives the high part. The refused call before it must leave a as
  // it was, or the sum below would not match.
  ASSERT_EQ(splitBands(a, b), 1);
  double highEnergy = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) {
      ASSERT_NEAR(a.row(y)[x] + b.row(y)[x], before[y * 30 + x], 1e-6f);
      highEnergy += std::abs(b.row(y)[x]);
    }
  // Noise with sigma 0.1 has a mean absolute value of about 0.08, so 0.03 asks for a good share of
  // it in b.
  EXPECT_GT(highEnergy / 900, 0.03);  // the noise went into the high part
}

TEST(WLTDenoise, DenoisesColourPlanesAndReturnsSmallOnesAlmostUnchanged) {
  const float strengths[2] = {0.02f, 0.02f};
  WLTDenoise d;
  {
    GIMG<float> r(64, 48), g(64, 48), b(64, 48);
    fillNoise(r, 0.5f, 0.04f, 5);
    fillNoise(g, 0.4f, 0.04f, 6);
    fillNoise(b, 0.3f, 0.04f, 7);
    GIMG<float>* p[3] = {&r, &g, &b};
    const double before = deviation(g, 8);
    ASSERT_EQ(d.wltDenoise(p, strengths), 0);
    EXPECT_LT(deviation(g, 8), 0.5 * before);
    // The smoothing must keep the plane's level, here the mean of 0.4, as well as reduce the
    // noise.
    EXPECT_NEAR(g.row(24)[32], 0.4f, 0.05f);
  }
  {
    Planes small(24, 100, 0.05f, 8);
    for (GIMG<float>* p : small.p)
      for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 24; ++x) p->row(y)[x] += 0.5f;
    const auto before = snapshot(small.b);
    // At 24 columns the residual stage refuses, as tested above, yet the whole call still returns
    // 0 and gives the planes back nearly unchanged.
    ASSERT_EQ(d.wltDenoise(small.p, strengths), 0);
    const auto after = snapshot(small.b);
    for (std::size_t i = 0; i < before.size(); ++i) ASSERT_NEAR(after[i], before[i], 1e-4f) << i;
  }
}

TEST(WLTDenoise, RefusedPlanesComeBackUnchanged) {
  const float strengths[2] = {0.02f, 0.02f};
  WLTDenoise d;
  GIMG<float> r(40, 30), g(44, 30), b(40, 30), tall(40, 31);
  // g's region is a 40 x 30 window of a wider image: the smoothing refuses it after r was
  // already smoothed, and r gets its residual back.
  g.shiftRoi(4, 0);
  for (GIMG<float>* p : {&r, &g, &b}) fillNoise(*p, 0.5f, 0.05f, 9);
  const auto rBefore = snapshot(r), gBefore = snapshot(g);
  GIMG<float>* p[3] = {&r, &g, &b};
  EXPECT_EQ(d.wltDenoise(p, strengths), 2);
  // r was split and summed again, so it matches only within rounding. g was never smoothed and
  // must match exactly.
  const auto rAfter = snapshot(r);
  for (std::size_t i = 0; i < rBefore.size(); ++i) ASSERT_NEAR(rAfter[i], rBefore[i], 1e-6f) << i;
  EXPECT_EQ(snapshot(g), gBefore);

  GIMG<float>* mismatched[3] = {&r, &tall, &b};
  // The taller plane is refused before any work starts, so r must now be exactly equal to its
  // state after the previous call.
  EXPECT_EQ(d.wltDenoise(mismatched, strengths), 2);
  EXPECT_EQ(snapshot(r), rAfter);
}

}  // namespace
