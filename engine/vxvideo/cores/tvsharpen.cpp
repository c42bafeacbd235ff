/*
 * Sharpens planes in place by amplifying their difference from a Gaussian-smoothed copy, and also
 * offers the plain smoothing on its own. The prepareWork functions first fit the shared work
 * planes to the tile, then sharpen plane after plane, each reusing the same work planes. The gauss
 * functions need no work planes and write straight to their destination. In both uses a border of
 * half the mask size is left unwritten.
 */
#include "vxvideo/cores/tvsharpen.h"

#include <algorithm>

#include "imaging/arith.h"
#include "imaging/gauss.h"
#include "vxvideo/cores/srplanes.h"

namespace {

using srplanes::at;

// The Gaussian of mask size `mask` over the area inset by mask / 2 of a w x h plane.
template <class T>
void innerGauss(const T* src, int srcStep, T* dst, int dstStep, ImSize size, int mask) {
  // r is 1 for mask 3 and 2 for mask 5. The inset keeps the filter's reads inside the plane: 16 x
  // 16 with mask 5 yields 12 x 12 results starting at (2, 2).
  const int r = mask / 2;
  srplanes::memoryChecked(imaging::filterGauss(imaging::rowAt(src, srcStep, r) + r, srcStep,
                                               imaging::rowAt(dst, dstStep, r) + r, dstStep,
                                               {size.width - 2 * r, size.height - 2 * r}, mask));
}

template <class T>
void fitWork(SharpenWork<T>& work, ImSize size) {
  // Planes of a matching size are reused with their old contents; a new size replaces all three.
  if (work.smoothed.size == size && work.smoothed.data) return;
  for (ImPlane<T>* p : {&work.smoothed, &work.detailUp, &work.detailDown}) {
    freePlane(p);
    allocPlane(*p, size.width, size.height);
  }
}

// One plane of the tile in place; the work planes already have its size.
template <class T>
void sharpen(SharpenWork<T>& work, T* plane, int step, ImSize size, float gain, int mask) {
  // Written as a negation so that a NaN gain also leaves the plane untouched.
  if (!(static_cast<double>(gain) > 1.05)) return;
  // The gain in 32nds, truncated and capped at 8: 1.5 gives 48, 1.1 gives 35, and 8 or more gives
  // 256.
  const int k = static_cast<int>(32.0f * std::min(gain, 8.0f));
  const int r = mask / 2;
  const imaging::Size inner{size.width - 2 * r, size.height - 2 * r};
  // A plane no larger than the border on both sides, such as 4 wide with mask 5, stays unchanged.
  if (inner.width <= 0 || inner.height <= 0) return;
  innerGauss(plane, step, work.smoothed.data, work.smoothed.step, size, mask);
  T* p = imaging::rowAt(plane, step, r) + r;
  const T* s = pixelAt(work.smoothed, r, r);
  T* up = pixelAt(work.detailUp, r, r);
  const int ss = work.smoothed.step, us = work.detailUp.step;
  if constexpr (std::is_same_v<T, unsigned char>) {
    T* down = pixelAt(work.detailDown, r, r);
    const int ds = work.detailDown.step;
    // Unsigned samples cannot hold a negative difference, so rises and falls get a map each. With
    // gain 2 and a smoothed 100, a sample of 110 has up 20 and becomes 120; a sample of 90 has
    // down 20 and becomes 80.
    imaging::subScaled(p, step, s, ss, up, us, inner, 0);
    imaging::mulCScaled(up, us, k, up, us, inner, 5);
    imaging::subScaled(s, ss, p, step, down, ds, inner, 0);
    imaging::mulCScaled(down, ds, k, down, ds, inner, 5);
    // Overwrites the source, so both maps must be complete. At least one of them is 0 at each
    // sample, so clipping here cannot distort the subtraction that follows.
    imaging::addScaled(s, ss, up, us, p, step, inner, 0);
    imaging::subScaled(p, step, down, ds, p, step, inner, 0);
  } else {
    // Signed samples keep the sign of the difference, so one map covers both directions.
    imaging::subScaled(p, step, s, ss, up, us, inner, 0);
    imaging::mulCScaled(up, us, k, up, us, inner, 5);
    imaging::addScaled(s, ss, up, us, p, step, inner, 0);
  }
}

template <class T>
void prepare(SharpenWork<T>& work, ImPlane<T>& plane, float gain, bool wideMask) {
  fitWork(work, plane.size);
  sharpen(work, plane.data, plane.step, plane.size, gain, wideMask ? 5 : 3);
}

template <class T>
void prepare3(SharpenWork<T>& work, ImPlane3<T>& planes, const float* gains, bool wideMask) {
  fitWork(work, planes.size);
  // gains must hold three entries, one for each plane; a plane whose gain is too low is skipped
  // without affecting the others.
  for (int c = 0; c < 3; ++c) sharpen(work, planes.plane(c), planes.step, planes.size, gains[c], wideMask ? 5 : 3);
}

template <class T>
int gaussPlane(const T* src, int srcStep, ImSize size, T* dst, int dstStep, int mask) {
  // The extent comes from the source size alone, so dst must be at least as large. A work buffer
  // that cannot be had surfaces as an exception, not in the return value.
  innerGauss(src, srcStep, dst, dstStep, size, mask);
  return 1;
}

}  // namespace

void prepareWork_8u(SharpenWork<unsigned char>& work, ImPlane<unsigned char>& plane, float gain, bool wideMask) {
  prepare(work, plane, gain, wideMask);
}
void prepareWork_16s(SharpenWork<short>& work, ImPlane<short>& plane, float gain, bool wideMask) {
  prepare(work, plane, gain, wideMask);
}
void prepareWork_8uP3(SharpenWork<unsigned char>& work, ImPlane3<unsigned char>& planes, const float* gains,
                      bool wideMask) {
  prepare3(work, planes, gains, wideMask);
}
void prepareWork_16sP3(SharpenWork<short>& work, ImPlane3<short>& planes, const float* gains, bool wideMask) {
  prepare3(work, planes, gains, wideMask);
}

int gauss3x3_8u(const ImPlane<unsigned char>& src, ImPlane<unsigned char>& dst) {
  return gaussPlane(src.data, src.step, src.size, dst.data, dst.step, 3);
}
int gauss3x3_16s(const ImPlane<short>& src, ImPlane<short>& dst) {
  return gaussPlane(src.data, src.step, src.size, dst.data, dst.step, 3);
}
int gauss3x3_8uLuma(const ImPlane3<unsigned char>& src, ImPlane<unsigned char>& dst) {
  return gaussPlane(src.p0, src.step, src.size, dst.data, dst.step, 3);
}
int gauss5x5_8uLuma(const ImPlane3<unsigned char>& src, ImPlane<unsigned char>& dst) {
  return gaussPlane(src.p0, src.step, src.size, dst.data, dst.step, 5);
}
int gauss5x5_8uP3(const ImPlane3<unsigned char>& src, ImPlane3<unsigned char>& dst) {
  for (int c = 0; c < 3; ++c) gaussPlane(src.plane(c), src.step, src.size, dst.plane(c), dst.step, 5);
  return 1;
}
