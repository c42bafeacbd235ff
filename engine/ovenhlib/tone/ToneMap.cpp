#include "ovenhlib/tone/ToneMap.h"

#include <cmath>

#include "ovenhlib/bilateral/BilateralLocalHistEq.h"
#include "ovenhlib/denoise/rangesmooth.h"
#include "ovenhlib/tone/lumeno_internal.h"

namespace {

constexpr float kEqualiseRangeSampling = 0.02f;
constexpr float kGainCentre = 0.5f;

}  // namespace

int ToneMap::computeDetailLayer(GIMG<float>& plane, GIMG<float>& detail) {
  if (detail.roiWidth != plane.roiWidth || detail.roiHeight != plane.roiHeight) return 2;
  copyPlaneRegion(plane, detail);
  smoothBase(plane, detailThreshold, detailRadius);
  subtractPlane(plane, detail);
  return 0;
}

int ToneMap::proc(GIMG<float>& plane) {
  const int w = plane.roiWidth, h = plane.roiHeight;
  if (w < 1 || h < 1) return 0;
  GIMG<float> detail(w, h);
  computeDetailLayer(plane, detail);
  if ((strength > 0.01f && radius > 3) || std::fabs(contrast) > 0.01f) {
    // Unlike the luminance stage, highlight goes to the grid as it stands.
    BilateralLocalHistEq eq;
    eq.init(w, h, 0, 1.0f, radius, kEqualiseRangeSampling, shadow, highlight, contrast, kGainCentre, 0);
    eq.run(plane, strength, 0, clipStrength);
  }
  if (std::fabs(detailExponent - 1) > 0.001f)
    addShapedDetail(plane, detail, detailExponent, detailStrength);
  else
    addDetail(plane, detail, detailStrength);
  return 0;
}

int rangeSmoothPlanes3(const RangeSmooth3Params& params, GIMG<float>& p0, GIMG<float>& p1, GIMG<float>& p2) {
  GIMG<float>* const planes[3] = {&p0, &p1, &p2};
  const int w = p0.roiWidth, h = p0.roiHeight;
  for (const GIMG<float>* p : planes)
    if (p->roiWidth != w || p->roiHeight != h) return 2;
  if (w < 1 || h < 1) return 0;
  // The smoother works on whole images, so each region is smoothed in a copy of its own and
  // the copies go back only once all three succeeded.
  GIMG<float> e0(w, h), e1(w, h), e2(w, h), removed(w, h);
  GIMG<float>* const work[3] = {&e0, &e1, &e2};
  const RangeSmoothParams range;
  for (int k = 0; k < 3; ++k) {
    copyPlaneRegion(*planes[k], *work[k]);
    rangeSmooth16u(range, *work[k], params.amount[k], removed);
  }
  for (int k = 0; k < 3; ++k) copyPlaneRegion(*work[k], *planes[k]);
  return 0;
}
