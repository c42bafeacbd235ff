// Grey-level dilation and erosion of 8-bit images with a non-flat structuring function: an
// array of kw x kh int32 values b (row-major) with an anchor (ax, ay) inside it:
//   dilation: dst(x, y) = saturate(max over i, j of src(x + j - ax, y + i - ay) + b[i * kw + j])
//   erosion:  dst(x, y) = saturate(min over i, j of src(x + j - ax, y + i - ay) - b[i * kw + j])
// Samples beyond the region are replicated from its edge. Source and destination must not
// overlap. The call allocates one work buffer (errMemAlloc when it cannot be had).
//
// Errors: null pointers errNullPtr; an empty region errSize; a structuring function smaller
// than 1 x 1 or an anchor outside it errBadArg.
#pragma once

#include <cstdint>

#include "imaging/core.h"

namespace imaging {

Status dilateGrey(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi,
                  const std::int32_t* func, Size funcSize, int anchorX, int anchorY);
Status erodeGrey(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi,
                 const std::int32_t* func, Size funcSize, int anchorX, int anchorY);

}  // namespace imaging
