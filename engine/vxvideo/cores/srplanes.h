// Window addressing shared by the multi-frame units: one-plane and three-plane records seen as
// a list of planes with one row step, and sample pointers at a position.
#pragma once

#include "imaging/arith.h"
#include "imaging/core.h"
#include "ovutils/containers/implane.h"

namespace srplanes {

template <class T>
constexpr int planeCount(const ImPlane<T>&) {
  return 1;
}
template <class T>
constexpr int planeCount(const ImPlane3<T>&) {
  return 3;
}

template <class T>
T* planeData(const ImPlane<T>& p, int) {
  return p.data;
}
template <class T>
T* planeData(const ImPlane3<T>& p, int c) {
  return p.plane(c);
}

// Sample (x, y) of plane c.
template <class Rec>
auto at(const Rec& p, int c, int x, int y) {
  return imaging::rowAt(planeData(p, c), p.step, y) + x;
}

// dst = |a - b| saturated: exact for 8 bits; 16-bit differences saturate first, and -32768
// gives 32767.
template <class T>
void absDiffSat(const T* a, int aStep, const T* b, int bStep, T* dst, int dstStep, imaging::Size roi) {
  if constexpr (std::is_same_v<T, unsigned char>) {
    imaging::absDiff(a, aStep, b, bStep, dst, dstStep, roi);
  } else {
    imaging::subScaled(a, aStep, b, bStep, dst, dstStep, roi, 0);
    imaging::absSatInPlace(dst, dstStep, roi);
  }
}

// The status of a primitive that may need a work buffer of its own: a buffer it could not have
// raises MemoryException, as the cores' own planes do; any other status passes through.
inline imaging::Status memoryChecked(imaging::Status s) {
  if (s == imaging::errMemAlloc) throw MemoryException();
  return s;
}

}  // namespace srplanes
