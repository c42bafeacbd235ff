// Fixed Gaussian masks.
#pragma once

#include "imaging/core.h"

namespace imaging {

// 3x3 Gaussian [1 2 1; 2 4 2; 1 2 1] / 16 of a float plane. Reads one sample around the
// region on every side: the caller points `src` at the region's first sample inside a
// buffer that has that border. dst may not overlap src.
Status filterGauss3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi);

}  // namespace imaging
