// General two-dimensional filter with a rectangular float kernel.
//
// The filter convolves: with a kernel k of kw x kh taps (row-major, k[j * kw + i]) and an
// anchor (ax, ay) inside it,
//   dst(x, y) = sum over j, i of k[j * kw + i] * src(x + ax - i, y + ay - j),
// so each output reads ax - kw + 1 .. ax columns and ay - kh + 1 .. ay rows around its own
// position; `src` points at the source sample of the first output pixel and callers offset
// the region into their plane so that the footprint lies inside it (the filter does not
// pad). A point-symmetric kernel with a centred anchor gives the same result as a
// correlation. Products are summed in single precision, kernel row by kernel row and tap
// by tap in each row. Source and destination must not overlap.
//
// Errors: null pointers errNullPtr; an empty region errSize; a kernel size below 1 or an
// anchor outside the kernel errBadArg. The filter allocates nothing.
#pragma once

#include "imaging/core.h"

namespace imaging {

Status filter2D(const float* src, int srcStep, float* dst, int dstStep, Size roi, const float* kernel, Size kernelSize,
                int anchorX, int anchorY);

}  // namespace imaging
