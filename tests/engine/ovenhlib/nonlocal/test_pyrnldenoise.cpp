// The pyramid non-local-means pipeline and its band-noise estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "ovenhlib/nonlocal/PyrNLDenoise.h"

namespace {

// A smooth colour scene, with Gaussian noise of `sigma` when asked.
void fill(IMG3<float>& img, float sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> n(0, sigma);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      for (int c = 0; c < 3; ++c)
        img.row(y)[3 * x + c] =
            0.3f + 0.15f * c + 0.2f * std::sin(0.05f * x + c) * std::cos(0.04f * y) + (sigma > 0 ? n(rng) : 0);
}

std::vector<float> samples(const IMG3<float>& img) {
  std::vector<float> v;
  for (int y = 0; y < img.height; ++y) v.insert(v.end(), img.row(y), img.row(y) + 3 * img.width);
  return v;
}

TEST(PyrNLDenoise, FlatImagesMeasureNoNoise) {
  IMG3<float> flat(512, 512);
  for (int y = 0; y < 512; ++y)
    for (int i = 0; i < 3 * 512; ++i) flat.row(y)[i] = 0.5f;
  PyrNLContext c;
  EXPECT_EQ(estimateNoisePyrNL(c, flat), 0);
  EXPECT_EQ(estimateBandNoise(c), 1);
  for (int ch = 0; ch < 3; ++ch)
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(c.bandNoise[ch][i], 0.0f) << ch << " " << i;
}

TEST(PyrNLDenoise, RefusalsLeaveTheImage) {
  IMG3<float> img(96, 80);
  fill(img, 0.05f, 1);
  const std::vector<float> before = samples(img);
  PyrNLContext quiet;
  for (float& s : quiet.channelStrength) s = 0.05f;
  EXPECT_EQ(denoisePyrNL(quiet, img, false), 0);

  PyrNLContext deep;
  deep.levels = 5;  // tables filled for four levels only
  EXPECT_EQ(denoisePyrNL(deep, img, false), 4);
  deep.levels = 6;
  EXPECT_EQ(estimateNoisePyrNL(deep, img), 4);

  IMG3<float> tiny(40, 40);
  fill(tiny, 0.05f, 2);
  const std::vector<float> tinyBefore = samples(tiny);
  PyrNLContext c;
  EXPECT_EQ(estimateNoisePyrNL(c, tiny), 0);
  EXPECT_EQ(estimateBandNoise(c), 0) << "40 less the margin 12 is under 16";
  EXPECT_EQ(denoisePyrNL(c, tiny, true), 7);
  EXPECT_EQ(samples(tiny), tinyBefore);
  EXPECT_EQ(samples(img), before);
}

// High-frequency energy: the mean absolute difference of horizontal neighbours.
double roughness(const IMG3<float>& img) {
  double s = 0;
  for (int y = 0; y < img.height; ++y)
    for (int i = 3; i < 3 * img.width; ++i) s += std::fabs(img.row(y)[i] - img.row(y)[i - 3]);
  return s / (static_cast<double>(img.height) * 3 * (img.width - 1));
}

// The estimate sees the noise on the finest band; the pass changes the image, and lower
// level factors leave less of the bands' detail.
TEST(PyrNLDenoise, DenoisesAndScalesLevels) {
  IMG3<float> noisy(256, 192);
  fill(noisy, 0.04f, 3);
  auto runWith = [&](float factor) {
    auto out = std::make_unique<IMG3<float>>(256, 192);
    for (int y = 0; y < 192; ++y) std::copy(noisy.row(y), noisy.row(y) + 3 * 256, out->row(y));
    PyrNLContext c;
    for (int i = 0; i < 3; ++i) c.levelFactor[i] = factor;
    EXPECT_EQ(denoisePyrNL(c, *out, true), 0);
    EXPECT_GT(c.bandNoise[0][0], c.bandNoise[0][2]) << "the noise lives in the finest band";
    return out;
  };
  const auto one = runWith(1.0f), half = runWith(0.5f), none = runWith(0.0f);
  EXPECT_NE(samples(*one), samples(noisy));
  EXPECT_LT(roughness(*half), roughness(*one));
  EXPECT_LT(roughness(*none), roughness(*half));
}

// A band's noise read directly: the median, over the band less its margin, of the diagonal
// difference |v(x, y) - v(x + s, y + s)| x 2550 rounded, plus 2, at most 255, as
// (median - 2) x 1.048 / 2550.
float directBandNoise(const GIMG<float>& band, int margin, int s) {
  const int w = band.width - margin, h = band.height - margin;
  std::vector<int> v;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float d = std::fabs(band.row(y)[x] - band.row(y + s)[x + s]) * 2550.0f;
      v.push_back(std::min(255, static_cast<int>(std::min(std::nearbyint(d), 255.0f)) + 2));
    }
  std::sort(v.begin(), v.end());
  const std::size_t half = v.size() / 2;
  const int k = half == 0 ? 1 : v[half - 1];
  return static_cast<float>((k - 2) * 1.048 / 10 / 255);
}

// Margins 2^levels + 4 at level 0, halved per level; diagonal offsets 4, 2, 1, 1.
TEST(PyrNLDenoise, BandNoiseIsTheMedianDiagonalDifference) {
  IMG3<float> noisy(256, 192);
  fill(noisy, 0.02f, 7);
  const int offsets[4] = {4, 2, 1, 1};
  for (int levels : {2, 3}) {
    PyrNLContext c;
    c.levels = levels;
    ASSERT_EQ(estimateNoisePyrNL(c, noisy), 0);
    for (int ch = 0; ch < 3; ++ch) {
      int margin = (1 << levels) + 4;
      for (int i = 0; i <= levels; ++i, margin /= 2)
        EXPECT_EQ(c.bandNoise[ch][i], directBandNoise(*c.channelPyramids[ch]->level(i), margin, offsets[i]))
            << levels << " levels, channel " << ch << " band " << i;
    }
    EXPECT_GT(c.bandNoise[0][0], 0.005f) << "the noise shows in the finest band";
  }
}

}  // namespace
