// Edge detection on 8-bit images: Sobel derivatives into 16-bit signed images, and the Canny
// detector on such a pair of derivatives.
//
// Sobel: the derivative along x (or y) is the correlation with a derivative kernel along that
// axis and a smoothing kernel across it, 3 x 3 ([-1 0 1] and [1 2 1]) or 5 x 5 ([-1 -2 0 2 1]
// and [1 4 6 4 1]), centred on the output pixel: dx grows to the right, dy downwards. Samples
// beyond the region are replicated from its edge. The sum is exact and saturated to 16 bits.
//
// Canny: the gradient magnitude is the Euclidean norm sqrt(dx^2 + dy^2) in float, thinned by
// non-maximum suppression across the gradient direction (quantised to 0, 45, 90 and 135
// degrees; a pixel survives when its magnitude is at least that of its neighbour to the right,
// below, or below on the diagonal, and exceeds that of the opposite neighbour, so of two equal
// neighbours across an edge the left or upper one stays; outside the region the magnitude is 0). Survivors above `high`
// are edges, and so is every survivor above `low` that is 8-connected to an edge through such survivors. Edge pixels
// are 255, all others 0.
//
// Both take a caller's work buffer of at least the size their query gives. Errors: null
// pointers errNullPtr; an empty region errSize; a mask size other than 3 and 5, or low above
// high, errBadArg.
#pragma once

#include <cstddef>

#include "imaging/core.h"

namespace imaging {

Status sobelBufferSize(Size roi, int maskSize, std::size_t* bytes);
Status sobelX(const unsigned char* src, int srcStep, short* dst, int dstStep, Size roi, int maskSize,
              unsigned char* buffer);
Status sobelY(const unsigned char* src, int srcStep, short* dst, int dstStep, Size roi, int maskSize,
              unsigned char* buffer);

Status cannyBufferSize(Size roi, std::size_t* bytes);
Status canny(const short* dx, int dxStep, const short* dy, int dyStep, unsigned char* dst, int dstStep, Size roi,
             float low, float high, unsigned char* buffer);

}  // namespace imaging
