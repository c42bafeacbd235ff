// Linear filters with small kernels: one-dimensional kernels along rows or along columns.
//
// The filters convolve: with a kernel k of n taps and an anchor a (0 <= a < n),
//   row filter:    dst(x, y) = sum over i of k[i] * src(x + a - i, y)
//   column filter: dst(x, y) = sum over i of k[i] * src(x, y + a - i)
// so each output reads a - n + 1 .. a samples around its own position; `src` points at
// the source sample of the first output pixel and callers offset the region into their
// plane so that the footprint lies inside it (the filters do not pad). For a symmetric
// kernel with a = n / 2 this is the centred weighted sum. Source and destination must not
// overlap.
//
// Integer kernels take a divisor: dst = saturate(roundHalfEven(sum / divisor)), the sum
// formed exactly in 32-bit integers; a kernel whose sum of absolute taps times the largest
// sample magnitude does not fit in 32 bits is refused (errBadArg), as is a zero divisor.
// Float kernels sum their products in tap order in single precision.
//
// Errors: null pointers errNullPtr; an empty region errSize; a kernel size below 1 or an
// anchor outside the kernel errBadArg. The filters allocate nothing.
#pragma once

#include "imaging/core.h"

namespace imaging {

Status filterRow(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi, const int* kernel,
                 int kernelSize, int anchor, int divisor);
Status filterRow(const short* src, int srcStep, short* dst, int dstStep, Size roi, const int* kernel, int kernelSize,
                 int anchor, int divisor);
Status filterRow(const unsigned short* src, int srcStep, unsigned short* dst, int dstStep, Size roi, const int* kernel,
                 int kernelSize, int anchor, int divisor);
Status filterRow(const float* src, int srcStep, float* dst, int dstStep, Size roi, const float* kernel, int kernelSize,
                 int anchor);

Status filterColumn(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi, const int* kernel,
                    int kernelSize, int anchor, int divisor);
Status filterColumn(const short* src, int srcStep, short* dst, int dstStep, Size roi, const int* kernel, int kernelSize,
                    int anchor, int divisor);
Status filterColumn(const unsigned short* src, int srcStep, unsigned short* dst, int dstStep, Size roi,
                    const int* kernel, int kernelSize, int anchor, int divisor);
Status filterColumn(const float* src, int srcStep, float* dst, int dstStep, Size roi, const float* kernel,
                    int kernelSize, int anchor);

}  // namespace imaging
