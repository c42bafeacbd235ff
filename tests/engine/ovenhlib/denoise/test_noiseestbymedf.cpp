// The median-filter noise estimator on planes whose answer is known: the worked step plane,
// the ratio table, synthetic Gaussian noise of known sigma, refused planes and settings.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ovenhlib/denoise/NoiseEstbyMedf.h"

namespace {

struct Plane {
  GIMG<float> img;
  Plane(int w, int h) : img(w, h) {}
  float& at(int x, int y) { return img.row(y)[x]; }
  bool same(const Plane& o) const {
    for (int y = 0; y < img.height; ++y)
      if (std::memcmp(img.row(y), o.img.row(y), sizeof(float) * img.width) != 0) return false;
    return true;
  }
};

// A gradient from 0.3 to 0.7 across the plane plus Gaussian noise of the given sigma.
void noisyRamp(Plane& p, float sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, sigma);
  for (int y = 0; y < p.img.height; ++y)
    for (int x = 0; x < p.img.width; ++x) p.at(x, y) = 0.3f + 0.4f * x / (p.img.width - 1) + noise(rng);
}

TEST(NoiseEstbyMedf, StepPlaneWithEveryPixelMaskedOut) {
  // 0.2 and 0.8 halves: every median level lies below the dark limit or above the mean, so
  // the walk passes every bin; the bin width 23 comes from the frame alone.
  Plane p(100, 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) p.at(x, y) = x < 50 ? 0.2f : 0.8f;
  NoiseEstbyMedf e;
  const float s = e.estNoise(&p.img);
  EXPECT_FLOAT_EQ(s, (32767.0f - 1.0f + 0.5f * 23.0f) / 32767.0f * 1.54f);
  EXPECT_EQ(e.sigma, s);
  EXPECT_FLOAT_EQ(e.minLevel, 6553.0f / 32767.0f);
  EXPECT_FLOAT_EQ(e.meanLevel, static_cast<float>(16383.5 / 32767.0));
}

TEST(NoiseEstbyMedf, RatioTable) {
  struct Case {
    float x, want;
  };
  const float halfway = 0.5f * (0.72558f + 0.61749f);
  const Case cases[] = {
      {0.9f, 0.0f},     {0.88207f, 0.0f}, {0.88206f, 0.5f},
      {0.85f, 0.5f},    {0.82103f, 0.5f}, {0.72558f, 0.6f},
      {halfway, 0.65f}, {0.42193f, 1.0f}, {0.26f, 1.4f + 0.1f * (0.28241f - 0.26f) / (0.28241f - 0.25626f)},
      {0.25626f, 0.5f},  // the table's own gap at its last knot, kept as it stands
      {0.2f, 1.5f},     {0.0f, 1.5f},
  };
  for (const Case& c : cases) EXPECT_NEAR(NoiseEstbyMedf::ratioValue(c.x), c.want, 1e-5) << c.x;
}

TEST(NoiseEstbyMedf, GaussianNoiseOfKnownSigma) {
  for (float sigma : {0.003f, 0.01f, 0.03f, 0.08f}) {
    Plane p(256, 192), before(256, 192);
    noisyRamp(p, sigma, 11);
    noisyRamp(before, sigma, 11);
    NoiseEstbyMedf e;
    float out[2] = {-7.0f, -7.0f};
    ASSERT_EQ(e.estimate(&p.img, out), 1);
    EXPECT_GT(out[0], 0.8f * sigma) << sigma;
    EXPECT_LT(out[0], 1.1f * sigma) << sigma;
    EXPECT_EQ(e.maskSize, 5);
    EXPECT_EQ(e.sigma, out[0]);
    EXPECT_NEAR(e.meanLevel, 0.5f, 0.01f);
    EXPECT_TRUE(p.same(before)) << "the plane comes back as it was";

    // The ratio value is the table's at s3 / s5.
    NoiseEstbyMedf three;
    three.maskSize = 3;
    const float s3 = three.estNoise(&p.img);
    EXPECT_EQ(e.estNoise(&p.img), out[0]);
    EXPECT_EQ(out[1], NoiseEstbyMedf::ratioValue(s3 / (out[0] + 1e-8f)));

    const float blocks = e.estNoiseByBlocks(&p.img);
    EXPECT_GT(blocks, 0.8f * sigma) << sigma;
    EXPECT_LT(blocks, 1.2f * sigma) << sigma;
  }
}

TEST(NoiseEstbyMedf, RefusedPlanesAndMaskSizes) {
  NoiseEstbyMedf e;
  float out[2] = {-7.0f, -7.0f};
  for (auto [w, h] : {std::pair{4, 100}, {100, 4}}) {
    Plane p(w, h);
    EXPECT_EQ(e.estNoise(&p.img), -1.0f);
    EXPECT_EQ(e.estNoiseByBlocks(&p.img), -1.0f);
    EXPECT_EQ(e.estimate(&p.img, out), 0);
    EXPECT_EQ(e.work0, nullptr);
  }
  EXPECT_EQ(e.estNoise(nullptr), -1.0f);
  EXPECT_EQ(out[0], -7.0f);

  // An unknown mask size is refused after the resize, with the plane and the levels untouched.
  Plane p(40, 30), before(40, 30);
  noisyRamp(p, 0.02f, 3);
  noisyRamp(before, 0.02f, 3);
  e.maskSize = 4;
  EXPECT_EQ(e.estNoise(&p.img), -1.0f);
  ASSERT_NE(e.work0, nullptr);
  EXPECT_EQ(e.work0->width, 40);
  EXPECT_EQ(e.sigma, 0.0f);
  EXPECT_TRUE(p.same(before));
}

TEST(NoiseEstbyMedf, WorkImagesFollowThePlaneSize) {
  NoiseEstbyMedf e;
  Plane a(40, 30), b(41, 30);
  noisyRamp(a, 0.02f, 1);
  noisyRamp(b, 0.02f, 2);
  e.estNoise(&a.img);
  GIMG<short>* w[3] = {e.work0, e.work1, e.work2};
  e.estNoise(&a.img);
  EXPECT_EQ(e.work0, w[0]);
  EXPECT_EQ(e.work1, w[1]);
  EXPECT_EQ(e.work2, w[2]);
  e.estNoise(&b.img);
  EXPECT_EQ(e.work0->width, 41);
  EXPECT_EQ(e.work1->width, 41);
  EXPECT_EQ(e.work2->width, 41);
}

TEST(NoiseEstbyMedf, BlocksNeedAPlaneWiderAndHigherThan36) {
  Plane p(36, 1000);
  noisyRamp(p, 0.02f, 4);
  NoiseEstbyMedf e;
  EXPECT_FLOAT_EQ(e.estNoiseByBlocks(&p.img), 1e-5f);
  EXPECT_NEAR(e.meanLevel, 0.5f, 0.01f);
}

}  // namespace
