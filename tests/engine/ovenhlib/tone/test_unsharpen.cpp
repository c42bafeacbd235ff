#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ovenhlib/tone/Unsharpen.h"

namespace {

// The plane as a dense array (row-major, region only).
std::vector<float> regionOf(const GIMG<float>& p) {
  std::vector<float> v;
  for (int y = 0; y < p.roiHeight; ++y) v.insert(v.end(), p.roiRow(y), p.roiRow(y) + p.roiWidth);
  return v;
}

// blur + amount (v - blur), the blur summed in double with the edges clamped.
std::vector<float> referenceUnsharp(const std::vector<float>& v, int w, int h, float amount, float sigma) {
  const float d = 2 * sigma * sigma + 1e-8f;
  double t[7], s = 0;
  for (int j = 0; j < 7; ++j) s += t[j] = std::exp(-static_cast<double>((j - 3) * (j - 3)) / d);
  for (double& x : t) x /= s;
  auto at = [&](const std::vector<double>& a, int x, int y) {
    return a[std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)];
  };
  std::vector<double> src(v.begin(), v.end()), vert(v.size()), out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double acc = 0;
      for (int j = 0; j < 7; ++j) acc += t[j] * at(src, x, y + j - 3);
      vert[y * w + x] = acc;
    }
  std::vector<float> r(v.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double blur = 0;
      for (int j = 0; j < 7; ++j) blur += t[j] * at(vert, x + j - 3, y);
      r[y * w + x] = static_cast<float>(blur + amount * (src[y * w + x] - blur));
    }
  return r;
}

// A random plane of (w + 4) x (h + 3) whose region is the w x h area at (3, 2), with the
// surroundings set to a marker that must survive.
struct Fixture {
  GIMG<float> plane;
  Fixture(int w, int h, unsigned seed) : plane(w + 4, h + 3) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1);
    for (int y = 0; y < plane.height; ++y)
      for (int x = 0; x < plane.width; ++x) plane.row(y)[x] = -7;
    plane.shiftRoi(3, 2);
    plane.roiWidth = w;
    plane.roiHeight = h;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) plane.roiRow(y)[x] = u(rng);
  }
  bool surroundingsKept() const {
    for (int y = 0; y < plane.height; ++y)
      for (int x = 0; x < plane.width; ++x) {
        const bool in = x >= 3 && x < 3 + plane.roiWidth && y >= 2 && y < 2 + plane.roiHeight;
        if (!in && plane.row(y)[x] != -7) return false;
      }
    return true;
  }
};

TEST(Unsharpen, MatchesTheDirectMaskOverTheRegionOnly) {
  struct Case {
    int w, h;
    float amount, sigma;
  };
  // Sizes include one-pixel rows and columns, where the replicated edge is all the filter
  // sees along that axis, and one large enough to run in bands on the worker threads;
  // amount 0 is the plain blur.
  for (const Case c : {Case{37, 23, 1.7f, 1.3f}, Case{1, 9, 2.5f, 0.8f}, Case{9, 1, 2.5f, 0.8f},
                       Case{64, 40, 0.0f, 2.2f}, Case{5, 5, 0.3f, 0.41f}, Case{600, 130, 1.2f, 0.7f}}) {
    Fixture f(c.w, c.h, static_cast<unsigned>(c.w * 31 + c.h));
    const std::vector<float> want = referenceUnsharp(regionOf(f.plane), c.w, c.h, c.amount, c.sigma);
    Unsharpen u;
    u.amount = c.amount;
    u.sigma = c.sigma;
    EXPECT_EQ(u.proc(f.plane), 0);
    const std::vector<float> got = regionOf(f.plane);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 2e-6) << c.w << "x" << c.h << " at " << i;
    EXPECT_TRUE(f.surroundingsKept()) << c.w << "x" << c.h;
  }
}

TEST(Unsharpen, NeutralSettingsLeaveThePlaneUntouched) {
  struct Case {
    float amount, sigma;
  };
  for (const Case c : {Case{1.0005f, 2.0f}, Case{0.9995f, 2.0f}, Case{2.0f, 0.4f}, Case{2.0f, 0.0f},
                       Case{2.0f, std::nanf("")}, Case{std::nanf(""), 2.0f}}) {
    Fixture f(20, 12, 3);
    const std::vector<float> before = regionOf(f.plane);
    Unsharpen u;
    u.amount = c.amount;
    u.sigma = c.sigma;
    EXPECT_EQ(u.proc(f.plane), 0);
    EXPECT_EQ(regionOf(f.plane), before) << c.amount << " " << c.sigma;
  }
}

TEST(Unsharpen, ConstantPlaneStaysConstant) {
  for (float amount : {0.0f, 0.5f, 3.0f}) {
    GIMG<float> p(33, 17);
    for (int y = 0; y < 17; ++y) std::fill_n(p.row(y), 33, 0.625f);
    Unsharpen u;
    u.amount = amount;
    u.sigma = 1.5f;
    u.proc(p);
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 33; ++x) ASSERT_NEAR(p.row(y)[x], 0.625f, 1e-6f) << amount;
  }
}

}  // namespace
