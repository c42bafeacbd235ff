/*
 * Checks BLF3CnJoint, a joint bilateral filter that overwrites three value planes using range
 * weights taken from three guide planes. Triple supplies the planes, and reference works out each
 * expected plane slowly in double precision from spatial weights and rangeWeight. Expected values
 * have to be taken before Proc runs, because Proc replaces the samples they are computed from. The
 * other tests pin the radius derived from the sigmas, the settings under which smoothing vanishes,
 * and the inputs for which Proc returns 0 and leaves the planes alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "ovenhlib/bilateral/BLF3CnJoint.h"

namespace {

// The unique_ptrs own the planes, while ptr holds the same addresses in the array form Proc takes,
// so ptr is valid only as long as the Triple lives. The constructor calls f plane by plane and row
// by row, which fixes the sample each random draw lands on.
struct Triple {
  std::unique_ptr<GIMG<float>> p[3];
  GIMG<float>* ptr[3];
  Triple(int w, int h, const std::function<float(int, int, int)>& f) {
    for (int k = 0; k < 3; ++k) {
      p[k] = std::make_unique<GIMG<float>>(w, h);
      ptr[k] = p[k].get();
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[k]->row(y)[x] = f(k, x, y);
    }
  }
  float v(int k, int x, int y) const { return p[k]->row(y)[x]; }
};

// The table as stated: linear between exp(-f^2) at the listed factors of sr.
double rangeWeight(double d, double sr) {
  const double f[] = {0, 0.15, 0.25, 0.5, 1.0, 1.25, 1.5, 1.75, 2.0, 2.25, 3.0, 5.0, 1e20};
  const double v[] = {1.0,      0.97775,  0.93941,   0.7788,     0.36788,    0.20961, 0.1054,
                      0.046771, 0.018316, 0.0063297, 0.00012341, 1.3888e-11, 1e-20};
  // With sr = 0.1 and d = 0.075 the interval is 0.05 to 0.1, giving 0.7788 - 0.025 * 0.41092 /
  // 0.05 = 0.5733. The last interval starts at 5 sr and runs to 1e20, so distant guide values keep
  // a minute weight instead of zero.
  for (int j = 0; j < 12; ++j) {
    const double lo = j < 12 ? f[j] * sr : f[j], hi = j + 1 < 12 ? f[j + 1] * sr : 1e20;
    if (d >= lo && d < hi) return v[j] + (d - lo) * (v[j + 1] - v[j]) / (hi - lo);
  }
  return d;
}

// out(x, y) = (c v + sum W v') / (c + sum W) in double.
std::vector<double> reference(const Triple& val, const Triple& gd, int k, int w, int h, int R, float sr,
                              const float s[3]) {
  std::vector<double> out(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A pixel whose window would cross an edge keeps its value: at R = 2 a 20 x 15 plane is
      // filtered in columns 2 to 17 and rows 2 to 12.
      const bool inside = x >= R && x < w - R && y >= R && y < h - R;
      if (!inside) {
        out[y * w + x] = val.v(k, x, y);
        continue;
      }
      // The centre counts for only 1e-11, so one ordinary neighbour outweighs it and the result is
      // practically the neighbours' average. It still keeps the division defined and returns the
      // pixel itself when no offset is used.
      double a = 1e-11 * val.v(k, x, y), sum = 1e-11;
      for (int dy = -R; dy <= R; ++dy)
        for (int dx = -R; dx <= R; ++dx) {
          if (!dx && !dy) continue;
          double wt = 1;
          bool used = true;
          for (int c = 0; c < 3; ++c) {
            const double sp = std::exp(-(dx * dx + dy * dy) / (double(s[c]) * s[c]));
            // One channel at or below the cut rejects the offset for all three. With sigmas 1, 1.5
            // and 2, offset (2, 1) gives exp(-5) = 0.0067 in the first channel and is dropped,
            // although the third gives 0.29.
            used = used && sp > 0.01;
            wt *= sp * rangeWeight(std::abs(gd.v(c, x + dx, y + dy) - gd.v(c, x, y)), sr);
          }
          if (!used) continue;
          a += wt * val.v(k, x + dx, y + dy);
          sum += wt;
        }
      out[y * w + x] = a / sum;
    }
  return out;
}

TEST(BLF3CnJoint, MatchesThePerPixelFilter) {
  struct Case {
    int w, h;
    float sr, s[3];
    bool selfGuided;
  };
  // In the last case sigma 0.8 admits only offsets of squared distance up to 2, yet the border
  // left unfiltered is still 6 wide.
  const Case cases[] = {
      {20, 15, 0.1f, {1.0f, 1.5f, 2.0f}, false},
      {17, 23, 0.05f, {3.0f, 3.0f, 3.0f}, true},
      {31, 16, 0.3f, {6.0f, 8.0f, 0.8f}, false},  // R = 6 from the widest sigma
  };
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0, 1);
  for (const Case& c : cases) {
    Triple val(c.w, c.h, [&](int, int, int) { return u(rng); });
    Triple sep(c.w, c.h, [&](int k, int x, int y) { return val.v(k, x, y) * 0.5f + 0.2f * u(rng); });
    const Triple& gd = c.selfGuided ? val : sep;
    BLF3CnJoint f;
    const int R = f.kernelRadius(c.s);
    std::vector<double> want[3];
    for (int k = 0; k < 3; ++k) want[k] = reference(val, gd, k, c.w, c.h, R, c.sr, c.s);
    // In the self-guided case the same planes are passed as values and guides, so this also checks
    // that writing results does not disturb guide samples still to be read.
    ASSERT_EQ(f.Proc(val.ptr, c.selfGuided ? val.ptr : sep.ptr, &c.sr, c.s), 1);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          ASSERT_NEAR(val.v(k, x, y), want[k][y * c.w + x], 2e-5)
              << c.w << "x" << c.h << " " << k << " " << x << "," << y;
  }
}

TEST(BLF3CnJoint, KernelRadius) {
  struct Case {
    float s[3];
    int r;
  };
  // The pairs 4.40/4.41 and 1.2/1.21 sit on either side of a step in the radius. The others show
  // the cap at 6, the floor at 1, and a NaN sigma being passed over in favour of the largest other
  // one.
  const Case cases[] = {{{4.40f, 1, 1}, 5}, {{1, 4.41f, 1}, 6}, {{1, 1, 50}, 6},    {{1.2f, 0.1f, 0}, 1},
                        {{1.21f, 1, 1}, 2}, {{NAN, 2, 1}, 2},   {{-3, -1, 0.5f}, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(BLF3CnJoint().kernelRadius(c.s), c.r) << c.s[0] << " " << c.s[1] << " " << c.s[2];
}

TEST(BLF3CnJoint, WeightsThatVanishKeepThePlanes) {
  // A sigma of 0.46 in one channel or a range scale of 0 leaves only the centre's weight.
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(0, 1);
  struct Case {
    float sr, s[3];
  };
  // At sigma 0.46 even the nearest offset gives exp(-1 / 0.2116) = 0.0089, below the 0.01 cut, so
  // no neighbour is left.
  for (const Case& c : {Case{0.2f, {2, 0.46f, 2}}, Case{0, {2, 2, 2}}}) {
    Triple val(12, 12, [&](int, int, int) { return u(rng); });
    Triple before(12, 12, [&](int k, int x, int y) { return val.v(k, x, y); });
    ASSERT_EQ(BLF3CnJoint().Proc(val.ptr, before.ptr, &c.sr, c.s), 1);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) EXPECT_NEAR(val.v(k, x, y), before.v(k, x, y), 1e-5f) << c.sr;
  }

  // A guide step far beyond 5 sr keeps the two halves apart; a flat guide blurs spatially.
  Triple val(16, 8, [](int k, int x, int y) { return x < 8 ? 0.1f * k + 0.01f * ((x + y) % 2) : 0.9f; });
  Triple gd(16, 8, [](int, int x, int) { return x < 8 ? 0.0f : 1.0f; });
  const float sr = 0.05f, s[3] = {2, 2, 2};
  ASSERT_EQ(BLF3CnJoint().Proc(val.ptr, gd.ptr, &sr, s), 1);
  // The left half alternates by 0.01, so unfiltered samples lie 0.005 from the expected mean and
  // would fail the 0.003 tolerance. Any leak from the 0.9 side would fail it too.
  for (int k = 0; k < 3; ++k)
    for (int y = 2; y < 6; ++y)
      for (int x = 2; x < 14; ++x) EXPECT_NEAR(val.v(k, x, y), x < 8 ? 0.1f * k + 0.005f : 0.9f, 0.003f);
}

TEST(BLF3CnJoint, RefusedCallsChangeNothing) {
  const float s[3] = {3, 3, 3};  // R = 4: a 9 x 9 plane leaves a 1 x 1 area
  struct Case {
    int w, h;
    float sr;
  };
  // A range scale of 0 is accepted elsewhere in these tests; only the negative one and NaN are
  // refused here.
  for (const Case& c : {Case{9, 20, 0.1f}, Case{20, 9, 0.1f}, Case{20, 20, -0.1f}, Case{20, 20, NAN}}) {
    Triple val(c.w, c.h, [](int k, int x, int y) { return k + x * 0.1f + y; });
    EXPECT_EQ(BLF3CnJoint().Proc(val.ptr, val.ptr, &c.sr, s), 0) << c.w << "x" << c.h << " " << c.sr;
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) ASSERT_EQ(val.v(k, x, y), k + x * 0.1f + y);
  }
}

}  // namespace
