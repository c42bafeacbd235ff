#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "ovenhlib/bilateral/BilateralLocalHistEq.h"
#include "photo.h"

namespace {

void fill(GIMG<float>& img, const std::function<float(int, int)>& f) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) img.row(y)[x] = f(x, y);
}

// A plane with texture at every scale: a ramp, a step and noise, kept within [0, 1].
void fillScene(GIMG<float>& img, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  fill(img, [&](int x, int y) {
    const float base = 0.6f * x / img.width + (y > img.height / 2 ? 0.3f : 0.0f);
    return std::clamp(base + noise(rng), 0.0f, 1.0f);
  });
}

int initUnit(BilateralLocalHistEq& eq, int w, int h, int R, float contrast = 0, float shadow = 0.05f,
             float highlight = 0.95f) {
  return eq.init(w, h, 0, 1.0f, R, 0.01f, shadow, highlight, contrast, 0.5f, 0);
}

TEST(BilateralLocalHistEq, GridSizes) {
  struct Case {
    int w, h, R;
    float r;
    int result, nx, ny, nz;
  };
  const Case cases[] = {
      {2048, 2048, 50, 0.01f, 0, 45, 45, 104},  // 41 image cells plus two padding cells each side
      {100, 101, 50, 0.02f, 0, 6, 7, 54},
      {1, 1, 2, 0.5f, 0, 5, 5, 6},
      {64, 64, 6, 1.0f / 252, 0, 15, 15, 256},  // the finest range that the 8-bit index addresses
      {64, 64, 6, 1.0f / 253, 4, 0, 0, 0},
      {64, 64, 6, 0.0f, 4, 0, 0, 0},  // a zero range sampling would need unbounded bins
      {64, 64, 6, -0.01f, 4, 0, 0, 0},
      {64, 64, 6, std::numeric_limits<float>::quiet_NaN(), 4, 0, 0, 0},
      {0, 64, 6, 0.01f, 4, 0, 0, 0},
      {64, 64, 1, 0.01f, 5, 0, 0, 0},
  };
  for (const Case& c : cases) {
    BilateralLocalHistEq eq;
    EXPECT_EQ(eq.init(c.w, c.h, 0, 1.0f, c.R, c.r, 0.05f, 0.95f, 0, 0.5f, 0), c.result) << c.w << " " << c.r;
    EXPECT_EQ(eq.nx, c.nx);
    EXPECT_EQ(eq.ny, c.ny);
    EXPECT_EQ(eq.nz, c.nz);
    EXPECT_EQ(eq.grid != nullptr, c.result == 0);
    EXPECT_EQ(eq.historyGrid, nullptr);
  }
  BilateralLocalHistEq eq;
  EXPECT_EQ(eq.init(8, 8, 0.5f, 0.5f, 2, 0.01f, 0, 1, 0, 0.5f, 0), 4) << "an empty value range";
}

TEST(BilateralLocalHistEq, FlatHistogramsGiveTheLinearMapFromShadowToHighlight) {
  // Strength 0 flattens every histogram, and clip strength 0 clips every bin to nothing and
  // spreads the count evenly: both leave v -> shadow + highlight * (1 - shadow) * v.
  struct Case {
    int w, h, R;
    float strength, clip;
  };
  const Case cases[] = {{97, 61, 8, 0.0f, 1.0f}, {64, 64, 50, 0.0f, 0.05f}, {33, 40, 6, 1.0f, 0.0f}};
  for (const Case& c : cases) {
    GIMG<float> plane(c.w, c.h), before(c.w, c.h);
    fillScene(plane, c.w);
    fill(before, [&](int x, int y) { return plane.row(y)[x]; });
    BilateralLocalHistEq eq;
    ASSERT_EQ(initUnit(eq, c.w, c.h, c.R, 0, 0.1f, 0.8f), 0);
    ASSERT_EQ(eq.run(plane, c.strength, 0, c.clip), 0);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        ASSERT_NEAR(plane.row(y)[x], 0.1f + 0.8f * 0.9f * before.row(y)[x], 2e-5) << x << "," << y;
  }
}

// A crop of the cameraman photograph (sky, coat and face) in [0, 1), of a size that leaves
// partial cells at the right and bottom edges for each spatial sampling used with it.
struct PhotoCrop {
  static constexpr int kX = 190, kY = 50, kWidth = 75, kHeight = 53;
  GIMG<float> plane{kWidth, kHeight};
  bool loaded = false;

  PhotoCrop() {
    const Photo photo = loadPhoto("camera.png");
    if (photo.width == 0) return;
    fill(plane, [&](int x, int y) {
      return (photo.rgb[(static_cast<std::size_t>(kY + y) * photo.width + kX + x) * 3] + 0.5f) / 256;
    });
    loaded = true;
  }
};

struct EqualisationCase {
  int sampling;
  float mid, contrast, strength, clip;
};

// The equalisation of a plane on [0, 1] at range sampling 0.01, worked out in double
// precision from the method's own numbers: a quarter count in every bin, the clip at 12 mean
// bins, the blend toward the mean of the inner bins, the [1 2 1] smoothing across cells and
// bins with the area's outer cells and bins copied from their neighbours and the ring read
// as it is, the same across slices with the end slices copied, the gain curve of width 0.3 on
// each side of mid * nz, the scale from shadow to shadow + highlight * (1 - shadow), and the
// trilinear read of the mappings at the pixel's cell-centred position and value.
class ReferenceEqualisation {
 public:
  ReferenceEqualisation(const GIMG<float>& plane, int R, const EqualisationCase& c, double shadow, double highlight)
      : nx_((plane.width + R - 1) / R + 4),
        ny_((plane.height + R - 1) / R + 4),
        R_(R),
        cells_(nx_ * ny_ * kBins, 0.25) {
    for (int y = 0; y < plane.height; ++y)
      for (int x = 0; x < plane.width; ++x) at(x / R + 2, y / R + 2, bin(plane.row(y)[x]) + 2) += 1;
    for (int i = 0; i < nx_ * ny_; ++i) clipAndBlend(&cells_[i * kBins], c);
    smooth();
    for (int y = 1; y < ny_ - 1; ++y)
      for (int x = 1; x < nx_ - 1; ++x) map(&at(x, y, 0), c, shadow, highlight);
  }

  double operator()(float v, int x, int y) const {
    const double u = v / 0.01 + 1, gx = static_cast<double>(x) / R_ + 1.5, gy = static_cast<double>(y) / R_ + 1.5;
    const int iz = static_cast<int>(u), ix = static_cast<int>(gx), iy = static_cast<int>(gy);
    double sum = 0;
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx)
        for (int dz = 0; dz < 2; ++dz)
          sum += (dx ? gx - ix : 1 - gx + ix) * (dy ? gy - iy : 1 - gy + iy) * (dz ? u - iz : 1 - u + iz) *
                 at(ix + dx, iy + dy, iz + dz);
    return sum;
  }

 private:
  static constexpr int kBins = 104;
  static int bin(float v) { return static_cast<int>(std::floor(v / 0.01)); }
  double& at(int x, int y, int z) { return cells_[(static_cast<std::size_t>(y) * nx_ + x) * kBins + z]; }
  double at(int x, int y, int z) const { return cells_[(static_cast<std::size_t>(y) * nx_ + x) * kBins + z]; }

  static void clipAndBlend(double* h, const EqualisationCase& c) {
    double sum = 0, peak = 0;
    for (int z = 0; z < kBins; ++z) sum += h[z], peak = std::max(peak, h[z]);
    const double mean12 = 12 * sum / kBins;
    double limit = c.clip * mean12;
    if (c.clip > 0.8 && peak > mean12) limit = 0.8 * mean12 + (peak - 0.8 * mean12) * (c.clip - 0.8) / 0.2;
    double excess = 0;
    for (int z = 0; z < kBins; ++z) excess += std::max(h[z] - limit, 0.0);
    for (int z = 0; z < kBins; ++z) h[z] = std::min(h[z], limit) + excess / kBins;
    if (c.strength >= 0.99) return;
    double clipped = 0;
    for (int z = 0; z < kBins; ++z) clipped += h[z];
    for (int z = 0; z < kBins; ++z) h[z] = h[z] * c.strength + clipped / (kBins - 4) * (1 - c.strength);
  }

  void smooth() {
    std::vector<double> across(cells_.size(), 0.0);
    for (int y = 0; y < ny_; ++y) {
      for (int z = 1; z < kBins - 1; ++z) at(1, y, z) = at(2, y, z), at(nx_ - 2, y, z) = at(nx_ - 3, y, z);
      for (int x = 1; x < nx_ - 1; ++x) at(x, y, 1) = at(x, y, 2), at(x, y, kBins - 2) = at(x, y, kBins - 3);
      for (int x = 1; x < nx_ - 1; ++x)
        for (int z = 1; z < kBins - 1; ++z) {
          double s = 0;
          for (int dx = -1; dx <= 1; ++dx)
            for (int dz = -1; dz <= 1; ++dz) s += (2 - std::abs(dx)) * (2 - std::abs(dz)) * at(x + dx, y, z + dz);
          across[(static_cast<std::size_t>(y) * nx_ + x) * kBins + z] = s / 16;
        }
    }
    const std::size_t slice = static_cast<std::size_t>(nx_) * kBins;
    std::copy_n(&across[2 * slice], slice, &across[slice]);
    std::copy_n(&across[(ny_ - 3) * slice], slice, &across[(ny_ - 2) * slice]);
    for (int y = 1; y < ny_ - 1; ++y)
      for (int x = 1; x < nx_ - 1; ++x)
        for (int z = 1; z < kBins - 1; ++z) {
          const std::size_t i = (static_cast<std::size_t>(y) * nx_ + x) * kBins + z;
          cells_[i] = across[i - slice] + 2 * across[i] + across[i + slice];
        }
  }

  // Bin k becomes the level at the top edge of bin k.
  static void map(double* h, const EqualisationCase& c, double shadow, double highlight) {
    auto gain = [&](int k) {
      const double offset = k - c.mid * kBins;
      const double side = 0.3 * (offset > 0 ? 1 - c.mid : c.mid) * kBins;
      const double e = std::exp(-std::pow(offset / side, 2));
      return c.contrast > 0 ? 1 + c.contrast * e : 1 - c.contrast * (1 - e);
    };
    double total = 0;
    h[0] = h[1] = 0;
    for (int k = 2; k <= kBins - 3; ++k) h[k] = total += gain(k) * h[k];
    for (int k = kBins - 2; k < kBins; ++k) h[k] = gain(k) * total;
    for (int k = 0; k < kBins; ++k) h[k] = shadow + highlight * (1 - shadow) * h[k] / total;
  }

  int nx_, ny_, R_;
  std::vector<double> cells_;
};

TEST(BilateralLocalHistEq, PhotographFollowsTheMethodsNumbers) {
  // Centres off the middle, where swapping the two sides of the gain curve moves the result;
  // each clip branch; blends on each side of the 0.99 cut; cells of 6 pixels (counted straight
  // into the grid), 16 (counted in lanes) and 40 (their rows shared out between tasks).
  const EqualisationCase cases[] = {
      {16, 0.3f, 0.8f, 1.0f, 1.0f},   {6, 0.7f, -0.6f, 1.0f, 1.0f},   {16, 0.25f, -0.5f, 0.985f, 1.0f},
      {6, 0.4f, 0.5f, 0.5f, 1.0f},    {40, 0.5f, 0.0f, 0.2f, 0.9f},   {16, 0.6f, 0.3f, 1.0f, 0.4f},
      {6, 0.35f, 0.0f, 0.995f, 0.3f}, {40, 0.55f, -0.9f, 0.7f, 0.6f},
  };
  const float shadow = 0.1f, highlight = 0.8f;
  for (const EqualisationCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "R " << c.sampling << " mid " << c.mid << " contrast " << c.contrast
                                    << " strength " << c.strength << " clip " << c.clip);
    PhotoCrop scene;
    ASSERT_TRUE(scene.loaded) << "python3-skimage's camera.png is missing";
    GIMG<float>& plane = scene.plane;
    const ReferenceEqualisation want(plane, c.sampling, c, shadow, highlight);
    std::vector<double> expected;
    for (int y = 0; y < plane.height; ++y)
      for (int x = 0; x < plane.width; ++x) expected.push_back(want(plane.row(y)[x], x, y));
    BilateralLocalHistEq eq;
    ASSERT_EQ(eq.init(plane.width, plane.height, 0, 1.0f, c.sampling, 0.01f, shadow, highlight, c.contrast, c.mid, 0),
              0);
    ASSERT_EQ(eq.run(plane, c.strength, 0, c.clip), 0);
    double worst = 0;
    int worstX = 0, worstY = 0;
    for (int y = 0; y < plane.height; ++y)
      for (int x = 0; x < plane.width; ++x) {
        const double miss = std::abs(plane.row(y)[x] - expected[y * plane.width + x]);
        if (miss > worst) worst = miss, worstX = x, worstY = y;
      }
    EXPECT_LT(worst, 5e-5) << "at " << worstX << "," << worstY;
  }
}

TEST(BilateralLocalHistEq, ConstantPlaneMapsToOneLevel) {
  GIMG<float> plane(120, 90);
  fill(plane, [](int, int) { return 0.3f; });
  BilateralLocalHistEq eq;
  ASSERT_EQ(initUnit(eq, 120, 90, 20), 0);
  ASSERT_EQ(eq.run(plane, 1.0f, 0, 1.0f), 0);
  float lo = 1, hi = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) {
      lo = std::min(lo, plane.row(y)[x]);
      hi = std::max(hi, plane.row(y)[x]);
    }
  EXPECT_LT(hi - lo, 0.005f);
  EXPECT_GT(lo, 0.05f);
  EXPECT_LT(hi, 0.05f + 0.95f * 0.95f);
}

TEST(BilateralLocalHistEq, ValuesOutsideTheRangeMapToTheEnds) {
  // Every histogram of a real scene, equalised at full strength, still maps min to the floor
  // and max to the ceiling; values just outside (and far outside, and NaN) must read the
  // same end cells and nothing beyond them.
  const int w = 80, h = 70;
  GIMG<float> plane(w, h);
  fillScene(plane, 3);
  const float outside[] = {-1e-7f, 1 + 1e-6f, 0.0f, 1.0f, -3.0f, 7.0f, std::numeric_limits<float>::quiet_NaN()};
  const float want[] = {0.05f, 0.05f + 0.95f * 0.95f, 0.05f, 0.05f + 0.95f * 0.95f,
                        0.05f, 0.05f + 0.95f * 0.95f, 0.05f};
  const int n = static_cast<int>(std::size(outside));
  for (int i = 0; i < n; ++i) {
    plane.row(i * 9)[0] = outside[i];          // a corner column
    plane.row(i * 9 + 4)[w / 2] = outside[i];  // the middle
    plane.row(h - 1 - i)[w - 1] = outside[i];  // the far edge
  }
  BilateralLocalHistEq eq;
  ASSERT_EQ(initUnit(eq, w, h, 8), 0);
  ASSERT_EQ(eq.run(plane, 1.0f, 0, 1.0f), 0);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(plane.row(i * 9)[0], want[i], 1e-5) << outside[i];
    EXPECT_NEAR(plane.row(i * 9 + 4)[w / 2], want[i], 1e-5) << outside[i];
    EXPECT_NEAR(plane.row(h - 1 - i)[w - 1], want[i], 1e-5) << outside[i];
  }
}

TEST(BilateralLocalHistEq, EqualisationSpreadsACrowdedRange) {
  // Values crowded into [0.4, 0.5] spread over much of the output range at full strength.
  GIMG<float> plane(64, 64);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.4f, 0.5f);
  fill(plane, [&](int, int) { return u(rng); });
  BilateralLocalHistEq eq;
  ASSERT_EQ(initUnit(eq, 64, 64, 16), 0);
  ASSERT_EQ(eq.run(plane, 1.0f, 0, 1.0f), 0);
  float lo = 1, hi = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      lo = std::min(lo, plane.row(y)[x]);
      hi = std::max(hi, plane.row(y)[x]);
    }
  EXPECT_GT(hi - lo, 0.5f);
}

TEST(BilateralLocalHistEq, ResultDoesNotDependOnTheThreadCount) {
  // Small cells count straight into the grid, large ones in lanes, and large cells that
  // leave few strips share their rows out as well; one thread and many give the same bits.
  struct Case {
    int R, w, h;
  };
  for (const Case c : {Case{6, 150, 97}, Case{16, 600, 300}, Case{40, 150, 97}}) {
    GIMG<float> one(c.w, c.h), many(c.w, c.h);
    fillScene(one, 21);
    fill(many, [&](int x, int y) { return one.row(y)[x]; });
    const int threads = omp_get_max_threads();
    BilateralLocalHistEq a, b;
    ASSERT_EQ(initUnit(a, c.w, c.h, c.R, 0.7f), 0);
    ASSERT_EQ(initUnit(b, c.w, c.h, c.R, 0.7f), 0);
    omp_set_num_threads(1);
    ASSERT_EQ(a.run(one, 0.8f, 0, 0.4f), 0);
    omp_set_num_threads(std::max(threads, 4));
    ASSERT_EQ(b.run(many, 0.8f, 0, 0.4f), 0);
    omp_set_num_threads(threads);
    for (int y = 0; y < c.h; ++y)
      ASSERT_EQ(std::memcmp(one.row(y), many.row(y), c.w * sizeof(float)), 0) << "R " << c.R << " row " << y;
  }
}

TEST(BilateralLocalHistEq, ContrastSteepensOrFlattensTheMiddle) {
  // With flat histograms the mapping's slope at bin k is proportional to the gain there:
  // the slope around mid * nz rises with a positive contrast and falls with a negative one.
  auto slopeAtMiddle = [](float contrast) {
    GIMG<float> plane(2, 1);
    plane.row(0)[0] = 0.49f;
    plane.row(0)[1] = 0.53f;
    BilateralLocalHistEq eq;
    EXPECT_EQ(eq.init(2, 1, 0, 1.0f, 4, 0.01f, 0, 1, contrast, 0.5f, 0), 0);
    EXPECT_EQ(eq.run(plane, 0, 0, 1.0f), 0);
    return (plane.row(0)[1] - plane.row(0)[0]) / 0.04f;
  };
  const float flat = slopeAtMiddle(0), steep = slopeAtMiddle(1.0f), soft = slopeAtMiddle(-1.0f);
  EXPECT_NEAR(flat, 1.0f, 1e-3);
  EXPECT_GT(steep, 1.3f * flat);
  EXPECT_LT(soft, 0.8f * flat);
}

TEST(BilateralLocalHistEq, RefusesPlanesOfAnotherSizeUntouched) {
  GIMG<float> plane(40, 30);
  fillScene(plane, 1);
  const float first = plane.row(0)[0];
  BilateralLocalHistEq never;
  EXPECT_EQ(never.run(plane, 1, 0, 1), 2);
  BilateralLocalHistEq eq;
  ASSERT_EQ(initUnit(eq, 40, 31, 8), 0);
  EXPECT_EQ(eq.run(plane, 1, 0, 1), 2);
  ASSERT_EQ(initUnit(eq, 40, 30, 8), 0);
  plane.shiftRoi(1, 1);  // the full size matches, the region does not
  EXPECT_EQ(eq.run(plane, 1, 0, 1), 2);
  plane.resetRoi();
  EXPECT_EQ(plane.row(0)[0], first);
  EXPECT_EQ(eq.init(40, 30, 0, 1, 1, 0.01f, 0, 1, 0, 0.5f, 0), 5);
  EXPECT_EQ(eq.spatialSampling, 8) << "a refused init changes nothing";
}

TEST(BilateralLocalHistEq, InitKeepsBuffersAndHistoryLinksRuns) {
  const int w = 48, h = 40;
  GIMG<float> a(w, h), b(w, h), want(w, h), got(w, h);
  fillScene(a, 7);
  fillScene(b, 8);
  auto copyInto = [](const GIMG<float>& src, GIMG<float>& dst) {
    fill(dst, [&](int x, int y) { return src.row(y)[x]; });
  };

  // Reference: a's mappings applied to b's values.
  BilateralLocalHistEq plain;
  ASSERT_EQ(initUnit(plain, w, h, 8), 0);
  copyInto(a, got);
  ASSERT_EQ(plain.run(got, 1, 0, 1), 0);
  copyInto(b, want);
  ASSERT_EQ(plain.interpGrid(want), 0);

  BilateralLocalHistEq eq;
  ASSERT_EQ(eq.init(w, h, 0, 1.0f, 8, 0.01f, 0.05f, 0.95f, 0, 0.5f, 1), 0);
  ASSERT_NE(eq.historyGrid, nullptr);
  const float* buffer = eq.grid;
  copyInto(a, got);
  ASSERT_EQ(eq.run(got, 1, 0, 1), 0);
  copyInto(b, got);
  ASSERT_EQ(eq.run(got, 1, 1.0f, 1), 0);  // weight 1: the previous run's mappings alone
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_NEAR(got.row(y)[x], want.row(y)[x], 1e-6);

  // A second init with the same sizes keeps the buffers but restarts the history.
  ASSERT_EQ(eq.init(w, h, 0, 1.0f, 8, 0.01f, 0.05f, 0.95f, 0, 0.5f, 1), 0);
  EXPECT_EQ(eq.grid, buffer);
  copyInto(b, got);
  ASSERT_EQ(eq.run(got, 1, 1.0f, 1), 0);
  copyInto(b, want);
  ASSERT_EQ(plain.run(want, 1, 0, 1), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_NEAR(got.row(y)[x], want.row(y)[x], 1e-6);
}

TEST(BilateralLocalHistEq, DamagedGridGuardRaises104AfterFreeingTheOthers) {
  BilateralLocalHistEq eq;
  ASSERT_EQ(initUnit(eq, 16, 16, 4), 0);
  float* damaged = eq.grid;
  damaged[static_cast<std::size_t>(eq.nx) * eq.ny * eq.nz] = 0;
  try {
    eq.releaseGrid();
    FAIL() << "no raise";
  } catch (int e) {
    EXPECT_EQ(e, 104);
  }
  EXPECT_EQ(eq.grid, nullptr);
  EXPECT_EQ(eq.smoothGrid, nullptr);
  delete[] damaged;  // kept by the release, as its neighbourhood may be corrupt
}

}  // namespace
