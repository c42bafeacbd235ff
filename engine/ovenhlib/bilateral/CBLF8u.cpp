/*
 * Filters the whole area one neighbour offset at a time: guide differences become byte weights,
 * which are added to a float weight sum and, times the shifted value planes, to one float
 * accumulator per channel. A last pass divides the sums and writes the planes back. Each thread
 * works on bands of 16 rows with scratch rows of its own. The write-back must stay a separate loop
 * after the summing, because bands read source rows that belong to their neighbours.
 */
#include "ovenhlib/bilateral/CBLF8u.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/lut.h"
#include "ovutils/containers/implane.h"
#include "ovutils/containers/overrors.h"
#include "ovutils/containers/ovimg.h"

namespace {

constexpr int kMaxChannels = 4;
constexpr int kBandRows = 16;
constexpr int kSpatialShift = 7;  // the spatial byte is a weight out of 128

// table[i] = trunc(255 exp(-3 (i / sigma)^2)).
void buildRangeTable(float sigma, unsigned char table[256]) {
  for (int i = 0; i < 256; ++i) {
    // Computed in double and cut to a byte; the exponent is never positive, so entries stay within
    // 0..255. With sigma 30, entry 0 is 255 and entry 30 is 255 exp(-3) = 12.7, stored as 12.
    const double q = i / static_cast<double>(sigma);
    table[i] = static_cast<unsigned char>(255.0 * std::exp(-3.0 * q * q));
  }
}

}  // namespace

int CBLFRGB(int width, int height, unsigned char* const planes[], int planeStep, int channelCount,
            const unsigned char* const guides[], int guideStep, int guideCount, int radius, float rangeSigma,
            float spatialSigma, float centreWeight) {
  const int R = radius;
  if (R < 1 || R > 3) return 0;
  // The filtered area; the border of R pixels around it keeps every shifted read below inside the
  // planes.
  const int w = width - 2 * R, h = height - 2 * R;
  if (w < 2 || h < 2) return 0;
  if (channelCount < 1 || channelCount > kMaxChannels || guideCount < 1 || !planes || !guides) return 0;
  if (!(rangeSigma > 0) || !(centreWeight > 0)) return 0;
  for (int c = 0; c < channelCount; ++c)
    if (!planes[c]) return 0;
  for (int g = 0; g < guideCount; ++g)
    if (!guides[g]) return 0;

  if (h > std::numeric_limits<int>::max() / channelCount) throw static_cast<int>(errImageAllocTall);
  // The channels' accumulators stacked in one image: channel c owns rows c * h .. c * h + h - 1.
  GIMG<float> acc(w, h * channelCount), sum(w, h);
  // The pixel's own weight is positive, so the later division by the sum is defined even where
  // every neighbour weight is 0.
  const float centre = 255.0f * centreWeight;
  imaging::set(centre, sum.data, sum.step, {w, h});
  for (int c = 0; c < channelCount; ++c) {
    float* a = acc.row(c * h);
    imaging::convert(pixelAt(planes[c], planeStep, R, R), planeStep, a, acc.step, {w, h});
    imaging::mulC(centre, a, acc.step, {w, h});
  }

  unsigned char table[256];
  buildRangeTable(rangeSigma, table);

  // Offsets with a spatial byte of 0 add nothing and are left out.
  struct Offset {
    int dx, dy, b;
  };
  // Radius 3 gives 7 x 7 - 1 = 48 neighbours, the most this array must hold.
  Offset offsets[48];
  int offsetCount = 0;
  for (int dy = -R; dy <= R; ++dy)
    for (int dx = -R; dx <= R; ++dx) {
      if (dx == 0 && dy == 0) continue;
      const float ws = std::exp(-static_cast<float>(dx * dx + dy * dy) / ((2 * spatialSigma) * spatialSigma));
      // With spatialSigma 1, offset (1, 0) gives 0.607 * 128 = 77.6, kept as 77, while (3, 3)
      // gives 0.016 and drops out.
      const int b = static_cast<int>(ws * 128);
      if (b > 0) offsets[offsetCount++] = {dx, dy, b};
    }

  // Bands of rows are independent: each takes every offset in the same order, so every
  // pixel's sums are formed as one thread would form them.
  const int threads = std::max(1, omp_get_max_threads());
  GIMG<unsigned char> diffs(w, kBandRows * threads), weights(w, kBandRows * threads);
  GIMG<float> floatWeights(w, kBandRows * threads);
  const int bands = (h + kBandRows - 1) / kBandRows;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (int band = 0; band < bands; ++band) {
    const int t = omp_get_thread_num();
    const int y0 = band * kBandRows;
    const imaging::Size roi{w, std::min(h, y0 + kBandRows) - y0};
    unsigned char* d = diffs.row(t * kBandRows);
    unsigned char* wt = weights.row(t * kBandRows);
    float* fw = floatWeights.row(t * kBandRows);
    for (int k = 0; k < offsetCount; ++k) {
      const Offset o = offsets[k];
      const int x = R, y = R + y0;
      imaging::absDiff(pixelAt(guides[0], guideStep, x + o.dx, y + o.dy), guideStep,
                       pixelAt(guides[0], guideStep, x, y), guideStep, d, diffs.step, roi);
      for (int g = 1; g < guideCount; ++g) {
        imaging::absDiff(pixelAt(guides[g], guideStep, x + o.dx, y + o.dy), guideStep,
                         pixelAt(guides[g], guideStep, x, y), guideStep, wt, weights.step, roi);
        // wt is only a temporary here, free until the table lookup; the sum saturates at 255, the
        // table's last index.
        imaging::addScaled(d, diffs.step, wt, weights.step, d, diffs.step, roi, 0);
      }
      imaging::lutPalette(d, diffs.step, wt, weights.step, roi, table);
      // A table value of 12 with b = 77 gives 924 / 128 = 7.2, stored as 7; b is at most 128, so
      // the product fits a byte.
      imaging::mulCScaled(wt, weights.step, static_cast<unsigned char>(o.b), wt, weights.step, roi, kSpatialShift);
      for (int c = 0; c < channelCount; ++c)
        imaging::addProduct(wt, weights.step,
                            pixelAt(static_cast<const unsigned char*>(planes[c]), planeStep, x + o.dx, y + o.dy),
                            planeStep, acc.row(c * h + y0), acc.step, roi);
      imaging::convert(wt, weights.step, fw, floatWeights.step, roi);
      imaging::addInPlace(fw, floatWeights.step, sum.row(y0), sum.step, roi);
    }
  }

  // Every plane has been read; now the results go back.
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; ++y) {
    float* s = sum.row(y);
    // One reciprocal per pixel serves all channels, since they share the weights.
    for (int x = 0; x < w; ++x) s[x] = 1.0f / s[x];
    for (int c = 0; c < channelCount; ++c) {
      float* a = acc.row(c * h + y);
      for (int x = 0; x < w; ++x) a[x] *= s[x];
      imaging::convert(a, acc.step, pixelAt(planes[c], planeStep, R, R + y), planeStep, {w, 1});
    }
  }
  return 1;
}
