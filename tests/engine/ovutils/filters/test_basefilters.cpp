// Tests of gaussfilter, medianfilter, morphtoggle and sepfilterpipeline.
// Quantised median of float images, toggle contrast, the separable pipeline filter and the
// Gaussian tables, each against a direct reference written out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "imaging/core.h"
#include "ovutils/filters/gausstables.h"
#include "ovutils/filters/medianfilter.h"
#include "ovutils/filters/morphtoggle.h"
#include "ovutils/filters/sepfilterpipeline.h"

namespace {

using Grid = std::vector<std::vector<float>>;  // [y][x]

// Draws from the caller's generator, so a fixed seed gives the same grids on each run, provided
// the order of the calls stays the same.
Grid randomGrid(int w, int h, std::mt19937& rng, float lo, float hi) {
  std::uniform_real_distribution<float> u(lo, hi);
  Grid g(h, std::vector<float>(w));
  for (auto& row : g)
    for (float& x : row) x = u(rng);
  return g;
}

// Copies whole grid rows into the region of interest, so the grid must have the region's size; a
// wider row would be written past the region.
void load(GIMG<float>& img, const Grid& g) {
  for (int y = 0; y < img.roiHeight; ++y) std::copy(g[y].begin(), g[y].end(), img.roiRow(y));
}

Grid read(const GIMG<float>& img) {
  Grid g(img.roiHeight, std::vector<float>(img.roiWidth));
  for (int y = 0; y < img.roiHeight; ++y) std::copy_n(img.roiRow(y), img.roiWidth, g[y].begin());
  return g;
}

// ---- Quantised median -------------------------------------------------------------------

// The median filter by its definition: the 16-bit quantisation in the same float steps, a
// median by sorting over the mask, the band of half the mask's width quantised only.
Grid referenceMedian(const Grid& in, int code, float a, float b) {
  const int h = static_cast<int>(in.size()), w = static_cast<int>(in[0].size());
  // The range between the bounds maps onto 65435 steps around zero. Bounds -1 and 1 give mid 0 and
  // scale -32717.5, so a sample of 1 lands near -32718, inside the 16-bit range. With a below b
  // the scale is negative and the order of the samples is reversed, which leaves a median over an
  // odd count in place.
  const float mid = (a + b) * 0.5f, scale = 65435.0f / (a - b);
  std::vector<std::vector<int>> q(h, std::vector<int>(w));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Results are compared bit for bit, so merging or reordering these float steps could change
      // a last bit and fail the test.
      float t = in[y][x] - mid;
      t *= scale;
      // In the default rounding mode halves go to the even integer. Clamping comes before the
      // cast, as converting a float outside the int range is undefined.
      q[y][x] = static_cast<int>(std::clamp(std::nearbyint(t), -32768.0f, 32767.0f));
    }
  // The code is the mask's half-width, capped at 5, so code 9 filters with the same 11 x 11 mask
  // as code 5.
  const int e = std::min(code, 5);
  Grid out(h, std::vector<float>(w));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int v = q[y][x];
      // Only pixels whose whole mask lies inside the image are filtered; the others keep their
      // quantised value.
      if (x >= e && y >= e && x < w - e && y < h - e) {
        // Codes 1 and 2 take a cross of 5 or 9 samples, and larger codes the full square, 49
        // samples for code 3. The count is odd in each case, so the element at size / 2 is the
        // true middle one.
        std::vector<int> s;
        for (int dy = -e; dy <= e; ++dy)
          for (int dx = -e; dx <= e; ++dx)
            if (code > 2 || dx == 0 || dy == 0) s.push_back(q[y + dy][x + dx]);
        std::nth_element(s.begin(), s.begin() + s.size() / 2, s.end());
        v = s[s.size() / 2];
      }
      float f = static_cast<float>(v);
      // Multiplying by the reciprocal can round differently from dividing by scale, and the
      // bitwise comparison would notice.
      f *= 1.0f / scale;
      out[y][x] = f + mid;
    }
  return out;
}

TEST(MedianFilter, FiltersEachImageWithItsMaskOnTheQuantisedRange) {
  std::mt19937 rng(11);
  const int w = 23, h = 17;
  // Codes 0 and -2 must leave their image exactly as loaded, not even quantised, while 9 exercises
  // the cap on the mask.
  const int codes[] = {0, 1, 2, 3, 4, 5, 9, -2};
  const int n = static_cast<int>(std::size(codes));
  std::vector<Grid> in;
  for (int i = 0; i < n; ++i) in.push_back(randomGrid(w, h, rng, -1.0f, 1.0f));
  for (auto [a, b] : {std::pair{-1.0f, 1.0f}, std::pair{1.0f, -1.0f}}) {  // either order of the bounds
    std::vector<std::unique_ptr<GIMG<float>>> imgs;
    std::vector<GIMG<float>*> ptrs;
    for (int i = 0; i < n; ++i) {
      imgs.push_back(std::make_unique<GIMG<float>>(w, h));
      load(*imgs.back(), in[i]);
      ptrs.push_back(imgs.back().get());
    }
    ASSERT_EQ(medianFilter(ptrs.data(), n, a, b, codes), 1);
    for (int i = 0; i < n; ++i) {
      const Grid got = read(*imgs[i]);
      const Grid want = codes[i] > 0 ? referenceMedian(in[i], codes[i], a, b) : in[i];
      // Comparing bits instead of values makes even a zero of the opposite sign count as a
      // difference.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(std::memcmp(&got[y][x], &want[y][x], sizeof(float)), 0)
              << "code " << codes[i] << " at " << x << "," << y << ": " << got[y][x] << " vs " << want[y][x];
    }
  }
}

TEST(MedianFilter, ImageSmallerThanItsMaskIsOnlyQuantised) {
  std::mt19937 rng(12);
  const Grid in = randomGrid(9, 6, rng, 0.0f, 4.0f);
  GIMG<float> img(9, 6);
  load(img, in);
  GIMG<float>* p = &img;
  // This code needs 11 x 11 pixels, more than the 9 x 6 image has in either direction, so no pixel
  // has a full mask.
  const int code = 5;
  ASSERT_EQ(medianFilter(&p, 1, 0.0f, 4.0f, &code), 1);
  EXPECT_EQ(read(img), referenceMedian(in, code, 0.0f, 4.0f));
  const Grid got = read(img);
  // Checks against the input itself, independently of the reference. The tolerance is one
  // quantisation step; rounding costs about half of one.
  for (int x = 0; x < 9; ++x) EXPECT_NEAR(got[0][x], in[0][x], 4.0f / 65435);
}

TEST(MedianFilter, RefusesEqualBoundsAndMismatchedImagesWithoutChangingAny) {
  std::mt19937 rng(13);
  const Grid g = randomGrid(8, 8, rng, -1.0f, 1.0f);
  GIMG<float> a(8, 8), b(8, 8), small(7, 8);
  load(a, g);
  load(b, g);
  GIMG<float>* same[] = {&a, &b};
  const int codes[] = {1, 1};
  EXPECT_EQ(medianFilter(same, 2, 0.5f, 0.5f, codes), 0);
  // The valid image comes first, so a size check made only on reaching the second image would
  // already have changed a.
  GIMG<float>* mixed[] = {&a, &small};
  EXPECT_EQ(medianFilter(mixed, 2, -1.0f, 1.0f, codes), 0);
  EXPECT_EQ(read(a), g);
  EXPECT_EQ(read(b), g);
}

// ---- Toggle contrast ----------------------------------------------------------------------

Grid referenceMorph(Grid g, int k, bool dilate) {
  const int h = static_cast<int>(g.size()), w = static_cast<int>(g[0].size());
  for (int pass = 0; pass < k; ++pass) {
    // Each pass reads g and writes next, so a pixel never sees a neighbour already changed in the
    // same pass.
    Grid next = g;
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            next[y][x] = dilate ? std::max(next[y][x], g[y + dy][x + dx]) : std::min(next[y][x], g[y + dy][x + dx]);
    // The outermost pixels copy their inner neighbours. Rows go first and columns second, so each
    // corner ends up with its diagonal inner pixel.
    next[0] = next[1];
    next[h - 1] = next[h - 2];
    for (auto& row : next) {
      row[0] = row[1];
      row[w - 1] = row[w - 2];
    }
    g = next;
  }
  return g;
}

// Starts from the dilation and switches to the erosion only where that is strictly nearer, so ties
// keep the dilation. A pixel of 0.4 with dilation 0.9 and erosion 0.1 is 0.5 from one and 0.3 from
// the other, and becomes 0.1.
Grid referenceToggle(const Grid& g, int k) {
  const Grid d = referenceMorph(g, k, true), e = referenceMorph(g, k, false);
  Grid out = d;
  for (std::size_t y = 0; y < g.size(); ++y)
    for (std::size_t x = 0; x < g[0].size(); ++x)
      if (d[y][x] - g[y][x] > g[y][x] - e[y][x]) out[y][x] = e[y][x];
  return out;
}

TEST(MorphToggle, MovesEveryPixelToTheNearerOfItsDilationAndErosion) {
  std::mt19937 rng(21);
  // Here n is the argument given to the filter and passes the number the reference runs. They
  // differ in the last case, where 40 is expected to act as 32.
  struct Case {
    int w, h, n, passes;
  } cases[] = {{12, 9, 1, 1}, {15, 11, 3, 3}, {3, 3, 2, 2}, {40, 37, 40, 32}};
  for (const Case& c : cases) {
    const Grid in = randomGrid(c.w, c.h, rng, 0.0f, 1.0f);
    GIMG<float> img(c.w, c.h);
    load(img, in);
    ASSERT_EQ(morphToggle_32f(img, c.n), 1);
    EXPECT_EQ(read(img), referenceToggle(in, c.passes)) << c.w << "x" << c.h << " n " << c.n;
  }
}

TEST(MorphToggle, LeavesTheImageUnchangedWhereThereIsNothingToDo) {
  std::mt19937 rng(22);
  const Grid noisy = randomGrid(10, 8, rng, 0.0f, 1.0f), narrow = randomGrid(2, 8, rng, 0.0f, 1.0f);
  const Grid flat(8, std::vector<float>(10, 0.25f));
  // Four ways to have no effect: a zero count, a negative count, a constant image whose dilation
  // equals its erosion, and an image two pixels wide that has no inner column.
  for (auto [grid, n] : {std::pair{&noisy, 0}, std::pair{&noisy, -3}, std::pair{&flat, 5}, std::pair{&narrow, 4}}) {
    GIMG<float> img(static_cast<int>((*grid)[0].size()), static_cast<int>(grid->size()));
    load(img, *grid);
    ASSERT_EQ(morphToggle_32f(img, n), 1);
    EXPECT_EQ(read(img), *grid) << "n " << n;
  }
}

// ---- Separable pipeline filter ------------------------------------------------------------

// Index that border mode `mode` reads for position i of n, or -1 for the constant border.
long long borderAt(int mode, long long i, long long n) {
  if (i >= 0 && i < n) return i;
  switch (mode) {
    case 1:
      return i < 0 ? 0 : n - 1;
    // Mirrors with the edge sample repeated: -1 reads 0 and n reads n - 1. The loop handles
    // positions more than one image length away: for n = 4, 9 goes to -2 and then to 1.
    case 2:
      while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - 1 - i;
      return i;
    case 3:
      // The remainder of a negative number is negative or zero in C++, so n is added before the
      // second one: for n = 5, -1 becomes 4.
      return ((i % n) + n) % n;
    default:
      return -1;
  }
}

// Row pass then column pass by their definitions; `finish` turns each pass's sum into a sample.
template <class T, class K>
std::vector<std::vector<T>> referencePipeline(const std::vector<std::vector<T>>& src, const std::vector<K>& ck,
                                              const std::vector<K>& rk, int mode, T value,
                                              const std::function<T(double)>& finish) {
  const int h = static_cast<int>(src.size()), w = static_cast<int>(src[0].size());
  // The anchor is the middle tap, or the left of the two middle taps for an even length. Length 5
  // reads two samples on each side; length 4 reads one before and two after.
  const int ar = (static_cast<int>(rk.size()) - 1) / 2, ac = (static_cast<int>(ck.size()) - 1) / 2;
  std::vector<std::vector<T>> r(h, std::vector<T>(w)), out(h, std::vector<T>(w));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = 0; i < static_cast<int>(rk.size()); ++i) {
        const long long j = borderAt(mode, x + i - ar, w);
        s += static_cast<double>(rk[i]) * (j < 0 ? value : src[y][j]);
      }
      // Each pass is finished by itself, so a 16-bit result is rounded and clamped before the
      // column pass reads it.
      r[y][x] = finish(s);
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = 0; i < static_cast<int>(ck.size()); ++i) {
        const long long j = borderAt(mode, y + i - ac, h);
        // A constant border enters this pass as the raw value, not as a row-filtered one. The
        // other modes reuse rows that the first pass has already filtered.
        s += static_cast<double>(ck[i]) * (j < 0 ? value : r[j][x]);
      }
      out[y][x] = finish(s);
    }
  return out;
}

struct PipelineCase {
  int w, h, columnLength, rowLength;
};
// The cases mix odd and even kernel lengths, kernels longer than the image (7 and 9 taps on 5 x
// 4), a single pixel, and a column kernel of one tap.
constexpr PipelineCase kPipelineCases[] = {{11, 9, 3, 5}, {8, 7, 4, 2}, {5, 4, 7, 9}, {1, 1, 3, 3}, {16, 3, 1, 6}};

TEST(SepFilterPipeline, FloatMatchesTheTwoPassesWithTheirBorders) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (const PipelineCase& c : kPipelineCases)
    for (int mode = 0; mode <= 3; ++mode) {
      const Grid src = randomGrid(c.w, c.h, rng, -1.0f, 1.0f);
      std::vector<float> ck(c.columnLength), rk(c.rowLength);
      for (float& k : ck) k = u(rng);
      for (float& k : rk) k = u(rng);
      GIMG<float> in(c.w, c.h), out(c.w, c.h);
      load(in, src);
      // The column kernel is passed before the row kernel, and success is 0 here, where the median
      // and toggle filters return 1.
      ASSERT_EQ(sepFilterPipeline_32f(in.data, in.step, out.data, out.step, c.w, c.h, ck.data(), c.columnLength,
                                      rk.data(), c.rowLength, mode, 0.5f),
                0);
      const Grid want = referencePipeline<float, float>(src, ck, rk, mode, 0.5f, [](double s) { return float(s); });
      const Grid got = read(out);
      // The reference sums in double, so a float result may differ slightly and needs a tolerance.
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          EXPECT_NEAR(got[y][x], want[y][x], 1e-5) << c.w << "x" << c.h << " mode " << mode << " " << x << "," << y;
    }
}

TEST(SepFilterPipeline, SixteenBitRoundsEachPassByTheDivisor) {
  std::mt19937 rng(32);
  // The taps are not normalised to the divisor, so sums can reach the clamp. Nine taps of 9 on
  // samples of 2000 give 162000 / 6 = 27000 after the row pass, and the column pass can then
  // exceed 32767.
  std::uniform_int_distribution<int> u(-2000, 2000), tap(-4, 9);
  for (const PipelineCase& c : kPipelineCases)
    for (int mode = 0; mode <= 3; ++mode) {
      std::vector<std::vector<short>> src(c.h, std::vector<short>(c.w));
      for (auto& row : src)
        for (short& x : row) x = static_cast<short>(u(rng));
      std::vector<int> ck(c.columnLength), rk(c.rowLength);
      for (int& k : ck) k = tap(rng);
      for (int& k : rk) k = tap(rng);
      GIMG<short> in(c.w, c.h), out(c.w, c.h);
      for (int y = 0; y < c.h; ++y) std::copy(src[y].begin(), src[y].end(), in.row(y));
      const int divisor = 6;
      ASSERT_EQ(sepFilterPipeline_16s(in.data, in.step, out.data, out.step, c.w, c.h, ck.data(), c.columnLength,
                                      rk.data(), c.rowLength, mode, short{-77}, divisor),
                0);
      // Divides first and then rounds halves to even: a sum of 15 gives 2.5 and becomes 2, while 9
      // gives 1.5 and also becomes 2.
      const auto want = referencePipeline<short, int>(src, ck, rk, mode, short{-77}, [=](double s) {
        return static_cast<short>(std::clamp(std::nearbyint(s / divisor), -32768.0, 32767.0));
      });
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          EXPECT_EQ(out.row(y)[x], want[y][x]) << c.w << "x" << c.h << " mode " << mode << " " << x << "," << y;
    }
}

TEST(SepFilterPipeline, ReportsFailuresAsCodesAndLeavesTheDestination) {
  float src[12] = {}, dst[12];
  std::fill(std::begin(dst), std::end(dst), 3.0f);
  const float k[3] = {0.25f, 0.5f, 0.25f};
  // Modes 0 to 3 are the accepted ones, so the values just outside at both ends are refused with
  // the same code.
  EXPECT_EQ(sepFilterPipeline_32f(src, 16, dst, 16, 4, 3, k, 3, k, 3, 4, 0.0f), -121);
  EXPECT_EQ(sepFilterPipeline_32f(src, 16, dst, 16, 4, 3, k, 3, k, 3, -1, 0.0f), -121);
  EXPECT_EQ(sepFilterPipeline_32f(src, 16, dst, 16, 4, 3, k, 0, k, 3, 1, 0.0f), imaging::errBadArg);
  EXPECT_EQ(sepFilterPipeline_32f(src, 16, dst, 16, 0, 3, k, 3, k, 3, 1, 0.0f), imaging::errSize);
  imaging::injectAllocFailures(1);
  EXPECT_EQ(sepFilterPipeline_32f(src, 16, dst, 16, 4, 3, k, 3, k, 3, 1, 0.0f), -9);
  // Clears the count, so a failure left unspent cannot reach a later allocation.
  imaging::injectAllocFailures(0);
  short s16[12] = {}, d16[12] = {};
  const int ik[3] = {1, 2, 1};
  EXPECT_EQ(sepFilterPipeline_16s(s16, 8, d16, 8, 4, 3, ik, 3, ik, 3, 2, 0, 0), imaging::errBadArg);
  for (float x : dst) EXPECT_EQ(x, 3.0f);
}

// ---- Gaussian tables ------------------------------------------------------------------------

TEST(GaussianTables, FollowTheirFormulasAroundTheTableCentre) {
  for (int n : {1, 4, 5, 8}) {
    const float s = 2.5f, scale = 1000.0f;
    int* morph = creatGaussianMorph_32s(s, n, scale);
    unsigned char* mask = creatGaussian2D_8u(s, n);
    // The centre is (n - 1) / 2: element 2 for n = 5, but 1.5 for n = 4, between two elements.
    const double m = 0.5 * n - 0.5;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        // s divides the squared distance directly, without being squared. For n = 5 a corner has
        // squared distance 8, so g = exp(-1.6), about 0.2019, which gives -798 in the first table
        // and 51 in the second.
        const double g = std::exp(-0.5 * ((i - m) * (i - m) + (j - m) * (j - m)) / s);
        // float arithmetic may move a value across an integer by at most one
        EXPECT_NEAR(morph[i * n + j], std::trunc((g - 1) * scale), 1) << n << ": " << i << "," << j;
        EXPECT_NEAR(mask[i * n + j], std::trunc(255 * g), 1) << n << ": " << i << "," << j;
        EXPECT_EQ(morph[i * n + j], morph[j * n + i]);
        EXPECT_EQ(mask[i * n + j], mask[(n - 1 - i) * n + j]);
        EXPECT_LE(morph[i * n + j], 0);
      }
    // Only an odd size has an element exactly on the centre, where g is 1.
    if (n % 2) {
      EXPECT_EQ(morph[(n / 2) * n + n / 2], 0);
      EXPECT_EQ(mask[(n / 2) * n + n / 2], 255);
    }
    // The caller owns both tables. The release function takes bytes, hence the cast for the int
    // table.
    imaging::freeBytes(reinterpret_cast<unsigned char*>(morph));
    imaging::freeBytes(mask);
  }
}

TEST(GaussianTables, RaiseWhenNoTableCanBeMade) {
  // EXPECT_THROW checks only the type of the exception, so the inner handler checks the code and
  // throws it on.
  EXPECT_THROW(
      {
        try {
          creatGaussian2D_8u(1.0f, 0);
        } catch (int code) {
          EXPECT_EQ(code, 108);
          throw;
        }
      },
      int);
  imaging::injectAllocFailures(1);
  EXPECT_THROW(creatGaussianMorph_32s(1.0f, 5, 10.0f), int);
  imaging::injectAllocFailures(0);
}

}  // namespace
