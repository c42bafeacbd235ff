// Gaussian kernels and the in-place blur of one float image, against a direct correlation
// with the kernel lengths and unfiltered bands the blur promises.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ovutils/filters/gaussfilter.h"

namespace {

using Grid = std::vector<std::vector<float>>;

TEST(ComputeGaussFilter, TapsAroundTheCentreIndex) {
  short t16[5];
  // The centre tap is the given 1024 and the others are truncated: exp(-2) * 1024 = 138.58 becomes
  // 138. The return value is the sum of the taps.
  EXPECT_EQ(computeGaussFilter(t16, 5, 1.0f, 1024), 2542);
  const short want16[5] = {138, 621, 1024, 621, 138};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t16[i], want16[i]) << i;

  float t[4];
  computeGaussFilter(t, 4, 1.0f);  // offsets -2 .. 1: the peak at index 2
  EXPECT_GT(t[2], t[1]);
  EXPECT_EQ(t[1], t[3]);
  EXPECT_NEAR(t[0] + t[1] + t[2] + t[3], 1.0f, 1e-6f);
  // The ratio cancels the scaling to sum 1 and leaves the bare Gaussian at offset -2.
  EXPECT_NEAR(t[0] / t[2], std::exp(-2.0), 1e-6);

  float z[3];
  computeGaussFilter(z, 3, 0.0f);  // sigma 0: the limit, not 0 / 0
  EXPECT_EQ(z[0], 0.0f);
  EXPECT_EQ(z[1], 1.0f);
  EXPECT_EQ(z[2], 0.0f);
}

// The blur by its definition: vertical pass with ny taps into rows hy .. h-hy-1 (the outer
// rows copied), then horizontal with nx taps into columns hx .. w-hx-1.
Grid referenceBlur(const Grid& in, int ny, float sy, int nx, float sx) {
  const int h = static_cast<int>(in.size()), w = static_cast<int>(in[0].size());
  Grid t = in;
  // A length of 0 means the pass is skipped, so the copy stands as its result.
  if (ny) {
    std::vector<float> k(ny);
    computeGaussFilter(k.data(), ny, sy);
    for (int y = ny / 2; y < h - ny / 2; ++y)
      for (int x = 0; x < w; ++x) {
        double s = 0;
        // Reads in, not t, so rows already filtered do not feed into later ones.
        for (int i = 0; i < ny; ++i) s += k[i] * static_cast<double>(in[y + i - ny / 2][x]);
        t[y][x] = static_cast<float>(s);
      }
  }
  Grid out = t;
  if (nx) {
    std::vector<float> k(nx);
    computeGaussFilter(k.data(), nx, sx);
    // Runs over every row, including the outer ones that the vertical pass only copied.
    for (int y = 0; y < h; ++y)
      for (int x = nx / 2; x < w - nx / 2; ++x) {
        double s = 0;
        for (int i = 0; i < nx; ++i) s += k[i] * static_cast<double>(t[y][x + i - nx / 2]);
        out[y][x] = static_cast<float>(s);
      }
  }
  return out;
}

TEST(GuassFilter, BlursEachDirectionWithItsOwnKernelLength) {
  struct Case {
    float sx, sy;
    // result is half the longer kernel, rounded down: lengths 7 and 9 give 4. The two directions
    // choose lengths by different rules, as sigma 1.5 takes 7 taps across but 9 down.
    int nx, ny, result;
  } cases[] = {
      {0.3f, 1.0f, 0, 7, 3},    {1.0f, 0.3f, 5, 0, 2},   {0.4f, 0.0f, 5, 0, 2},  // a float 0.4 is above 0.4
      {1.5f, 1.5f, 7, 9, 4},    {2.0f, 3.0f, 9, 15, 7},  {3.5f, 0.5f, 15, 5, 7},
      {10.0f, 4.0f, 17, 17, 8}, {0.75f, 1e9f, 5, 17, 8},
  };
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  // Both sides exceed 17, the longest kernel in the table, so each pass has pixels to filter.
  const int w = 29, h = 23;
  for (const Case& c : cases) {
    Grid in(h, std::vector<float>(w));
    GIMG<float> img(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img.row(y)[x] = in[y][x] = u(rng);
    ASSERT_EQ(guassFilter(img, c.sx, c.sy), c.result) << c.sx << " " << c.sy;
    const Grid want = referenceBlur(in, c.ny, c.sy, c.nx, c.sx);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_NEAR(img.row(y)[x], want[y][x], 1e-6) << c.sx << " " << c.sy << " " << x << "," << y;
  }
}

TEST(GuassFilter, LeavesTheImageUnchangedWhenNoPassRunsOrFits) {
  // The first two ask for no pass, as their sigmas are too small or negative. The others ask for
  // one pass whose kernel is too long for its side: sigma 5 across 16 columns, and sigma 3.5 down
  // 14 rows.
  for (auto [w, h, sx, sy] : {std::tuple{9, 9, 0.3f, 0.3f}, std::tuple{9, 9, 0.3f, -1.0f},
                              std::tuple{16, 40, 5.0f, 0.0f}, std::tuple{40, 14, 0.0f, 3.5f}}) {
    GIMG<float> img(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img.row(y)[x] = static_cast<float>((x * 7 + y * 3) % 11);
    EXPECT_EQ(guassFilter(img, sx, sy), 0) << w << "x" << h;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(img.row(y)[x], static_cast<float>((x * 7 + y * 3) % 11));
  }
}

TEST(GuassFilter, WorksOnTheRegionOfInterestOnly) {
  GIMG<float> img(20, 18);
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 20; ++x) img.row(y)[x] = (x + y) % 2 ? 1.0f : 0.0f;
  // The region now starts at column 3, row 2, while row() still counts from the whole image.
  img.shiftRoi(3, 2);
  ASSERT_EQ(guassFilter(img, 1.0f, 1.0f), 3);
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 20; ++x)
      if (x < 3 || y < 2) {
        ASSERT_EQ(img.row(y)[x], (x + y) % 2 ? 1.0f : 0.0f) << x << "," << y;
      }
  // This pixel was 0 before. A weighted mean over a checkerboard comes close to 0.5, which shows
  // that the blur reached it.
  EXPECT_NEAR(img.row(10)[10], 0.5f, 0.05f);
}

}  // namespace
