/*
 * Estimates the noise of a plane from what a cross-shaped median removes from it. Both estimators
 * size the work images with resize, let scaleAndFilter fill them, then leave the residual in work1
 * while work2 keeps the filtered levels that decide which pixels or blocks count. estNoise takes a
 * histogram median of the smoothed absolute residual, estNoiseByBlocks the quietest block, and
 * estimate compares two estNoise runs of different mask size. The work images and results live in
 * the object, so one object cannot serve two threads at once.
 */
#include "ovenhlib/denoise/NoiseEstbyMedf.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include "imaging/arith.h"
#include "imaging/compare.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/histogram.h"
#include "imaging/median.h"
#include "imaging/stats.h"

namespace {

constexpr float kFullScale = 32767.0f;
constexpr int kBins = 110;  // histogram bins of estNoise; bin 0 holds the excluded pixels
// A cross of size 5 reaches two samples each way, so inside this frame it stays within the image.
constexpr int kFrame = 2;   // the cross medians write inside a frame this wide

// Plane sample -> 16-bit work sample: scaled to full scale, rounded to nearest and saturated,
// exactly as scaling the plane in place and converting it would, without touching the plane.
struct ScaleToWork {
  short operator()(float v) const { return imaging::SatRound<short>{}(v * kFullScale); }
};

imaging::Size interiorOf(const GIMG<short>& g) { return {g.width - 2 * kFrame, g.height - 2 * kFrame}; }
short* interiorAt(const GIMG<short>& g) { return g.row(kFrame) + kFrame; }

// dst's interior = the n x n cross median of src (dst's frame keeps what it held).
int crossMedian(const GIMG<short>& src, GIMG<short>& dst, int n) {
  return imaging::filterMedianCross(interiorAt(src), src.step, interiorAt(dst), dst.step, interiorOf(dst), n);
}

// The smallest side, 5, still leaves an interior of 5 - 2 * 2 = 1 sample.
bool planeUsable(const GIMG<float>* plane) {
  return plane && plane->roiWidth >= NoiseEstbyMedf::kMinSide && plane->roiHeight >= NoiseEstbyMedf::kMinSide;
}

// Ratio table of estimate: R falling, V rising.
constexpr float kRatio[12] = {0.88206f, 0.82103f, 0.72558f, 0.61749f, 0.53407f, 0.47339f,
                              0.42193f, 0.38045f, 0.34528f, 0.31717f, 0.28241f, 0.25626f};
constexpr float kRatioValue[12] = {0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.1f, 1.2f, 1.3f, 1.4f, 1.5f};

}  // namespace

NoiseEstbyMedf::~NoiseEstbyMedf() noexcept(false) { release(); }

// Releases all three even when one guard fails, then raises the first failure.
void NoiseEstbyMedf::release() {
  int failure = 0;
  for (GIMG<short>** w : {&work0, &work1, &work2}) {
    GIMG<short>* p = *w;
    *w = nullptr;
    // The member is already null here, so a throwing delete cannot lead to a second delete later.
    try {
      delete p;
    } catch (int code) {
      if (!failure) failure = code;
    }
  }
  // Throwing while another exception unwinds would end the program, so the code is dropped in that
  // case.
  if (failure && std::uncaught_exceptions() == 0) throw failure;
}

void NoiseEstbyMedf::resize(int width, int height) {
  // Checking work0 is enough because the three images are replaced together.
  if (work0 && work0->width == width && work0->height == height) return;
  release();
  // The members are set only once all three allocations have succeeded; a failure leaves them all
  // null.
  auto a = std::make_unique<GIMG<short>>(width, height);
  auto b = std::make_unique<GIMG<short>>(width, height);
  auto c = std::make_unique<GIMG<short>>(width, height);
  work0 = a.release();
  work1 = b.release();
  work2 = c.release();
}

short NoiseEstbyMedf::scaleAndFilter(const GIMG<float>& plane, int n) {
  const imaging::Size roi = fullSize(*work0);
  work0->status = imaging::convert(plane.roi, plane.step, work0->data, work0->step, roi, 1, ScaleToWork{});
  short minimum = 0;
  imaging::minValue(work0->data, work0->step, roi, &minimum);
  minLevel = static_cast<float>(minimum) / kFullScale;
  // The whole image is copied first because the median writes the interior only. The frame then
  // equals the input, which makes its residual 0.
  work1->status = imaging::copy(work0->data, work0->step, work1->data, work1->step, roi);
  work1->status = crossMedian(*work0, *work1, n);
  // Saved separately because the callers overwrite work1 with the residual.
  work2->status = imaging::copy(work1->data, work1->step, work2->data, work2->step, roi);
  return minimum;
}

float NoiseEstbyMedf::estNoise(GIMG<float>* plane) {
  if (!planeUsable(plane)) return -1.0f;
  resize(plane->roiWidth, plane->roiHeight);
  if (maskSize != 3 && maskSize != 5) return -1.0f;
  const imaging::Size roi = fullSize(*work0);

  const float minF = static_cast<float>(scaleAndFilter(*plane, maskSize));
  double mean2 = 0.0;
  imaging::mean(work2->data, work2->step, roi, &mean2);
  meanLevel = static_cast<float>(mean2 / kFullScale);

  // Absolute residual, 0 on the frame; then its 5x5 cross median into work0, whose frame
  // keeps the scaled input and takes part in everything below.
  work1->status =
      imaging::subScaled(work1->data, work1->step, work0->data, work0->step, work1->data, work1->step, roi, 0);
  work1->status = imaging::absSatInPlace(work1->data, work1->step, roi);
  work0->status = crossMedian(*work1, *work0, 5);

  double m = 0.0;
  imaging::mean(work0->data, work0->step, roi, &m);
  // The bins span twice the mean residual: a mean of 550 gives 1100 / 110 = 10 per bin. Below a
  // mean of 55 the width would be 0 and is raised to 1.
  const float upper = std::min(kFullScale, static_cast<float>(2.0 * m));
  int binWidth = static_cast<int>(upper / static_cast<float>(kBins));
  if (binWidth <= 0) binWidth = 1;

  // With a minimum of 1000, a mean of 11000 and the default fractions, levels from 2000 to 11000
  // count, both ends included.
  const short darkLimit =
      imaging::saturate<short>(static_cast<int>(minF + (meanLevel * kFullScale - minF) * lowFraction));
  const short brightLimit = imaging::saturate<short>(static_cast<int>(highFraction * kFullScale * meanLevel));

  // Counted pixels hold at least 1, excluded ones 0.
  GIMG<unsigned char> mask(roi.width, roi.height);
  imaging::compareC(work2->data, work2->step, darkLimit, mask.data, mask.step, roi, imaging::CmpOp::less);
  work0->status = imaging::addCScaled<short>(1, work0->data, work0->step, roi, 0);
  work0->status = imaging::setMasked<short>(0, work0->data, work0->step, roi, mask.data, mask.step);
  imaging::compareC(work2->data, work2->step, brightLimit, mask.data, mask.step, roi, imaging::CmpOp::greater);
  work0->status = imaging::setMasked<short>(0, work0->data, work0->step, roi, mask.data, mask.step);

  int levels[kBins + 1];
  levels[0] = 0;
  // The levels are offset by the 1 added to counted pixels: at width 10, bin 1 starts at 1 and bin
  // 2 at 11. The width is at most 297, so the last computed level, 32077, stays below 32767.
  for (int k = 1; k < kBins; ++k) levels[k] = (k - 1) * binWidth + 1;
  levels[kBins] = 32767;
  int hist[kBins] = {};
  work0->status = imaging::histogramRange(work0->data, work0->step, roi, hist, levels, kBins + 1);

  float total = 0.0f;
  for (int b = 1; b < kBins; ++b) total += static_cast<float>(hist[b]);
  const float half = medianFraction * total;
  // Remains in force when no pixel was counted, since 0 > 0 never holds; sigma then comes out
  // above 1.5.
  int bin = kBins;
  float running = 0.0f;
  for (int b = 1; b < kBins; ++b) {
    running += static_cast<float>(hist[b]);
    if (running > half) {
      bin = b;
      break;
    }
  }
  // Takes the middle of the bin after removing the added 1. At width 10, bin 5 starts at 41,
  // giving 40 + 5 = 45 and a sigma of about 0.0021.
  sigma = (static_cast<float>(levels[bin]) - 1.0f + 0.5f * static_cast<float>(binWidth)) / kFullScale * 1.54f;
  return sigma;
}

float NoiseEstbyMedf::ratioValue(float x) {
  if (x > kRatio[0]) return 0.0f;
  if (x < kRatio[11]) return 1.5f;
  int j = 0;
  while (j < 12 && !(x > kRatio[j])) ++j;
  if (j == 12 || j <= 1) return 0.5f;
  // For x = 0.65 the first smaller knot is 0.61749, so e = 2, t is about 0.70 and the result about
  // 0.67.
  const int e = j - 1;
  const float t = (kRatio[e] - x) / (kRatio[e] - kRatio[e + 1]);
  return kRatioValue[e] * (1.0f - t) + kRatioValue[e + 1] * t;
}

int NoiseEstbyMedf::estimate(GIMG<float>* plane, float* out) {
  if (!planeUsable(plane) || !out) return 0;
  maskSize = 3;
  const float s3 = estNoise(plane);
  // Run second so that sigma and the levels left in the object belong to the 5x5 estimate.
  maskSize = 5;
  const float s5 = estNoise(plane);
  out[0] = s5;
  out[1] = ratioValue(s3 / (s5 + 1e-8f));
  return 1;
}

float NoiseEstbyMedf::estNoiseByBlocks(GIMG<float>* plane) {
  if (!planeUsable(plane)) return -1.0f;
  resize(plane->roiWidth, plane->roiHeight);
  const imaging::Size roi = fullSize(*work0);
  scaleAndFilter(*plane, 5);
  // The signed residual, 0 on the frame.
  work1->status =
      imaging::subScaled(work1->data, work1->step, work0->data, work0->step, work1->data, work1->step, roi, 0);
  double m = 0.0;
  imaging::mean(work2->data, work2->step, roi, &m);
  meanLevel = static_cast<float>(m / kFullScale);
  // A mean of 10000 accepts levels 2000 to 15000. For a mean of 300 the floor of 327.67 would lie
  // above the mean, so the lower limit becomes 300.
  const double lo = std::min(m, std::max(0.2 * m, 327.67));
  const double hi = std::min(1.5 * m, 29490.3);

  constexpr int kBlock = 16;
  GIMG<short> block(kBlock, kBlock);
  double best = 1e30;
  if (roi.height > 36 && roi.width > 36) {
    // Starting at 4 keeps clear of the zero residual in the frame, which would pull the minimum
    // down. A side of 37 allows the single start 4.
    for (int y0 = 4; y0 < roi.height - 32; y0 += 2) {
      for (int x0 = 4; x0 < roi.width - 32; x0 += 2) {
        // The block's top left sample alone decides whether its level qualifies.
        const double level = work2->row(y0)[x0];
        if (!(lo <= level && level <= hi)) continue;
        imaging::subScaled(work1->row(y0 + 2) + x0 + 2, work1->step, work1->row(y0) + x0, work1->step, block.data,
                           block.step, {kBlock, kBlock}, 0);
        imaging::absSatInPlace(block.data, block.step, {kBlock, kBlock});
        double blockMean = 0.0;
        imaging::mean(block.data, block.step, {kBlock, kBlock}, &blockMean);
        // Detail raises the difference, so the smallest mean comes from the flattest block.
        best = std::min(best, blockMean);
      }
    }
  }
  sigma = static_cast<float>(best < 1e20 ? best * 1.09 / kFullScale : 1e-5);
  return sigma;
}
