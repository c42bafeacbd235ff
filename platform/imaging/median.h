// Exact median filters of 8-bit and 16-bit planes.
//
// Every output pixel is the median of the source samples under its mask, with the anchor
// at the centre of the mask: `src` points at the source sample under the first output
// pixel, and the filters read mask.width / 2 columns and mask.height / 2 rows beyond the
// region on every side, so callers offset the region into a plane with a border band.
// Source and destination must not overlap.
//
// The medians come from selection networks of compare-exchange steps run over a chunk of
// pixels at a time (so the compiler vectorises every step), with the columns of a
// rectangular mask sorted once and shared by all pixels whose masks contain them.
#pragma once

#include "imaging/alloc.h"
#include "imaging/core.h"

namespace imaging {

// Rectangular mask of odd width and height, each 1..kMaxMedianMask (1 x n and n x 1 are
// the vertical and horizontal one-dimensional medians). Even or out-of-range sizes give
// errBadArg; a work buffer that cannot be had gives errMemAlloc.
inline constexpr int kMaxMedianMask = 15;

Status filterMedian(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi, Size mask);
Status filterMedian(const short* src, int srcStep, short* dst, int dstStep, Size roi, Size mask);
Status filterMedian(const unsigned short* src, int srcStep, unsigned short* dst, int dstStep, Size roi, Size mask);

// Cross mask of odd size n (3 or 5 in use, up to kMaxMedianMask): the median of the n
// samples of the column and the n samples of the row through the pixel (2n - 1 samples).
Status filterMedianCross(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi, int n);
Status filterMedianCross(const short* src, int srcStep, short* dst, int dstStep, Size roi, int n);
Status filterMedianCross(const unsigned short* src, int srcStep, unsigned short* dst, int dstStep, Size roi, int n);

// ---- Rectangular minimum and maximum --------------------------------------------------
// dst(x, y) = the smallest (filterMin) or largest (filterMax) source sample of the mask
// centred on the pixel, mask.width and mask.height odd and at least 1 (else errBadArg).
// Like the medians they read mask.width / 2 columns and mask.height / 2 rows beyond the
// region on every side. The rows are reduced first into a work buffer of the region's
// width (errMemAlloc when it cannot be had), then the columns, so a pixel costs
// mask.width + mask.height comparisons. Source and destination must not overlap.
namespace minmax_detail {
template <class T, class Pick>
Status filterExtreme(const T* src, int srcStep, T* dst, int dstStep, Size roi, Size mask, Pick pick) {
  if (mask.width < 1 || mask.height < 1 || mask.width % 2 == 0 || mask.height % 2 == 0) return errBadArg;
  if (Status s = checkRegion(src, srcStep, roi, roi.width); s != ok) return s;
  if (Status s = checkRegion(dst, dstStep, roi, roi.width); s != ok) return s;
  const int rx = mask.width / 2, ry = mask.height / 2;
  const std::size_t w = static_cast<std::size_t>(roi.width);
  const std::size_t rows = static_cast<std::size_t>(roi.height) + 2 * static_cast<std::size_t>(ry);
  unsigned char* block = allocBytes(sizeof(T) * w * rows);
  if (!block) return errMemAlloc;
  T* work = reinterpret_cast<T*>(block);
  for (std::size_t r = 0; r < rows; ++r) {
    const T* s = rowAt(src, srcStep, static_cast<int>(r) - ry) - rx;
    T* out = work + r * w;
    std::copy_n(s, w, out);
    for (int i = 1; i < mask.width; ++i)
      for (std::size_t x = 0; x < w; ++x) out[x] = pick(out[x], s[x + i]);
  }
  for (int y = 0; y < roi.height; ++y) {
    T* out = rowAt(dst, dstStep, y);
    const T* first = work + static_cast<std::size_t>(y) * w;
    std::copy_n(first, w, out);
    for (int j = 1; j < mask.height; ++j) {
      const T* in = first + static_cast<std::size_t>(j) * w;
      for (std::size_t x = 0; x < w; ++x) out[x] = pick(out[x], in[x]);
    }
  }
  freeBytes(block);
  return ok;
}
}  // namespace minmax_detail

template <class T>
Status filterMin(const T* src, int srcStep, T* dst, int dstStep, Size roi, Size mask) {
  return minmax_detail::filterExtreme(src, srcStep, dst, dstStep, roi, mask, [](T a, T b) { return b < a ? b : a; });
}

template <class T>
Status filterMax(const T* src, int srcStep, T* dst, int dstStep, Size roi, Size mask) {
  return minmax_detail::filterExtreme(src, srcStep, dst, dstStep, roi, mask, [](T a, T b) { return a < b ? b : a; });
}

}  // namespace imaging
