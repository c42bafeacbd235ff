// Tests of ovsnfilter (tables, smoothing passes and denoise drivers).
// SUSAN tables, smoothing passes and denoise drivers against their formulas and against
// direct weighted sums written out per pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "ovsnfixture.h"
#include "vxlib/smoothing/ovsnfilter.h"
#include "vxlib/smoothing/ovsnfilter_internal.h"

namespace {

// ---- Tables and radius ----

TEST(SusanTables, RadiusFromSigma) {
  // The radius is int(1.5 * sigma) + 1, held between 1 and 6: 0.67 gives int(1.005) + 1 = 2, and
  // 3.3 and 3.34 fall on either side of the step from 5 to 6. Negative values and NaN give 1, and
  // a huge sigma must reach the limit without a bad conversion to int.
  const struct {
    float sigma;
    int r;
  } cases[] = {{0.f, 1},   {0.5f, 1}, {-1.f, 1}, {-100.f, 1}, {std::numeric_limits<float>::quiet_NaN(), 1},
               {0.67f, 2}, {1.f, 2},  {2.f, 4},  {3.3f, 5},   {3.34f, 6},
               {1e30f, 6}};
  for (const auto& c : cases) EXPECT_EQ(susanMaskRadius(c.sigma), c.r) << c.sigma;

  // For several sigmas the largest radius wins: 3.4 gives 6 in the pair, 2.0 gives 4 in the longer
  // list. A count of zero or less gives 0, which no single sigma does.
  const float pair[] = {1.0f, 3.4f}, one[] = {0.5f}, many[] = {0.2f, 2.0f, 0.7f, 1.1f, 0.0f};
  EXPECT_EQ(ovsndn_masksize(pair, 0), 0);
  EXPECT_EQ(ovsndn_masksize(pair, 2), 6);
  EXPECT_EQ(ovsndn_masksize(one, 1), 1);
  EXPECT_EQ(maskSizeN(many, 5), 4);
  EXPECT_EQ(maskSizeN(many, -1), 0);
}

TEST(SusanTables, BrightnessEntries) {
  const Table t2(20, 2), t6(20, 6), other(20, 3);
  const int k[] = {0, 1, 5, 10, 19, 20, 30, 40, 60};
  // With q = difference / threshold, form 2 is 100 * exp(-q^2) cut to an integer: 10 / 20 gives
  // 77.88, stored as 77. Form 6 uses the sixth power, so it stays near 100 below the threshold and
  // drops steeply beyond it.
  const int form2[] = {100, 99, 93, 77, 40, 36, 10, 1, 0};
  const int form6[] = {100, 100, 99, 98, 47, 36, 0, 0, 0};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(t2[k[i]], form2[i]) << k[i];
    EXPECT_EQ(t2[-k[i]], form2[i]) << -k[i];
    EXPECT_EQ(t6[k[i]], form6[i]) << k[i];
    EXPECT_EQ(other[k[i]], form2[i]) << "every form but 6 is form 2";
  }
  // Valid indices run from -256 to 256, one more on each side than two bytes can differ by.
  EXPECT_EQ(t2[256], 0);
  EXPECT_EQ(t2[-256], 0);

  for (int form : {2, 6}) {
    const Table zero(0, form);
    // With threshold 0 even equal pixels get no weight. That turns a smoothing pass into a no-op,
    // which later tests depend on.
    for (int d = -256; d <= 256; ++d) ASSERT_EQ(zero[d], 0) << form << " " << d;
  }
}

TEST(SusanTables, SpatialMask) {
  unsigned char m[25];
  ovsn::fillSpatialMask(m, 2, 1.0f, 1);
  // For sigma 1 the weights follow the squared distance: 1 gives 36, 2 gives 13, 4 gives 1, and 5
  // or more is cut to 0.
  const unsigned char want[25] = {0, 0, 1, 0, 0, 0, 13, 36, 13, 0, 1, 36, 100, 36, 1, 0, 13, 36, 13, 0, 0, 0, 1, 0, 0};
  for (int i = 0; i < 25; ++i) EXPECT_EQ(m[i], want[i]) << i;
  // At the centre the formula becomes 0 / 0 for sigma 0; the mask must hold 0 there too.
  ovsn::fillSpatialMask(m, 2, 0.0f, 1);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(m[i], 0) << i;
}

// ---- Reference passes ----

// The spatial weight of offset (i, j) by its formula.
int maskAt(int i, int j, float s) {
  const float q = static_cast<float>(i * i + j * j) / -(s * s);
  const double v = static_cast<double>(std::exp(q)) * 100.0;
  // The centre with sigma 0 yields NaN, whose conversion to int is undefined, so it is caught
  // first.
  return std::isnan(v) ? 0 : static_cast<int>(v);
}

// Per channel: every one of nSamples samples (3 bytes apart) of each window position.
void referencePerChannel(const Bytes& src, Bytes& est, int width, int nCh, int pixelBytes, int nSamples, int r, int x0,
                         int y0, int roiW, int roiH, const int* thr, const float* sig) {
  // The brightness compared against comes from the estimate, while the samples being averaged come
  // from `src`. That separation lets repeated passes refine the estimate without blurring an
  // already blurred image. The ROI must keep r pixels from the border, since nothing is clamped
  // here.
  const Bytes before = est;
  for (int ch = 0; ch < nCh; ++ch) {
    const Table t(thr[ch], 2);
    for (int y = y0; y < y0 + roiH; ++y)
      for (int x = x0; x < x0 + roiW; ++x) {
        const int ctr = before[(y * width + x) * nCh + ch];
        long long area = 0, total = 0;
        for (int i = -r; i <= r; ++i)
          for (int j = -r; j <= r; ++j)
            for (int f = 0; f < nSamples; ++f) {
              // `pixelBytes` is the distance between pixels and 3 that between frames inside one
              // pixel: with three frames a pixel takes 9 bytes, and channel 1 of frame 2 sits at 3
              // * 2 + 1 = 7.
              const int v = src[((y + i) * width + x + j) * pixelBytes + 3 * f + ch];
              const long long w = maskAt(i, j, sig[ch]) * t[ctr - v];
              area += w;
              total += v * w;
            }
        // Without any weight the estimate keeps its value.
        if (area) est[(y * width + x) * nCh + ch] = static_cast<unsigned char>(total / area);
      }
  }
}

void referenceLuma(const Bytes& src, Bytes& est, int width, int pixelBytes, int nSamples, int r, int x0, int y0,
                   int roiW, int roiH, const int* thr, const float* sig, bool lumaOnly) {
  // One table for luma and one for chroma, from the first two thresholds; a third threshold has no
  // effect.
  const Table tl(thr[0], 2), tc(thr[1], 2);
  for (int y = y0; y < y0 + roiH; ++y)
    for (int x = x0; x < x0 + roiW; ++x) {
      unsigned char* e = &est[(y * width + x) * 3];
      const int ctr = e[0];
      long long aL = 0, tL = 0, aC = 0, t1 = 0, t2 = 0;
      for (int i = -r; i <= r; ++i)
        for (int j = -r; j <= r; ++j)
          for (int f = 0; f < nSamples; ++f) {
            const unsigned char* p = &src[((y + i) * width + x + j) * pixelBytes + 3 * f];
            const long long wl = maskAt(i, j, sig[0]) * tl[ctr - p[0]];
            // The chroma weight also looks at the difference in the first channel, so colours are
            // averaged over pixels of similar brightness, with a threshold and sigma of their own.
            const long long wc = maskAt(i, j, sig[1]) * tc[ctr - p[0]];
            aL += wl, tL += p[0] * wl, aC += wc, t1 += p[1] * wc, t2 += p[2] * wc;
          }
      // Luma and chroma are guarded separately, as one may have no weight while the other has
      // some. `ctr` was read before this write, so chroma still refers to the old luma.
      if (aL) e[0] = static_cast<unsigned char>(tL / aL);
      if (!lumaOnly && aC) e[1] = static_cast<unsigned char>(t1 / aC), e[2] = static_cast<unsigned char>(t2 / aC);
    }
}

// The sides differ, so swapping width and height somewhere would change the results.
constexpr int W = 23, H = 19;

TEST(SusanPasses, PerChannelMembersMatchDirectSums) {
  const int thr[4] = {20, 35, 12, 50};
  const float sig[4] = {1.0f, 0.5f, 2.0f, 1.3f};  // radii 2, 1, 4, 2
  // The widest window has radius 4. Columns 4 to 16 and rows 5 to 13 keep it inside 23 x 19.
  const int x0 = 4, y0 = 5, rw = 13, rh = 9;
  const Bytes src1 = randomBytes(W * H, 1, 60, 140);
  Bytes est = randomBytes(W * H, 2, 60, 140), want = est;
  ASSERT_EQ(susan_smoothing_8uC1(src1.data(), est.data(), W, H, x0, y0, rw, rh, thr[0], sig[0]), 1);
  referencePerChannel(src1, want, W, 1, 1, 1, 2, x0, y0, rw, rh, thr, sig);
  EXPECT_EQ(est, want) << "C1";

  const Bytes src3 = randomBytes(W * H * 3, 3, 60, 140);
  est = randomBytes(W * H * 3, 4, 60, 140), want = est;
  ASSERT_EQ(susan_smoothing_8uC3(src3.data(), est.data(), W, H, x0, y0, rw, rh, thr, sig), 1);
  // All three channels share the window of the largest sigma. Channels with a smaller sigma gain
  // nothing from the extra area, because their weights are cut to 0 out there.
  referencePerChannel(src3, want, W, 3, 3, 1, 4, x0, y0, rw, rh, thr, sig);
  EXPECT_EQ(est, want) << "C3";

  for (int nCh : {2, 4}) {
    const Bytes src = randomBytes(W * H * nCh, 5 + nCh, 60, 140);
    est = randomBytes(W * H * nCh, 9 + nCh, 60, 140), want = est;
    // The first two sigmas need radius 2; the 2.0 in third place raises it to 4 once four channels
    // are used.
    const int r = nCh == 2 ? 2 : 4;
    ASSERT_EQ(susan_smoothing_8uCn(src.data(), est.data(), nCh, W, H, x0, y0, rw, rh, thr, sig), 1);
    referencePerChannel(src, want, W, nCh, nCh, 1, r, x0, y0, rw, rh, thr, sig);
    EXPECT_EQ(est, want) << "Cn " << nCh;
  }

  const int frames = 3;
  // The frames are interleaved pixel by pixel: 9 bytes hold the three colours of frame 0, then
  // those of frames 1 and 2.
  const Bytes srcF = randomBytes(W * H * 3 * frames, 20, 60, 140);
  est = randomBytes(W * H * 3, 21, 60, 140), want = est;
  ASSERT_EQ(susan_smoothing_8uC3Fn(srcF.data(), est.data(), W, H, frames, x0, y0, rw, rh, thr, sig), 1);
  referencePerChannel(srcF, want, W, 3, 3 * frames, frames, 4, x0, y0, rw, rh, thr, sig);
  EXPECT_EQ(est, want) << "C3Fn";
}

TEST(SusanPasses, LumaMembersMatchDirectSums) {
  const int thr[3] = {25, 15, 99};
  const float sig[3] = {1.0f, 1.5f, 2.7f};  // the unused third sigma still sets the window: radius 5
  // Radius 5 needs columns 0 to 21 and rows 1 to 17 for this ROI, just within the image.
  const int x0 = 5, y0 = 6, rw = 12, rh = 7;
  const Bytes src = randomBytes(W * H * 3, 30, 50, 160);
  const Bytes start = randomBytes(W * H * 3, 31, 50, 160);
  for (int lumaOnly : {0, 1}) {
    Bytes est = start, want = start;
    ASSERT_EQ(susan_smoothing_8uC3Luma(src.data(), est.data(), W, H, x0, y0, rw, rh, thr, sig, lumaOnly), 1);
    referenceLuma(src, want, W, 3, 1, 5, x0, y0, rw, rh, thr, sig, lumaOnly);
    EXPECT_EQ(est, want) << lumaOnly;
    if (lumaOnly)
      for (std::size_t i = 0; i < est.size(); ++i)
        if (i % 3) {
          ASSERT_EQ(est[i], start[i]) << "chroma written with lumaOnly at " << i;
        }
  }
  const int frames = 4;
  const Bytes srcF = randomBytes(W * H * 3 * frames, 32, 50, 160);
  Bytes est = start, want = start;
  ASSERT_EQ(susan_smoothing_8uC3FnLuma(srcF.data(), est.data(), W, H, frames, x0, y0, rw, rh, thr, sig), 1);
  referenceLuma(srcF, want, W, 3 * frames, frames, 5, x0, y0, rw, rh, thr, sig, false);
  EXPECT_EQ(est, want);
}

TEST(SusanPasses, PlanarStackWeighsPlanes) {
  const int n = 3, x0 = 3, y0 = 3, rw = 15, rh = 12;
  const float weights[n] = {1.0f, 0.5f, 0.25f};
  const Bytes planes = randomBytes(W * H * n, 40, 70, 130);
  Bytes est = randomBytes(W * H, 41, 70, 130), want = est;
  ASSERT_EQ(susan_smoothing_8uPn(planes.data(), est.data(), W, H, n, x0, y0, rw, rh, 30, 1.2f, weights), 1);
  const Table t(30, 2);
  for (int y = y0; y < y0 + rh; ++y)
    for (int x = x0; x < x0 + rw; ++x) {
      const int ctr = want[y * W + x];
      long long num = 0, den = 0;
      for (int p = 0; p < n; ++p) {
        long long area = 0, total = 0;
        for (int i = -2; i <= 2; ++i)
          for (int j = -2; j <= 2; ++j) {
            // The planes lie one after another, W * H bytes each, unlike the interleaved frames
            // above.
            const int v = planes[p * W * H + (y + i) * W + x + j];
            const long long w = maskAt(i, j, 1.2f) * t[ctr - v];
            area += w, total += v * w;
          }
        // Each plane's sums are scaled in float and cut to an integer before they are added: an
        // area of 101 at weight 0.5 adds 50. Adding first and cutting once could give another
        // result, so the order must match the tested code.
        den += static_cast<long long>(static_cast<float>(area) * weights[p]);
        num += static_cast<long long>(static_cast<float>(total) * weights[p]);
      }
      if (den) want[y * W + x] = static_cast<unsigned char>(num / den);
    }
  EXPECT_EQ(est, want);
}

TEST(SusanPasses, RefusalsAndNoOps) {
  const int thr[4] = {20, 20, 20, 20}, zeroThr[4] = {};
  const float sig[4] = {1.0f, 1.0f, 1.0f, 1.0f}, zeroSig[4] = {};
  const Bytes src = randomBytes(W * H * 6, 50);
  const Bytes start = randomBytes(W * H * 4, 51);
  Bytes est = start;
  // Every weight 0: the pass runs and changes nothing.
  EXPECT_EQ(susan_smoothing_8uC3(src.data(), est.data(), W, H, 3, 3, 10, 10, zeroThr, sig), 1);
  EXPECT_EQ(susan_smoothing_8uC3(src.data(), est.data(), W, H, 3, 3, 10, 10, thr, zeroSig), 1);
  EXPECT_EQ(susan_smoothing_8uC1(src.data(), est.data(), W, H, 3, 3, 10, 10, 0, 1.0f), 1);
  // Empty ROIs run and write nothing, wherever they lie.
  EXPECT_EQ(susan_smoothing_8uC1(src.data(), est.data(), W, H, 0, 0, 0, 5, 20, 1.0f), 1);
  // A negative height counts as an empty ROI and is no error.
  EXPECT_EQ(susan_smoothing_8uC3Luma(src.data(), est.data(), W, H, 3, 3, 4, -1, thr, sig, 0), 1);
  // Refusals.
  EXPECT_EQ(susan_smoothing_8uCn(src.data(), est.data(), 5, W, H, 3, 3, 4, 4, thr, sig), 0);
  // The passes over several frames demand at least two.
  EXPECT_EQ(susan_smoothing_8uC3Fn(src.data(), est.data(), W, H, 1, 3, 3, 4, 4, thr, sig), 0);
  EXPECT_EQ(susan_smoothing_8uC3FnLuma(src.data(), est.data(), W, H, 1, 3, 3, 4, 4, thr, sig), 0);
  EXPECT_EQ(susan_smoothing_8uC1(src.data(), est.data(), 4, 40, 2, 2, 1, 1, 20, 1.0f), 0) << "window wider";
  EXPECT_EQ(susan_smoothing_8uPn(src.data(), est.data(), W, H, 0, 3, 3, 4, 4, 20, 1.0f, sig), 0);
  // A ROI whose windows would reach outside the image.
  EXPECT_EQ(susan_smoothing_8uC1(src.data(), est.data(), W, H, 1, 3, 4, 4, 20, 1.0f), 0);
  EXPECT_EQ(susan_smoothing_8uC1(src.data(), est.data(), W, H, 3, 3, W - 4, 4, 20, 1.0f), 0);
  EXPECT_EQ(susan_smoothing_8uC3(src.data(), est.data(), W, H, 3, H - 6, 4, 5, thr, sig), 0);
  // One comparison covers all the calls above, as they share `est`.
  EXPECT_EQ(est, start);
}

TEST(SusanPasses, ManyBrightFramesDoNotOverflow) {
  // Six flat 255 frames at the 13 x 13 window: the sums exceed 32 bits.
  const int w = 15, h = 15, frames = 6;
  const Bytes src(w * h * 3 * frames, 255);
  const int thr[3] = {255, 255, 255};
  const float sig[3] = {6.f, 6.f, 6.f};
  Bytes est(w * h * 3, 250);
  // Radius 6 in a 15 x 15 image leaves a ROI of 3 x 3 starting at 6. All source samples are 255,
  // so a correct weighted mean is 255 whatever the weights; the 250 in the estimate just selects
  // the table entry.
  ASSERT_EQ(susan_smoothing_8uC3Fn(src.data(), est.data(), w, h, frames, 6, 6, 3, 3, thr, sig), 1);
  for (int y = 6; y < 9; ++y)
    for (int x = 6; x < 9; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(est[(y * w + x) * 3 + c], 255);
}

// ---- Drivers ----

Bytes crossMedianReference(const Bytes& img, int width, int nCh, int x0, int y0, int rw, int rh) {
  // Takes the median of three along the row or the column, whichever varies less. It reads `img`
  // and writes `out`, so filtered values are not filtered again, and it needs one pixel of margin
  // around the ROI.
  Bytes out = img;
  const auto at = [&](int x, int y, int c) { return static_cast<int>(img[(y * width + x) * nCh + c]); };
  for (int y = y0; y < y0 + rh; ++y)
    for (int x = x0; x < x0 + rw; ++x)
      for (int c = 0; c < nCh; ++c) {
        int h[3] = {at(x - 1, y, c), at(x, y, c), at(x + 1, y, c)},
            v[3] = {at(x, y - 1, c), at(x, y, c), at(x, y + 1, c)};
        std::sort(h, h + 3), std::sort(v, v + 3);
        // With sorted values this is the largest minus the smallest.
        const int sadH = (h[1] - h[0]) + (h[2] - h[1]), sadV = (v[1] - v[0]) + (v[2] - v[1]);
        // For a row 10, 12, 50 and a column 11, 12, 14 the spreads are 40 and 3, so the column's
        // median wins. Equal spreads use the row.
        out[(y * width + x) * nCh + c] = static_cast<unsigned char>(sadH > sadV ? v[1] : h[1]);
      }
  return out;
}

TEST(SusanDrivers, ThresholdFallsFromPassToPass) {
  const Bytes img = randomBytes(W * H, 60, 80, 140);
  const struct {
    int passes;
    std::vector<int> thresholds;
  } cases[] = {{0, {30}}, {1, {30}}, {3, {30, 25, 21}}, {4, {30, 27, 24, 21}}, {2, {30, 22}}};
  for (const auto& c : cases) {
    Bytes got = img, want = img;
    ASSERT_EQ(ovsndn_8uC1IR(got.data(), W, H, 2, 2, W - 4, H - 4, 30, 1.0f, c.passes, 0), 1);
    // The source stays the original image in each pass; just the estimate `want` is carried from
    // one to the next.
    for (int t : c.thresholds) susan_smoothing_8uC1(img.data(), want.data(), W, H, 2, 2, W - 4, H - 4, t, 1.0f);
    EXPECT_EQ(got, want) << c.passes << " passes";
  }
}

TEST(SusanDrivers, RoiMarginsAreChecked) {
  const int thr[3] = {20, 20, 20};
  const float sig[3] = {0.5f, 1.0f, 0.5f};  // radius 2
  const Bytes start = randomBytes(W * H * 3, 61);
  // Each ROI breaks the margin of 2 on one side: left, top, right, bottom.
  const int rois[][4] = {{1, 2, 5, 5}, {2, 1, 5, 5}, {2, 2, W - 3, 5}, {2, 2, 5, H - 3}};
  for (const auto& r : rois) {
    Bytes img = start;
    EXPECT_EQ(ovsndn_8uC3IR(img.data(), W, H, r[0], r[1], r[2], r[3], thr, sig, 2, 1), 0);
    EXPECT_EQ(ovsndn_8uCn(img.data(), 3, W, H, r[0], r[1], r[2], r[3], thr, sig, 2, 1), 0);
    EXPECT_EQ(ovsndn_8uC1IR(img.data(), W, H, r[0], r[1], r[2], r[3], 20, 1.0f, 2, 1), 0);
    EXPECT_EQ(img, start);
  }
  Bytes img = start;
  const int five[5] = {20, 20, 20, 20, 20};
  const float fiveSig[5] = {1, 1, 1, 1, 1};
  EXPECT_EQ(ovsndn_8uCn(img.data(), 5, 4, 4, 2, 2, 1, 1, five, fiveSig, 1, 0), 0);
  // Three planes have the indices 0 to 2, so index 3 is refused; the next call asks for frame 1 of
  // a single frame.
  EXPECT_EQ(ovsndn_8uPn(img.data(), W, H, 3, 3, 2, 2, 4, 4, 20, 1.0f, sig, 1, 0), 0) << "plane index";
  EXPECT_EQ(ovsndn_8uC3R(img.data(), img.data(), W, H, 1, 2, 2, 4, 4, 1, thr, sig, 1, 0), 0) << "frame index";
  EXPECT_EQ(img, start);
}

// With threshold 0 the smoothing passes change nothing, however many are asked for, which isolates
// the final cross median switched on by the last argument.
TEST(SusanDrivers, ZeroThresholdLeavesExactlyTheCrossMedian) {
  const int x0 = 3, y0 = 4, rw = 14, rh = 10;
  for (int nCh : {1, 3}) {
    const Bytes start = randomBytes(W * H * nCh, 70 + nCh);
    const Bytes want = crossMedianReference(start, W, nCh, x0, y0, rw, rh);
    Bytes img = start;
    if (nCh == 1) {
      ASSERT_EQ(ovsndn_8uC1IR(img.data(), W, H, x0, y0, rw, rh, 0, 1.0f, 3, 1), 1);
    } else {
      const int thr[3] = {0, 0, 0};
      const float sig[3] = {1.0f, 1.0f, 1.0f};
      ASSERT_EQ(ovsndn_8uCn(img.data(), 3, W, H, x0, y0, rw, rh, thr, sig, 2, 1), 1);
    }
    EXPECT_EQ(img, want) << nCh;
  }
  const Bytes start = randomBytes(W * H, 75);
  Bytes out = start;
  // The filter by itself needs a margin of just one pixel, so it can cover all but the outermost
  // ring.
  EXPECT_EQ(crossMedian3_8uC1(start.data(), out.data(), W, 1, 1, W - 2, H - 2), 1);
  EXPECT_EQ(out, crossMedianReference(start, W, 1, 1, 1, W - 2, H - 2));
}

TEST(SusanDrivers, CrossMedianKeepsLinesAndRemovesSpikes) {
  Bytes img(W * H, 100);
  // On the line the row reads 200, 200, 200 with spread 0 and the column has spread 100, so the
  // row is chosen and the line survives. Around the spike both spreads are 150 and either median
  // is 100.
  for (int x = 0; x < W; ++x) img[8 * W + x] = 200;  // a horizontal line
  img[4 * W + 5] = 250;                              // a spike
  Bytes out = img;
  crossMedian3_8uC1(img.data(), out.data(), W, 1, 1, W - 2, H - 2);
  for (int x = 1; x < W - 1; ++x) EXPECT_EQ(out[8 * W + x], 200) << x;
  EXPECT_EQ(out[4 * W + 5], 100);
}

TEST(SusanDrivers, PlanarStackChangesOnlyItsPlaneInsideTheRoi) {
  const int n = 3, x0 = 3, y0 = 4, rw = 12, rh = 9;
  const float weights[n] = {1.0f, 1.0f, 1.0f};
  const Bytes start = randomBytes(W * H * n, 80, 60, 140);
  Bytes planes = start;
  ASSERT_EQ(ovsndn_8uPn(planes.data(), W, H, n, 2, x0, y0, rw, rh, 40, 1.0f, weights, 2, 1), 1);
  bool changed = false;
  for (int p = 0; p < n; ++p)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Outside plane 2 and outside the ROI each byte must match the start, which also shows
        // that the other planes are read but not written.
        const std::size_t i = p * W * H + y * W + x;
        const bool inside = p == 2 && x >= x0 && x < x0 + rw && y >= y0 && y < y0 + rh;
        if (!inside) {
          ASSERT_EQ(planes[i], start[i]) << p << " " << x << "," << y;
        }
        changed |= planes[i] != start[i];
      }
  EXPECT_TRUE(changed);
}

TEST(SusanDrivers, SingleFrameGivesTheExtractedFrame) {
  const int x0 = 2, y0 = 2, rw = 8, rh = 6;
  const int thr[3] = {20, 20, 20};
  const float sig[3] = {1.0f, 1.0f, 1.0f};
  const int frames = 2;
  const Bytes src = randomBytes(W * H * 3 * frames, 90);
  Bytes frame1(W * H * 3);
  for (int i = 0; i < W * H; ++i)
    for (int c = 0; c < 3; ++c) frame1[3 * i + c] = src[i * 3 * frames + 3 + c];

  // One frame of the pair handed in as a single-frame source: the final pass refuses.
  Bytes single(W * H * 3);
  std::copy(frame1.begin(), frame1.end(), single.begin());
  for (int flags : {0x00, 0x01, 0x11}) {
    Bytes dst(W * H * 3, 7);
    // The call still returns 1 although the multi-frame pass cannot run on one frame. What remains
    // is the extracted frame, with the cross median applied when the low four bits of the flags
    // are set.
    ASSERT_EQ(ovsndn_8uC3R(dst.data(), single.data(), W, H, 1, x0, y0, rw, rh, 0, thr, sig, 1, flags), 1);
    const Bytes want = (flags & 0xF) ? crossMedianReference(frame1, W, 3, x0, y0, rw, rh) : frame1;
    // The comparison covers the whole image, so the 7s must also be overwritten outside the ROI.
    EXPECT_EQ(dst, want) << flags;
  }
  // Two frames: the final pass runs over both and only the ROI differs from the frame.
  Bytes dst(W * H * 3, 7);
  // Frame index 1 selects the second frame as the starting estimate, so it is also what must
  // remain outside the ROI. The flag 0x10 leaves the cross median off.
  ASSERT_EQ(ovsndn_8uC3R(dst.data(), src.data(), W, H, frames, x0, y0, rw, rh, 1, thr, sig, 2, 0x10), 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (x < x0 || x >= x0 + rw || y < y0 || y >= y0 + rh) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(dst[(y * W + x) * 3 + c], frame1[(y * W + x) * 3 + c]);
      }
}

TEST(SusanDrivers, CrossMedianAcrossPlanes) {
  const int w = 6, h = 5, n = 4;
  const Bytes src = randomBytes(w * h * n, 95);
  Bytes dst(src.size(), 0);
  // Filters three rows from row 1 and two planes from plane 1. Columns need no margin, because the
  // two lines compared run down the rows and through the planes.
  EXPECT_EQ(crossMedian3_8uPn(src.data(), dst.data(), w, h, 1, 1, 3, 2), 1);
  for (int p = 0; p < n; ++p)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int i = p * w * h + y * w + x;
        if (p < 1 || p > 2 || y < 1 || y > 3) {
          ASSERT_EQ(dst[i], 0);
          continue;
        }
        // A step of w moves one row and a step of w * h one plane, at the same pixel.
        int v[3] = {src[i - w], src[i], src[i + w]}, q[3] = {src[i - w * h], src[i], src[i + w * h]};
        std::sort(v, v + 3), std::sort(q, q + 3);
        const int sadV = v[2] - v[0], sadP = q[2] - q[0];
        // Equal spreads take the median down the rows.
        ASSERT_EQ(dst[i], sadV > sadP ? q[1] : v[1]) << p << " " << x << "," << y;
      }
}

}  // namespace
