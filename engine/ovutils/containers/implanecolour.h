// Colour conversions between interleaved images and float planes, on caller-owned data.
//
// Studio-range YCbCr is BT.601 with the offsets 16 and 128 of a 0..255 scale, scaled to the
// data's span; analog YUV is Y = 0.299 R + 0.587 G + 0.114 B with U and V signed and without
// offset. Plane triples hold R, G, B or Y, Cb, Cr or Y, U, V as planes 0, 1, 2; interleaved
// images hold the same three samples a pixel and count pixels in their size. Four-sample
// pixels carry sample 0 through untouched and hold the colour in samples 1, 2, 3.
//
// Every function returns 1, or 0 with nothing written for the cases it names. Scratch
// records are allocated per call and released on every way out; their allocation failures
// throw MemoryException with the caller's data untouched.
#pragma once

#include "ovutils/containers/implane.h"

// In place on four-sample pixels of `step` bytes a row: type 0 8-bit, type 1 16-bit in the
// range 0..32768, type 2 nothing is done. 0 for any other type, and for a null `data`, a
// negative size or a step too small for its row (types 0 and 1).
int ycbcr2rgbXrgb(int type, void* data, int step, int width, int height);
int rgb2ycbcrXrgb(int type, void* data, int step, int width, int height);

// In place on 16-bit four-sample pixels in the range 0..32768: results are clamped to
// 0..32768 and rounded to nearest, halves to even. 0 as for the forms above.
int ycbcr2rgb_16uC4I(unsigned short* data, int step, int width, int height);
int rgb2ycbcr_16uC4I(unsigned short* data, int step, int width, int height);

// In place on three float planes holding data of the range lo..hi: the offsets 16/255 and
// 128/255 are taken of the span hi - lo (lo itself is not added). Single precision, no
// clamping. 0 for planes with a size but no block.
int ycbcr2rgb_32fP3(ImPlane3<float>& planes, float lo, float hi);
int rgb2ycbcr_32fP3(ImPlane3<float>& planes, float lo, float hi);

// The region of the interleaved image to the same region of the planes (Y, U, V), and back
// (R, G, B, no clamping). 0 when the region is not inside both; a region of width or height 0
// is inside any image and converts nothing.
int rgb2yuv_32fC3P3(const ImPlane<float>& image, ImPlane3<float>& planes, const ImRect& region);
int yuv2rgb_32fP3C3(const ImPlane3<float>& planes, ImPlane<float>& image, const ImRect& region);

// The 16-bit forms run through float. The output takes the input's size (its block kept when
// the size already matches); outside a region smaller than the input it holds 0. Float to
// 16-bit rounds to nearest, halves to even, and saturates. 0, with the output untouched, when
// the region is not inside the input or the input has a size but no block.
//   rgb2yuv_16uC3_16sP3: unsigned RGB to signed YUV planes.
//   yuv2rgb_16sP3C3, yuv2rgb_16sP3_16uC3: YUV planes to RGB clamped above at 32767 (negatives
//   saturate to -32768, or to 0 for unsigned output).
int rgb2yuv_16uC3_16sP3(const ImPlane<unsigned short>& image, ImPlane3<short>& planes, const ImRect& region);
int yuv2rgb_16sP3C3(const ImPlane3<short>& planes, ImPlane<short>& image, const ImRect& region);
int yuv2rgb_16sP3_16uC3(const ImPlane3<short>& planes, ImPlane<unsigned short>& image, const ImRect& region);

// In place on interleaved 16-bit signed pixels of `step` bytes a row: Y, U, V become R, G, B,
// saturated to -32768..32767. 0 as for the four-sample forms.
int yuv2rgb_16sC3I(short* data, int step, int width, int height);
