// Gaussian pyramid steps on float planes with the 5-tap kernel 1-4-6-4-1 per axis.
//
// Reduction: a w x h region gives ((w + 1) / 2) x ((h + 1) / 2) samples,
//   dst(x, y) = sum over i, j in -2..2 of g[i] g[j] src(2x + i, 2y + j),  g = {1, 4, 6, 4, 1} / 16
// Expansion: a w x h region gives 2w x 2h samples, the reduction's transpose times 4: per
// axis an even output 2m takes (s[m - 1] + 6 s[m] + s[m + 1]) / 8 and an odd output 2m + 1
// takes (s[m] + s[m + 1]) / 2.
// Source samples outside the region repeat the nearest edge sample, so both steps keep a
// constant plane constant and read nothing outside the region.
//
// Each step filters along columns first into a one-row work buffer, then along the row; sums
// are formed in single precision in tap order. The work buffer must hold at least the bytes
// that the step's query gives for the source width (a query for a larger width serves a
// narrower plane too). Source and destination must not overlap.
//
// Errors: null pointers errNullPtr; an empty region errSize; a row step too small for its
// row errStep. Nothing is written on error. Single-threaded.
#pragma once

#include "imaging/core.h"

namespace imaging {

Status pyrDownGauss5x5BufferSize(int srcWidth, int* bytes);
Status pyrDownGauss5x5(const float* src, int srcStep, Size srcRoi, float* dst, int dstStep, unsigned char* buffer);

Status pyrUpGauss5x5BufferSize(int srcWidth, int* bytes);
Status pyrUpGauss5x5(const float* src, int srcStep, Size srcRoi, float* dst, int dstStep, unsigned char* buffer);

}  // namespace imaging
