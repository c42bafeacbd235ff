/*
 * Smooths a region of float planes by weighted means over a square window in n frames, where a
 * sample counts less the further its value lies from the destination's present one. Each entry
 * point derives the window radius from its sigmas, has the arguments checked, scales the curve's
 * knots by the thresholds and then visits one offset at a time, adding that offset's weights for
 * the whole region to numerator and denominator planes. The destination is the reference for all
 * differences, so nothing may write to it until the last offset is done. Only then come the
 * optional median and the division in writeRegion.
 */
#include "vxlib/smoothing/snfilter_32f.h"

#include <array>
#include <cmath>

#include "imaging/lut.h"
#include "vxlib/basefilters/tvgauss11.h"
#include "vxlib/smoothing/ovsnfilter.h"
#include "vxlib/smoothing/snsmooth_internal.h"

namespace {

using snsmooth::kSpatialCut;
using snsmooth::RegionPlanes;

constexpr int kKnots = 13;
using Knots = std::array<float, kKnots>;
constexpr float kKnotPositions[kKnots - 1] = {0.0f, 0.15f, 0.25f, 0.5f,  1.0f, 1.25f,
                                              1.5f, 1.75f, 2.0f,  2.25f, 3.0f, 5.0f};
// Value i belongs to position i. The thirteenth value has no entry in kKnotPositions because its
// position does not scale with t.
constexpr float kKnotValues[kKnots] = {1.0f,      0.97775f,  0.93941f,   0.7788f,     0.36788f,    0.20961f, 0.1054f,
                                       0.046771f, 0.018316f, 0.0063297f, 0.00012341f, 1.3888e-11f, 1e-20f};
// Weights at or below this count as no weight at all in the median fallback.
constexpr float kNoWeight = 1e-10f;

// Knot positions of threshold t; the last one stays far beyond any sample difference.
Knots knotsFor(float t) {
  Knots k;
  // With t = 10 a difference of 7.5 falls midway between the knots 5 and 10, so its weight is
  // (0.7788 + 0.36788) / 2 = 0.57334.
  for (int i = 0; i < kKnots - 1; ++i) k[i] = kKnotPositions[i] * t;
  k[kKnots - 1] = 1e20f;
  return k;
}

// buf = range weight of |f - c| times s over one row.
void rangeRow(const float* f, const float* c, float* buf, int w, const Knots& knots, float s) {
  for (int x = 0; x < w; ++x) buf[x] = std::abs(f[x] - c[x]);
  // The lookup works in place on a single row, so the step is just the row's size in bytes.
  imaging::lutLinear(buf, static_cast<int>(sizeof(float)) * w, {w, 1}, kKnotValues, knots.data(), kKnots);
  // The spatial factor comes after the lookup, since the knots are positions of unscaled
  // differences.
  for (int x = 0; x < w; ++x) buf[x] *= s;
}

// Calls visit n * (2r + 1)^2 times, frame by frame. A return inside visit skips one offset, not
// the loop. The float sums depend on this order in their last bits, so reordering the loops can
// change results slightly.
template <class Visit>
void forEachOffset(int n, int r, Visit&& visit) {
  for (int k = 0; k < n; ++k)
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx) visit(k, dx, dy);
}

enum class Norm { divide, reciprocal };

// The region of dst takes num / den (or num * (1 / den)); with `masked`, only where the
// denominator exceeds kNoWeight.
void writeRegion(const ImPlane<float>& dst, const ImRect& rc, const ImPlane<float>& num, const ImPlane<float>& den,
                 Norm norm, bool masked) {
  for (int y = 0; y < rc.height; ++y) {
    // num and den cover just the region and are indexed from 0, while dst is a full plane and
    // needs the region's origin added.
    float* d = pixelAt(dst, rc.x, rc.y + y);
    const float* nu = num.row(y);
    const float* de = den.row(y);
    for (int x = 0; x < rc.width; ++x) {
      // The reciprocal form rounds twice and can differ from the division in the last bit, so the
      // two are not interchangeable.
      const float mean = norm == Norm::divide ? nu[x] / de[x] : nu[x] * (1.0f / de[x]);
      // The mean is computed before the test; when masked, an infinity or NaN from a zero
      // denominator is dropped here and the pixel keeps its value.
      d[x] = !masked || de[x] > kNoWeight ? mean : d[x];
    }
  }
}

const int kMedian3x3[3] = {2, 2, 2};

}  // namespace

int snSmoothing_32fFn(const ImPlane<float>* const* frames, int n, ImPlane<float>* dst, const ImRect* region, float t,
                      float sigma, const float* weights, int centreFlag) {
  // The radius is needed first because acceptCall judges the region together with it.
  const int r = ovsndn_masksize(&sigma, 1);
  if (!weights || !snsmooth::acceptCall(frames, n, dst, region, r)) return 0;
  const ImRect rc = *region;
  const Knots knots = knotsFor(t);

  RegionPlanes<float> acc(rc, 2);
  RegionPlanes<float> rows(ImRect(0, 0, rc.width, 1), 1);
  const ImPlane<float> num = acc[0], den = acc[1];
  float* buf = rows[0].data;
  // Equal starting values make a pixel that received no weight come out as 1e-20 / 1e-20 = 1 when
  // unmasked. When masked, 1e-20 lies below kNoWeight and the pixel keeps its median.
  setPlane(1e-20f, num);
  setPlane(1e-20f, den);

  forEachOffset(n, r, [&](int k, int dx, int dy) {
    if (snsmooth::skipCentre(dx, dy, centreFlag, weights[k])) return;
    const float s = snsmooth::spatialWeight(weights[k], dx, dy, sigma);
    // Written as a negated comparison so that a NaN weight is skipped too.
    if (!(s > kSpatialCut)) return;
    for (int y = 0; y < rc.height; ++y) {
      const float* f = pixelAt(*frames[k], rc.x + dx, rc.y + y + dy);
      rangeRow(f, pixelAt(*dst, rc.x, rc.y + y), buf, rc.width, knots, s);
      float* nu = num.row(y);
      float* de = den.row(y);
      for (int x = 0; x < rc.width; ++x) {
        de[x] += buf[x];
        nu[x] += buf[x] * f[x];
      }
    }
  });

  // The median overwrites the reference, so it has to follow the accumulation, and it has to
  // precede writeRegion, which leaves it standing where the weights are too small.
  if (centreFlag == 0) medianFilterBySize(*dst, 2);
  writeRegion(*dst, rc, num, den, Norm::divide, centreFlag == 0);
  return 1;
}

int snSmoothing_32fRGBFn(const ImPlane3<float>* const* frames, int n, ImPlane3<float>* dst, const ImRect* region,
                         const float* t, const float* sigma, const float* weights, int centreFlag) {
  if (!t || !sigma || !weights) return 0;
  // One window serves all three channels, sized by the largest of their radii.
  const int r = ovsndn_masksize(sigma, 3);
  if (!snsmooth::acceptCall(frames, n, dst, region, r)) return 0;
  const ImRect rc = *region;
  const Knots knots[3] = {knotsFor(t[0]), knotsFor(t[1]), knotsFor(t[2])};

  RegionPlanes<float> acc(rc, 4);
  RegionPlanes<float> rows(ImRect(0, 0, rc.width, 1), 2);
  const ImPlane<float> num[3] = {acc[0], acc[1], acc[2]}, den = acc[3];
  float *w = rows[0].data, *tmp = rows[1].data;
  for (const auto& p : num) setPlane(0.0f, p);
  // This start must stay below kNoWeight so that a pixel without weight keeps its median.
  // Unmasked, such a pixel becomes 0, as its numerators are 0.
  setPlane(1e-11f, den);
  const ImPlane<float> ref[3] = {planeOf(*dst, 0), planeOf(*dst, 1), planeOf(*dst, 2)};

  forEachOffset(n, r, [&](int k, int dx, int dy) {
    if (snsmooth::skipCentre(dx, dy, centreFlag, weights[k])) return;
    float s[3];
    for (int c = 0; c < 3; ++c) s[c] = snsmooth::spatialWeight(weights[k], dx, dy, sigma[c]);
    // One channel above the cut is enough to use the offset; the smaller factors of the others
    // still enter the product.
    if (!(s[0] > kSpatialCut || s[1] > kSpatialCut || s[2] > kSpatialCut)) return;
    const ImPlane<float> f[3] = {planeOf(*frames[k], 0), planeOf(*frames[k], 1), planeOf(*frames[k], 2)};
    for (int y = 0; y < rc.height; ++y) {
      const float* fr[3] = {pixelAt(f[0], rc.x + dx, rc.y + y + dy), pixelAt(f[1], rc.x + dx, rc.y + y + dy),
                            pixelAt(f[2], rc.x + dx, rc.y + y + dy)};
      rangeRow(fr[0], pixelAt(ref[0], rc.x, rc.y + y), w, rc.width, knots[0], s[0]);
      for (int c = 1; c < 3; ++c) {
        rangeRow(fr[c], pixelAt(ref[c], rc.x, rc.y + y), tmp, rc.width, knots[c], s[c]);
        // The spatial factors multiply as well: three equal samples with s = 0.5 in each channel
        // weigh 0.125, not 0.5.
        for (int x = 0; x < rc.width; ++x) w[x] *= tmp[x];
      }
      float* de = den.row(y);
      // All three channels share this denominator, so a sample's colour is averaged as a unit.
      for (int x = 0; x < rc.width; ++x) de[x] += w[x];
      for (int c = 0; c < 3; ++c) {
        float* nu = num[c].row(y);
        for (int x = 0; x < rc.width; ++x) nu[x] += w[x] * fr[c][x];
      }
    }
  });

  if (centreFlag == 0) medianFilterBySize(*dst, kMedian3x3);
  for (int c = 0; c < 3; ++c) writeRegion(ref[c], rc, num[c], den, Norm::reciprocal, centreFlag == 0);
  return 1;
}

int snSmoothing_32fYUVFn(const ImPlane3<float>* const* frames, int n, ImPlane3<float>* dst, const ImRect* region,
                         const float* t, const float* sigma, const float* weights, int centreFlag) {
  if (!t || !sigma || !weights) return 0;
  const int r = ovsndn_masksize(sigma, 2);
  if (!snsmooth::acceptCall(frames, n, dst, region, r)) return 0;
  const ImRect rc = *region;
  Knots knots[2];
#pragma omp parallel for schedule(static)
  // Each pass writes its own index in both arrays, so the threads do not meet; the fixed last knot
  // is set after the loop.
  for (int i = 0; i < kKnots - 1; ++i) {
    knots[0][i] = kKnotPositions[i] * t[0];
    knots[1][i] = kKnotPositions[i] * t[1];
  }
  knots[0][kKnots - 1] = knots[1][kKnots - 1] = 1e20f;
  // This is a reference into knots, so both arrays must be filled before the first offset is
  // visited.
  const Knots& lumaInChroma = sigma[0] > sigma[1] ? knots[0] : knots[1];

  RegionPlanes<float> acc(rc, 5);
  RegionPlanes<float> rows(ImRect(0, 0, rc.width, 1), 2);
  const ImPlane<float> num[3] = {acc[0], acc[1], acc[2]}, lumaDen = acc[3], chromaDen = acc[4];
  float *w = rows[0].data, *tmp = rows[1].data;
  for (const auto& p : num) setPlane(0.0f, p);
  setPlane(0.0f, lumaDen);
  setPlane(0.0f, chromaDen);
  const ImPlane<float> ref[3] = {planeOf(*dst, 0), planeOf(*dst, 1), planeOf(*dst, 2)};

  forEachOffset(n, r, [&](int k, int dx, int dy) {
    if (snsmooth::skipCentre(dx, dy, centreFlag, weights[k])) return;
    const float sy = snsmooth::spatialWeight(weights[k], dx, dy, sigma[0]);
    const float sc = snsmooth::spatialWeight(weights[k], dx, dy, sigma[1]);
    if (!(sy > kSpatialCut || sc > kSpatialCut)) return;
    const ImPlane<float> f[3] = {planeOf(*frames[k], 0), planeOf(*frames[k], 1), planeOf(*frames[k], 2)};
    for (int y = 0; y < rc.height; ++y) {
      const float* fr[3] = {pixelAt(f[0], rc.x + dx, rc.y + y + dy), pixelAt(f[1], rc.x + dx, rc.y + y + dy),
                            pixelAt(f[2], rc.x + dx, rc.y + y + dy)};
      const float* cy = pixelAt(ref[0], rc.x, rc.y + y);
      // Luma and chroma pass the cut separately, so an offset may feed just one of them, and each
      // keeps its own denominator.
      if (sy > kSpatialCut) {
        rangeRow(fr[0], cy, w, rc.width, knots[0], sy);
        float *nu = num[0].row(y), *de = lumaDen.row(y);
        for (int x = 0; x < rc.width; ++x) {
          de[x] += w[x];
          nu[x] += w[x] * fr[0][x];
        }
      }
      if (sc > kSpatialCut) {
        // w is reused here, which is possible because the luma sums have already taken their
        // weights from it.
        rangeRow(fr[0], cy, w, rc.width, lumaInChroma, sc);
        for (int c = 1; c < 3; ++c) {
          rangeRow(fr[c], pixelAt(ref[c], rc.x, rc.y + y), tmp, rc.width, knots[1], sc);
          // sc enters once per rangeRow call, three times in all, so identical samples at sc = 0.5
          // weigh 0.125.
          for (int x = 0; x < rc.width; ++x) w[x] *= tmp[x];
        }
        float *nu = num[1].row(y), *nv = num[2].row(y), *de = chromaDen.row(y);
        for (int x = 0; x < rc.width; ++x) {
          de[x] += w[x];
          nu[x] += w[x] * fr[1][x];
          nv[x] += w[x] * fr[2][x];
        }
      }
    }
  });

  if (centreFlag == 0) medianFilterBySize(*dst, kMedian3x3);
  // Luma is divided by its own weight sum, while both chroma planes below share chromaDen.
  writeRegion(ref[0], rc, num[0], lumaDen, Norm::divide, centreFlag == 0);
  for (int c = 1; c < 3; ++c) writeRegion(ref[c], rc, num[c], chromaDen, Norm::reciprocal, centreFlag == 0);
  return 1;
}
