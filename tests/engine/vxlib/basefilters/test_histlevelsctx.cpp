// Log-Gabor tile filter with histogram thresholds.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "ovutils/containers/implaneops.h"
#include "vxlib/basefilters/HistLevelsCtx.h"

namespace {

template <class T>
T& at(const ImPlane<T>& p, int x, int y) {
  return p.row(y)[x];
}

struct Source : ImPlane<unsigned char> {
  Source(int w, int h) { allocPlane<unsigned char>(*this, w, h); }
  ~Source() { freePlane<unsigned char>(this); }
};

// A diagonal ramp with a bright bar and some noise, so every scale has something to see.
void fillScene(Source& s, unsigned seed, float noise) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> n(0.0f, noise);
  for (int y = 0; y < s.size.height; ++y)
    for (int x = 0; x < s.size.width; ++x) {
      const float v = 60.0f + 0.5f * (x + y) + ((x / 9) % 3 == 0 ? 50.0f : 0.0f) + n(rng);
      at<unsigned char>(s, x, y) = static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
    }
}

double meanAbsDiff(const ImPlane<float>& a, int ax, int ay, const ImPlane<float>& b, int bx, int by, ImSize size) {
  double s = 0;
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) s += std::abs(at(a, ax + x, ay + y) - at(b, bx + x, by + y));
  return s / (double(size.width) * size.height);
}

TEST(HistLevelsInit, FieldsOrientationRangeAndBank) {
  HistLevelsCtx ctx;
  histCtxInit(ctx, 4);
  EXPECT_EQ(ctx.orientationCount, 4);
  EXPECT_EQ(ctx.filters.size(), 16u);
  EXPECT_EQ(ctx.tileIn.size, ImSize(128, 128));
  EXPECT_EQ(ctx.lastScale, 4);
  EXPECT_EQ(ctx.lower[2], 0.1f);
  for (int n : {3, 13}) {
    histCtxInit(ctx, n);  // re-initialising releases the previous bank first
    EXPECT_EQ(ctx.orientationCount, 4);
  }
  // Frequency (0.5, 0) in half-sampling units sits at (32, 0) after the shift; orientation 0
  // passes it fully, so the value is the gain times the radial part of scale 1 (wavelength 5.5).
  const double lr = std::log(0.5 * 5.5 / 2), ls = std::log(0.55);
  const double expect = 0.8630713826833621 * std::exp(-lr * lr / (2 * ls * ls));
  EXPECT_NEAR(at(ctx.filters[1 * 4 + 0], 32, 0), expect, 1e-6);
  EXPECT_LT(at(ctx.filters[1 * 4 + 0], 96, 0), 1e-6);  // the opposite half-plane: one-sided
  EXPECT_EQ(at(ctx.filters[0], 0, 0), 0.0f);           // no zero frequency
  float sum3 = 0;
  for (int o = 0; o < 4; ++o) sum3 += at(ctx.filters[3 * 4 + o], 5, 7);
  EXPECT_NEAR(at(ctx.filterSum3, 5, 7), sum3, 1e-6);
  EXPECT_NEAR(
      at(ctx.filterSum23, 5, 7) - at(ctx.filterSum3, 5, 7),
      at(ctx.filters[8], 5, 7) + at(ctx.filters[9], 5, 7) + at(ctx.filters[10], 5, 7) + at(ctx.filters[11], 5, 7),
      1e-6);
}

TEST(HistLevelsPercentiles, LevelsFromStoredHistograms) {
  HistLevelsCtx ctx;
  histCtxInit(ctx, 4);
  EXPECT_EQ(histCtxPercentiles(ctx), 0);  // nothing accumulated
  std::vector<int> h0(256, 0), h1(256, 0), h3(256, 0);
  h0[10] = 1000;
  h1[3] = 1;
  h1[200] = 3;
  h3[5] = 4;
  HistLevelsParams p{};
  histCtxStoreParams(ctx, p);
  p.histogram[0] = h0.data();
  p.histogram[1] = h1.data();
  p.histogram[3] = h3.data();  // scale 2 has no buffer and keeps its counts
  const float fractions[] = {0.5f, 0.25f, 0.0f, 1.5f};
  std::copy_n(fractions, 4, p.fraction);
  p.tileCount = 1;
  ASSERT_EQ(histCtxLoadParams(ctx, p), 1);
  ASSERT_EQ(histCtxPercentiles(ctx), 1);
  EXPECT_FLOAT_EQ(ctx.level[0], 10.0f / 16);
  EXPECT_FLOAT_EQ(ctx.level[1], 3.0f / 24);  // a quarter of 4 counts is reached in bin 3
  EXPECT_FLOAT_EQ(ctx.level[2], 0.0f);
  EXPECT_FLOAT_EQ(ctx.level[3], 256.0f / 256);  // a fraction above 1 is never reached

  HistLevelsParams back{};
  std::vector<int> out0(256, -1);
  back.histogram[0] = out0.data();
  histCtxStoreParams(ctx, back);
  EXPECT_EQ(out0, h0);
  EXPECT_EQ(back.tileCount, 1);
  EXPECT_FLOAT_EQ(back.level[1], 0.125f);
  EXPECT_FLOAT_EQ(back.fraction[3], 1.5f);
  EXPECT_EQ(histCtxSetFractions(ctx, fractions), 4);
  histCtxClear(ctx);
  EXPECT_EQ(ctx.tileCount, 0);
  EXPECT_EQ(ctx.histogram[0][10], 0);
}

TEST(HistLevelsAccumulate, TilesMeasuredPerImageSize) {
  HistLevelsCtx ctx;
  histCtxInit(ctx, 4);
  const struct { int w, h, tiles; } cases[] = {{100, 100, 1}, {640, 130, 3}, {300, 260, 4}};
  for (const auto& c : cases) {
    Source src(c.w, c.h);
    fillScene(src, 1, 4.0f);
    ASSERT_EQ(histCtxProcessAccumulate(ctx, src), 1);
    EXPECT_EQ(ctx.tileCount, c.tiles) << c.w;
    const long long perTile = std::min(c.w, 128) * static_cast<long long>(std::min(c.h, 128));
    for (int s = 0; s < 4; ++s) {
      long long total = 0;
      for (int v : ctx.histogram[s]) total += v;
      EXPECT_EQ(total, perTile * 4 * c.tiles) << c.w << " scale " << s;
    }
  }
}

TEST(HistLevelsFilter, EveryOutputPixelIsWrittenAndFlatImagesStayFlat) {
  HistLevelsCtx ctx;
  histCtxInit(ctx, 6);
  for (ImSize size : {ImSize(100, 100), ImSize(136, 68), ImSize(5, 3)}) {
    Source src(size.width, size.height);
    setPlane<unsigned char>(90, src);
    ASSERT_EQ(histCtxPrepare(ctx, src), 1);
    setPlane(NAN, ctx.outputPlane);
    ASSERT_EQ(histCtxFilterTiles(ctx), 1);
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) ASSERT_NEAR(at(ctx.outputPlane, x, y), 90.0f, 1e-3) << x << "," << y;
  }
}

TEST(HistLevelsFilter, RebuildsDetailAndShrinksItAwayAboveTheThreshold) {
  const int w = 150, h = 90;
  Source src(w, h);
  fillScene(src, 2, 0.0f);
  HistLevelsCtx ctx;
  histCtxInit(ctx, 6);
  ASSERT_EQ(histCtxProcess(ctx, src), 1);
  // With level 0 and gain 1 every response passes: the output is far closer to the source
  // than the base is.
  ImPlane<float> s;
  PlaneRelease<ImPlane<float>> rs(s);
  allocPlane(s, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) at(s, x, y) = at<unsigned char>(src, x, y);
  const double baseErr = meanAbsDiff(ctx.basePlane, 16, 16, s, 0, 0, {w, h});
  const double outErr = meanAbsDiff(ctx.outputPlane, 0, 0, s, 0, 0, {w, h});
  EXPECT_LT(outErr, 0.5 * baseErr) << baseErr;

  // The same responses summed by the unshrunk paths: all scales through the prepared sums
  // and single filters, or scales 2 and 3 through their sum.
  ImPlane<float> ref;
  PlaneRelease<ImPlane<float>> rr(ref);
  copyPlane(ctx.outputPlane, ref);
  for (int last : {0, 2, 3}) {
    ctx.lastScale = last;
    ASSERT_EQ(histCtxFilterTiles(ctx), 1);
    EXPECT_LT(meanAbsDiff(ctx.outputPlane, 0, 0, ref, 0, 0, {w, h}), 1e-4) << last;
  }
  ctx.lastScale = 4;

  // Thresholds above every magnitude with a lower clamp of 0 remove the detail entirely.
  HistLevelsParams p{};
  histCtxStoreParams(ctx, p);
  for (int k = 0; k < 4; ++k) {
    p.level[k] = 1e6f;
    p.lower[k] = 0.0f;
  }
  p.tileCount = 0;  // keep the stored levels
  histCtxLoadParams(ctx, p);
  ASSERT_EQ(histCtxFilterTiles(ctx), 1);
  EXPECT_EQ(meanAbsDiff(ctx.outputPlane, 0, 0, ctx.basePlane, 16, 16, {w, h}), 0.0);
}

TEST(HistLevelsPrepare, PrefilterRemovesASpikeAndBadCallsAreRefused) {
  HistLevelsCtx ctx;
  histCtxInit(ctx, 4);
  Source src(20, 20);
  setPlane<unsigned char>(50, src);
  at<unsigned char>(src, 9, 9) = 250;
  ctx.smoothType = 1;  // median 5x5: the base is flat 50 either way
  for (int mode : {0, 1, 2}) {
    ctx.prefilterMode = mode;
    ASSERT_EQ(histCtxPrepare(ctx, src), 1);
    EXPECT_EQ(at(ctx.detailPlane, 16 + 9, 16 + 9), mode == 0 ? 200.0f : 0.0f) << mode;
  }
  EXPECT_EQ(ctx.basePlane.size, ImSize(52, 52));
  EXPECT_EQ(ctx.outputPlane.size, ImSize(20, 20));

  HistLevelsCtx fresh;
  histCtxInit(fresh, 4);
  EXPECT_EQ(histCtxFilterTiles(fresh), 0);  // no image prepared yet
  ImPlane<unsigned char> hollow;
  hollow.size = ImSize(8, 8);
  EXPECT_EQ(histCtxPrepare(fresh, hollow), 0);
  Source empty(0, 4);
  EXPECT_EQ(histCtxProcessAccumulate(fresh, empty), 1);
  EXPECT_EQ(fresh.tileCount, 0);
  EXPECT_EQ(histCtxFilterTiles(fresh), 1);
  histCtxRelease(fresh);
  EXPECT_EQ(histCtxPrepare(fresh, src), 0);  // released: initialise again first
}

}  // namespace
