/*
 * Averages three planes in place under weights they share, taken from pixel distance and from
 * differences in three guide planes. Proc gets the window from kernelRadius, lists the usable
 * offsets once, then lets threads gather weighted values and weight sums band by band in work
 * images. Only when all bands are finished does a second loop divide and write to the planes,
 * because until then other bands still read them as neighbours.
 */
#include "ovenhlib/bilateral/BLF3CnJoint.h"

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "imaging/arith.h"
#include "imaging/copy.h"
#include "imaging/lut.h"

namespace {

constexpr int kKnots = 13;
constexpr float kRangeFactors[kKnots - 1] = {0, 0.15f, 0.25f, 0.5f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.25f, 3.0f, 5.0f};
// exp(-f^2) of each factor to five significant digits; the last knot closes the table far out.
constexpr float kRangeWeights[kKnots] = {1.0f,      0.97775f,  0.93941f,   0.7788f,     0.36788f,    0.20961f, 0.1054f,
                                         0.046771f, 0.018316f, 0.0063297f, 0.00012341f, 1.3888e-11f, 1e-20f};
constexpr float kLastLevel = 1e20f;
constexpr float kSpatialFloor = 0.01f;
constexpr int kBandRows = 16;

}  // namespace

int BLF3CnJoint::kernelRadius(const float sigmas[3]) const {
  int r = 0;
  for (int k = 0; k < 3; ++k) {
    const double t = std::trunc(1.25 * static_cast<double>(sigmas[k]) + 0.49);
    // NaN and small values become 1 and large ones maxRadius before the cast, so it cannot
    // overflow. A sigma of 2 gives trunc(2.99) = 2, a sigma of 5 gives trunc(6.74) = 6.
    const int rk = !(t >= 1) ? 1 : (t > maxRadius ? maxRadius : static_cast<int>(t));
    r = std::max(r, rk);
  }
  return r;
}

int BLF3CnJoint::Proc(GIMG<float>* const values[3], GIMG<float>* const guides[3], const float* rangeScale,
                      const float* sigmas) const {
  const int R = kernelRadius(sigmas);
  const int w = values[0]->roiWidth - 2 * R, h = values[0]->roiHeight - 2 * R;
  if (w < 2 || h < 2) return 0;
  const float sr = *rangeScale;
  // A negative scale would make the table's levels fall and let raw differences through as
  // weights.
  if (!(sr >= 0) || !std::isfinite(sr)) return 0;

  float levels[kKnots];
  // Scaling the levels leaves the weights fixed: at a scale of 0.1, a difference of 0.1 meets the
  // knot of factor 1 and weighs 0.36788.
  for (int k = 0; k < kKnots - 1; ++k) levels[k] = kRangeFactors[k] * sr;
  levels[kKnots - 1] = kLastLevel;

  struct Offset {
    int dx, dy;
    float weight;
  };
  // Sized for a radius of 6, the default maxRadius; a higher limit needs a larger array.
  Offset offsets[(2 * 6 + 1) * (2 * 6 + 1)];
  int offsetCount = 0;
  for (int dy = -R; dy <= R; ++dy)
    for (int dx = -R; dx <= R; ++dx) {
      if (dx == 0 && dy == 0) continue;
      const float d2 = static_cast<float>(dx * dx + dy * dy);
      float wk[3];
      for (int k = 0; k < 3; ++k) wk[k] = std::exp(-d2 / (sigmas[k] * sigmas[k]));
      // R follows the largest sigma, so a smaller one can rule offsets out: sigmas 1, 1 and 4 give
      // R = 5, yet (2, 1) is dropped at exp(-5), about 0.0067, while (2, 0) stays at 0.018.
      if (wk[0] > kSpatialFloor && wk[1] > kSpatialFloor && wk[2] > kSpatialFloor)
        offsets[offsetCount++] = {dx, dy, (wk[0] * wk[1]) * wk[2]};
    }

  // The three accumulators stacked in one image: channel k owns rows k * h .. k * h + h - 1.
  GIMG<float> acc(w, 3 * h), sum(w, h);
  // Both sums start from centreWeight, which keeps the later division defined: without neighbour
  // weight, the pixel's value times 1e-11 over 1e-11 returns the pixel.
  imaging::set(centreWeight, sum.data, sum.step, {w, h});
  for (int k = 0; k < 3; ++k)
    imaging::mulC(roiPixel(*values[k], R, R), values[k]->step, centreWeight, acc.row(k * h), acc.step, {w, h});

  // Bands of rows are independent and each takes the offsets in the same order.
  const int threads = std::max(1, omp_get_max_threads());
  GIMG<float> scratch(w, 3 * kBandRows * threads);
  const int bands = (h + kBandRows - 1) / kBandRows;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (int band = 0; band < bands; ++band) {
    const int y0 = band * kBandRows;
    const imaging::Size roi{w, std::min(h, y0 + kBandRows) - y0};
    // Each thread owns 48 scratch rows, three buffers of 16; thread 2 starts at row 96.
    const int base = 3 * kBandRows * omp_get_thread_num();
    float* q[3] = {scratch.row(base), scratch.row(base + kBandRows), scratch.row(base + 2 * kBandRows)};
    const int step = scratch.step;
    const int x = R, y = R + y0;
    for (int i = 0; i < offsetCount; ++i) {
      const Offset o = offsets[i];
      for (int k = 0; k < 3; ++k) {
        const GIMG<float>& g = *guides[k];
        imaging::absDiff(roiPixel(g, x + o.dx, y + o.dy), g.step, roiPixel(g, x, y), g.step, q[k], step, roi);
        imaging::lutLinear(q[k], step, roi, kRangeWeights, levels, kKnots);
      }
      // q[0] must hold the complete weight before it goes into sum and the three accumulators, so
      // that numerator and denominator agree.
      imaging::mulInPlace(q[1], step, q[0], step, roi);
      imaging::mulInPlace(q[2], step, q[0], step, roi);
      imaging::mulC(o.weight, q[0], step, roi);
      imaging::addInPlace(q[0], step, sum.row(y0), sum.step, roi);
      for (int k = 0; k < 3; ++k)
        imaging::addProduct(q[0], step, static_cast<const float*>(roiPixel(*values[k], x + o.dx, y + o.dy)),
                            values[k]->step, acc.row(k * h + y0), acc.step, roi);
    }
  }

  // Every plane has been read; the results go back.
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; ++y) {
    float* s = sum.row(y);
    for (int i = 0; i < w; ++i) s[i] = 1.0f / s[i];
    for (int k = 0; k < 3; ++k) {
      const float* a = acc.row(k * h + y);
      float* out = roiPixel(*values[k], R, R + y);
      for (int i = 0; i < w; ++i) out[i] = s[i] * a[i];
    }
  }
  return 1;
}
