// Unsharp masking of tile planes in place, and 3x3 / 5x5 Gaussian smoothing of tile planes,
// for the multi-frame cores.
//
// Sharpening with gain g: nothing when g is not above 1.05 (NaN included); else with
// k = trunc(32 min(g, 8)) and S the Gaussian of the plane, every inner pixel becomes
//   8-bit:  clamp(S + rne(k (P - S)+ / 32) - rne(k (S - P)+ / 32))  (rising and falling parts apart)
//   16-bit: clamp(S + rne(k (P - S) / 32))
// where rne rounds halves to even. The ring the Gaussian cannot reach (1 pixel for the 3x3
// mask, 2 for the 5x5) keeps its values. The work planes keep their buffers while the plane
// size stays; a plane of another size reallocates all three first (MemoryException before the
// plane is touched when that fails).
#pragma once

#include "ovutils/containers/implane.h"

template <class T>
struct SharpenWork {
  ImPlane<T> smoothed;
  ImPlane<T> detailUp;
  ImPlane<T> detailDown;  // 8-bit falling part; allocated but unused by the 16-bit forms
};

// Releases the three work planes.
template <class T>
void freeSharpenWork(SharpenWork<T>& work) {
  freePlane(&work.smoothed);
  freePlane(&work.detailUp);
  freePlane(&work.detailDown);
}

// wideMask selects the 5x5 Gaussian, else 3x3. The three-plane forms take one gain per plane.
void prepareWork_8u(SharpenWork<unsigned char>& work, ImPlane<unsigned char>& plane, float gain, bool wideMask);
void prepareWork_16s(SharpenWork<short>& work, ImPlane<short>& plane, float gain, bool wideMask);
void prepareWork_8uP3(SharpenWork<unsigned char>& work, ImPlane3<unsigned char>& planes, const float* gains,
                      bool wideMask);
void prepareWork_16sP3(SharpenWork<short>& work, ImPlane3<short>& planes, const float* gains, bool wideMask);

// Gaussian of the source's inner area (less 1 pixel for 3x3, 2 for 5x5 on every side) into the
// same area of dst, which must be at least as large; dst's outer ring is not written. Return 1.
int gauss3x3_8u(const ImPlane<unsigned char>& src, ImPlane<unsigned char>& dst);
int gauss3x3_16s(const ImPlane<short>& src, ImPlane<short>& dst);
int gauss3x3_8uLuma(const ImPlane3<unsigned char>& src, ImPlane<unsigned char>& dst);
int gauss5x5_8uLuma(const ImPlane3<unsigned char>& src, ImPlane<unsigned char>& dst);
int gauss5x5_8uP3(const ImPlane3<unsigned char>& src, ImPlane3<unsigned char>& dst);
