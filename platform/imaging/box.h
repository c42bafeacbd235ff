// Box means of 8- and 16-bit planes over square masks of 3 x 3 and 5 x 5 samples.
#pragma once

#include "imaging/core.h"

namespace imaging {

// dst(x, y) = the mean of the maskSize x maskSize source samples centred on the pixel, rounded
// to nearest (a sum divided by 9 or 25 never ends in a half). Reads maskSize / 2 samples
// beyond the region on every side: `src` points at the source sample under the first output
// pixel inside a plane with that border. Source and destination must not overlap. A mask size
// other than 3 or 5 gives errBadArg; a work row that cannot be had, errMemAlloc.
Status filterBox(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi, int maskSize);
Status filterBox(const short* src, int srcStep, short* dst, int dstStep, Size roi, int maskSize);

}  // namespace imaging
