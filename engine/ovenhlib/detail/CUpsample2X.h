// Guided 2x upsampling of float and 8-bit planes.
//
// Output sample (2x, 2y) is low(x, y); the new samples are normalised weighted means of their
// four nearest known samples, made in three passes over the low-resolution grid: diagonal
// samples (2x + 1, 2y + 1) from the four surrounding low samples, then (2x + 1, 2y + 2) and
// (2x + 2, 2y + 1) from two low samples and two diagonal ones. A neighbour's weight falls
// exponentially, as exp(-d / (2 sigma)), with d the absolute guide difference between the new
// sample's position and the neighbour's, summed over the guide planes (no guide plane: plain
// means). All planes are used through their ROI.
//
// The working size is w = min(out[0] ROI width / 2, low[0] ROI width), h likewise; results
// are placed with the rule that keeps the last three rows and columns of a 2w x 2h output,
// the odd columns of row 0 and the odd rows of column 0 as they were. The caller gives at
// most 4 value planes, sigma > 0, guide planes at least as large as out[0] and value planes
// of plane 0's size (outside those guarantees, guide samples a smaller guide lacks count as
// 0, and new samples whose neighbours were never computed are not placed). Returns 0 with nothing written when nGuide
// exceeds 4, else 1; work image allocation failures throw the image codes (112, 113, 102).
#pragma once

#include "ovutils/containers/ovimg.h"

// Float weights interpolate linearly between 13 knots of exp(-d / (2 sigma)); a summed
// difference of 131072 or more weighs its own value. Means are not rounded.
int CUpSampleOV2X(IMG<float, 1>* const* low, IMG<float, 1>* const* out, int n, IMG<float, 1>* const* guide, int nGuide,
                  float sigma);
// 8-bit differences saturate at 255; weights trunc(255 exp(-d / (2 sigma))), at least 1.
int CUpSampleOV2X(IMG<unsigned char, 1>* const* low, IMG<unsigned char, 1>* const* out, int n,
                  IMG<unsigned char, 1>* const* guide, int nGuide, float sigma);
