// One level of a separable two-dimensional wavelet transform of float images, with a
// lowpass and a highpass filter, each with its own length and anchor.
//
// Forward, for a filter f of length n and anchor a, along one direction:
//   F(x)[k] = sum_{v=0..n-1} f[v] * x[2k + a - v].
// The four bands of a band-sized region (w x h) are, with the horizontal filter first:
//   approx   = rows low,  columns low
//   detailX  = rows low,  columns high (horizontal structures)
//   detailY  = rows high, columns low  (vertical structures)
//   detailXY = rows high, columns high
// The source region is 2w x 2h; the transform reads around it (the caller provides the
// border): columns and rows from min(a - n + 1) to 2w - 2 + max(a) over both filters.
//
// Inverse, for a filter g of length n and anchor a, along one direction:
//   S(u)[i] = sum over t in [0, n) with i + a - t even of g[t] * u[(i + a - t) / 2],
// and the output is the sum of the four bands, each synthesised with its pair of filters
// (the same pairs as above). The bands are read around their w x h region as those indices
// require (the caller provides their borders); the output region is 2w x 2h.
//
// Each transform needs a work buffer of the size that its GetBufSize function reports for
// the spec; the size does not depend on the image size.
#pragma once

#include "imaging/core.h"

namespace imaging {

struct WTFwdSpec;
struct WTInvSpec;

// errNullPtr for null taps or spec; errBadArg for a length below 1 or an anchor outside
// [0, length); errMemAlloc when the spec cannot be allocated (*spec is then null).
Status wtFwdInitAlloc(WTFwdSpec** spec, const float* tapsLow, int lenLow, int anchorLow, const float* tapsHigh,
                      int lenHigh, int anchorHigh);
Status wtInvInitAlloc(WTInvSpec** spec, const float* tapsLow, int lenLow, int anchorLow, const float* tapsHigh,
                      int lenHigh, int anchorHigh);
Status wtFwdGetBufSize(const WTFwdSpec* spec, int* size);
Status wtInvGetBufSize(const WTInvSpec* spec, int* size);
void wtFwdFree(WTFwdSpec* spec);  // null is ignored
void wtInvFree(WTInvSpec* spec);  // null is ignored

// `bandRoi` is the size of each band; the source region is twice as large.
Status wtFwd(const float* src, int srcStep, float* approx, int approxStep, float* detailX, int detailXStep,
             float* detailY, int detailYStep, float* detailXY, int detailXYStep, Size bandRoi, const WTFwdSpec* spec,
             unsigned char* buffer);

// `bandRoi` is the size of each band; the output region is twice as large.
Status wtInv(const float* approx, int approxStep, const float* detailX, int detailXStep, const float* detailY,
             int detailYStep, const float* detailXY, int detailXYStep, Size bandRoi, float* dst, int dstStep,
             const WTInvSpec* spec, unsigned char* buffer);

}  // namespace imaging
