/*
 * Checks CBLFRGB, which smooths byte planes in place with weights taken from guide planes, by
 * demanding the same bytes as a per-pixel reference. Planes supplies random images with padded
 * rows, and reference repeats the integer weights and float sums in a fixed order so that even
 * rounding agrees. Expected results and snapshots are made before the call, since the value planes
 * are overwritten and may also serve as guides. Further tests cover a guide edge that must stop
 * mixing and arguments that must be refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ovenhlib/bilateral/CBLF8u.h"

namespace {

// Each row carries five extra bytes, also filled with random values, so using the width where the
// step belongs would read wrong samples. Comparing whole vectors also reveals writes into that
// padding. Copying a Planes duplicates its bytes, which makes a copy a true snapshot, whereas ptrs
// and cptrs only lend addresses.
struct Planes {
  int w, h, step;
  std::vector<std::vector<unsigned char>> data;
  Planes(int w, int h, int n, std::mt19937& rng, int spread) : w(w), h(h), step(w + 5), data(n) {
    std::uniform_int_distribution<int> u(0, spread);
    // Values are centred near 128: a spread of 60 gives 98 to 158, and 255 gives 1 to 256 with the
    // top clamped to 255.
    const int base = 128 - spread / 2;
    for (auto& p : data) {
      p.resize(static_cast<std::size_t>(step) * h);
      for (auto& v : p) v = static_cast<unsigned char>(std::clamp(base + u(rng), 0, 255));
    }
  }
  std::vector<unsigned char*> ptrs() {
    std::vector<unsigned char*> v;
    for (auto& p : data) v.push_back(p.data());
    return v;
  }
  std::vector<const unsigned char*> cptrs() const {
    std::vector<const unsigned char*> v;
    for (auto& p : data) v.push_back(p.data());
    return v;
  }
};

// The filter per pixel: 8-bit weights as stated, float sums in offset order, rounded half
// to even.
Planes reference(const Planes& values, const Planes& guides, int R, float rangeSigma, float spatialSigma, float cw) {
  // Starting from a copy carries the border of R pixels and the padding through unchanged, and
  // keeps the sums reading unfiltered values.
  Planes out = values;
  const float centre = 255.0f * cw;
  for (int y = R; y < values.h - R; ++y)
    for (int x = R; x < values.w - R; ++x) {
      float s = centre;
      std::vector<float> a;
      for (const auto& p : values.data) a.push_back(p[y * values.step + x] * centre);
      for (int dy = -R; dy <= R; ++dy)
        for (int dx = -R; dx <= R; ++dx) {
          if (dx == 0 && dy == 0) continue;
          const float ws = std::exp(-static_cast<float>(dx * dx + dy * dy) / ((2 * spatialSigma) * spatialSigma));
          const int b = static_cast<int>(ws * 128);
          int d = 0;
          for (const auto& g : guides.data)
            d = std::min(255, d + std::abs(g[(y + dy) * guides.step + x + dx] - g[y * guides.step + x]));
          const double q = d / static_cast<double>(rangeSigma);
          const int t = static_cast<int>(255.0 * std::exp(-3.0 * q * q));
          // Both factors are truncated before the product is rounded. For d = 10, rangeSigma 20,
          // spatialSigma 1.5 and a direct neighbour, t = 120 and b = 102, so W = 95.625 rounds to
          // 96. The centre's weight 255 * cw is not rounded: cw = 0.1 gives 25.5.
          const int W = std::min(255, static_cast<int>(std::nearbyint(t * b / 128.0)));
          for (std::size_t c = 0; c < a.size(); ++c)
            a[c] += static_cast<float>(W) * values.data[c][(y + dy) * values.step + x + dx];
          s += static_cast<float>(W);
        }
      // Multiplying by a float reciprocal can differ in the last bit from dividing, which matters
      // near a rounding tie because the bytes are compared exactly.
      const float inv = 1.0f / s;
      for (std::size_t c = 0; c < a.size(); ++c)
        out.data[c][y * out.step + x] =
            static_cast<unsigned char>(std::nearbyint(std::clamp(a[c] * inv, 0.0f, 255.0f)));
    }
  return out;
}

TEST(CBLFRGB, MatchesThePerPixelFilter) {
  struct Case {
    int w, h, channels, guides, R;
    float rangeSigma, spatialSigma, cw;
    int spread;
    bool selfGuided;
  };
  const Case cases[] = {
      {17, 11, 3, 3, 1, 20, 1.5f, 0.1f, 60, true},  // a plain bilateral pass on RGB
      {23, 40, 1, 1, 2, 8, 1.0f, 0.05f, 255, false},
      {9, 8, 4, 2, 3, 40, 2.5f, 0.5f, 120, false},     // summed differences saturate at 255
      {33, 19, 3, 1, 3, 1000, 100, 0.01f, 255, true},  // a very wide table and spatial byte 127
      {12, 12, 2, 3, 2, 20, 0.3f, 0.2f, 255, false},   // every spatial byte 0: unchanged
  };
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    Planes values(c.w, c.h, c.channels, rng, c.spread);
    // A self-guided case copies all the value planes, so its guide count is the channel count and
    // the guides field is ignored: the fourth case uses three guides, not one.
    Planes guides = c.selfGuided ? values : Planes(c.w, c.h, c.guides, rng, c.spread);
    const Planes want = reference(values, guides, c.R, c.rangeSigma, c.spatialSigma, c.cw);
    const Planes original = values;
    std::vector<unsigned char*> v = values.ptrs();
    // Self-guided calls get the value planes' own addresses, so the filter must cope with guides
    // that it is overwriting; the reference reads the separate copy.
    std::vector<const unsigned char*> g =
        c.selfGuided ? std::vector<const unsigned char*>(v.begin(), v.end()) : guides.cptrs();
    ASSERT_EQ(CBLFRGB(c.w, c.h, v.data(), values.step, c.channels, g.data(), guides.step, static_cast<int>(g.size()),
                      c.R, c.rangeSigma, c.spatialSigma, c.cw),
              1);
    for (int k = 0; k < c.channels; ++k) EXPECT_EQ(values.data[k], want.data[k]) << c.w << "x" << c.h << " ch " << k;
    // At sigma 0.3 a direct neighbour's spatial factor is exp(-1 / 0.18) * 128 = 0.495, truncated
    // to 0. Only the centre then counts, and the planes must come back unchanged.
    if (c.spatialSigma < 0.32f) {
      EXPECT_EQ(values.data, original.data);
    }
  }
}

TEST(CBLFRGB, GuideEdgesAndRangeCutOff) {
  // A step of 30 levels in the guide with rangeSigma 20 (table 0 from 28 on): the two sides
  // of the value planes do not mix, while a smooth side is averaged.
  const int w = 12, h = 6, step = w;
  std::vector<unsigned char> guide(w * h), value(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      guide[y * w + x] = x < 6 ? 100 : 130;
      value[y * w + x] = x < 6 ? static_cast<unsigned char>(10 + (x + y) % 2 * 4) : 200;
    }
  unsigned char* planes[1] = {value.data()};
  const unsigned char* guides[1] = {guide.data()};
  ASSERT_EQ(CBLFRGB(w, h, planes, step, 1, guides, step, 1, 1, 20, 5, 0.01f), 1);
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      // The left side alternates between 10 and 14, so an unfiltered sample is 2 away from 12 and
      // fails. At x = 5 the three neighbours across the step weigh 0, and the rest average about
      // 12.4 or 11.6, both rounding to 12.
      const int want = x >= 6 ? 200 : 12;
      EXPECT_NEAR(value[y * w + x], want, x >= 6 ? 0 : 1) << x << "," << y;
    }
}

TEST(CBLFRGB, RefusedCallsChangeNothing) {
  std::mt19937 rng(9);
  Planes p(8, 8, 3, rng, 255);
  const Planes before = p;
  std::vector<unsigned char*> v = p.ptrs();
  std::vector<const unsigned char*> g = p.cptrs();
  struct Case {
    int w, h, channels, guides, R;
    float rangeSigma, cw;
  };
  // The sizes leave an inner area with no pixels (R = 4) or only one pixel wide or high (5 x 8 at
  // R = 2, 8 x 7 at R = 3). The count of 5 channels has to be refused before any plane is fetched,
  // as v holds three pointers.
  const Case cases[] = {{8, 8, 3, 3, 0, 20, 0.1f}, {8, 8, 3, 3, 4, 20, 0.1f}, {5, 8, 3, 3, 2, 20, 0.1f},
                        {8, 7, 3, 3, 3, 20, 0.1f}, {8, 8, 5, 3, 1, 20, 0.1f}, {8, 8, 0, 3, 1, 20, 0.1f},
                        {8, 8, 3, 0, 1, 20, 0.1f}, {8, 8, 3, 3, 1, 0, 0.1f},  {8, 8, 3, 3, 1, 20, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(
        CBLFRGB(c.w, c.h, v.data(), p.step, c.channels, g.data(), p.step, c.guides, c.R, c.rangeSigma, 1.0f, c.cw), 0)
        << c.w << "x" << c.h << " R " << c.R << " ch " << c.channels;
  EXPECT_EQ(p.data, before.data);
}

}  // namespace
