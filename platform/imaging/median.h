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

}  // namespace imaging
