// Gaussian image pyramid: padded level geometry, reuse of levels between builds, detail
// bands and their collapse, and refusals that change nothing.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "imaging/pyramid.h"
#include "ovenhlib/nonlocal/CImagePyramid.h"

namespace {

void fillRandom(GIMG<float>& img, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0, 1);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) img.row(y)[x] = u(rng);
}

// expand(level i + 1) computed by the primitive into a fresh image of level i's size.
std::vector<float> expanded(const CImagePyramid& p, int i) {
  const GIMG<float>& c = *p.level(i + 1);
  std::vector<float> out(4 * static_cast<std::size_t>(c.width) * c.height);
  int bytes = 0;
  imaging::pyrUpGauss5x5BufferSize(c.width, &bytes);
  std::vector<unsigned char> buf(bytes);
  EXPECT_EQ(imaging::pyrUpGauss5x5(c.data, c.step, {c.width, c.height}, out.data(), 2 * c.width * 4, buf.data()),
            imaging::ok);
  return out;
}

TEST(CImagePyramid, PadsLevelZeroSoThatEveryLevelHalvesExactly) {
  struct Case {
    int w, h, n, w0, h0;
  };
  for (const Case c : {Case{100, 75, 2, 100, 76}, Case{64, 64, 1, 64, 64}, Case{64, 64, 6, 64, 64},
                       Case{64, 64, 7, 128, 128}, Case{5, 3, 3, 8, 8}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " n=" << c.n);
    GIMG<float> plane(c.w, c.h);
    fillRandom(plane, c.n);
    CImagePyramid p;
    ASSERT_EQ(p.build(plane, c.n, false), 0);
    EXPECT_EQ(p.levelCount, c.n);
    for (int i = 0; i <= c.n; ++i) {
      ASSERT_NE(p.level(i), nullptr);
      EXPECT_EQ(p.level(i)->width, c.w0 >> i);
      EXPECT_EQ(p.level(i)->height, c.h0 >> i);
    }
    EXPECT_EQ(p.level(c.n + 1), nullptr);
    EXPECT_EQ(p.level(-1), nullptr);
    const GIMG<float>& l0 = *p.level(0);
    for (int y = 0; y < c.h0; ++y)
      for (int x = 0; x < c.w0; ++x)
        ASSERT_EQ(l0.row(y)[x], plane.row(std::min(y, c.h - 1))[std::min(x, c.w - 1)]) << x << "," << y;
  }
  // A constant plane stays constant on every level.
  GIMG<float> flat(30, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) flat.row(y)[x] = 0.25f;
  CImagePyramid p;
  ASSERT_EQ(p.build(flat, 2, false), 0);
  EXPECT_FLOAT_EQ(p.level(2)->row(3)[5], 0.25f);
}

TEST(CImagePyramid, ReusesLevelsForEqualGeometryAndRefusesBadCounts) {
  GIMG<float> plane(40, 24), other(40, 24);
  fillRandom(plane, 1);
  fillRandom(other, 2);
  CImagePyramid p;
  ASSERT_EQ(p.build(plane, 2, false), 0);
  const float kept = p.level(1)->row(2)[3];
  for (int n : {0, 8, -1}) {
    EXPECT_EQ(p.build(other, n, false), 4);
    EXPECT_EQ(p.levelCount, 2);
    EXPECT_EQ(p.level(1)->row(2)[3], kept);
  }
  GIMG<float> empty(0, 0);
  EXPECT_EQ(p.build(empty, 2, false), 2);
  EXPECT_EQ(p.level(1)->row(2)[3], kept);

  // With every allocation failing, an equal build still runs: it allocates nothing.
  imaging::injectAllocFailures(-1);
  EXPECT_EQ(p.build(other, 2, false), 0);
  EXPECT_NE(p.level(1)->row(2)[3], kept);
  // Changing only the flag reallocates.
  EXPECT_THROW(p.build(other, 2, true), int);
  imaging::injectAllocFailures(0);
  // A build after the failed one starts afresh.
  EXPECT_EQ(p.build(plane, 2, true), 0);
  EXPECT_EQ(p.level(2)->width, 10);
}

TEST(CImagePyramid, DetailBandsCollapseBackToThePlane) {
  for (int n : {1, 3}) {
    GIMG<float> plane(37, 29), out(37, 29);
    fillRandom(plane, 5 + n);
    CImagePyramid p;
    ASSERT_EQ(p.build(plane, n, true), 0);
    // A pyramid of detail bands has no Gaussian level to split.
    GIMG<float> probe(p.level(0)->width, p.level(0)->height);
    EXPECT_EQ(p.detailBand(0, probe), 4);
    ASSERT_EQ(p.collapse(out), 0);
    for (int y = 0; y < 29; ++y)
      for (int x = 0; x < 37; ++x) ASSERT_NEAR(out.row(y)[x], plane.row(y)[x], 2e-6f) << x << "," << y;
  }
}

TEST(CImagePyramid, DetailBandSplitsALevelIntoBandAndExpansion) {
  GIMG<float> plane(50, 30);
  fillRandom(plane, 9);
  CImagePyramid p;
  ASSERT_EQ(p.build(plane, 2, false), 0);
  const GIMG<float>& l0 = *p.level(0);  // 52 x 32
  std::vector<float> before(52 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 52; ++x) before[y * 52 + x] = l0.row(y)[x];
  const std::vector<float> up = expanded(p, 0);

  GIMG<float> wrong(52, 31), out(52, 32);
  EXPECT_EQ(p.detailBand(0, wrong), 2);
  EXPECT_EQ(p.detailBand(2, out), 4);
  EXPECT_EQ(l0.row(5)[5], before[5 * 52 + 5]);  // refusals change nothing
  ASSERT_EQ(p.detailBand(0, out), 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 52; ++x) {
      ASSERT_EQ(l0.row(y)[x], up[y * 52 + x]);
      ASSERT_NEAR(out.row(y)[x] + l0.row(y)[x], before[y * 52 + x], 1e-6f) << x << "," << y;
    }
}

TEST(CImagePyramid, CollapseCopiesOnlyLevelZerosExtent) {
  GIMG<float> plane(20, 12), big(30, 20);
  fillRandom(plane, 3);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) big.row(y)[x] = -1.0f;
  CImagePyramid p;
  EXPECT_EQ(p.collapse(big), 4);  // nothing built yet
  GIMG<float> out(20, 12);
  EXPECT_EQ(p.detailBand(0, out), 4);
  ASSERT_EQ(p.build(plane, 2, false), 0);  // level 0 is 20 x 12
  ASSERT_EQ(p.collapse(big), 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(big.row(y)[x], x < 20 && y < 12 ? plane.row(y)[x] : -1.0f) << x << "," << y;
  p.release();
  EXPECT_EQ(p.levelCount, 2);
  EXPECT_EQ(p.collapse(big), 4);
  EXPECT_EQ(p.detailBand(0, out), 4);
  // allocate replaces what is held (the sanitizer build checks nothing leaks).
  EXPECT_EQ(p.allocate(16, 8), 1);
  EXPECT_EQ(p.allocate(16, 8), 1);
  EXPECT_EQ(p.level(2)->width, 4);
}

}  // namespace
