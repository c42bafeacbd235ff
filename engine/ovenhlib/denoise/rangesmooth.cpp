#include "ovenhlib/denoise/rangesmooth.h"

#include <algorithm>
#include <cmath>

#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/median.h"
#include "ovenhlib/bilateral/BilateralFilter.h"
#include "ovutils/filters/borders.h"
#include "ovutils/filters/gaussfilter.h"

namespace {

bool offsetsRange(float lo) { return std::fabs(static_cast<double>(lo)) > 1e-15; }

// The 5x5 cross median of the range quantised to 0..65535, back in T; the two outer rows and
// columns come back quantised only.
void quantisedMedian(GIMG<float>& t, float lo, float scale) {
  const int w = t.roiWidth, h = t.roiHeight;
  const imaging::Size full{w, h};
  if (offsetsRange(lo)) imaging::addC(-lo, t.roi, t.step, full);
  imaging::mulC(scale, t.roi, t.step, full);
  GIMG<unsigned short> q(w, h), m(w, h);
  imaging::convert(t.roi, t.step, q.roi, q.step, full);
  if (w > 4 && h > 4)
    m.status = imaging::filterMedianCross(q.roiRow(2) + 2, q.step, m.roiRow(2) + 2, m.step, {w - 4, h - 4}, 5);
  borderCopy_16u(q, m, 2, 2);
  imaging::convert(m.roi, m.step, t.roi, t.step, full);
  imaging::mulC(1.0f / scale, t.roi, t.step, full);
  if (offsetsRange(lo)) imaging::addC(lo, t.roi, t.step, full);
}

}  // namespace

int rangeSmooth16u(const RangeSmoothParams& params, GIMG<float>& plane, float strength, GIMG<float>& residual) {
  const int w = plane.roiWidth, h = plane.roiHeight;
  if (w != residual.roiWidth || h != residual.roiHeight) return 2;
  if (plane.roi != plane.data || w != plane.width || h != plane.height) return 2;

  float r = 4.5f * strength / 6.3f;
  r = r > 0.005f ? std::min(r, 0.2f) : 0.005f;  // also a NaN strength takes the weakest grid
  const int spatialSampling = static_cast<int>(800.0f * r + 16.0f);
  BilateralFilter grid;
  // Set up first: a range the grid refuses must not leave a half-smoothed plane behind.
  if (int s = grid.init(w, h, params.lo, params.hi, spatialSampling, r, 0); s != 0) return s;

  const imaging::Size full{w, h};
  imaging::copy(plane.roi, plane.step, residual.roi, residual.step, full);
  GIMG<float> t(w, h);
  imaging::copy(plane.roi, plane.step, t.roi, t.step, full);
  quantisedMedian(t, params.lo, 65535.0f / (params.hi - params.lo));
  guassFilter(t, 2.0f, 2.0f);
  imaging::copy(t.roi, t.step, plane.roi, plane.step, full);
  grid.run(plane, t, 0.0f);
  imaging::sub(residual.roi, residual.step, plane.roi, plane.step, residual.roi, residual.step, full);
  return 0;
}
