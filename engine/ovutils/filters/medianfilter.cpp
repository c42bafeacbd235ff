/*
 * Filters float images in place by way of shorts: each selected plane is shifted and scaled,
 * converted, median filtered into a second plane, given its outer band from the first, and
 * converted back. The checks finish before the parallel loop starts, so a refusal changes nothing.
 */
#include "ovutils/filters/medianfilter.h"

#include <algorithm>
#include <cmath>

#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/median.h"
#include "ovutils/containers/omperrors.h"
#include "ovutils/filters/borders.h"

namespace {

// The mask's half width, which is also the width of the unfiltered band.
int halfWidth(int code) { return std::min(code, 5); }

imaging::Status median(const GIMG<short>& a, GIMG<short>& b, int code, imaging::Size inner) {
  const int e = halfWidth(code);
  // Starting e rows and e columns in keeps the whole mask inside the plane.
  const short* src = a.roiRow(e) + e;
  short* dst = b.roiRow(e) + e;
  if (code <= 2) return imaging::filterMedianCross(src, a.step, dst, b.step, inner, 2 * e + 1);
  return imaging::filterMedian(src, a.step, dst, b.step, inner, imaging::Size{2 * e + 1, 2 * e + 1});
}

void filterPlane(GIMG<float>& plane, int code, float mid, float scale, int w, int h) {
  const imaging::Size full{w, h};
  const int e = halfWidth(code);
  GIMG<short> a(w, h), b(w, h);
  imaging::addC(-mid, plane.roi, plane.step, full);
  imaging::mulC(scale, plane.roi, plane.step, full);
  a.status = imaging::convert(plane.roi, plane.step, a.roi, a.step, full);
  // A region 10 columns wide has no pixel with a full 11-wide mask around it, so the median is
  // skipped.
  if (w > 2 * e && h > 2 * e) b.status = median(a, b, code, imaging::Size{w - 2 * e, h - 2 * e});
  borderCopy_16s(a.roi, a.step, b.roi, b.step, w, h, e, e);
  plane.status = imaging::convert(b.roi, b.step, plane.roi, plane.step, full);
  imaging::mulC(1.0f / scale, plane.roi, plane.step, full);
  imaging::addC(mid, plane.roi, plane.step, full);
}

}  // namespace

int medianFilter(GIMG<float>** planes, int nPlanes, float boundA, float boundB, const int* maskCodes) {
  if (nPlanes <= 0) return 1;
  if (!planes || !maskCodes || !planes[0]) return 0;
  const float mid = (boundA + boundB) * 0.5f;
  // Bounds 1 and 0 give mid 0.5 and scale 65435, so the ends land on +-32717.5, within short.
  // Swapped bounds make the scale negative, but the median of an odd count is still the same
  // sample, and 1 / scale restores the sign.
  const float scale = 65435.0f / (boundA - boundB);
  if (!std::isfinite(mid) || !std::isfinite(scale)) return 0;
  const int w = planes[0]->roiWidth, h = planes[0]->roiHeight;
  if (w <= 0 || h <= 0) return 0;
  for (int i = 0; i < nPlanes; ++i)
    if (maskCodes[i] > 0 && (!planes[i] || planes[i]->roiWidth != w || planes[i]->roiHeight != h)) return 0;

  OmpErrors errors;
#pragma omp parallel for schedule(static)
  for (int i = 0; i < nPlanes; ++i)
    if (maskCodes[i] > 0) errors.run([&] { filterPlane(*planes[i], maskCodes[i], mid, scale, w, h); });
  // An exception must not leave an OpenMP loop body, so it is raised here, after the loop.
  errors.rethrow();
  return 1;
}
