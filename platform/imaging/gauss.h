// Fixed Gaussian masks.
#pragma once

#include "imaging/core.h"

namespace imaging {

// 3x3 Gaussian [1 2 1; 2 4 2; 1 2 1] / 16 of a float plane. Reads one sample around the
// region on every side: the caller points `src` at the region's first sample inside a
// buffer that has that border. dst may not overlap src.
Status filterGauss3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi);

// Integer Gaussians of 8- and 16-bit planes: maskSize 3 is [1 2 1] x [1 2 1] / 16, maskSize 5
// is [1 4 6 4 1] x [1 4 6 4 1] / 256. The exact weighted sum is rounded once, to nearest with
// halves to even, and saturated. Borders, overlap and errors as filterBox (imaging/box.h).
Status filterGauss(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi, int maskSize);
Status filterGauss(const short* src, int srcStep, short* dst, int dstStep, Size roi, int maskSize);

}  // namespace imaging
