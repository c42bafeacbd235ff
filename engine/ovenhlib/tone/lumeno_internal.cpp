/*
 * Carries out the steps that the tone stages share on float planes, mostly by running an image
 * primitive over bands of rows in parallel. A caller such as ToneMap copies its plane, turns the
 * plane into the base with smoothBase, and takes the base from the copy with subtractPlane to get
 * the detail. Once the base is reshaped, addDetail or addShapedDetail brings the detail back.
 */
#include "ovenhlib/tone/lumeno_internal.h"

#include <omp.h>

#include <cmath>
#include <memory>
#include <new>

#include "imaging/arith.h"
#include "imaging/copy.h"
#include "imaging/lut.h"
#include "ovenhlib/bilateral/BilateralFilter.h"
#include "ovutils/containers/overrors.h"

namespace {

constexpr float kDetailFloor = 1e-12f;  // keeps the magnitude of a zero detail positive

imaging::Size bandOf(const GIMG<float>& img, int rows) { return {img.roiWidth, rows}; }

}  // namespace

// With top 0.8 and exponent 2, knot 4 gets level 0.4 and value 0.8 * 0.25 = 0.2.
void powerCurveKnots(float top, double exponent, float levels[9], float values[9]) {
  const float step = top / 8;
  for (int k = 0; k < 8; ++k) {
    levels[k] = static_cast<float>(k) * step;
    values[k] = static_cast<float>(top * std::pow(k / 8.0, exponent));
  }
  levels[8] = top;
  values[8] = top;
}

void applyCubicCurve(GIMG<float>& plane, const float levels[9], const float values[9]) {
  forRowBands(plane.roiHeight, plane.roiWidth, [&](int y0, int rows) {
    imaging::lutCubic(plane.roiRow(y0), plane.step, bandOf(plane, rows), values, levels, 9);
  });
}

// The search starts at minus infinity, so a plane of negative values gives its true maximum and an
// empty region gives minus infinity.
float planeMax(const GIMG<float>& plane) {
  float m = -INFINITY;
  const int w = plane.roiWidth;
#pragma omp parallel for schedule(static) reduction(max : m)
  for (int y = 0; y < plane.roiHeight; ++y) {
    const float* r = plane.roiRow(y);
    for (int x = 0; x < w; ++x) m = std::max(m, r[x]);
  }
  return m;
}

void scalePlane(GIMG<float>& plane, float factor) {
  forRowBands(plane.roiHeight, plane.roiWidth,
              [&](int y0, int rows) { imaging::mulC(factor, plane.roiRow(y0), plane.step, bandOf(plane, rows)); });
}

// Each row is searched straight after it is scaled, while it is still in the cache, so the maximum
// is that of the scaled values.
float scalePlaneMax(GIMG<float>& plane, float factor) {
  float m = -INFINITY;
  const int w = plane.roiWidth;
#pragma omp parallel for schedule(static) reduction(max : m)
  for (int y = 0; y < plane.roiHeight; ++y) {
    float* r = plane.roiRow(y);
    imaging::mulC(factor, r, plane.step, {w, 1});
    for (int x = 0; x < w; ++x) m = std::max(m, r[x]);
  }
  return m;
}

void copyPlaneRegion(const GIMG<float>& src, GIMG<float>& dst) {
  forRowBands(src.roiHeight, src.roiWidth, [&](int y0, int rows) {
    imaging::copy(src.roiRow(y0), src.step, dst.roiRow(y0), dst.step, bandOf(src, rows));
  });
}

void subtractPlane(const GIMG<float>& src, GIMG<float>& dst) {
  forRowBands(src.roiHeight, src.roiWidth, [&](int y0, int rows) {
    imaging::sub(dst.roiRow(y0), dst.step, src.roiRow(y0), src.step, dst.roiRow(y0), dst.step, bandOf(src, rows));
  });
}

namespace {
// A grid that refuses its settings would leave the plane unsmoothed and the detail layer
// silently empty.
void initBaseFilter(BilateralFilter& filter, int w, int h, int radius, float rangeSampling) {
  if (filter.init(w, h, 0, 1.0f, radius, rangeSampling, 0) != 0) throw static_cast<int>(errUnitSettings);
}
}  // namespace

void smoothBase(GIMG<float>& plane, float threshold, int radius) {
  const int w = plane.roiWidth, h = plane.roiHeight;
  BilateralFilter filter;
  // The negated test sends a NaN threshold here too, where the next comparison also fails and the
  // minimum is used.
  if (!(threshold >= 0.05f)) {
    initBaseFilter(filter, w, h, radius, threshold > kMinBaseRangeSampling ? threshold : kMinBaseRangeSampling);
    filter.run(plane, plane, 0);
    return;
  }
  initBaseFilter(filter, w, h, radius, threshold);
  // The coarse pass smooths a copy, so the plane keeps its original values as the guide of this
  // pass and the input of the fine one.
  GIMG<float> coarse(w, h);
  copyPlaneRegion(plane, coarse);
  filter.run(coarse, plane, 0);
  // At the smallest threshold that gets here, 0.05, this is 0.0125, still above the minimum of
  // 1/252 (about 0.004), so it needs no raising.
  initBaseFilter(filter, w, h, radius, 0.25f * threshold);
  filter.run(plane, coarse, 0);
}

void addDetail(GIMG<float>& plane, GIMG<float>& detail, float strength) {
  const int w = plane.roiWidth;
  forRowBands(plane.roiHeight, plane.roiWidth, [&](int y0, int rows) {
    const int y1 = y0 + rows;
    for (int y = y0; y < y1; ++y) {
      float* p = plane.roiRow(y);
      const float* d = detail.roiRow(y);
      for (int x = 0; x < w; ++x) p[x] += d[x] * strength;
    }
  });
}

void addShapedDetail(GIMG<float>& plane, GIMG<float>& detail, float exponent, float strength) {
  const int w = plane.roiWidth, h = plane.roiHeight;
  float m = 0;
#pragma omp parallel for schedule(static) reduction(max : m)
  for (int y = 0; y < h; ++y) {
    const float* d = detail.roiRow(y);
    for (int x = 0; x < w; ++x) m = std::max(m, std::abs(d[x]));
  }
  m += kDetailFloor;  // the largest magnitude, offset like every other below
  float levels[9], values[9];
  // Even a detail of zeros gives a positive top here, so the knots stay distinct.
  powerCurveKnots(m, exponent, levels, values);

  // One row of magnitudes per thread: the detail row keeps the sign, the magnitude row goes
  // through the curve, and both meet again while the row is still in cache.
  const int threads = omp_get_max_threads();
  // Allocated before the parallel region, because an exception must not leave one.
  std::unique_ptr<float[]> rows(new (std::nothrow) float[static_cast<std::size_t>(threads) * w]);
  if (!rows) throw static_cast<int>(errRawBuffer);
#pragma omp parallel num_threads(threads)
  {
    float* t = rows.get() + static_cast<std::size_t>(omp_get_thread_num()) * w;
#pragma omp for schedule(static)
    for (int y = 0; y < h; ++y) {
      float* d = detail.roiRow(y);
      float* p = plane.roiRow(y);
      // Splits the detail into a sign in d and a magnitude in t. With m 0.2, exponent 2 and a
      // detail of -0.1, d becomes -1 and the curve takes t from 0.1 to 0.05, so the plane changes
      // by -0.05 * strength. A zero detail becomes 0 / 1e-12 = 0 and adds nothing.
      for (int x = 0; x < w; ++x) {
        t[x] = std::abs(d[x]) + kDetailFloor;
        d[x] /= t[x];
      }
      imaging::lutCubic(t, 0, {w, 1}, values, levels, 9);
      for (int x = 0; x < w; ++x) p[x] += d[x] * t[x] * strength;
    }
  }
}
