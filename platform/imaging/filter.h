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

// ---- Row and column pipeline filters with border modes -----------------------------------
// Two halves of a separable filter over a whole image without a padded copy of it: the row
// filter supplies the samples beyond the left and right edges by a border mode and writes its
// rows through an array of row pointers, so the caller can place them among border rows of
// its own; the column filter reads its rows through such an array.
//
// Unlike the filters above these correlate (taps in direct order). With a kernel k of n taps:
//   row:    dst[y][x] = sum over i of k[i] * src(x + i - anchor, y), 0 <= anchor < n
//   column: dst(x, y) = sum over i of k[i] * src[y + i][x]
// The column filter's `src` holds roi.height + n - 1 row pointers; the output row y reads
// pointers y .. y + n - 1, so a caller that puts its data row y at pointer y + a centres tap
// a on it. Integer forms divide by `divisor` and round as the filters above do (the kernel
// and divisor checks are theirs); float forms sum in tap order in single precision.
//
// The row filter needs a work buffer of the size its query gives for the region's width and
// the kernel's length; the column filter needs none. Errors as above; a border mode outside
// the enumeration gives errBadArg, a null buffer or row-pointer array errNullPtr.
namespace imaging {

enum class BorderMode {
  constant,   // samples outside the row take the border value
  replicate,  // the edge sample
  mirror,     // mirrored with the edge repeated: x = -1, -2 read 0, 1 (periodic beyond the row)
  wrap,       // from the other end of the row (periodic)
};

// Sample index that a border mode reads for position x of a row of n samples, or -1 for the
// constant border.
int borderIndex(BorderMode mode, long long x, int n);

Status filterRowBorderPipelineBufferSize(Size roi, int kernelSize, int* bytes);
Status filterRowBorderPipeline(const float* src, int srcStep, float* const* dst, Size roi, const float* kernel,
                               int kernelSize, int anchor, BorderMode mode, float borderValue, unsigned char* buffer);
Status filterRowBorderPipeline(const short* src, int srcStep, short* const* dst, Size roi, const int* kernel,
                               int kernelSize, int anchor, BorderMode mode, short borderValue, int divisor,
                               unsigned char* buffer);

Status filterColumnPipeline(const float* const* src, float* dst, int dstStep, Size roi, const float* kernel,
                            int kernelSize);
Status filterColumnPipeline(const short* const* src, short* dst, int dstStep, Size roi, const int* kernel,
                            int kernelSize, int divisor);

}  // namespace imaging
