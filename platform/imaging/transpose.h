// Transposition of single-channel planes: dst(x, y) = src(y, x). `roi` is the source size.
#pragma once

#include "imaging/core.h"

namespace imaging {

template <class T>
Status transpose(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
  if (Status s = checkRegion(src, srcStep, roi, roi.width); s != ok) return s;
  if (Status s = checkRegion(dst, dstStep, Size{roi.height, roi.width}, roi.height); s != ok) return s;
  constexpr int kTile = 32;  // cache-sized tiles keep both sides' rows in cache
  for (int y0 = 0; y0 < roi.height; y0 += kTile)
    for (int x0 = 0; x0 < roi.width; x0 += kTile)
      for (int y = y0; y < std::min(y0 + kTile, roi.height); ++y) {
        const T* s = rowAt(src, srcStep, y);
        for (int x = x0; x < std::min(x0 + kTile, roi.width); ++x) rowAt(dst, dstStep, x)[y] = s[x];
      }
  return ok;
}

// In place, square regions only.
template <class T>
Status transposeInPlace(T* p, int step, Size roi) {
  if (roi.width != roi.height) return errSize;
  if (Status s = checkRegion(p, step, roi, roi.width); s != ok) return s;
  for (int y = 0; y < roi.height; ++y)
    for (int x = y + 1; x < roi.width; ++x) std::swap(rowAt(p, step, y)[x], rowAt(p, step, x)[y]);
  return ok;
}

}  // namespace imaging
