/*
 * Tests CDetails, which splits an image into three detail layers, a base and two chroma planes,
 * and renders them back with adjustable curves. Planes supplies the six bordered buffers that
 * decompose fills and procResult then reads, so a rendering test has to decompose first. The level
 * tests skip decompose: they call comL1, comL2 and comL3 directly on a synthetic plane 0 and
 * compare each result with a reference put together from DetailPyr, a cross median and CWlsFilter.
 * The remaining tests cover refusals, cancelling, clipping, deblurring and small chroma weights.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "blockproc_fixture.h"
#include "ovenhlib/detail/CWlsFilter.h"
#include "ovenhlib/detail/DetailPyr.h"
#include "ovenhlib/detail/Details.h"
#include "ovenhlib/tone/CurveLUT.h"
#include "ovutils/filters/colourtwist.h"

namespace {

// Border width in samples on each side of a plane; coordinates from -B to w + B - 1 are valid.
constexpr int B = 48;

// A CDetails over six bordered planes owned by the fixture.
struct Planes {
  // The plane pointers in d point into this vector, so it must not be resized, and a copied Planes
  // would still refer to the original's samples.
  std::vector<short> buf;
  CDetails d{};
  Planes(int w, int h) {
    // Each row has four spare samples after its right border, so code that takes the width for the
    // row step goes wrong. For w = 32 a row is 132 samples and d.step is 264 bytes.
    const int pw = w + 2 * B + 4, ph = h + 2 * B;
    buf.assign(static_cast<std::size_t>(pw) * ph * 6, 777);
    d.planeCount = 6;
    d.width = w, d.height = h, d.step = pw * 2;
    for (int i = 0; i < 6; ++i) d.planes[i] = buf.data() + static_cast<std::size_t>(pw) * ph * i;
    // With boost 0 and scale 1, a rendering whose settings are all zero gives the image back.
    for (int i = 0; i < 3; ++i) d.levelBoost[i] = 0, d.levelScale[i] = 1;
  }
  // The step is in bytes, so it is halved to count 16-bit samples.
  short at(int i, int x, int y) const { return d.planes[i][(y + B) * (d.step / 2) + x + B]; }
};

// A smooth colour gradient with some texture, 8-bit or 16-bit.
RgbImage scene(int type, int w, int h) {
  RgbImage img(type, w, h);
  const double top = type == 1 ? 255 : 32768;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // The gradient stays below 0.75 and the texture adds at most 0.08 either way, so v keeps
        // within about 0.07 to 0.83 and no sample clips.
        const double v = 0.15 + 0.6 * (x + c * y) / (w + 2.0 * h) + 0.08 * std::sin(x * 0.7 + c) * std::cos(y * 0.5);
        img.set(x, y, c, static_cast<unsigned>(std::lround(v * top)));
      }
  return img;
}

// Records each progress report and can cancel the work. The call is stored before the test, so
// stopAt counts from 1: with stopAt = 1 the very first report returns 0. The default of -1 never
// matches a size.
struct Progress {
  std::vector<std::pair<int, int>> calls;
  int stopAt = -1;
  static int fn(int done, int total, void* user) {
    auto* p = static_cast<Progress*>(user);
    p->calls.emplace_back(done, total);
    return static_cast<int>(p->calls.size()) == p->stopAt ? 0 : 1;
  }
};

const float kLambda[3] = {0.4f, 0.8f, 1.6f}, kAlpha[3] = {1.2f, 1.2f, 1.2f}, kOverlap[3] = {0.1f, 0.1f, 0.1f};

int decompose(Planes& p, RgbImage& img, Progress* progress = nullptr, int block = 64) {
  DetailCallbacks cb{nullptr, nullptr, nullptr, progress ? &Progress::fn : nullptr, progress};
  HostPixels src{img.type, img.data(), img.stride};
  return p.d.decompose(&cb, &src, kLambda, kAlpha, block, kOverlap);
}

TEST(Details, LayersSumToTheColourSplitLuma) {
  const int w = 150, h = 110;
  Planes p(w, h);
  RgbImage img = scene(1, w, h);
  Progress progress;
  ASSERT_EQ(decompose(p, img, &progress), 1);
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(progress.calls.back(), std::make_pair(100000, 100000));
  int detail = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Bytes enter the stored scale as (v + 0.49) / 256, so white gives 255.49 / 256 * 32768,
      // about 32703, rather than full scale.
      double r = (img.at(x, y, 0) + 0.49) / 256, g = (img.at(x, y, 1) + 0.49) / 256, b = (img.at(x, y, 2) + 0.49) / 256;
      const double luma = (0.299 * r + 0.587 * g + 0.114 * b) * 32768;
      // Planes 0 to 2 are the detail layers and plane 3 the base; nothing of the luma may be lost
      // between them.
      const int sum = p.at(0, x, y) + p.at(1, x, y) + p.at(2, x, y) + p.at(3, x, y);
      ASSERT_NEAR(sum, luma, 1.5) << x << "," << y;  // overlaps truncate their mix
      detail += std::abs(p.at(0, x, y)) > 20;
    }
  EXPECT_GT(detail, 100);  // the texture lands in the finest layer
  // Chroma borders repeat the nearest interior sample; corners the corner sample.
  for (int c : {4, 5}) {
    EXPECT_EQ(p.at(c, -B, 10), p.at(c, 0, 10));
    EXPECT_EQ(p.at(c, w + B - 1, 10), p.at(c, w - 1, 10));
    EXPECT_EQ(p.at(c, 7, h + B - 1), p.at(c, 7, h - 1));
    EXPECT_EQ(p.at(c, -B, -B), p.at(c, 0, 0));
  }
}

// ---- The three levels, read step by step from their description --------------------------
using Img16 = GIMG<unsigned short>;

// A 32 x 32 interior: its bordered planes are 128 x 128, so the half and quarter levels (64
// and 32) are single tiles of a 256 block without padding, and the tile pass is one solve.
struct LevelFixture {
  Planes p{32, 32};
  int bw = 128, bh = 128;
  // The level methods are called without decompose, so the callback, cancel and progress fields
  // have to be set here. Plane 0 is filled over its borders too, because the levels are compared
  // over the whole bordered extent. Its values peak near 0.94 * 32768, about 30800, and so stay
  // positive as signed samples.
  LevelFixture() {
    p.d.allocFn = nullptr, p.d.freeFn = nullptr, p.d.progressFn = nullptr;
    p.d.allocUser = p.d.progressUser = nullptr;
    p.d.cancel = 0, p.d.progressDone = 0, p.d.progressTotal = 100000;
    for (int y = -B; y < 32 + B; ++y)
      for (int x = -B; x < 32 + B; ++x) {
        const double v = 0.45 + 0.3 * std::sin(x * 0.21) * std::cos(y * 0.17) + (x > 10 ? 0.15 : 0) +
                         0.04 * std::sin(x * 2.3 + y * 1.7);
        at(0, x, y) = static_cast<short>(std::lround(v * 32768));
      }
  }
  short& at(int i, int x, int y) { return p.d.planes[i][(y + B) * (p.d.step / 2) + x + B]; }
  // Views a plane from its first border sample, so bordered position (0, 0) is at(i, -B, -B).
  std::unique_ptr<Img16> bordered(int i) {
    return std::make_unique<Img16>(bw, bh, reinterpret_cast<unsigned short*>(p.d.planes[i]), p.d.step);
  }
};

// Samples are later read as signed 16-bit values, where 40000 would become -25536; capping at
// 32767 keeps them positive.
void clampUnsigned(Img16& img) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) img.row(y)[x] = std::min<unsigned short>(img.row(y)[x], 32767);
}

void copyLevel(const Img16& src, Img16& dst) {
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) dst.row(y)[x] = src.row(y)[x];
}

// Median of a sample and its four neighbours inside; the one-sample frame keeps src.
void crossMedianRef(const Img16& src, Img16& dst) {
  // The source and destination must be different images: in place, later medians would read
  // neighbours already replaced.
  copyLevel(src, dst);
  for (int y = 1; y < src.height - 1; ++y)
    for (int x = 1; x < src.width - 1; ++x) {
      short v[5] = {static_cast<short>(src.row(y)[x]), static_cast<short>(src.row(y - 1)[x]),
                    static_cast<short>(src.row(y + 1)[x]), static_cast<short>(src.row(y)[x - 1]),
                    static_cast<short>(src.row(y)[x + 1])};
      // The middle of five sorted values drops a lone outlier: 100, 900, 120, 110, 130 gives 120.
      std::sort(v, v + 5);
      dst.row(y)[x] = static_cast<unsigned short>(v[2]);
    }
}

// One tile pass: samples / 32768, the solver's start from `start`, input and guide from
// `source`, back as value * 32768 rounded, saturated to signed 16 bits and clamped at 0.
void tilePassRef(const Img16& start, const Img16& source, Img16& out, float lambda, float alpha, int iterations) {
  const int w = start.width, h = start.height;
  // All inputs are copied to float planes before out is written, so callers may pass one image for
  // start, source and out. The guide needs its own plane because wlsSmooth overwrites it with
  // logarithms when its flag is true.
  GIMG<float> in(w, h), res(w, h), guide(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      res.row(y)[x] = static_cast<short>(start.row(y)[x]) / 32768.0f;
      in.row(y)[x] = guide.row(y)[x] = static_cast<short>(source.row(y)[x]) / 32768.0f;
    }
  CWlsFilter filter;
  // A failed ASSERT leaves only this helper; the calling test goes on and compares an unfinished
  // level.
  ASSERT_EQ(filter.wlsSmooth(&in, &res, &guide, lambda, alpha, true, iterations), 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A result of 1.0 scales to 32768, one more than a signed sample can hold, and is stored as
      // 32767.
      const double v = std::clamp(std::nearbyint(res.row(y)[x] * 32768.0), 0.0, 32767.0);
      out.row(y)[x] = static_cast<unsigned short>(v);
    }
}

// Compares a level plane with the reference over the whole bordered extent.
void expectLevel(LevelFixture& f, int plane, const Img16& want, const char* name) {
  int worst = 0;
  for (int y = 0; y < f.bh; ++y)
    for (int x = 0; x < f.bw; ++x)
      worst = std::max(worst, std::abs(f.at(plane, x - B, y - B) - static_cast<short>(want.row(y)[x])));
  // The solver's sums may be split over threads: a sample or two of rounding.
  EXPECT_LE(worst, 2) << name;
}

constexpr float kLevelLambda = 0.9f, kLevelAlpha = 1.2f;

TEST(DetailLevels, FirstLevelSmoothsTheHalfLevel) {
  LevelFixture f;
  ASSERT_EQ(f.p.d.comL1(kLevelLambda, kLevelAlpha, 256, 0.1f, 3000), 0);
  // The reference is built from plane 0 after comL1 has run, so the comparison relies on comL1
  // leaving that plane as it was.
  auto v0 = f.bordered(0);
  Img16 want(f.bw, f.bh);
  DetailPyr pyr;
  pyr.build(v0.get(), &want, 1);
  Img16& r = *pyr.resultLevels[1];
  copyLevel(*pyr.inputLevels[1], r);
  clampUnsigned(r);
  tilePassRef(r, r, r, kLevelLambda / 3.5f, kLevelAlpha, 30);
  // want is the pyramid's result level 0, which upsampleLevel(1) updates in place. It must receive
  // the full-size samples before that call, or the copy would wipe out the smoothed result.
  copyLevel(*v0, want);
  pyr.upsampleLevel(1);
  expectLevel(f, 1, want, "L1");
}

TEST(DetailLevels, SecondLevelTakesTheCrossMedianFirst) {
  LevelFixture f;
  ASSERT_EQ(f.p.d.comL2(kLevelLambda, kLevelAlpha, 256, 0.1f, 3000), 0);
  auto v0 = f.bordered(0);
  Img16 want(f.bw, f.bh);
  DetailPyr pyr;
  pyr.build(v0.get(), &want, 1);
  // The cap comes before the median, which orders samples as signed numbers and would sort
  // anything above 32767 as the smallest.
  clampUnsigned(*pyr.inputLevels[1]);
  Img16& r = *pyr.resultLevels[1];
  crossMedianRef(*pyr.inputLevels[1], r);
  tilePassRef(r, r, r, kLevelLambda / 3.5f, kLevelAlpha, 30);
  copyLevel(*v0, want);
  pyr.upsampleLevel(1);
  expectLevel(f, 2, want, "L2");
}

TEST(DetailLevels, ThirdLevelSmoothsAtQuarterThenHalfResolution) {
  LevelFixture f;
  ASSERT_EQ(f.p.d.comL3(kLevelLambda, kLevelAlpha, 256, 0.1f, 3000), 0);
  auto v0 = f.bordered(0);
  Img16 want(f.bw, f.bh);
  DetailPyr pyr;
  pyr.build(v0.get(), &want, 2);
  Img16 &i1 = *pyr.inputLevels[1], &i2 = *pyr.inputLevels[2];
  Img16 &r1 = *pyr.resultLevels[1], &r2 = *pyr.resultLevels[2];
  clampUnsigned(i2);
  crossMedianRef(i2, r2);
  tilePassRef(r2, r2, r2, kLevelLambda / 12.0f, kLevelAlpha, 35);
  // Result level 1 must hold its starting samples before upsampleLevel(2) writes the quarter-size
  // result into it; the half-size solve then takes its start from there.
  copyLevel(i1, r1);
  pyr.upsampleLevel(2);
  clampUnsigned(r1);
  tilePassRef(r1, i1, r1, kLevelLambda / 3.5f, kLevelAlpha, 15);  // starts from R1, smooths I1
  copyLevel(*v0, want);
  pyr.upsampleLevel(1);
  expectLevel(f, 3, want, "L3");
}

TEST(Details, WhiteGivesTheStoredScaleLimits) {
  struct Case {
    int type;
    unsigned v;
    // Byte white comes to 255.49 / 256 * 32768 = 32703. The other type's 32768 is one above the
    // signed range and is held as 32767.
    int luma, chroma;
  } cases[] = {{1, 255, 32703, 3}, {3, 32768, 32767, 3}};
  for (const Case& c : cases) {
    Planes p(80, 70);
    RgbImage img(c.type, 80, 70);
    for (int y = 0; y < 70; ++y)
      for (int x = 0; x < 80; ++x)
        for (int k = 0; k < 3; ++k) img.set(x, y, k, c.v);
    ASSERT_EQ(decompose(p, img), 1);
    for (int y : {0, 30, 69})
      for (int x : {0, 30, 79}) {
        EXPECT_NEAR(p.at(3, x, y), c.luma, 1) << c.type;  // a flat image is all base
        EXPECT_NEAR(p.at(0, x, y) + p.at(1, x, y) + p.at(2, x, y), 0, 1);
        EXPECT_NEAR(p.at(4, x, y), c.chroma, 1);
        EXPECT_NEAR(p.at(5, x, y), c.chroma, 1);
      }
  }
}

TEST(Details, RefusalsAndCancelling) {
  Planes p(90, 70);
  RgbImage grey(7, 90, 70);
  EXPECT_EQ(decompose(p, grey), -1);
  // The whole buffer, borders included, must still hold the fill value: the pixel type is refused
  // before anything is written.
  for (short v : p.buf) ASSERT_EQ(v, 777);
  RgbImage img = scene(1, 90, 70);
  Progress stop;
  stop.stopAt = 1;
  EXPECT_EQ(decompose(p, img, &stop), 0);
  // After the callback returns 0 it must not be called again.
  EXPECT_EQ(stop.calls.size(), 1u);
  EXPECT_EQ(decompose(p, img, nullptr, 0), -2);
  // This change stays in p, so the check has to come last.
  p.d.planeCount = 5;
  EXPECT_EQ(decompose(p, img), -2);
}

// Renders with all settings at zero, so that a test changes only the one it studies. A null gain
// stands for zero gains.
struct Neutral {
  float zero3[3] = {0, 0, 0};
  int render(Planes& p, RgbImage& out, DetailRect r, float deblurSigma = 0, int iters = 0,
             const float* gain = nullptr) {
    HostPixels dst{out.type, out.data(), out.stride};
    return p.d.procResult(&dst, &r, gain ? gain : zero3, zero3, 0, 0, 0, 0, zero3, 0, 0, 0, deblurSigma, iters);
  }
};

TEST(Details, NeutralRenderingReproducesTheImage) {
  const int w = 120, h = 90;
  Planes p(w, h);
  RgbImage img = scene(1, w, h);
  ASSERT_EQ(decompose(p, img), 1);
  Neutral n;
  // Scales -1 and 0 must render at full size, just as 1 does.
  for (int scale : {-1, 0, 1}) {
    RgbImage out(1, w, h);
    ASSERT_EQ(n.render(p, out, {0, 0, w, h, scale}), 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(int(out.at(x, y, c)), int(img.at(x, y, c)), 1) << x << "," << y;
  }
  // Scale 3: every third sample from the rectangle's scaled origin.
  RgbImage small(1, 10, 10);
  // The rectangle is in output pixels: x = 2 at scale 3 starts at image column 6, and the tenth
  // column reads 6 + 27 = 33.
  ASSERT_EQ(n.render(p, small, {2, 1, 10, 10, 3}), 1);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_NEAR(int(small.at(x, y, 1)), int(img.at(6 + 3 * x, 3 + 3 * y, 1)), 1);
  // Removing every detail layer leaves the base alone: a smoother image.
  const float off[3] = {-1, -1, -1};
  RgbImage flat(1, w, h);
  ASSERT_EQ(n.render(p, flat, {0, 0, w, h, 1}, 0, 0, off), 1);
  double diff = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) diff += std::abs(int(flat.at(x, y, 1)) - int(img.at(x, y, 1)));
  EXPECT_GT(diff / (w * h), 1.0);
}

TEST(Details, RenderingRunsTheWholeCurveChain) {
  // One tile (the image is smaller than a rendering block): the chain of the rendering read
  // directly, pixel by pixel, from the decomposed planes through the same curve operations.
  const int w = 70, h = 52;
  Planes p(w, h);
  RgbImage img = scene(1, w, h);
  ASSERT_EQ(decompose(p, img), 1);
  const float scale[3] = {1.0f, 0.8f, 1.2f}, boost[3] = {0.1f, 0.0f, 0.2f};
  for (int i = 0; i < 3; ++i) p.d.levelScale[i] = scale[i], p.d.levelBoost[i] = boost[i];
  const float gain[3] = {0.5f, -0.3f, 0.8f}, bend[3] = {0.4f, 0.2f, -0.5f}, toLuma[3] = {0.3f, 0.2f, -0.25f};
  const float basePower = 0.4f, basePoint = 0.1f, shadows = 0.3f, highlights = 0.2f;
  const float saturation = 0.5f, saturationBend = 0.3f, hueTurn = 0.4f;
  RgbImage out(1, w, h);
  HostPixels dst{out.type, out.data(), out.stride};
  DetailRect rect{0, 0, w, h, 1};
  ASSERT_EQ(p.d.procResult(&dst, &rect, gain, bend, basePower, basePoint, shadows, highlights, toLuma, saturation,
                           saturationBend, hueTurn, 0, 0),
            1);

  std::vector<std::unique_ptr<GIMG<float>>> P;
  for (int i = 0; i < 6; ++i) {
    P.push_back(std::make_unique<GIMG<float>>(w, h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) P[i]->row(y)[x] = p.at(i, x, y) / 32768.0f;
  }
  // The curves have to run before the layers are summed below, because each layer has its own
  // gain, bend, scale and boost.
  for (int i = 0; i < 3; ++i) CurveLUT().detailCurve(P[i].get(), bend[i], gain[i], scale[i], -0.75f, 0.75f, boost[i]);
  CurveLUT curves;
  curves.toneCurve(P[3].get(), basePower, basePoint, 1.5f, 0.35f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float& l = P[0]->row(y)[x];
      const float c1 = P[4]->row(y)[x], c2 = P[5]->row(y)[x];
      // l refers to plane 0, so the sum of details and base replaces the finest layer, and the
      // later luma steps work on it there.
      l = l + P[1]->row(y)[x] + P[2]->row(y)[x] + P[3]->row(y)[x];
      // The chroma is still unsaturated here, since the saturation and hue curve runs only
      // afterwards. With these weights the line adds 0.9 * c2 - 0.6 * (c1 + c2) - 0.75 * c1.
      l += 3 * toLuma[0] * c2 - 3 * toLuma[1] * (c1 + c2) + 3 * toLuma[2] * c1;
    }
  curves.shadowHighlightCurve(P[0].get(), shadows, highlights);
  curves.saturationHueCurve(P[4].get(), P[5].get(), saturation, saturationBend, hueTurn, 0, 0);
  GIMG<float>* yuv[3] = {P[0].get(), P[4].get(), P[5].get()};
  // The conversion is in place: from here on the three planes hold the red, green and blue
  // compared below.
  ASSERT_EQ(lumaChromaToRgb(yuv, true), 1);

  RgbImage neutral(1, w, h);
  // p still carries the level scales and boosts set above, so the difference measured below comes
  // from the arguments of procResult alone.
  ASSERT_EQ(Neutral{}.render(p, neutral, {0, 0, w, h, 1}), 1);
  double moved = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const double want = std::clamp(std::nearbyint(yuv[c]->row(y)[x] * 256.0), 0.0, 255.0);
        ASSERT_NEAR(int(out.at(x, y, c)), want, 1) << x << "," << y << " channel " << c;
        moved += std::abs(int(out.at(x, y, c)) - int(neutral.at(x, y, c)));
      }
  EXPECT_GT(moved / (3.0 * w * h), 3.0) << "the settings must move the image";
}

TEST(Details, RectanglesAreClippedToTheBorderBand) {
  const int w = 100, h = 60;
  Planes p(w, h);
  RgbImage img = scene(1, w, h);
  ASSERT_EQ(decompose(p, img), 1);
  Neutral n;
  struct Case {
    int x, width, written;
  } cases[] = {{90, 20, 20}, {140, 20, 8}};
  // The band ends at w + B = 148. A rectangle from 90 to 110 lies inside it and is written in
  // full, while one starting at 140 gets only 148 - 140 = 8 columns.
  for (const Case& c : cases) {
    RgbImage out(1, 20, 5);
    // The scene's darkest sample is about 18, so a 3 left in the output marks a pixel that was not
    // written.
    std::fill(out.bytes.begin(), out.bytes.end(), 3);
    ASSERT_EQ(n.render(p, out, {c.x, 0, c.width, 5, 1}), 1);
    for (int x = 0; x < 20; ++x) EXPECT_EQ(out.at(x, 2, 0) == 3, x >= c.written) << c.x << " " << x;
  }
  RgbImage grey(7, 20, 5);
  EXPECT_EQ(n.render(p, grey, {0, 0, 20, 5, 1}), -2);
  RgbImage out(1, 20, 5);
  EXPECT_EQ(n.render(p, out, {160, 0, 20, 5, 1}), -2);  // starts past the band
}

TEST(Details, DeblurSharpensOnlyAtFullScale) {
  const int w = 100, h = 80;
  Planes p(w, h);
  RgbImage img = scene(1, w, h);
  ASSERT_EQ(decompose(p, img), 1);
  Neutral n;
  RgbImage plain(1, w, h), sharp(1, w, h), skipped(1, w, h);
  ASSERT_EQ(n.render(p, plain, {0, 0, w, h, 1}), 1);
  ASSERT_EQ(n.render(p, sharp, {0, 0, w, h, 1}, 1.2f, 10), 1);
  // The iteration count is the same as for sharp, so the smaller sigma of 0.5 alone must switch
  // the deblurring off.
  ASSERT_EQ(n.render(p, skipped, {0, 0, w, h, 1}, 0.5f, 10), 1);
  EXPECT_EQ(plain.bytes, skipped.bytes);
  EXPECT_NE(plain.bytes, sharp.bytes);
}

// The chroma-to-luma weights act only beyond 0.001 either way: 0.001 renders as 0, 0.002 not.
TEST(Details, ChromaToLumaDeadBand) {
  const int w = 70, h = 52;
  Planes p(w, h);
  // Strong colours, so that small weights of the chroma move some samples across a level.
  RgbImage img(1, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        img.set(x, y, c,
                static_cast<unsigned>(std::lround(255 * (0.5 + 0.4 * std::sin(0.3 * x + 2 * c) * std::cos(0.2 * y)))));
  ASSERT_EQ(decompose(p, img), 1);
  const float zero3[3] = {0, 0, 0};
  // The lambda returns an image, so it uses EXPECT; a failing ASSERT returns without a value and
  // would not compile here.
  auto render = [&](const float* toLuma) {
    RgbImage out(1, w, h);
    HostPixels dst{out.type, out.data(), out.stride};
    DetailRect rect{0, 0, w, h, 1};
    EXPECT_EQ(p.d.procResult(&dst, &rect, zero3, zero3, 0, 0, 0, 0, toLuma, 0, 0, 0, 0, 0), 1);
    return out;
  };
  const RgbImage none = render(zero3);
  for (int k = 0; k < 3; ++k)
    for (float g : {0.001f, -0.001f, 0.002f, -0.002f}) {
      float toLuma[3] = {0, 0, 0};
      toLuma[k] = g;
      // The limit of 0.0015 lies midway between the two magnitudes tried, so float rounding of
      // 0.001 or 0.002 cannot change which outcome is expected.
      EXPECT_EQ(render(toLuma).samePixels(none), std::fabs(g) < 0.0015f) << "weight " << k << " at " << g;
    }
}

}  // namespace
