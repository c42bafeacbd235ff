// Separable two-dimensional filter of a whole image: a row pass that supplies the samples
// beyond the left and right edges by a border mode, then a column pass over the row pass's
// rows with border rows of the same mode above and below them.
//
// Both passes correlate: with anchors a = (length - 1) / 2 (so an even kernel has its anchor
// one tap before the middle),
//   dst(x, y) = sum_j columnKernel[j] * R(x, y + j - a_col),
//   R(x, y)   = sum_i rowKernel[i] * src(x + i - a_row, y).
// Border modes: 0 constant (outside samples take borderValue), 1 replicate the edge, 2 mirror
// with the edge repeated (rows 2, 1, 0 before rows 0, 1, 2), 3 wrap around; the mirror and
// wrap continue periodically past a kernel longer than the image.
//
// Steps are in bytes. Returns 0 on success; -121 for another border mode; -9 when a work
// buffer cannot be had; otherwise the first failing status of the row and column filters
// (see imaging/filter.h), unchanged. Throws nothing; source and destination must not overlap.
#pragma once

int sepFilterPipeline_32f(const float* src, int srcStep, float* dst, int dstStep, int width, int height,
                          const float* columnKernel, int columnLength, const float* rowKernel, int rowLength,
                          int borderMode, float borderValue);

// 16-bit twin: integer kernels; the border value and the divisor apply to both passes, each
// pass rounding its sums / divisor to nearest (halves to even) and saturating to 16 bits.
int sepFilterPipeline_16s(const short* src, int srcStep, short* dst, int dstStep, int width, int height,
                          const int* columnKernel, int columnLength, const int* rowKernel, int rowLength,
                          int borderMode, short borderValue, int divisor);
