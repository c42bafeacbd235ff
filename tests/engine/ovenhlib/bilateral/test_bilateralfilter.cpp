// The bilateral grid against a direct serial reference, and its behaviour on planes whose
// answer is known: constants, a noisy step, guides outside the range, refused settings.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "ovenhlib/bilateral/BilateralFilter.h"

namespace {

// A float image with pixel access for the tests. Pixels are reached through row(y), so nothing
// here relies on the rows lying next to each other in memory, and copying and comparing go row by
// row for the same reason.
struct Plane {
  GIMG<float> img;
  Plane(int w, int h, float v = 0.0f) : img(w, h) { fill(v); }
  float& at(int x, int y) { return img.row(y)[x]; }
  float at(int x, int y) const { return img.row(y)[x]; }
  void fill(float v) {
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) at(x, y) = v;
  }
  void random(unsigned seed, float lo, float hi) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) at(x, y) = u(rng);
  }
  // The size is taken from this plane, so the other one must be at least as large. The tests copy
  // before run(), which writes its result over its first image.
  void copyFrom(const Plane& o) {
    for (int y = 0; y < img.height; ++y) std::memcpy(img.row(y), o.img.row(y), sizeof(float) * img.width);
  }
  // Compares bytes, not values: results that differ in the last bit, or as 0.0 and -0.0, count as
  // different. Sizes are not compared, so both planes must already have the same one.
  bool same(const Plane& o) const {
    for (int y = 0; y < img.height; ++y)
      if (std::memcmp(img.row(y), o.img.row(y), sizeof(float) * img.width) != 0) return false;
    return true;
  }
};

// The grid filter written out serially in double: splat, [1 2 1] blur per axis with the
// replicated rings of the slices, normalisation, trilinear slice.
std::vector<double> referenceFilter(const Plane& values, const Plane& guide, float lo, float hi, int s, float rs) {
  const int w = values.img.width, h = values.img.height;
  // The cell count is rounded up and gets two border cells on each side: 53 pixels at sampling 6
  // give 9 + 4 = 13. Data cells are 2 to nx - 3.
  const int nx = (w + s - 1) / s + 4, ny = (h + s - 1) / s + 4;
  // The range is rounded up too, with the remainder tested on a float product. 0.1f is a little
  // above 0.1, so 1 / 0.1f truncates to 9 and the next line makes it 10. 0.04f is a little below
  // 0.04 and gives 25; as 25 * 0.04f rounds to 1 in float, no 26th cell is added.
  int k = static_cast<int>(static_cast<double>(hi - lo) / rs);
  if (static_cast<double>(hi - lo) > static_cast<float>(k) * rs) ++k;
  const int nz = k + 4;
  auto idx = [&](int x, int y, int z) { return (static_cast<std::size_t>(y) * nx + x) * nz + z; };
  auto pos = [&](float g) { return (std::min(std::max(g, lo), hi) - lo) / rs; };
  // The tiny starting weight keeps the division after the blur defined in cells that no pixel has
  // reached.
  std::vector<double> wg(static_cast<std::size_t>(nx) * ny * nz, 1e-11), vg(wg.size(), 0.0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A guide at hi would land one cell past the data: for a range of 1 and rs = 0.125, pos is 8
      // and 8 + 2 = 10, so the min brings it back to nz - 3 = 9.
      const int z = std::min(static_cast<int>(pos(guide.at(x, y)) + 2.0f), nz - 3);
      wg[idx(2 + x / s, 2 + y / s, z)] += 1;
      vg[idx(2 + x / s, 2 + y / s, z)] += values.at(x, y);
    }
  // Works in two stages: each y slice is blurred over x and z into t, then t is blurred over y
  // back into g. The second buffer keeps cells that are already blurred out of their neighbours'
  // sums.
  auto blur = [&](std::vector<double>& g) {
    std::vector<double> t(g.size(), 0.0);
    for (int y = 0; y < ny; ++y) {
      auto c = [&](int x, int z) -> double& { return g[idx(x, y, z)]; };
      // The inner border ring repeats the nearest data cell, so the edges are not pulled towards
      // empty cells. The z borders come second and include the x borders, which fills the corners
      // as well.
      for (int z = 1; z < nz - 1; ++z) c(1, z) = c(2, z), c(nx - 2, z) = c(nx - 3, z);
      for (int x = 1; x < nx - 1; ++x) c(x, 1) = c(x, 2), c(x, nz - 2) = c(x, nz - 3);
      for (int x = 1; x < nx - 1; ++x)
        for (int z = 1; z < nz - 1; ++z) {
          double acc = 0;
          // The weights 1 2 1 in both directions add up to 16, which the division below takes out
          // again.
          for (int i = -1; i <= 1; ++i)
            for (int j = -1; j <= 1; ++j) acc += (2 - std::abs(i)) * (2 - std::abs(j)) * c(x + i, z + j);
          t[idx(x, y, z)] = acc / 16;
        }
    }
    // The y borders are copied from slices already blurred over x and z, so this has to follow the
    // loop above.
    for (int x = 1; x < nx - 1; ++x)
      for (int z = 1; z < nz - 1; ++z) t[idx(x, 1, z)] = t[idx(x, 2, z)], t[idx(x, ny - 2, z)] = t[idx(x, ny - 3, z)];
    // There is no division by 4 here: the factor is the same in wg and vg and cancels when one is
    // divided by the other.
    for (int y = 1; y < ny - 1; ++y)
      for (int x = 1; x < nx - 1; ++x)
        for (int z = 1; z < nz - 1; ++z)
          g[idx(x, y, z)] = t[idx(x, y - 1, z)] + 2 * t[idx(x, y, z)] + t[idx(x, y + 1, z)];
  };
  blur(wg);
  blur(vg);
  for (std::size_t i = 0; i < vg.size(); ++i) vg[i] /= wg[i];
  std::vector<double> out(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Starting at 1.5 instead of 2 puts the centre of a cell on its whole index. With s = 8, x =
      // 4 reads exactly cell 2, while x = 0 reads halfway between border cell 1 and cell 2, which
      // is why the inner ring has to hold usable values.
      const double X = 1.5 + static_cast<double>(x) / s, Y = 1.5 + static_cast<double>(y) / s;
      const double Z = pos(guide.at(x, y)) + 1.5;
      const int x0 = static_cast<int>(X), y0 = static_cast<int>(Y), z0 = static_cast<int>(Z);
      const double fx = X - x0, fy = Y - y0, fz = Z - z0;
      double acc = 0;
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
          for (int l = 0; l < 2; ++l)
            acc += (i ? fx : 1 - fx) * (j ? fy : 1 - fy) * (l ? fz : 1 - fz) * vg[idx(x0 + i, y0 + j, z0 + l)];
      out[static_cast<std::size_t>(y) * w + x] = acc;
    }
  return out;
}

// The guide goes 0.1 beyond both ends of the range, so the clamping is compared too. The tolerance
// leaves room for float grids against sums in double.
TEST(BilateralFilter, MatchesTheSerialReference) {
  struct Case {
    int w, h, s;
    float lo, hi, rs;
  };
  // Sizes that are and are not multiples of the sampling, a range that ends on a cell
  // boundary and one that does not, a chroma-like range below zero.
  const Case cases[] = {
      {64, 48, 8, 0.0f, 1.0f, 0.125f}, {53, 37, 6, 0.0f, 1.0f, 0.07f}, {5, 70, 2, -0.6f, 0.46f, 0.05f}};
  for (const Case& c : cases) {
    Plane values(c.w, c.h), guide(c.w, c.h);
    values.random(c.w, c.lo, c.hi);
    guide.random(c.h, c.lo - 0.1f, c.hi + 0.1f);
    guide.at(0, 0) = c.hi;  // exactly at the top of the range
    const std::vector<double> want = referenceFilter(values, guide, c.lo, c.hi, c.s, c.rs);
    BilateralFilter f;
    ASSERT_EQ(f.init(c.w, c.h, c.lo, c.hi, c.s, c.rs, 0), 0);
    ASSERT_EQ(f.run(values.img, guide.img, 0.0f), 0);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        ASSERT_NEAR(values.at(x, y), want[static_cast<std::size_t>(y) * c.w + x], 2e-5) << x << ',' << y;
  }
}

// The planes must agree bit for bit, so sharing the work among threads may not change the rounding
// of the float sums.
TEST(BilateralFilter, SameResultWithOneThreadAndWithAll) {
  Plane a(301, 203), guide(301, 203);
  a.random(1, 0.0f, 1.0f);
  guide.random(2, 0.0f, 1.0f);
  Plane b(301, 203);
  b.copyFrom(a);
  BilateralFilter f;
  ASSERT_EQ(f.init(301, 203, 0.0f, 1.0f, 4, 0.05f, 0), 0);
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  f.run(a.img, guide.img, 0.0f);
  // Asks for at least four threads even where the default is lower. The old count is put back
  // before the check, so later tests are not affected.
  omp_set_num_threads(std::max(threads, 4));
  f.run(b.img, guide.img, 0.0f);
  omp_set_num_threads(threads);
  EXPECT_TRUE(a.same(b));
}

TEST(BilateralFilter, ConstantPlaneComesBackUnchanged) {
  // The bounds of the range included: a plane at the top of [0, 1] with a sampling that
  // divides the range exactly lands on the last data cell.
  for (float v : {0.0f, 0.37f, 0.5f, 1.0f}) {
    for (float rs : {0.1f, 0.04f, 0.03f}) {
      // 97 is 6 * 16 + 1, so the last column of cells is fed by a single column of pixels and must
      // still normalise to v.
      Plane p(97, 61, v);
      BilateralFilter f;
      ASSERT_EQ(f.init(97, 61, 0.0f, 1.0f, 16, rs, 0), 0);
      ASSERT_EQ(f.run(p.img, p.img, 0.0f), 0);
      for (int y = 0; y < 61; ++y)
        for (int x = 0; x < 97; ++x) ASSERT_NEAR(p.at(x, y), v, 1e-5f + 1e-5f * v) << v << ' ' << rs;
    }
  }
}

// The step of 0.6 spans six range cells of 0.1, more than blur and slice reach together, so the
// two sides do not mix. In x it falls at 64, a multiple of the sampling, so no cell holds pixels
// of both sides.
TEST(BilateralFilter, NoisyStepKeepsItsLevelsAndLosesItsNoise) {
  const int w = 128, h = 96;
  Plane p(w, h);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.at(x, y) = (x < w / 2 ? 0.2f : 0.8f) + noise(rng);
  BilateralFilter f;
  ASSERT_EQ(f.init(w, h, 0.0f, 1.0f, 8, 0.1f, 0), 0);
  ASSERT_EQ(f.run(p.img, p.img, 0.0f), 0);
  for (int side = 0; side < 2; ++side) {
    const float level = side ? 0.8f : 0.2f;
    double sum = 0, sq = 0, worst = 0;
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = side ? w / 2 : 0; x < (side ? w : w / 2); ++x) {
        const double d = p.at(x, y) - level;
        worst = std::max(worst, std::fabs(d));  // the columns at the step included
        sum += d;
        sq += d * d;
        ++n;
      }
    // The mean shows a shifted level, the root mean square the noise that is left, and the worst
    // value a single bad pixel that both would hide.
    EXPECT_LT(std::fabs(sum / n), 0.003) << level;
    EXPECT_LT(std::sqrt(sq / n), 0.006) << level;  // the noise was 0.02
    EXPECT_LT(worst, 0.03) << level;
  }
}

TEST(BilateralFilter, GuideOutsideTheRangeActsAsItsBound) {
  Plane values(45, 33), guide(45, 33), clamped(45, 33);
  values.random(3, 0.0f, 1.0f);
  guide.random(4, -0.5f, 1.5f);
  guide.at(3, 3) = NAN;  // taken as the lower bound
  // std::clamp returns a NaN as it is, so the expected lower bound is written in by hand.
  for (int y = 0; y < 33; ++y)
    for (int x = 0; x < 45; ++x)
      clamped.at(x, y) = std::isnan(guide.at(x, y)) ? 0.0f : std::clamp(guide.at(x, y), 0.0f, 1.0f);
  Plane other(45, 33);
  other.copyFrom(values);
  BilateralFilter f;
  ASSERT_EQ(f.init(45, 33, 0.0f, 1.0f, 3, 0.1f, 0), 0);
  f.run(values.img, guide.img, 0.0f);
  f.run(other.img, clamped.img, 0.0f);
  EXPECT_TRUE(values.same(other));
}

TEST(BilateralFilter, RefusedSettingsChangeNothing) {
  // A valid setup comes first, so that there is a state for the refused calls to leave alone.
  BilateralFilter f;
  ASSERT_EQ(f.init(40, 30, 0.0f, 1.0f, 4, 0.1f, 0), 0);
  const int nx = f.nx, ny = f.ny, nz = f.nz;
  float* grid = f.weightGrid;
  struct Bad {
    int w, h, s;
    float lo, hi, rs;
  };
  // The last row but one needs 253 data cells, 257 with the borders, which is one too many.
  const Bad bad[] = {
      {40, 30, 1, 0, 1, 0.1f},       {0, 30, 4, 0, 1, 0.1f},         {40, -1, 4, 0, 1, 0.1f},
      {40, 30, 4, 0, 1, 0.0f},       {40, 30, 4, 0, 1, -0.1f},       {40, 30, 4, 0.5f, 0.5f, 0.1f},
      {40, 30, 4, 1, 0, 0.1f},       {40, 30, 4, 0, NAN, 0.1f},      {40, 30, 4, 0, 1, NAN},
      {40, 30, 4, 0, 1, 1.0f / 253}, {40, 30, 4, 0, INFINITY, 0.1f},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(f.init(b.w, b.h, b.lo, b.hi, b.s, b.rs, 0), 5) << b.w << ' ' << b.s << ' ' << b.hi << ' ' << b.rs;
    EXPECT_EQ(f.nx, nx);
    EXPECT_EQ(f.ny, ny);
    EXPECT_EQ(f.nz, nz);
    // The same pointer shows that the grid was not replaced.
    EXPECT_EQ(f.weightGrid, grid);
    EXPECT_EQ(f.width, 40);
    EXPECT_EQ(f.rangeSampling, 0.1f);
  }
  // 252 data cells is the most the 8-bit range index holds: 256 cells with the borders.
  BilateralFilter g;
  EXPECT_EQ(g.init(40, 30, 0.0f, 252.0f, 4, 1.0f, 0), 0);
  EXPECT_EQ(g.nz, 256);
  // 252.5 rounds up to 253 data cells, so half a cell more is enough to be refused.
  EXPECT_EQ(g.init(40, 30, 0.0f, 252.5f, 4, 1.0f, 0), 5);
}

TEST(BilateralFilter, RunRefusesMismatchedImagesWithoutTouchingThem) {
  Plane values(40, 30), guide(40, 30);
  values.random(5, 0.0f, 1.0f);
  guide.random(6, 0.0f, 1.0f);
  Plane before(40, 30);
  before.copyFrom(values);
  BilateralFilter f;
  EXPECT_EQ(f.run(values.img, guide.img, 0.0f), 2) << "before init";
  ASSERT_EQ(f.init(40, 30, 0.0f, 1.0f, 4, 0.1f, 0), 0);
  Plane narrow(39, 30);
  EXPECT_EQ(f.run(values.img, narrow.img, 0.0f), 2);
  EXPECT_EQ(f.run(narrow.img, narrow.img, 0.0f), 2);
  guide.img.shiftRoi(1, 0);
  EXPECT_EQ(f.run(values.img, guide.img, 0.0f), 2);
  values.img.shiftRoi(0, 1);
  guide.img.resetRoi();
  EXPECT_EQ(f.run(values.img, guide.img, 0.0f), 2);
  // The region is reset before the comparison because same() reads through the image's current
  // rows and size.
  values.img.resetRoi();
  EXPECT_TRUE(values.same(before));
}

TEST(BilateralFilter, ReallocatesOnlyWhenTheGridChanges) {
  BilateralFilter f;
  ASSERT_EQ(f.init(100, 80, 0.0f, 1.0f, 8, 0.1f, 0), 0);
  // 100 / 8 = 12.5 rounds up to 13 cells, plus the four border cells.
  EXPECT_EQ(f.nx, 13 + 4);
  EXPECT_EQ(f.ny, 10 + 4);
  EXPECT_EQ(f.nz, 10 + 4);
  float* grid = f.valueGrid;
  ASSERT_EQ(f.init(100, 80, 0.0f, 1.0f, 8, 0.1f, 0), 0);
  EXPECT_EQ(f.valueGrid, grid);
  ASSERT_EQ(f.init(100, 80, 0.0f, 1.0f, 8, 0.05f, 0), 0);
  EXPECT_EQ(f.nz, 20 + 4);
  // The geometry stays the same here; the last argument alone adds the history grid, and the next
  // call drops it.
  ASSERT_EQ(f.init(100, 80, 0.0f, 1.0f, 8, 0.05f, 1), 0);
  EXPECT_NE(f.historyGrid, nullptr);
  ASSERT_EQ(f.init(100, 80, 0.0f, 1.0f, 8, 0.05f, 0), 0);
  EXPECT_EQ(f.historyGrid, nullptr);
}

// The third argument of run() is the share of the previous grid. The guide is the same throughout,
// so a result taken wholly from the previous grid must equal the previous output, whatever the new
// values are.
TEST(BilateralFilter, HistoryBlendsWithThePreviousRun) {
  Plane guide(50, 40), a(50, 40), b(50, 40), c(50, 40);
  guide.random(8, 0.0f, 1.0f);
  a.random(9, 0.0f, 1.0f);
  b.random(10, 0.0f, 1.0f);
  c.copyFrom(b);
  Plane bPlain(50, 40);
  bPlain.copyFrom(b);
  BilateralFilter plain, history;
  ASSERT_EQ(plain.init(50, 40, 0.0f, 1.0f, 5, 0.1f, 0), 0);
  ASSERT_EQ(history.init(50, 40, 0.0f, 1.0f, 5, 0.1f, 1), 0);
  Plane aPlain(50, 40);
  aPlain.copyFrom(a);
  plain.run(aPlain.img, guide.img, 0.0f);
  history.run(a.img, guide.img, 1.0f);  // the first run has nothing to blend with
  EXPECT_TRUE(a.same(aPlain));
  history.run(b.img, guide.img, 7.0f);  // clamped to 1: the previous grid alone
  EXPECT_TRUE(b.same(aPlain));
  history.run(c.img, guide.img, -1.0f);  // clamped to 0: this run's grid alone
  plain.run(bPlain.img, guide.img, 0.0f);
  EXPECT_TRUE(c.same(bPlain));
}

TEST(BilateralFilter, GridFailuresRaiseTheirCodes) {
  BilateralFilter f;
  imaging::injectAllocFailures(1);
  try {
    f.init(64, 64, 0.0f, 1.0f, 4, 0.1f, 0);
    FAIL() << "no raise";
  } catch (int e) {
    EXPECT_EQ(e, 1);
  }
  // With the injection off, the object must refuse to run after the failed init() and then accept
  // a new one.
  imaging::injectAllocFailures(0);
  Plane p(64, 64, 0.5f);
  EXPECT_EQ(f.run(p.img, p.img, 0.0f), 2);
  ASSERT_EQ(f.init(64, 64, 0.0f, 1.0f, 4, 0.1f, 0), 0);
  ASSERT_EQ(f.run(p.img, p.img, 0.0f), 0);

  // A damaged guard word is found when the grids are replaced.
  const std::size_t n = static_cast<std::size_t>(f.nx) * f.ny * f.nz;
  // Index n is the first float after the nx * ny * nz cells. The init() below changes the sampling
  // from 4 to 8, because equal settings would keep the grids and not reach the check.
  f.tempGrid[n] = 0.0f;
  try {
    f.init(64, 64, 0.0f, 1.0f, 8, 0.1f, 0);
    FAIL() << "no raise";
  } catch (int e) {
    EXPECT_EQ(e, 104);
  }
  EXPECT_EQ(f.run(p.img, p.img, 0.0f), 2);
  EXPECT_EQ(f.init(64, 64, 0.0f, 1.0f, 8, 0.1f, 0), 0);
}

}  // namespace
