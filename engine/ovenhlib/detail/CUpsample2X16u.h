// Guided 2x upsampling of 16-bit unsigned planes (see CUpsample2X.h for the operation).
#pragma once

#include "ovutils/containers/ovimg.h"

// Weights trunc(65535 exp(-d / (2 sigma))) of the summed guide difference d (saturated at
// 65535), at least 1; the difference 65535 weighs 1. Means round to nearest, halves to even.
int CUpSampleOV2X(IMG<unsigned short, 1>* const* low, IMG<unsigned short, 1>* const* out, int n,
                  IMG<unsigned short, 1>* const* guide, int nGuide, float sigma);
