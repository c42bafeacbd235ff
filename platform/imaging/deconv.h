// Lucy-Richardson deconvolution of one float plane with a small square kernel.
//
// The iteration starts from the observed image d and repeats, `iterations` times,
//   c = k (*) u                    (convolution: c(x, y) = sum k[j][i] u(x - i + r, y - j + r))
//   q = d / c  where c >= threshold, 1 elsewhere
//   u = u * (k' (*) q)             (k' is k mirrored in both axes: a correlation with k)
// with r = kernelSize / 2. Outside the region, u and q are taken from the nearest edge
// sample (replication), so the region alone defines the result and a kernel that sums to 1
// keeps a constant image constant. A denominator below the threshold lets its pixel cast no
// vote: the ratio is 1 there, which also keeps zero and negative samples from dividing.
// Sums are formed in single precision, tap by tap in row-major kernel order.
//
// The state holds a copy of the kernel and the work planes for regions up to the size it was
// made for; deconvLR refuses larger regions (errSize). The primitive is single-threaded.
#pragma once

#include "imaging/core.h"

namespace imaging {

struct DeconvLRState;

// *state receives the new state, or null on failure: errNullPtr for null pointers, errBadArg
// for a kernel size below 1 or a negative or NaN threshold, errSize for a maximum region
// smaller than the kernel (width or height below kernelSize), errMemAlloc when the work
// planes cannot be had. `maxRoi` is the largest region plus the kernel margin, (W + n - 1)
// x (H + n - 1), as the caller would size it for a W x H image.
Status deconvLRInit(DeconvLRState** state, const float* kernel, int kernelSize, Size maxRoi, float threshold);

// Runs the iteration from src into dst over roi; src and dst may be the same plane. An
// iteration count below 1 copies src. Errors: null pointers errNullPtr; an empty region,
// or one that with the kernel margin exceeds the state's maximum, errSize.
Status deconvLR(const float* src, int srcStep, float* dst, int dstStep, Size roi, int iterations, DeconvLRState* state);

void deconvLRFree(DeconvLRState* state);  // null is ignored

}  // namespace imaging
