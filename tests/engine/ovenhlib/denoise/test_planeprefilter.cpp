// The prefilter's median stage against a brute-force cross median of the quantised plane,
// its bilateral stage against a direct grid pass, and the settings that skip either stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "nlfixtures.h"
#include "ovenhlib/denoise/PlanePrefilter.h"

namespace {

using nltest::Plane;

// The same size, limits and seed give the same plane again, which the last test uses to recover an
// input that was filtered in place.
Plane noisyPlane(int w, int h, float lo, float hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  return nltest::makePlane(w, h, [&](int, int) { return u(rng); });
}

Plane copyOf(const GIMG<float>& p) {
  return nltest::makePlane(p.width, p.height, [&](int x, int y) { return p.row(y)[x]; });
}

// The n-cross median of the 16-bit quantised plane inside a two-pixel frame, scaled back.
std::vector<float> crossMedianReference(const GIMG<float>& p, int n) {
  const int w = p.width, h = p.height, r = n / 2;
  // Rounds to the 16-bit grid and clamps: 1.3 would be 42597 and becomes 32767, while -0.2 fits as
  // -6553.
  auto q = [&](int x, int y) { return std::clamp(std::nearbyint(p.row(y)[x] * 32767.0f), -32768.0f, 32767.0f); };
  std::vector<float> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float v = q(x, y);
      // The frame is two pixels wide for both sizes, and its pixels are quantised but not
      // filtered. A 5 x 5 plane has one inner pixel.
      if (x >= 2 && y >= 2 && x < w - 2 && y < h - 2) {
        std::vector<float> s;
        // The centre is taken once, so the cross has 5 samples for n = 3 and 9 for n = 5; the
        // count is odd and the median is a single sample.
        for (int k = -r; k <= r; ++k) {
          s.push_back(q(x + k, y));
          if (k != 0) s.push_back(q(x, y + k));
        }
        std::nth_element(s.begin(), s.begin() + s.size() / 2, s.end());
        v = s[s.size() / 2];
      }
      // Multiplying by the reciprocal can differ from a division in the last bit, and the test
      // compares exactly.
      out.push_back(v * (1.0f / 32767.0f));
    }
  return out;
}

TEST(PlanePrefilter, MedianStageIsTheCrossMedianOfTheQuantisedPlane) {
  // Samples beyond 0..1 saturate at the 16-bit ends before the median.
  for (int n : {3, 5})
    for (auto [w, h] : {std::pair{23, 17}, {5, 5}, {6, 40}}) {
      Plane p = noisyPlane(w, h, -0.2f, 1.3f, static_cast<unsigned>(n * 100 + w));
      const std::vector<float> want = crossMedianReference(*p, n);
      PlanePrefilter f;
      f.medianSize = n;
      // The result code speaks for the bilateral stage: the median has run here and the answer is
      // still prefilterSkipped.
      EXPECT_EQ(f.run(*p), prefilterSkipped);
      EXPECT_EQ(nltest::samples(*p), want) << n << " on " << w << "x" << h;
    }
}

TEST(PlanePrefilter, AboveFullScaleComesBackAsOne) {
  Plane p = nltest::makePlane(9, 9, [](int, int) { return 1.7f; });
  PlanePrefilter f;
  f.run(*p);
  for (float v : nltest::samples(*p)) EXPECT_FLOAT_EQ(v, 1.0f);
}

TEST(PlanePrefilter, BilateralStageIsOneGridPassGuidedByThePlane) {
  Plane p = noisyPlane(70, 45, 0.2f, 0.6f, 9);
  // The filters work in place, so the direct pass needs its own copy of the input.
  Plane want = copyOf(*p);
  BilateralFilter direct;
  ASSERT_EQ(direct.init(70, 45, 0, 1, 8, 0.01f, 0), 0);
  // The plane is passed both as image and as guide.
  ASSERT_EQ(direct.run(*want, *want, 0), 0);

  PlanePrefilter f;
  // Switching the median off also keeps the plane from being quantised to 16 bits, which the
  // direct pass does not do.
  f.medianSize = 0;
  f.bilateralRange = 0.01f;
  p->shiftRoi(3, 2);  // the whole plane is filtered, whatever its region
  EXPECT_EQ(f.run(*p), prefilterDone);
  EXPECT_EQ(nltest::samples(*p), nltest::samples(*want));
}

TEST(PlanePrefilter, SettingsThatSkipAStageLeaveThePlane) {
  struct Case {
    int median;
    float range;
    int spatial;
  };
  // A range of 0.004 or a spatial size of 3 skips the bilateral stage. Median size 4 skips
  // everything, even with the range of 0.01 that runs that stage in the test above.
  for (const Case c : {Case{0, 0.004f, 8}, Case{0, 0.01f, 3}, Case{4, 0.01f, 8}, Case{1, 0, 8}}) {
    Plane p = noisyPlane(30, 30, 0, 1, 4);
    const std::vector<float> before = nltest::samples(*p);
    PlanePrefilter f;
    f.medianSize = c.median;
    f.bilateralRange = c.range;
    f.bilateralSpatial = c.spatial;
    EXPECT_EQ(f.run(*p), prefilterSkipped) << c.median << " " << c.range << " " << c.spatial;
    EXPECT_EQ(nltest::samples(*p), before) << c.median << " " << c.range << " " << c.spatial;
  }
}

TEST(PlanePrefilter, KeepsWorkImagesForOneSizeAndRemakesThemForAnother) {
  PlanePrefilter f;
  Plane a = noisyPlane(20, 16, 0, 1, 1), b = noisyPlane(20, 16, 0, 1, 2), c = noisyPlane(12, 30, 0, 1, 3);
  f.run(*a);
  const GIMG<short>* kept = f.work0;
  f.run(*b);
  EXPECT_EQ(f.work0, kept);
  f.run(*c);
  ASSERT_NE(f.work1, nullptr);
  EXPECT_EQ(f.work0->width, 12);
  EXPECT_EQ(f.work1->height, 30);
  // c has been overwritten, so its input is made again from seed 3; the comparison shows that the
  // remade work images serve the new size correctly.
  EXPECT_EQ(nltest::samples(*c), crossMedianReference(*noisyPlane(12, 30, 0, 1, 3), 3));
}

}  // namespace
