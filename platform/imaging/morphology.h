// Grey-level morphology with the 3x3 square: dilation (the largest sample under the mask)
// and erosion (the smallest).
//
// `src` points at the source sample under the first output pixel and the filters read one
// row and one column beyond the region on every side, so callers offset the region into a
// plane with a border band of one pixel. Source and destination may be the same buffer (the
// in-place forms): every output reads the unfiltered source, because the row maxima of a
// source row are taken before the output row above it is written and kept in a ring of three
// rows. The ring is the call's one work buffer (errMemAlloc when it cannot be had).
#pragma once

#include <algorithm>

#include "imaging/alloc.h"
#include "imaging/core.h"

namespace imaging {

namespace morph_detail {

template <class T, class Pick>
Status filter3x3(const T* src, int srcStep, T* dst, int dstStep, Size roi, Pick pick) {
  if (Status s = checkRegion(src, srcStep, roi, roi.width); s != ok) return s;
  if (Status s = checkRegion(dst, dstStep, roi, roi.width); s != ok) return s;
  const std::size_t w = static_cast<std::size_t>(roi.width);
  unsigned char* work = allocBytes(3 * w * sizeof(T));
  if (!work) return errMemAlloc;
  T* ring = reinterpret_cast<T*>(work);
  // Row extremum over the three columns around every output column of source row y.
  auto rowPick = [&](int y, T* out) {
    const T* s = rowAt(src, srcStep, y);
    for (std::ptrdiff_t x = 0; x < static_cast<std::ptrdiff_t>(w); ++x) out[x] = pick(pick(s[x - 1], s[x]), s[x + 1]);
  };
  rowPick(-1, ring);
  rowPick(0, ring + w);
  for (int y = 0; y < roi.height; ++y) {
    // Slot (r + 1) % 3 holds source row r; the slot of row y - 2 takes row y + 1.
    const T* above = ring + static_cast<std::size_t>(y % 3) * w;
    const T* centre = ring + static_cast<std::size_t>((y + 1) % 3) * w;
    T* below = ring + static_cast<std::size_t>((y + 2) % 3) * w;
    rowPick(y + 1, below);
    T* d = rowAt(dst, dstStep, y);
    for (std::size_t x = 0; x < w; ++x) d[x] = pick(pick(above[x], centre[x]), below[x]);
  }
  freeBytes(work);
  return ok;
}

}  // namespace morph_detail

template <class T>
Status dilate3x3(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
  return morph_detail::filter3x3(src, srcStep, dst, dstStep, roi, [](T a, T b) { return std::max(a, b); });
}

template <class T>
Status erode3x3(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
  return morph_detail::filter3x3(src, srcStep, dst, dstStep, roi, [](T a, T b) { return std::min(a, b); });
}

template <class T>
Status dilate3x3InPlace(T* p, int step, Size roi) {
  return dilate3x3(p, step, p, step, roi);
}

template <class T>
Status erode3x3InPlace(T* p, int step, Size roi) {
  return erode3x3(p, step, p, step, roi);
}

}  // namespace imaging
