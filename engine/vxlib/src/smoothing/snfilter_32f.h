// Multi-frame structure-preserving smoothing of a region of float planes: the float twins of
// snfilter_8u's smoothers, with the same arguments, window radius, visiting order, centre rule,
// spatial weights and 0.05 cut-off. They differ there in four points:
//   - the range weight of a difference d is the piecewise-linear curve through exp(-x^2) at
//     x = 0, 0.15, 0.25, 0.5, 1, 1.25, 1.5, 1.75, 2, 2.25, 3 and 5 (times t), ending at the
//     absolute position 1e20 with 1e-20, and every weight stays in float;
//   - the RGB and chroma weights are products of the channels' weights, each carrying its own
//     spatial factor, instead of a minimum;
//   - with centreFlag 0 the whole destination plane (triple) first takes its 3x3 median
//     through 16-bit integers, also outside the region, and the region then takes the mean
//     wherever its denominator exceeds 1e-10;
//   - accumulators start at 1e-20 (plane: numerator and denominator), 0 and 1e-11 (RGB), 0
//     and 0 (YUV).
// Results, refusals and MemoryException as in snfilter_8u.h. The YUV form with centreFlag
// non-zero and every frame weight at or below 0.05 divides 0 by 0.
#pragma once

#include "ovutils/containers/implane.h"

int snSmoothing_32fFn(const ImPlane<float>* const* frames, int n, ImPlane<float>* dst, const ImRect* region, float t,
                      float sigma, const float* weights, int centreFlag);

int snSmoothing_32fRGBFn(const ImPlane3<float>* const* frames, int n, ImPlane3<float>* dst, const ImRect* region,
                         const float* t, const float* sigma, const float* weights, int centreFlag);

// The chroma weight's luma term follows the luma curve when sigma[0] > sigma[1], else the
// chroma curve.
int snSmoothing_32fYUVFn(const ImPlane3<float>* const* frames, int n, ImPlane3<float>* dst, const ImRect* region,
                         const float* t, const float* sigma, const float* weights, int centreFlag);
