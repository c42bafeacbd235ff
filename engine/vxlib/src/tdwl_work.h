// Addressing shared by the denoise, edge and accent units built on the oriented kernel banks:
// the working rectangle as a region of the image primitives, and one plane of a record.
#pragma once

#include "imaging/core.h"
#include "ovutils/implane.h"
#include "vxlib/tdwl_1s.h"

namespace tdwl_work {

template <class T>
T* origin(const ImPlane<T>& p) {
  return imaging::rowAt(p.data, p.step, kTdwlMargin) + kTdwlMargin;
}

inline imaging::Size rect(ImSize size) {
  const ImRect r = tdwlWorkRect(size);
  return {r.width, r.height};
}

inline imaging::Size whole(ImSize size) { return {size.width, size.height}; }

// Plane k of a record, as a single-plane record that owns nothing.
template <class T>
ImPlane<T> planeOf(const ImPlane3<T>& r, int k) {
  return ImPlane<T>{r.plane(k), r.step, r.size};
}

}  // namespace tdwl_work
