// Addressing shared by the denoise, edge and accent units built on the oriented kernel banks:
// the working rectangle as a region of the image primitives, and one plane of a record.
#pragma once

#include "imaging/core.h"
#include "ovutils/containers/implane.h"
#include "vxlib/waveletedge/tdwl_1s.h"

namespace tdwl_work {

template <class T>
T* origin(const ImPlane<T>& p) {
  return imaging::rowAt(p.data, p.step, kTdwlMargin) + kTdwlMargin;
}

inline imaging::Size rect(ImSize size) {
  const ImRect r = tdwlWorkRect(size);
  return {r.width, r.height};
}

}  // namespace tdwl_work
