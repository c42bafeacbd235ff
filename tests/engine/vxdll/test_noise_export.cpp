// Tests of lumeno_if (the noise-estimation export).
// The noise-estimation export, called through the shared library as the editor does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ovilumeno40.h"

namespace {

using EstimateFn = decltype(&ovDenoiseEstNoise);

EstimateFn estimateFn() {
  static void* lib = dlopen(LUMENO_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
  return lib ? reinterpret_cast<EstimateFn>(dlsym(lib, "ovDenoiseEstNoise")) : nullptr;
}

// An interleaved RGB host image (type 1 or 3) with R = G = B, so that the luma carries the
// samples' noise unchanged.
struct Grey {
  int type, w, h;
  std::vector<unsigned short> samples;  // one value a pixel, host scale
  Grey(int t, int w_, int h_) : type(t), w(w_), h(h_), samples(static_cast<std::size_t>(w_) * h_) {}
  int full() const { return type == 1 ? 256 : 32768; }
  void set(int x, int y, double v) {
    samples[static_cast<std::size_t>(y) * w + x] =
        static_cast<unsigned short>(std::clamp(std::lround(v * full()), 0L, type == 1 ? 255L : 32768L));
  }
  std::vector<unsigned char> host() const {
    const int bpc = type == 1 ? 1 : 2;
    std::vector<unsigned char> out(samples.size() * 3 * bpc);
    for (std::size_t i = 0; i < samples.size(); ++i)
      for (int c = 0; c < 3; ++c) {
        if (type == 1)
          out[3 * i + c] = static_cast<unsigned char>(samples[i]);
        else
          reinterpret_cast<unsigned short*>(out.data())[3 * i + c] = samples[i];
      }
    return out;
  }
  int rowBytes() const { return w * 3 * (type == 1 ? 1 : 2); }
};

struct Result {
  int code;
  float p[6];
};

Result estimate(const Grey& g) {
  const std::vector<unsigned char> bytes = g.host();
  Result r{};
  r.code = estimateFn()(bytes.data(), g.type, g.rowBytes(), g.w, g.h, r.p);
  return r;
}

// Normal noise of `sigma` (full scale 1) on a gentle ramp from 0.45 to 0.65 across the rows.
void noisyRamp(Grey& g, double sigma, unsigned seed, int x0 = 0, int x1 = -1) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, sigma);
  if (x1 < 0) x1 = g.w;
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) {
      const double base = 0.45 + 0.2 * x / g.w;
      g.set(x, y, x >= x0 && x < x1 ? base + noise(rng) : base);
    }
}

TEST(NoiseExport, FlatImageGivesItsLevelAndNoNoise) {
  ASSERT_NE(estimateFn(), nullptr);
  for (int type : {1, 3})
    for (double grey : {0.0, 0.25, 0.5, 0.9}) {
      Grey g(type, 300, 200);
      for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) g.set(x, y, grey);
      const Result r = estimate(g);
      ASSERT_EQ(r.code, 1);
      // Samples are read as (v + 0.49) / full scale, and the level is taken on 16 bits.
      const double level = (std::lround(grey * g.full()) + 0.49) / g.full();
      EXPECT_NEAR(r.p[0], level, 1.5 / 32767) << type << " " << grey;
      EXPECT_EQ(r.p[3], r.p[0]);
      EXPECT_EQ(r.p[2], 0.0f);
      EXPECT_EQ(r.p[5], 0.0f);
      // The estimator's floor is half a histogram bin, far below one 8-bit level.
      EXPECT_GE(r.p[1], 0.0f);
      EXPECT_LT(r.p[1], 0.001f) << type << " " << grey;
      EXPECT_EQ(r.p[4], 0.35f * r.p[1]);
    }
}

TEST(NoiseExport, KnownSigmaOfSyntheticNoise) {
  for (int type : {1, 3}) {
    float previous = 0;
    for (double sigma : {0.02, 0.05}) {
      Grey g(type, 640, 480);
      noisyRamp(g, sigma, 11);
      const Result r = estimate(g);
      ASSERT_EQ(r.code, 1);
      const double s = r.p[1] / 1.4;
      EXPECT_GT(s, 0.75 * sigma) << type << " " << sigma;
      EXPECT_LT(s, 1.25 * sigma) << type << " " << sigma;
      EXPECT_GT(r.p[1], previous);
      previous = r.p[1];
      EXPECT_NEAR(r.p[0], 0.55, 0.01);
      EXPECT_EQ(r.p[3], r.p[0]);
      EXPECT_FLOAT_EQ(r.p[4], 0.35f * r.p[1]);
      EXPECT_EQ(r.p[2], 0.0f);
      EXPECT_EQ(r.p[5], 0.0f);
    }
  }
}

// The window takes 2048 columns from 2 * ((width - 2048) / 4) on wide images and the width
// rounded down to 4 from 0 on narrower ones: noise only outside it goes unseen (but for the
// estimator's floor of half a histogram bin), noise only inside it is measured.
TEST(NoiseExport, MeasuresOnlyItsWindow) {
  struct Case {
    int width, first, end;
  };
  for (const Case c : {Case{5000, 1476, 3524}, Case{2047, 0, 2044}}) {
    Grey outside(1, c.width, 64), inside(1, c.width, 64);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 0.05);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < c.width; ++x) {
        const bool in = x >= c.first && x < c.end;
        outside.set(x, y, 0.5 + (in ? 0 : noise(rng)));
        inside.set(x, y, 0.5 + (in ? noise(rng) : 0));
      }
    const float seen = estimate(inside).p[1];
    EXPECT_GT(seen, 1.4f * 0.04f) << c.width;
    EXPECT_LT(estimate(outside).p[1], 0.05f * seen) << c.width;
  }
}

TEST(NoiseExport, RefusesWhatItCannotMeasure) {
  Grey g(1, 64, 64);
  noisyRamp(g, 0.02, 1);
  const std::vector<unsigned char> bytes = g.host();
  struct Case {
    const void* pixels;
    int type, rowBytes, w, h;
  };
  const Case cases[] = {
      {nullptr, 1, 192, 64, 64},      {bytes.data(), 7, 192, 64, 64}, {bytes.data(), 2, 192, 64, 64},
      {bytes.data(), 1, 192, 7, 64},  // a window of 4 columns, too narrow for the median masks
      {bytes.data(), 1, 192, 64, 7},  {bytes.data(), 1, 192, 0, 64},  {bytes.data(), 1, 192, 64, -5},
      {bytes.data(), 1, 100, 64, 64},  // row step shorter than a row
  };
  for (const Case& c : cases) {
    float p[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(estimateFn()(c.pixels, c.type, c.rowBytes, c.w, c.h, p), -2) << c.type << " " << c.w << "x" << c.h;
    EXPECT_TRUE(std::all_of(p, p + 6, [](float v) { return v == 9; }));
  }
  float p[6];
  EXPECT_EQ(estimateFn()(bytes.data(), 1, 192, 64, 64, nullptr), -2);
  EXPECT_EQ(estimateFn()(bytes.data(), 1, 192, 8, 8, p), 1) << "the smallest image it measures";
}

}  // namespace
