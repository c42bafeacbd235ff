// Multi-scale oriented denoise. The picture is split into a Gaussian base and a detail
// residual; the detail is filtered by the oriented quadrature pairs of one bank (tdwl_1s.h),
// each pair's even and odd responses are split further into two to four scale bands by
// Gaussians, and the picture is rebuilt as the base plus, for every orientation and band, the
// even band weighted by a gain: (E - noise) * k / max(1e-15, noise * divisor) summed over the
// planes (k = 1/3 for three planes, 1 for one), clamped to [lower, upper[band]], where E is
// the band's local energy |even| + |odd|. A band at its noise level gets gain 0, one well
// above it the upper bound. Orientations are taken in turn, and within one the bands from
// coarse to fine.
//
// Scale counts and their Gaussian sigmas (the first splits off the base):
//   2: 4.0, 1.5   3: 5.0, 2.2, 1.0   4 and any other count: 6.0, 3.0, 1.5, 0.75
// (the count then being 4). Per-plane arrays hold plane k of band s at 3s + k (one value a
// band for one plane); upper bounds are one a band.
//
// Only pixels at least 20 from every edge are meaningful: the filters write the working
// rectangle 8 pixels in, and the band splits read up to 10 pixels beyond it into the zeroed
// frame of the response planes. Callers pad what they filter by 20 and keep the inner part.
//
// All return 1 when the image was filtered and 0, with nothing allocated or changed, for a
// width or height of 24 or less, an orientation count other than 4 and 8, or null data or
// arrays. Work planes are allocated once per call (MemoryException). The caller's image is
// written only at the end, so a failure anywhere leaves it as it was.
#pragma once

#include "ovutils/containers/implane.h"

// Three float planes in place; the filtering and accumulation run in parallel over the planes.
int tdwldn4scale_32fRGB_P3IR(ImPlane3<float>& image, const float* noise, const float* divisor, const float* upper,
                             float lower, int orientations, int scales);

// The same on three 16-bit planes, on the calling thread: a float copy, a median prefilter by
// size code (1..4 of medianFilterBySize, exact on the copy as the samples are integers; any
// other code none), the algorithm, and the result rounded to nearest and saturated back into
// all three whole planes.
int tdwldnEdge_P3(ImPlane3<short>& image, int medianCode, const float* noise, const float* divisor, const float* upper,
                  float lower, int orientations, int scales);

// One plane (k = 1), on the calling thread. Every Gaussian split of these two goes through
// 16-bit integers (guassFilter of one plane), so the plane must hold an integer scale:
// values in 0..1 get a base of 0s and 1s, and bands finer than half a unit vanish.
int tdwldnEdge_32f_C1(ImPlane<float>& plane, const float* noise, const float* divisor, const float* upper, float lower,
                      int orientations, int scales);
// With the median prefilter of tdwldnEdge_P3 on its float copy.
int tdwldnEdge_16s_C1(ImPlane<short>& plane, int medianCode, const float* noise, const float* divisor,
                      const float* upper, float lower, int orientations, int scales);
